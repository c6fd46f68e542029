#include "kvl/feature/requirements.hpp"

#include <algorithm>

#include "kvl/error/error.hpp"

namespace kvl::feature {
namespace {

bool list_contains(const std::vector<RequirementFlag>& list, const RequirementFlag& flag) {
  if (!flag.details.known()) return false;
  return std::any_of(list.begin(), list.end(), [&](const RequirementFlag& entry) { return entry.matches(flag); });
}

}  // namespace

bool details_match(const KnownOrUnknownRequirementFlagValue& a, const KnownOrUnknownRequirementFlagValue& b) {
  const RequirementFlagValue* x = a.known();
  const RequirementFlagValue* y = b.known();
  return x != nullptr && y != nullptr && *x == *y;
}

RequirementFlag RequirementFlag::from_supported(std::string name) {
  return RequirementFlag{std::move(name), RequirementFlagValue::supported()};
}

RequirementFlag RequirementFlag::from_matching_id_format(format_types::v0::FormatType format) {
  json::Value value;
  try {
    value = json::to_value(format);
  } catch (const json::Error& e) {
    throw error::CompileError(e);
  }
  if (!value.is_string()) {
    throw error::CompileError("Cannot convert format type '" + format_types::v0::display(format) +
                              "' to a string value");
  }
  return RequirementFlag{"MATCHING_DATA_USER_ID_FORMAT", RequirementFlagValue::property(value.as_string())};
}

RequirementFlag RequirementFlag::from_matching_id_hashing_algorithm(
    std::optional<format_types::v0::HashingAlgorithm> algorithm) {
  // The value is fixed text: there is a single hashing algorithm.
  return RequirementFlag{"MATCHING_DATA_USER_ID_HASHING_ALGORITHM",
                         RequirementFlagValue::property(algorithm ? "SHA256_HEX" : "UNHASHED")};
}

bool RequirementFlag::matches(const RequirementFlag& other) const {
  return name == other.name && details_match(details, other.details);
}

bool Requirements::contains_optional(const RequirementFlag& flag) const { return list_contains(optional, flag); }

bool Requirements::contains_required(const RequirementFlag& flag) const { return list_contains(required, flag); }

}  // namespace kvl::feature

// The JSON reading and writing steps of the records declared in requirements.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::feature::RequirementFlagValue);
KVL_JSON_STEPS_HERE(kvl::feature::KnownOrUnknownRequirementFlagValue);
KVL_JSON_STEPS_HERE(kvl::feature::RequirementFlag);
KVL_JSON_STEPS_HERE(kvl::feature::Requirements);
KVL_JSON_STEPS_HERE(kvl::feature::RequirementList);
