// The debug text of messages: one line, every field in declaration order.
#include "kvl/proto/debug_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "kvl/proto/runtime.hpp"
#include "kvl/proto/utf8.hpp"

namespace kvl::proto {
namespace {

struct CodeRange {
  std::uint32_t lo;
  std::uint32_t hi;
};

#include "kvl/proto/unicode_tables.inc"

template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], std::uint32_t cp) noexcept {
  std::size_t lo = 0, hi = N;
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (table[mid].hi < cp) {
      lo = mid + 1;
    } else if (table[mid].lo > cp) {
      hi = mid;
    } else {
      return true;
    }
  }
  return false;
}

void append_hex_escape(std::string& out, std::uint32_t cp) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, cp, 16);
  out.append("\\u{");
  out.append(buf, r.ptr);
  out.push_back('}');
}

template <class T>
void append_int(std::string& out, T value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void append_bytes(std::string& out, std::string_view bytes) {
  out.push_back('[');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.append(", ");
    append_int(out, static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
  }
  out.push_back(']');
}

void append_value(std::string& out, const FieldInfo& f, const void* v) {
  switch (f.kind) {
    case Kind::Bool:
      out.append(*static_cast<const bool*>(v) ? "true" : "false");
      return;
    case Kind::Int32:
      append_int(out, *static_cast<const std::int32_t*>(v));
      return;
    case Kind::Uint32:
      append_int(out, *static_cast<const std::uint32_t*>(v));
      return;
    case Kind::Int64:
      append_int(out, *static_cast<const std::int64_t*>(v));
      return;
    case Kind::Uint64:
      append_int(out, *static_cast<const std::uint64_t*>(v));
      return;
    case Kind::Enum: {
      std::int32_t number;
      std::memcpy(&number, v, sizeof number);
      for (std::uint32_t i = 0; i < f.enumeration->count; ++i) {
        if (f.enumeration->values[i].number == number) {
          out.append(f.enumeration->values[i].name);
          return;
        }
      }
      append_int(out, number);
      return;
    }
    case Kind::Float:
      append_float(out, *static_cast<const float*>(v));
      return;
    case Kind::String:
      append_quoted(out, *static_cast<const std::string*>(v));
      return;
    case Kind::Bytes:
      append_bytes(out, *static_cast<const std::string*>(v));
      return;
    case Kind::Blob:
      append_bytes(out, static_cast<const Blob*>(v)->str());
      return;
    case Kind::Text:
      append_quoted(out, static_cast<const Text*>(v)->str());
      return;
    case Kind::Message:
      detail::append_debug(out, *f.message, v);
      return;
  }
}

const void* optional_scalar(Kind kind, const void* slot) noexcept {
  switch (kind) {
    case Kind::Bool: {
      const auto& o = *static_cast<const std::optional<bool>*>(slot);
      return o ? &*o : nullptr;
    }
    case Kind::Int32:
    case Kind::Enum: {
      const auto& o = *static_cast<const std::optional<std::int32_t>*>(slot);
      return o ? &*o : nullptr;
    }
    case Kind::Uint32: {
      const auto& o = *static_cast<const std::optional<std::uint32_t>*>(slot);
      return o ? &*o : nullptr;
    }
    case Kind::Int64: {
      const auto& o = *static_cast<const std::optional<std::int64_t>*>(slot);
      return o ? &*o : nullptr;
    }
    case Kind::Uint64: {
      const auto& o = *static_cast<const std::optional<std::uint64_t>*>(slot);
      return o ? &*o : nullptr;
    }
    case Kind::Float: {
      const auto& o = *static_cast<const std::optional<float>*>(slot);
      return o ? &*o : nullptr;
    }
    case Kind::Blob:
    case Kind::Text: {
      const auto& o = *static_cast<const std::optional<Text>*>(slot);
      return o ? &*o : nullptr;
    }
    default: {
      const auto& o = *static_cast<const std::optional<std::string>*>(slot);
      return o ? &*o : nullptr;
    }
  }
}

struct MapCtx {
  std::string* out;
  const FieldInfo* field;
  bool first;
};

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t start = i;
    std::int32_t cp = next_code_point(text, i);
    switch (cp) {
      case 0:
        out.append("\\0");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      default:
        break;
    }
    if (cp < 0) {
      out.append("\xEF\xBF\xBD");  // U+FFFD for a byte that is not UTF-8
      continue;
    }
    auto u = static_cast<std::uint32_t>(cp);
    if (in_ranges(kExtending, u) || in_ranges(kEscaped, u)) {
      append_hex_escape(out, u);
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  out.push_back('"');
}

void append_float(std::string& out, float value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value < 0 ? "-inf" : "inf");
    return;
  }
  if (value == 0.0f) {
    out.append(std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  // Shortest digits that read back to the same float, as d.ddde±x.
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  std::size_t e_pos = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = s.substr(e_pos + 1);
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (negative) out.push_back('-');
  float magnitude = std::fabs(value);
  if (magnitude < 1e-4f || magnitude >= 1e16f) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    append_int(out, exponent);
    return;
  }
  if (exponent >= 0) {
    auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
      out.append(digits);
      out.append(int_len - digits.size(), '0');
      out.append(".0");
    } else {
      out.append(digits, 0, int_len);
      out.push_back('.');
      out.append(digits, int_len);
    }
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits);
  }
}

namespace detail {

void append_debug(std::string& out, const MessageInfo& info, const void* message) {
  out.append(info.name);
  if (info.field_count == 0) return;
  out.append(" { ");
  bool first = true;
  for (std::uint32_t i = 0; i < info.field_count; ++i) {
    const FieldInfo& f = info.fields[i];
    if (f.card == Card::Oneof && !f.oneof_first) continue;
    if (!first) out.append(", ");
    first = false;
    out.append(f.card == Card::Oneof ? f.oneof_name : f.name);
    out.append(": ");
    const void* slot = static_cast<const char*>(message) + f.offset;
    switch (f.card) {
      case Card::Plain:
        if (f.kind == Kind::Message) {
          const void* held = static_cast<const BoxBase*>(slot)->ptr_;
          if (held == nullptr) {
            out.append("None");
          } else {
            out.append("Some(");
            append_debug(out, *f.message, held);
            out.push_back(')');
          }
        } else {
          append_value(out, f, slot);
        }
        break;
      case Card::Optional:
        if (const void* v = optional_scalar(f.kind, slot)) {
          out.append("Some(");
          append_value(out, f, v);
          out.push_back(')');
        } else {
          out.append("None");
        }
        break;
      case Card::Repeated: {
        out.push_back('[');
        if (f.kind == Kind::Message) {
          std::size_t n = f.vec_ops->size(slot);
          const char* data = static_cast<const char*>(f.vec_ops->data(const_cast<void*>(slot)));
          for (std::size_t k = 0; k < n; ++k) {
            if (k != 0) out.append(", ");
            append_debug(out, *f.message, data + k * f.message->size);
          }
        } else if (f.kind == Kind::Text || f.kind == Kind::Blob) {
          const auto& list = *static_cast<const TextList*>(slot);
          for (std::size_t k = 0; k < list.size(); ++k) {
            if (k != 0) out.append(", ");
            append_value(out, f, &list[k]);
          }
        } else {
          const auto& list = *static_cast<const std::vector<std::string>*>(slot);
          for (std::size_t k = 0; k < list.size(); ++k) {
            if (k != 0) out.append(", ");
            append_value(out, f, &list[k]);
          }
        }
        out.push_back(']');
        break;
      }
      case Card::Map: {
        out.push_back('{');
        MapCtx ctx{&out, &f, true};
        f.map_ops->for_each(slot, &ctx, [](void* c, const std::string& key, const void* value) {
          auto& x = *static_cast<MapCtx*>(c);
          if (!x.first) x.out->append(", ");
          x.first = false;
          append_quoted(*x.out, key);
          x.out->append(": ");
          append_value(*x.out, *x.field, value);
        });
        out.push_back('}');
        break;
      }
      case Card::Oneof: {
        const auto& oneof = *static_cast<const OneofBase*>(slot);
        const FieldInfo* member = oneof.member();
        if (member == nullptr) {
          out.append("None");
        } else {
          out.append("Some(");
          out.append(member->variant);
          out.push_back('(');
          append_value(out, *member, oneof.value());
          out.append("))");
        }
        break;
      }
    }
  }
  out.append(" }");
}

}  // namespace detail
}  // namespace kvl::proto
