// Requirement flags: what a data lab provides and what a media room
// consumes. A flag is an upper-case name with details; a `Requirements`
// value holds an optional and a required list of flags.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"

namespace kvl::feature {

// {"type":"SUPPORTED"}, {"type":"DATASET"} or {"type":"PROPERTY","value":text}.
// Two values are equal when they are the same kind and, for PROPERTY, their
// texts are equal byte for byte.
struct RequirementFlagValue : std::variant<std::monostate, std::monostate, std::string> {
  using variant::variant;
  enum Kind : std::size_t { Supported = 0, Dataset = 1, Property = 2 };

  static RequirementFlagValue supported() { return RequirementFlagValue(std::in_place_index<Supported>); }
  static RequirementFlagValue dataset() { return RequirementFlagValue(std::in_place_index<Dataset>); }
  static RequirementFlagValue property(std::string value) {
    return RequirementFlagValue(std::in_place_index<Property>, std::move(value));
  }

  Kind kind() const noexcept { return static_cast<Kind>(index()); }
  // The text of a PROPERTY value, nullptr for the other kinds.
  const std::string* property_value() const noexcept { return std::get_if<Property>(this); }

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return adjacently_tagged<RequirementFlagValue>("RequirementFlagValue", "type", "value",
                                                   unit_variant("SUPPORTED", "Supported"),
                                                   unit_variant("DATASET", "Dataset"),
                                                   newtype_variant("PROPERTY", "Property"));
  }
};

// Details as read: a well-formed value, or unknown when the JSON at
// "details" has any other shape. Reading never fails on the shape; an
// unknown value keeps nothing, is written as null and matches nothing.
struct KnownOrUnknownRequirementFlagValue : std::variant<RequirementFlagValue, kvl::json::Ignored> {
  using variant::variant;

  static KnownOrUnknownRequirementFlagValue unknown() {
    return KnownOrUnknownRequirementFlagValue(std::in_place_index<1>);
  }

  // The known value, or nullptr when unknown.
  const RequirementFlagValue* known() const noexcept { return std::get_if<0>(this); }

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return untagged<KnownOrUnknownRequirementFlagValue>("KnownOrUnknownRequirementFlagValue",
                                                        newtype_variant("", "Known"),
                                                        newtype_variant("", "Unknown"));
  }
};

// Equality of details: known values compare as values; an unknown value
// equals nothing, not even another unknown value.
bool details_match(const KnownOrUnknownRequirementFlagValue& a, const KnownOrUnknownRequirementFlagValue& b);

struct RequirementFlag {
  std::string name;
  KnownOrUnknownRequirementFlagValue details;

  // The flag `name` with details SUPPORTED.
  static RequirementFlag from_supported(std::string name);
  // "MATCHING_DATA_USER_ID_FORMAT" with the format's JSON name as PROPERTY.
  // Throws kvl::error::CompileError.
  static RequirementFlag from_matching_id_format(format_types::v0::FormatType format);
  // "MATCHING_DATA_USER_ID_HASHING_ALGORITHM" with PROPERTY "SHA256_HEX" when
  // an algorithm is given, "UNHASHED" when none is.
  static RequirementFlag from_matching_id_hashing_algorithm(
      std::optional<format_types::v0::HashingAlgorithm> algorithm);

  // Same name (byte for byte) and matching details.
  bool matches(const RequirementFlag& other) const;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RequirementFlag>("RequirementFlag", field("name", &RequirementFlag::name),
                                   field("details", &RequirementFlag::details));
  }
};

// Two ordered lists of flags; nothing sorts or deduplicates them.
struct Requirements {
  std::vector<RequirementFlag> optional;
  std::vector<RequirementFlag> required;

  // Whether the list holds an entry that matches the flag (same name, equal
  // details). A flag with unknown details is never contained.
  bool contains_optional(const RequirementFlag& flag) const;
  bool contains_required(const RequirementFlag& flag) const;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<Requirements>("Requirements", field("optional", &Requirements::optional),
                                field("required", &Requirements::required));
  }
};

// Two ordered lists of flag names, for example the datasets a room consumes:
// {"optional":[...],"required":[...]}.
struct RequirementList {
  std::vector<std::string> optional;
  std::vector<std::string> required;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<RequirementList>("RequirementList", field("optional", &RequirementList::optional),
                                   field("required", &RequirementList::required));
  }
  friend bool operator==(const RequirementList&, const RequirementList&) = default;
};

}  // namespace kvl::feature

// Read and written by the steps made in requirements.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::feature::RequirementFlagValue);
KVL_JSON_STEPS_ELSEWHERE(kvl::feature::KnownOrUnknownRequirementFlagValue);
KVL_JSON_STEPS_ELSEWHERE(kvl::feature::RequirementFlag);
KVL_JSON_STEPS_ELSEWHERE(kvl::feature::Requirements);
KVL_JSON_STEPS_ELSEWHERE(kvl::feature::RequirementList);
