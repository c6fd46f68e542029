#include "kvl/proto/decode_error.hpp"

#include "kvl/proto/debug_text.hpp"

namespace kvl::proto {

std::string DecodeError::display() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const auto& [message, field] : stack_) {
    out.append(message);
    out.push_back('.');
    out.append(field);
    out.append(": ");
  }
  out.append(description_);
  return out;
}

std::string DecodeError::debug() const {
  std::string out = "DecodeError { description: ";
  append_quoted(out, description_);
  out.append(", stack: [");
  bool first = true;
  for (const auto& [message, field] : stack_) {
    if (!first) out.append(", ");
    first = false;
    out.push_back('(');
    append_quoted(out, message);
    out.append(", ");
    append_quoted(out, field);
    out.push_back(')');
  }
  out.append("] }");
  return out;
}

const char* DecodeError::what() const noexcept {
  try {
    if (what_.empty()) what_ = display();
  } catch (...) {
    return description_.c_str();
  }
  return what_.c_str();
}

}  // namespace kvl::proto
