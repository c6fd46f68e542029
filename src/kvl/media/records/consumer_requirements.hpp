// What a media insights or audience builder room needs from the data lab
// that feeds it: optional flags it can use, and a boolean tree over the
// flags it requires. The data lab's side is a kvl::feature::Requirements.
#pragma once

#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "kvl/feature/requirements.hpp"
#include "kvl/json/json.hpp"

namespace kvl::media::records {

// A node of a requirement tree: {"or":[...]}, {"and":[...]},
// {"exclusiveOr":[...]} or {"has":flag}.
struct RequirementOp : std::variant<std::vector<RequirementOp>, std::vector<RequirementOp>,
                                    std::vector<RequirementOp>, feature::RequirementFlag> {
  using variant::variant;
  enum Kind : std::size_t { Or = 0, And = 1, ExclusiveOr = 2, Has = 3 };

  static RequirementOp any_of(std::vector<RequirementOp> children) {
    return RequirementOp(std::in_place_index<Or>, std::move(children));
  }
  static RequirementOp all_of(std::vector<RequirementOp> children) {
    return RequirementOp(std::in_place_index<And>, std::move(children));
  }
  static RequirementOp exactly_one_of(std::vector<RequirementOp> children) {
    return RequirementOp(std::in_place_index<ExclusiveOr>, std::move(children));
  }
  static RequirementOp has(feature::RequirementFlag flag) {
    return RequirementOp(std::in_place_index<Has>, std::move(flag));
  }

  Kind kind() const noexcept { return static_cast<Kind>(index()); }
  // The children of an "or", "and" or "exclusiveOr" node; nullptr for "has".
  const std::vector<RequirementOp>* children() const noexcept;

  // Whether the tree holds over the offered flags. "or" stops at the first
  // true child (none: false), "and" at the first false one (none: true),
  // "exclusiveOr" counts every child and wants exactly one true; "has" is
  // true when an offered flag has the same name and equal known details.
  // A flag with unknown details never matches, on either side.
  bool does_match(std::span<const feature::RequirementFlag* const> offered) const;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<RequirementOp>("RequirementOp", newtype_variant("or", "Or"),
                                            newtype_variant("and", "And"),
                                            newtype_variant("exclusiveOr", "ExclusiveOr"),
                                            newtype_variant("has", "Has"));
  }
};

struct ConsumerRequirements {
  std::vector<feature::RequirementFlag> optional;
  // Absent: the room sets no condition on the data lab's flags.
  std::optional<RequirementOp> required;

  // Whether a data lab that provides `provided` can feed the room:
  // - its flags, optional and required together, satisfy the required tree;
  // - every flag the data lab requires is named by the room, that is, it is
  //   one of the room's optional flags, or a top-level branch of the
  //   required tree holds for that flag alone.
  bool is_compatible_with(const feature::Requirements& provided) const;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ConsumerRequirements>("ConsumerRequirements",
                                        field("optional", &ConsumerRequirements::optional),
                                        field("required", &ConsumerRequirements::required));
  }
};

}  // namespace kvl::media::records

// Read and written by the steps made in consumer_requirements.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::media::records::RequirementOp);
KVL_JSON_STEPS_ELSEWHERE(kvl::media::records::ConsumerRequirements);
