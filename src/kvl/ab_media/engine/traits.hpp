// What differs between the audience builder compilers of the compute
// versions, in one place. Everything else (node ids, mounts, grants, feature
// gates, error texts) is the same code for all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/room_encoding.hpp"
#include "kvl/validation/element_index.hpp"
#include "kvl/validation_config/validation_config.hpp"
#include "kvl/room_encoding/fixed_slot.hpp"

namespace kvl::ab_media::engine {

using AddValidationFn = void(room_encoding::ElementSink, validation::ElementIndex&,
                             std::string_view, std::string_view, const validation_config::ValidationConfig&,
                             std::string_view, std::uint32_t, std::string_view, std::uint32_t, bool, bool, bool);

// Who is granted the report of the audiences ingestion ("ingest_audiences_report").
enum class IngestionReportGrant {
  None,         // versions 4 on
  Owner,        // versions 0 and 1: the audiences table's owner, advertiser or data partner
  DataPartner,  // versions 2 and 3: the data partner only, although no node has that id
};

struct FixedParts;

// Where the steps of a version's graph that are made once (fixed.cpp) are
// kept, made on the version's first compile.
using FixedSlot = room_encoding::FixedSlot<FixedParts>;

// What a compute version does differently; the defaults are what the newest
// version does.
struct VersionTraits {
  // Prefix of the version's resource names: its scripts (by script node id),
  // "zv_media_vud" (the worker package archive) and "requirements".
  std::string_view resources;
  // The dataset validation pipeline the version places (validation v9 for
  // version 4, v10 for version 5, whose pipelines drop duplicate rows
  // correctly, v11 for version 6, v12 for version 7; same arguments, same
  // node ids).
  AddValidationFn* add_nodes_for_validation;
  // How many of the creation feature candidates (create.cpp, in their fixed
  // order) the version lists: 12 for versions 0 and 1, which stop after
  // "ENABLE_RULE_BASED_AUDIENCES", 14 for version 2, 15 for versions 3 and 4,
  // which stop after "FIXED_VALIDATION_DROP_DUPLICATES_BUG", 16 from version 5 on.
  std::size_t feature_candidates = 16;
  // Whether an absent "enableAdvertiserAudienceDownload" turns the download
  // on (versions 0, 1 and 4) or leaves it off (the others).
  bool advertiser_audience_download_by_default = false;
  // Every script runs in the room's Python environment, the four uploaded
  // datasets are validated and the scripts mount the validated tables.
  // Without it (versions 0 and 1) a script runs as "python3" on the Python
  // enclave, only the advertiser's audiences are validated, and every
  // dataset has an ingestion script of its own whose output the other
  // scripts mount.
  bool python_environment = true;
  // The advertiser's audiences may not hold two rows with the same matching
  // id and audience type (a uniqueness rule of their validation). Versions 0
  // and 1 validate the two columns only, with no rule on the table.
  bool unique_audience_rows = true;
  IngestionReportGrant ingestion_report_grant = IngestionReportGrant::None;
  // Every validated publisher dataset has its own validation environment
  // (validation v8, version 2), whose report the publisher may run, and
  // there is no room-wide one.
  bool validation_env_per_dataset = false;
  FixedSlot* fixed = nullptr;
};

// The traits of compute version 0 to 7 (versions.cpp).
const VersionTraits& version_traits(unsigned version);

}  // namespace kvl::ab_media::engine
