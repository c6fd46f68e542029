// What differs between the audience builder compilers of the compute
// versions, in one place. Everything else (node ids, mounts, grants, feature
// gates, error texts) is the same code for all of them.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kvl/proto/data_room.pb.hpp"
#include "kvl/validation/element_index.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::ab_media::compiler {

using AddValidationFn = void(std::vector<::data_room::ConfigurationElement>&, validation::ElementIndex&,
                             std::string_view, std::string_view, const validation_config::ValidationConfig&,
                             std::string_view, std::uint32_t, std::string_view, std::uint32_t, bool, bool, bool);

// What creation makes of a payload, by version.
struct CreationRules {
  // The payload's "enableDropInvalidRows" reaches the room as the feature
  // "ENABLE_DROP_INVALID_ROWS" and the optional flag "DROP_INVALID_ROWS".
  bool drop_invalid_rows = true;
  // How many of the fixed validation features ("ENABLE_PUBLISHER_DATASET_VALIDATION",
  // "FIXED_VALIDATION_DROP_DUPLICATES_BUG", "..._PANDAS") every room gets.
  int validation_features = 3;
  // An absent "enableAdvertiserAudienceDownload" switches the download on.
  bool advertiser_download_by_default = false;
};

struct VersionTraits {
  // The stored compute's version tag ("v6", "v7").
  std::string_view tag;
  // Prefix of the version's resource names: its scripts (by script node id),
  // "zv_media_vud" (the worker package archive) and "requirements".
  std::string_view resources;
  // The dataset validation pipeline the version places (validation v11 for
  // version 6, v12 for version 7; same arguments, same node ids).
  AddValidationFn* add_nodes_for_validation;
  // Every script runs in the room's Python environment, the four uploaded
  // datasets are validated and the scripts mount the validated tables.
  // Without it (versions 0 and 1) a script runs as "python3" on the Python
  // enclave, only the advertiser's audiences are validated, and every
  // dataset has an ingestion script of its own whose output the other
  // scripts mount.
  bool python_environment = true;
  CreationRules creation{};
};

}  // namespace kvl::ab_media::compiler
