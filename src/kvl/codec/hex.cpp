#include "kvl/codec/hex.hpp"

#include <array>

namespace kvl::codec {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr std::uint8_t kNotHex = 0xFF;

constexpr std::array<std::uint8_t, 256> make_hex_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotHex);
  for (std::uint8_t i = 0; i < 10; ++i) table['0' + i] = i;
  for (std::uint8_t i = 0; i < 6; ++i) {
    table['a' + i] = 10 + i;
    table['A' + i] = 10 + i;
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kHexValue = make_hex_table();

// Code points below 256 that are shown by their \u{...} escape: the control
// characters without a short escape, DEL to NO-BREAK SPACE, and SOFT HYPHEN.
bool shown_escaped(std::uint8_t c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) ||
         (c >= 0x7F && c <= 0xA0) || c == 0xAD;
}

// The byte taken as a code point (0 to 255), in UTF-8.
void append_code_point(std::string& out, std::uint8_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character between single quotes: '\'', '\\', '\t', '\r', '\n' and '\0'
// as short escapes, other non-printable ones as '\u{7f}', the rest as is.
std::string quoted_char_literal(std::uint8_t c) {
  std::string out = "'";
  switch (c) {
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case '\0': out += "\\0"; break;
    default:
      if (shown_escaped(c)) {
        out += "\\u{";
        if (c >= 0x10) out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
        out += '}';
      } else {
        append_code_point(out, c);
      }
  }
  out += '\'';
  return out;
}

}  // namespace

HexError::HexError(Kind kind, std::uint8_t character, std::size_t position)
    : kind_(kind), character_(character), position_(position) {
  switch (kind_) {
    case Kind::OddLength:
      text_ = "Odd number of digits";
      break;
    case Kind::InvalidCharacter:
      text_ = "Invalid character " + quoted_char_literal(character_) + " at position " + std::to_string(position_);
      break;
  }
}

std::string hex_encode(std::string_view bytes) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0xF];
  }
  return out;
}

std::string hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) throw HexError::odd_length();
  std::string out;
  out.resize(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto hi_c = static_cast<std::uint8_t>(text[i]);
    const auto lo_c = static_cast<std::uint8_t>(text[i + 1]);
    const std::uint8_t hi = kHexValue[hi_c];
    if (hi == kNotHex) throw HexError::invalid_character(hi_c, i);
    const std::uint8_t lo = kHexValue[lo_c];
    if (lo == kNotHex) throw HexError::invalid_character(lo_c, i + 1);
    out[i / 2] = static_cast<char>((hi << 4) | lo);
  }
  return out;
}

}  // namespace kvl::codec
