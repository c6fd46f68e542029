// The error of the JSON reader and writer: a description and the position
// (1-based line, column of the byte) where it was detected; line 0 means the
// error has no position.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kvl::json {

class Error : public std::exception {
 public:
  explicit Error(std::string description, uint64_t line = 0, uint64_t column = 0);

  // A data error raised by a type's own conversion. A description ending in
  // " at line L column C" is split into description and position.
  static Error data(std::string description);

  const std::string& description() const noexcept { return description_; }
  uint64_t line() const noexcept { return line_; }
  uint64_t column() const noexcept { return column_; }
  bool has_position() const noexcept { return line_ != 0; }

  // "<description> at line L column C", or the description alone at line 0.
  std::string display() const;
  // Error("<description quoted>", line: L, column: C)
  std::string debug() const;

  const char* what() const noexcept override { return what_.c_str(); }

  void set_position(uint64_t line, uint64_t column);

 private:
  std::string description_;
  uint64_t line_ = 0;
  uint64_t column_ = 0;
  std::string what_;
};

// Quotes a text for a message: wrapped in double quotes, with \" \\ \0 \t \n \r
// and \u{hex} for non-printable and combining characters.
std::string quote_for_message(std::string_view text);

}  // namespace kvl::json
