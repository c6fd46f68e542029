#include "kvl/data_lab/compiler/compatibility.hpp"

#include <utility>
#include <vector>

#include "kvl/ab_media/data_room/data_room.hpp"
#include "kvl/data_lab/compiler/data_lab.hpp"
#include "kvl/lookalike_media/data_room/data_room.hpp"
#include "kvl/media_insights/data_room/data_room.hpp"

namespace kvl::data_lab::compiler {

using media::records::ConsumerRequirements;
using media::records::RequirementOp;

bool is_compatible_with(const DataLab& data_lab, const ConsumerRequirements& consumes) {
  return consumes.is_compatible_with(data_lab.provided_requirements());
}

ConsumerRequirements consumer_requirements_of(const feature::Requirements& requirements) {
  ConsumerRequirements consumes{requirements.optional, std::nullopt};
  if (!requirements.required.empty()) {
    std::vector<RequirementOp> each;
    each.reserve(requirements.required.size());
    for (const auto& flag : requirements.required) each.push_back(RequirementOp::has(flag));
    consumes.required = RequirementOp::all_of(std::move(each));
  }
  return consumes;
}

bool is_data_lab_compatible_with_media_insights_vud_serialized(std::string_view data_lab, std::string_view vud) {
  const DataLab lab = parse_data_lab(data_lab);
  return is_compatible_with(lab, media_insights::data_room::FrontEnd::read(vud).inner().consumes);
}

bool is_data_lab_compatible_with_ab_media_vud_serialized(std::string_view data_lab, std::string_view vud) {
  const DataLab lab = parse_data_lab(data_lab);
  return is_compatible_with(lab, ab_media::data_room::FrontEnd::read(vud).inner().consumes);
}

bool is_data_lab_compatible_with_lookalike_media_vud_serialized(std::string_view data_lab, std::string_view vud) {
  const DataLab lab = parse_data_lab(data_lab);
  namespace lm = lookalike_media::data_room;
  return is_compatible_with(lab, consumer_requirements_of(lm::requirements(lm::read_room(vud))));
}

}  // namespace kvl::data_lab::compiler
