// Reading, converting and writing through the runtime tables: scalars,
// sequences, maps, records and the four enum taggings.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "kvl/json/json.hpp"

namespace kvl::json::detail {

void throw_data(std::string text) { throw Error(std::move(text)); }

namespace {

[[noreturn]] void throw_stamped(Reader& r, std::string text) {
  Error e(std::move(text));
  r.stamp(e);
  throw e;
}

std::string invalid_type_text(const std::string& found, std::string_view expecting) {
  std::string s = "invalid type: ";
  s += found;
  s += ", expected ";
  s += expecting;
  return s;
}

[[noreturn]] void throw_invalid_type(const Value& v, std::string_view expecting) {
  throw Error(invalid_type_text(describe_value(v), expecting));
}

std::string invalid_length_text(size_t n, std::string_view expecting) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expecting);
}

std::string elements_in_sequence(size_t k) {
  return k == 1 ? std::string("1 element in sequence") : std::to_string(k) + " elements in sequence";
}

// Checks an array that is longer than what its reader took.
void check_tree_length(const Value::Array& items, size_t consumed, TreeMode mode) {
  if (items.size() <= consumed) return;
  if (mode == TreeMode::Value) throw_data(invalid_length_text(items.size(), "fewer elements in array"));
  throw_data(invalid_length_text(items.size(), elements_in_sequence(consumed)));
}

void dedup_keys(Value& v) {
  if (v.is_array()) {
    for (Value& item : v.as_array()) dedup_keys(item);
  } else if (v.is_object()) {
    Value::Object& members = v.as_object();
    Value::Object out;
    out.reserve(members.size());
    std::unordered_map<std::string, size_t> seen;
    for (auto& m : members) {
      dedup_keys(m.second);
      auto [it, inserted] = seen.emplace(m.first, out.size());
      if (inserted) {
        out.push_back(std::move(m));
      } else {
        out[it->second].second = std::move(m.second);
      }
    }
    members = std::move(out);
  }
}

template <class F>
void with_seen(size_t n, F&& f) {
  char local[64];
  std::unique_ptr<char[]> heap;
  char* seen = local;
  if (n > sizeof local) {
    heap = std::make_unique<char[]>(n);
    seen = heap.get();
  }
  std::fill(seen, seen + n, 0);
  f(seen);
}

}  // namespace

// --------------------------------------------------------------- scalars

void read_bool(Reader& r, bool& out) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c == 't' && r.eat_if("true")) {
    out = true;
    return;
  }
  if (c == 'f' && r.eat_if("false")) {
    out = false;
    return;
  }
  if (c == 't') {
    r.eat();
    r.parse_ident("rue");
    out = true;
    return;
  }
  if (c == 'f') {
    r.eat();
    r.parse_ident("alse");
    out = false;
    return;
  }
  r.fail_invalid_type("a boolean");
}

namespace {

bool number_to_unsigned(const Number& n, uint64_t max, const char* name, uint64_t& out, std::string& error) {
  if (n.kind == Number::U64 && n.u <= max) {
    out = n.u;
    return true;
  }
  if (n.kind == Number::F64) {
    error = invalid_type_text(describe_number(n), name);
  } else {
    error = "invalid value: " + describe_number(n) + ", expected " + name;
  }
  return false;
}

bool number_to_signed(const Number& n, int64_t min, int64_t max, const char* name, int64_t& out,
                      std::string& error) {
  if (n.kind == Number::U64 && n.u <= static_cast<uint64_t>(max)) {
    out = static_cast<int64_t>(n.u);
    return true;
  }
  if (n.kind == Number::I64 && n.i >= min) {
    out = n.i;
    return true;
  }
  if (n.kind == Number::F64) {
    error = invalid_type_text(describe_number(n), name);
  } else {
    error = "invalid value: " + describe_number(n) + ", expected " + name;
  }
  return false;
}

double number_to_f64(const Number& n) {
  switch (n.kind) {
    case Number::U64: return static_cast<double>(n.u);
    case Number::I64: return static_cast<double>(n.i);
    default: return n.f;
  }
}

// A number read into an f32 is rounded to the nearest f32. One that lies
// beyond the largest finite f32 by half a unit in the last place or more
// rounds to infinity; it is refused, as an integer outside its width is,
// rather than stored as a value that no writer can give back.
bool number_to_f32(const Number& n, float& out, std::string& error) {
  static_assert(std::numeric_limits<float>::is_iec559);
  const float narrowed = static_cast<float>(number_to_f64(n));
  if (std::isinf(narrowed)) {
    error = "invalid value: " + describe_number(n) + ", expected f32";
    return false;
  }
  out = narrowed;
  return true;
}

bool value_number(const Value& v, Number& n) {
  switch (v.kind()) {
    case Value::Kind::U64: n.kind = Number::U64; n.u = v.as_u64(); return true;
    case Value::Kind::I64: n.kind = Number::I64; n.i = v.as_i64(); return true;
    case Value::Kind::F64: n.kind = Number::F64; n.f = v.as_f64(); return true;
    default: return false;
  }
}

}  // namespace

uint64_t read_unsigned(Reader& r, uint64_t max, const char* name) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n = r.parse_number();
    uint64_t out;
    std::string error;
    if (!number_to_unsigned(n, max, name, out, error)) throw_stamped(r, std::move(error));
    return out;
  }
  r.fail_invalid_type(name);
}

int64_t read_signed(Reader& r, int64_t min, int64_t max, const char* name) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n = r.parse_number();
    int64_t out;
    std::string error;
    if (!number_to_signed(n, min, max, name, out, error)) throw_stamped(r, std::move(error));
    return out;
  }
  r.fail_invalid_type(name);
}

double read_f64(Reader& r, const char* name) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c == '-' || (c >= '0' && c <= '9')) return number_to_f64(r.parse_number());
  r.fail_invalid_type(name);
}

float read_f32(Reader& r) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c == '-' || (c >= '0' && c <= '9')) {
    Number n = r.parse_number();
    float out;
    std::string error;
    if (!number_to_f32(n, out, error)) throw_stamped(r, std::move(error));
    return out;
  }
  r.fail_invalid_type("f32");
}

void read_string(Reader& r, std::string& out) { r.read_string_value(out); }
void read_text(Reader& r, proto::Text& out) { r.read_text_value(out); }

void read_unit(Reader& r) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c == 'n' && r.eat_if("null")) return;
  if (c == 'n') {
    r.eat();
    r.parse_ident("ull");
    return;
  }
  r.fail_invalid_type("unit");
}

void read_value(Reader& r, Value& out) { r.read_any(out, false); }
void read_custom_value(Reader& r, Value& out) { r.read_any(out, false); }
void read_ignored(Reader& r) { r.ignore_value(); }

bool read_null_if_present(Reader& r) {
  if (r.peek_ws() == 'n') {
    if (r.eat_if("null")) return true;
    r.eat();
    r.parse_ident("ull");
    return true;
  }
  return false;
}

void convert_bool(const Value& v, bool& out) {
  if (!v.is_bool()) throw_invalid_type(v, "a boolean");
  out = v.as_bool();
}

uint64_t convert_unsigned(const Value& v, uint64_t max, const char* name) {
  Number n;
  if (!value_number(v, n)) throw_invalid_type(v, name);
  uint64_t out;
  std::string error;
  if (!number_to_unsigned(n, max, name, out, error)) throw_data(std::move(error));
  return out;
}

int64_t convert_signed(const Value& v, int64_t min, int64_t max, const char* name) {
  Number n;
  if (!value_number(v, n)) throw_invalid_type(v, name);
  int64_t out;
  std::string error;
  if (!number_to_signed(n, min, max, name, out, error)) throw_data(std::move(error));
  return out;
}

double convert_f64(const Value& v, const char* name) {
  Number n;
  if (!value_number(v, n)) throw_invalid_type(v, name);
  return number_to_f64(n);
}

float convert_f32(const Value& v) {
  Number n;
  if (!value_number(v, n)) throw_invalid_type(v, "f32");
  float out;
  std::string error;
  if (!number_to_f32(n, out, error)) throw_data(std::move(error));
  return out;
}

void convert_string(const Value& v, std::string& out) {
  if (!v.is_string()) throw_invalid_type(v, "a string");
  out = v.as_string();
}

void convert_text(const Value& v, proto::Text& out) {
  if (!v.is_string()) throw_invalid_type(v, "a string");
  out.assign(v.as_string());
}

void convert_unit(const Value& v, TreeMode mode) {
  if (v.is_null()) return;
  if (mode == TreeMode::Content && v.is_object() && v.as_object().empty()) return;
  throw_invalid_type(v, "unit");
}

void convert_value(const Value& v, TreeMode mode, Value& out) {
  out = v;
  if (mode != TreeMode::Value) dedup_keys(out);
}

// ------------------------------------------------------ sequences, maps

namespace {

void read_optional_string(Reader& r, std::optional<std::string>& opt) {
  if (read_null_if_present(r)) {
    opt.reset();
  } else {
    opt.emplace();
    r.read_string_value(*opt);
  }
}

void read_record_of(Reader& r, const RecordInfo& info, const std::string& expecting,
                    const std::string& expecting_len, void* obj);

// A value read by its type's reading step: strings, booleans, optional
// strings and enums without going through the type's table (a record
// through its table: its reading step is made from its declaration).
// `target` is the enum's EnumInfo, or else the type's TypeOps.
KVL_JSON_ALWAYS_INLINE void read_target(Reader& r, ScalarKind kind, const void* target, void* m) {
  switch (kind) {
    case ScalarKind::String: r.read_string_value(*static_cast<std::string*>(m)); return;
    case ScalarKind::Text: r.read_text_value(*static_cast<proto::Text*>(m)); return;
    case ScalarKind::Bool: read_bool(r, *static_cast<bool*>(m)); return;
    case ScalarKind::OptionalString: read_optional_string(r, *static_cast<std::optional<std::string>*>(m)); return;
    case ScalarKind::Enum: read_enum(r, *static_cast<const EnumInfo*>(target), m); return;
    default: static_cast<const TypeOps*>(target)->read(r, m); return;
  }
}

KVL_JSON_ALWAYS_INLINE void read_step(Reader& r, const FieldStep& s, void* obj) {
  read_target(r, s.kind, s.target, static_cast<char*>(obj) + s.offset);
}

// The target of a type's reading step as read_target takes it. A record's
// or enum's own table is complete before the table of a type that holds
// it directly (no type holds itself but through a list, optional or map).
const void* step_target(const TypeOps& ops) {
  switch (ops.scalar) {
    case ScalarKind::Enum: return ops.enumeration();
    default: return &ops;
  }
}

}  // namespace

void read_seq(Reader& r, const TypeOps& elem, void* container, PushFn push) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c != '[') r.fail_invalid_type("a sequence");
  const ScalarKind kind = elem.scalar;
  const void* target = step_target(elem);
  within_seq(r, [&] {
    bool first = true;
    while (r.seq_next(first)) read_target(r, kind, target, push(container));
  });
}

void convert_seq(const Value& v, TreeMode mode, const TypeOps& elem, void* container, PushFn push) {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  for (const Value& item : v.as_array()) elem.convert(item, mode, push(container));
}

void read_map(Reader& r, const TypeOps& val, void* map, SlotFn slot) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c != '{') r.fail_invalid_type("a map");
  within_map(r, [&] {
    bool first = true;
    while (r.map_next_key(first)) {
      std::string key(r.parse_string());
      r.map_colon();
      val.read(r, slot(map, std::move(key)));
    }
  });
}

void convert_map(const Value& v, TreeMode mode, const TypeOps& val, void* map, SlotFn slot) {
  if (!v.is_object()) throw_invalid_type(v, "a map");
  for (const auto& [k, item] : v.as_object()) {
    std::string key = k;
    val.convert(item, mode, slot(map, std::move(key)));
  }
}

void write_map(Writer& w, const TypeOps& val, std::vector<MapEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const MapEntry& a, const MapEntry& b) { return a.key < b.key; });
  w.ch('{');
  bool first = true;
  for (const MapEntry& e : entries) {
    if (!first) w.ch(',');
    first = false;
    w.key(e.key);
    val.write(w, e.value);
  }
  w.ch('}');
}

// --------------------------------------------------------------- records

namespace {

std::string one_of(const std::vector<std::string_view>& names) {
  std::string s;
  if (names.size() == 1) return "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  s = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) s += ", ";
    s += "`";
    s += names[i];
    s += "`";
  }
  return s;
}

int find_field(const RecordInfo& info, std::string_view key) {
  if (info.fields.size() <= 8) {
    for (size_t i = 0; i < info.fields.size(); ++i) {
      const FieldInfo& f = info.fields[i];
      if (f.key == key) return static_cast<int>(i);
      for (std::string_view a : f.aliases) {
        if (a == key) return static_cast<int>(i);
      }
    }
    return -1;
  }
  auto it = info.index.find(key);
  return it == info.index.end() ? -1 : static_cast<int>(it->second);
}

void check_missing(const RecordInfo& info, const char* seen) {
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const FieldInfo& f = info.fields[i];
    if (!seen[i] && !(f.flags & kDefaulted) && !f.ops->optional) {
      throw_data("missing field `" + std::string(f.key) + "`");
    }
  }
}

// The walk for records of up to 64 fields, the keys seen kept as bits.
void visit_small_record_map(Reader& r, const RecordInfo& info, void* obj) {
  const FieldInfo* fields = info.fields.data();
  const FieldStep* steps = info.steps.data();
  const size_t by_order = info.by_order;
  size_t expected = 0;
  // Keys in declaration order (as written) are read first, each with its
  // colon in one comparison, with nothing to check of the keys seen: they
  // are the fields before `expected`.
  if (by_order) {
    const FieldStep* s = steps;
    if (s->key_mask ? r.eat_first_key32(s->key, s->key_mask, s->key_len)
                    : r.eat_if(fields[0].written_key)) {
      while (true) {
        read_step(r, *s, obj);
        ++expected;
        if (expected == by_order) break;
        s = steps + expected;
        if (!(s->key_mask ? r.eat_next_key32(s->key, s->key_mask, s->key_len)
                          : r.eat_key_long(fields[expected].written_key))) {
          break;
        }
      }
    }
  }
  visit_small_record_map_from(r, info, obj, expected);
}

}  // namespace

// After the first `expected` fields were read in declaration order.
void visit_small_record_map_from(Reader& r, const RecordInfo& info, void* obj, size_t expected) {
  const FieldInfo* fields = info.fields.data();
  const FieldStep* steps = info.steps.data();
  const size_t by_order = info.by_order;
  // All fields read and the object closes: nothing is missing.
  if (by_order && expected == by_order && r.peek() == '}') return;
  uint64_t seen = expected >= 64 ? ~uint64_t{0} : (uint64_t{1} << expected) - 1;
  bool first = expected == 0;
  while (true) {
    // The key after the last one read, with its colon, in one comparison
    // (unless that field was seen: the usual steps then tell the error).
    if (expected < by_order && !((seen >> expected) & 1)) {
      const FieldStep& s = steps[expected];
      if (s.key_mask ? r.eat_key32(first, s.key, s.key_mask, s.key_len)
                     : r.eat_key(first, fields[expected].key_token, fields[expected].written_key)) {
        seen |= uint64_t{1} << expected;
        ++expected;
        read_step(r, s, obj);
        continue;
      }
    }
    if (!r.map_next_key(first)) break;
    size_t i;
    if (expected < by_order && r.eat_if(fields[expected].written_name())) {
      i = expected;
    } else {
      const int found = find_field(info, r.parse_string());
      if (found < 0) {
        r.map_colon();
        r.ignore_value();
        continue;
      }
      i = static_cast<size_t>(found);
    }
    expected = i + 1;
    const FieldInfo& f = fields[i];
    const uint64_t bit = uint64_t{1} << i;
    if (seen & bit) throw_data("duplicate field `" + std::string(f.key) + "`");
    seen |= bit;
    r.map_colon();
    read_step(r, steps[i], obj);
  }
  if (const uint64_t missing = info.required & ~seen) {
    throw_data("missing field `" + std::string(fields[__builtin_ctzll(missing)].key) + "`");
  }
}

namespace {

void visit_record_map(Reader& r, const RecordInfo& info, void* obj) {
  if (info.count <= 64) {
    visit_small_record_map(r, info, obj);
    return;
  }
  with_seen(info.fields.size(), [&](char* seen) {
    bool first = true;
    // Keys mostly come in declaration order (the writer's): the field after
    // the last one read is tried first, with a single comparison.
    size_t expected = 0;
    while (r.map_next_key(first)) {
      // The expected key in its written form is matched on the input's bytes.
      int i;
      if (info.distinct_keys && expected < info.fields.size() && r.eat_if(info.fields[expected].written_name())) {
        i = static_cast<int>(expected);
      } else {
        i = find_field(info, r.parse_string());
      }
      if (i < 0) {
        r.map_colon();
        r.ignore_value();
        continue;
      }
      expected = static_cast<size_t>(i) + 1;
      const FieldInfo& f = info.fields[static_cast<size_t>(i)];
      if (seen[i]) throw_data("duplicate field `" + std::string(f.key) + "`");
      seen[i] = 1;
      r.map_colon();
      f.ops->read(r, f.at(obj));
    }
    check_missing(info, seen);
  });
}

void visit_record_seq(Reader& r, const RecordInfo& info, const std::string& expecting_len, void* obj,
                      bool allow_defaults) {
  bool first = true;
  for (size_t i = 0; i < info.fields.size(); ++i) {
    const FieldInfo& f = info.fields[i];
    if (r.seq_next(first)) {
      f.ops->read(r, f.at(obj));
    } else if (!(allow_defaults && (f.flags & kDefaulted))) {
      throw_data(invalid_length_text(i, expecting_len));
    }
  }
}

void read_positional(Reader& r, const RecordInfo& info, const std::string& expecting,
                     const std::string& expecting_len, void* obj) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c != '[') r.fail_invalid_type(expecting);
  within_seq(r, [&] { visit_record_seq(r, info, expecting_len, obj, false); });
}

void convert_record_map(const Value::Object& members, TreeMode mode, const RecordInfo& info, void* obj) {
  with_seen(info.fields.size(), [&](char* seen) {
    for (const auto& [key, item] : members) {
      int i = find_field(info, key);
      if (i < 0) continue;
      const FieldInfo& f = info.fields[static_cast<size_t>(i)];
      if (seen[i]) throw_data("duplicate field `" + std::string(f.key) + "`");
      seen[i] = 1;
      f.ops->convert(item, mode, f.at(obj));
    }
    check_missing(info, seen);
  });
}

void convert_record_seq(const Value::Array& items, TreeMode mode, const RecordInfo& info,
                        const std::string& expecting_len, void* obj, bool allow_defaults) {
  size_t n = info.fields.size();
  for (size_t i = 0; i < n; ++i) {
    const FieldInfo& f = info.fields[i];
    if (i < items.size()) {
      f.ops->convert(items[i], mode, f.at(obj));
    } else if (!(allow_defaults && (f.flags & kDefaulted))) {
      throw_data(invalid_length_text(i, expecting_len));
    }
  }
  check_tree_length(items, n, mode);
}

}  // namespace

std::string written(std::string_view text) {
  Writer w(text.size() + 2);
  {
    Writer::Session session(w);
    w.string(text);
  }
  return std::move(w.out);
}

std::string written_key(std::string_view text) {
  Writer w(text.size() + 3);
  {
    Writer::Session session(w);
    w.key(text);
  }
  return std::move(w.out);
}

void RecordInfo::finalize() {
  expecting = "struct " + name;
  expecting_len = expecting + " with " + std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements");
  size_t names = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].written_key = written_key(fields[i].key);
    fields[i].key_token.set(fields[i].written_key);
    fields[i].next_key = "," + fields[i].written_key;
    fields[i].next_key_token.set(fields[i].next_key);
    index.emplace(fields[i].key, static_cast<uint32_t>(i));
    for (std::string_view a : fields[i].aliases) index.emplace(a, static_cast<uint32_t>(i));
    names += 1 + fields[i].aliases.size();
    if (i < 64 && !(fields[i].flags & kDefaulted) && !fields[i].ops->optional) required |= uint64_t{1} << i;
  }
  distinct_keys = index.size() == names;
  steps.resize(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    const FieldInfo& f = fields[i];
    FieldStep& s = steps[i];
    if (f.written_key.size() <= sizeof s.key) {
      std::memcpy(s.key, f.written_key.data(), f.written_key.size());
      s.key_len = static_cast<uint8_t>(f.written_key.size());
      s.key_mask = s.key_len == 32 ? 0xFFFFFFFFu : (uint32_t{1} << s.key_len) - 1;
    }
    s.offset = static_cast<uint32_t>(f.offset);
    s.kind = f.ops->scalar;
    s.target = step_target(*f.ops);
  }
  count = static_cast<uint32_t>(fields.size());
  by_order = distinct_keys ? count : 0;
}

namespace {

void read_record_of(Reader& r, const RecordInfo& info, const std::string& expecting,
                    const std::string& expecting_len, void* obj) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c == '{') {
    within_map(r, [&] { visit_record_map(r, info, obj); });
    return;
  }
  if (c == '[') {
    within_seq(r, [&] { visit_record_seq(r, info, expecting_len, obj, true); });
    return;
  }
  r.fail_invalid_type(expecting);
}

}  // namespace

void read_record(Reader& r, const RecordView& view, void* obj) {
  read_record_of(r, *view.info, *view.expecting, *view.expecting_len, obj);
}

void convert_record(const Value& v, TreeMode mode, const RecordView& view, void* obj) {
  if (v.is_object()) {
    convert_record_map(v.as_object(), mode, *view.info, obj);
  } else if (v.is_array()) {
    convert_record_seq(v.as_array(), mode, *view.info, *view.expecting_len, obj, true);
  } else {
    throw_invalid_type(v, *view.expecting);
  }
}

void write_record_fields(Writer& w, const RecordInfo& info, const void* obj, bool& first) {
  for (const FieldInfo& f : info.fields) {
    const void* m = f.at(const_cast<void*>(obj));
    if ((f.flags & kOmitIfAbsent) && f.ops->is_none && f.ops->is_none(m)) continue;
    if ((f.flags & kOmitIfEmpty) && f.ops->is_empty && f.ops->is_empty(m)) continue;
    if (first) {
      w.raw(f.written_key);
      first = false;
    } else if (f.next_key_token.len) {
      w.raw16(f.next_key_token.bytes, f.next_key_token.len);
    } else {
      w.raw(f.next_key);
    }
    switch (f.ops->scalar) {
      case ScalarKind::String: w.string(*static_cast<const std::string*>(m)); break;
      case ScalarKind::Text: w.string(static_cast<const proto::Text*>(m)->str()); break;
      case ScalarKind::Bool: w.boolean(*static_cast<const bool*>(m)); break;
      default: f.ops->write.fn(w, m); break;
    }
  }
}

void write_record(Writer& w, const RecordInfo& info, const void* obj) {
  w.ch('{');
  bool first = true;
  write_record_fields(w, info, obj, first);
  w.ch('}');
}

void write_record_positional(Writer& w, const RecordInfo& info, const void* obj) {
  w.ch('[');
  bool first = true;
  for (const FieldInfo& f : info.fields) {
    if (!first) w.ch(',');
    first = false;
    f.ops->write(w, f.at(const_cast<void*>(obj)));
  }
  w.ch(']');
}

// ----------------------------------------------------------------- enums

void EnumInfo::finalize() {
  std::vector<std::string_view> names;
  for (size_t i = 0; i < variants.size(); ++i) {
    index.emplace(variants[i].json, static_cast<uint32_t>(i));
    names.push_back(variants[i].json);
  }
  one_of = names.empty() ? std::string() : detail::one_of(names);
  switch (tagging) {
    case Tagging::Internal: expecting = "internally tagged enum " + name; break;
    case Tagging::Adjacent: expecting = "adjacently tagged enum " + name; break;
    case Tagging::Untagged: expecting = "untagged enum " + name; break;
    case Tagging::External: expecting = "enum " + name; break;
  }
  written_tag = written_key(tag);
  written_content = written_key(content);
  for (VariantInfo& v : variants) {
    v.written_name = written(v.json);
    v.written_key = written_key(v.json);
    v.name_token.set(v.written_name);
    if (v.written_key.size() <= sizeof v.key32) {
      std::memcpy(v.key32, v.written_key.data(), v.written_key.size());
      v.key_len = static_cast<uint8_t>(v.written_key.size());
      v.key_mask = v.key_len == 32 ? 0xFFFFFFFFu : (uint32_t{1} << v.key_len) - 1;
    }
    if (variants.size() <= 32) {
      if (by_letter.empty()) by_letter.assign(256, 0);
      by_letter[static_cast<unsigned char>(v.written_name[1])] |= uint32_t{1} << (&v - variants.data());
    }
    std::string full = name + "::" + std::string(v.internal);
    size_t n = 0;
    if ((v.kind == VariantKind::Struct || v.kind == VariantKind::Tuple) && v.payload && v.payload->record) {
      v.record = v.payload->record();
      n = v.record->fields.size();
    }
    if (v.kind == VariantKind::Newtype && v.payload) {
      v.payload_kind = v.payload->scalar;
      v.payload_target = step_target(*v.payload);
    }
    switch (v.kind) {
      case VariantKind::Unit: v.expecting = "unit variant " + full; break;
      case VariantKind::Newtype: v.expecting = "newtype variant " + full; break;
      case VariantKind::Tuple: v.expecting = "tuple variant " + full; break;
      case VariantKind::Struct: v.expecting = "struct variant " + full; break;
    }
    v.expecting_len = v.expecting + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
  }
}

namespace {

std::string unknown_variant_text(const EnumInfo& info, std::string_view name) {
  std::string s = "unknown variant `" + std::string(name) + "`, ";
  if (info.variants.empty()) return s + "there are no variants";
  return s + "expected " + info.one_of;
}

int find_variant(const EnumInfo& info, std::string_view name) {
  auto it = info.index.find(name);
  return it == info.index.end() ? -1 : static_cast<int>(it->second);
}

const char* variant_kind_text(VariantKind k) {
  switch (k) {
    case VariantKind::Newtype: return "newtype variant";
    case VariantKind::Tuple: return "tuple variant";
    case VariantKind::Struct: return "struct variant";
    default: return "unit variant";
  }
}

}  // namespace

uint32_t read_variant_identifier(Reader& r, const EnumInfo& info) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c != '"') r.fail_invalid_type("variant identifier");
  if (const int i = eat_variant_name(r, info, false); i >= 0) return static_cast<uint32_t>(i);
  std::string_view name = r.parse_string();
  int i = find_variant(info, name);
  if (i < 0) throw_stamped(r, unknown_variant_text(info, name));
  return static_cast<uint32_t>(i);
}

namespace {


uint32_t tree_identifier(const Value& v, TreeMode mode, const EnumInfo& info) {
  if (v.is_string()) {
    int i = find_variant(info, v.as_string());
    if (i < 0) throw_data(unknown_variant_text(info, v.as_string()));
    return static_cast<uint32_t>(i);
  }
  if (mode != TreeMode::Value && v.is_u64()) {
    if (v.as_u64() < info.variants.size()) return static_cast<uint32_t>(v.as_u64());
    throw_data("invalid value: integer `" + std::to_string(v.as_u64()) + "`, expected variant index 0 <= i < " +
               std::to_string(info.variants.size()));
  }
  throw_invalid_type(v, "variant identifier");
}

const RecordInfo& payload_record(const VariantInfo& var) { return *var.payload->record(); }

RecordView variant_view(const VariantInfo& var) {
  return RecordView{&payload_record(var), &var.expecting, &var.expecting_len};
}

// "any value" step with a visitor that only takes null (unit variant content).
void read_unit_content(Reader& r, const VariantInfo& var) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c == 'n') {
    r.eat();
    r.parse_ident("ull");
    return;
  }
  if (c == '[' || c == '{') {
    r.enter();
    r.eat();
    Error e(invalid_type_text(c == '[' ? "sequence" : "map", var.expecting));
    if (c == '[') {
      r.close_seq_after_error();
    } else {
      r.close_map_after_error();
    }
    r.stamp(e);
    throw e;
  }
  throw r.invalid_type_error(c, var.expecting);
}

void read_tuple_variant(Reader& r, const VariantInfo& var, void* payload) {
  read_positional(r, payload_record(var), var.expecting, var.expecting_len, payload);
}

// ---- externally tagged

}  // namespace

void read_external_content(Reader& r, const EnumInfo& info, size_t found, void* obj) {
  const VariantInfo& var = info.variants[found];
  switch (var.kind) {
    case VariantKind::Unit: read_unit(r); var.emplace(obj); break;
    case VariantKind::Newtype: read_target(r, var.payload_kind, var.payload_target, var.emplace(obj)); break;
    case VariantKind::Tuple: read_tuple_variant(r, var, var.emplace(obj)); break;
    case VariantKind::Struct: read_record(r, variant_view(var), var.emplace(obj)); break;
  }
}

void read_external_unit(const EnumInfo& info, size_t found, void* obj) {
  const VariantInfo& var = info.variants[found];
  if (var.kind != VariantKind::Unit) {
    throw_data(std::string("invalid type: unit variant, expected ") + variant_kind_text(var.kind));
  }
  var.emplace(obj);
}

void end_external_slow(Reader& r) {
  if (r.peek_ws() == '}') {
    r.eat();
    return;
  }
  if (r.peek_ws() < 0) r.fail_consumed("EOF while parsing an object");
  r.fail_consumed("expected value");
}

namespace {

void read_external(Reader& r, const EnumInfo& info, void* obj) {
  int c = r.peek_ws();
  if (c == '{') {
    read_external_content(r, info, enter_external(r, info), obj);
    r.leave();
    end_external(r);
    return;
  }
  if (c == '"') {
    int found = eat_variant_name(r, info, false);
    if (found < 0) found = static_cast<int>(read_variant_identifier(r, info));
    read_external_unit(info, static_cast<size_t>(found), obj);
    return;
  }
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  r.fail_peeked("expected value");
}

void convert_tuple_variant(const Value& v, TreeMode mode, const VariantInfo& var, void* obj) {
  if (!v.is_array()) throw_invalid_type(v, "tuple variant");
  if (mode == TreeMode::Value && v.as_array().empty()) throw_data(invalid_type_text("null", var.expecting));
  convert_record_seq(v.as_array(), mode, payload_record(var), var.expecting_len, var.emplace(obj), false);
}

void convert_external(const Value& v, TreeMode mode, const EnumInfo& info, void* obj) {
  if (v.is_string()) {
    uint32_t i = tree_identifier(v, mode, info);
    const VariantInfo& var = info.variants[i];
    if (var.kind != VariantKind::Unit) {
      throw_data(std::string("invalid type: unit variant, expected ") + variant_kind_text(var.kind));
    }
    var.emplace(obj);
    return;
  }
  if (!v.is_object()) throw_invalid_type(v, "string or map");
  const Value::Object& members = v.as_object();
  if (members.size() != 1) throw_data("invalid value: map, expected map with a single key");
  int found = find_variant(info, members[0].first);
  if (found < 0) throw_data(unknown_variant_text(info, members[0].first));
  const VariantInfo& var = info.variants[static_cast<size_t>(found)];
  const Value& payload = members[0].second;
  switch (var.kind) {
    case VariantKind::Unit: convert_unit(payload, mode); var.emplace(obj); return;
    case VariantKind::Newtype: var.payload->convert(payload, mode, var.emplace(obj)); return;
    case VariantKind::Tuple: convert_tuple_variant(payload, mode, var, obj); return;
    case VariantKind::Struct:
      if (payload.is_object() || (payload.is_array() && mode != TreeMode::Value)) {
        convert_record(payload, mode, variant_view(var), var.emplace(obj));
        return;
      }
      throw_invalid_type(payload, "struct variant");
  }
}

// ---- internally tagged

void build_from_content(const EnumInfo& info, uint32_t i, const Value& rest, void* obj) {
  const VariantInfo& var = info.variants[i];
  switch (var.kind) {
    case VariantKind::Unit:
      if (rest.is_array() && !rest.as_array().empty()) {
        throw_data(invalid_length_text(rest.as_array().size(), elements_in_sequence(0)));
      }
      var.emplace(obj);
      return;
    case VariantKind::Newtype: var.payload->convert(rest, TreeMode::Content, var.emplace(obj)); return;
    case VariantKind::Struct: convert_record(rest, TreeMode::Content, variant_view(var), var.emplace(obj)); return;
    case VariantKind::Tuple:
      convert_record_seq(rest.is_array() ? rest.as_array() : Value::Array{}, TreeMode::Content, payload_record(var),
                         var.expecting_len, var.emplace(obj), false);
      return;
  }
}

void read_internal(Reader& r, const EnumInfo& info, void* obj) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  int tag = -1;
  Value rest;
  if (c == '{') {
    Value::Object members;
    within_map(r, [&] {
      bool first = true;
      while (r.map_next_key(first)) {
        std::string_view key = r.parse_string();
        if (key == info.tag) {
          if (tag >= 0) throw_data("duplicate field `" + std::string(info.tag) + "`");
          r.map_colon();
          tag = static_cast<int>(read_variant_identifier(r, info));
        } else {
          std::string k(key);
          r.map_colon();
          Value v;
          r.read_any(v, true);
          members.emplace_back(std::move(k), std::move(v));
        }
      }
      if (tag < 0) throw_data("missing field `" + std::string(info.tag) + "`");
    });
    rest = Value(std::move(members));
  } else if (c == '[') {
    Value::Array items;
    within_seq(r, [&] {
      bool first = true;
      if (!r.seq_next(first)) throw_data("missing field `" + std::string(info.tag) + "`");
      tag = static_cast<int>(read_variant_identifier(r, info));
      while (r.seq_next(first)) {
        items.emplace_back();
        r.read_any(items.back(), true);
      }
    });
    rest = Value(std::move(items));
  } else {
    r.fail_invalid_type(info.expecting);
  }
  build_from_content(info, static_cast<uint32_t>(tag), rest, obj);
}

void convert_internal(const Value& v, TreeMode mode, const EnumInfo& info, void* obj) {
  int tag = -1;
  Value rest;
  if (v.is_object()) {
    Value::Object members;
    for (const auto& [k, item] : v.as_object()) {
      if (k == info.tag) {
        if (tag >= 0) throw_data("duplicate field `" + std::string(info.tag) + "`");
        tag = static_cast<int>(tree_identifier(item, mode, info));
      } else {
        members.emplace_back(k, item);
      }
    }
    if (tag < 0) throw_data("missing field `" + std::string(info.tag) + "`");
    rest = Value(std::move(members));
  } else if (v.is_array()) {
    const Value::Array& items = v.as_array();
    if (items.empty()) throw_data("missing field `" + std::string(info.tag) + "`");
    tag = static_cast<int>(tree_identifier(items[0], mode, info));
    rest = Value(Value::Array(items.begin() + 1, items.end()));
  } else {
    throw_invalid_type(v, info.expecting);
  }
  build_from_content(info, static_cast<uint32_t>(tag), rest, obj);
}

// ---- adjacently tagged

enum class AdjKey { None, Tag, Content };

// The tag value: read like a data-less externally tagged variant.
uint32_t read_adjacent_tag(Reader& r, const EnumInfo& info) {
  int c = r.peek_ws();
  if (c == '{') {
    r.enter();
    r.eat();
    uint32_t i = read_variant_identifier(r, info);
    r.map_colon();
    read_unit(r);
    r.leave();
    int d = r.peek_ws();
    if (d == '}') {
      r.eat();
      return i;
    }
    if (d < 0) r.fail_consumed("EOF while parsing an object");
    r.fail_consumed("expected value");
  }
  if (c == '"') return read_variant_identifier(r, info);
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  r.fail_peeked("expected value");
}

void read_adjacent_content(Reader& r, const VariantInfo& var, void* obj) {
  switch (var.kind) {
    case VariantKind::Unit: read_unit_content(r, var); var.emplace(obj); return;
    case VariantKind::Newtype: read_target(r, var.payload_kind, var.payload_target, var.emplace(obj)); return;
    case VariantKind::Tuple: read_tuple_variant(r, var, var.emplace(obj)); return;
    case VariantKind::Struct: read_record(r, variant_view(var), var.emplace(obj)); return;
  }
}

void convert_adjacent_content(const Value& v, TreeMode mode, const VariantInfo& var, void* obj) {
  switch (var.kind) {
    case VariantKind::Unit:
      if (!v.is_null()) throw_invalid_type(v, var.expecting);
      var.emplace(obj);
      return;
    case VariantKind::Newtype: var.payload->convert(v, mode, var.emplace(obj)); return;
    case VariantKind::Tuple:
      if (!v.is_array()) throw_invalid_type(v, var.expecting);
      convert_record_seq(v.as_array(), mode, payload_record(var), var.expecting_len, var.emplace(obj), false);
      return;
    case VariantKind::Struct: convert_record(v, mode, variant_view(var), var.emplace(obj)); return;
  }
}

void missing_adjacent_content(const EnumInfo& info, const VariantInfo& var, void* obj) {
  if (var.kind == VariantKind::Unit || (var.kind == VariantKind::Newtype && var.payload->optional)) {
    var.emplace(obj);
    return;
  }
  throw_data("missing field `" + std::string(info.content) + "`");
}

void visit_adjacent_map(Reader& r, const EnumInfo& info, void* obj) {
  bool first = true;
  auto next_key = [&]() {
    while (r.map_next_key(first)) {
      std::string_view key = r.parse_string();
      if (key == info.tag) return AdjKey::Tag;
      if (key == info.content) return AdjKey::Content;
      r.map_colon();
      r.ignore_value();
    }
    return AdjKey::None;
  };
  auto dup = [&](AdjKey k) {
    throw_data("duplicate field `" + std::string(k == AdjKey::Tag ? info.tag : info.content) + "`");
  };
  AdjKey k1 = next_key();
  if (k1 == AdjKey::Tag) {
    r.map_colon();
    uint32_t i = read_adjacent_tag(r, info);
    const VariantInfo& var = info.variants[i];
    AdjKey k2 = next_key();
    if (k2 == AdjKey::Tag) dup(k2);
    if (k2 == AdjKey::None) {
      missing_adjacent_content(info, var, obj);
      return;
    }
    r.map_colon();
    read_adjacent_content(r, var, obj);
    AdjKey k3 = next_key();
    if (k3 != AdjKey::None) dup(k3);
    return;
  }
  if (k1 == AdjKey::Content) {
    r.map_colon();
    Value content;
    r.read_any(content, true);
    AdjKey k2 = next_key();
    if (k2 == AdjKey::Content) dup(k2);
    if (k2 == AdjKey::None) throw_data("missing field `" + std::string(info.tag) + "`");
    r.map_colon();
    uint32_t i = read_adjacent_tag(r, info);
    convert_adjacent_content(content, TreeMode::Content, info.variants[i], obj);
    AdjKey k3 = next_key();
    if (k3 != AdjKey::None) dup(k3);
    return;
  }
  throw_data("missing field `" + std::string(info.tag) + "`");
}

void visit_adjacent_seq(Reader& r, const EnumInfo& info, void* obj) {
  bool first = true;
  if (!r.seq_next(first)) throw_data(invalid_length_text(0, info.expecting));
  uint32_t i = read_variant_identifier(r, info);
  if (!r.seq_next(first)) throw_data(invalid_length_text(1, info.expecting));
  read_adjacent_content(r, info.variants[i], obj);
}

void read_adjacent(Reader& r, const EnumInfo& info, void* obj) {
  int c = r.peek_ws();
  if (c < 0) r.fail_peeked("EOF while parsing a value");
  if (c == '{') {
    within_map(r, [&] { visit_adjacent_map(r, info, obj); });
    return;
  }
  if (c == '[') {
    within_seq(r, [&] { visit_adjacent_seq(r, info, obj); });
    return;
  }
  r.fail_invalid_type(info.expecting);
}

uint32_t tree_adjacent_tag(const Value& v, TreeMode mode, const EnumInfo& info) {
  if (v.is_string()) return tree_identifier(v, mode, info);
  if (v.is_object()) {
    const Value::Object& members = v.as_object();
    if (members.size() != 1) throw_data("invalid value: map, expected map with a single key");
    int i = find_variant(info, members[0].first);
    if (i < 0) throw_data(unknown_variant_text(info, members[0].first));
    convert_unit(members[0].second, mode);
    return static_cast<uint32_t>(i);
  }
  throw_invalid_type(v, "string or map");
}

void convert_adjacent(const Value& v, TreeMode mode, const EnumInfo& info, void* obj) {
  if (v.is_object()) {
    const Value::Object& members = v.as_object();
    size_t pos = 0;
    auto next_key = [&](const Value*& value) {
      while (pos < members.size()) {
        const auto& m = members[pos++];
        if (m.first == info.tag) {
          value = &m.second;
          return AdjKey::Tag;
        }
        if (m.first == info.content) {
          value = &m.second;
          return AdjKey::Content;
        }
      }
      return AdjKey::None;
    };
    auto dup = [&](AdjKey k) {
      throw_data("duplicate field `" + std::string(k == AdjKey::Tag ? info.tag : info.content) + "`");
    };
    const Value* first = nullptr;
    const Value* second = nullptr;
    const Value* third = nullptr;
    AdjKey k1 = next_key(first);
    if (k1 == AdjKey::Tag) {
      uint32_t i = tree_adjacent_tag(*first, mode, info);
      AdjKey k2 = next_key(second);
      if (k2 == AdjKey::Tag) dup(k2);
      if (k2 == AdjKey::None) {
        missing_adjacent_content(info, info.variants[i], obj);
        return;
      }
      convert_adjacent_content(*second, mode, info.variants[i], obj);
      AdjKey k3 = next_key(third);
      if (k3 != AdjKey::None) dup(k3);
      return;
    }
    if (k1 == AdjKey::Content) {
      AdjKey k2 = next_key(second);
      if (k2 == AdjKey::Content) dup(k2);
      if (k2 == AdjKey::None) throw_data("missing field `" + std::string(info.tag) + "`");
      uint32_t i = tree_adjacent_tag(*second, mode, info);
      convert_adjacent_content(*first, TreeMode::Content, info.variants[i], obj);
      AdjKey k3 = next_key(third);
      if (k3 != AdjKey::None) dup(k3);
      return;
    }
    throw_data("missing field `" + std::string(info.tag) + "`");
  }
  if (v.is_array()) {
    const Value::Array& items = v.as_array();
    if (items.empty()) throw_data(invalid_length_text(0, info.expecting));
    uint32_t i = tree_identifier(items[0], mode, info);
    if (items.size() < 2) throw_data(invalid_length_text(1, info.expecting));
    convert_adjacent_content(items[1], mode, info.variants[i], obj);
    check_tree_length(items, 2, mode);
    return;
  }
  throw_invalid_type(v, info.expecting);
}

// ---- untagged

void convert_untagged(const Value& v, const EnumInfo& info, void* obj) {
  for (const VariantInfo& var : info.variants) {
    try {
      switch (var.kind) {
        case VariantKind::Unit:
          if (!v.is_null()) continue;
          var.emplace(obj);
          return;
        case VariantKind::Newtype: var.payload->convert(v, TreeMode::ContentRef, var.emplace(obj)); return;
        case VariantKind::Tuple:
          if (!v.is_array()) continue;
          convert_record_seq(v.as_array(), TreeMode::ContentRef, payload_record(var), var.expecting_len,
                             var.emplace(obj), false);
          return;
        case VariantKind::Struct:
          if (!v.is_object()) continue;
          convert_record_map(v.as_object(), TreeMode::ContentRef, payload_record(var), var.emplace(obj));
          return;
      }
    } catch (const Error&) {
    }
  }
  throw_data("data did not match any variant of untagged enum " + info.name);
}

}  // namespace

void read_enum(Reader& r, const EnumInfo& info, void* obj) {
  switch (info.tagging) {
    case Tagging::External: read_external(r, info, obj); return;
    case Tagging::Internal: read_internal(r, info, obj); return;
    case Tagging::Adjacent: read_adjacent(r, info, obj); return;
    case Tagging::Untagged: {
      Value content;
      r.read_any(content, true);
      convert_untagged(content, info, obj);
      return;
    }
  }
}

void convert_enum(const Value& v, TreeMode mode, const EnumInfo& info, void* obj) {
  switch (info.tagging) {
    case Tagging::External: convert_external(v, mode, info, obj); return;
    case Tagging::Internal: convert_internal(v, mode, info, obj); return;
    case Tagging::Adjacent: convert_adjacent(v, mode, info, obj); return;
    case Tagging::Untagged: convert_untagged(v, info, obj); return;
  }
}

namespace {

void write_payload(Writer& w, const VariantInfo& var, const void* payload) {
  switch (var.kind) {
    case VariantKind::Unit: w.null(); return;
    case VariantKind::Newtype: var.payload->write.fn(w, payload); return;
    case VariantKind::Tuple: write_record_positional(w, *var.record, payload); return;
    case VariantKind::Struct: write_record(w, *var.record, payload); return;
  }
}

}  // namespace

void throw_no_variant(const EnumInfo& info) {
  throw Error("cannot serialize an enum value that names no variant of " + info.name);
}

void write_enum(Writer& w, const EnumInfo& info, const void* obj) {
  int which = info.which(obj);
  if (which < 0 || static_cast<size_t>(which) >= info.variants.size()) throw_no_variant(info);
  const VariantInfo& var = info.variants[static_cast<size_t>(which)];
  const void* payload = var.get ? var.get(obj) : nullptr;
  switch (info.tagging) {
    case Tagging::External:
      if (var.kind == VariantKind::Unit) {
        w.raw(var.written_name);
        return;
      }
      w.ch('{');
      w.raw(var.written_key);
      write_payload(w, var, payload);
      w.ch('}');
      return;
    case Tagging::Internal: {
      w.ch('{');
      w.raw(info.written_tag);
      w.raw(var.written_name);
      bool first = false;
      if (var.kind == VariantKind::Struct) {
        write_record_fields(w, *var.record, payload, first);
      } else if (var.kind == VariantKind::Newtype) {
        if (!var.payload->record) {
          throw Error("cannot serialize tagged newtype variant " + info.name + "::" + std::string(var.internal) +
                      " containing a value that is not a record");
        }
        write_record_fields(w, *var.payload->record(), payload, first);
      }
      w.ch('}');
      return;
    }
    case Tagging::Adjacent:
      w.ch('{');
      w.raw(info.written_tag);
      w.raw(var.written_name);
      if (var.kind != VariantKind::Unit) {
        w.ch(',');
        w.raw(info.written_content);
        write_payload(w, var, payload);
      }
      w.ch('}');
      return;
    case Tagging::Untagged: write_payload(w, var, payload); return;
  }
}

}  // namespace kvl::json::detail

namespace kvl::json {

Value parse_value(std::string_view text) { return detail::read_whole<Value>(text, false); }
Value parse_value_bytes(std::string_view bytes) { return detail::read_whole<Value>(bytes, true); }
std::string to_string(const Value& value) {
  detail::Writer w(256);
  {
    detail::Writer::Session session(w);
    w.value(value);
  }
  return std::move(w.out);
}

}  // namespace kvl::json
