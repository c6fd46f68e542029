// The value of a bytes field that may refer to bytes it does not own.
//
// Compilers place the same large, never-changing contents (the encoded
// configurations of embedded resources) into many messages. A Blob lent such
// contents refers to them instead of copying them; lent contents must live as
// long as the process. Copies of a lending Blob lend too, and anything
// assigned or decoded into a Blob is owned. Everything that reads a Blob sees
// only its bytes: equality, the encoding and the debug text do not tell lent
// from owned contents.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kvl::proto {

class Blob {
 public:
  Blob() noexcept = default;
  Blob(std::string owned) noexcept : owned_(std::move(owned)) {}
  // Refers to `immortal`, which must outlive every message.
  static Blob lend(const std::string& immortal) noexcept {
    Blob blob;
    blob.lent_ = &immortal;
    return blob;
  }

  Blob& operator=(std::string owned) noexcept {
    owned_ = std::move(owned);
    lent_ = nullptr;
    return *this;
  }

  const std::string& str() const noexcept { return lent_ != nullptr ? *lent_ : owned_; }
  operator const std::string&() const noexcept { return str(); }
  operator std::string_view() const noexcept { return str(); }
  std::size_t size() const noexcept { return str().size(); }
  bool empty() const noexcept { return str().empty(); }
  const char* data() const noexcept { return str().data(); }
  bool is_lent() const noexcept { return lent_ != nullptr; }

  // The owned contents, to write into; lent contents are copied first.
  std::string& owned() {
    if (lent_ != nullptr) {
      owned_ = *lent_;
      lent_ = nullptr;
    }
    return owned_;
  }

  friend bool operator==(const Blob& a, const Blob& b) noexcept { return a.str() == b.str(); }
  friend bool operator==(const Blob& a, std::string_view b) noexcept { return std::string_view(a.str()) == b; }

 private:
  const std::string* lent_ = nullptr;
  std::string owned_;
};

}  // namespace kvl::proto
