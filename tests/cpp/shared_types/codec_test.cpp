#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "kvl/codec/base64.hpp"
#include "kvl/codec/hex.hpp"
#include "kvl/codec/sha256.hpp"
#include "kvl/error/error.hpp"

namespace kvl::codec {
namespace {

using namespace std::string_literals;

struct Error {
  std::string text;
};
using Outcome = std::variant<std::string, Error>;

template <class E, class F>
Outcome run(F&& f) {
  try {
    return f();
  } catch (const E& e) {
    return Error{e.display()};
  }
}

void expect_outcome(const Outcome& got, const Outcome& want, std::string_view input) {
  if (auto* w = std::get_if<Error>(&want)) {
    ASSERT_TRUE(std::holds_alternative<Error>(got)) << "input: " << input;
    EXPECT_EQ(std::get<Error>(got).text, w->text) << "input: " << input;
  } else {
    ASSERT_TRUE(std::holds_alternative<std::string>(got))
        << "input: " << input << " error: " << std::get<Error>(got).text;
    EXPECT_EQ(std::get<std::string>(got), std::get<std::string>(want)) << "input: " << input;
  }
}

TEST(Base64, Decode) {
  const struct {
    std::string input;
    Outcome want;
  } cases[] = {
      {"", ""s},
      {"Zg==", "f"s},
      {"Zg", "f"s},
      {"Zg=", "f"s},
      {"Zm8=", "fo"s},
      {"Zm8", "fo"s},
      {"Zm9vYg", "foob"s},
      {"Zm9vZg=", "foof"s},
      {"Zm9vYmE=", "fooba"s},
      {"Zm9vYmFy", "foobar"s},
      {"Zm9vYmFyZm9vYmFyZm9vYmFy", "foobarfoobarfoobar"s},
      {"+/8=", "\xfb\xff"s},
      {"AAA=", "\0\0"s},
      // 4n+1 symbols: the length is judged before any other byte, unless the
      // last byte itself is invalid.
      {"Z", Error{"Encoded text cannot have a 6-bit remainder."}},
      {"Zm9vY", Error{"Encoded text cannot have a 6-bit remainder."}},
      {"!m9vY", Error{"Encoded text cannot have a 6-bit remainder."}},
      {"Zm9v=", Error{"Encoded text cannot have a 6-bit remainder."}},
      {"Zg===", Error{"Encoded text cannot have a 6-bit remainder."}},
      {"Zm9v!", Error{"Invalid byte 33, offset 4."}},
      {"Zm9v\n", Error{"Invalid byte 10, offset 4."}},
      // Bytes outside the alphabet.
      {"Zm9v\xc3\xa9", Error{"Invalid byte 195, offset 4."}},
      {"Zm-v", Error{"Invalid byte 45, offset 2."}},
      {"Zm9vYmFy!m9v", Error{"Invalid byte 33, offset 8."}},
      {"Zm9vYmFyZm9vYmFyZm9v_mFy", Error{"Invalid byte 95, offset 20."}},
      // ... before the last eight symbols: the first of a group of four
      // that holds two.
      {"Zm9vYm-yZm9vYmFyZm9vYmFy", Error{"Invalid byte 45, offset 6."}},
      {"Zm9vYmFyZm9v.\x80" "FyZm9vYmFy", Error{"Invalid byte 46, offset 12."}},
      // Padding where it cannot stand.
      {"====", Error{"Invalid byte 61, offset 0."}},
      {"Z===", Error{"Invalid byte 61, offset 1."}},
      {"Zg=A", Error{"Invalid byte 61, offset 2."}},
      {"Zg==Zg==", Error{"Invalid byte 61, offset 2."}},
      {"Zg==Zm9vYmFy", Error{"Invalid byte 61, offset 2."}},
      {"Zm9v====", Error{"Invalid byte 61, offset 4."}},
      {"Zm8===AA", Error{"Invalid byte 61, offset 3."}},
      {"Zm9vY===", Error{"Invalid byte 61, offset 5."}},
      // Unused bits of the last symbol must be zero.
      {"Zh==", Error{"Invalid last symbol 104, offset 1."}},
      {"Zh", Error{"Invalid last symbol 104, offset 1."}},
      {"Zm9", Error{"Invalid last symbol 57, offset 2."}},
      {"Zm9vYmF=", Error{"Invalid last symbol 70, offset 6."}},
  };
  for (const auto& c : cases) {
    expect_outcome(run<Base64Error>([&] { return base64_decode(c.input); }), c.want, c.input);
  }
}

TEST(Base64, EncodeAndRoundTrip) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.bytes), c.text);

  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::string prefix = all.substr(0, n);
    EXPECT_EQ(base64_decode(base64_encode(prefix)), prefix);
  }
}

TEST(Base64, ConvertsToCompileError) {
  try {
    base64_decode("Zh==");
    FAIL();
  } catch (const Base64Error& e) {
    EXPECT_EQ(error::CompileError(e).display(), "Invalid last symbol 104, offset 1.");
  }
}

TEST(Hex, Decode) {
  const struct {
    std::string input;
    Outcome want;
  } cases[] = {
      {"", ""s},
      {"00ff10", "\x00\xff\x10"s},
      {"DEADbeef", "\xde\xad\xbe\xef"s},
      {"abc", Error{"Odd number of digits"}},
      {"zzz", Error{"Odd number of digits"}},
      {"zz00", Error{"Invalid character 'z' at position 0"}},
      {"00g0", Error{"Invalid character 'g' at position 2"}},
      {"0g", Error{"Invalid character 'g' at position 1"}},
      {"000\t", Error{"Invalid character '\\t' at position 3"}},
      {"0\n", Error{"Invalid character '\\n' at position 1"}},
      {"0\r", Error{"Invalid character '\\r' at position 1"}},
      {"0\0"s, Error{"Invalid character '\\0' at position 1"}},
      {"0'", Error{"Invalid character '\\'' at position 1"}},
      {"0\\", Error{"Invalid character '\\\\' at position 1"}},
      {"0\"", Error{"Invalid character '\"' at position 1"}},
      {"0 ", Error{"Invalid character ' ' at position 1"}},
      {"\x01" "0", Error{"Invalid character '\\u{1}' at position 0"}},
      {"\x1b" "0", Error{"Invalid character '\\u{1b}' at position 0"}},
      {"\x7f" "0", Error{"Invalid character '\\u{7f}' at position 0"}},
      {"\xa0" "0", Error{"Invalid character '\\u{a0}' at position 0"}},
      {"\xad" "0", Error{"Invalid character '\\u{ad}' at position 0"}},
      // Other bytes are shown as the code point of the same number.
      {"\xa1" "0", Error{"Invalid character '\xc2\xa1' at position 0"}},
      {"\xc3\xa9", Error{"Invalid character '\xc3\x83' at position 0"}},
  };
  for (const auto& c : cases) {
    expect_outcome(run<HexError>([&] { return hex_decode(c.input); }), c.want, c.input);
  }
}

TEST(Hex, EncodesLowerCase) {
  EXPECT_EQ(hex_encode(""), "");
  EXPECT_EQ(hex_encode("\x00\x01\xab\xff\x7f"s), "0001abff7f");
}

TEST(Sha256, KnownVectors) {
  const struct {
    std::string input;
    std::string hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.hex);
    Sha256 h;
    for (std::size_t i = 0; i < c.input.size(); i += 333) h.update(std::string_view(c.input).substr(i, 333));
    EXPECT_EQ(hex_encode(std::span<const std::uint8_t>(h.digest())), c.hex);
  }
}

TEST(Sha256, CopiesAreIndependentAndDigestKeepsState) {
  Sha256 h;
  h.update("ab");
  Sha256 copy = h;
  EXPECT_EQ(h.digest(), sha256("ab"));
  h.update("c");
  copy.update("x");
  EXPECT_EQ(h.digest(), sha256("abc"));
  EXPECT_EQ(copy.digest(), sha256("abx"));
  copy = h;
  copy.update("d");
  EXPECT_EQ(copy.digest(), sha256("abcd"));
  EXPECT_EQ(h.digest(), sha256("abc"));
  EXPECT_EQ(digest_bytes(sha256("")).size(), 32u);
}

}  // namespace
}  // namespace kvl::codec
