// The tokenizer and the reading steps shared by every type: whitespace,
// literals, numbers, strings, skipping, container iteration, positions.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "kvl/json/detail/core.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#define KVL_JSON_SSE2 1
#else
#define KVL_JSON_SSE2 0
#endif

namespace kvl::json::detail {

namespace {

constexpr double kPow10[] = {
#include "kvl/json/detail/pow10.inc"
};

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }


inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the UTF-8 form of `cp` at `d`; returns its length.
size_t encode_utf8(char* d, uint32_t cp) {
  if (cp < 0x80) {
    d[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    d[0] = static_cast<char>(0xC0 | (cp >> 6));
    d[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    d[0] = static_cast<char>(0xE0 | (cp >> 12));
    d[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    d[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  d[0] = static_cast<char>(0xF0 | (cp >> 18));
  d[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  d[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  d[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

bool valid_utf8(const unsigned char* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    // ASCII fast path, 32 bytes at a time, then eight.
    while (i + 32 <= n) {
      uint64_t w[4];
      std::memcpy(w, s + i, 32);
      if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) break;
      i += 32;
    }
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    i += len;
  }
  return true;
}

// Bytes that end a run of plain string content: quote, backslash, controls.
struct StopTable {
  bool stop[256];
  constexpr StopTable() : stop() {
    for (int i = 0; i < 0x20; ++i) stop[i] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StopTable kStop;

// The byte that the escape `\c` stands for, for every c but `u`; 0 for an
// invalid escape.
struct UnescapeTable {
  char byte[256];
  constexpr UnescapeTable() : byte() {
    byte[static_cast<unsigned char>('"')] = '"';
    byte[static_cast<unsigned char>('\\')] = '\\';
    byte[static_cast<unsigned char>('/')] = '/';
    byte[static_cast<unsigned char>('b')] = '\b';
    byte[static_cast<unsigned char>('f')] = '\f';
    byte[static_cast<unsigned char>('n')] = '\n';
    byte[static_cast<unsigned char>('r')] = '\r';
    byte[static_cast<unsigned char>('t')] = '\t';
  }
};
constexpr UnescapeTable kUnescape;

// The index of the first byte at or after `i` that ends a run of plain string
// content, or `n`. Sixteen bytes at a time with SSE2 (part of every x86-64),
// elsewhere eight at a time in a word: a byte is flagged when it equals a
// quote or a backslash (a zero after the xor) or is below 0x20; the flags are
// exact for the lowest flagged byte. The rest is finished byte by byte.

inline size_t skip_plain(const unsigned char* p, size_t i, size_t n) {
#if KVL_JSON_SSE2
  while (i + 16 <= n) {
    const unsigned mask = stop_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t quote = w ^ (ones * '"'), backslash = w ^ (ones * '\\');
    const uint64_t flags = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((w - ones * 0x20) & ~w);
    if (flags & highs) break;
    i += 8;
  }
  while (i < n && !kStop.stop[p[i]]) ++i;
  return i;
}

}  // namespace

// ------------------------------------------------------------ positions

void Reader::position(size_t i, uint64_t& line, uint64_t& col) const {
  line = 1;
  size_t line_start = 0;
  const unsigned char* s = p_;
  const unsigned char* e = p_ + i;
  // An empty input may have no storage at all (a null pointer), and memchr
  // must not be handed one even with a length of zero.
  while (s < e) {
    const void* nl = std::memchr(s, '\n', static_cast<size_t>(e - s));
    if (!nl) break;
    ++line;
    s = static_cast<const unsigned char*>(nl) + 1;
    line_start = static_cast<size_t>(s - p_);
  }
  col = i - line_start;
}

Error Reader::error_consumed(const char* text) const {
  uint64_t l, c;
  position(idx_, l, c);
  return Error(text, l, c);
}

Error Reader::error_peeked(const char* text) const {
  uint64_t l, c;
  position(std::min(len_, idx_ + 1), l, c);
  return Error(text, l, c);
}

void Reader::fail_consumed(const char* text) const { throw error_consumed(text); }
void Reader::fail_peeked(const char* text) const { throw error_peeked(text); }

void Reader::stamp(Error& e) const {
  if (e.has_position()) return;
  uint64_t l, c;
  position(idx_, l, c);
  e.set_position(l, c);
}

// --------------------------------------------------------------- tokens

int Reader::peek_ws_slow() {
  while (idx_ < len_) {
    const unsigned char c = p_[idx_];
    if (!is_ws(c)) return c;
    ++idx_;
  }
  return -1;
}

void Reader::parse_ident(const char* rest) {
  for (const char* q = rest; *q; ++q) {
    if (idx_ >= len_) fail_consumed("EOF while parsing a value");
    unsigned char c = p_[idx_++];
    if (c != static_cast<unsigned char>(*q)) fail_consumed("expected ident");
  }
}

Number Reader::parse_number() {
  if (p_[idx_] == '-') {
    ++idx_;
    return parse_integer(false);
  }
  return parse_integer(true);
}

Number Reader::parse_integer(bool positive) {
  if (idx_ >= len_) fail_consumed("EOF while parsing a value");
  unsigned char c = p_[idx_++];
  if (c == '0') {
    if (is_digit(peek())) fail_peeked("invalid number");
    return parse_after_integer(positive, 0);
  }
  if (c < '1' || c > '9') fail_consumed("invalid number");
  uint64_t sig = c - '0';
  while (true) {
    int d = peek();
    if (!is_digit(d)) return parse_after_integer(positive, sig);
    uint64_t digit = static_cast<uint64_t>(d - '0');
    if (sig >= UINT64_MAX / 10 && (sig > UINT64_MAX / 10 || digit > UINT64_MAX % 10)) {
      Number n;
      n.kind = Number::F64;
      n.f = parse_long_integer(positive, sig);
      return n;
    }
    ++idx_;
    sig = sig * 10 + digit;
  }
}

Number Reader::parse_after_integer(bool positive, uint64_t sig) {
  Number n;
  int c = peek();
  if (c == '.') {
    n.kind = Number::F64;
    n.f = parse_decimal(positive, sig, 0);
  } else if (c == 'e' || c == 'E') {
    n.kind = Number::F64;
    n.f = parse_exponent(positive, sig, 0);
  } else if (positive) {
    n.kind = Number::U64;
    n.u = sig;
  } else {
    int64_t neg = static_cast<int64_t>(0ull - sig);
    if (neg >= 0) {
      n.kind = Number::F64;
      n.f = -static_cast<double>(sig);
    } else {
      n.kind = Number::I64;
      n.i = neg;
    }
  }
  return n;
}

double Reader::parse_long_integer(bool positive, uint64_t sig) {
  int32_t exp = 0;
  while (true) {
    int c = peek();
    if (is_digit(c)) {
      ++idx_;
      ++exp;
    } else if (c == '.') {
      return parse_decimal(positive, sig, exp);
    } else if (c == 'e' || c == 'E') {
      return parse_exponent(positive, sig, exp);
    } else {
      return from_parts(positive, sig, exp);
    }
  }
}

double Reader::parse_decimal(bool positive, uint64_t sig, int32_t exp_before) {
  ++idx_;  // '.'
  int32_t exp_after = 0;
  while (true) {
    int c = peek();
    if (!is_digit(c)) break;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (sig >= UINT64_MAX / 10 && (sig > UINT64_MAX / 10 || digit > UINT64_MAX % 10)) {
      int32_t exp = exp_before + exp_after;
      while (is_digit(peek())) ++idx_;
      int e = peek();
      if (e == 'e' || e == 'E') return parse_exponent(positive, sig, exp);
      return from_parts(positive, sig, exp);
    }
    ++idx_;
    sig = sig * 10 + digit;
    --exp_after;
  }
  if (exp_after == 0) {
    if (idx_ < len_) fail_peeked("invalid number");
    fail_peeked("EOF while parsing a value");
  }
  int32_t exp = exp_before + exp_after;
  int e = peek();
  if (e == 'e' || e == 'E') return parse_exponent(positive, sig, exp);
  return from_parts(positive, sig, exp);
}

double Reader::parse_exponent(bool positive, uint64_t sig, int32_t starting) {
  ++idx_;  // 'e'
  bool positive_exp = true;
  int s = peek();
  if (s == '+') {
    ++idx_;
  } else if (s == '-') {
    ++idx_;
    positive_exp = false;
  }
  if (idx_ >= len_) fail_consumed("EOF while parsing a value");
  unsigned char first = p_[idx_++];
  if (!is_digit(first)) fail_consumed("invalid number");
  int32_t exp = first - '0';
  while (true) {
    int c = peek();
    if (!is_digit(c)) break;
    ++idx_;
    int32_t digit = c - '0';
    if (exp >= INT32_MAX / 10 && (exp > INT32_MAX / 10 || digit > INT32_MAX % 10)) {
      if (sig != 0 && positive_exp) fail_consumed("number out of range");
      while (is_digit(peek())) ++idx_;
      return positive ? 0.0 : -0.0;
    }
    exp = exp * 10 + digit;
  }
  int64_t total = positive_exp ? int64_t{starting} + exp : int64_t{starting} - exp;
  if (total > INT32_MAX) total = INT32_MAX;
  if (total < INT32_MIN) total = INT32_MIN;
  return from_parts(positive, sig, static_cast<int32_t>(total));
}

double Reader::from_parts(bool positive, uint64_t sig, int32_t exponent) {
  double f = static_cast<double>(sig);
  while (true) {
    uint32_t mag = exponent < 0 ? 0u - static_cast<uint32_t>(exponent) : static_cast<uint32_t>(exponent);
    if (mag <= 308) {
      if (exponent >= 0) {
        f *= kPow10[mag];
        if (f == __builtin_inf()) fail_consumed("number out of range");
      } else {
        f /= kPow10[mag];
      }
      break;
    }
    if (f == 0.0) break;
    if (exponent >= 0) fail_consumed("number out of range");
    f /= 1e308;
    exponent += 308;
  }
  return positive ? f : -f;
}

uint16_t Reader::decode_hex_escape() {
  if (len_ - idx_ < 4) {
    idx_ = len_;
    fail_consumed("EOF while parsing a string");
  }
  int n = 0;
  for (int k = 0; k < 4; ++k) {
    int v = hex_value(p_[idx_ + k]);
    if (v < 0) {
      idx_ += 4;
      fail_consumed("invalid escape");
    }
    n = (n << 4) | v;
  }
  idx_ += 4;
  return static_cast<uint16_t>(n);
}

uint32_t Reader::parse_unicode_escape() {
  uint32_t n = decode_hex_escape();
  if (n >= 0xDC00 && n <= 0xDFFF) fail_consumed("lone leading surrogate in hex escape");
  if (n < 0xD800 || n > 0xDBFF) return n;
  if (idx_ >= len_) fail_consumed("EOF while parsing a string");
  if (p_[idx_] != '\\') {
    ++idx_;
    fail_consumed("unexpected end of hex escape");
  }
  ++idx_;
  if (idx_ >= len_) fail_consumed("EOF while parsing a string");
  if (p_[idx_] != 'u') {
    ++idx_;
    fail_consumed("unexpected end of hex escape");
  }
  ++idx_;
  uint32_t n2 = decode_hex_escape();
  if (n2 < 0xDC00 || n2 > 0xDFFF) fail_consumed("lone leading surrogate in hex escape");
  return (((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
}

// The rest of a string body holding escapes: `start` is where the body's
// text begins, the reader is at its first backslash. The text is decoded into
// the scratch buffer (never longer than the escaped form), up to and
// including the closing quote.
std::string_view Reader::parse_escaped(size_t start) {
  // Room for what is decoded so far and for one more block of sixteen bytes
  // and a decoded escape.
  size_t used = idx_ - start;
  if (used + 32 > scratch_.size()) scratch_.resize(std::max(2 * scratch_.size(), used + 64));
  char* d = scratch_.data();
#if KVL_JSON_SSE2
  if (used <= 16 && start + 16 <= len_) {
    // A short text before the first escape (the most common) in one block.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + start)));
  } else {
    std::memcpy(d, p_ + start, used);
  }
#else
  std::memcpy(d, p_ + start, used);
#endif
  while (true) {
    const unsigned char c = p_[idx_++];
    if (c == '"') break;
    if (c != '\\') fail_consumed("control character (\\u0000-\\u001F) found while parsing a string");
    if (idx_ >= len_) fail_consumed("EOF while parsing a string");
    const unsigned char e = p_[idx_++];
    if (const char byte = kUnescape.byte[e]) [[likely]] {
      d[used++] = byte;
    } else if (e == 'u') {
      used += encode_utf8(d + used, parse_unicode_escape());
    } else {
      fail_consumed("invalid escape");
    }
    // The plain text up to the next stop byte: blocks of sixteen bytes are
    // stored whole, then only the part before the stop byte is kept.
    while (true) {
      if (used + 32 > scratch_.size()) {
        scratch_.resize(2 * scratch_.size());
        d = scratch_.data();
      }
#if KVL_JSON_SSE2
      if (idx_ + 16 <= len_) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + idx_));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + used), w);
        if (const unsigned mask = stop_mask(w)) {
          const size_t k = static_cast<size_t>(__builtin_ctz(mask));
          used += k;
          idx_ += k;
          break;
        }
        used += 16;
        idx_ += 16;
        continue;
      }
#endif
      const size_t end = skip_plain(p_, idx_, std::min(len_, idx_ + 16));
      std::memcpy(d + used, p_ + idx_, end - idx_);
      used += end - idx_;
      idx_ = end;
      if (idx_ >= len_) fail_consumed("EOF while parsing a string");
      if (kStop.stop[p_[idx_]]) break;
    }
  }
  return std::string_view(scratch_.data(), used);
}

std::string_view Reader::parse_string() {
  ++idx_;  // opening quote
  const size_t start = idx_;
  idx_ = skip_plain(p_, idx_, len_);
  if (idx_ >= len_) fail_consumed("EOF while parsing a string");
  std::string_view result;
  if (p_[idx_] == '"') {
    result = std::string_view(reinterpret_cast<const char*>(p_ + start), idx_ - start);
    ++idx_;
  } else {
    result = parse_escaped(start);
  }
  if (validate_utf8_ && !valid_utf8(reinterpret_cast<const unsigned char*>(result.data()), result.size())) {
    fail_consumed("invalid unicode code point");
  }
  return result;
}

// The rest of string_into: a body that is longer than sixteen bytes, holds
// escapes, or ends near the end of the input.
template <class Out>
void Reader::string_into_rest(Out& out, size_t start) {
  idx_ = skip_plain(p_, start, len_);
  if (idx_ >= len_) fail_consumed("EOF while parsing a string");
  if (p_[idx_] == '"') {
    assign_text(out, reinterpret_cast<const char*>(p_ + start), idx_ - start);
    ++idx_;
  } else {
    const std::string_view decoded = parse_escaped(start);
    assign_text(out, decoded.data(), decoded.size());
  }
  if (validate_utf8_ && !valid_utf8(reinterpret_cast<const unsigned char*>(out.data()), out.size())) {
    fail_consumed("invalid unicode code point");
  }
}

template void Reader::string_into_rest<std::string>(std::string& out, size_t start);
template void Reader::string_into_rest<proto::Text>(proto::Text& out, size_t start);

void Reader::check_utf8(const char* text, size_t n) const {
  if (!valid_utf8(reinterpret_cast<const unsigned char*>(text), n)) fail_consumed("invalid unicode code point");
}

void Reader::fail_string_value(int c) {
  if (c < 0) fail_peeked("EOF while parsing a value");
  fail_invalid_type("a string");
}

void Reader::parse_string_into(std::string& out) { string_into(out); }

void Reader::ignore_string() {
  ++idx_;  // opening quote
  while (true) {
    idx_ = skip_plain(p_, idx_, len_);
    if (idx_ >= len_) fail_consumed("EOF while parsing a string");
    unsigned char c = p_[idx_];
    if (c == '"') {
      ++idx_;
      return;
    }
    if (c == '\\') {
      ++idx_;
      if (idx_ >= len_) fail_consumed("EOF while parsing a string");
      unsigned char e = p_[idx_++];
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': decode_hex_escape(); break;
        default: fail_consumed("invalid escape");
      }
      continue;
    }
    fail_consumed("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

void Reader::ignore_number() {
  if (p_[idx_] == '-') ++idx_;
  int c = idx_ < len_ ? p_[idx_++] : (0);
  if (c == '0') {
    if (is_digit(peek())) fail_peeked("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek())) ++idx_;
  } else {
    fail_consumed("invalid number");
  }
  int d = peek();
  if (d == '.') {
    ++idx_;
    bool any = false;
    while (is_digit(peek())) {
      ++idx_;
      any = true;
    }
    if (!any) fail_peeked("invalid number");
    d = peek();
  }
  if (d == 'e' || d == 'E') {
    ++idx_;
    int s = peek();
    if (s == '+' || s == '-') ++idx_;
    int f = idx_ < len_ ? p_[idx_++] : 0;
    if (!is_digit(f)) fail_consumed("invalid number");
    while (is_digit(peek())) ++idx_;
  }
}

void Reader::ignore_value() {
  // Iterative: skipped values have no depth limit.
  std::string stack;
  int enclosing = 0;
  while (true) {
    int c = peek_ws();
    if (c < 0) fail_peeked("EOF while parsing a value");
    int frame = 0;
    switch (c) {
      case 'n': ++idx_; parse_ident("ull"); break;
      case 't': ++idx_; parse_ident("rue"); break;
      case 'f': ++idx_; parse_ident("alse"); break;
      case '-': case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': ignore_number(); break;
      case '"': ignore_string(); break;
      case '[':
      case '{':
        if (enclosing) stack.push_back(static_cast<char>(enclosing));
        enclosing = 0;
        ++idx_;
        frame = c;
        break;
      default: fail_peeked("expected value");
    }
    bool accept_comma;
    if (frame) {
      accept_comma = false;
    } else if (enclosing) {
      frame = enclosing;
      enclosing = 0;
      accept_comma = true;
    } else if (!stack.empty()) {
      frame = static_cast<unsigned char>(stack.back());
      stack.pop_back();
      accept_comma = true;
    } else {
      return;
    }
    while (true) {
      int d = peek_ws();
      if (d == ',' && accept_comma) {
        ++idx_;
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        ++idx_;
        if (stack.empty()) return;
        frame = static_cast<unsigned char>(stack.back());
        stack.pop_back();
        accept_comma = true;
        continue;
      }
      if (d < 0) fail_peeked(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      if (accept_comma) fail_peeked(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
      break;
    }
    if (frame == '{') {
      int k = peek_ws();
      if (k == '"') {
        ignore_string();
      } else if (k < 0) {
        fail_peeked("EOF while parsing an object");
      } else {
        fail_peeked("key must be a string");
      }
      int colon = peek_ws();
      if (colon == ':') {
        ++idx_;
      } else if (colon < 0) {
        fail_peeked("EOF while parsing an object");
      } else {
        fail_peeked("expected `:`");
      }
    }
    enclosing = frame;
  }
}

// ------------------------------------------------------------ containers

void Reader::close_seq_after_error() {
  int c = peek_ws();
  if (c == ']') {
    ++idx_;
  } else if (c == ',') {
    ++idx_;
    peek_ws();
  }
}

void Reader::close_map_after_error() {
  if (peek_ws() == '}') ++idx_;
}

void Reader::end_seq_slow() {
  int c = peek_ws();
  if (c == ']') {
    ++idx_;
    return;
  }
  if (c == ',') {
    ++idx_;
    if (peek_ws() == ']') fail_peeked("trailing comma");
    fail_peeked("trailing characters");
  }
  if (c < 0) fail_peeked("EOF while parsing a list");
  fail_peeked("trailing characters");
}

void Reader::end_map_slow() {
  int c = peek_ws();
  if (c == '}') {
    ++idx_;
    return;
  }
  if (c == ',') fail_peeked("trailing comma");
  if (c < 0) fail_peeked("EOF while parsing an object");
  fail_peeked("trailing characters");
}

bool Reader::seq_next_slow(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == ',' && !first) {
    ++idx_;
    c = peek_ws();
  } else if (c < 0) {
    fail_peeked("EOF while parsing a list");
  } else if (first) {
    first = false;
  } else {
    fail_peeked("expected `,` or `]`");
  }
  if (c == ']') fail_peeked("trailing comma");
  if (c < 0) fail_peeked("EOF while parsing a value");
  return true;
}

bool Reader::map_next_key_slow(bool& first) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == ',' && !first) {
    ++idx_;
    c = peek_ws();
  } else if (c < 0) {
    fail_peeked("EOF while parsing an object");
  } else if (first) {
    first = false;
  } else {
    fail_peeked("expected `,` or `}`");
  }
  if (c == '"') return true;
  if (c == '}') fail_peeked("trailing comma");
  if (c < 0) fail_peeked("EOF while parsing a value");
  fail_peeked("key must be a string");
}

void Reader::map_colon_slow() {
  int c = peek_ws();
  if (c == ':') {
    ++idx_;
    return;
  }
  if (c < 0) fail_peeked("EOF while parsing an object");
  fail_peeked("expected `:`");
}

Error Reader::invalid_type_error(int c, std::string_view expecting) {
  std::string found;
  switch (c) {
    case 'n': ++idx_; parse_ident("ull"); found = "null"; break;
    case 't': ++idx_; parse_ident("rue"); found = "boolean `true`"; break;
    case 'f': ++idx_; parse_ident("alse"); found = "boolean `false`"; break;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': found = describe_number(parse_number()); break;
    case '"': found = describe_string(parse_string()); break;
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: fail_peeked("expected value");
  }
  std::string text = "invalid type: ";
  text += found;
  text += ", expected ";
  text += expecting;
  Error e(std::move(text));
  stamp(e);
  return e;
}

void Reader::fail_invalid_type(std::string_view expecting) { throw invalid_type_error(peek(), expecting); }

void Reader::finish() {
  if (peek_ws() >= 0) fail_peeked("trailing characters");
}

// ------------------------------------------------------------- any value

namespace {

Value number_value(const Number& n) {
  switch (n.kind) {
    case Number::U64: return Value(n.u);
    case Number::I64: return Value(n.i);
    default: return Value(n.f);
  }
}

}  // namespace

void Reader::read_any(Value& out, bool keep_duplicates) {
  if (peek_ws() < 0) fail_peeked("EOF while parsing a value");
  read_any_impl(out, keep_duplicates);
}

void Reader::read_any_impl(Value& out, bool keep_duplicates) {
  int c = peek_ws();
  switch (c) {
    case -1: fail_peeked("EOF while parsing a value");
    case 'n': ++idx_; parse_ident("ull"); out = Value(); return;
    case 't': ++idx_; parse_ident("rue"); out = Value(true); return;
    case 'f': ++idx_; parse_ident("alse"); out = Value(false); return;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': out = number_value(parse_number()); return;
    case '"': out = Value(std::string(parse_string())); return;
    case '[': {
      enter();
      ++idx_;
      Value::Array items;
      bool first = true;
      while (seq_next(first)) {
        items.emplace_back();
        read_any_impl(items.back(), keep_duplicates);
      }
      end_seq();
      leave();
      out = Value(std::move(items));
      return;
    }
    case '{': {
      enter();
      ++idx_;
      Value::Object members;
      std::unordered_map<std::string_view, size_t> index;
      bool first = true;
      while (map_next_key(first)) {
        std::string key(parse_string());
        map_colon();
        Value v;
        read_any_impl(v, keep_duplicates);
        if (!keep_duplicates) {
          // A repeated key keeps its first place and takes the last value.
          size_t found = members.size();
          if (members.size() < 16) {
            for (size_t k = 0; k < members.size(); ++k) {
              if (members[k].first == key) {
                found = k;
                break;
              }
            }
          } else {
            if (index.empty()) {
              for (size_t k = 0; k < members.size(); ++k) index.emplace(members[k].first, k);
            }
            auto it = index.find(key);
            if (it != index.end()) found = it->second;
          }
          if (found != members.size()) {
            members[found].second = std::move(v);
            continue;
          }
          bool rehash = members.size() + 1 > members.capacity();
          members.emplace_back(std::move(key), std::move(v));
          if (!index.empty()) {
            if (rehash) {
              index.clear();
              for (size_t k = 0; k < members.size(); ++k) index.emplace(members[k].first, k);
            } else {
              index.emplace(members.back().first, members.size() - 1);
            }
          }
          continue;
        }
        members.emplace_back(std::move(key), std::move(v));
      }
      end_map();
      leave();
      out = Value(std::move(members));
      return;
    }
    default: fail_peeked("expected value");
  }
}

}  // namespace kvl::json::detail
