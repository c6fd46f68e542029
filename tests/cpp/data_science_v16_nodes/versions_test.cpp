// Versions 15 and 16: the same compiler except for the validation pipeline
// of table leaves.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvl/data_science/engine/resources.hpp"
#include "kvl/error/error.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/validation/v14/validation.hpp"
#include "kvl/validation/v15/validation.hpp"
#include "room.hpp"

namespace nodes_test {
namespace {

bool is_table_leaf(const NodeV9& node) {
  const auto* leaf = std::get_if<ds::node_model_v2::LeafNodeV2>(&node.kind);
  return leaf != nullptr && std::holds_alternative<ds::node_model_v2::TableLeafNodeV2>(leaf->kind);
}

// Elements, or the failure text, of compiling one node.
std::vector<ConfigurationElement> outcome(const Room& room, const std::string& id, Version version,
                                          std::string& failure) {
  try {
    return room.compile(id, version);
  } catch (const kvl::error::CompileError& e) {
    failure = e.message();
    return {};
  }
}

TEST(Versions, EveryKindButTableLeavesCompilesIdentically) {
  const auto& room = sample_room();
  std::size_t compared = 0;
  for (const auto& id : room.ids) {
    if (is_table_leaf(*room.nodes.at(id))) continue;
    std::string failure15, failure16;
    auto v15 = outcome(room, id, Version::V15, failure15);
    auto v16 = outcome(room, id, Version::V16, failure16);
    EXPECT_EQ(v15, v16) << id;
    EXPECT_EQ(failure15, failure16) << id;
    ++compared;
  }
  EXPECT_GT(compared, 40u);
}

struct TableCase {
  const char* node;
  bool force_spark;
  const char* validation_config;  // what the pipeline is asked to check
  const char* static_specification;
  bool drop_invalid_rows;
};

class TableLeaf : public ::testing::TestWithParam<TableCase> {};

// A table leaf is its leaf element followed by exactly what the version's
// validation pipeline appends for it.
TEST_P(TableLeaf, IsValidatedByItsVersionsPipeline) {
  const auto& c = GetParam();
  const auto& room = sample_room();
  const auto& node = *room.nodes.at(c.node);
  const auto config = kvl::json::from_text<::validation_config::ValidationConfig>(c.validation_config);
  for (auto version : {Version::V15, Version::V16}) {
    const std::string leaf_id = std::string(c.node) + "_leaf";
    std::vector<ConfigurationElement> expected(1);
    expected[0].id = leaf_id;
    auto& leaf = expected[0].element.set_ComputeNode();
    leaf.node_name = node.name + "_leaf";
    leaf.node.set_Leaf().is_required = std::get<ds::node_model_v2::LeafNodeV2>(node.kind).isRequired;
    kvl::validation::ElementIndex index;
    auto pipeline = version == Version::V15 ? &kvl::validation::v14::add_nodes_for_validation
                                            : &kvl::validation::v15::add_nodes_for_validation;
    pipeline(expected, index, leaf_id, c.node, config, c.static_specification, 2, "python", 2, false,
             c.force_spark, c.drop_invalid_rows);
    EXPECT_EQ(kvl::proto::debug_text(room.compile(c.node, version, c.force_spark)), kvl::proto::debug_text(expected))
        << (version == Version::V15 ? "v15" : "v16");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Leaves, TableLeaf,
    ::testing::Values(
        // The static specification is handed on unchecked, with the python protocol.
        TableCase{"t", false,
                  R"({"version":"v0","config":{"columns":[{"name":"a","formatType":"STRING","allowNull":false}],)"
                  R"("table":{}}})",
                  "nowhere", false},
        TableCase{"t", true,
                  R"({"version":"v0","config":{"columns":[{"name":"a","formatType":"STRING","allowNull":false}],)"
                  R"("table":{}}})",
                  "nowhere", false},
        TableCase{"td", false, R"({"version":"v0","config":{"columns":[],"table":{}}})", "static", true}),
    [](const auto& info) {
      return std::string(info.param.node) + (info.param.force_spark ? "_force_spark" : "");
    });

TEST(Versions, TheTwoPipelinesDiffer) {
  const auto& room = sample_room();
  EXPECT_NE(room.compile("td", Version::V15), room.compile("td", Version::V16));
}

TEST(Versions, PlaceTheSameTexts) {
  for (const char* role : {"python_wrapper", "match_script", "match_filter_script", "snowflake_requirements",
                           "snowflake_import_script", "compute_sql_pb2"}) {
    EXPECT_EQ(ds::engine::node_resource(std::string("data_science/v15/") + role),
              ds::engine::node_resource(std::string("data_science/v16/") + role))
        << role;
  }
}

}  // namespace
}  // namespace nodes_test
