// Stage one of reading: the structural index of a whole text, 64 bytes at a
// time. Each kernel classifies a block into bit masks (quotes, backslashes,
// whitespace, structural bytes, control bytes); the shared block loop
// (structural_blocks.inc) finds the escaped bytes, the bytes inside strings
// (a prefix XOR of the unescaped quotes, carried across blocks), and the
// offsets to keep.
#include "kvl/json/detail/structural.hpp"

#include <cstring>
#include <memory>
#include <string_view>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define KVL_JSON_X86 1
#else
#define KVL_JSON_X86 0
#endif

namespace kvl::json::detail {

namespace {

struct Masks {
  uint64_t backslash, quote, ws, op, control;
};

// ---- portable: one byte at a time through a table.
namespace portable {

enum : uint8_t { kBackslash = 1, kQuote = 2, kWs = 4, kOp = 8, kControl = 16 };

struct Classes {
  uint8_t of[256];
  constexpr Classes() : of() {
    for (int i = 0; i < 0x20; ++i) of[i] = kControl;
    of[static_cast<unsigned char>(' ')] = kWs;
    of[static_cast<unsigned char>('\t')] |= kWs;
    of[static_cast<unsigned char>('\n')] |= kWs;
    of[static_cast<unsigned char>('\r')] |= kWs;
    for (char c : {'{', '}', '[', ']', ':', ','}) of[static_cast<unsigned char>(c)] = kOp;
    of[static_cast<unsigned char>('"')] = kQuote;
    of[static_cast<unsigned char>('\\')] = kBackslash;
  }
};
constexpr Classes kClasses;

inline Masks masks(const unsigned char* b) {
  Masks m{};
  for (int k = 0; k < 64; ++k) {
    const uint64_t bit = uint64_t{1} << k;
    const uint8_t c = kClasses.of[b[k]];
    if (c & kBackslash) m.backslash |= bit;
    if (c & kQuote) m.quote |= bit;
    if (c & kWs) m.ws |= bit;
    if (c & kOp) m.op |= bit;
    if (c & kControl) m.control |= bit;
  }
  return m;
}

inline uint64_t prefix_xor(uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

#include "structural_blocks.inc"

}  // namespace portable

#if KVL_JSON_X86
// ---- SSE2 (every x86-64): four sixteen-byte compares per class.
namespace sse2 {

inline uint64_t bits16(__m128i eq, int k) {
  return static_cast<uint64_t>(static_cast<uint16_t>(_mm_movemask_epi8(eq))) << (16 * k);
}

inline Masks masks(const unsigned char* b) {
  Masks m{};
  const __m128i backslash = _mm_set1_epi8('\\'), quote = _mm_set1_epi8('"'), space = _mm_set1_epi8(' '),
                tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                lower = _mm_set1_epi8(0x20), open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}'),
                colon = _mm_set1_epi8(':'), comma = _mm_set1_epi8(','), control = _mm_set1_epi8(0x1F);
  for (int k = 0; k < 4; ++k) {
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * k));
    m.backslash |= bits16(_mm_cmpeq_epi8(w, backslash), k);
    m.quote |= bits16(_mm_cmpeq_epi8(w, quote), k);
    m.ws |= bits16(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, space), _mm_cmpeq_epi8(w, tab)),
                                _mm_or_si128(_mm_cmpeq_epi8(w, lf), _mm_cmpeq_epi8(w, cr))),
                   k);
    // `{`/`[` and `}`/`]` differ only in bit 0x20.
    const __m128i folded = _mm_or_si128(w, lower);
    m.op |= bits16(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)),
                                _mm_or_si128(_mm_cmpeq_epi8(w, colon), _mm_cmpeq_epi8(w, comma))),
                   k);
    m.control |= bits16(_mm_cmpeq_epi8(_mm_min_epu8(w, control), w), k);
  }
  return m;
}

inline uint64_t prefix_xor(uint64_t x) { return portable::prefix_xor(x); }

#include "structural_blocks.inc"

}  // namespace sse2

// ---- AVX2 (where the processor has it): two 32-byte compares per class,
// the prefix XOR as a carry-less multiplication.
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt,pclmul")
namespace avx2 {

inline uint64_t bits32(__m256i eq, int k) {
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(eq))) << (32 * k);
}

inline Masks masks(const unsigned char* b) {
  Masks m{};
  const __m256i backslash = _mm256_set1_epi8('\\'), quote = _mm256_set1_epi8('"'), space = _mm256_set1_epi8(' '),
                tab = _mm256_set1_epi8('\t'), lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'),
                lower = _mm256_set1_epi8(0x20), open = _mm256_set1_epi8('{'), close = _mm256_set1_epi8('}'),
                colon = _mm256_set1_epi8(':'), comma = _mm256_set1_epi8(','), control = _mm256_set1_epi8(0x1F);
  for (int k = 0; k < 2; ++k) {
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 32 * k));
    m.backslash |= bits32(_mm256_cmpeq_epi8(w, backslash), k);
    m.quote |= bits32(_mm256_cmpeq_epi8(w, quote), k);
    m.ws |= bits32(_mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(w, space), _mm256_cmpeq_epi8(w, tab)),
                                   _mm256_or_si256(_mm256_cmpeq_epi8(w, lf), _mm256_cmpeq_epi8(w, cr))),
                   k);
    const __m256i folded = _mm256_or_si256(w, lower);
    m.op |= bits32(_mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(folded, open), _mm256_cmpeq_epi8(folded, close)),
                                   _mm256_or_si256(_mm256_cmpeq_epi8(w, colon), _mm256_cmpeq_epi8(w, comma))),
                   k);
    m.control |= bits32(_mm256_cmpeq_epi8(_mm256_min_epu8(w, control), w), k);
  }
  return m;
}

inline uint64_t prefix_xor(uint64_t x) {
  const __m128i all = _mm_set1_epi8(static_cast<char>(0xFF));
  return static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<int64_t>(x)), all, 0)));
}

#include "structural_blocks.inc"

}  // namespace avx2
#pragma GCC pop_options
#endif

using RunFn = bool (*)(const unsigned char*, size_t, uint32_t*, size_t&);

struct Kernel {
  RunFn run;
  const char* name;
};

Kernel pick_kernel() {
#if KVL_JSON_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
      __builtin_cpu_supports("pclmul")) {
    return {&avx2::run, "avx2"};
  }
  return {&sse2::run, "sse2"};
#else
  return {&portable::run, "portable"};
#endif
}

const Kernel& kernel() {
  static const Kernel k = pick_kernel();
  return k;
}

// The calling thread's index buffer, kept for its next call up to kKeep
// entries (128 MiB of address space; only the pages written are touched).
// A larger text's index has a buffer of its own, freed with it.
constexpr size_t kSentinels = 4;
constexpr size_t kSlack = 80;  // a block writes past its last entry
constexpr size_t kKeep = size_t{32} << 20;

struct Buffer {
  std::unique_ptr<uint32_t[]> data;
  size_t capacity = 0;
  bool held = false;
};

thread_local Buffer tls_buffer;

}  // namespace

namespace {

bool build_with(RunFn run, const unsigned char* p, size_t n, StructuralIndex& out) {
  if (n > UINT32_MAX - 64) return false;
  const size_t need = n + kSlack + kSentinels;
  uint32_t* data;
  Buffer& b = tls_buffer;
  if (need > kKeep || b.held) {
    out.owned.reset(new uint32_t[need]);  // not initialised: pages are touched as they are written
    data = out.owned.get();
  } else {
    if (b.capacity < need) {
      b.data.reset(new uint32_t[need]);
      b.capacity = need;
    }
    data = b.data.get();
    b.held = true;
    out.lease = &b.held;
  }
  size_t count = 0;
  if (!run(p, n, data, count)) return false;
  for (size_t k = 0; k < kSentinels; ++k) data[count + k] = static_cast<uint32_t>(n);
  out.pos = data;
  out.count = count;
  return true;
}

}  // namespace

bool build_structural_index(const unsigned char* p, size_t n, StructuralIndex& out) {
  return build_with(kernel().run, p, n, out);
}

bool build_structural_index_with(const char* name, const unsigned char* p, size_t n, StructuralIndex& out) {
  const std::string_view k(name);
  if (k == "portable") return build_with(&portable::run, p, n, out);
#if KVL_JSON_X86
  if (k == "sse2") return build_with(&sse2::run, p, n, out);
  if (k == "avx2" && std::string_view(kernel().name) == "avx2") return build_with(&avx2::run, p, n, out);
#endif
  return false;
}

const char* structural_kernel() { return kernel().name; }

}  // namespace kvl::json::detail
