// The node builders of the media insights compile context, for the edge
// cases that a whole room does not reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvl/codec/base64.hpp"
#include "kvl/media_insights/engine/version.hpp"
#include "kvl/proto/codec.hpp"
#include "kvl/proto/compute_container.pb.hpp"
#include "kvl/proto/static_content.pb.hpp"

namespace kvl::media_insights::engine {
namespace {

struct Fixture {
  data_room::MediaInsightsComputeOf<5> record;
  ComputeView view;
  Fixture() {
    record.driverEnclaveSpecification.id = "driver";
    record.pythonEnclaveSpecification.id = "python";
    record.pythonEnclaveSpecification.workerProtocol = 0;
    view = ComputeView::of(record);
  }
};

compute_container::StaticImage image_of(const ::data_room::ConfigurationElement& element) {
  const auto& branch = *element.element.get_ComputeNode()->node.get_Branch();
  auto config = proto::decode_length_delimited<compute_container::ContainerWorkerConfiguration>(branch.config.str());
  return *config.configuration.get_static_image();
}

TEST(MediaInsightsBuilders, IngestionNodesAndTheContainerIds) {
  Fixture f;
  const std::vector<std::string> features;
  MediaInsightsCompiler context(version_traits(5), f.view, features);
  context.add_ingestion_node("ingest_segments", "script", "segments", false);
  context.add_ingestion_node("ingest_audiences", "script", "audiences", true);
  context.add_ingest_matching_node();
  context.add_report_node();
  EXPECT_EQ(context.container_node_ids,
            (std::vector<std::string>{"ingest_segments", "ingest_audiences", "ingest_matching"}));
  std::vector<std::string> ids;
  for (const auto& e : context.elements) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"ingest_segments_script", "ingest_segments", "ingest_audiences_script",
                                           "ingest_audiences", "ingest_matching_script", "ingest_matching",
                                           "ingest_audiences_report"}));
  const auto& plain = *context.elements[1].element.get_ComputeNode()->node.get_Branch();
  EXPECT_EQ(plain.dependencies,
            (std::vector<std::string>{"ingest_segments_script", "segments", "zv_media_vud", "lm_vud_config.json"}));
  const auto& validated = *context.elements[3].element.get_ComputeNode()->node.get_Branch();
  EXPECT_EQ(validated.dependencies.back(), "audiences_validation_check");
  // A worker protocol of 0 still gives a present protocol.
  ASSERT_TRUE(validated.protocol.has_value());
  EXPECT_EQ(validated.protocol->version, 0u);
  EXPECT_FALSE(image_of(context.elements[3]).minimum_container_memory_size.has_value());
}

TEST(MediaInsightsBuilders, Version3AsksForMemoryOnItsIngestion) {
  Fixture f;
  const std::vector<std::string> features;
  MediaInsightsCompiler context(version_traits(3), f.view, features);
  context.add_ingestion_node("ingest_demographics", "script", "demographics", false);
  const auto image = image_of(context.elements[1]);
  EXPECT_EQ(image.minimum_container_memory_size, std::optional<std::uint64_t>(2147483648ULL));
  EXPECT_EQ(image.extra_chunk_cache_size_to_available_memory_ratio, std::optional<float>(1.0f));
}

TEST(MediaInsightsBuilders, TheDebugFlagIsAWholeEntryMatch) {
  Fixture f;
  const struct {
    std::vector<std::string> features;
    bool logs;
  } cases[] = {
      {{"ENABLE_DEBUG_MODE"}, true},
      {{"enable_debug_mode"}, false},
      {{"ENABLE_DEBUG_MODE_X"}, false},
      {{"ENABLE_DEBUG"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    MediaInsightsCompiler context(version_traits(5), f.view, c.features);
    context.add_retrieve_model_quality_report();
    context.add_report_node();
    const auto container = image_of(context.elements[1]);
    EXPECT_EQ(container.enable_logs_on_error, c.logs);
    EXPECT_EQ(container.enable_logs_on_success, c.logs);
    const auto report = image_of(context.elements[2]);
    EXPECT_TRUE(report.enable_logs_on_error && report.enable_logs_on_success);
  }
}

TEST(MediaInsightsBuilders, EmptyStaticContentStillHasAConfiguration) {
  Fixture f;
  const std::vector<std::string> features;
  MediaInsightsCompiler context(version_traits(4), f.view, features);
  context.add_static_node("empty", "");
  const auto& branch = *context.elements[0].element.get_ComputeNode()->node.get_Branch();
  const auto config = proto::decode_length_delimited<StaticContentWorkerConfiguration>(branch.config.str());
  ASSERT_NE(config.source.get_content(), nullptr);
  EXPECT_EQ(config.source.get_content()->content, "");
  EXPECT_EQ(branch.output_format, ::data_room::ComputeNodeOutputFormat::Raw);
  EXPECT_EQ(branch.attestation_specification_id, "attestation_specification-driver");
}

TEST(MediaInsightsBuilders, PermissionsGoToTheFlaggedRolesInOrder) {
  Fixture f;
  const std::vector<std::string> features;
  MediaInsightsCompiler context(version_traits(5), f.view, features);
  context.add_permissions({{P::execute_compute("a"), Roles{true, false, false, false, true, false}},
                           {P::leaf_crud("b"), Roles{true, true, false, false, false, true}}});
  context.add_permissions({{P::execute_compute("a"), Roles{true, false, false, false, false, false}}});
  EXPECT_EQ(context.advertiser_permissions.size(), 3u);  // granted twice: listed twice
  EXPECT_EQ(context.publisher_permissions, (std::vector<::data_room::Permission>{P::leaf_crud("b")}));
  EXPECT_EQ(context.data_partner_permissions, (std::vector<::data_room::Permission>{P::execute_compute("a")}));
  EXPECT_EQ(context.model_quality_permissions, (std::vector<::data_room::Permission>{P::leaf_crud("b")}));
  EXPECT_TRUE(context.observer_permissions.empty() && context.agency_permissions.empty());
  EXPECT_TRUE(MediaInsightsCompiler::enable_model_performance_evaluation(
      {"ENABLE_LOOKALIKE", "ENABLE_MODEL_PERFORMANCE_EVALUATION"}));
  EXPECT_FALSE(MediaInsightsCompiler::enable_model_performance_evaluation({"ENABLE_MODEL_PERFORMANCE_EVALUATION"}));
}

TEST(MediaInsightsCompile, EveryVersionCompilesAWholeRoom) {
  Fixture f;
  const std::string attestation =
      "ZhJkCiA00s5XndNTTO4/TrOseE2cR3HRA3E3wxwFCfIQVVO8xxJADqDXK9JCbSM7/o0ABwrjlvcQF1OJm5bnJy60fYmVGImbbwciEeMTpRP15TtG"
      "h1JqZgBcj/Nik81sY+5nPm+gqQ==";
  f.record.driverEnclaveSpecification.attestationProtoBase64 = attestation;
  f.record.pythonEnclaveSpecification.attestationProtoBase64 = attestation;
  f.record.mainAdvertiserEmail = "adv";
  f.record.mainPublisherEmail = "pub";
  f.record.advertiserEmails = {"adv", "adv2"};
  f.record.publisherEmails = {"pub"};
  f.record.dataPartnerEmails = std::vector<std::string>{"dp"};
  f.view = ComputeView::of(f.record);
  const std::vector<std::string> features = {
      "ENABLE_LOOKALIKE", "ENABLE_RETARGETING", "ENABLE_EXCLUSION_TARGETING", "ENABLE_INSIGHTS", "ENABLE_DEBUG_MODE",
      "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DATA_PARTNER"};
  for (std::uint32_t version : {3u, 4u, 5u}) {
    const auto room = compile(version_traits(version), f.view, features);
    const auto& elements = room.initial_configuration->elements;
    ASSERT_GT(elements.size(), 100u);
    EXPECT_EQ(elements.back().id, std::string("permission_velmora_") + std::string(MODEL_QUALITY_EMAIL));
    // Both advertisers hold the same list: the copy and the moved original.
    const auto* first = elements[elements.size() - 5].element.get_UserPermission();
    const auto* second = elements[elements.size() - 4].element.get_UserPermission();
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_EQ(first->email, "adv");
    EXPECT_FALSE(first->permissions.empty());
    EXPECT_EQ(first->permissions, second->permissions);
  }
}

}  // namespace
}  // namespace kvl::media_insights::engine
