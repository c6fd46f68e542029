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
// digit) in plain notation inside [lo, hi], exponent notation outside, at
// `out` (room for 64 bytes); returns the end.
char* lay_out(bool negative, std::string_view digits, int exp, int lo, int hi, char* out) {
  auto copy = [&out](const char* s, size_t n) {
    std::memcpy(out, s, n);
    out += n;
  };
  auto zeros = [&out](int n) {
    std::memset(out, '0', static_cast<size_t>(n));
    out += n;
  };
  if (negative) *out++ = '-';
  int n = static_cast<int>(digits.size());
  if (exp >= lo && exp <= hi) {
    if (exp >= n - 1) {
      copy(digits.data(), digits.size());
      zeros(exp - n + 1);
      copy(".0", 2);
    } else if (exp >= 0) {
      copy(digits.data(), static_cast<size_t>(exp + 1));
      *out++ = '.';
      copy(digits.data() + exp + 1, static_cast<size_t>(n - exp - 1));
    } else {
      copy("0.", 2);
      zeros(-exp - 1);
      copy(digits.data(), digits.size());
    }
    return out;
  }
  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    copy(digits.data() + 1, static_cast<size_t>(n - 1));
  }
  *out++ = 'e';
  if (exp < 0) *out++ = '-';
  return std::to_chars(out, out + 8, exp < 0 ? -exp : exp).ptr;
}

template <class F>
char* format_float(F value, int lo, int hi, char* out) {
  bool negative = std::signbit(value);
  if (value == 0) {
    const size_t n = negative ? 4 : 3;
    std::memcpy(out, "-0.0", 4);
    if (!negative) std::memcpy(out, "0.0", 3);
    return out + n;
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
  return lay_out(negative, std::string_view(digits, static_cast<size_t>(n)), exp, lo, hi, out);
}

constexpr size_t kFloatRoom = 64;

}  // namespace

void format_f64(double value, std::string& out) {
  char buf[kFloatRoom];
  out.append(buf, static_cast<size_t>(format_float(value, -5, 15, buf) - buf));
}
void format_f32(float value, std::string& out) {
  char buf[kFloatRoom];
  out.append(buf, static_cast<size_t>(format_float(value, -6, 12, buf) - buf));
}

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

void Writer::open() {
  pos_ = out.data() + out.size();
  end_ = pos_;
}

void Writer::close() {
  out.resize(static_cast<size_t>(pos_ - out.data()));
  pos_ = end_ = nullptr;
}

// Sizes `out` ahead of the cursor, up to its capacity (grown at least
// twofold when short). The bytes sized ahead are filled by at most 64 KiB
// at a time, so that they are still in cache when they are written (the
// text is cut back to what was written at the end).
void Writer::grow(size_t n) {
  const size_t used = static_cast<size_t>(pos_ - out.data());
  const size_t need = used + n;
  if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
  constexpr size_t kAhead = size_t{64} << 10;
  out.resize(std::min(out.capacity(), std::max(need, used + kAhead)));
  pos_ = out.data() + used;
  end_ = out.data() + out.size();
}

void Writer::u64(uint64_t v) {
  char* p = room(20);
  advance_to(std::to_chars(p, p + 20, v).ptr);
}

void Writer::i64(int64_t v) {
  char* p = room(20);
  advance_to(std::to_chars(p, p + 20, v).ptr);
}

void Writer::f64(double v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  char* p = room(kFloatRoom);
  advance_to(format_float(v, -5, 15, p));
}

void Writer::f32(float v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  char* p = room(kFloatRoom);
  advance_to(format_float(v, -6, 12, p));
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

// The body is copied as it is scanned, sixteen bytes at a time (the last
// sixteen, or the last eight or four twice over, read overlapping what was
// already copied); the first byte to escape hands over to string_escaped.
void Writer::string(std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  char* dst = room(s.size() + 2);
  *dst++ = '"';
#if defined(__SSE2__)
  if (s.size() >= 16) {
    while (end - p >= 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), w);
      if (const unsigned mask = stop_mask(w)) {
        const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
        return string_escaped(p + k, end, dst + k);
      }
      p += 16;
      dst += 16;
    }
    if (p < end) {
      const size_t back = 16 - static_cast<size_t>(end - p);
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
      if (stop_mask(w)) return string_escaped(p, end, dst);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst - back), w);
      dst += 16 - back;
    }
  } else if (s.size() >= 4) {
    const size_t n = s.size();
    __m128i w;
    uint64_t lo8 = 0, hi8 = 0;
    uint32_t lo4 = 0, hi4 = 0;
    if (n >= 8) {
      std::memcpy(&lo8, p, 8);
      std::memcpy(&hi8, end - 8, 8);
      w = _mm_set_epi64x(static_cast<long long>(hi8), static_cast<long long>(lo8));
    } else {
      std::memcpy(&lo4, p, 4);
      std::memcpy(&hi4, end - 4, 4);
      w = _mm_set_epi32(0x20202020, 0x20202020, static_cast<int>(hi4), static_cast<int>(lo4));
    }
    if (stop_mask(w)) return string_escaped(p, end, dst);
    if (n >= 8) {
      std::memcpy(dst, &lo8, 8);
      std::memcpy(dst + n - 8, &hi8, 8);
    } else {
      std::memcpy(dst, &lo4, 4);
      std::memcpy(dst + n - 4, &hi4, 4);
    }
    dst += n;
  } else {
    for (; p < end; ++p, ++dst) {
      if (kEscape.esc[static_cast<unsigned char>(*p)]) return string_escaped(p, end, dst);
      *dst = *p;
    }
  }
#else
  for (; p < end; ++p, ++dst) {
    if (kEscape.esc[static_cast<unsigned char>(*p)]) return string_escaped(p, end, dst);
    *dst = *p;
  }
#endif
  *dst++ = '"';
  advance_to(dst);
}

// The rest of a string body from `p` (written up to `dst`, where room was
// made for the rest unescaped and the closing quote), with its escapes.
void Writer::string_escaped(const char* p, const char* end, char* dst) {
  advance_to(dst);
  while (true) {
    const char* q = skip_raw(p, end);
    put(p, static_cast<size_t>(q - p));
    if (q == end) break;
    const char e = kEscape.esc[static_cast<unsigned char>(*q)];
    if (e == 'u') {
      static const char hex[] = "0123456789abcdef";
      const char buf[6] = {'\\', 'u', '0', '0', hex[(static_cast<unsigned char>(*q) >> 4) & 0xF],
                           hex[static_cast<unsigned char>(*q) & 0xF]};
      put(buf, 6);
    } else {
      const char buf[2] = {'\\', e};
      put(buf, 2);
    }
    p = q + 1;
  }
  ch('"');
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
      ch('[');
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) ch(',');
        first = false;
        value(item);
      }
      ch(']');
      return;
    }
    case Value::Kind::Object: {
      ch('{');
      bool first = true;
      for (const auto& [k, item] : v.as_object()) {
        if (!first) ch(',');
        first = false;
        key(k);
        value(item);
      }
      ch('}');
      return;
    }
  }
}

void Writer::value_sorted(const Value& v) {
  if (v.is_array()) {
    ch('[');
    bool first = true;
    for (const Value& item : v.as_array()) {
      if (!first) ch(',');
      first = false;
      value_sorted(item);
    }
    ch(']');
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
  ch('{');
  bool first = true;
  for (const Value::Member* m : order) {
    if (!first) ch(',');
    first = false;
    key(m->first);
    value_sorted(m->second);
  }
  ch('}');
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
