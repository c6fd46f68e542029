// The datasets of a data lab: their validation configurations, the
// validation pipeline each version runs them through, and the configuration
// file the statistics script reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/format_types/format_types.hpp"
#include "kvl/json/json.hpp"
#include "kvl/proto/data_room.pb.hpp"
#include "kvl/room_encoding/fixed_elements.hpp"
#include "kvl/validation/element_index.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::data_lab {

// Columns "user_id" (STRING) and "matching_id" (the given format, or
// HASH_SHA256_HEX when a hashing algorithm is given), each unique on its own:
// the users table of version 0.
validation_config::ValidationConfig users_validation_config(
    format_types::v0::FormatType matching_id_format,
    std::optional<format_types::v0::HashingAlgorithm> hashing_algorithm);

// The largest embeddings count a data lab may state.
inline constexpr std::uint64_t kMaxEmbeddings = 65536;

// Columns "user_id" (STRING), "scope" (STRING, nullable as asked) and
// "e0" ... "e<n-1>" (FLOAT, nullable); each (user_id, scope) unique. Throws
// kvl::error::CompileError for more than kMaxEmbeddings values.
validation_config::ValidationConfig embeddings_validation_config(std::uint64_t num_embeddings,
                                                                 bool nullable_scope);

// Where a pipeline runs its nodes.
using Enclaves = room_encoding::Enclaves;

// Appends the nodes of validation pipeline `validation_version` (2 to 15)
// for the leaf `leaf_id`, whose ids it also prefixes. Pipelines that take no
// such switch ignore `write_parquet`, `force_spark` or `drop_invalid_rows`.
// Throws kvl::error::CompileError.
void add_validation_nodes(unsigned validation_version, std::vector<data_room::ConfigurationElement>& elements,
                          validation::ElementIndex& index, std::string_view leaf_id,
                          const validation_config::ValidationConfig& config, const Enclaves& enclaves,
                          bool write_parquet, bool force_spark, bool drop_invalid_rows);

// One dataset's entry in "datalab_config.json".
struct DataLabDatasetConfigV0 {
  std::string path;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<DataLabDatasetConfigV0>("DataLabDatasetConfigV0", field("path", &DataLabDatasetConfigV0::path));
  }
};

namespace v0 {
// Versions 0 and 1: users and segments always; absent keys left out.
struct DataLabConfigV0 {
  DataLabDatasetConfigV0 dataset_users;
  DataLabDatasetConfigV0 dataset_segments;
  std::optional<DataLabDatasetConfigV0> dataset_demographics;
  std::optional<DataLabDatasetConfigV0> dataset_embeddings;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using C = DataLabConfigV0;
    return record<C>("DataLabConfigV0", field("dataset_users", &C::dataset_users),
                     field("dataset_segments", &C::dataset_segments),
                     field("dataset_demographics", &C::dataset_demographics, omit_if_absent),
                     field("dataset_embeddings", &C::dataset_embeddings, omit_if_absent));
  }
};
}  // namespace v0

namespace v2 {
// Version 2: only users always; absent keys left out.
struct DataLabConfigV1 {
  DataLabDatasetConfigV0 dataset_users;
  std::optional<DataLabDatasetConfigV0> dataset_segments;
  std::optional<DataLabDatasetConfigV0> dataset_demographics;
  std::optional<DataLabDatasetConfigV0> dataset_embeddings;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using C = DataLabConfigV1;
    return record<C>("DataLabConfigV1", field("dataset_users", &C::dataset_users),
                     field("dataset_segments", &C::dataset_segments, omit_if_absent),
                     field("dataset_demographics", &C::dataset_demographics, omit_if_absent),
                     field("dataset_embeddings", &C::dataset_embeddings, omit_if_absent));
  }
};
}  // namespace v2

namespace v6 {
// Versions 3 to 15: only users always; absent datasets written as null.
struct DataLabConfigV1 {
  DataLabDatasetConfigV0 dataset_users;
  std::optional<DataLabDatasetConfigV0> dataset_segments;
  std::optional<DataLabDatasetConfigV0> dataset_demographics;
  std::optional<DataLabDatasetConfigV0> dataset_embeddings;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using C = DataLabConfigV1;
    return record<C>("DataLabConfigV1", field("dataset_users", &C::dataset_users),
                     field("dataset_segments", &C::dataset_segments),
                     field("dataset_demographics", &C::dataset_demographics),
                     field("dataset_embeddings", &C::dataset_embeddings));
  }
};
}  // namespace v6

}  // namespace kvl::data_lab
