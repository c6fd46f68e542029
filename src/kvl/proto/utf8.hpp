// UTF-8 validation (shortest forms only, no surrogates, at most U+10FFFF) and
// decoding of one code point.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvl::proto {

// Decodes the code point at `s[i]`, advancing `i`. Returns -1 (and advances
// one byte) for a byte that does not start a valid sequence.
inline std::int32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  unsigned char b0 = p[i];
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len;
  std::uint32_t cp;
  std::uint32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return -1;
  }
  if (i + len > n) {
    ++i;
    return -1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = p[i + k];
    if ((b & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return static_cast<std::int32_t>(cp);
}

// True when all of `s` is ASCII, checked a word at a time: texts are mostly
// short ASCII identifiers, checked here with a few overlapping loads.
inline bool all_ascii(const char* p, std::size_t n) noexcept {
  auto word = [p](std::size_t at) noexcept {
    std::uint64_t w;
    std::memcpy(&w, p + at, 8);
    return w;
  };
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  if (n >= 8) {
    if (n <= 16) return ((word(0) | word(n - 8)) & kHigh) == 0;
#if defined(__SSE2__)
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
      if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))) != 0) return false;
    }
    return i == n || _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16))) == 0;
#else
    std::uint64_t any = word(n - 8);
    for (std::size_t i = 0; i + 8 <= n; i += 8) any |= word(i);
    return (any & kHigh) == 0;
#endif
  }
  if (n >= 4) {
    std::uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return ((a | b) & 0x80808080u) == 0;
  }
  unsigned char any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
  return any < 0x80;
}

inline bool valid_utf8(std::string_view s) noexcept {
  if (all_ascii(s.data(), s.size())) [[likely]] return true;
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (next_code_point(s, i) < 0) return false;
  }
  return true;
}

}  // namespace kvl::proto
