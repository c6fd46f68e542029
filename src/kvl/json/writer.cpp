// The compact writer and the float formatting shared by the writer and the
// error texts.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "kvl/json/detail/core.hpp"

namespace kvl::json::detail {

namespace {

// Lays out shortest digits `digits` (decimal exponent `exp` of the first
// digit) in plain notation inside [lo, hi], exponent notation outside.
void lay_out(bool negative, std::string_view digits, int exp, int lo, int hi, std::string& out) {
  if (negative) out.push_back('-');
  int n = static_cast<int>(digits.size());
  if (exp >= lo && exp <= hi) {
    if (exp >= n - 1) {
      out.append(digits);
      out.append(static_cast<size_t>(exp - n + 1), '0');
      out.append(".0");
    } else if (exp >= 0) {
      out.append(digits.substr(0, static_cast<size_t>(exp + 1)));
      out.push_back('.');
      out.append(digits.substr(static_cast<size_t>(exp + 1)));
    } else {
      out.append("0.");
      out.append(static_cast<size_t>(-exp - 1), '0');
      out.append(digits);
    }
    return;
  }
  out.push_back(digits[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(digits.substr(1));
  }
  out.push_back('e');
  if (exp < 0) out.push_back('-');
  out.append(std::to_string(exp < 0 ? -exp : exp));
}

template <class F>
void format_float(F value, int lo, int hi, std::string& out) {
  bool negative = std::signbit(value);
  if (value == 0) {
    out.append(negative ? "-0.0" : "0.0");
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, negative ? -value : value, std::chars_format::scientific);
  // d[.ddd]e(+|-)XX
  char* e = std::find(buf, res.ptr, 'e');
  char digits[32];
  int n = 0;
  for (char* q = buf; q < e; ++q) {
    if (*q != '.') digits[n++] = *q;
  }
  int exp = 0;
  bool exp_negative = e[1] == '-';
  for (char* q = e + 2; q < res.ptr; ++q) exp = exp * 10 + (*q - '0');
  if (exp_negative) exp = -exp;
  lay_out(negative, std::string_view(digits, static_cast<size_t>(n)), exp, lo, hi, out);
}

}  // namespace

void format_f64(double value, std::string& out) { format_float(value, -5, 15, out); }
void format_f32(float value, std::string& out) { format_float(value, -6, 12, out); }

std::string describe_number(const Number& n) {
  std::string s;
  switch (n.kind) {
    case Number::U64: return "integer `" + std::to_string(n.u) + "`";
    case Number::I64: return "integer `" + std::to_string(n.i) + "`";
    default:
      s = "floating point `";
      format_f64(n.f, s);
      s += "`";
      return s;
  }
}

std::string describe_string(std::string_view s) { return "string " + quote_for_message(s); }

std::string describe_value(const Value& v) {
  Number n;
  switch (v.kind()) {
    case Value::Kind::Null: return "null";
    case Value::Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::U64: n.kind = Number::U64; n.u = v.as_u64(); return describe_number(n);
    case Value::Kind::I64: n.kind = Number::I64; n.i = v.as_i64(); return describe_number(n);
    case Value::Kind::F64: n.kind = Number::F64; n.f = v.as_f64(); return describe_number(n);
    case Value::Kind::String: return describe_string(v.as_string());
    case Value::Kind::Array: return "sequence";
    case Value::Kind::Object: return "map";
  }
  return "map";
}

void Writer::u64(uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::i64(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::f64(double v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  format_f64(v, out);
}

void Writer::f32(float v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  format_f32(v, out);
}

namespace {

// 0: written raw; otherwise the escape letter, 'u' for \u00XX.
struct EscapeTable {
  char esc[256];
  constexpr EscapeTable() : esc() {
    for (int i = 0; i < 0x20; ++i) esc[i] = 'u';
    esc[0x08] = 'b';
    esc[0x09] = 't';
    esc[0x0A] = 'n';
    esc[0x0C] = 'f';
    esc[0x0D] = 'r';
    esc[static_cast<unsigned char>('"')] = '"';
    esc[static_cast<unsigned char>('\\')] = '\\';
  }
};
constexpr EscapeTable kEscape;

// The first byte at or after `p` that is written escaped, or `end`: sixteen
// bytes at a time with SSE2, the rest one by one.
inline const char* skip_raw(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    if (const unsigned mask = stop_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)))) {
      return p + __builtin_ctz(mask);
    }
    p += 16;
  }
#endif
  while (p < end && !kEscape.esc[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace

void Writer::string(std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  const char* run = p;
  while (true) {
    p = skip_raw(p, end);
    if (p == end) break;
    const char e = kEscape.esc[static_cast<unsigned char>(*p)];
    out.append(run, static_cast<size_t>(p - run));
    if (e == 'u') {
      static const char hex[] = "0123456789abcdef";
      char buf[6] = {'\\', 'u', '0', '0', hex[(static_cast<unsigned char>(*p) >> 4) & 0xF],
                     hex[static_cast<unsigned char>(*p) & 0xF]};
      out.append(buf, 6);
    } else {
      out.push_back('\\');
      out.push_back(e);
    }
    ++p;
    run = p;
  }
  out.append(run, static_cast<size_t>(end - run));
  out.push_back('"');
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: null(); return;
    case Value::Kind::Bool: boolean(v.as_bool()); return;
    case Value::Kind::U64: u64(v.as_u64()); return;
    case Value::Kind::I64: i64(v.as_i64()); return;
    case Value::Kind::F64: f64(v.as_f64()); return;
    case Value::Kind::String: string(v.as_string()); return;
    case Value::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        value(item);
      }
      out.push_back(']');
      return;
    }
    case Value::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, item] : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        key(k);
        value(item);
      }
      out.push_back('}');
      return;
    }
  }
}

void Writer::value_sorted(const Value& v) {
  if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const Value& item : v.as_array()) {
      if (!first) out.push_back(',');
      first = false;
      value_sorted(item);
    }
    out.push_back(']');
    return;
  }
  if (!v.is_object()) {
    value(v);
    return;
  }
  const Value::Object& members = v.as_object();
  std::vector<const Value::Member*> order;
  order.reserve(members.size());
  for (const auto& m : members) order.push_back(&m);
  std::stable_sort(order.begin(), order.end(),
                   [](const Value::Member* a, const Value::Member* b) { return a->first < b->first; });
  out.push_back('{');
  bool first = true;
  for (const Value::Member* m : order) {
    if (!first) out.push_back(',');
    first = false;
    key(m->first);
    value_sorted(m->second);
  }
  out.push_back('}');
}

}  // namespace kvl::json::detail

namespace kvl::json {

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& m : as_object()) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

void Value::sort_keys() {
  if (is_array()) {
    for (Value& v : as_array()) v.sort_keys();
  } else if (is_object()) {
    Object& o = as_object();
    for (auto& m : o) m.second.sort_keys();
    std::stable_sort(o.begin(), o.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
  }
}

}  // namespace kvl::json
