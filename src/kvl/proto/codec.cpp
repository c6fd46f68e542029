// The generic encoder, decoder and equality over the descriptor tables.
#include "kvl/proto/codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <utility>

#include "kvl/error/error.hpp"
#include "kvl/proto/reader.hpp"
#include "kvl/proto/utf8.hpp"
#include "kvl/proto/wire.hpp"

static_assert(std::endian::native == std::endian::little, "the codec writes fixed-size values in host order");

namespace kvl::proto {
namespace {

template <class T>
T& slot_as(void* message, const FieldInfo& f) noexcept {
  return *reinterpret_cast<T*>(static_cast<char*>(message) + f.offset);
}
template <class T>
const T& slot_as(const void* message, const FieldInfo& f) noexcept {
  return *reinterpret_cast<const T*>(static_cast<const char*>(message) + f.offset);
}

const BoxBase& box_at(const void* message, const FieldInfo& f) noexcept { return slot_as<BoxBase>(message, f); }

using detail::copy_bytes;
using detail::delimited_len;
using detail::put_bytes;
using detail::put_varint;
using detail::SizeCache;
using detail::varint_len;

// Scalars of every kind, read through a pointer to the value.
std::uint64_t varint_value(Kind kind, const void* v) noexcept {
  switch (kind) {
    case Kind::Bool:
      return *static_cast<const bool*>(v) ? 1 : 0;
    case Kind::Int32:
    case Kind::Enum: {
      std::int32_t x;
      std::memcpy(&x, v, sizeof x);
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(x));
    }
    case Kind::Uint32:
      return *static_cast<const std::uint32_t*>(v);
    case Kind::Int64:
      return static_cast<std::uint64_t>(*static_cast<const std::int64_t*>(v));
    case Kind::Uint64:
      return *static_cast<const std::uint64_t*>(v);
    default:
      return 0;
  }
}

std::size_t scalar_len(Kind kind, const void* v) noexcept {
  switch (kind) {
    case Kind::Float:
      return 4;
    case Kind::String:
    case Kind::Bytes:
      return delimited_len(static_cast<const std::string*>(v)->size());
    case Kind::Blob:
    case Kind::Text:
      return delimited_len(static_cast<const Blob*>(v)->size());
    default:
      return varint_len(varint_value(kind, v));
  }
}

char* put_scalar(char* p, Kind kind, const void* v) noexcept {
  switch (kind) {
    case Kind::Float:
      std::memcpy(p, v, 4);
      return p + 4;
    case Kind::String:
    case Kind::Bytes:
      return put_bytes(p, *static_cast<const std::string*>(v));
    case Kind::Blob:
    case Kind::Text:
      return put_bytes(p, static_cast<const Blob*>(v)->str());
    default:
      return put_varint(p, varint_value(kind, v));
  }
}

template <class F>
decltype(auto) with_optional(Kind kind, const void* slot, F&& fn) {
  switch (kind) {
    case Kind::Bool:
      return fn(*static_cast<const std::optional<bool>*>(slot));
    case Kind::Int32:
    case Kind::Enum:
      return fn(*static_cast<const std::optional<std::int32_t>*>(slot));
    case Kind::Uint32:
      return fn(*static_cast<const std::optional<std::uint32_t>*>(slot));
    case Kind::Int64:
      return fn(*static_cast<const std::optional<std::int64_t>*>(slot));
    case Kind::Uint64:
      return fn(*static_cast<const std::optional<std::uint64_t>*>(slot));
    case Kind::Float:
      return fn(*static_cast<const std::optional<float>*>(slot));
    case Kind::Blob:
    case Kind::Text:
      return fn(*static_cast<const std::optional<Text>*>(slot));
    default:
      return fn(*static_cast<const std::optional<std::string>*>(slot));
  }
}

// The value of an optional scalar, or nullptr when unset.
const void* optional_value(Kind kind, const void* slot) noexcept {
  return with_optional(kind, slot, [](const auto& o) -> const void* { return o ? &*o : nullptr; });
}

// Makes an optional scalar set (default) if unset and returns its value.
void* optional_emplace(Kind kind, void* slot) {
  return const_cast<void*>(with_optional(kind, slot, [](const auto& o) -> const void* {
    auto& m = const_cast<std::remove_cvref_t<decltype(o)>&>(o);
    if (!m) m.emplace();
    return &*m;
  }));
}

// Asks for the heap part that a pointer at `at` refers to.
inline void prefetch_part(const char* at) noexcept {
  const void* part;
  std::memcpy(&part, at, sizeof part);
  if (part != nullptr) __builtin_prefetch(part);
}

// ---------------------------------------------------------------------------
// Encoding: a size pass that records the length of every nested message in
// visiting order, then a write pass that visits them in the same order.

std::size_t message_len(const MessageInfo& info, const void* message, SizeCache& cache);

[[gnu::always_inline]] inline std::size_t nested_len(const MessageInfo& info, const void* message, SizeCache& cache) {
  if (info.field_count == 0) return 0;  // a message without fields: nothing recorded
  std::size_t index = cache.size();
  cache.push_back(0);
  std::size_t len = message_len(info, message, cache);
  cache[index] = static_cast<std::uint32_t>(len);
  return len;
}

struct MapSizeCtx {
  const FieldInfo* field;
  SizeCache* cache;
  std::size_t total;
};

std::size_t map_value_len(const FieldInfo& f, const void* value, SizeCache& cache) {
  if (f.kind == Kind::Message) {
    std::size_t len = nested_len(*f.message, value, cache);
    return len == 0 ? 0 : 1 + delimited_len(len);
  }
  const auto& s = *static_cast<const std::string*>(value);
  return s.empty() ? 0 : 1 + delimited_len(s.size());
}

std::size_t message_len(const MessageInfo& info, const void* message, SizeCache& cache) {
  std::size_t total = 0;
  const char* base = static_cast<const char*>(message);
  for (std::uint32_t i = 0; i < info.field_count; ++i) {
    const FieldInfo& f = info.fields[i];
    const void* slot = base + f.offset;
    switch (f.op) {
      case Op::Text: {
        std::size_t n = static_cast<const std::string*>(slot)->size();
        if (n != 0) total += f.key_len + delimited_len(n);
        break;
      }
      case Op::Blob:
      case Op::TextPiece: {
        std::size_t n = static_cast<const Blob*>(slot)->size();
        if (n != 0) total += f.key_len + delimited_len(n);
        break;
      }
      case Op::Bool:
        if (*static_cast<const bool*>(slot)) total += f.key_len + 1;
        break;
      case Op::Unsigned32: {
        std::uint32_t v = *static_cast<const std::uint32_t*>(slot);
        if (v != 0) total += f.key_len + varint_len(v);
        break;
      }
      case Op::Signed32: {
        std::int32_t v;
        std::memcpy(&v, slot, sizeof v);
        if (v != 0) total += f.key_len + varint_len(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
        break;
      }
      case Op::Number64: {
        std::uint64_t v = *static_cast<const std::uint64_t*>(slot);
        if (v != 0) total += f.key_len + varint_len(v);
        break;
      }
      case Op::Float:
        if (*static_cast<const float*>(slot) != 0.0f) total += f.key_len + 4;
        break;
      case Op::Message: {
        const void* held = static_cast<const BoxBase*>(slot)->ptr_;
        if (held != nullptr) total += f.key_len + delimited_len(nested_len(*f.message, held, cache));
        break;
      }
      case Op::Optional:
        if (const void* v = optional_value(f.kind, slot)) total += f.key_len + scalar_len(f.kind, v);
        break;
      case Op::RepeatedText:
        for (const std::string& s : *static_cast<const std::vector<std::string>*>(slot)) {
          total += f.key_len + delimited_len(s.size());
        }
        break;
      case Op::RepeatedTextPiece:
        for (const Text& s : *static_cast<const TextList*>(slot)) {
          total += f.key_len + delimited_len(s.size());
        }
        break;
      case Op::RepeatedMessage: {
        std::size_t n = f.vec_ops->size(slot);
        const char* data = static_cast<const char*>(f.vec_ops->data(const_cast<void*>(slot)));
        const std::size_t stride = f.message->size;
        const std::int32_t ahead = f.message->prefetch_offset;
        for (std::size_t k = 0; k < n; ++k) {
          if (ahead >= 0 && k + 2 < n) prefetch_part(data + (k + 2) * stride + ahead);
          total += f.key_len + delimited_len(nested_len(*f.message, data + k * stride, cache));
        }
        break;
      }
      case Op::Map: {
        MapSizeCtx ctx{&f, &cache, 0};
        f.map_ops->for_each(slot, &ctx, [](void* c, const std::string& key, const void* value) {
          auto& x = *static_cast<MapSizeCtx*>(c);
          std::size_t entry = (key.empty() ? 0 : 1 + delimited_len(key.size())) + map_value_len(*x.field, value, *x.cache);
          x.total += x.field->key_len + delimited_len(entry);
        });
        total += ctx.total;
        break;
      }
      case Op::Oneof: {
        // Handled once, at the first member.
        i += f.oneof_span - 1;
        const auto& oneof = *static_cast<const OneofBase*>(slot);
        const FieldInfo* m = oneof.member();
        if (m == nullptr) break;
        if (m->kind == Kind::Message) {
          total += m->key_len + delimited_len(nested_len(*m->message, oneof.value(), cache));
        } else {
          total += m->key_len + delimited_len(static_cast<const std::string*>(oneof.value())->size());
        }
        break;
      }
    }
  }
  return total;
}

struct Writer {
  char* p;
  const std::uint32_t* cache;
  std::size_t next = 0;
};

void write_message(const MessageInfo& info, const void* message, Writer& w);

[[gnu::always_inline]] inline void write_nested(const FieldInfo& f, const MessageInfo& info, const void* message, Writer& w) {
  w.p = put_varint(w.p, f.key);
  if (info.field_count == 0) {
    *w.p++ = 0;
    return;
  }
  w.p = put_varint(w.p, w.cache[w.next++]);
  write_message(info, message, w);
}

void write_message(const MessageInfo& info, const void* message, Writer& w) {
  const char* base = static_cast<const char*>(message);
  char* p = w.p;
  for (std::uint32_t i = 0; i < info.field_count; ++i) {
    const FieldInfo& f = info.fields[i];
    const void* slot = base + f.offset;
    switch (f.op) {
      case Op::Text: {
        const auto& s = *static_cast<const std::string*>(slot);
        if (!s.empty()) {
          p = put_varint(p, f.key);
          p = put_bytes(p, s);
        }
        break;
      }
      case Op::Blob:
      case Op::TextPiece: {
        std::string_view s = static_cast<const Blob*>(slot)->str();
        if (!s.empty()) {
          p = put_varint(p, f.key);
          p = put_bytes(p, s);
        }
        break;
      }
      case Op::Bool:
        if (*static_cast<const bool*>(slot)) {
          p = put_varint(p, f.key);
          *p++ = 1;
        }
        break;
      case Op::Unsigned32: {
        std::uint32_t v = *static_cast<const std::uint32_t*>(slot);
        if (v != 0) {
          p = put_varint(p, f.key);
          p = put_varint(p, v);
        }
        break;
      }
      case Op::Signed32: {
        std::int32_t v;
        std::memcpy(&v, slot, sizeof v);
        if (v != 0) {
          p = put_varint(p, f.key);
          p = put_varint(p, static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
        }
        break;
      }
      case Op::Number64: {
        std::uint64_t v = *static_cast<const std::uint64_t*>(slot);
        if (v != 0) {
          p = put_varint(p, f.key);
          p = put_varint(p, v);
        }
        break;
      }
      case Op::Float:
        if (*static_cast<const float*>(slot) != 0.0f) {
          p = put_varint(p, f.key);
          std::memcpy(p, slot, 4);
          p += 4;
        }
        break;
      case Op::Message: {
        const void* held = static_cast<const BoxBase*>(slot)->ptr_;
        if (held != nullptr) {
          w.p = p;
          write_nested(f, *f.message, held, w);
          p = w.p;
        }
        break;
      }
      case Op::Optional:
        if (const void* v = optional_value(f.kind, slot)) {
          p = put_varint(p, f.key);
          p = put_scalar(p, f.kind, v);
        }
        break;
      case Op::RepeatedText:
        for (const std::string& s : *static_cast<const std::vector<std::string>*>(slot)) {
          p = put_varint(p, f.key);
          p = put_bytes(p, s);
        }
        break;
      case Op::RepeatedTextPiece:
        for (const Text& s : *static_cast<const TextList*>(slot)) {
          p = put_varint(p, f.key);
          p = put_bytes(p, s.str());
        }
        break;
      case Op::RepeatedMessage: {
        std::size_t n = f.vec_ops->size(slot);
        const char* data = static_cast<const char*>(f.vec_ops->data(const_cast<void*>(slot)));
        const std::size_t stride = f.message->size;
        const std::int32_t ahead = f.message->prefetch_offset;
        w.p = p;
        for (std::size_t k = 0; k < n; ++k) {
          if (ahead >= 0 && k + 2 < n) prefetch_part(data + (k + 2) * stride + ahead);
          write_nested(f, *f.message, data + k * stride, w);
        }
        p = w.p;
        break;
      }
      case Op::Map: {
        struct Ctx {
          const FieldInfo* field;
          Writer* w;
        } ctx{&f, &w};
        w.p = p;
        f.map_ops->for_each(slot, &ctx, [](void* c, const std::string& key, const void* value) {
          auto& x = *static_cast<Ctx*>(c);
          const FieldInfo& mf = *x.field;
          Writer& wr = *x.w;
          std::size_t key_part = key.empty() ? 0 : 1 + delimited_len(key.size());
          std::size_t value_len = 0;
          std::size_t value_part = 0;
          if (mf.kind == Kind::Message) {
            value_len = mf.message->field_count == 0 ? 0 : wr.cache[wr.next++];
          } else {
            value_len = static_cast<const std::string*>(value)->size();
          }
          if (value_len != 0) value_part = 1 + delimited_len(value_len);
          wr.p = put_varint(wr.p, mf.key);
          wr.p = put_varint(wr.p, key_part + value_part);
          if (!key.empty()) {
            *wr.p++ = 0x0A;
            wr.p = put_bytes(wr.p, key);
          }
          if (value_len != 0) {
            *wr.p++ = 0x12;
            wr.p = put_varint(wr.p, value_len);
            if (mf.kind == Kind::Message) {
              write_message(*mf.message, value, wr);
            } else {
              std::memcpy(wr.p, static_cast<const std::string*>(value)->data(), value_len);
              wr.p += value_len;
            }
          }
        });
        p = w.p;
        break;
      }
      case Op::Oneof: {
        i += f.oneof_span - 1;
        const auto& oneof = *static_cast<const OneofBase*>(slot);
        const FieldInfo* m = oneof.member();
        if (m == nullptr) break;
        if (m->kind == Kind::Message) {
          w.p = p;
          write_nested(*m, *m->message, oneof.value(), w);
          p = w.p;
        } else {
          p = put_varint(p, m->key);
          p = put_bytes(p, *static_cast<const std::string*>(oneof.value()));
        }
        break;
      }
    }
  }
  w.p = p;
}

// ---------------------------------------------------------------------------
// Decoding by the tables (reader.hpp has the building blocks): the reference
// that the generated decoders are held to, and the step they leave to it.

using detail::check_wire;
using detail::decode_map_entry;
using detail::fail;
using detail::read_blob;
using detail::read_key;
using detail::read_len;
using detail::read_text;
using detail::read_text_piece;
using detail::read_varint;
using detail::Reader;
using detail::skip_field;

// An optional scalar (or text).
void read_scalar(Reader& r, Kind kind, void* v) {
  switch (kind) {
    case Kind::Bool:
      *static_cast<bool*>(v) = read_varint(r) != 0;
      return;
    case Kind::Int32:
    case Kind::Enum:
    case Kind::Uint32: {
      auto x = static_cast<std::uint32_t>(read_varint(r));
      std::memcpy(v, &x, sizeof x);
      return;
    }
    case Kind::Int64:
    case Kind::Uint64: {
      std::uint64_t x = read_varint(r);
      std::memcpy(v, &x, sizeof x);
      return;
    }
    case Kind::Float: {
      const float x = detail::read_float(r);
      std::memcpy(v, &x, 4);
      return;
    }
    case Kind::String:
      read_text(r, *static_cast<std::string*>(v), true);
      return;
    case Kind::Bytes:
      read_text(r, *static_cast<std::string*>(v), false);
      return;
    case Kind::Blob:
      read_blob(r, *static_cast<Blob*>(v));
      return;
    case Kind::Text:
      read_text_piece(r, *static_cast<Text*>(v));
      return;
    case Kind::Message:
      return;
  }
}

void decode_fields(const MessageInfo& info, void* message, Reader& r, const std::uint8_t* limit, std::uint32_t budget);

// A nested message: `budget` is the budget of the level holding the field.
[[gnu::always_inline]] inline void decode_nested_by_table(const MessageInfo& info, void* message, Reader& r,
                                                    std::uint32_t budget) {
  if (budget == 0) [[unlikely]] fail("recursion limit reached");
  std::size_t n = read_len(r);
  decode_fields(info, message, r, r.p + n, budget - 1);
}

// The value of known field `f` (its key read and checked).
[[gnu::always_inline]] inline void decode_value(const FieldInfo& f, void* message, Reader& r, const std::uint8_t* limit,
                                                std::uint32_t budget) {
  void* slot = static_cast<char*>(message) + f.offset;
  switch (f.op) {
    case Op::Text:
      read_text(r, *static_cast<std::string*>(slot), f.kind == Kind::String);
      return;
    case Op::Blob:
      read_blob(r, *static_cast<Blob*>(slot));
      return;
    case Op::TextPiece:
      read_text_piece(r, *static_cast<Text*>(slot));
      return;
    case Op::Bool:
      *static_cast<bool*>(slot) = read_varint(r) != 0;
      return;
    case Op::Unsigned32:
    case Op::Signed32: {
      auto x = static_cast<std::uint32_t>(read_varint(r));
      std::memcpy(slot, &x, sizeof x);
      return;
    }
    case Op::Number64: {
      std::uint64_t x = read_varint(r);
      std::memcpy(slot, &x, sizeof x);
      return;
    }
    case Op::Float: {
      const float x = detail::read_float(r);
      std::memcpy(slot, &x, 4);
      return;
    }
    case Op::Message: {
      BoxBase& box = *static_cast<BoxBase*>(slot);
      if (box.ptr_ == nullptr) box.ptr_ = f.message->ops->create();
      decode_nested_by_table(*f.message, box.ptr_, r, budget);
      return;
    }
    case Op::Optional:
      read_scalar(r, f.kind, optional_emplace(f.kind, slot));
      return;
    case Op::RepeatedText: {
      auto& list = *static_cast<std::vector<std::string>*>(slot);
      if (list.size() == list.capacity()) list.reserve(detail::grown_capacity(list.size(), f, r, limit));
      read_text(r, list.emplace_back(), f.kind == Kind::String);
      return;
    }
    case Op::RepeatedTextPiece: {
      Text& text = detail::next_element(*static_cast<TextList*>(slot), f, r, limit);
      if (f.kind == Kind::Text) {
        read_text_piece(r, text);
      } else {
        read_blob(r, text);
      }
      return;
    }
    case Op::RepeatedMessage: {
      const VecOps& ops = *f.vec_ops;
      if (std::size_t size = ops.size(slot); size == ops.capacity(slot)) {
        ops.reserve(slot, detail::grown_capacity(size, f, r, limit));
      }
      decode_nested_by_table(*f.message, ops.append(slot), r, budget);
      return;
    }
    case Op::Map:
      decode_map_entry(f, slot, r, budget);
      return;
    case Op::Oneof: {
      auto& oneof = *static_cast<OneofBase*>(slot);
      if (oneof.member() != &f) oneof.emplace_default(&f);
      if (f.kind == Kind::Message) {
        decode_nested_by_table(*f.message, oneof.value(), r, budget);
      } else {
        read_text(r, *static_cast<std::string*>(oneof.value()), f.kind == Kind::String);
      }
      return;
    }
  }
}

// One field, its key read on the general path (any key): an unknown field
// is skipped, a known one read after its wire type is checked.
[[gnu::always_inline]] inline void decode_keyed_field(const MessageInfo& info, void* message, Reader& r,
                                                      const std::uint8_t* limit, std::uint32_t budget,
                                                      const FieldInfo*& f) {
  f = nullptr;
  std::uint32_t number, wire;
  detail::read_key_slow(r, number, wire);
  int index = number <= info.max_number ? info.by_number[number] : -1;
  if (index < 0) {
    skip_field(r, wire, number, budget);
    return;
  }
  f = info.fields + index;
  check_wire(wire, f->wire_type);
  decode_value(*f, message, r, limit, budget);
}

void decode_fields(const MessageInfo& info, void* message, Reader& r, const std::uint8_t* limit, std::uint32_t budget) {
  // The field being read, for the context of an error (none while a key is
  // read or an unknown field skipped).
  const FieldInfo* f = nullptr;
  try {
    while (r.p < limit) {
      std::uint32_t entry = *r.p < 0x80 ? info.fast_keys[*r.p] : 0;
      if (entry != 0) [[likely]] {
        ++r.p;
        f = info.fields + (entry - 1);
        decode_value(*f, message, r, limit, budget);
      } else {
        decode_keyed_field(info, message, r, limit, budget, f);
      }
    }
  } catch (DecodeError& e) {
    detail::push_context(e, info, f);
    throw;
  }
  if (r.p != limit) fail("delimited length exceeded");
}

bool value_equal(const FieldInfo& f, const void* a, const void* b) {
  if (f.kind == Kind::Message) return detail::equal(*f.message, a, b);
  return *static_cast<const std::string*>(a) == *static_cast<const std::string*>(b);
}

bool scalar_equal(Kind kind, const void* a, const void* b) {
  switch (kind) {
    case Kind::Float:
      return *static_cast<const float*>(a) == *static_cast<const float*>(b);
    case Kind::String:
    case Kind::Bytes:
      return *static_cast<const std::string*>(a) == *static_cast<const std::string*>(b);
    case Kind::Blob:
    case Kind::Text:
      return *static_cast<const Blob*>(a) == *static_cast<const Blob*>(b);
    default:
      return varint_value(kind, a) == varint_value(kind, b);
  }
}

}  // namespace

// ---------------------------------------------------------------------------

OneofBase::OneofBase(const OneofBase& other) {
  if (other.member_ != nullptr) {
    const FieldInfo& f = *other.member_;
    value_ = f.kind == Kind::Message ? f.message->ops->clone(other.value_)
                                     : new std::string(*static_cast<const std::string*>(other.value_));
    member_ = other.member_;
  }
}

OneofBase& OneofBase::operator=(const OneofBase& other) {
  if (this != &other) {
    OneofBase copy(other);
    clear();
    member_ = std::exchange(copy.member_, nullptr);
    value_ = std::exchange(copy.value_, nullptr);
  }
  return *this;
}

OneofBase& OneofBase::operator=(OneofBase&& other) noexcept {
  if (this != &other) {
    clear();
    member_ = std::exchange(other.member_, nullptr);
    value_ = std::exchange(other.value_, nullptr);
  }
  return *this;
}

void OneofBase::destroy() noexcept {
  const FieldInfo& f = *member_;
  if (f.kind == Kind::Message) {
    f.message->ops->destroy(value_);
  } else {
    delete static_cast<std::string*>(value_);
  }
  member_ = nullptr;
  value_ = nullptr;
}

void* OneofBase::emplace_default(const FieldInfo* member) {
  void* fresh = member->kind == Kind::Message ? member->message->ops->create() : new std::string();
  install(member, fresh);
  return fresh;
}

bool oneof_equal(const OneofBase& a, const OneofBase& b) {
  if (a.member() != b.member()) return false;
  if (a.member() == nullptr) return true;
  return value_equal(*a.member(), a.value(), b.value());
}

namespace detail {

namespace {

// The size and write passes: the generated encoder where the message has
// one (unless `by_table`), the table-driven one otherwise.
std::size_t measure(const MessageInfo& info, const void* message, SizeCache& cache, bool by_table) {
  if (info.encoded_len != nullptr && !by_table) return info.encoded_len(message, cache);
  return message_len(info, message, cache);
}

char* write_all(const MessageInfo& info, const void* message, char* p, const SizeCache& cache, bool by_table) {
  const std::uint32_t* lengths = cache.data();
  if (info.write != nullptr && !by_table) {
    p = info.write(message, p, lengths);
  } else {
    Writer w{p, lengths};
    write_message(info, message, w);
    p = w.p;
    lengths += w.next;
  }
  if (lengths != cache.data() + cache.size()) {
    throw kvl::error::Defect("protobuf encoder wrote a different length than it computed");
  }
  return p;
}

void append(const MessageInfo& info, const void* message, std::string& out, bool length_delimited, bool by_table) {
  SizeCache cache;
  std::size_t len = measure(info, message, cache, by_table);
  std::size_t total = (length_delimited ? varint_len(len) : 0) + len;
  std::size_t start = out.size();
  out.resize(start + total);
  char* p = out.data() + start;
  if (length_delimited) p = put_varint(p, len);
  p = write_all(info, message, p, cache, by_table);
  if (p != out.data() + start + total) {
    throw kvl::error::Defect("protobuf encoder wrote a different length than it computed");
  }
}

}  // namespace

std::size_t encoded_len(const MessageInfo& info, const void* message) {
  SizeCache cache;
  return measure(info, message, cache, false);
}

void encode_append(const MessageInfo& info, const void* message, std::string& out, bool length_delimited) {
  append(info, message, out, length_delimited, false);
}

void encode_append_by_table(const MessageInfo& info, const void* message, std::string& out, bool length_delimited) {
  append(info, message, out, length_delimited, true);
}

thread_local SpliceSink* t_splices = nullptr;

namespace {

// Both encodes into a room the caller gives: splicing into `splices` when
// it is not null (the generated write passes' put_blob splices into the
// thread's sink while it is set; it is unset for any other encode). Returns
// the bytes written.
std::size_t encode_into_room(const MessageInfo& info, const void* message, bool length_delimited,
                             char* (*room)(void* context, std::size_t total), void* context, SpliceList* splices) {
  SizeCache cache;
  std::size_t len = measure(info, message, cache, false);
  std::size_t total = (length_delimited ? varint_len(len) : 0) + len;
  char* start = room(context, total);
  SpliceSink sink{splices, start};
  struct Splicing {
    SpliceSink* outer;
    explicit Splicing(SpliceSink* s) : outer(std::exchange(t_splices, s)) {}
    ~Splicing() { t_splices = outer; }
  };
  const Splicing splicing(splices != nullptr ? &sink : nullptr);
  char* p = start;
  if (length_delimited) p = put_varint(p, len);
  p = write_all(info, message, p, cache, false);
  const auto written = static_cast<std::size_t>(p - start);
  if (written + sink.spliced != total) {
    throw kvl::error::Defect("protobuf encoder wrote a different length than it computed");
  }
  return written;
}

}  // namespace

void encode_into(const MessageInfo& info, const void* message, bool length_delimited,
                 char* (*room)(void* context, std::size_t total), void* context) {
  encode_into_room(info, message, length_delimited, room, context, nullptr);
}

std::size_t encode_into_splicing(const MessageInfo& info, const void* message,
                                 char* (*room)(void* context, std::size_t total), void* context, SpliceList& splices) {
  return encode_into_room(info, message, true, room, context, &splices);
}

// ---------------------------------------------------------------------------
// The decoder's building blocks (reader.hpp).

void fail(const char* description) { throw DecodeError(description); }

std::uint64_t read_varint_slow(Reader& r) {
  std::uint64_t value = 0;
  const std::uint8_t* p = r.p;
  for (int i = 0; i < 10; ++i) {
    if (p >= r.end) fail("invalid varint");
    std::uint8_t b = *p++;
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) {
      if (i == 9 && b > 1) fail("invalid varint");
      r.p = p;
      return value;
    }
  }
  fail("invalid varint");
}

void read_key_slow(Reader& r, std::uint32_t& number, std::uint32_t& wire) {
  std::uint64_t key = read_varint(r);
  if (key > 0xFFFFFFFFu) throw DecodeError("invalid key value: " + std::to_string(key));
  wire = static_cast<std::uint32_t>(key & 7);
  if (wire > 5) throw DecodeError("invalid wire type value: " + std::to_string(wire));
  number = static_cast<std::uint32_t>(key) >> 3;
  if (number == 0) fail("invalid tag value: 0");
}

namespace {

const char* wire_name(std::uint32_t wire) noexcept {
  static const char* const names[] = {"Varint", "SixtyFourBit", "LengthDelimited", "StartGroup", "EndGroup", "ThirtyTwoBit"};
  return wire < 6 ? names[wire] : "?";
}

}  // namespace

void wire_mismatch(std::uint32_t found, std::uint32_t expected) {
  throw DecodeError(std::string("invalid wire type: ") + wire_name(found) + " (expected " + wire_name(expected) + ")");
}

std::size_t read_len_slow(Reader& r) {
  std::uint64_t n = read_varint(r);
  if (n > r.remaining()) fail("buffer underflow");
  return static_cast<std::size_t>(n);
}

namespace {

// Counts, without failing, the fields with key byte(s) `key` from `p` (at a
// key) up to `limit`; stops early at anything malformed. Only sizes lists
// ahead of time: the decode itself finds every fault.
std::size_t count_keys(const std::uint8_t* p, const std::uint8_t* limit, std::uint64_t key) noexcept {
  auto varint = [&](std::uint64_t& v) noexcept {
    v = 0;
    for (int shift = 0; shift < 64 && p < limit; shift += 7) {
      std::uint8_t b = *p++;
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if (b < 0x80) return true;
    }
    return false;
  };
  std::size_t count = 0;
  while (p < limit) {
    std::uint64_t k, n;
    if (!varint(k)) break;
    count += k == key;
    switch (k & 7) {
      case 0:
        if (!varint(n)) return count;
        break;
      case 1:
        p += 8;
        break;
      case 2:
        if (!varint(n) || n > static_cast<std::size_t>(limit - p)) return count;
        p += n;
        break;
      case 5:
        p += 4;
        break;
      default:
        return count;
    }
  }
  return count;
}

// Messages up to this size are scanned ahead for the lengths of their
// lists: the scan touches their keys while they are in cache anyway. In
// larger ones it would cost a cache miss per element, more than the growth
// of the list.
constexpr std::size_t kScanAhead = 16 * 1024;

// Before a list of `size` elements grows: the number of its elements still
// to come in this message (`r.p` is at the value of the current one), so
// that it is sized once; 1 when the rest of the message is too long to scan.
std::size_t elements_to_come(const FieldInfo& f, const Reader& r, const std::uint8_t* limit) noexcept {
  const std::uint8_t* p = r.p;
  if (static_cast<std::size_t>(limit - p) > kScanAhead) return 1;
  std::uint64_t n = 0;
  for (int shift = 0; shift < 64 && p < limit; shift += 7) {
    std::uint8_t b = *p++;
    n |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) {
      if (n > static_cast<std::size_t>(limit - p)) return 1;
      return 1 + count_keys(p + n, limit, f.key);
    }
  }
  return 1;
}

struct MessageDeleter {
  const MapOps* ops;
  void operator()(void* p) const noexcept { ops->destroy_value(p); }
};

}  // namespace

std::size_t grown_capacity(std::size_t size, const FieldInfo& f, const Reader& r, const std::uint8_t* limit) noexcept {
  return std::max(size + elements_to_come(f, r, limit), 2 * size);
}

void read_text(Reader& r, std::string& out, bool text) {
  std::size_t n = read_len(r);
  const char* data = reinterpret_cast<const char*>(r.p);
  r.p += n;
  if (text && !valid_utf8(std::string_view(data, n))) fail("invalid string value: data is not UTF-8 encoded");
  out.assign(data, n);
}

void skip_field(Reader& r, std::uint32_t wire, std::uint32_t number, std::uint32_t budget) {
  if (budget == 0) fail("recursion limit reached");
  switch (wire) {
    case 0:
      read_varint(r);
      return;
    case 1:
      if (r.remaining() < 8) fail("buffer underflow");
      r.p += 8;
      return;
    case 2: {
      std::uint64_t n = read_varint(r);
      if (n > r.remaining()) fail("buffer underflow");
      r.p += n;
      return;
    }
    case 3:
      for (;;) {
        std::uint32_t inner_number, inner_wire;
        read_key(r, inner_number, inner_wire);
        if (inner_wire == 4) {
          if (inner_number != number) fail("unexpected end group tag");
          return;
        }
        skip_field(r, inner_wire, inner_number, budget - 1);
      }
    case 4:
      fail("unexpected end group tag");
    default:
      if (r.remaining() < 4) fail("buffer underflow");
      r.p += 4;
      return;
  }
}

void read_blob(Reader& r, Blob& out) {
  std::size_t n = read_len(r);
  const char* data = reinterpret_cast<const char*>(r.p);
  r.p += n;
  if (r.view_input) {
    out.assign_viewed(data, n);
  } else {
    out.assign_decoded(data, n, *r.arena);
  }
}

void read_text_piece(Reader& r, Text& out) {
  std::size_t n = read_len(r);
  const char* data = reinterpret_cast<const char*>(r.p);
  r.p += n;
  if (!valid_utf8(std::string_view(data, n))) fail("invalid string value: data is not UTF-8 encoded");
  if (r.view_input) {
    out.assign_viewed(data, n);
  } else {
    out.assign_decoded(data, n, *r.arena);
  }
}

void decode_map_entry(const FieldInfo& f, void* slot, Reader& r, std::uint32_t budget) {
  if (budget == 0) fail("recursion limit reached");
  std::size_t n = read_len(r);
  const std::uint8_t* limit = r.p + n;
  std::uint32_t inner = budget - 1;
  std::string key;
  std::unique_ptr<void, MessageDeleter> value(f.map_ops->create_value(), MessageDeleter{f.map_ops});
  while (r.p < limit) {
    std::uint32_t number, wire;
    read_key(r, number, wire);
    if (number == 1) {
      check_wire(wire, 2);
      read_text(r, key, true);
    } else if (number == 2) {
      check_wire(wire, 2);
      if (f.kind == Kind::Message) {
        decode_nested_by_table(*f.message, value.get(), r, inner);
      } else {
        read_text(r, *static_cast<std::string*>(value.get()), f.kind == Kind::String);
      }
    } else {
      skip_field(r, wire, number, inner);
    }
  }
  if (r.p != limit) fail("delimited length exceeded");
  f.map_ops->assign(slot, std::move(key), value.get());
}

void decode_field_by_table(const MessageInfo& info, void* message, Reader& r, const std::uint8_t* limit,
                           std::uint32_t budget, const FieldInfo*& f) {
  decode_keyed_field(info, message, r, limit, budget, f);
}

void push_context(DecodeError& e, const MessageInfo& info, const FieldInfo* f) {
  if (f != nullptr) e.push(info.name, f->oneof_name != nullptr ? f->oneof_name : f->name);
}

namespace {

void decode_with(const MessageInfo& info, void* message, std::string_view bytes, bool length_delimited,
                 DecodeOptions options, bool by_table) {
  DecodeArena arena;
  Reader r{reinterpret_cast<const std::uint8_t*>(bytes.data()), reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size(),
           options.blobs_view_input, &arena};
  const std::uint8_t* limit = r.end;
  std::uint32_t budget = 100;
  if (length_delimited) {
    // The steps of a nested message, for either decoder.
    const std::size_t n = read_len(r);
    limit = r.p + n;
    budget = 99;
  }
  if (info.decode != nullptr && !by_table) {
    info.decode(message, r, limit, budget);
  } else {
    decode_fields(info, message, r, limit, budget);
  }
}

}  // namespace

void decode(const MessageInfo& info, void* message, std::string_view bytes, bool length_delimited, DecodeOptions options) {
  decode_with(info, message, bytes, length_delimited, options, false);
}

void decode_by_table(const MessageInfo& info, void* message, std::string_view bytes, bool length_delimited,
                     DecodeOptions options) {
  decode_with(info, message, bytes, length_delimited, options, true);
}

bool equal(const MessageInfo& info, const void* a, const void* b) {
  for (std::uint32_t i = 0; i < info.field_count; ++i) {
    const FieldInfo& f = info.fields[i];
    const void* sa = static_cast<const char*>(a) + f.offset;
    const void* sb = static_cast<const char*>(b) + f.offset;
    switch (f.card) {
      case Card::Plain:
        if (f.kind == Kind::Message) {
          const void* pa = box_at(a, f).ptr_;
          const void* pb = box_at(b, f).ptr_;
          if (pa == nullptr || pb == nullptr) {
            if (pa != pb) return false;
          } else if (!equal(*f.message, pa, pb)) {
            return false;
          }
        } else if (!scalar_equal(f.kind, sa, sb)) {
          return false;
        }
        break;
      case Card::Optional: {
        const void* va = optional_value(f.kind, sa);
        const void* vb = optional_value(f.kind, sb);
        if (va == nullptr || vb == nullptr) {
          if (va != vb) return false;
        } else if (!scalar_equal(f.kind, va, vb)) {
          return false;
        }
        break;
      }
      case Card::Repeated:
        if (f.kind == Kind::Message) {
          std::size_t n = f.vec_ops->size(sa);
          if (n != f.vec_ops->size(sb)) return false;
          const char* da = static_cast<const char*>(f.vec_ops->data(const_cast<void*>(sa)));
          const char* db = static_cast<const char*>(f.vec_ops->data(const_cast<void*>(sb)));
          for (std::size_t k = 0; k < n; ++k) {
            if (!equal(*f.message, da + k * f.message->size, db + k * f.message->size)) return false;
          }
        } else if (f.kind == Kind::Text || f.kind == Kind::Blob) {
          if (*static_cast<const TextList*>(sa) != *static_cast<const TextList*>(sb)) return false;
        } else if (*static_cast<const std::vector<std::string>*>(sa) != *static_cast<const std::vector<std::string>*>(sb)) {
          return false;
        }
        break;
      case Card::Map:
        if (!f.map_ops->equal(sa, sb)) return false;
        break;
      case Card::Oneof:
        i += f.oneof_span - 1;
        if (!oneof_equal(*static_cast<const OneofBase*>(sa), *static_cast<const OneofBase*>(sb))) return false;
        break;
    }
  }
  return true;
}

}  // namespace detail
}  // namespace kvl::proto
