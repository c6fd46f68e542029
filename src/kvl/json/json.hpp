// The JSON layer: one declaration per record or enum drives reading (from
// text, from raw bytes, from a parsed Value), writing and every error text.
// See README.md in this directory for the declaration API.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kvl/json/detail/core.hpp"
#include "kvl/json/error.hpp"
#include "kvl/json/value.hpp"
#include "kvl/proto/arena.hpp"
#include "kvl/proto/text.hpp"

namespace kvl::json {

template <class T>
struct type_tag {};

// Reads any JSON value and keeps nothing; written as null.
struct Ignored {
  friend bool operator==(const Ignored&, const Ignored&) = default;
};

// A generic value as the reference reader keeps it: a repeated key keeps its
// last value, and objects are written with their keys in ascending byte
// order (so the output does not depend on the input's key order).
struct SortedValue {
  Value value;
  friend bool operator==(const SortedValue&, const SortedValue&) = default;
};

// ------------------------------------------------------------ declarations

struct FieldOptions {
  unsigned flags = 0;
  std::array<const char*, 4> aliases{};
  unsigned alias_count = 0;
};

constexpr FieldOptions operator|(FieldOptions a, FieldOptions b) {
  FieldOptions o = a;
  o.flags |= b.flags;
  for (unsigned i = 0; i < b.alias_count && o.alias_count < o.aliases.size(); ++i) o.aliases[o.alias_count++] = b.aliases[i];
  return o;
}

// An absent key keeps the member's value in T{}; null is still refused.
inline constexpr FieldOptions defaulted{detail::kDefaulted, {}, 0};
// An empty optional is left out when writing (instead of null).
inline constexpr FieldOptions omit_if_absent{detail::kOmitIfAbsent, {}, 0};
// An empty optional, string, sequence or map is left out when writing.
inline constexpr FieldOptions omit_if_empty{detail::kOmitIfEmpty, {}, 0};
// A second key accepted on input.
constexpr FieldOptions alias(const char* name) { return FieldOptions{0, {name, nullptr, nullptr, nullptr}, 1}; }

template <class C, class M>
struct FieldDesc {
  using member_type = M;
  const char* key;
  M C::*member;
  FieldOptions options;
};

template <class C, class M>
constexpr FieldDesc<C, M> field(const char* key, M C::*member, FieldOptions options = {}) {
  return FieldDesc<C, M>{key, member, options};
}

template <class T, class... Fs>
struct RecordDesc {
  const char* name;
  std::tuple<Fs...> fields;
};

template <class T, class... Fs>
constexpr RecordDesc<T, Fs...> record(const char* name, Fs... fields) {
  return RecordDesc<T, Fs...>{name, std::tuple<Fs...>(fields...)};
}

struct VariantDesc {
  const char* json;
  const char* internal;
  detail::VariantKind kind;
};

constexpr VariantDesc unit_variant(const char* json, const char* internal) {
  return {json, internal, detail::VariantKind::Unit};
}
constexpr VariantDesc newtype_variant(const char* json, const char* internal) {
  return {json, internal, detail::VariantKind::Newtype};
}
constexpr VariantDesc tuple_variant(const char* json, const char* internal) {
  return {json, internal, detail::VariantKind::Tuple};
}
constexpr VariantDesc struct_variant(const char* json, const char* internal) {
  return {json, internal, detail::VariantKind::Struct};
}

template <class T, size_t N>
struct TaggedDesc {
  const char* name;
  detail::Tagging tagging;
  const char* tag;
  const char* content;
  std::array<VariantDesc, N> variants;
};

template <class T, class... Vs>
constexpr TaggedDesc<T, sizeof...(Vs)> externally_tagged(const char* name, Vs... variants) {
  return {name, detail::Tagging::External, "", "", {variants...}};
}
template <class T, class... Vs>
constexpr TaggedDesc<T, sizeof...(Vs)> internally_tagged(const char* name, const char* tag, Vs... variants) {
  return {name, detail::Tagging::Internal, tag, "", {variants...}};
}
template <class T, class... Vs>
constexpr TaggedDesc<T, sizeof...(Vs)> adjacently_tagged(const char* name, const char* tag, const char* content,
                                                         Vs... variants) {
  return {name, detail::Tagging::Adjacent, tag, content, {variants...}};
}
template <class T, class... Vs>
constexpr TaggedDesc<T, sizeof...(Vs)> untagged(const char* name, Vs... variants) {
  return {name, detail::Tagging::Untagged, "", "", {variants...}};
}

template <class E>
struct UnitValue {
  const char* json;
  E value;
  const char* internal;
};

template <class E>
constexpr UnitValue<E> unit_value(const char* json, E value, const char* internal) {
  return {json, value, internal};
}

template <class E, size_t N>
struct UnitEnumDesc {
  const char* name;
  std::array<UnitValue<E>, N> values;
};

template <class E, class... Vs>
constexpr UnitEnumDesc<E, sizeof...(Vs)> unit_enum(const char* name, Vs... values) {
  return {name, {values...}};
}

template <class T>
struct CustomDesc {};

// T provides `static T from_json(const kvl::json::Value&)` and
// `kvl::json::Value to_json() const`.
template <class T>
constexpr CustomDesc<T> custom() {
  return {};
}

// ---------------------------------------------------------------- tables

namespace detail {

template <class T>
concept MemberDescribed = requires { T::kvl_json(); };
template <class T>
concept AdlDescribed = requires { kvl_json(type_tag<T>{}); };
template <class T>
concept Described = MemberDescribed<T> || AdlDescribed<T>;

template <class T>
constexpr auto describe() {
  if constexpr (MemberDescribed<T>) {
    return T::kvl_json();
  } else {
    return kvl_json(type_tag<T>{});
  }
}

template <class T>
inline constexpr auto desc_v = describe<T>();

template <class D>
struct DescKind {
  static constexpr int value = 0;
};
template <class T, class... Fs>
struct DescKind<RecordDesc<T, Fs...>> {
  static constexpr int value = 1;
  static constexpr size_t count = sizeof...(Fs);
};
template <class T, size_t N>
struct DescKind<TaggedDesc<T, N>> {
  static constexpr int value = 2;
};
template <class E, size_t N>
struct DescKind<UnitEnumDesc<E, N>> {
  static constexpr int value = 3;
};
template <class T>
struct DescKind<CustomDesc<T>> {
  static constexpr int value = 4;
};

template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};
// Sequences: std::vector, and the list of the message layer (kvl/proto/list.hpp).
template <class T>
struct is_vector : std::false_type {};
template <class U, class A>
struct is_vector<std::vector<U, A>> : std::true_type {};
template <class U>
struct is_vector<proto::List<U>> : std::true_type {};
template <class T>
struct is_proto_list : std::false_type {};
template <class U>
struct is_proto_list<proto::List<U>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class V, class C, class A>
struct is_string_map<std::map<std::string, V, C, A>> : std::true_type {};
template <class V, class H, class E, class A>
struct is_string_map<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};

template <class... Ts>
std::variant<Ts...>* variant_base(std::variant<Ts...>*);
template <class T>
using variant_of = std::remove_pointer_t<decltype(variant_base(static_cast<T*>(nullptr)))>;

template <class T>
const TypeOps& ops_of();

// The reading and writing steps of a described type and its TypeOps. Every
// file that reads or writes the type makes them for itself, unless the
// type's header says that one file of its library makes them
// (KVL_JSON_STEPS_ELSEWHERE below the type, KVL_JSON_STEPS_HERE in that
// file): then the other files only call them.
template <class T>
struct Steps {
  static void read(Reader& r, T& v);
  static void write(Writer& w, const T& v);
  static const TypeOps& ops();
};

template <class T>
constexpr const char* integer_name() {
  if constexpr (std::is_signed_v<T>) {
    return sizeof(T) == 1 ? "i8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "i64";
  } else {
    return sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : sizeof(T) == 4 ? "u32" : "u64";
  }
}

// ---- records

template <class T, size_t I>
FieldInfo make_field(const T& probe) {
  constexpr const auto& d = std::get<I>(desc_v<T>.fields);
  using M = typename std::remove_cvref_t<decltype(d)>::member_type;
  FieldInfo f;
  f.key = d.key;
  for (unsigned a = 0; a < d.options.alias_count; ++a) f.aliases.emplace_back(d.options.aliases[a]);
  f.flags = d.options.flags;
  f.ops = &ops_of<M>();
  f.offset = static_cast<size_t>(reinterpret_cast<const char*>(&(probe.*(d.member))) -
                                 reinterpret_cast<const char*>(&probe));
  return f;
}

template <class T, size_t... I>
RecordInfo build_record(std::index_sequence<I...>) {
  RecordInfo info;
  info.name = desc_v<T>.name;
  [[maybe_unused]] const T probe{};  // where each member lies in a T
  (info.fields.push_back(make_field<T, I>(probe)), ...);
  info.finalize();
  return info;
}

template <class T>
KVL_JSON_ALWAYS_INLINE const RecordInfo& record_info() {
  static const RecordInfo info =
      build_record<T>(std::make_index_sequence<DescKind<std::remove_cv_t<decltype(desc_v<T>)>>::count>{});
  return info;
}

// ---- enums over std::variant

template <class T, size_t I>
void* emplace_thunk(void* obj) {
  auto& v = static_cast<variant_of<T>&>(*static_cast<T*>(obj));
  return &v.template emplace<I>();
}

template <class T, size_t I>
const void* get_thunk(const void* obj) {
  const auto& v = static_cast<const variant_of<T>&>(*static_cast<const T*>(obj));
  return &std::get<I>(v);
}

template <class T>
int which_thunk(const void* obj) {
  const auto& v = static_cast<const variant_of<T>&>(*static_cast<const T*>(obj));
  return v.valueless_by_exception() ? -1 : static_cast<int>(v.index());
}

template <class T, size_t... I>
EnumInfo build_tagged(std::index_sequence<I...>) {
  constexpr const auto& d = desc_v<T>;
  using V = variant_of<T>;
  static_assert(std::variant_size_v<V> == sizeof...(I), "one variant declaration per alternative");
  EnumInfo info;
  info.name = d.name;
  info.tagging = d.tagging;
  info.tag = d.tag;
  info.content = d.content;
  info.which = &which_thunk<T>;
  (info.variants.push_back(VariantInfo{d.variants[I].json, d.variants[I].internal, d.variants[I].kind,
                                       &ops_of<std::variant_alternative_t<I, V>>(), &emplace_thunk<T, I>,
                                       &get_thunk<T, I>, {}, {}, {}, {}}),
   ...);
  info.finalize();
  return info;
}

// ---- plain enums

template <class E, size_t I>
void* set_unit_thunk(void* obj) {
  *static_cast<E*>(obj) = desc_v<E>.values[I].value;
  return nullptr;
}

template <class E>
int which_unit_thunk(const void* obj) {
  const E value = *static_cast<const E*>(obj);
  const auto& values = desc_v<E>.values;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i].value == value) return static_cast<int>(i);
  }
  return -1;
}

template <class E, size_t... I>
EnumInfo build_unit_enum(std::index_sequence<I...>) {
  constexpr const auto& d = desc_v<E>;
  EnumInfo info;
  info.name = d.name;
  info.tagging = Tagging::External;
  info.which = &which_unit_thunk<E>;
  (info.variants.push_back(VariantInfo{d.values[I].json, d.values[I].internal, VariantKind::Unit, nullptr,
                                       &set_unit_thunk<E, I>, nullptr, {}, {}, {}, {}}),
   ...);
  info.finalize();
  return info;
}

template <class T>
KVL_JSON_ALWAYS_INLINE const EnumInfo& enum_info() {
  using D = std::remove_cv_t<decltype(desc_v<T>)>;
  static const EnumInfo info = [] {
    if constexpr (DescKind<D>::value == 2) {
      return build_tagged<T>(std::make_index_sequence<std::variant_size_v<variant_of<T>>>{});
    } else {
      return build_unit_enum<T>(std::make_index_sequence<desc_v<T>.values.size()>{});
    }
  }();
  return info;
}

// ---- operations per type

// The elements of a sequence being read: the first few are read into a
// buffer on the stack, the rest into blocks on the heap of doubling size;
// at the end they are moved once into the vector, reserved at its exact
// size (so a list is stored with one allocation of its exact size, and no
// element is moved twice as when the vector grows). Elements are appended
// to what the vector holds.
template <class T>
class SeqFill {
 public:
  using U = typename T::value_type;
  static constexpr size_t kLocal = std::clamp<size_t>(1024 / sizeof(U), 1, 16);

  explicit SeqFill(T& out) : out_(out) {}
  SeqFill(const SeqFill&) = delete;
  SeqFill& operator=(const SeqFill&) = delete;
  ~SeqFill() { clear(); }

  static void* push(void* self) { return static_cast<SeqFill*>(self)->next(); }
  // A value-initialised element at the end.
  U* next() {
    if (n_ < kLocal) {
      U* u = ::new (static_cast<void*>(at(n_))) U();
      ++n_;
      return u;
    }
    return next_in_block();
  }

  void finish() {
    if (n_ == 0) return;
    out_.reserve(out_.size() + n_ + spilled_);
    out_.insert(out_.end(), std::make_move_iterator(at(0)), std::make_move_iterator(at(0) + n_));
    for (const Block& b : blocks_) {
      out_.insert(out_.end(), std::make_move_iterator(b.items), std::make_move_iterator(b.items + b.used));
    }
    clear();
  }

 private:
  struct Block {
    U* items;
    size_t capacity;
    size_t used;
  };
  U* at(size_t i) { return std::launder(reinterpret_cast<U*>(local_) + i); }
  void clear() {
    for (size_t i = 0; i < n_; ++i) at(i)->~U();
    n_ = 0;
    std::allocator<U> alloc;
    for (Block& b : blocks_) {
      for (size_t i = 0; i < b.used; ++i) b.items[i].~U();
      alloc.deallocate(b.items, b.capacity);
    }
    blocks_.clear();
    spilled_ = 0;
  }
  U* next_in_block() {
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
      const size_t capacity = blocks_.empty() ? 2 * kLocal : 2 * blocks_.back().capacity;
      blocks_.reserve(8);
      blocks_.push_back(Block{std::allocator<U>().allocate(capacity), capacity, 0});
    }
    Block& b = blocks_.back();
    U* u = ::new (static_cast<void*>(b.items + b.used)) U();
    ++b.used;
    ++spilled_;
    return u;
  }

  T& out_;
  size_t n_ = 0;        // elements on the stack
  size_t spilled_ = 0;  // elements in blocks
  std::vector<Block> blocks_;
  alignas(U) unsigned char local_[kLocal * sizeof(U)];
};

// ---- reading steps derived from the declaration
//
// A record's object form is read by a function made from its declaration
// as far as its keys come in declaration order (as the writer writes them):
// each key with its colon is a constant of that function, compared in one
// step, and each member is read by the step of its type known here
// (strings, booleans, records, lists of them) without a table. At the first
// key out of order the general walk of the record's table goes on from
// there (visit_small_record_map_from), so every text is read, and every
// error reported, as by that walk alone.

template <size_t N>
struct WrittenText;

template <class T, size_t I>
struct FieldKeyText;

// `"key":` of field I of T, zero-padded to 32 bytes, with the mask of its
// bytes (0 when it is longer).
template <class T, size_t I>
struct FieldKey32 {
  struct Padded {
    char bytes[32] = {};
    uint32_t mask = 0;
    size_t len = 0;
  };
  static constexpr Padded key = [] {
    Padded p{};
    constexpr const auto& t = FieldKeyText<T, I>::text;
    p.len = t.len - 1;
    if (p.len <= 32) {
      for (size_t k = 0; k < p.len; ++k) p.bytes[k] = t.bytes[k + 1];
      p.mask = p.len == 32 ? 0xFFFFFFFFu : (uint32_t{1} << p.len) - 1;
    }
    return p;
  }();
};

template <class U>
KVL_JSON_ALWAYS_INLINE void read_known(Reader& r, U& v);

template <class T, size_t I>
KVL_JSON_ALWAYS_INLINE bool read_field_in_order(Reader& r, T& v) {
  constexpr const auto& k = FieldKey32<T, I>::key;
  bool matched;
  if constexpr (k.mask != 0) {
    if constexpr (I == 0) {
      matched = r.eat_first_key32(k.bytes, k.mask, k.len);
    } else {
      matched = r.eat_next_key32(k.bytes, k.mask, k.len);
    }
  } else {
    constexpr const auto& text = FieldKeyText<T, I>::text;
    const std::string_view written(text.bytes + 1, text.len - 1);
    if constexpr (I == 0) {
      matched = r.eat_if(written);
    } else {
      matched = r.eat_key_long(written);
    }
  }
  if (!matched) return false;
  read_known(r, v.*(std::get<I>(desc_v<T>.fields).member));
  return true;
}

// The fields read in declaration order: how many.
template <class T, size_t... I>
KVL_JSON_ALWAYS_INLINE size_t read_fields_in_order(Reader& r, T& v, std::index_sequence<I...>) {
  size_t n = 0;
  ((read_field_in_order<T, I>(r, v) && (++n, true)) && ...);
  return n;
}

template <class T>
constexpr size_t field_count();

constexpr bool same_text(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Whether no two fields of T share a key or alias (as RecordInfo's
// distinct_keys, known here from the declaration).
template <class T>
constexpr bool keys_distinct() {
  constexpr size_t n = field_count<T>();
  std::array<const char*, n * 5 + 1> names{};
  size_t count = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              names[count++] = f.key;
              for (unsigned a = 0; a < f.options.alias_count; ++a) names[count++] = f.options.aliases[a];
            }(),
            ...);
      },
      desc_v<T>.fields);
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = i + 1; j < count; ++j) {
      if (same_text(names[i], names[j])) return false;
    }
  }
  return true;
}

// Bit i: field i of T must be present in the object form (as
// RecordInfo::required, known here from the declaration).
template <class T>
constexpr uint64_t required_fields() {
  uint64_t required = 0;
  size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              using M = typename std::remove_cvref_t<decltype(f)>::member_type;
              if (i < 64 && !(f.options.flags & kDefaulted) && !is_optional<M>::value) required |= uint64_t{1} << i;
              ++i;
            }(),
            ...);
      },
      desc_v<T>.fields);
  return required;
}

template <class T>
void read_record_static(Reader& r, T& v) {
  constexpr size_t n = field_count<T>();
  if constexpr (n > 0 && n <= 64 && keys_distinct<T>()) {
    if (r.peek_ws() == '{') {
      within_map(r, [&] {
        const size_t read = read_fields_in_order(r, v, std::make_index_sequence<n>{});
        if (read == n && r.peek() == '}') return;
        // The object closes before fields that may be absent: nothing is
        // missing (they keep their values of T{}, as the table walk leaves them).
        constexpr uint64_t required = required_fields<T>();
        if (r.peek() == '}' && (required >> read) == 0) return;
        visit_small_record_map_from(r, record_info<T>(), &v, read);
      });
      return;
    }
  }
  const RecordInfo& info = record_info<T>();
  read_record(r, RecordView{&info, &info.expecting, &info.expecting_len}, &v);
}

// Variant I of an externally tagged enum after `{"name":`: a newtype's
// payload read by its type's step, other kinds by the enum's table.
template <class T, size_t I>
void read_variant_static(Reader& r, T& v, const EnumInfo& info) {
  if constexpr (desc_v<T>.variants[I].kind == VariantKind::Newtype) {
    read_known(r, static_cast<variant_of<T>&>(v).template emplace<I>());
  } else {
    read_external_content(r, info, I, &v);
  }
}

template <class T, size_t... I>
KVL_JSON_ALWAYS_INLINE void read_variant_by_index(Reader& r, T& v, const EnumInfo& info, size_t which,
                                                  std::index_sequence<I...>) {
  using Fn = void (*)(Reader&, T&, const EnumInfo&);
  static constexpr Fn table[] = {&read_variant_static<T, I>...};
  table[which](r, v, info);
}

// Plain enums and externally tagged enums over a std::variant.
template <class T>
constexpr bool externally_tagged_enum() {
  using D = std::remove_cv_t<decltype(desc_v<T>)>;
  if constexpr (DescKind<D>::value == 3) {
    return true;
  } else if constexpr (DescKind<D>::value == 2) {
    return desc_v<T>.tagging == Tagging::External;
  } else {
    return false;
  }
}

// An enum: the object form of an externally tagged one as read_enum reads
// it, with the variant's payload read by its type's step; everything else
// by read_enum.
template <class T>
void read_enum_static(Reader& r, T& v) {
  const EnumInfo& info = enum_info<T>();
  using D = std::remove_cv_t<decltype(desc_v<T>)>;
  if constexpr (DescKind<D>::value == 2) {
    if constexpr (desc_v<T>.tagging == Tagging::External) {
      if (r.peek_ws() == '{') {
        read_variant_by_index(r, v, info, enter_external(r, info),
                              std::make_index_sequence<std::variant_size_v<variant_of<T>>>{});
        r.leave();
        end_external(r);
        return;
      }
    }
  }
  if constexpr (DescKind<D>::value == 3) {
    // A plain enum's name: its value set here.
    if (r.peek_ws() == '"') {
      if (const int found = eat_variant_name(r, info, false); found >= 0) {
        v = desc_v<T>.values[static_cast<size_t>(found)].value;
        return;
      }
    }
  } else if constexpr (externally_tagged_enum<T>()) {
    // A name: the variant it names (a unit variant) read by the table.
    if (r.peek_ws() == '"') {
      if (const int found = eat_variant_name(r, info, false); found >= 0) {
        read_external_unit(info, static_cast<size_t>(found), &v);
        return;
      }
    }
  }
  read_enum(r, info, &v);
}

// A list: its elements read by their type's step, as read_seq reads them.
// A std::vector is filled through a SeqFill; a proto::List is read into in
// place (its storage in the read's arena, its elements moved as bytes when
// it grows, where they may be).
template <class T>
void read_list_static(Reader& r, T& out) {
  const int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c != '[') r.fail_invalid_type("a sequence");
  if constexpr (is_proto_list<T>::value) {
    within_seq(r, [&] {
      bool first = true;
      while (r.seq_next(first)) read_known(r, out.emplace_back());
    });
  } else {
    SeqFill<T> fill(out);
    within_seq(r, [&] {
      bool first = true;
      while (r.seq_next(first)) read_known(r, *fill.next());
    });
    fill.finish();
  }
}

// Reads a value of a type known here by its own step, other types through
// their TypeOps.
template <class U>
KVL_JSON_ALWAYS_INLINE void read_known(Reader& r, U& v) {
  if constexpr (std::is_same_v<U, std::string>) {
    r.read_string_value(v);
  } else if constexpr (std::is_same_v<U, proto::Text>) {
    r.read_text_value(v);
  } else if constexpr (std::is_same_v<U, bool>) {
    // `true` and `false` here, anything else (and its error) by read_bool.
    const int c = r.peek_ws();
    if (c == 't' && r.eat_if("true")) {
      v = true;
    } else if (c == 'f' && r.eat_if("false")) {
      v = false;
    } else {
      read_bool(r, v);
    }
  } else if constexpr (is_vector<U>::value) {
    read_list_static(r, v);
  } else if constexpr (is_optional<U>::value) {
    // As the optional's TypeOps read it: null, or the value by its step.
    if (read_null_if_present(r)) {
      v.reset();
    } else {
      v.emplace();
      read_known(r, *v);
    }
  } else if constexpr (Described<U>) {
    Steps<U>::read(r, v);
  } else {
    ops_of<U>().read(r, &v);
  }
}

// ---- writing steps derived from the declaration
//
// A record is written by a function made from its declaration: each field's
// key in its written form with the comma before it (`,"key":`) is a
// constant of that function, copied in one step, and each member is written
// by the step of its type known here (strings, booleans, numbers, optionals,
// lists, records and externally tagged or untagged enums) without a table
// or a call through a pointer. Other types (maps, generic values, custom
// conversions, internally and adjacently tagged enums) go through their
// TypeOps. The text is the same as the tables' writer gives (write_record,
// write_enum), which the other paths still use.

// A key or name in its written form, escaped as the writer escapes it:
// `,"text":` with `comma` and `colon`.
template <size_t N>
struct WrittenText {
  char bytes[N] = {};
  size_t len = 0;
};

constexpr size_t text_length(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

constexpr size_t escaped_length(const char* s) {
  size_t n = 0;
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      n += 2;
    } else if (c < 0x20) {
      n += 6;
    } else {
      n += 1;
    }
  }
  return n;
}

template <size_t N>
constexpr WrittenText<N> written_text(const char* s, bool comma, bool colon) {
  WrittenText<N> t{};
  size_t n = 0;
  if (comma) t.bytes[n++] = ',';
  t.bytes[n++] = '"';
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    char e = 0;
    switch (c) {
      case '"': e = '"'; break;
      case '\\': e = '\\'; break;
      case '\b': e = 'b'; break;
      case '\t': e = 't'; break;
      case '\n': e = 'n'; break;
      case '\f': e = 'f'; break;
      case '\r': e = 'r'; break;
      default: break;
    }
    if (e) {
      t.bytes[n++] = '\\';
      t.bytes[n++] = e;
    } else if (c < 0x20) {
      constexpr const char* hex = "0123456789abcdef";
      t.bytes[n++] = '\\';
      t.bytes[n++] = 'u';
      t.bytes[n++] = '0';
      t.bytes[n++] = '0';
      t.bytes[n++] = hex[c >> 4];
      t.bytes[n++] = hex[c & 0xF];
    } else {
      t.bytes[n++] = static_cast<char>(c);
    }
  }
  t.bytes[n++] = '"';
  if (colon) t.bytes[n++] = ':';
  t.len = n;
  return t;
}

// `,"key":` of field I of record T (written from its second byte when no
// field was written before it).
template <class T, size_t I>
struct FieldKeyText {
  static constexpr const char* key = std::get<I>(desc_v<T>.fields).key;
  static constexpr WrittenText<escaped_length(key) + 4> text = written_text<escaped_length(key) + 4>(key, true, true);
};

// `"json"` and `{"json":` of variant I of enum T.
template <class T, size_t I>
struct VariantNameText {
  static constexpr const char* json = desc_v<T>.variants[I].json;
  static constexpr WrittenText<escaped_length(json) + 4> name = written_text<escaped_length(json) + 4>(json, false, false);
  static constexpr WrittenText<escaped_length(json) + 4> key = [] {
    auto t = written_text<escaped_length(json) + 4>(json, true, true);
    t.bytes[0] = '{';
    return t;
  }();
};

template <class E, size_t I>
struct UnitValueText {
  static constexpr const char* json = desc_v<E>.values[I].json;
  static constexpr WrittenText<escaped_length(json) + 4> name = written_text<escaped_length(json) + 4>(json, false, false);
};

template <size_t N>
KVL_JSON_ALWAYS_INLINE void put_text(Writer& w, const WrittenText<N>& t) {
  w.put(t.bytes, t.len);
}

template <class U>
void write_value(Writer& w, const U& v);

template <class T>
void write_record_static(Writer& w, const T& v);

// Field I of record T, after the fields before it (`first`: none of them
// was written).
template <class T, size_t I>
KVL_JSON_ALWAYS_INLINE void write_field_static(Writer& w, const T& v, bool& first) {
  constexpr const auto& d = std::get<I>(desc_v<T>.fields);
  using M = typename std::remove_cvref_t<decltype(d)>::member_type;
  const M& m = v.*(d.member);
  constexpr unsigned flags = d.options.flags;
  if constexpr (is_optional<M>::value) {
    if constexpr ((flags & (kOmitIfAbsent | kOmitIfEmpty)) != 0) {
      if (!m.has_value()) return;
    }
  } else if constexpr ((flags & kOmitIfEmpty) != 0 && (std::is_same_v<M, std::string> || std::is_same_v<M, proto::Text> ||
                                                     is_vector<M>::value || is_string_map<M>::value)) {
    if (m.empty()) return;
  }
  constexpr const auto& key = FieldKeyText<T, I>::text;
  if (first) {
    w.put(key.bytes + 1, key.len - 1);
    first = false;
  } else {
    w.put(key.bytes, key.len);
  }
  write_value(w, m);
}

template <class T, size_t... I>
KVL_JSON_ALWAYS_INLINE void write_fields_static(Writer& w, const T& v, bool& first, std::index_sequence<I...>) {
  (write_field_static<T, I>(w, v, first), ...);
}

template <class T>
constexpr size_t field_count() {
  return DescKind<std::remove_cv_t<decltype(desc_v<T>)>>::count;
}

template <class T>
void write_record_static(Writer& w, const T& v) {
  w.ch('{');
  bool first = true;
  write_fields_static(w, v, first, std::make_index_sequence<field_count<T>()>{});
  w.ch('}');
}

// A record written positionally (a tuple variant): `[v0,v1,...]`.
template <class T, size_t... I>
void write_positional_static(Writer& w, const T& v, std::index_sequence<I...>) {
  w.ch('[');
  [[maybe_unused]] bool first = true;
  (
      [&] {
        if (!first) w.ch(',');
        first = false;
        write_value(w, v.*(std::get<I>(desc_v<T>.fields).member));
      }(),
      ...);
  w.ch(']');
}

[[noreturn]] void throw_no_variant(const EnumInfo& info);

// Variant I of an externally tagged or untagged enum T.
template <class T, size_t I>
void write_variant_static(Writer& w, const T& v) {
  constexpr const auto& d = desc_v<T>;
  using V = variant_of<T>;
  using A = std::variant_alternative_t<I, V>;
  constexpr VariantKind kind = d.variants[I].kind;
  [[maybe_unused]] const A& payload = std::get<I>(static_cast<const V&>(v));
  if constexpr (d.tagging == Tagging::External) {
    if constexpr (kind == VariantKind::Unit) {
      put_text(w, VariantNameText<T, I>::name);
      return;
    } else {
      put_text(w, VariantNameText<T, I>::key);
    }
  }
  if constexpr (kind == VariantKind::Unit) {
    w.null();
  } else if constexpr (kind == VariantKind::Newtype) {
    write_value(w, payload);
  } else if constexpr (kind == VariantKind::Tuple) {
    write_positional_static(w, payload, std::make_index_sequence<field_count<A>()>{});
  } else {
    Steps<A>::write(w, payload);
  }
  if constexpr (d.tagging == Tagging::External) w.ch('}');
}

template <class T, size_t... I>
KVL_JSON_ALWAYS_INLINE void write_variant_by_index(Writer& w, const T& v, size_t which, std::index_sequence<I...>) {
  using Fn = void (*)(Writer&, const T&);
  static constexpr Fn table[] = {&write_variant_static<T, I>...};
  table[which](w, v);
}

template <class E, size_t... I>
KVL_JSON_ALWAYS_INLINE void write_unit_value_static(Writer& w, E value, std::index_sequence<I...>) {
  constexpr const auto& values = desc_v<E>.values;
  // The first declared name of the value (as which_unit_thunk finds it).
  const bool found = ((value == values[I].value ? (put_text(w, UnitValueText<E, I>::name), true) : false) || ...);
  if (!found) throw_no_variant(enum_info<E>());
}

template <class T>
void write_enum_static(Writer& w, const T& v) {
  using D = std::remove_cv_t<decltype(desc_v<T>)>;
  if constexpr (DescKind<D>::value == 3) {
    write_unit_value_static(w, v, std::make_index_sequence<desc_v<T>.values.size()>{});
  } else if constexpr (desc_v<T>.tagging == Tagging::External || desc_v<T>.tagging == Tagging::Untagged) {
    const auto& var = static_cast<const variant_of<T>&>(v);
    if (var.valueless_by_exception()) throw_no_variant(enum_info<T>());
    write_variant_by_index(w, v, var.index(), std::make_index_sequence<std::variant_size_v<variant_of<T>>>{});
  } else {
    write_enum(w, enum_info<T>(), &v);
  }
}

// Writes a value of a type known here by its own step, other types
// through their TypeOps.
template <class U>
void write_value(Writer& w, const U& v) {
  if constexpr (std::is_same_v<U, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<U> && std::is_unsigned_v<U>) {
    w.u64(v);
  } else if constexpr (std::is_integral_v<U>) {
    w.i64(v);
  } else if constexpr (std::is_same_v<U, float>) {
    w.f32(v);
  } else if constexpr (std::is_same_v<U, double>) {
    w.f64(v);
  } else if constexpr (std::is_same_v<U, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<U, proto::Text>) {
    w.string(v.str());
  } else if constexpr (is_optional<U>::value) {
    if (v) {
      write_value(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (is_vector<U>::value) {
    w.ch('[');
    bool first = true;
    for (const auto& item : v) {
      if (!first) w.ch(',');
      first = false;
      write_value(w, item);
    }
    w.ch(']');
  } else if constexpr (Described<U>) {
    Steps<U>::write(w, v);
  } else {
    ops_of<U>().write.fn(w, &v);
  }
}

// The JSON form of T in words (TypeOps::shape).
template <class T>
std::string shape_of() {
  if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_integral_v<T>) {
    return std::string("integer (") + integer_name<T>() + ")";
  } else if constexpr (std::is_floating_point_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, proto::Text>) {
    return "string";
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    return "null";
  } else if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, SortedValue> || std::is_same_v<T, Ignored>) {
    return "any JSON value";
  } else if constexpr (is_optional<T>::value) {
    return shape_of<typename T::value_type>() + " or null";
  } else if constexpr (is_vector<T>::value) {
    return "list of " + shape_of<typename T::value_type>();
  } else if constexpr (is_string_map<T>::value) {
    return "object of " + shape_of<typename T::mapped_type>();
  } else if constexpr (Described<T>) {
    constexpr int kind = DescKind<std::remove_cv_t<decltype(desc_v<T>)>>::value;
    if constexpr (kind == 1) {
      return "object " + record_info<T>().name;
    } else if constexpr (kind == 2 || kind == 3) {
      return "enum " + enum_info<T>().name;
    } else if constexpr (requires { typename T::described_as; }) {
      return shape_of<typename T::described_as>() + " (any other value: unknown, kept as null)";
    } else {
      return "JSON value";
    }
  } else {
    return "JSON value";
  }
}

template <class T>
TypeOps make_ops() {
  TypeOps o{};
  o.shape = &shape_of<T>;
  if constexpr (std::is_same_v<T, bool>) {
    o.read = [](Reader& r, void* p) { read_bool(r, *static_cast<bool*>(p)); };
    o.convert = [](const Value& v, TreeMode, void* p) { convert_bool(v, *static_cast<bool*>(p)); };
    o.write = [](Writer& w, const void* p) { w.boolean(*static_cast<const bool*>(p)); };
    o.scalar = ScalarKind::Bool;
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    o.read = [](Reader& r, void* p) {
      *static_cast<T*>(p) = static_cast<T>(read_unsigned(r, std::numeric_limits<T>::max(), integer_name<T>()));
    };
    o.convert = [](const Value& v, TreeMode, void* p) {
      *static_cast<T*>(p) = static_cast<T>(convert_unsigned(v, std::numeric_limits<T>::max(), integer_name<T>()));
    };
    o.write = [](Writer& w, const void* p) { w.u64(*static_cast<const T*>(p)); };
  } else if constexpr (std::is_integral_v<T>) {
    o.read = [](Reader& r, void* p) {
      *static_cast<T*>(p) = static_cast<T>(
          read_signed(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>()));
    };
    o.convert = [](const Value& v, TreeMode, void* p) {
      *static_cast<T*>(p) = static_cast<T>(
          convert_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_name<T>()));
    };
    o.write = [](Writer& w, const void* p) { w.i64(*static_cast<const T*>(p)); };
  } else if constexpr (std::is_same_v<T, float>) {
    o.read = [](Reader& r, void* p) { *static_cast<float*>(p) = read_f32(r); };
    o.convert = [](const Value& v, TreeMode, void* p) { *static_cast<float*>(p) = convert_f32(v); };
    o.write = [](Writer& w, const void* p) { w.f32(*static_cast<const float*>(p)); };
  } else if constexpr (std::is_same_v<T, double>) {
    o.read = [](Reader& r, void* p) { *static_cast<double*>(p) = read_f64(r, "f64"); };
    o.convert = [](const Value& v, TreeMode, void* p) { *static_cast<double*>(p) = convert_f64(v, "f64"); };
    o.write = [](Writer& w, const void* p) { w.f64(*static_cast<const double*>(p)); };
  } else if constexpr (std::is_same_v<T, std::string>) {
    o.read = [](Reader& r, void* p) { read_string(r, *static_cast<std::string*>(p)); };
    o.convert = [](const Value& v, TreeMode, void* p) { convert_string(v, *static_cast<std::string*>(p)); };
    o.write = [](Writer& w, const void* p) { w.string(*static_cast<const std::string*>(p)); };
    o.is_empty = [](const void* p) { return static_cast<const std::string*>(p)->empty(); };
    o.scalar = ScalarKind::String;
  } else if constexpr (std::is_same_v<T, proto::Text>) {
    o.read = [](Reader& r, void* p) { read_text(r, *static_cast<proto::Text*>(p)); };
    o.convert = [](const Value& v, TreeMode, void* p) { convert_text(v, *static_cast<proto::Text*>(p)); };
    o.write = [](Writer& w, const void* p) { w.string(static_cast<const proto::Text*>(p)->str()); };
    o.is_empty = [](const void* p) { return static_cast<const proto::Text*>(p)->empty(); };
    o.scalar = ScalarKind::Text;
  } else if constexpr (std::is_same_v<T, std::monostate>) {
    o.read = [](Reader& r, void*) { read_unit(r); };
    o.convert = [](const Value& v, TreeMode mode, void*) { convert_unit(v, mode); };
    o.write = [](Writer& w, const void*) { w.null(); };
  } else if constexpr (std::is_same_v<T, Value>) {
    o.read = [](Reader& r, void* p) { read_value(r, *static_cast<Value*>(p)); };
    o.convert = [](const Value& v, TreeMode mode, void* p) { convert_value(v, mode, *static_cast<Value*>(p)); };
    o.write = [](Writer& w, const void* p) { w.value(*static_cast<const Value*>(p)); };
  } else if constexpr (std::is_same_v<T, SortedValue>) {
    o.read = [](Reader& r, void* p) { read_value(r, static_cast<SortedValue*>(p)->value); };
    o.convert = [](const Value& v, TreeMode mode, void* p) {
      convert_value(v, mode, static_cast<SortedValue*>(p)->value);
    };
    o.write = [](Writer& w, const void* p) { w.value_sorted(static_cast<const SortedValue*>(p)->value); };
  } else if constexpr (std::is_same_v<T, Ignored>) {
    o.read = [](Reader& r, void*) { read_ignored(r); };
    o.convert = [](const Value&, TreeMode, void*) {};
    o.write = [](Writer& w, const void*) { w.null(); };
  } else if constexpr (is_optional<T>::value) {
    using U = typename T::value_type;
    o.read = [](Reader& r, void* p) {
      auto& opt = *static_cast<T*>(p);
      if (read_null_if_present(r)) {
        opt.reset();
      } else {
        opt.emplace();
        ops_of<U>().read(r, &*opt);
      }
    };
    o.convert = [](const Value& v, TreeMode mode, void* p) {
      auto& opt = *static_cast<T*>(p);
      if (v.is_null()) {
        opt.reset();
      } else {
        opt.emplace();
        ops_of<U>().convert(v, mode, &*opt);
      }
    };
    o.write = [](Writer& w, const void* p) {
      const auto& opt = *static_cast<const T*>(p);
      write_value(w, opt);
    };
    o.optional = true;
    o.element = [] { return &ops_of<U>(); };
    if constexpr (std::is_same_v<U, std::string>) o.scalar = ScalarKind::OptionalString;
    o.is_none = [](const void* p) { return !static_cast<const T*>(p)->has_value(); };
    o.is_empty = o.is_none;
  } else if constexpr (is_vector<T>::value) {
    using U = typename T::value_type;
    static_assert(!std::is_same_v<U, bool>, "std::vector<bool> is not supported; use std::vector<uint8_t>");
    o.read = [](Reader& r, void* p) { read_list_static(r, *static_cast<T*>(p)); };
    o.convert = [](const Value& v, TreeMode mode, void* p) {
      if (v.is_array()) static_cast<T*>(p)->reserve(v.as_array().size());
      convert_seq(v, mode, ops_of<U>(), p, [](void* c) -> void* { return &static_cast<T*>(c)->emplace_back(); });
    };
    o.write = [](Writer& w, const void* p) { write_value(w, *static_cast<const T*>(p)); };
    o.is_empty = [](const void* p) { return static_cast<const T*>(p)->empty(); };
    o.element = [] { return &ops_of<U>(); };
  } else if constexpr (is_string_map<T>::value) {
    using V = typename T::mapped_type;
    static constexpr SlotFn slot = [](void* m, std::string&& key) -> void* {
      auto& s = (*static_cast<T*>(m))[std::move(key)];
      s = V{};
      return &s;
    };
    o.read = [](Reader& r, void* p) { read_map(r, ops_of<V>(), p, slot); };
    o.convert = [](const Value& v, TreeMode mode, void* p) { convert_map(v, mode, ops_of<V>(), p, slot); };
    o.write = [](Writer& w, const void* p) {
      const T& m = *static_cast<const T*>(p);
      std::vector<MapEntry> entries;
      entries.reserve(m.size());
      for (const auto& [k, v] : m) entries.push_back(MapEntry{k, &v});
      write_map(w, ops_of<V>(), entries);
    };
    o.is_empty = [](const void* p) { return static_cast<const T*>(p)->empty(); };
    o.element = [] { return &ops_of<V>(); };
  } else if constexpr (Described<T>) {
    using D = std::remove_cv_t<decltype(desc_v<T>)>;
    constexpr int kind = DescKind<D>::value;
    static_assert(kind != 0, "kvl_json() must return record<>, a tagging, unit_enum<> or custom<>");
    if constexpr (kind == 1) {
      o.read = [](Reader& r, void* p) { read_record_static(r, *static_cast<T*>(p)); };
      o.convert = [](const Value& v, TreeMode mode, void* p) {
        const RecordInfo& info = record_info<T>();
        convert_record(v, mode, RecordView{&info, &info.expecting, &info.expecting_len}, p);
      };
      o.write = [](Writer& w, const void* p) { write_record_static(w, *static_cast<const T*>(p)); };
      o.record = [] { return &record_info<T>(); };
      o.field_default = [](size_t i) {
        const T probe{};
        const FieldInfo& f = record_info<T>().fields[i];
        Writer w(64);
        f.ops->write(w, reinterpret_cast<const char*>(&probe) + f.offset);
        return std::move(w.out);
      };
      o.scalar = ScalarKind::Record;
    } else if constexpr (kind == 2 || kind == 3) {
      o.read = [](Reader& r, void* p) { read_enum_static(r, *static_cast<T*>(p)); };
      o.convert = [](const Value& v, TreeMode mode, void* p) { convert_enum(v, mode, enum_info<T>(), p); };
      o.write = [](Writer& w, const void* p) { write_enum_static(w, *static_cast<const T*>(p)); };
      o.enumeration = [] { return &enum_info<T>(); };
      o.scalar = ScalarKind::Enum;
    } else {
      o.read = [](Reader& r, void* p) {
        Value v;
        read_custom_value(r, v);
        *static_cast<T*>(p) = T::from_json(v);
      };
      o.convert = [](const Value& v, TreeMode, void* p) { *static_cast<T*>(p) = T::from_json(v); };
      o.write = [](Writer& w, const void* p) { w.value(static_cast<const T*>(p)->to_json()); };
      if constexpr (requires { typename T::described_as; }) {
        o.element = [] { return &ops_of<typename T::described_as>(); };
      }
    }
  } else {
    static_assert(sizeof(T) == 0, "type has no JSON description (add a kvl_json() declaration)");
  }
  return o;
}

template <class T>
const TypeOps& ops_of() {
  if constexpr (Described<T>) {
    return Steps<T>::ops();
  } else {
    static const TypeOps ops = make_ops<T>();
    return ops;
  }
}

template <class T>
void Steps<T>::read(Reader& r, T& v) {
  constexpr int kind = DescKind<std::remove_cv_t<decltype(desc_v<T>)>>::value;
  if constexpr (kind == 1) {
    read_record_static(r, v);
  } else if constexpr (kind == 2 || kind == 3) {
    read_enum_static(r, v);
  } else {
    ops().read(r, &v);
  }
}

template <class T>
void Steps<T>::write(Writer& w, const T& v) {
  constexpr int kind = DescKind<std::remove_cv_t<decltype(desc_v<T>)>>::value;
  if constexpr (kind == 1) {
    write_record_static(w, v);
  } else if constexpr (kind == 2 || kind == 3) {
    write_enum_static(w, v);
  } else {
    ops().write.fn(w, &v);
  }
}

template <class T>
const TypeOps& Steps<T>::ops() {
  static const TypeOps ops = make_ops<T>();
  return ops;
}

template <class T>
T read_whole(std::string_view input, bool validate_utf8) {
  // The Texts of the value are placed in an arena (their chunks live as
  // long as the Texts do).
  proto::detail::DecodeArena arena;
  Reader r(input, validate_utf8, &arena);
  T value{};
  ops_of<T>().read(r, &value);
  r.finish();
  return value;
}

}  // namespace detail

// ------------------------------------------------------------ entry points

// Reads a whole text as T (only whitespace may follow the value).
template <class T>
T from_text(std::string_view text) {
  return detail::read_whole<T>(text, false);
}

// Reads raw bytes as T; strings are checked as UTF-8 while they are decoded.
template <class T>
T from_bytes(std::string_view bytes) {
  return detail::read_whole<T>(bytes, true);
}

// Converts a parsed value into T. The errors carry no position.
template <class T>
T from_value(const Value& value) {
  proto::detail::DecodeArena arena;
  T out{};
  detail::ops_of<T>().convert(value, detail::TreeMode::Value, &out);
  return out;
}

// Compact JSON text.
template <class T>
std::string to_string(const T& value) {
  static std::atomic<size_t> last_size{256};
  detail::Writer w(last_size.load(std::memory_order_relaxed) + 64);
  detail::ops_of<T>().write(w, &value);
  last_size.store(w.out.size(), std::memory_order_relaxed);
  return std::move(w.out);
}

// The same text appended to `out`, in its storage (which the caller may
// have kept from an earlier text, so that no new memory is needed).
template <class T>
void append_to(const T& value, std::string& out) {
  detail::Writer w(std::move(out));
  detail::ops_of<T>().write(w, &value);
  out = std::move(w.out);
}

Value parse_value(std::string_view text);
Value parse_value_bytes(std::string_view bytes);
std::string to_string(const Value& value);

template <class T>
Value to_value(const T& value) {
  return parse_value(to_string(value));
}

}  // namespace kvl::json

// Below a described type, at namespace scope outside any namespace: the
// type's reading and writing steps are made in one file of its library,
// which says so with KVL_JSON_STEPS_HERE(type) (where the type is complete);
// every other file that reads or writes the type calls them there.
#define KVL_JSON_STEPS_ELSEWHERE(...) extern template struct kvl::json::detail::Steps<__VA_ARGS__>
#define KVL_JSON_STEPS_HERE(...) template struct kvl::json::detail::Steps<__VA_ARGS__>
