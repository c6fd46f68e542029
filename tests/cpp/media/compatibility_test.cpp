#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvl/json/json.hpp"
#include "kvl/media/records/consumer_requirements.hpp"

namespace kvl::media::records {
namespace {

// Flags are written as JSON to keep the cases readable.
feature::Requirements provided(const char* json_text) { return json::from_text<feature::Requirements>(json_text); }
ConsumerRequirements consumes(const char* json_text) { return json::from_text<ConsumerRequirements>(json_text); }

#define SUPPORTED(name) R"({"name":")" name R"(","details":{"type":"SUPPORTED"}})"
#define DATASET(name) R"({"name":")" name R"(","details":{"type":"DATASET"}})"
#define PROPERTY(name, value) R"({"name":")" name R"(","details":{"type":"PROPERTY","value":")" value R"("}})"
#define UNKNOWN(name) R"({"name":")" name R"(","details":{"type":"LATER"}})"
#define HAS(flag) R"({"has":)" flag "}"

TEST(ConsumerRequirements, Compatibility) {
  const struct {
    const char* consumes;
    const char* provided;
    bool compatible;
  } cases[] = {
      // No condition: only data labs that require nothing.
      {R"({"optional":[]})", R"({"optional":[)" SUPPORTED("A") R"(],"required":[]})", true},
      {R"({"optional":[]})", R"({"optional":[],"required":[)" SUPPORTED("A") "]}", false},
      // Empty trees.
      {R"({"optional":[],"required":{"and":[]}})", R"({"optional":[],"required":[]})", true},
      {R"({"optional":[],"required":{"or":[]}})", R"({"optional":[],"required":[]})", false},
      {R"({"optional":[],"required":{"exclusiveOr":[]}})", R"({"optional":[],"required":[]})", false},
      // "or" of two flags.
      {R"({"optional":[],"required":{"or":[)" HAS(SUPPORTED("MATCHING_DATA")) "," HAS(SUPPORTED("SEGMENTS_DATA")) "]}}",
       R"({"optional":[)" SUPPORTED("SEGMENTS_DATA") R"(],"required":[]})", true},
      {R"({"optional":[],"required":{"or":[)" HAS(SUPPORTED("MATCHING_DATA")) "," HAS(SUPPORTED("SEGMENTS_DATA")) "]}}",
       R"({"optional":[)" SUPPORTED("SEGMENTS_DATA") R"(],"required":[)" SUPPORTED("OTHER") "]}", false},
      // A required flag the room names as optional.
      {R"({"optional":[)" DATASET("D") R"(],"required":{"or":[)" HAS(SUPPORTED("M")) "]}}",
       R"({"optional":[],"required":[)" SUPPORTED("M") "," DATASET("D") "]}", true},
      // "exclusiveOr" over two flags that are both provided.
      {R"({"optional":[],"required":{"exclusiveOr":[)" HAS(SUPPORTED("A")) "," HAS(SUPPORTED("B")) "]}}",
       R"({"optional":[)" SUPPORTED("A") "," SUPPORTED("B") R"(],"required":[]})", false},
      {R"({"optional":[],"required":{"exclusiveOr":[)" HAS(SUPPORTED("A")) "," HAS(SUPPORTED("B")) "]}}",
       R"({"optional":[)" SUPPORTED("B") R"(],"required":[]})", true},
      // "or" of an "and" of A and B, and C: A alone satisfies no top-level branch.
      {R"({"optional":[],"required":{"or":[{"and":[)" HAS(SUPPORTED("A")) "," HAS(SUPPORTED("B")) "]},"
           HAS(SUPPORTED("C")) "]}}",
       R"({"optional":[)" SUPPORTED("A") "," SUPPORTED("B") R"(],"required":[)" SUPPORTED("A") "," SUPPORTED("B") "]}",
       false},
      {R"({"optional":[],"required":{"or":[{"and":[)" HAS(SUPPORTED("A")) "," HAS(SUPPORTED("B")) "]},"
           HAS(SUPPORTED("C")) "]}}",
       R"({"optional":[)" SUPPORTED("A") "," SUPPORTED("B") R"(],"required":[]})", true},
      // A top-level "has" names its flag.
      {R"({"optional":[],"required":)" HAS(SUPPORTED("A")) "}", R"({"optional":[],"required":[)" SUPPORTED("A") "]}",
       true},
      // Details compare by kind and, for PROPERTY, byte for byte.
      {R"({"optional":[],"required":)" HAS(PROPERTY("F", "HASH")) "}",
       R"({"optional":[)" PROPERTY("F", "hash") R"(],"required":[]})", false},
      {R"({"optional":[],"required":)" HAS(SUPPORTED("F")) "}", R"({"optional":[)" DATASET("F") R"(],"required":[]})",
       false},
      {R"({"optional":[],"required":)" HAS(PROPERTY("F", "x")) "}",
       R"({"optional":[)" PROPERTY("F", "x") R"(],"required":[]})", true},
      // Unknown details match nothing, on either side.
      {R"({"optional":[],"required":)" HAS(UNKNOWN("F")) "}", R"({"optional":[)" UNKNOWN("F") R"(],"required":[]})",
       false},
      {R"({"optional":[)" UNKNOWN("U") R"(],"required":{"or":[)" HAS(SUPPORTED("M")) "]}}",
       R"({"optional":[)" SUPPORTED("M") R"(],"required":[)" UNKNOWN("U") "]}", false},
      {R"({"optional":[],"required":{"or":[{"and":[]}]}})", R"({"optional":[],"required":[)" UNKNOWN("U") "]}", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(consumes(c.consumes).is_compatible_with(provided(c.provided)), c.compatible)
        << c.consumes << " with " << c.provided;
  }
}

TEST(RequirementOp, MatchesAgainstTheWholeOfferedList) {
  const auto flags = provided(R"({"optional":[)" SUPPORTED("A") "," SUPPORTED("A") "," DATASET("B") R"(],"required":[]})");
  std::vector<const feature::RequirementFlag*> offered;
  for (const auto& f : flags.optional) offered.push_back(&f);
  const struct {
    const char* tree;
    bool matches;
  } cases[] = {
      {HAS(SUPPORTED("A")), true},
      {HAS(SUPPORTED("a")), false},
      {HAS(SUPPORTED("A ")), false},
      {R"({"and":[)" HAS(SUPPORTED("A")) "," HAS(DATASET("B")) "]}", true},
      {R"({"exclusiveOr":[)" HAS(SUPPORTED("A")) "," HAS(DATASET("C")) "]}", true},
      {R"({"exclusiveOr":[)" HAS(SUPPORTED("A")) "," HAS(DATASET("B")) "]}", false},
      {R"({"or":[{"or":[]},{"and":[{"and":[]}]}]})", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::from_text<RequirementOp>(c.tree).does_match(offered), c.matches) << c.tree;
  }
  EXPECT_FALSE(json::from_text<RequirementOp>(R"({"and":[)" HAS(SUPPORTED("A")) "]}").does_match({}));
  EXPECT_TRUE(json::from_text<RequirementOp>(R"({"and":[]})").does_match({}));
}

}  // namespace
}  // namespace kvl::media::records
