// The compile context of audience builder rooms of versions 4 to 7: what
// its builders do with inputs the node graph never gives them (script paths
// without a file name, repeated grants, unknown upstream ids).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvl/ab_media/engine/context.hpp"
#include "kvl/media/compile/permissions.hpp"
#include "kvl/ab_media/engine/version.hpp"
#include "kvl/error/error.hpp"

namespace {

using namespace kvl::ab_media;

struct Fixture {
  kvl::ab_media::data_room::AbMediaComputeOf<7> compute;
  kvl::media::records::ConsumerRequirements consumes;
  std::vector<std::string> features;
  Fixture() {
    compute.driverEnclaveSpecification.id = std::string(1, 'd');
    compute.driverEnclaveSpecification.workerProtocol = 1;
    compute.pythonEnclaveSpecification.id = std::string(1, 'p');
    compute.pythonEnclaveSpecification.workerProtocol = 2;
  }
};

std::vector<std::string> ids(const engine::AbMediaCompiler& c) {
  std::vector<std::string> out;
  for (const auto& e : c.elements) out.push_back(e.id);
  return out;
}

TEST(AbMediaCompiler, ScriptPathsWithoutAFileNameAreRefusedAfterTheActivationNode) {
  Fixture f;
  const auto view = engine::ComputeView::of(f.compute);
  for (const char* path : {"", "/", ".", "..", "/input/.."}) {
    engine::AbMediaCompiler c(engine::version_traits(7), view, f.consumes, f.features);
    try {
      c.add_container_node({{}, {}, "n", path});
      FAIL() << path;
    } catch (const kvl::error::CompileError& e) {
      EXPECT_STREQ(e.what(), "Unable to get file name") << path;
    }
    EXPECT_EQ(ids(c), std::vector<std::string>{"n_env_activation_script"}) << path;
  }
  // A trailing "/" is ignored; extra dependencies follow the mounts, repeats kept.
  engine::AbMediaCompiler c(engine::version_traits(7), view, f.consumes, f.features);
  c.add_container_node({{engine::mount("a", "x")}, {"x", "y"}, "n", "/input/run.py/"});
  EXPECT_EQ(ids(c), (std::vector<std::string>{"n_env_activation_script", "n"}));
  const auto* branch = c.elements.back().element.get_ComputeNode()->node.get_Branch();
  ASSERT_NE(branch, nullptr);
  EXPECT_EQ(branch->dependencies, (std::vector<std::string>{"x", "zv_media_vud_python_env_create",
                                                            "n_env_activation_script", "x", "y"}));
  EXPECT_EQ(c.container_node_ids, std::vector<std::string>{"n"});
}

TEST(AbMediaCompiler, GrantsKeepTheirOrderAndRepeats) {
  Fixture f;
  const auto view = engine::ComputeView::of(f.compute);
  engine::AbMediaCompiler c(engine::version_traits(7), view, f.consumes, f.features);
  auto grant = [](const char* id, bool advertiser, bool model_quality) {
    return engine::Grant(kvl::media::compile::P::execute_compute(id),
                           {advertiser, false, false, false, false, model_quality});
  };
  c.add_permissions({grant("a", true, true), grant("b", true, false), grant("a", true, true)});
  auto targets = [](const std::vector<::data_room::Permission>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.permission.get_ExecuteComputePermission()->compute_node_id);
    return out;
  };
  EXPECT_EQ(targets(c.advertiser_permissions), (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_EQ(targets(c.model_quality_permissions), (std::vector<std::string>{"a", "a"}));
  EXPECT_TRUE(c.publisher_permissions.empty());
}

TEST(AbMediaCompiler, LogNodesAreAddedForAnyIdAndNotRecordedAsContainers) {
  Fixture f;
  const auto view = engine::ComputeView::of(f.compute);
  engine::AbMediaCompiler c(engine::version_traits(7), view, f.consumes, f.features);
  c.add_container_log_node("missing");
  c.add_container_log_node("missing");
  c.add_timer_report_node("missing");
  EXPECT_EQ(ids(c), (std::vector<std::string>{"missing_log", "missing_log", "missing_timer_report"}));
  EXPECT_TRUE(c.container_node_ids.empty());
}

}  // namespace
