// The dependency walk with a stop set, which only the parameter payloads use.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvl/ab_media/audience/dependencies.hpp"
#include "kvl/json/json.hpp"

namespace {

using kvl::ab_media::audience::Audience;
using kvl::ab_media::audience::get_audience_dependencies;
using kvl::ab_media::audience::IdSet;

std::vector<Audience> list(std::initializer_list<const char*> texts) {
  std::vector<Audience> out;
  for (const char* t : texts) out.push_back(kvl::json::from_text<Audience>(t));
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// T -> L -> S -> A, and T -> B through a combinator; B -> S.
const auto kAudiences = list({
    R"({"kind":"rulebased","id":"T","source_ref":"L","combine":[{"operator":"union","source_ref":"B"}]})",
    R"({"kind":"lookalike","id":"L","source_ref":"S","reach":5})",
    R"({"kind":"rulebased","id":"S","source_ref":"A"})",
    R"({"kind":"rulebased","id":"B","source_ref":"S"})",
    R"({"kind":"advertiser","id":"A","audience_type":"t"})",
});

TEST(AbMediaDependencies, StopSetCutsTheWalk) {
  using V = std::vector<std::string>;
  EXPECT_EQ(sorted(get_audience_dependencies("T", kAudiences)), (V{"A", "B", "L", "S"}));
  // S stays reachable around L, through B.
  EXPECT_EQ(sorted(get_audience_dependencies("T", kAudiences, IdSet{"L"})), (V{"A", "B", "S"}));
  EXPECT_EQ(sorted(get_audience_dependencies("T", kAudiences, IdSet{"L", "B"})), V{});
  EXPECT_EQ(sorted(get_audience_dependencies("T", kAudiences, IdSet{"S"})), (V{"B", "L"}));
  EXPECT_EQ(get_audience_dependencies("T", kAudiences, IdSet{"T"}), V{});
}

TEST(AbMediaDependencies, AStoppedAudienceIsNotWalkedBackToTheTarget) {
  auto cyclic = list({R"({"kind":"rulebased","id":"T","source_ref":"X"})",
                      R"({"kind":"rulebased","id":"X","source_ref":"T"})"});
  EXPECT_THROW(get_audience_dependencies("T", cyclic), kvl::ab_media::audience::DependencyError);
  EXPECT_EQ(get_audience_dependencies("T", cyclic, IdSet{"X"}), std::vector<std::string>{});
  EXPECT_EQ(get_audience_dependencies("X", cyclic, IdSet{"T"}), std::vector<std::string>{});
}

}  // namespace
