// The steps of a version's graph made once: each step runs on the stand-in
// room for every combination of the features it reads (its switches, named
// here), when the version is first compiled. What a step reads besides them
// is the version's traits; what carries a room's own data is not in a step
// (graph.cpp builds it for every room).
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "kvl/media_insights/engine/context.hpp"
#include "kvl/proto/arena.hpp"
#include "kvl/validation/entry_points.hpp"

namespace kvl::media_insights::engine {
namespace {

using media::compile::FixedPart;
using media::compile::Features;
using media::compile::FixedVariants;

constexpr std::string_view kDebugMode = "ENABLE_DEBUG_MODE";

// The parts of the step `add` for every combination of `switches`: what it
// adds, and then, where the combination has the debug mode and
// `debug_nodes` asks for them, the log and timer-report nodes of its
// containers.
FixedVariants variants(const VersionTraits& traits, std::initializer_list<std::string_view> switches,
                       void (MediaInsightsCompiler::*add)(), bool debug_nodes,
                       std::span<const std::string_view> openings = {}) {
  return FixedVariants(switches, [&](const Features& features) {
    MediaInsightsCompiler stand_in(traits, media::compile::stand_in_compute(), features);
    stand_in.encode_grants = true;
    (stand_in.*add)();
    std::vector<FixedPart> parts;
    parts.push_back(stand_in.take_fixed_part(openings));
    if (debug_nodes && media::compile::has_feature(features, kDebugMode)) {
      stand_in.add_debug_nodes();
      parts.push_back(stand_in.take_fixed_part());
    }
    return parts;
  });
}

FixedParts make(const VersionTraits& traits) {
  using C = MediaInsightsCompiler;
  const std::string configuration = validation::get_validation_config_id("audiences");
  const std::string_view openings[] = {configuration};
  return FixedParts{
      .audiences_validation = variants(traits, {}, &C::add_audiences_validation, false, openings),
      .base = variants(traits, {kDebugMode}, &C::add_base_nodes, true),
      .lookalike = variants(traits, {kDebugMode}, &C::add_lookalike_nodes, true),
      .insights = variants(traits, {kDebugMode}, &C::add_insights_node, true),
      .audiences = variants(traits,
                            {kDebugMode, "ENABLE_LOOKALIKE", "ENABLE_RETARGETING", "ENABLE_EXCLUSION_TARGETING",
                             "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"},
                            &C::add_audience_nodes, true),
      .model_quality_report = variants(traits, {kDebugMode}, &C::add_retrieve_model_quality_report, true),
      .base_grants = variants(traits, {"ENABLE_DATA_PARTNER", "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"},
                              &C::add_base_grants, false),
      .insights_grants = variants(traits, {}, &C::add_insights_grants, false),
      .audience_grants = variants(traits, {"ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD"}, &C::add_audience_grants, false),
      .model_quality_grants = variants(traits, {}, &C::add_model_quality_grants, false),
  };
}

}  // namespace

const FixedParts& fixed_parts(const VersionTraits& traits) {
  return room_encoding::made_once(*traits.fixed, [&] { return make(traits); });
}

}  // namespace kvl::media_insights::engine
