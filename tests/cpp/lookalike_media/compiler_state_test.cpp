// The compiler state of lookalike computes 0 to 3: feature tests, the role
// permission lists, the fixed debug grants and the node builders' elements.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "kvl/error/error.hpp"
#include "kvl/lookalike_media/legacy/compiler.hpp"

#include "kvl/lookalike_media/engine/context.hpp"
#include "kvl/lookalike_media/data_room/vud.hpp"
#include "kvl/media/compile/permissions.hpp"
#include "kvl/proto/codec.hpp"

namespace {

namespace engine = kvl::lookalike_media::engine;
using kvl::media::compile::ComputeView;
using kvl::media::compile::Grant;
using kvl::media::compile::Roles;

class CompilerState : public ::testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Versions, CompilerState, ::testing::Values(1u, 2u, 3u));

// A compute whose enclaves are "d" (protocol 7) and "p" (protocol 9).
struct Compute {
  kvl::lookalike_media::data_room::LookalikeComputeOf<3> record;
  ComputeView view;
  Compute() {
    record.driverEnclaveSpecification.id = "d";
    record.driverEnclaveSpecification.workerProtocol = 7;
    record.pythonEnclaveSpecification.id = "p";
    record.pythonEnclaveSpecification.workerProtocol = 9;
    view = ComputeView::of(record);
  }
};

TEST_P(CompilerState, FeatureTestsMatchWholeEntriesExactly) {
  const Compute c;
  const std::vector<std::string> near_misses{"enable_debug_mode", "ENABLE_DEBUG_MODE ", "XENABLE_AUDIT_LOG_RETRIEVAL",
                                             "ENABLE_DEV_COMPUTATION"};
  engine::LookalikeCompiler off(engine::version_traits(GetParam()), c.view, near_misses);
  EXPECT_FALSE(off.enable_debug_mode() || off.enable_audit_log_retrieval() || off.enable_dev_computations() ||
               off.enable_model_performance_evaluation() || off.enable_rate_limiting_on_publish_dataset() ||
               off.container_logs);
  const std::vector<std::string> all{"ENABLE_DEBUG_MODE", "ENABLE_AUDIT_LOG_RETRIEVAL", "ENABLE_DEV_COMPUTATIONS",
                                     "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"};
  engine::LookalikeCompiler on(engine::version_traits(GetParam()), c.view, all);
  EXPECT_TRUE(on.enable_debug_mode() && on.enable_audit_log_retrieval() && on.enable_dev_computations() &&
              on.enable_model_performance_evaluation() && on.container_logs);
  EXPECT_EQ(on.driver_attestation_id, "attestation_specification-d");
  EXPECT_EQ(on.python_attestation_id, "attestation_specification-p");
  EXPECT_EQ(on.driver_worker_protocol, 7u);
  EXPECT_EQ(on.python_worker_protocol, 9u);
}

TEST_P(CompilerState, PermissionsFollowTheRoleFlagsWithoutDeduplication) {
  const Compute c;
  const std::vector<std::string> features;
  engine::LookalikeCompiler state(engine::version_traits(GetParam()), c.view, features);
  using kvl::media::compile::P::execute_compute;
  std::vector<Grant> grants;
  grants.emplace_back(execute_compute("a"), Roles{false, true, false, false});
  grants.emplace_back(execute_compute("none"), Roles{});
  grants.emplace_back(execute_compute("b"), Roles{true, false, false, true});
  grants.emplace_back(execute_compute("a"), Roles{false, true, false, false});
  state.add_permissions(std::move(grants));
  auto ids = [](const std::vector<::data_room::Permission>& list) {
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
  const Compute c;
  const std::vector<std::string> all{"ENABLE_DEBUG_MODE", "ENABLE_MODEL_PERFORMANCE_EVALUATION",
                                     "ENABLE_AUDIT_LOG_RETRIEVAL", "ENABLE_DEV_COMPUTATIONS",
                                     "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"};
  engine::LookalikeCompiler state(engine::version_traits(0), c.view, all);
  EXPECT_FALSE(state.enable_debug_mode() || state.enable_model_performance_evaluation() || state.container_logs);
  EXPECT_TRUE(state.enable_audit_log_retrieval() && state.enable_dev_computations() &&
              state.enable_rate_limiting_on_publish_dataset());
}

TEST(DebugNodePermissions, LogThenTimerReportForAllRoles) {
  const auto& grants = engine::fixed_parts(engine::version_traits(3)).debug_grants.grants;
  // "score_users" is the third node debugged.
  ASSERT_GE(grants.size(), 12u);
  const char* nodes[] = {"score_users_log", "score_users_log", "score_users_timer_report", "score_users_timer_report"};
  for (std::size_t i = 0; i < 4; ++i) {
    const Grant& g = grants[8 + i];
    EXPECT_TRUE(g.roles.advertiser && g.roles.publisher && g.roles.observer && g.roles.agency);
    EXPECT_FALSE(g.roles.data_partner || g.roles.model_quality);
    const auto* execute = g.permission.permission.get_ExecuteComputePermission();
    const auto* retrieve = g.permission.permission.get_RetrieveComputeResultPermission();
    ASSERT_EQ(execute != nullptr, i % 2 == 0);
    EXPECT_EQ(execute ? execute->compute_node_id : retrieve->compute_node_id, nodes[i]);
  }
}

TEST(NodeRecords, ContainerAndStaticElements) {
  const Compute c;
  const std::vector<std::string> features;
  engine::LookalikeCompiler state(engine::version_traits(3), c.view, features);
  kvl::media::compile::ContainerNode node;
  node.name = "c";
  node.command = {"python3", "/input/run.py"};
  node.mount_points.push_back(kvl::media::compile::mount("x", "x"));
  node.additional_dependencies = {"x"};
  // The elements lend the fixed node's encoding: it outlives them.
  const auto fixed = kvl::media::compile::fixed_container(node, false);
  state.add_fixed_container(fixed);
  state.add_static_node("s", "");
  ASSERT_EQ(state.elements.size(), 2u);

  const auto& element = state.elements[0];
  const auto& branch = *element.element.get_ComputeNode()->node.get_Branch();
  EXPECT_EQ(element.id, "c");
  EXPECT_EQ(branch.dependencies, (std::vector<std::string>{"x", "x"}));
  EXPECT_EQ(branch.output_format, ::data_room::ComputeNodeOutputFormat::Zip);
  EXPECT_EQ(branch.attestation_specification_id, "attestation_specification-p");
  const auto config = kvl::proto::decode_length_delimited<compute_container::ContainerWorkerConfiguration>(
      std::string_view(branch.config));
  const auto& image = *config.configuration.get_static_image();
  EXPECT_EQ(image.command, (std::vector<std::string>{"python3", "/input/run.py"}));
  EXPECT_FALSE(image.minimum_container_memory_size.has_value());
  EXPECT_FALSE(image.extra_chunk_cache_size_to_available_memory_ratio.has_value());

  const auto& static_element = state.elements[1];
  const auto& static_branch = *static_element.element.get_ComputeNode()->node.get_Branch();
  EXPECT_EQ(static_element.id, "s");
  EXPECT_TRUE(static_branch.dependencies.empty());
  EXPECT_EQ(static_branch.output_format, ::data_room::ComputeNodeOutputFormat::Raw);
  EXPECT_EQ(static_branch.attestation_specification_id, "attestation_specification-d");
  // An empty content still uses the content form: field 2, empty message.
  EXPECT_EQ(std::string_view(static_branch.config), std::string_view("\x02\x12\x00", 3));
}

// The family's role checks: lists quoted as a message's debug text quotes
// them (U+088F escaped), and the e-mail shared by two roles named in the
// computes' hash-set order, in the flat rooms' list order.
TEST(RoleChecks, QuoteAndNameAsTheFamilyDoes) {
  const auto refusal = [](const engine::VersionTraits& traits, const ComputeView& view) {
    const std::vector<std::string> features;  // the compiler keeps a reference
    try {
      engine::LookalikeCompiler state(traits, view, features);
      state.add_compute_nodes();
      state.finish();
    } catch (const kvl::error::CompileError& e) {
      return e.message();
    }
    return std::string();
  };
  const auto& flat = kvl::lookalike_media::legacy::version_traits(1);
  for (const auto* traits : {&engine::version_traits(0), &engine::version_traits(3), &flat}) {
    Compute c;
    // A length-delimited, empty attestation specification.
    c.record.driverEnclaveSpecification.attestationProtoBase64 = "AA==";
    c.record.pythonEnclaveSpecification.attestationProtoBase64 = "AA==";
    c.record.mainAdvertiserEmail = "adv@x.io";
    c.record.mainPublisherEmail = "pub@x.io";
    c.record.publisherEmails = {"pub@x.io"};
    c.record.advertiserEmails = {"a\xe0\xa2\x8f@x.io"};
    c.view = ComputeView::of(c.record);
    EXPECT_EQ(refusal(*traits, c.view),
              "User adv@x.io is set as the main advertiser, however is not listed in the advertiser list "
              "[\"a\\u{88f}@x.io\"]");

    c.record.advertiserEmails = {"adv@x.io", "s1@x.io", "s2@x.io", "s3@x.io", "s4@x.io"};
    c.record.observerEmails = {"s4@x.io", "s3@x.io", "s2@x.io", "s1@x.io", "obs@x.io"};
    c.view = ComputeView::of(c.record);
    std::string named = "s1@x.io";
    if (traits != &flat) {
      const std::unordered_set<std::string_view> set(c.record.advertiserEmails.begin(), c.record.advertiserEmails.end());
      named.clear();
      for (std::string_view email : set)
        if (named.empty() && email != "adv@x.io") named = std::string(email);
    }
    EXPECT_EQ(refusal(*traits, c.view), "User " + named + " cannot have multiple roles");
  }
}

}  // namespace
