// The formats a column of an uploaded table may have, and the one hashing
// algorithm the platform applies to identifiers.
#pragma once

#include <cstdint>
#include <string>

#include "kvl/json/json.hpp"

namespace format_types::v0 {

enum class FormatType : std::uint8_t {
  String,
  Integer,
  Float,
  Email,
  DateIso8601,
  PhoneNumberE164,
  HashSha256Hex,
};

constexpr auto kvl_json(kvl::json::type_tag<FormatType>) {
  using namespace kvl::json;
  return unit_enum<FormatType>("FormatType",
                               unit_value("STRING", FormatType::String, "String"),
                               unit_value("INTEGER", FormatType::Integer, "Integer"),
                               unit_value("FLOAT", FormatType::Float, "Float"),
                               unit_value("EMAIL", FormatType::Email, "Email"),
                               unit_value("DATE_ISO8601", FormatType::DateIso8601, "DateIso8601"),
                               unit_value("PHONE_NUMBER_E164", FormatType::PhoneNumberE164, "PhoneNumberE164"),
                               unit_value("HASH_SHA256_HEX", FormatType::HashSha256Hex, "HashSha256Hex"));
}

// Present on a column or identifier: hash with SHA-256, write the digest as
// hexadecimal text.
enum class HashingAlgorithm : std::uint8_t {
  Sha256Hex,
};

constexpr auto kvl_json(kvl::json::type_tag<HashingAlgorithm>) {
  using namespace kvl::json;
  return unit_enum<HashingAlgorithm>("HashingAlgorithm", unit_value("SHA256_HEX", HashingAlgorithm::Sha256Hex, "Sha256Hex"));
}

// The text form of a format: its JSON text, the name between double quotes
// ("\"EMAIL\"").
std::string display(FormatType format);

}  // namespace format_types::v0

KVL_JSON_STEPS_ELSEWHERE(format_types::v0::FormatType);
KVL_JSON_STEPS_ELSEWHERE(format_types::v0::HashingAlgorithm);
