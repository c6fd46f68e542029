#include "kvl/codec/base64.hpp"

#include <array>

#include "kvl/error/error.hpp"

namespace kvl::codec {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kPad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<std::uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

// Up to eight trailing symbols are decoded one by one, so that padding and
// unused bits can be judged; everything before them is plain symbols.
constexpr std::size_t kTailBlock = 8;

}  // namespace

Base64Error::Base64Error(Kind kind, std::size_t offset, std::uint8_t byte)
    : kind_(kind), offset_(offset), byte_(byte) {
  switch (kind_) {
    case Kind::InvalidByte:
      text_ = "Invalid byte " + std::to_string(byte_) + ", offset " + std::to_string(offset_) + ".";
      break;
    case Kind::InvalidLength:
      text_ = "Encoded text cannot have a 6-bit remainder.";
      break;
    case Kind::InvalidLastSymbol:
      text_ = "Invalid last symbol " + std::to_string(byte_) + ", offset " + std::to_string(offset_) + ".";
      break;
  }
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    if (rest == 2) v |= std::uint32_t{p[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64_decode(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t len = text.size();

  // 4n+1 symbols can never be decoded; the length is judged before any
  // symbol, except that an invalid last byte is the likelier fault to report.
  if (len % 4 == 1) {
    const std::uint8_t last = p[len - 1];
    if (last != kPad && kDecode[last] == kInvalid) throw Base64Error::invalid_byte(len - 1, last);
    throw Base64Error::invalid_length();
  }

  const std::size_t tail_start = len == 0 ? 0 : (len - 1) / kTailBlock * kTailBlock;
  // Sized for every byte the text can give, written through a pointer and
  // cut to the bytes written at the end.
  std::string out(len / 4 * 3 + 2, '\0');
  char* o = out.data();

  for (std::size_t i = 0; i < tail_start; i += 4) {
    const std::uint8_t m0 = kDecode[p[i]], m1 = kDecode[p[i + 1]], m2 = kDecode[p[i + 2]], m3 = kDecode[p[i + 3]];
    // A symbol's value is below 64: an invalid byte sets the top bit.
    if (((m0 | m1 | m2 | m3) & 0x80) != 0) {
      for (std::size_t k = 0; k < 4; ++k)
        if (kDecode[p[i + k]] == kInvalid) throw Base64Error::invalid_byte(i + k, p[i + k]);
    }
    const std::uint32_t v = (std::uint32_t{m0} << 18) | (std::uint32_t{m1} << 12) | (std::uint32_t{m2} << 6) | m3;
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>((v >> 8) & 0xFF);
    o[2] = static_cast<char>(v & 0xFF);
    o += 3;
  }

  // The tail: symbols, then optionally padding. Padding may only fill the
  // third and fourth place of a group of four, and nothing may follow it; a
  // misplaced "=" after earlier padding is reported at the first "=".
  std::uint64_t bits = 0;  // symbols packed from the top
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t i = tail_start; i < len; ++i) {
    const std::uint8_t b = p[i];
    const std::size_t place = (i - tail_start) % 4;
    if (b == kPad) {
      if (place < 2) throw Base64Error::invalid_byte(pads > 0 ? first_pad : i, b);
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (pads > 0) throw Base64Error::invalid_byte(first_pad, kPad);
    const std::uint8_t m = kDecode[b];
    if (m == kInvalid) throw Base64Error::invalid_byte(i, b);
    last_symbol = b;
    bits |= std::uint64_t{m} << (64 - (symbols + 1) * 6);
    ++symbols;
  }
  // The rules above leave no group of four with a single symbol.
  if (symbols % 4 == 1) throw error::Defect("Base64 tail with a lone symbol");
  const std::size_t bytes = symbols * 6 / 8;
  const std::uint64_t unused = ~std::uint64_t{0} >> (bytes * 8);
  if ((bits & unused) != 0) throw Base64Error::invalid_last_symbol(tail_start + symbols - 1, last_symbol);
  for (std::size_t k = 0; k < bytes; ++k) *o++ = static_cast<char>((bits >> (56 - 8 * k)) & 0xFF);
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

}  // namespace kvl::codec
