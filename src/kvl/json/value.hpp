// A generic JSON value. Objects keep their members in input order; a key
// given twice keeps its first position and its last value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kvl::json {

class Value {
 public:
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;
  enum class Kind : uint8_t { Null, Bool, U64, I64, F64, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(uint64_t n) : data_(n) {}
  Value(uint32_t n) : data_(uint64_t{n}) {}
  // Non-negative signed integers are stored as unsigned ones.
  Value(int64_t n) {
    if (n >= 0) data_ = static_cast<uint64_t>(n); else data_ = n;
  }
  Value(int32_t n) : Value(int64_t{n}) {}
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_u64() const noexcept { return kind() == Kind::U64; }
  bool is_i64() const noexcept { return kind() == Kind::I64; }
  bool is_f64() const noexcept { return kind() == Kind::F64; }
  bool is_number() const noexcept { return is_u64() || is_i64() || is_f64(); }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(data_); }
  uint64_t as_u64() const { return std::get<uint64_t>(data_); }
  int64_t as_i64() const { return std::get<int64_t>(data_); }
  double as_f64() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The member with this key of an object, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // Sorts the members of every object (recursively) by the bytes of their keys.
  void sort_keys();

  friend bool operator==(const Value&, const Value&) = default;

 private:
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> data_;
};

}  // namespace kvl::json
