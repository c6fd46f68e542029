// The structural index (the reader's first stage): every block loop gives
// the offsets that a byte-at-a-time walk of the same rules gives, across
// block boundaries (strings, backslash runs and scalars carried over), and
// refuses the texts it cannot index.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kvl/json/detail/structural.hpp"

namespace {

using kvl::json::detail::StructuralIndex;

// The rules one byte at a time: a backslash escapes the next byte (inside
// strings or not), an unescaped quote toggles "inside a string".
bool reference(const std::string& text, std::vector<uint32_t>& out) {
  bool escape_next = false, in_string = false, after_scalar = false, bad = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool escaped = escape_next;
    escape_next = c == '\\' && !escaped;
    const bool quote = c == '"' && !escaped;
    const bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    const bool op = c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',';
    const bool scalar = !ws && !op;
    if (quote) in_string = !in_string;
    if (c < 0x20 && in_string) bad = true;
    const bool tail = in_string != quote;
    const bool start = scalar && !after_scalar;
    after_scalar = scalar && !quote;
    if (((op || start) && !tail) || (quote && !in_string) || (c == '\\' && !escaped && in_string)) {
      out.push_back(static_cast<uint32_t>(i));
    }
  }
  return !bad && !in_string;
}

void expect_same(const std::string& text, const char* kernel) {
  std::vector<uint32_t> want;
  const bool ok = reference(text, want);
  StructuralIndex got;
  const bool built = kvl::json::detail::build_structural_index_with(
      kernel, reinterpret_cast<const unsigned char*>(text.data()), text.size(), got);
  ASSERT_EQ(built, ok) << kernel << ": " << text;
  if (!ok) return;
  ASSERT_EQ(got.count, want.size()) << kernel << ": " << text;
  for (size_t k = 0; k < want.size(); ++k) ASSERT_EQ(got.pos[k], want[k]) << kernel << " entry " << k << ": " << text;
  EXPECT_EQ(got.pos[got.count], text.size());
}

std::vector<const char*> kernels() {
  std::vector<const char*> ks = {"portable"};
#if defined(__x86_64__)
  ks.push_back("sse2");
  if (std::string(kvl::json::detail::structural_kernel()) == "avx2") ks.push_back("avx2");
#endif
  return ks;
}

TEST(StructuralIndex, FixedTexts) {
  const std::vector<std::string> texts = {
      "",
      "{}",
      R"({"a":1,"b":[true,null,"x\"y"],"c":{"d":-1.5e3}})",
      "  [ 1 , 2 ]  ",
      R"("\\\\\"")",
      R"(["a\\", "b\\\"", "c"])",
      "nullx truey 12ab",
      R"("a"b)",
      std::string(63, ' ') + R"("\u00e9 and \\)" + std::string(70, 'x') + R"(")",
      std::string(64, '\\') + R"("q")",
      std::string(63, '\\') + R"("q")",
      "\"unterminated",
      "\"control \x01 byte\"",
      "\"tab \t inside\"",
      "[1,\x01]",
      "\"\xc3\xa9\xe6\x97\xa5\"",
  };
  for (const char* k : kernels()) {
    for (const std::string& t : texts) expect_same(t, k);
  }
}

TEST(StructuralIndex, RandomTextsAcrossBlocks) {
  const std::string alphabet = "\"\"\"\\\\{}[]:, \n\t\rab1-e.\x01\xc3\xa9";
  std::mt19937 gen(15);
  for (int round = 0; round < 3000; ++round) {
    std::string t(gen() % 300, ' ');
    for (char& c : t) c = alphabet[gen() % alphabet.size()];
    for (const char* k : kernels()) expect_same(t, k);
  }
}

TEST(StructuralIndex, NestedBuildsUseTheirOwnBuffers) {
  const std::string a = R"({"a":[1,2,3]})", b = R"([{"x":"y"}])";
  StructuralIndex outer, inner;
  ASSERT_TRUE(kvl::json::detail::build_structural_index(reinterpret_cast<const unsigned char*>(a.data()), a.size(), outer));
  ASSERT_TRUE(kvl::json::detail::build_structural_index(reinterpret_cast<const unsigned char*>(b.data()), b.size(), inner));
  std::vector<uint32_t> want;
  reference(a, want);
  ASSERT_EQ(outer.count, want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(outer.pos[k], want[k]);
}

}  // namespace
