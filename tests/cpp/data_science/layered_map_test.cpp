// The shared-layer map against a plain map under the same insertions, with
// copies taken along the way that must keep what they saw.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvl/data_science/shared/layered_map.hpp"

namespace {

using Map = kvl::data_science::shared::LayeredMap<int>;

void expect_same(const Map& map, const std::map<std::string, int>& expected, int keys) {
  EXPECT_EQ(map.size(), expected.size());
  for (int k = 0; k < keys; ++k) {
    const std::string key = std::string("k").append(std::to_string(k));
    auto it = expected.find(key);
    auto found = map.find(key);
    if (it == expected.end()) {
      EXPECT_EQ(found, map.end()) << key;
    } else {
      ASSERT_NE(found, map.end()) << key;
      EXPECT_EQ(found->first, key);
      EXPECT_EQ(found->second, it->second) << key;
    }
  }
}

TEST(LayeredMap, CopiesKeepWhatTheySawWhateverIsAddedLater) {
  Map map;
  std::map<std::string, int> plain;
  std::vector<std::pair<Map, std::map<std::string, int>>> snapshots;
  for (int i = 0; i < 600; ++i) {
    const std::string key = std::string("k").append(std::to_string(i % 450));
    if (i % 3 == 0) {
      map.insert_or_assign(key, i);
      plain.insert_or_assign(key, i);
    } else {
      EXPECT_EQ(map.try_emplace(key, i), plain.try_emplace(key, i).second) << i;
    }
    if (i % 37 == 0) snapshots.emplace_back(map, plain);
  }
  expect_same(map, plain, 460);
  // A copy that is added to does not change the map it came from.
  auto& [copy, expected] = snapshots[3];
  Map grown = copy;
  grown.insert_or_assign("k0", -1);
  grown.try_emplace("new", 7);
  expect_same(copy, expected, 460);
  for (const auto& [snapshot, seen] : snapshots) expect_same(snapshot, seen, 460);
  EXPECT_EQ(grown.at("k0"), -1);
  EXPECT_EQ(grown.size(), expected.size() + 1);
  EXPECT_THROW(copy.at("new"), std::out_of_range);
}

// An entry found stays put while its layer grows (the compilers keep the
// pointers find() gives while adding nodes).
TEST(LayeredMap, EntriesStayPutWhileTheirLayerGrows) {
  Map map;
  map.insert_or_assign("first", 1);
  const auto* first = map.find("first");
  for (int i = 0; i < 5000; ++i) map.try_emplace(std::string("k").append(std::to_string(i)), i);
  EXPECT_EQ(map.find("first"), first);
  EXPECT_EQ(first->first, "first");
  EXPECT_EQ(first->second, 1);
  map.insert_or_assign("first", 2);
  EXPECT_EQ(map.find("first"), first);
  EXPECT_EQ(first->second, 2);
  EXPECT_EQ(map.size(), 5001u);
  EXPECT_EQ(map.find("k4999")->second, 4999);
  EXPECT_EQ(map.find("k5000"), map.end());
}

}  // namespace
