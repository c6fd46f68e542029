// Base64 with the standard alphabet ("A-Z", "a-z", "0-9", "+", "/").
//
// Encoding always pads with "=". Decoding accepts padded and unpadded text
// alike, but refuses a last symbol whose unused low bits are not zero, so
// that every byte sequence has exactly one accepted unpadded and one padded
// spelling.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace kvl::codec {

class Base64Error : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    // A byte outside the alphabet, or a "=" where padding cannot stand.
    InvalidByte,
    // The text holds 4n+1 symbols: the last one would carry only 6 bits.
    InvalidLength,
    // The last symbol has bits set that fall outside the decoded bytes.
    InvalidLastSymbol,
  };

  static Base64Error invalid_byte(std::size_t offset, std::uint8_t byte) {
    return Base64Error(Kind::InvalidByte, offset, byte);
  }
  static Base64Error invalid_length() { return Base64Error(Kind::InvalidLength, 0, 0); }
  static Base64Error invalid_last_symbol(std::size_t offset, std::uint8_t byte) {
    return Base64Error(Kind::InvalidLastSymbol, offset, byte);
  }

  Kind kind() const noexcept { return kind_; }
  // Zero-based position of the offending byte (0 for InvalidLength).
  std::size_t offset() const noexcept { return offset_; }
  // The offending byte (0 for InvalidLength).
  std::uint8_t byte() const noexcept { return byte_; }

  // "Invalid byte N, offset M.", "Encoded text cannot have a 6-bit
  // remainder." or "Invalid last symbol N, offset M.".
  const std::string& display() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  friend bool operator==(const Base64Error& a, const Base64Error& b) {
    return a.kind_ == b.kind_ && a.offset_ == b.offset_ && a.byte_ == b.byte_;
  }

 private:
  Base64Error(Kind kind, std::size_t offset, std::uint8_t byte);
  Kind kind_;
  std::size_t offset_;
  std::uint8_t byte_;
  std::string text_;
};

// Padded standard Base64 of the given bytes.
std::string base64_encode(std::string_view bytes);

// Decodes standard Base64, padding optional; throws Base64Error.
std::string base64_decode(std::string_view text);

}  // namespace kvl::codec
