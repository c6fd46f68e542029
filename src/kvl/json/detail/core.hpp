// Non-template machinery of the JSON layer: the tokenizer/reader, the
// writer, and the runtime tables that the declarations of json.hpp are
// turned into. Users include "kvl/json/json.hpp" instead.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kvl/json/error.hpp"
#include "kvl/json/value.hpp"
#include "kvl/proto/arena.hpp"
#include "kvl/proto/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The reader's small steps are inlined into the reading steps that use them.
#if defined(KVL_JSON_NO_FORCED_INLINE)
#define KVL_JSON_ALWAYS_INLINE inline
#elif defined(__GNUC__)
#define KVL_JSON_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define KVL_JSON_ALWAYS_INLINE inline
#endif

namespace kvl::json::detail {

// ---------------------------------------------------------------- numbers

struct Number {
  enum Kind : uint8_t { U64, I64, F64 } kind;
  union {
    uint64_t u;
    int64_t i;
    double f;
  };
};

// "integer `5`", "floating point `1.5`", ...
std::string describe_number(const Number& n);
std::string describe_string(std::string_view s);
// The description of a generic value in "invalid type" texts.
std::string describe_value(const Value& v);

void format_f64(double value, std::string& out);
void format_f32(float value, std::string& out);

// --------------------------------------------------------------- reader

// Whether the n bytes at a equal those at b (n small: a key or a name).
KVL_JSON_ALWAYS_INLINE bool same_bytes(const unsigned char* a, const char* b, size_t n) {
  if (n >= 8) {
    uint64_t x, y;
    for (size_t k = 0; k + 8 < n; k += 8) {
      std::memcpy(&x, a + k, 8);
      std::memcpy(&y, b + k, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    uint32_t x, y, x2, y2;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&x2, a + n - 4, 4);
    std::memcpy(&y2, b + n - 4, 4);
    return x == y && x2 == y2;
  }
  for (size_t k = 0; k < n; ++k) {
    if (a[k] != static_cast<unsigned char>(b[k])) return false;
  }
  return true;
}

// A short token in its written form (a key `"key":` or a name `"name"`),
// zero-padded to sixteen bytes so that it is compared with the input in one
// step. `len` is 0 for a token longer than that (not compared this way).
struct Token16 {
  char bytes[16] = {};
  uint8_t len = 0;
  void set(std::string_view text) {
    len = 0;
    if (text.size() > sizeof bytes) return;
    std::memcpy(bytes, text.data(), text.size());
    len = static_cast<uint8_t>(text.size());
  }
};

#if defined(__SSE2__)
// Bit k: byte k of the sixteen ends a run of plain string content (a quote,
// a backslash or a control byte): what the reader stops at in a string body
// and what the writer escapes.
KVL_JSON_ALWAYS_INLINE unsigned stop_mask(__m128i w) {
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, quote), _mm_cmpeq_epi8(w, backslash)),
                                     _mm_cmpeq_epi8(_mm_min_epu8(w, control), w));
  return static_cast<unsigned>(_mm_movemask_epi8(stops));
}
#endif

class Reader {
 public:
  // `arena`: where the bytes of the Texts read go (the thread's open arena
  // when null).
  Reader(std::string_view input, bool validate_utf8, proto::detail::DecodeArena* arena = nullptr)
      : p_(reinterpret_cast<const unsigned char*>(input.data())),
        len_(input.size()),
        arena_(arena),
        validate_utf8_(validate_utf8) {}

  // Next byte after whitespace (consumed), or -1 at the end of the input.
  // Inline: no whitespace, or a single space (as after `: ` and `, `).
  KVL_JSON_ALWAYS_INLINE int peek_ws() {
    if (idx_ + 1 < len_) {
      const unsigned char c = p_[idx_];
      if (c > ' ') return c;
      const unsigned char d = p_[idx_ + 1];
      if (c == ' ' && d > ' ') {
        ++idx_;
        return d;
      }
    }
    return peek_ws_slow();
  }
  int peek() const { return idx_ < len_ ? p_[idx_] : -1; }
  // The byte k places after the next one, or -1 past the end.
  int byte_at(size_t k) const { return k < len_ - idx_ ? p_[idx_ + k] : -1; }
  void eat() { ++idx_; }
  // Consumes `token` when the input goes on with exactly its bytes. Used
  // with a key or name in its written form (`"key"`), which reads back as
  // that key: a match consumes the same bytes as reading the string would.
  KVL_JSON_ALWAYS_INLINE bool eat_if(std::string_view token) {
    const size_t n = token.size();
    if (len_ - idx_ < n || !same_bytes(p_ + idx_, token.data(), n)) return false;
    idx_ += n;
    return true;
  }
  // Consumes the next key of an object with its colon, `"key":`, when the
  // input goes on with exactly those bytes (after `,` or `, ` unless it is
  // the first key; then the reader is just past `{`). What it consumes is
  // what map_next_key, reading the key and map_colon would, so a miss costs
  // nothing and the caller takes the usual steps.
  // `written` is the key with its colon in full, compared byte by byte
  // when it is too long for the sixteen-byte token.
  KVL_JSON_ALWAYS_INLINE bool eat_key(bool& first, const Token16& key, std::string_view written) {
    size_t at = idx_;
    if (!first) {
      if (at + 1 >= len_ || p_[at] != ',') return false;
      at += p_[at + 1] == ' ' ? 2 : 1;
    }
    if (key.len) {
      if (!token_at(at, key)) return false;
      idx_ = at + key.len;
    } else {
      const size_t n = written.size();
      if (at > len_ || len_ - at < n || !same_bytes(p_ + at, written.data(), n)) return false;
      idx_ = at + n;
    }
    first = false;
    return true;
  }
  // The same for a key of at most 32 bytes in its zero-padded written form
  // `key` (32 bytes); `mask` has bit k set for each of its `n` bytes.
  KVL_JSON_ALWAYS_INLINE bool eat_key32(bool& first, const char* key, uint32_t mask, size_t n) {
    if (first) {
      if (!key_at(idx_, key, mask, n)) return false;
      first = false;
      return true;
    }
    return eat_next_key32(key, mask, n);
  }
  // A key after the first whose written form `written` is too long for
  // the 32-byte comparison.
  KVL_JSON_ALWAYS_INLINE bool eat_key_long(std::string_view written) {
    size_t at = idx_;
    if (at + 1 >= len_ || p_[at] != ',') return false;
    at += p_[at + 1] == ' ' ? 2 : 1;
    const size_t n = written.size();
    if (len_ - at < n || !same_bytes(p_ + at, written.data(), n)) return false;
    idx_ = at + n;
    return true;
  }
  // The first key of an object (the reader is just past `{`).
  KVL_JSON_ALWAYS_INLINE bool eat_first_key32(const char* key, uint32_t mask, size_t n) {
    return key_at(idx_, key, mask, n);
  }
  // A key after the first (after `,` or `, `).
  KVL_JSON_ALWAYS_INLINE bool eat_next_key32(const char* key, uint32_t mask, size_t n) {
    size_t at = idx_;
    if (at + 1 >= len_ || p_[at] != ',') return false;
    at += p_[at + 1] == ' ' ? 2 : 1;
    return key_at(at, key, mask, n);
  }
  // Consumes `token` when the input goes on with exactly its bytes.
  KVL_JSON_ALWAYS_INLINE bool eat_token(const Token16& token) {
    if (!token_at(idx_, token)) return false;
    idx_ += token.len;
    return true;
  }
  size_t index() const { return idx_; }

  // Errors at the last consumed byte (C) and at the next byte (P).
  Error error_consumed(const char* text) const;
  Error error_peeked(const char* text) const;
  [[noreturn]] void fail_consumed(const char* text) const;
  [[noreturn]] void fail_peeked(const char* text) const;
  // Gives a position-less error the position of the last consumed byte.
  void stamp(Error& e) const;

  // Depth budget of containers read by a reading step.
  void enter() {  // at the opening bracket, before consuming it
    if (--depth_ == 0) fail_peeked("recursion limit exceeded");
  }
  void leave() { ++depth_; }

  // Tokens. Each is called with the first byte peeked (not consumed).
  void parse_ident(const char* rest);  // after the first byte was consumed
  Number parse_number();               // at '-' or a digit
  // At the opening quote; returns the decoded text (valid until the next call).
  std::string_view parse_string();
  // The same, decoded straight into `out` (replacing its content).
  void parse_string_into(std::string& out);
  // The string step of a std::string (after whitespace: a string, or
  // "invalid type" / EOF as the string's reading step says).
  KVL_JSON_ALWAYS_INLINE void read_string_value(std::string& out) {
    const int c = peek_ws();
    if (c != '"') [[unlikely]] fail_string_value(c);
    string_into(out);
  }
  // The same for a Text, whose bytes go into the read's arena.
  KVL_JSON_ALWAYS_INLINE void read_text_value(proto::Text& out) {
    const int c = peek_ws();
    if (c != '"') [[unlikely]] fail_string_value(c);
    string_into(out);
  }
  // Skips a value, checking its syntax only.
  void ignore_value();

  // Closing routines of containers after a failed visit (never throw).
  void close_seq_after_error();
  void close_map_after_error();
  // Closing routines after a successful visit.
  KVL_JSON_ALWAYS_INLINE void end_seq() {
    if (idx_ < len_ && p_[idx_] == ']') {
      ++idx_;
      return;
    }
    end_seq_slow();
  }
  KVL_JSON_ALWAYS_INLINE void end_map() {
    if (idx_ < len_ && p_[idx_] == '}') {
      ++idx_;
      return;
    }
    end_map_slow();
  }

  // Reads the peeked value only to describe it, and throws
  // "invalid type: <found>, expected <expecting>" with its position.
  [[noreturn]] void fail_invalid_type(std::string_view expecting);
  // The same, giving up on a value whose first byte is `c`.
  Error invalid_type_error(int c, std::string_view expecting);

  // Array/object iteration of the reading steps.
  // true: an element follows (peeked)
  KVL_JSON_ALWAYS_INLINE bool seq_next(bool& first) {
    if (idx_ + 2 < len_) {
      const unsigned char c = p_[idx_];
      if (c == ']') return false;
      if (c == ',' && !first) {
        // `,x` or `, x`
        const size_t k = p_[idx_ + 1] == ' ' ? idx_ + 2 : idx_ + 1;
        const unsigned char d = p_[k];
        if (d != ']' && !is_ws(d)) {
          idx_ = k;
          return true;
        }
      } else if (first && !is_ws(c)) {
        first = false;
        return true;
      }
    }
    return seq_next_slow(first);
  }
  // true: a key follows (at its quote)
  KVL_JSON_ALWAYS_INLINE bool map_next_key(bool& first) {
    if (idx_ + 2 < len_) {
      const unsigned char c = p_[idx_];
      if (c == '}') return false;
      if (c == ',' && !first) {
        // `,"` or `, "`
        if (p_[idx_ + 1] == '"') {
          ++idx_;
          return true;
        }
        if (p_[idx_ + 1] == ' ' && p_[idx_ + 2] == '"') {
          idx_ += 2;
          return true;
        }
      }
      if (c == '"' && first) {
        first = false;
        return true;
      }
    }
    return map_next_key_slow(first);
  }
  KVL_JSON_ALWAYS_INLINE void map_colon() {
    if (idx_ < len_ && p_[idx_] == ':') {
      ++idx_;
      return;
    }
    map_colon_slow();
  }

  // "any value" step into a generic value. keep_duplicates: buffered content.
  void read_any(Value& out, bool keep_duplicates);

  void finish();  // only whitespace may follow

  bool validate_utf8() const { return validate_utf8_; }

 private:
  static bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
  // Whether the input at `at` goes on with `token` (false for a long token).
  KVL_JSON_ALWAYS_INLINE bool token_at(size_t at, const Token16& token) const {
    const size_t n = token.len;
    if (n == 0 || at > len_ || len_ - at < n) return false;
#if defined(__SSE2__)
    if (len_ - at >= 16) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + at));
      const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(token.bytes));
      const unsigned eq = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(in, want)));
      const unsigned mask = (1u << n) - 1;
      return (eq & mask) == mask;
    }
#endif
    return same_bytes(p_ + at, token.bytes, n);
  }
  // Consumes the input from `at` when it goes on with the n bytes of `key`
  // (zero-padded to 32 bytes; `mask`: bit k for each byte of the key).
  KVL_JSON_ALWAYS_INLINE bool key_at(size_t at, const char* key, uint32_t mask, size_t n) {
#if defined(__SSE2__)
    const size_t left = len_ - at;
    if (left >= 32 || (n <= 16 && left >= 16)) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + at));
      const __m128i want = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
      uint32_t eq = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(in, want)));
      if (n > 16) {
        const __m128i in2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + at + 16));
        const __m128i want2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
        eq |= static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(in2, want2))) << 16;
      }
      if ((eq & mask) != mask) return false;
      idx_ = at + n;
      return true;
    }
#endif
    if (len_ - at < n || !same_bytes(p_ + at, key, n)) return false;
    idx_ = at + n;
    return true;
  }
  int peek_ws_slow();
  void end_seq_slow();
  void end_map_slow();
  bool seq_next_slow(bool& first);
  bool map_next_key_slow(bool& first);
  void map_colon_slow();
  std::string_view parse_escaped(size_t start);
  // At the opening quote: the string decoded into `out`. A body without
  // escapes that ends within sixteen bytes is found with one block.
  template <class Out>
  KVL_JSON_ALWAYS_INLINE void string_into(Out& out) {
    const size_t start = idx_ + 1;
#if defined(__SSE2__)
    if (start + 16 <= len_) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + start));
      const unsigned mask = stop_mask(block);
      if (mask) {
        const unsigned n = static_cast<unsigned>(__builtin_ctz(mask));
        const size_t end = start + n;
        if (p_[end] == '"') {
          idx_ = end + 1;
          assign_text(out, reinterpret_cast<const char*>(p_ + start), n);
          // A body of ASCII bytes (no high bit in the block) is valid UTF-8.
          if (validate_utf8_ && (static_cast<unsigned>(_mm_movemask_epi8(block)) & ((1u << n) - 1)) != 0) {
            check_utf8(out.data(), out.size());
          }
          return;
        }
      }
    }
#endif
    string_into_rest(out, start);
  }
  // The rest of string_into: a body that is longer than sixteen bytes, holds
  // escapes, or ends near the end of the input.
  template <class Out>
  void string_into_rest(Out& out, size_t start);
  // Fails unless the n bytes at `text` (the string just read) are UTF-8.
  void check_utf8(const char* text, size_t n) const;
  // The string step's failure at a peeked byte `c` that opens no string.
  [[noreturn]] void fail_string_value(int c);
  uint32_t parse_unicode_escape();
  uint16_t decode_hex_escape();
  void ignore_string();
  void ignore_number();
  Number parse_integer(bool positive);
  Number parse_after_integer(bool positive, uint64_t sig);
  double parse_decimal(bool positive, uint64_t sig, int32_t exp);
  double parse_exponent(bool positive, uint64_t sig, int32_t exp);
  double parse_long_integer(bool positive, uint64_t sig);
  double from_parts(bool positive, uint64_t sig, int32_t exp);
  void read_any_impl(Value& out, bool keep_duplicates);
  void position(size_t i, uint64_t& line, uint64_t& col) const;

  // Replaces the text of `out` with the n bytes at `text`.
  void assign_text(std::string& out, const char* text, size_t n) { out.assign(text, n); }
  void assign_text(proto::Text& out, const char* text, size_t n) {
    if (arena_ != nullptr) {
      out.assign_decoded(text, n, *arena_);
    } else {
      out.assign_decoded(text, n);
    }
  }

  const unsigned char* p_;
  size_t len_;
  proto::detail::DecodeArena* arena_;
  size_t idx_ = 0;
  int depth_ = 128;
  bool validate_utf8_;
  std::string scratch_;
};

// Reads a map (sequence) whose opening bracket is next: `body` reads the
// entries, then the closing bracket must follow. An error inside closes the
// container where the reader can and is stamped with the reader's position.
template <class Body>
inline void within_map(Reader& r, Body&& body) {
  r.enter();
  r.eat();
  try {
    body();
  } catch (Error& e) {
    r.close_map_after_error();
    r.stamp(e);
    throw;
  }
  r.end_map();
  r.leave();
}

template <class Body>
inline void within_seq(Reader& r, Body&& body) {
  r.enter();
  r.eat();
  try {
    body();
  } catch (Error& e) {
    r.close_seq_after_error();
    r.stamp(e);
    throw;
  }
  r.end_seq();
  r.leave();
}

// --------------------------------------------------------------- writer

// Copies n bytes; a short copy (a key, a name) in at most two overlapping
// loads and stores instead of a call.
KVL_JSON_ALWAYS_INLINE void copy_short(char* dst, const char* src, size_t n) {
  if (n > 32) {
    // Keys and literals of known short length reach this branch only in
    // GCC's view of the inlined call: its overread check (where sanitizers
    // keep n opaque) would flag every such call site.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
    std::memcpy(dst, src, n);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  } else if (n >= 16) {
#if defined(__SSE2__)
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + n - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + n - 16), b);
#else
    std::memcpy(dst, src, n);
#endif
  } else if (n >= 8) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else {
    for (size_t k = 0; k < n; ++k) dst[k] = src[k];
  }
}

// Writes compact text at the end of `out`. While a write is under way the
// writer fills `out` through a cursor: `out` is sized ahead of the cursor
// (its bytes past the cursor are not text yet) and cut back to the text
// when the outermost write returns, so that callers only ever see the text.
// TypeOps::write opens and closes the buffer around the outermost call; a
// caller using the writer's own steps does that with a Session.
class Writer {
 public:
  explicit Writer(size_t reserve = 256) { out.reserve(reserve); }
  // Appends to `buffer` (its storage kept, for example from an earlier text).
  explicit Writer(std::string&& buffer) : out(std::move(buffer)) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Opens the buffer for the writer's steps while it lives (nests).
  class Session {
   public:
    explicit Session(Writer& w) : w_(w.pos_ ? nullptr : &w) {
      if (w_) w_->open();
    }
    ~Session() {
      if (w_) w_->close();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

   private:
    Writer* w_;
  };
  bool is_open() const { return pos_ != nullptr; }

  // The steps below need the buffer open.
  KVL_JSON_ALWAYS_INLINE void null() { put("null", 4); }
  KVL_JSON_ALWAYS_INLINE void boolean(bool b) { b ? put("true", 4) : put("false", 5); }
  void u64(uint64_t v);
  void i64(int64_t v);
  void f64(double v);
  void f32(float v);
  void string(std::string_view s);
  void key(std::string_view k) {
    string(k);
    ch(':');
  }
  // Text already in its written form (a key or name written by `written`).
  KVL_JSON_ALWAYS_INLINE void raw(std::string_view s) { put(s.data(), s.size()); }
  // A short text (at most sixteen bytes) in its zero-padded form.
  KVL_JSON_ALWAYS_INLINE void raw16(const char* padded, size_t n) {
    char* p = room(16);
    std::memcpy(p, padded, 16);
    pos_ = p + n;
  }
  KVL_JSON_ALWAYS_INLINE void ch(char c) {
    char* p = room(1);
    *p = c;
    pos_ = p + 1;
  }
  void value(const Value& v);
  // Objects with their members in ascending byte order of the keys.
  void value_sorted(const Value& v);
  std::string out;

  // At least n writable bytes at the cursor.
  KVL_JSON_ALWAYS_INLINE char* room(size_t n) {
    if (static_cast<size_t>(end_ - pos_) < n) grow(n);
    return pos_;
  }
  KVL_JSON_ALWAYS_INLINE void put(const char* s, size_t n) {
    char* p = room(n);
    copy_short(p, s, n);
    pos_ = p + n;
  }
  // Moves the cursor to p (after writing up to p through room()).
  KVL_JSON_ALWAYS_INLINE void advance_to(char* p) { pos_ = p; }

 private:
  void open();
  void close();
  void grow(size_t n);
  void string_escaped(const char* p, const char* end, char* dst);

  char* pos_ = nullptr;  // the cursor; null while the buffer is closed
  char* end_ = nullptr;  // end of the bytes sized ahead
};

// ---------------------------------------------------------- type tables

// How a tree (generic value) is replayed: a parsed Value (conversion),
// buffered content of tagged enums, or buffered content tried by untagged enums.
enum class TreeMode : uint8_t { Value, Content, ContentRef };

struct RecordInfo;
struct EnumInfo;

// Types whose reading step a record calls directly (without their table).
enum class ScalarKind : uint8_t { Other, String, Bool, Record, Enum, OptionalString, Text };

// A type's writing step. Called on a closed writer (the outermost write),
// it opens the writer's buffer around the step.
struct WriteOp {
  using Fn = void (*)(Writer&, const void*);
  Fn fn = nullptr;
  WriteOp() = default;
  template <class F>
  WriteOp(F f) : fn(f) {}  // NOLINT: from a writing lambda
  KVL_JSON_ALWAYS_INLINE void operator()(Writer& w, const void* in) const {
    if (w.is_open()) {
      fn(w, in);
      return;
    }
    Writer::Session session(w);
    fn(w, in);
  }
};

struct TypeOps {
  void (*read)(Reader&, void* out);
  void (*convert)(const Value&, TreeMode, void* out);
  WriteOp write;
  const RecordInfo* (*record)() = nullptr;  // set for records
  bool optional = false;                    // std::optional
  bool (*is_none)(const void*) = nullptr;   // set for std::optional
  bool (*is_empty)(const void*) = nullptr;  // set for optionals, strings, sequences, maps
  ScalarKind scalar = ScalarKind::Other;    // what a record's reading step calls directly
  const EnumInfo* (*enumeration)() = nullptr;  // set for enums
  // The JSON form in words ("string", "list of integer (u32)", "object
  // DataLab", ...), for the generated page of the records' keys; read only
  // there, never by reading or writing.
  std::string (*shape)() = nullptr;
  const TypeOps* (*element)() = nullptr;  // the same page: an optional's, a list's or a map's values
  // The same page: a record's field `i` as a default-constructed record
  // holds it, as JSON text (what a defaulted key means when absent).
  std::string (*field_default)(size_t i) = nullptr;
};

enum FieldFlags : unsigned {
  kDefaulted = 1u << 0,
  kOmitIfAbsent = 1u << 1,
  kOmitIfEmpty = 1u << 2,
};

struct FieldInfo {
  std::string_view key;
  std::vector<std::string_view> aliases;
  unsigned flags;
  const TypeOps* ops;
  size_t offset = 0;  // where the member lies in its record
  void* at(void* obj) const { return static_cast<char*>(obj) + offset; }
  std::string written_key = {};  // `"key":`, set by RecordInfo::finalize
  Token16 key_token = {};        // the same, for matching on the input
  std::string next_key = {};     // `,"key":`, as a key after the first is written
  Token16 next_key_token = {};   // the same, for writing it in one step
  // `"key"`, as the key is written.
  std::string_view written_name() const { return std::string_view(written_key).substr(0, written_key.size() - 1); }
};

// A field as a record's reading step walks it: the key in its written form
// with its colon, zero-padded, and what reads the member, in one entry.
struct FieldStep {
  char key[32] = {};          // `"key":` (a key of up to 32 bytes so written)
  uint32_t key_mask = 0;      // bit k for each byte of the key; 0 for a longer key
  uint32_t offset = 0;        // where the member lies in its record
  uint8_t key_len = 0;
  ScalarKind kind = ScalarKind::Other;
  const void* target = nullptr;  // Record: its RecordInfo; Enum: its EnumInfo; else the TypeOps
};

struct RecordInfo {
  std::string name;
  std::string expecting;      // "struct X"
  std::string expecting_len;  // "struct X with N elements"
  std::vector<FieldInfo> fields;
  std::unordered_map<std::string_view, uint32_t> index;
  // No two fields share a key or alias: a key that equals the expected
  // field's key names that field (set by finalize).
  bool distinct_keys = false;
  // Bit i: field i (of the first 64) must be present in the object form.
  uint64_t required = 0;
  std::vector<FieldStep> steps;  // one per field (set by finalize)
  uint32_t by_order = 0;         // fields that the expected key alone names: all when keys are distinct, else none
  uint32_t count = 0;            // fields.size()
  void finalize();
};

// The names a record is known by in texts.
struct RecordView {
  const RecordInfo* info;
  const std::string* expecting;
  const std::string* expecting_len;
};

// `"text"` as the writer writes it, and `"text":` as a key.
std::string written(std::string_view text);
std::string written_key(std::string_view text);

void read_record(Reader&, const RecordView&, void* obj);
// The object form of a record of up to 64 fields after its opening brace
// and its first `expected` fields, read in declaration order.
void visit_small_record_map_from(Reader&, const RecordInfo&, void* obj, size_t expected);
void convert_record(const Value&, TreeMode, const RecordView&, void* obj);
void write_record(Writer&, const RecordInfo&, const void* obj);
void write_record_fields(Writer&, const RecordInfo&, const void* obj, bool& first);
void write_record_positional(Writer&, const RecordInfo&, const void* obj);

enum class Tagging : uint8_t { External, Internal, Adjacent, Untagged };
enum class VariantKind : uint8_t { Unit, Newtype, Tuple, Struct };

struct VariantInfo {
  std::string_view json;
  std::string_view internal;
  VariantKind kind;
  const TypeOps* payload;            // newtype: the payload; tuple/struct: the record
  void* (*emplace)(void* obj);       // selects this variant; returns its payload (nullptr for unit)
  const void* (*get)(const void* obj);  // payload of the selected variant
  std::string expecting;             // "struct variant E::V", "tuple variant E::V", "unit variant E::V"
  std::string expecting_len;         // "... with N elements"
  std::string written_name = {};     // `"json"`, set by EnumInfo::finalize
  std::string written_key = {};      // `"json":`
  Token16 name_token = {};           // `"json"`, for matching on the input
  const RecordInfo* record = nullptr;  // tuple/struct: the payload's record (set by finalize)
  // `"json":` zero-padded, with the mask of its bytes (0 when longer than 32 bytes).
  char key32[32] = {};
  uint32_t key_mask = 0;
  uint8_t key_len = 0;
  // Newtype: how the payload is read (its kind and target as in FieldStep; set by finalize).
  ScalarKind payload_kind = ScalarKind::Other;
  const void* payload_target = nullptr;
};

struct EnumInfo {
  std::string name;
  Tagging tagging;
  std::string_view tag;
  std::string_view content;
  std::vector<VariantInfo> variants;
  int (*which)(const void* obj);
  std::unordered_map<std::string_view, uint32_t> index;
  std::string one_of;     // "one of `a`, `b`, `c`"
  std::string expecting;  // "internally tagged enum X", ...
  std::string written_tag;      // `"tag":`
  std::string written_content;  // `"content":`
  // Entry b: bit i set when variant i's written name has b after its
  // quote (for enums of up to 32 variants; empty otherwise).
  std::vector<uint32_t> by_letter;
  void finalize();
};

// The names are matched on the input's bytes in their written form, only
// those that begin with the input's first letter (up to 32 names): the
// variant whose name the input goes on with (consumed), or -1 (nothing
// consumed). With `with_colon`, the name and a colon right after it.
KVL_JSON_ALWAYS_INLINE int eat_variant_name(Reader& r, const EnumInfo& info, bool with_colon) {
  if (info.by_letter.empty()) return -1;
  const int letter = r.byte_at(1);
  for (uint32_t m = letter < 0 ? 0 : info.by_letter[static_cast<size_t>(letter)]; m; m &= m - 1) {
    const size_t i = static_cast<size_t>(__builtin_ctz(m));
    const VariantInfo& v = info.variants[i];
    if (with_colon) {
      if (v.key_mask ? r.eat_first_key32(v.key32, v.key_mask, v.key_len) : r.eat_if(v.written_key)) {
        return static_cast<int>(i);
      }
    } else if (v.name_token.len ? r.eat_token(v.name_token) : r.eat_if(v.written_name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The string step reading a variant name (stamps its own errors).
uint32_t read_variant_identifier(Reader&, const EnumInfo&);
// An externally tagged enum's object form after `{"name":`: the content of
// variant `found`, then (end_external) the closing brace.
void read_external_content(Reader&, const EnumInfo&, size_t found, void* obj);
void end_external_slow(Reader&);
// Enters an externally tagged enum's object form, whose brace is next, up to
// its payload: the variant whose name and colon were read.
KVL_JSON_ALWAYS_INLINE size_t enter_external(Reader& r, const EnumInfo& info) {
  r.enter();
  r.eat();
  // Most often the name and its colon follow the brace right away.
  int found = r.peek() == '"' ? eat_variant_name(r, info, true) : -1;
  if (found < 0) {
    found = static_cast<int>(read_variant_identifier(r, info));
    r.map_colon();
  }
  return static_cast<size_t>(found);
}
// An externally tagged enum given as the name of variant `found` (a unit
// variant; the name consumed).
void read_external_unit(const EnumInfo&, size_t found, void* obj);
KVL_JSON_ALWAYS_INLINE void end_external(Reader& r) {
  if (r.peek() == '}') {
    r.eat();
    return;
  }
  end_external_slow(r);
}

void read_enum(Reader&, const EnumInfo&, void* obj);
void convert_enum(const Value&, TreeMode, const EnumInfo&, void* obj);
void write_enum(Writer&, const EnumInfo&, const void* obj);

// Built-in scalars.
void read_bool(Reader&, bool&);
uint64_t read_unsigned(Reader&, uint64_t max, const char* name);
int64_t read_signed(Reader&, int64_t min, int64_t max, const char* name);
double read_f64(Reader&, const char* name);
// A number whose nearest f32 is infinite is refused as an invalid value.
float read_f32(Reader&);
void read_string(Reader&, std::string&);
void read_text(Reader&, proto::Text&);
void read_unit(Reader&);
void read_value(Reader&, Value&);
void read_ignored(Reader&);
bool read_null_if_present(Reader&);  // consumes `null`; false when another value follows

void convert_bool(const Value&, bool&);
uint64_t convert_unsigned(const Value&, uint64_t max, const char* name);
int64_t convert_signed(const Value&, int64_t min, int64_t max, const char* name);
double convert_f64(const Value&, const char* name);
float convert_f32(const Value&);
void convert_string(const Value&, std::string&);
void convert_text(const Value&, proto::Text&);
void convert_unit(const Value&, TreeMode);
void convert_value(const Value&, TreeMode, Value&);

// Sequences and maps: the container is reached through callbacks.
using PushFn = void* (*)(void* container);
void read_seq(Reader&, const TypeOps& elem, void* container, PushFn push);
void convert_seq(const Value&, TreeMode, const TypeOps& elem, void* container, PushFn push);
using SlotFn = void* (*)(void* map, std::string&& key);
void read_map(Reader&, const TypeOps& val, void* map, SlotFn slot);
void convert_map(const Value&, TreeMode, const TypeOps& val, void* map, SlotFn slot);
struct MapEntry {
  std::string_view key;
  const void* value;
};
void write_map(Writer&, const TypeOps& val, std::vector<MapEntry>& entries);  // sorts

// Custom conversions: the value is read whole first.
void read_custom_value(Reader&, Value& out);

[[noreturn]] void throw_data(std::string text);

}  // namespace kvl::json::detail
