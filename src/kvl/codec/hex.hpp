// Hexadecimal text: written in lower case, read in either case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

namespace kvl::codec {

class HexError : public std::exception {
 public:
  enum class Kind : std::uint8_t {
    OddLength,         // "Odd number of digits"
    InvalidCharacter,  // "Invalid character 'c' at position N"
  };

  static HexError odd_length() { return HexError(Kind::OddLength, 0, 0); }
  static HexError invalid_character(std::uint8_t character, std::size_t position) {
    return HexError(Kind::InvalidCharacter, character, position);
  }

  Kind kind() const noexcept { return kind_; }
  // The offending byte, taken as a code point from 0 to 255.
  std::uint8_t character() const noexcept { return character_; }
  // Its zero-based byte offset.
  std::size_t position() const noexcept { return position_; }

  const std::string& display() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  friend bool operator==(const HexError& a, const HexError& b) {
    return a.kind_ == b.kind_ && a.character_ == b.character_ && a.position_ == b.position_;
  }

 private:
  HexError(Kind kind, std::uint8_t character, std::size_t position);
  Kind kind_;
  std::uint8_t character_;
  std::size_t position_;
  std::string text_;
};

// Lower-case hexadecimal text of the bytes.
std::string hex_encode(std::string_view bytes);
inline std::string hex_encode(std::span<const std::uint8_t> bytes) {
  return hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Decodes hexadecimal text of any even length; throws HexError. The length
// is judged first, then the first character that is not a digit.
std::string hex_decode(std::string_view text);

}  // namespace kvl::codec
