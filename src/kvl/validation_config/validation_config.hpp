// The validation configuration of one uploaded table, as the validation
// pipelines write it into the table's configuration node:
// {"version":"v0","config":{...}}.
#pragma once

#include <variant>

#include "kvl/json/json.hpp"
#include "kvl/validation_config/v0.hpp"

namespace validation_config {

struct ValidationConfig : std::variant<v0::ValidationConfigV0> {
  using variant::variant;

  const v0::ValidationConfigV0& config() const { return std::get<0>(*this); }
  v0::ValidationConfigV0& config() { return std::get<0>(*this); }

  // The configuration as its file states it once the values are hashed:
  // every column with a hashing request takes the format HASH_SHA256_HEX
  // and loses the request; everything else is kept as it is.
  ValidationConfig with_hash_format_if_required() const;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return adjacently_tagged<ValidationConfig>("ValidationConfig", "version", "config",
                                               newtype_variant("v0", "V0"));
  }
};

}  // namespace validation_config

// Read and written by the steps made in validation_config.cpp.
KVL_JSON_STEPS_ELSEWHERE(validation_config::ValidationConfig);
