#include <gtest/gtest.h>

#include "json_case.hpp"
#include "kvl/error/error.hpp"
#include "kvl/feature/requirements.hpp"

namespace kvl::feature {
namespace {

using format_types::v0::FormatType;
using format_types::v0::HashingAlgorithm;
using testing::err;
using testing::ok;
using testing::same;

std::string flag_with(const std::string& details) { return R"({"name":"X","details":)" + details + "}"; }

TEST(RequirementFlag, Reading) {
  const testing::JsonCase cases[] = {
      same(R"({"name":"MATCHING_DATA","details":{"type":"SUPPORTED"}})"),
      same(flag_with(R"({"type":"PROPERTY","value":"a"})")),
      ok(flag_with(R"({"type":"DATASET","extra":1})"), flag_with(R"({"type":"DATASET"})")),
      ok(flag_with(R"({"value":"a","type":"PROPERTY"})"), flag_with(R"({"type":"PROPERTY","value":"a"})")),
      ok(flag_with(R"({"type":"SUPPORTED","value":null})"), flag_with(R"({"type":"SUPPORTED"})")),
      // Array forms of the details, with the kind by name or by position.
      ok(flag_with(R"(["PROPERTY","STRING"])"), flag_with(R"({"type":"PROPERTY","value":"STRING"})")),
      ok(flag_with(R"(["SUPPORTED",null])"), flag_with(R"({"type":"SUPPORTED"})")),
      ok(flag_with(R"([2,"p"])"), flag_with(R"({"type":"PROPERTY","value":"p"})")),
      ok(flag_with(R"([1,null])"), flag_with(R"({"type":"DATASET"})")),
      // Details of any other shape are unknown, written as null.
      ok(flag_with(R"({"type":"NEW_KIND","value":[1]})"), flag_with("null")),
      ok(flag_with(R"({"type":"PROPERTY"})"), flag_with("null")),
      ok(flag_with(R"({"type":"PROPERTY","value":5})"), flag_with("null")),
      ok(flag_with(R"({"type":"SUPPORTED","value":"x"})"), flag_with("null")),
      ok(flag_with(R"({"type":"supported"})"), flag_with("null")),
      ok(flag_with(R"({"type":"SUPPORTED","type":"SUPPORTED"})"), flag_with("null")),
      ok(flag_with(R"(["SUPPORTED"])"), flag_with("null")),
      ok(flag_with(R"(["PROPERTY","a","b"])"), flag_with("null")),
      ok(flag_with(R"("SUPPORTED")"), flag_with("null")),
      ok(flag_with("7"), flag_with("null")),
      same(flag_with("null")),
      // The flag itself.
      ok(R"(["MATCHING_DATA",{"type":"SUPPORTED"}])", R"({"name":"MATCHING_DATA","details":{"type":"SUPPORTED"}})"),
      ok(R"({"note":{"deep":[1,{}]},"details":{"type":"DATASET"},"name":"X"})", flag_with(R"({"type":"DATASET"})")),
      err(R"({"name":"X"})", "missing field `details` at line 1 column 12"),
      err(R"({"details":null})", "missing field `name` at line 1 column 16"),
      err(R"({"name":1,"details":null})", "invalid type: integer `1`, expected a string at line 1 column 9"),
      err(R"({"name":"a","name":"b","details":null})", "duplicate field `name` at line 1 column 18"),
      // Malformed text inside the details is refused, not read as unknown.
      err(flag_with(R"({"type":})"), "expected value at line 1 column 31"),
  };
  for (const auto& c : cases) testing::expect_json_case<RequirementFlag>(c);
}

TEST(Requirements, Reading) {
  const testing::JsonCase cases[] = {
      ok(R"({"optional": [], "required": [], "note": 1})", R"({"optional":[],"required":[]})"),
      ok("[[],[]]", R"({"optional":[],"required":[]})"),
      same(R"({"optional":[{"name":"A","details":null}],"required":[{"name":"B","details":{"type":"DATASET"}},)"
           R"({"name":"B","details":{"type":"DATASET"}}]})"),
      err(R"({"optional": []})", "missing field `required` at line 1 column 16"),
      err("{}", "missing field `optional` at line 1 column 2"),
      err("[[]]", "invalid length 1, expected struct Requirements with 2 elements at line 1 column 4"),
      err(R"({"optional":{},"required":[]})", "invalid type: map, expected a sequence at line 1 column 12"),
  };
  for (const auto& c : cases) testing::expect_json_case<Requirements>(c);
}

TEST(RequirementFlag, Constructors) {
  EXPECT_EQ(json::to_string(RequirementFlag::from_supported("MATCHING_DATA")),
            R"({"name":"MATCHING_DATA","details":{"type":"SUPPORTED"}})");
  EXPECT_EQ(json::to_string(RequirementFlag::from_matching_id_hashing_algorithm(std::nullopt)),
            R"({"name":"MATCHING_DATA_USER_ID_HASHING_ALGORITHM","details":{"type":"PROPERTY","value":"UNHASHED"}})");
  EXPECT_EQ(json::to_string(RequirementFlag::from_matching_id_hashing_algorithm(HashingAlgorithm::Sha256Hex)),
            R"({"name":"MATCHING_DATA_USER_ID_HASHING_ALGORITHM","details":{"type":"PROPERTY","value":"SHA256_HEX"}})");
  EXPECT_EQ(json::to_string(RequirementFlag::from_matching_id_format(FormatType::HashSha256Hex)),
            R"({"name":"MATCHING_DATA_USER_ID_FORMAT","details":{"type":"PROPERTY","value":"HASH_SHA256_HEX"}})");
  EXPECT_EQ(json::to_string(RequirementFlag::from_matching_id_format(FormatType::DateIso8601)),
            R"({"name":"MATCHING_DATA_USER_ID_FORMAT","details":{"type":"PROPERTY","value":"DATE_ISO8601"}})");
}

TEST(Requirements, Membership) {
  const auto flag = [](const char* text) { return json::from_text<RequirementFlag>(text); };
  const Requirements lists = json::from_text<Requirements>(
      R"({"optional":[{"name":"MATCHING_DATA_USER_ID_FORMAT","details":{"type":"PROPERTY","value":"STRING"}},)"
      R"({"name":"UNKNOWN","details":{"type":"NEW"}}],)"
      R"("required":[{"name":"MATCHING_DATA","details":{"type":"SUPPORTED"}},)"
      R"({"name":"SEGMENTS","details":{"type":"DATASET"}}]})");
  const struct {
    RequirementFlag query;
    bool in_optional;
    bool in_required;
  } cases[] = {
      {RequirementFlag::from_supported("MATCHING_DATA"), false, true},
      {flag(R"({"name":"MATCHING_DATA","details":{"type":"SUPPORTED"}})"), false, true},
      {RequirementFlag::from_supported("matching_data"), false, false},
      {flag(R"({"name":"MATCHING_DATA","details":{"type":"DATASET"}})"), false, false},
      {flag(R"({"name":"SEGMENTS","details":{"type":"DATASET"}})"), false, true},
      {flag(R"({"name":"SEGMENTS","details":{"type":"PROPERTY","value":""}})"), false, false},
      {RequirementFlag::from_matching_id_format(FormatType::String), true, false},
      {RequirementFlag::from_matching_id_format(FormatType::HashSha256Hex), false, false},
      // Unknown details never match, not even the very same unknown entry.
      {flag(R"({"name":"UNKNOWN","details":{"type":"NEW"}})"), false, false},
      {flag(R"({"name":"MATCHING_DATA","details":null})"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(json::to_string(c.query));
    EXPECT_EQ(lists.contains_optional(c.query), c.in_optional);
    EXPECT_EQ(lists.contains_required(c.query), c.in_required);
  }
  EXPECT_FALSE(Requirements{}.contains_required(RequirementFlag::from_supported("MATCHING_DATA")));
}

TEST(RequirementList, WritesNamesInOrder) {
  EXPECT_EQ(json::to_string(RequirementList{{"B", "A"}, {}}), R"({"optional":["B","A"],"required":[]})");
}

}  // namespace
}  // namespace kvl::feature
