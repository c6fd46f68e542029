// The descriptor tables that the generated message structs carry, and the
// storage classes that the generated code builds on. One generic encoder,
// decoder, equality and debug printer (codec.cpp, debug.cpp) walk these
// tables; nothing is written per message by hand. The generator also derives
// a straight-line encoder per message from the same schema (wire.hpp), which
// the encode entry points prefer.
#pragma once

#include <cstddef>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kvl/proto/arena.hpp"
#include "kvl/proto/blob.hpp"
#include "kvl/proto/box.hpp"
#include "kvl/proto/list.hpp"
#include "kvl/proto/text.hpp"

namespace kvl::proto {

// What a field holds (for maps: what the value is; keys are always texts).
// Blob: bytes held in a Blob or a Text; Text: a string held in a Text.
// String and Bytes: a text or bytes in a std::string (oneof members and map
// values).
enum class Kind : std::uint8_t { Bool, Int32, Uint32, Int64, Uint64, Enum, Float, String, Bytes, Message, Blob, Text };

// How a field holds it.
enum class Card : std::uint8_t {
  Plain,     // the value itself; a message field is a Box<M> (absent or present)
  Optional,  // std::optional<T>: explicit presence
  Repeated,  // List<T> (a TextList for texts and bytes)
  Map,       // std::map<std::string, V>
  Oneof,     // a member of a oneof: stored in the OneofBase at `offset`
};

// Card and kind in one, for the codec's dispatch.
enum class Op : std::uint8_t {
  Text,          // plain string or bytes in a std::string
  Blob,          // plain bytes held in a Blob or a Text
  TextPiece,     // plain string held in a Text
  Bool,          // plain bool
  Unsigned32,    // plain uint32
  Signed32,      // plain int32 or enumeration (sign-extended)
  Number64,      // plain uint64 or int64
  Float,         // plain float
  Message,       // message field (Box)
  Optional,      // optional scalar
  RepeatedText,  // repeated string or bytes in std::strings
  RepeatedTextPiece,  // repeated string or bytes held in a TextList
  RepeatedMessage,
  Map,
  Oneof,
};

struct MessageInfo;

namespace detail {
class SizeCache;
struct Reader;
}

struct MessageOps {
  void* (*create)();
  void (*destroy)(void*) noexcept;
  void* (*clone)(const void*);
};

// List<M> of a message type.
struct VecOps {
  std::size_t (*size)(const void* vec) noexcept;
  void* (*data)(void* vec) noexcept;
  void* (*append)(void* vec);
  std::size_t (*capacity)(const void* vec) noexcept;
  void (*reserve)(void* vec, std::size_t n);
};

// std::map<std::string, V>.
struct MapOps {
  std::size_t (*size)(const void* map) noexcept;
  void (*for_each)(const void* map, void* ctx, void (*fn)(void* ctx, const std::string& key, const void* value));
  // Moves the value at `value` in under `key`, replacing an earlier entry.
  void (*assign)(void* map, std::string&& key, void* value);
  bool (*equal)(const void* a, const void* b);
  void* (*create_value)();
  void (*destroy_value)(void*) noexcept;
};

struct EnumValue {
  std::int32_t number;
  const char* name;
};

struct EnumInfo {
  const char* name;
  const EnumValue* values;
  std::uint32_t count;
};

struct FieldInfo {
  std::uint32_t number;
  Kind kind;
  Card card;
  Op op;
  std::uint8_t wire_type;  // 0 varint, 2 length-delimited, 5 32-bit
  std::uint8_t key_len;    // bytes of the encoded key
  std::uint32_t key;       // number * 8 + wire type
  std::uint32_t offset;    // of the member (of the oneof for oneof members)
  const char* name;        // the proto field (or oneof member) name
  const char* oneof_name;  // the oneof's name for members, else nullptr
  const char* variant;     // upper camel case member name, for the debug text
  const MessageInfo* message;  // message type (of the value for maps)
  const EnumInfo* enumeration;
  const VecOps* vec_ops;
  const MapOps* map_ops;
  std::uint32_t oneof_index;  // for members: index of the oneof in the message
  bool oneof_first;           // for members: the first member of its oneof
  std::uint32_t oneof_span;   // for the first member: the number of members
};

struct MessageInfo {
  const char* name;  // the message name without package, as errors and debug texts show it
  const char* full_name;
  std::size_t size;
  const FieldInfo* fields;  // in write (declaration) order
  std::uint32_t field_count;
  const std::int16_t* by_number;  // field number -> index into fields, -1 if unknown
  std::uint32_t max_number;
  const MessageOps* ops;
  // Offset of a pointer to the first heap part of a value (the value of its
  // first oneof, or its first message field), or -1: list walks fetch it
  // ahead of time.
  std::int32_t prefetch_offset;
  // The decoder's dispatch on one-byte keys (fields 1 to 15): for each key
  // byte, 1 + the index into fields of the field it introduces with that
  // field's wire type, 0 for every other byte (an unknown field, a wrong
  // wire type or the first byte of a longer key take the general path).
  const std::uint8_t* fast_keys;
  // The encoder generated for this message (wire.hpp), which the encode
  // entry points use; nullptr where the generator leaves the message to the
  // table-driven encoder. `encoded_len` returns the plain length and records
  // the nested lengths; `write` writes the plain encoding at `p`, taking the
  // recorded lengths in the same order, and returns the end.
  std::size_t (*encoded_len)(const void* message, detail::SizeCache& cache);
  char* (*write)(const void* message, char* p, const std::uint32_t*& lengths);
  // The decoder generated for this message (reader.hpp), which the decode
  // entry points use: reads the fields up to `limit` into `message`, with
  // `budget` levels of nesting left; nullptr where the generator leaves the
  // message to the table-driven decoder.
  void (*decode)(void* message, detail::Reader& r, const std::uint8_t* limit, std::uint32_t budget);
};

// Storage of one oneof: which member is set (its field entry) and the member
// value on the heap. Copies are deep.
class OneofBase {
 public:
  static constexpr bool kvl_relocatable = true;

  // Where the value pointer lies (after the member pointer), for the list
  // walks that fetch values ahead.
  static constexpr std::size_t kValueOffset = sizeof(void*);

  OneofBase() noexcept = default;
  OneofBase(const OneofBase& other);
  OneofBase(OneofBase&& other) noexcept
      : member_(std::exchange(other.member_, nullptr)), value_(std::exchange(other.value_, nullptr)) {}
  OneofBase& operator=(const OneofBase& other);
  OneofBase& operator=(OneofBase&& other) noexcept;
  ~OneofBase() { clear(); }

  void clear() noexcept {
    if (member_ != nullptr) destroy();
  }
  bool has_value() const noexcept { return member_ != nullptr; }
  // The field number of the set member, 0 when unset.
  std::uint32_t number() const noexcept { return member_ ? member_->number : 0; }

  // The codec's view.
  const FieldInfo* member() const noexcept { return member_; }
  void* value() noexcept { return value_; }
  const void* value() const noexcept { return value_; }
  // Sets the member to a new default value and returns it.
  void* emplace_default(const FieldInfo* member);

 protected:
  template <class T>
  T* get_as(const FieldInfo* member) noexcept {
    return member_ == member ? static_cast<T*>(value_) : nullptr;
  }
  template <class T>
  const T* get_as(const FieldInfo* member) const noexcept {
    return member_ == member ? static_cast<const T*>(value_) : nullptr;
  }
  template <class T>
  T& set_as(const FieldInfo* member) {
    T* fresh = new T();
    install(member, fresh);
    return *fresh;
  }
  template <class T>
  T& set_as(const FieldInfo* member, T&& value) {
    // Built before the held value goes, which `value` may refer to.
    T* fresh = new T(std::move(value));
    install(member, fresh);
    return *fresh;
  }

 private:
  void install(const FieldInfo* member, void* fresh) noexcept {
    clear();
    member_ = member;
    value_ = fresh;
  }
  void destroy() noexcept;
  const FieldInfo* member_ = nullptr;
  void* value_ = nullptr;
};

static_assert(sizeof(OneofBase) == 2 * sizeof(void*));

bool oneof_equal(const OneofBase& a, const OneofBase& b);

namespace detail {

template <class T>
inline constexpr MessageOps message_ops = {
    []() -> void* { return new T(); },
    [](void* p) noexcept { delete static_cast<T*>(p); },
    [](const void* p) -> void* { return new T(*static_cast<const T*>(p)); },
};

template <class T>
inline constexpr VecOps vec_ops = {
    [](const void* v) noexcept { return static_cast<const List<T>*>(v)->size(); },
    [](void* v) noexcept -> void* { return static_cast<List<T>*>(v)->data(); },
    [](void* v) -> void* { return &static_cast<List<T>*>(v)->emplace_back(); },
    [](const void* v) noexcept { return static_cast<const List<T>*>(v)->capacity(); },
    [](void* v, std::size_t n) { static_cast<List<T>*>(v)->reserve(n); },
};

template <class V>
inline constexpr MapOps map_ops = {
    [](const void* m) noexcept { return static_cast<const std::map<std::string, V>*>(m)->size(); },
    [](const void* m, void* ctx, void (*fn)(void*, const std::string&, const void*)) {
      for (const auto& [key, value] : *static_cast<const std::map<std::string, V>*>(m)) fn(ctx, key, &value);
    },
    [](void* m, std::string&& key, void* value) {
      (*static_cast<std::map<std::string, V>*>(m)).insert_or_assign(std::move(key), std::move(*static_cast<V*>(value)));
    },
    [](const void* a, const void* b) {
      return *static_cast<const std::map<std::string, V>*>(a) == *static_cast<const std::map<std::string, V>*>(b);
    },
    []() -> void* { return new V(); },
    [](void* p) noexcept { delete static_cast<V*>(p); },
};

bool equal(const MessageInfo& info, const void* a, const void* b);

}  // namespace detail

// The tables of every generated message, in schema order.
std::span<const MessageInfo* const> all_messages() noexcept;

// Satisfied by every generated message struct.
template <class M>
concept Message = requires {
  { M::proto_info } -> std::convertible_to<const MessageInfo&>;
};

}  // namespace kvl::proto
