// The compiler state of lookalike computes 0 to 3: feature tests, the role
// permission lists and the node records' elements.
#include <gtest/gtest.h>

#include "kvl/media/compile/permissions.hpp"

#include <string>
#include <vector>

#include "kvl/lookalike_media/v3/compute/engine/compiler.hpp"
#include "kvl/proto/codec.hpp"

namespace {

using namespace kvl::lookalike_media::v3::compute;

template <class T>
class CompilerState : public ::testing::Test {};
using Versions = ::testing::Types<std::integral_constant<int, 1>, std::integral_constant<int, 2>,
                                  std::integral_constant<int, 3>>;
TYPED_TEST_SUITE(CompilerState, Versions);

template <int V>
records::StoredCompute<V> compute() {
  records::StoredCompute<V> c;
  c.driver_enclave_specification.id = "d";
  c.driver_enclave_specification.workerProtocol = 7;
  c.python_enclave_specification.id = "p";
  c.python_enclave_specification.workerProtocol = 9;
  return c;
}

TYPED_TEST(CompilerState, FeatureTestsMatchWholeEntriesExactly) {
  constexpr int V = TypeParam::value;
  const auto c = compute<V>();
  const kvl::feature::Requirements requirements;
  const std::vector<std::string> near_misses{"enable_debug_mode", "ENABLE_DEBUG_MODE ", "XENABLE_AUDIT_LOG_RETRIEVAL",
                                             "ENABLE_DEV_COMPUTATION"};
  engine::ComputeCompiler<V> off(c, near_misses, requirements);
  EXPECT_FALSE(off.enable_debug_mode() || off.enable_audit_log_retrieval() || off.enable_dev_computations() ||
               off.enable_model_performance_evaluation() || off.enable_rate_limiting_on_publish_dataset());
  const std::vector<std::string> all{"ENABLE_DEBUG_MODE", "ENABLE_AUDIT_LOG_RETRIEVAL", "ENABLE_DEV_COMPUTATIONS",
                                     "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"};
  engine::ComputeCompiler<V> on(c, all, requirements);
  EXPECT_TRUE(on.enable_debug_mode() && on.enable_audit_log_retrieval() && on.enable_dev_computations() &&
              on.enable_model_performance_evaluation());
  EXPECT_EQ(on.driver_attestation_specification_id, "attestation_specification-d");
  EXPECT_EQ(on.python_attestation_specification_id, "attestation_specification-p");
  EXPECT_EQ(on.driver_worker_protocol, 7u);
  EXPECT_EQ(on.python_worker_protocol, 9u);
}

TYPED_TEST(CompilerState, PermissionsFollowTheRoleFlagsWithoutDeduplication) {
  constexpr int V = TypeParam::value;
  const auto c = compute<V>();
  const std::vector<std::string> features;
  const kvl::feature::Requirements requirements;
  engine::ComputeCompiler<V> state(c, features, requirements);
  using kvl::media::compile::P::execute_compute;
  std::vector<engine::PermissionEntry> entries;
  entries.push_back({execute_compute("a"), false, true, false, false});
  entries.push_back({execute_compute("none"), false, false, false, false});
  entries.push_back({execute_compute("b"), true, false, false, true});
  entries.push_back({execute_compute("a"), false, true, false, false});
  state.add_permissions(std::move(entries));
  auto ids = [](const std::vector<data_room::Permission>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.permission.get_ExecuteComputePermission()->compute_node_id);
    return out;
  };
  EXPECT_EQ(ids(state.publisher_permissions), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(ids(state.advertiser_permissions), (std::vector<std::string>{"b"}));
  EXPECT_EQ(ids(state.agency_permissions), (std::vector<std::string>{"b"}));
  EXPECT_TRUE(state.observer_permissions.empty());
}

TEST(CompilerStateV0, FollowsNoDebugOrEvaluationFeature) {
  engine::ComputeOf<0> c;
  c.driver_enclave_specification.id = "d";
  c.python_enclave_specification.id = "p";
  const kvl::feature::Requirements requirements;
  const std::vector<std::string> all{"ENABLE_DEBUG_MODE", "ENABLE_MODEL_PERFORMANCE_EVALUATION",
                                     "ENABLE_AUDIT_LOG_RETRIEVAL", "ENABLE_DEV_COMPUTATIONS",
                                     "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"};
  engine::ComputeCompiler<0> state(c, all, requirements);
  EXPECT_FALSE(state.enable_debug_mode() || state.enable_model_performance_evaluation());
  EXPECT_TRUE(state.enable_audit_log_retrieval() && state.enable_dev_computations() &&
              state.enable_rate_limiting_on_publish_dataset());
}

TEST(DebugNodePermissions, LogThenTimerReportForAllRoles) {
  const auto entries = engine::debug_node_permissions("score_users");
  ASSERT_EQ(entries.size(), 4u);
  const char* nodes[] = {"score_users_log", "score_users_log", "score_users_timer_report", "score_users_timer_report"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& e = entries[i];
    EXPECT_TRUE(e.advertiser && e.publisher && e.observer && e.agency);
    const auto* execute = e.permission.permission.get_ExecuteComputePermission();
    const auto* retrieve = e.permission.permission.get_RetrieveComputeResultPermission();
    ASSERT_EQ(execute != nullptr, i % 2 == 0);
    EXPECT_EQ(execute ? execute->compute_node_id : retrieve->compute_node_id, nodes[i]);
  }
}

TEST(NodeRecords, ContainerAndStaticElements) {
  engine::ContainerNode node;
  node.name = "c";
  node.script_path = "/input/run.py";
  node.attestation_specification_id = "py";
  node.worker_protocol = 3;
  node.mount_points.push_back({});
  node.mount_points.back().path = "x";
  node.mount_points.back().dependency = "x";
  node.additional_dependencies = {"x"};
  node.use_worker_defaults = true;
  const auto element = std::move(node).into_element();
  const auto& branch = *element.element.get_ComputeNode()->node.get_Branch();
  EXPECT_EQ(branch.dependencies, (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(branch.output_format, data_room::ComputeNodeOutputFormat::Zip);
  const auto config = kvl::proto::decode_length_delimited<compute_container::ContainerWorkerConfiguration>(
      std::string_view(branch.config));
  const auto& image = *config.configuration.get_static_image();
  EXPECT_EQ(image.command, (std::vector<std::string>{"python3", "/input/run.py"}));
  EXPECT_FALSE(image.minimum_container_memory_size.has_value());
  EXPECT_FALSE(image.extra_chunk_cache_size_to_available_memory_ratio.has_value());

  const engine::StaticContentNode empty{"s", "", "drv", 1};
  const auto static_element = empty.to_element();
  const auto& static_branch = *static_element.element.get_ComputeNode()->node.get_Branch();
  EXPECT_EQ(static_element.id, "s");
  EXPECT_TRUE(static_branch.dependencies.empty());
  EXPECT_EQ(static_branch.output_format, data_room::ComputeNodeOutputFormat::Raw);
  // An empty content still uses the content form: field 2, empty message.
  EXPECT_EQ(std::string_view(static_branch.config), std::string_view("\x02\x12\x00", 3));
}

}  // namespace
