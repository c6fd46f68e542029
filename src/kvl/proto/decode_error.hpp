// The error of the protobuf decoder: a description of the fault and the
// (message name, field name) pairs of the fields it was met in, innermost
// first.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvl::proto {

class DecodeError : public std::exception {
 public:
  using Frame = std::pair<std::string_view, std::string_view>;

  explicit DecodeError(std::string description) : description_(std::move(description)) {}

  const std::string& description() const noexcept { return description_; }
  // (message name, field name) pairs, innermost first. The names are static.
  const std::vector<Frame>& stack() const noexcept { return stack_; }
  // Adds the pair of the field that holds the part where the fault lies.
  void push(std::string_view message, std::string_view field) {
    stack_.emplace_back(message, field);
    what_.clear();
  }

  // "failed to decode Protobuf message: " + "<Message>.<field>: " per pair + description.
  std::string display() const;
  // DecodeError { description: "...", stack: [("Message", "field"), ...] }
  std::string debug() const;
  const char* what() const noexcept override;

  friend bool operator==(const DecodeError& a, const DecodeError& b) {
    return a.description_ == b.description_ && a.stack_ == b.stack_;
  }

 private:
  std::string description_;
  std::vector<Frame> stack_;
  mutable std::string what_;
};

}  // namespace kvl::proto
