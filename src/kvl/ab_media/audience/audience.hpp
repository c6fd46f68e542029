// Audience definitions of an audience builder room: advertiser audiences,
// lookalike audiences grown from another audience, and rule-based audiences
// cut out of another audience by filters and combined with further ones.
//
// The system never evaluates these records: it reads them, follows their
// references (dependencies.hpp), clears their changeable data and writes them
// back for the enclave (payloads.hpp). Keys are snake_case; every absent
// optional value is written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kvl/json/json.hpp"

namespace kvl::ab_media::audience {

// Stands for all users of the publisher; names no audience and is never
// looked up, reported or walked through.
inline constexpr std::string_view kAllPublisherUsers = "ALL_PUBLISHER_USERS";

// ---- filters and combinators of rule-based audiences

enum class FilterOperator : std::uint8_t { ContainsAnyOf, ContainsNoneOf, ContainsAllOf, Empty, NotEmpty };
constexpr auto kvl_json(kvl::json::type_tag<FilterOperator>) {
  using namespace kvl::json;
  return unit_enum<FilterOperator>("FilterOperator",
                                   unit_value("contains_any_of", FilterOperator::ContainsAnyOf, "ContainsAnyOf"),
                                   unit_value("contains_none_of", FilterOperator::ContainsNoneOf, "ContainsNoneOf"),
                                   unit_value("contains_all_of", FilterOperator::ContainsAllOf, "ContainsAllOf"),
                                   unit_value("empty", FilterOperator::Empty, "Empty"),
                                   unit_value("not_empty", FilterOperator::NotEmpty, "NotEmpty"));
}

enum class BooleanOp : std::uint8_t { And, Or };
constexpr auto kvl_json(kvl::json::type_tag<BooleanOp>) {
  using namespace kvl::json;
  return unit_enum<BooleanOp>("BooleanOp", unit_value("and", BooleanOp::And, "And"),
                              unit_value("or", BooleanOp::Or, "Or"));
}

enum class CombineOperator : std::uint8_t { Intersect, Union, Diff };
constexpr auto kvl_json(kvl::json::type_tag<CombineOperator>) {
  using namespace kvl::json;
  return unit_enum<CombineOperator>("CombineOperator", unit_value("intersect", CombineOperator::Intersect, "Intersect"),
                                    unit_value("union", CombineOperator::Union, "Union"),
                                    unit_value("diff", CombineOperator::Diff, "Diff"));
}

// One attribute condition. An absent "values" and an empty one differ.
struct AudienceFilter {
  FilterOperator op = FilterOperator::ContainsAnyOf;
  std::string attribute;
  std::optional<std::vector<std::string>> values;
  friend bool operator==(const AudienceFilter&, const AudienceFilter&) = default;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<AudienceFilter>("AudienceFilter", field("operator", &AudienceFilter::op),
                                  field("attribute", &AudienceFilter::attribute),
                                  field("values", &AudienceFilter::values));
  }
};

// Conditions joined by one boolean operator.
struct AudienceFilters {
  BooleanOp boolean_op = BooleanOp::And;
  std::vector<AudienceFilter> filters;
  friend bool operator==(const AudienceFilters&, const AudienceFilters&) = default;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<AudienceFilters>("AudienceFilters", field("boolean_op", &AudienceFilters::boolean_op),
                                   field("filters", &AudienceFilters::filters));
  }
};

// One step of a rule-based audience's "combine" list: the audience named by
// source_ref, narrowed by its filters, combined with the set so far.
struct AudienceCombinator {
  CombineOperator op = CombineOperator::Intersect;
  std::string source_ref;
  std::optional<AudienceFilters> filters;
  friend bool operator==(const AudienceCombinator&, const AudienceCombinator&) = default;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<AudienceCombinator>("AudienceCombinator", field("operator", &AudienceCombinator::op),
                                      field("source_ref", &AudienceCombinator::source_ref),
                                      field("filters", &AudienceCombinator::filters));
  }
};

// ---- audience records

enum class Status : std::uint8_t { Ready, Published, PublishedAsIntermediate };
constexpr auto kvl_json(kvl::json::type_tag<Status>) {
  using namespace kvl::json;
  return unit_enum<Status>("Status", unit_value("ready", Status::Ready, "Ready"),
                           unit_value("published", Status::Published, "Published"),
                           unit_value("published_as_intermediate", Status::PublishedAsIntermediate,
                                      "PublishedAsIntermediate"));
}

// What may change about an audience without changing who is in it.
struct MutableAudienceData {
  std::string name;
  Status status = Status::Ready;
  std::optional<std::string> created_at;
  friend bool operator==(const MutableAudienceData&, const MutableAudienceData&) = default;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<MutableAudienceData>("MutableAudienceData", field("name", &MutableAudienceData::name),
                                       field("status", &MutableAudienceData::status),
                                       field("created_at", &MutableAudienceData::created_at));
  }
};

struct AdvertiserAudience {
  std::string id;
  std::string audience_type;
  std::optional<std::uint32_t> audience_size;
  std::optional<MutableAudienceData> mutable_data;
  friend bool operator==(const AdvertiserAudience&, const AdvertiserAudience&) = default;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    // The size may be left off the array form: ["advertiser", id, type] then
    // lacks only "mutable".
    return record<AdvertiserAudience>("Advertiser", field("id", &AdvertiserAudience::id),
                                      field("audience_type", &AdvertiserAudience::audience_type),
                                      field("audience_size", &AdvertiserAudience::audience_size, defaulted),
                                      field("mutable", &AdvertiserAudience::mutable_data));
  }
};

struct LookalikeAudience {
  std::string id;
  std::string source_ref;
  std::uint32_t reach = 0;
  std::optional<bool> exclude_seed_audience;
  std::optional<MutableAudienceData> mutable_data;
  friend bool operator==(const LookalikeAudience&, const LookalikeAudience&) = default;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<LookalikeAudience>("Lookalike", field("id", &LookalikeAudience::id),
                                     field("source_ref", &LookalikeAudience::source_ref),
                                     field("reach", &LookalikeAudience::reach),
                                     field("exclude_seed_audience", &LookalikeAudience::exclude_seed_audience),
                                     field("mutable", &LookalikeAudience::mutable_data));
  }
};

struct RuleBasedAudience {
  std::string id;
  std::string source_ref;
  std::optional<AudienceFilters> filters;
  std::optional<std::vector<AudienceCombinator>> combine;
  std::optional<MutableAudienceData> mutable_data;
  friend bool operator==(const RuleBasedAudience&, const RuleBasedAudience&) = default;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RuleBasedAudience>("RuleBased", field("id", &RuleBasedAudience::id),
                                     field("source_ref", &RuleBasedAudience::source_ref),
                                     field("filters", &RuleBasedAudience::filters),
                                     field("combine", &RuleBasedAudience::combine),
                                     field("mutable", &RuleBasedAudience::mutable_data));
  }
};

// One audience, internally tagged by "kind" (the tag may stand anywhere in
// the object, or first in the array form).
struct Audience : std::variant<AdvertiserAudience, LookalikeAudience, RuleBasedAudience> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return internally_tagged<Audience>("Audience", "kind", struct_variant("advertiser", "Advertiser"),
                                       struct_variant("lookalike", "Lookalike"),
                                       struct_variant("rulebased", "RuleBased"));
  }

  const std::string& id() const;
  bool is_lookalike() const { return index() == 1; }
  // The ids the audience is built from: nothing for an advertiser audience,
  // the source for a lookalike one, the source then every combinator's source
  // in list order for a rule-based one.
  std::vector<std::string_view> prerequisites() const;
  // The ids this audience names as its own source (not a combinator's).
  const std::string* own_source() const;
  // A copy with "mutable" absent.
  Audience without_mutable_fields() const;
};

// Consumes the list; each element loses its changeable data, order kept.
std::vector<Audience> strip_mutable_entries_from_audiences(std::vector<Audience> audiences);

}  // namespace kvl::ab_media::audience

// Read and written by the steps made in audience.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::FilterOperator);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::BooleanOp);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::CombineOperator);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::AudienceFilter);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::AudienceFilters);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::AudienceCombinator);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::Status);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::MutableAudienceData);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::AdvertiserAudience);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::LookalikeAudience);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::RuleBasedAudience);
KVL_JSON_STEPS_ELSEWHERE(kvl::ab_media::audience::Audience);
