#include <gtest/gtest.h>

#include "json_case.hpp"
#include "kvl/format_types/format_types.hpp"

namespace format_types::v0 {
namespace {

using kvl::testing::err;
using kvl::testing::ok;
using kvl::testing::same;

TEST(FormatType, Reading) {
  const kvl::testing::JsonCase cases[] = {
      same(R"("STRING")"),
      same(R"("HASH_SHA256_HEX")"),
      ok(R"({"EMAIL":null})", R"("EMAIL")"),
      err(R"("string")",
          "unknown variant `string`, expected one of `STRING`, `INTEGER`, `FLOAT`, `EMAIL`, `DATE_ISO8601`, "
          "`PHONE_NUMBER_E164`, `HASH_SHA256_HEX` at line 1 column 8"),
      err(R"({"EMAIL":1})", "invalid type: integer `1`, expected unit at line 1 column 10"),
      err(R"({"EMAIL":null,"FLOAT":null})", "expected value at line 1 column 13"),
      err("3", "expected value at line 1 column 1"),
  };
  for (const auto& c : cases) kvl::testing::expect_json_case<FormatType>(c);
}

TEST(FormatType, EveryValueRoundTripsAndDisplaysQuoted) {
  const struct {
    FormatType format;
    const char* name;
  } all[] = {
      {FormatType::String, "STRING"},
      {FormatType::Integer, "INTEGER"},
      {FormatType::Float, "FLOAT"},
      {FormatType::Email, "EMAIL"},
      {FormatType::DateIso8601, "DATE_ISO8601"},
      {FormatType::PhoneNumberE164, "PHONE_NUMBER_E164"},
      {FormatType::HashSha256Hex, "HASH_SHA256_HEX"},
  };
  for (const auto& f : all) {
    const std::string quoted = std::string("\"") + f.name + "\"";
    EXPECT_EQ(kvl::json::to_string(f.format), quoted);
    EXPECT_EQ(display(f.format), quoted);
    EXPECT_EQ(kvl::json::from_text<FormatType>(quoted), f.format);
  }
  EXPECT_EQ(display(FormatType::HashSha256Hex).size(), 17u);
}

TEST(HashingAlgorithm, Reading) {
  const kvl::testing::JsonCase cases[] = {
      same(R"("SHA256_HEX")"),
      ok(R"({"SHA256_HEX":null})", R"("SHA256_HEX")"),
      err(R"("SHA256")", "unknown variant `SHA256`, expected `SHA256_HEX` at line 1 column 8"),
  };
  for (const auto& c : cases) kvl::testing::expect_json_case<HashingAlgorithm>(c);
}

}  // namespace
}  // namespace format_types::v0
