// The steps of a version's graph made once: each step runs on the stand-in
// room for every combination of the features it reads (its switches, named
// here), when the version is first compiled. What a step reads besides them
// is the version's traits; what carries a room's own data is not in a step
// (graph.cpp builds it for every room).
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/ab_media/engine/context.hpp"
#include "kvl/ab_media/shared/features.hpp"
#include "kvl/proto/arena.hpp"
#include "kvl/validation/entry_points.hpp"

namespace kvl::ab_media::engine {
namespace {

using media::compile::Features;
using media::compile::FixedPart;
using media::compile::FixedVariants;
namespace flag = shared::flag;

constexpr std::string_view kDropInvalidRows = "ENABLE_DROP_INVALID_ROWS";

// A builder of the stand-in room with the features `features`.
struct StandIn {
  static const media::records::ConsumerRequirements& consumes() {
    static const media::records::ConsumerRequirements* const none = new media::records::ConsumerRequirements();
    return *none;
  }
  StandIn(const VersionTraits& traits, const Features& features)
      : builder(traits, media::compile::stand_in_compute(), consumes(), features) {
    builder.encode_grants = true;
  }
  AbMediaCompiler builder;
};

// The parts of the step `add` for every combination of `switches`: what it
// adds, and then, where the combination has the debug mode and
// `debug_nodes` asks for them, the log and timer-report nodes of its
// containers.
FixedVariants variants(const VersionTraits& traits, std::initializer_list<std::string_view> switches,
                       void (AbMediaCompiler::*add)(), bool debug_nodes) {
  return FixedVariants(switches, [&](const Features& features) {
    StandIn stand_in(traits, features);
    (stand_in.builder.*add)();
    std::vector<FixedPart> parts;
    parts.push_back(stand_in.builder.take_fixed_part());
    if (debug_nodes && shared::enable_debug_mode(features)) {
      stand_in.builder.add_debug_nodes();
      parts.push_back(stand_in.builder.take_fixed_part());
    }
    return parts;
  });
}

// The pipelines of the validated datasets, one part each, made in one room
// in element order: the first creates the room-wide nodes the others use.
// The configurations of the audiences and the matching table (the first
// two) are the room's.
FixedVariants validations(const VersionTraits& traits) {
  return FixedVariants({kDropInvalidRows}, [&](const Features& features) {
    StandIn stand_in(traits, features);
    std::vector<FixedPart> parts;
    const std::size_t datasets = stand_in.builder.validated_datasets().size();
    for (std::size_t i = 0; i < datasets; ++i) {
      stand_in.builder.add_validation(i);
      const std::string configuration = validation::get_validation_config_id(stand_in.builder.validated_datasets()[i]);
      const std::string_view openings[] = {configuration};
      parts.push_back(stand_in.builder.take_fixed_part(std::span(openings).first(i < 2 ? 1 : 0)));
    }
    return parts;
  });
}

FixedParts make(const VersionTraits& traits) {
  using C = AbMediaCompiler;
  return FixedParts{
      // Only the versions with the Python environment have its steps.
      .environment = traits.python_environment ? variants(traits, {}, &C::add_environment, false) : FixedVariants(),
      .validations = validations(traits),
      .ingestions = variants(traits, {flag::kDebugMode}, &C::add_ingestions, true),
      .base_computations = variants(traits, {flag::kDebugMode}, &C::add_base_computations, true),
      .lookalike = variants(traits,
                            {flag::kDebugMode, flag::kAdvertiserAudienceDownload, flag::kRemarketing,
                             flag::kRuleBasedAudiences},
                            &C::add_lookalike_nodes, true),
      .insights = variants(traits, {flag::kDebugMode}, &C::add_compute_insights_node, true),
      .audiences = variants(traits, {flag::kDebugMode, flag::kAdvertiserAudienceDownload}, &C::add_audience_nodes, true),
      .model_quality_report = variants(traits, {flag::kDebugMode}, &C::add_retrieve_model_quality_report, true),
      .environment_grants =
          traits.python_environment ? variants(traits, {}, &C::add_environment_grants, false) : FixedVariants(),
      .validation_debug_grants =
          traits.python_environment ? variants(traits, {}, &C::add_validation_debug_grants, false) : FixedVariants(),
      .base_grants = variants(traits, {flag::kAdvertiserAudienceDownload, flag::kDataPartner}, &C::add_base_grants,
                              false),
      .insights_grants = variants(traits, {}, &C::add_insights_grants, false),
      .lookalike_grants = variants(traits, {flag::kAdvertiserAudienceDownload}, &C::add_lookalike_grants, false),
      .audience_grants = variants(traits, {flag::kAdvertiserAudienceDownload}, &C::add_audience_grants, false),
      .model_quality_grants = variants(traits, {flag::kDebugMode}, &C::add_model_quality_grants, false),
  };
}

}  // namespace

const FixedParts& fixed_parts(const VersionTraits& traits) {
  return room_encoding::made_once(*traits.fixed, [&] { return make(traits); });
}

}  // namespace kvl::ab_media::engine
