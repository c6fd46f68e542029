#include "kvl/json/error.hpp"

#include <algorithm>
#include <cstdio>

#include "kvl/json/detail/unicode_table.hpp"

namespace kvl::json {

namespace {

bool escaped_in_message(uint32_t cp) {
  const detail::CodeRange* begin = detail::kEscapedRanges;
  const detail::CodeRange* end = begin + detail::kEscapedRangeCount;
  const detail::CodeRange* it =
      std::upper_bound(begin, end, cp, [](uint32_t c, const detail::CodeRange& r) { return c < r.first; });
  if (it == begin) return false;
  --it;
  return cp <= it->last;
}

// Decodes one code point at s[i]; invalid bytes come out as themselves.
uint32_t next_code_point(std::string_view s, size_t& i, size_t& length) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  uint32_t cp = c;
  length = 1;
  if (c >= 0xC0) {
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + n <= s.size()) {
      uint32_t v = c & (0x7F >> n);
      bool ok = true;
      for (size_t k = 1; k < n; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
          ok = false;
          break;
        }
        v = (v << 6) | (cc & 0x3F);
      }
      if (ok) {
        cp = v;
        length = n;
      }
    }
  }
  i += length;
  return cp;
}

void parse_position_suffix(std::string& text, uint64_t& line, uint64_t& column) {
  // "<message> at line L column C"
  size_t at = text.rfind(" at line ");
  if (at == std::string::npos) return;
  size_t p = at + 9;
  auto read_number = [&](uint64_t& out) {
    size_t start = p;
    uint64_t v = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      v = v * 10 + static_cast<uint64_t>(text[p] - '0');
      ++p;
    }
    out = v;
    return p > start;
  };
  uint64_t l = 0, c = 0;
  if (!read_number(l)) return;
  if (text.compare(p, 8, " column ") != 0) return;
  p += 8;
  if (!read_number(c) || p != text.size()) return;
  text.resize(at);
  line = l;
  column = c;
}

}  // namespace

std::string quote_for_message(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t start = i, length = 0;
    uint32_t cp = next_code_point(text, i, length);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    if (escaped_in_message(cp) || (length == 1 && cp >= 0x80)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
      out += buf;
    } else {
      out.append(text.substr(start, length));
    }
  }
  out.push_back('"');
  return out;
}

Error::Error(std::string description, uint64_t line, uint64_t column)
    : description_(std::move(description)), line_(line), column_(column) {
  what_ = display();
}

Error Error::data(std::string description) {
  uint64_t line = 0, column = 0;
  parse_position_suffix(description, line, column);
  return Error(std::move(description), line, column);
}

void Error::set_position(uint64_t line, uint64_t column) {
  line_ = line;
  column_ = column;
  what_ = display();
}

std::string Error::display() const {
  if (line_ == 0) return description_;
  return description_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

std::string Error::debug() const {
  return "Error(" + quote_for_message(description_) + ", line: " + std::to_string(line_) +
         ", column: " + std::to_string(column_) + ")";
}

}  // namespace kvl::json
