// The value of a string field whose bytes a decode leaves in its arena or in
// its input (fields marked `[ctype = STRING_PIECE]` in the schema).
//
// A Text is a Blob (blob.hpp) that holds UTF-8: the same states (owned, lent,
// shared with a decode's arena, viewing a decode's input), the same copy
// rules (a copy of a viewing Text owns its bytes), and equality, encoding and
// the debug text see only the bytes. What it adds is the interface of a
// string value, so that code written for `std::string` members reads and
// writes it unchanged: assignment from strings, string views and literals,
// conversion to `std::string_view` and `std::string`, comparison and
// ordering with anything string-like, `+`, streaming and `std::hash`.
// `owned()` is the writable `std::string`.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvl/proto/blob.hpp"
#include "kvl/proto/list.hpp"

namespace kvl::proto {

class Text : public Blob {
 public:
  static constexpr std::size_t npos = std::string_view::npos;

  Text() noexcept = default;
  Text(std::string&& owned) : Blob(std::move(owned)) {}
  Text(const std::string& text) { assign(text); }
  Text(std::string_view text) { assign(text); }
  Text(const char* text) { assign(text); }
  Text(const Text&) = default;
  Text(Text&&) noexcept = default;
  Text& operator=(const Text&) = default;
  Text& operator=(Text&&) noexcept = default;

  Text& operator=(std::string&& owned) {
    Blob::operator=(std::move(owned));
    return *this;
  }
  Text& operator=(const std::string& text) {
    assign(text);
    return *this;
  }
  Text& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  Text& operator=(const char* text) {
    assign(text);
    return *this;
  }

  operator std::string() const& { return std::string(str()); }
  operator std::string() && { return take_string(); }

  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  std::size_t length() const noexcept { return size(); }
  char operator[](std::size_t i) const noexcept { return data()[i]; }
  char front() const noexcept { return data()[0]; }
  char back() const noexcept { return data()[size() - 1]; }
  bool starts_with(std::string_view prefix) const noexcept { return str().starts_with(prefix); }
  bool ends_with(std::string_view suffix) const noexcept { return str().ends_with(suffix); }
  std::size_t find(std::string_view s, std::size_t from = 0) const noexcept { return str().find(s, from); }
  std::size_t find(char c, std::size_t from = 0) const noexcept { return str().find(c, from); }
  std::size_t rfind(std::string_view s, std::size_t from = npos) const noexcept { return str().rfind(s, from); }
  std::size_t rfind(char c, std::size_t from = npos) const noexcept { return str().rfind(c, from); }
  std::string substr(std::size_t from = 0, std::size_t n = npos) const { return std::string(str().substr(from, n)); }
  int compare(std::string_view other) const noexcept { return str().compare(other); }

  Text& append(std::string_view s) {
    owned().append(s);
    return *this;
  }
  Text& operator+=(std::string_view s) { return append(s); }
  Text& operator+=(char c) {
    owned().push_back(c);
    return *this;
  }
  void push_back(char c) { owned().push_back(c); }

  friend bool operator==(const Text& a, const Text& b) noexcept { return a.str() == b.str(); }
  friend bool operator==(const Text& a, std::string_view b) noexcept { return a.str() == b; }
  friend bool operator==(const Text& a, const std::string& b) noexcept { return a.str() == std::string_view(b); }
  friend bool operator==(const Text& a, const char* b) noexcept { return a.str() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) noexcept { return a.str() <=> b.str(); }
  friend std::strong_ordering operator<=>(const Text& a, std::string_view b) noexcept { return a.str() <=> b; }
  friend std::strong_ordering operator<=>(const Text& a, const std::string& b) noexcept {
    return a.str() <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const Text& a, const char* b) noexcept { return a.str() <=> std::string_view(b); }

  friend std::string operator+(const Text& a, std::string_view b) { return concat(a.str(), b); }
  friend std::string operator+(std::string_view a, const Text& b) { return concat(a, b.str()); }
  friend std::string operator+(const Text& a, const std::string& b) { return concat(a.str(), b); }
  friend std::string operator+(const std::string& a, const Text& b) { return concat(a, b.str()); }
  friend std::string operator+(std::string&& a, const Text& b) { return std::move(a.append(b.str())); }
  friend std::string operator+(const Text& a, const char* b) { return concat(a.str(), b); }
  friend std::string operator+(const char* a, const Text& b) { return concat(a, b.str()); }
  friend std::string operator+(const Text& a, char b) { return concat(a.str(), std::string_view(&b, 1)); }
  friend std::string operator+(char a, const Text& b) { return concat(std::string_view(&a, 1), b.str()); }
  friend std::string operator+(const Text& a, const Text& b) { return concat(a.str(), b.str()); }

  friend std::ostream& operator<<(std::ostream& os, const Text& t) { return os << t.str(); }

 private:
  static std::string concat(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a).append(b);
    return out;
  }
};

// The value of a repeated string field: a list of Texts (list.hpp) that
// assigns from, converts to and compares with a list of strings.
class TextList : public List<Text> {
 public:
  using List<Text>::List;
  using List<Text>::operator=;
  TextList() noexcept = default;
  TextList(const std::vector<std::string>& texts) {
    reserve(texts.size());
    for (const std::string& t : texts) emplace_back(std::string_view(t));
  }
  TextList(std::vector<std::string>&& texts) {
    reserve(texts.size());
    for (std::string& t : texts) emplace_back(std::move(t));
  }
  TextList& operator=(const std::vector<std::string>& texts) { return *this = TextList(texts); }
  TextList& operator=(std::vector<std::string>&& texts) { return *this = TextList(std::move(texts)); }

  operator std::vector<std::string>() const { return std::vector<std::string>(begin(), end()); }

  friend bool operator==(const TextList& a, const TextList& b) noexcept {
    return static_cast<const List<Text>&>(a) == static_cast<const List<Text>&>(b);
  }
  friend bool operator==(const TextList& a, const std::vector<std::string>& b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i].str() != std::string_view(b[i])) return false;
    }
    return true;
  }
};

}  // namespace kvl::proto

template <>
struct std::hash<kvl::proto::Text> {
  std::size_t operator()(const kvl::proto::Text& t) const noexcept { return std::hash<std::string_view>{}(t.str()); }
};
