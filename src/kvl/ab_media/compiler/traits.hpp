// What differs between the audience builder compilers of compute versions 4
// to 7, in one place. Everything else (node ids, mounts, grants, feature
// gates, error texts) is the same code for all of them.
#pragma once

#include <cstddef>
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

struct VersionTraits {
  // The stored compute's version tag ("v4" to "v7").
  std::string_view tag;
  // Prefix of the version's resource names: its scripts (by script node id),
  // "zv_media_vud" (the worker package archive) and "requirements".
  std::string_view resources;
  // The dataset validation pipeline the version places (validation v9 for
  // version 4, v10 for version 5, whose pipelines drop duplicate rows
  // correctly, v11 for version 6, v12 for version 7; same arguments, same
  // node ids).
  AddValidationFn* add_nodes_for_validation;
  // How many of the creation feature candidates (create.cpp, in their fixed
  // order) the version lists: 15 for version 4, which stops after
  // "FIXED_VALIDATION_DROP_DUPLICATES_BUG", 16 from version 5 on.
  std::size_t feature_candidates = 16;
  // Whether an absent "enableAdvertiserAudienceDownload" turns the download
  // on (version 4) or leaves it off (from version 5 on).
  bool advertiser_audience_download_by_default = false;
};

}  // namespace kvl::ab_media::compiler
