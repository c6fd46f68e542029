#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_case.hpp"
#include "kvl/validation_config/standard.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace validation_config {
namespace {

using format_types::v0::FormatType;
using format_types::v0::HashingAlgorithm;
using kvl::testing::err;
using kvl::testing::ok;
using kvl::testing::same;
using namespace v0;

ColumnValidationV0 column(std::optional<std::string> name, FormatType format, bool allow_null,
                          std::optional<HashingAlgorithm> hash = std::nullopt,
                          std::optional<NumericRangeRule> range = std::nullopt) {
  return ColumnValidationV0{std::move(name), format, allow_null, hash, range};
}

TEST(ValidationConfig, Writing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    ValidationConfig config;
    std::string written;
  } cases[] = {
      {ValidationConfigV0{}, R"({"version":"v0","config":{"columns":[]}})"},
      {ValidationConfigV0{{column(std::nullopt, FormatType::Email, true)}, TableValidationV0{}},
       R"({"version":"v0","config":{"columns":[{"formatType":"EMAIL","allowNull":true}],"table":{}}})"},
      {ValidationConfigV0{{column("user_id", FormatType::String, false)},
                          TableValidationV0{std::nullopt, UniquenessValidationRule{{ColumnTuple{{0}}}}, std::nullopt}},
       R"({"version":"v0","config":{"columns":[{"name":"user_id","formatType":"STRING","allowNull":false}],)"
       R"("table":{"uniqueness":{"uniqueKeys":[{"columns":[0]}]}}}})"},
      {ValidationConfigV0{{column("n", FormatType::Float, false, HashingAlgorithm::Sha256Hex,
                                  NumericRangeRule{0.0, std::nullopt, std::nullopt, std::nullopt})},
                          TableValidationV0{false, std::nullopt, NumRowsValidationRule{1, 18446744073709551615u}}},
       R"({"version":"v0","config":{"columns":[{"name":"n","formatType":"FLOAT","allowNull":false,)"
       R"("hashWith":"SHA256_HEX","inRange":{"greaterThanEquals":0.0,"greaterThan":null,"lessThan":null,)"
       R"("lessThanEquals":null}}],"table":{"allowEmpty":false,"numRows":{"atLeast":1,)"
       R"("atMost":18446744073709551615}}}})"},
      // Bounds: shortest form that reads back, always with a fraction or an
      // exponent; bounds that are not finite are written as null.
      {ValidationConfigV0{{column(std::nullopt, FormatType::Integer, false, std::nullopt,
                                  NumericRangeRule{nan, -inf, 1e21, -2.5})},
                          std::nullopt},
       R"({"version":"v0","config":{"columns":[{"formatType":"INTEGER","allowNull":false,)"
       R"("inRange":{"greaterThanEquals":null,"greaterThan":null,"lessThan":1e21,"lessThanEquals":-2.5}}]}})"},
      {ValidationConfigV0{{column(std::nullopt, FormatType::Integer, false, std::nullopt,
                                  NumericRangeRule{1.0, 0.1, 123456789.0, 5e-324})},
                          std::nullopt},
       R"({"version":"v0","config":{"columns":[{"formatType":"INTEGER","allowNull":false,)"
       R"("inRange":{"greaterThanEquals":1.0,"greaterThan":0.1,"lessThan":123456789.0,"lessThanEquals":5e-324}}]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(kvl::json::to_string(c.config), c.written);
}

TEST(ColumnValidation, Reading) {
  const kvl::testing::JsonCase cases[] = {
      ok(R"({"allowNull":false,"formatType":"STRING","x":{"y":[1]}})", R"({"formatType":"STRING","allowNull":false})"),
      ok(R"({"formatType":"STRING","allowNull":true,"name":null,"hashWith":null,"inRange":null,"zz":1,"zz":2})",
         R"({"formatType":"STRING","allowNull":true})"),
      same(R"({"name":"c","formatType":"EMAIL","allowNull":true,"hashWith":"SHA256_HEX"})"),
      ok(R"({"formatType":"FLOAT","allowNull":false,"inRange":{"greaterThan":1,"lessThan":null,"x":0}})",
         R"({"formatType":"FLOAT","allowNull":false,"inRange":{"greaterThanEquals":null,"greaterThan":1.0,)"
         R"("lessThan":null,"lessThanEquals":null}})"),
      ok(R"(["c","EMAIL",true,null,null])", R"({"name":"c","formatType":"EMAIL","allowNull":true})"),
      ok(R"([null,"EMAIL",true,null,[null,-1,null,2e3]])",
         R"({"formatType":"EMAIL","allowNull":true,"inRange":{"greaterThanEquals":null,"greaterThan":-1.0,)"
         R"("lessThan":null,"lessThanEquals":2000.0}})"),
      err(R"({"formatType":"STRING"})", "missing field `allowNull` at line 1 column 23"),
      err(R"({"allowNull":true})", "missing field `formatType` at line 1 column 18"),
      err(R"({"formatType":"STRING","allowNull":true,"allowNull":false})",
          "duplicate field `allowNull` at line 1 column 51"),
      err(R"(["c","EMAIL",true])",
          "invalid length 3, expected struct ColumnValidationV0 with 5 elements at line 1 column 18"),
      err(R"(["c","EMAIL",true,null,null,1])", "trailing characters at line 1 column 29"),
      err(R"({"formatType":"STRING","allowNull":true,"inRange":[1,2,3]})",
          "invalid length 3, expected struct NumericRangeRule with 4 elements at line 1 column 57"),
      err("7", "invalid type: integer `7`, expected struct ColumnValidationV0 at line 1 column 1"),
  };
  for (const auto& c : cases) kvl::testing::expect_json_case<ColumnValidationV0>(c);
}

TEST(TableValidation, Reading) {
  const kvl::testing::JsonCase cases[] = {
      same("{}"),
      ok(R"({"allowEmpty":null,"uniqueness":null,"numRows":null})", "{}"),
      same(R"({"allowEmpty":true,"uniqueness":{"uniqueKeys":[{"columns":[0,1]},{"columns":[]}]},"numRows":{"atMost":3}})"),
      same(R"({"numRows":{"atLeast":1}})"),
      ok(R"({"numRows":{"atLeast":null,"atMost":null}})", R"({"numRows":{}})"),
      ok(R"([true,[[[[2]]]],[null,4]])",
         R"({"allowEmpty":true,"uniqueness":{"uniqueKeys":[{"columns":[2]}]},"numRows":{"atMost":4}})"),
      err(R"({"numRows":{"atLeast":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 24"),
      err(R"({"numRows":{"atLeast":1.5}})", "invalid type: floating point `1.5`, expected u64 at line 1 column 25"),
      err(R"({"uniqueness":{}})", "missing field `uniqueKeys` at line 1 column 16"),
      err(R"({"uniqueness":{"uniqueKeys":[{}]}})", "missing field `columns` at line 1 column 31"),
      err(R"({"allowEmpty":true,"numRows":5})",
          "invalid type: integer `5`, expected struct NumRowsValidationRule at line 1 column 30"),
      err(R"([true])", "invalid length 1, expected struct TableValidationV0 with 3 elements at line 1 column 6"),
      err(R"({"uniqueness":[]})",
          "invalid length 0, expected struct UniquenessValidationRule with 1 element at line 1 column 16"),
  };
  for (const auto& c : cases) kvl::testing::expect_json_case<TableValidationV0>(c);
}

TEST(ValidationConfig, WithHashFormatIfRequired) {
  const NumericRangeRule range{std::nullopt, 1.0, std::nullopt, std::nullopt};
  const TableValidationV0 table{true, UniquenessValidationRule{{ColumnTuple{{1, 0}}}}, std::nullopt};
  const ValidationConfig given(ValidationConfigV0{{
                                                      column("a", FormatType::String, true, HashingAlgorithm::Sha256Hex, range),
                                                      column("b", FormatType::Email, false),
                                                      column(std::nullopt, FormatType::HashSha256Hex, false),
                                                  },
                                                  table});
  const ValidationConfig want(ValidationConfigV0{{
                                                     column("a", FormatType::HashSha256Hex, true, std::nullopt, range),
                                                     column("b", FormatType::Email, false),
                                                     column(std::nullopt, FormatType::HashSha256Hex, false),
                                                 },
                                                 table});
  EXPECT_EQ(given.with_hash_format_if_required().config(), want.config());
  EXPECT_EQ(want.with_hash_format_if_required().config(), want.config());
}

TEST(StandardConfigs, Written) {
  using kvl::data_lab::v1::matching_validation_config;
  using kvl::data_lab::v6::demographics_validation_config;
  using kvl::data_lab::v6::segments_validation_config;
  const std::string hashed_matching =
      R"({"version":"v0","config":{"columns":[{"name":"user_id","formatType":"STRING","allowNull":false},)"
      R"({"name":"matching_id","formatType":"HASH_SHA256_HEX","allowNull":false}],)"
      R"("table":{"uniqueness":{"uniqueKeys":[{"columns":[0,1]}]}}}})";
  const struct {
    ValidationConfig config;
    std::string written;
  } cases[] = {
      {matching_validation_config(FormatType::Email, std::nullopt),
       R"({"version":"v0","config":{"columns":[{"name":"user_id","formatType":"STRING","allowNull":false},)"
       R"({"name":"matching_id","formatType":"EMAIL","allowNull":false}],)"
       R"("table":{"uniqueness":{"uniqueKeys":[{"columns":[0,1]}]}}}})"},
      {matching_validation_config(FormatType::String, HashingAlgorithm::Sha256Hex), hashed_matching},
      {matching_validation_config(FormatType::Email, HashingAlgorithm::Sha256Hex), hashed_matching},
      {matching_validation_config(FormatType::HashSha256Hex, std::nullopt), hashed_matching},
      {segments_validation_config(),
       R"({"version":"v0","config":{"columns":[{"name":"user_id","formatType":"STRING","allowNull":false},)"
       R"({"name":"segment","formatType":"STRING","allowNull":false}],)"
       R"("table":{"uniqueness":{"uniqueKeys":[{"columns":[0,1]}]}}}})"},
      {demographics_validation_config(),
       R"({"version":"v0","config":{"columns":[{"name":"user_id","formatType":"STRING","allowNull":false},)"
       R"({"name":"age","formatType":"STRING","allowNull":true},{"name":"gender","formatType":"STRING","allowNull":true}],)"
       R"("table":{"uniqueness":{"uniqueKeys":[{"columns":[0]}]}}}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kvl::json::to_string(c.config), c.written);
    EXPECT_EQ(kvl::json::to_string(c.config.with_hash_format_if_required()), c.written);
  }
}

}  // namespace
}  // namespace validation_config
