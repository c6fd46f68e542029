// The helpers every audience builder compiler shares: feature tests,
// permission helpers, the advertiser dataset's validation rules and the
// worker configuration file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvl/ab_media/shared/features.hpp"
#include "kvl/media/compile/permissions.hpp"
#include "kvl/media/records/advertiser_validation_config.hpp"
#include "kvl/ab_media/engine/config_file.hpp"
#include "kvl/json/json.hpp"

namespace {

using namespace kvl::ab_media;
using shared::Features;

TEST(AbMediaFeatures, OnlyTheExactNameSwitchesAFlagOn) {
  EXPECT_FALSE(shared::enable_insights({}));
  for (const char* near : {"enable_insights", "ENABLE_INSIGHTS ", "ENABLE_INSIGHTS_X", "ENABLE_INSIGHT", ""}) {
    EXPECT_FALSE(shared::enable_insights({near})) << near;
  }
  EXPECT_TRUE(shared::enable_insights({"X", "ENABLE_INSIGHTS", "ENABLE_INSIGHTS"}));
  EXPECT_TRUE(shared::enable_ruled_based_audiences({"ENABLE_RULE_BASED_AUDIENCES"}));
}

TEST(AbMediaFeatures, EveryTestReadsItsOwnFlag) {
  struct Case {
    bool (*test)(const Features&);
    const char* flag;
  };
  const Case cases[] = {
      {shared::enable_debug_mode, "ENABLE_DEBUG_MODE"},
      {shared::enable_insights, "ENABLE_INSIGHTS"},
      {shared::enable_remarketing, "ENABLE_REMARKETING"},
      {shared::enable_lookalike_audiences, "ENABLE_LOOKALIKE_AUDIENCES"},
      {shared::enable_ruled_based_audiences, "ENABLE_RULE_BASED_AUDIENCES"},
      {shared::enable_rate_limiting_on_publish_dataset, "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"},
      {shared::enable_data_partner, "ENABLE_DATA_PARTNER"},
      {shared::enable_advertiser_audience_download, "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.test({c.flag})) << c.flag;
    for (const auto& other : cases) {
      if (other.flag != c.flag) {
        EXPECT_FALSE(c.test({other.flag})) << c.flag << " on " << other.flag;
      }
    }
  }
}

TEST(AbMediaFeatures, ModelEvaluationNeedsLookalikeAudiences) {
  EXPECT_FALSE(shared::enable_model_performance_evaluation({"ENABLE_MODEL_PERFORMANCE_EVALUATION"}));
  EXPECT_FALSE(shared::enable_lookalike_audiences({"ENABLE_MODEL_PERFORMANCE_EVALUATION"}));
  EXPECT_TRUE(shared::enable_model_performance_evaluation(
      {"ENABLE_LOOKALIKE_AUDIENCES", "X", "ENABLE_MODEL_PERFORMANCE_EVALUATION"}));
  EXPECT_TRUE(shared::enable_model_performance_evaluation(
      {"ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_LOOKALIKE_AUDIENCES"}));
}

TEST(AbMediaPermissions, EachHelperBuildsItsKind) {
  auto execute = kvl::media::compile::P::execute_compute("node");
  auto leaf = kvl::media::compile::P::leaf_crud("node");
  auto retrieve = kvl::media::compile::P::retrieve_compute_result("node");
  EXPECT_EQ(execute.permission.number(), 1u);
  EXPECT_EQ(leaf.permission.number(), 2u);
  EXPECT_EQ(retrieve.permission.number(), 12u);
  EXPECT_EQ(execute.permission.get_ExecuteComputePermission()->compute_node_id, "node");
  EXPECT_EQ(leaf.permission.get_LeafCrudPermission()->leaf_node_id, "node");
  EXPECT_EQ(retrieve.permission.get_RetrieveComputeResultPermission()->compute_node_id, "node");
  EXPECT_FALSE(execute == retrieve);
  EXPECT_EQ(kvl::media::compile::P::leaf_crud("").permission.get_LeafCrudPermission()->leaf_node_id, "");
}

TEST(AbMediaValidation, AdvertiserDatasetRules) {
  using format_types::v0::FormatType;
  EXPECT_EQ(kvl::json::to_string(kvl::media::records::advertiser_validation_config(FormatType::String, kvl::media::records::AudienceRows::UniquePerMatchingIdAndType)),
            R"({"version":"v0","config":{"columns":[)"
            R"({"name":"matching_id","formatType":"STRING","allowNull":false},)"
            R"({"name":"audience_type","formatType":"STRING","allowNull":false}],)"
            R"("table":{"uniqueness":{"uniqueKeys":[{"columns":[0,1]}]}}}})");
  auto hashed = kvl::json::to_string(kvl::media::records::advertiser_validation_config(FormatType::HashSha256Hex, kvl::media::records::AudienceRows::UniquePerMatchingIdAndType));
  EXPECT_NE(hashed.find(R"({"name":"matching_id","formatType":"HASH_SHA256_HEX","allowNull":false})"),
            std::string::npos);
  EXPECT_NE(hashed.find(R"({"name":"audience_type","formatType":"STRING","allowNull":false})"), std::string::npos);
}

TEST(AbMediaConfigFile, WrittenCompactWithEveryKey) {
  engine::AbMediaConfigV0 config;
  config.enable_remarketing = true;
  config.enable_insights = true;
  EXPECT_EQ(engine::write_config_file(config),
            R"({"modelEvaluation":null,"enableDebugMode":false,"enableRemarketing":true,"enableInsights":true,)"
            R"("enableLookalikeAudiences":false,"enableHideAbsoluteAudienceSizes":false,)"
            R"("enableRuleBasedAudiences":false})");
  config.model_evaluation = kvl::media::records::ModelEvaluationConfig{};
  EXPECT_EQ(engine::write_config_file(config).substr(0, 60),
            R"({"modelEvaluation":{"preScopeMerge":[],"postScopeMerge":[]},)");
}

std::string read_error(std::string_view text) {
  try {
    kvl::json::from_text<kvl::media::records::ModelEvaluationConfig>(text);
  } catch (const kvl::json::Error& e) {
    return e.description();
  }
  return "";
}

TEST(AbMediaModelEvaluation, ReadingKeepsOrderAndRepetitions) {
  auto config = kvl::json::from_text<kvl::media::records::ModelEvaluationConfig>(
      R"({"extra":1,"postScopeMerge":[],"preScopeMerge":["JACCARD","JACCARD",{"ROC_CURVE":null}]})");
  using T = kvl::media::records::ModelEvaluationType;
  EXPECT_EQ(config.pre_scope_merge, (std::vector<T>{T::Jaccard, T::Jaccard, T::RocCurve}));
  EXPECT_EQ(kvl::json::to_string(config),
            R"({"preScopeMerge":["JACCARD","JACCARD","ROC_CURVE"],"postScopeMerge":[]})");
  EXPECT_EQ(kvl::json::from_text<kvl::media::records::ModelEvaluationConfig>(R"([["DISTANCE_TO_EMBEDDING"],[]])").pre_scope_merge,
            std::vector<T>{T::DistanceToEmbedding});
}

TEST(AbMediaModelEvaluation, ReadingErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `preScopeMerge`"},
      {R"({"preScopeMerge":[]})", "missing field `postScopeMerge`"},
      {R"({"preScopeMerge":[],"preScopeMerge":[]})", "duplicate field `preScopeMerge`"},
      {R"([[]])", "invalid length 1, expected struct ModelEvaluationConfig with 2 elements"},
      {R"([[],[],[]])", "trailing characters"},
      {R"({"preScopeMerge":["jaccard"],"postScopeMerge":[]})",
       "unknown variant `jaccard`, expected one of `ROC_CURVE`, `DISTANCE_TO_EMBEDDING`, `JACCARD`"},
      {R"(null)", "invalid type: null, expected struct ModelEvaluationConfig"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error(text), error) << text;
}

}  // namespace
