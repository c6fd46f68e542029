// What the data-lab compute versions 0 to 15 do differently. One compiler
// (compile.hpp) builds every version's room; each version's differences are
// one row of the table in versions.cpp.
#pragma once

#include <string_view>

namespace kvl::data_lab {

// The "datalab_config.json" form a version writes.
enum class ConfigFileForm {
  // Users and segments always, demographics and embeddings when provided,
  // absent keys left out; paths "/input/" + table.
  UsersAndSegments,
  // Only users always, absent keys left out; paths "/input/" + table.
  LeftOut,
  // Only users always, absent datasets written as null; paths "/input/" +
  // table + "/dataset.parquet".
  Nulls,
};

// The environment report on which each dataset grants execute and
// retrieve-result.
enum class EnvReportGrant {
  None,
  // The table's own environment: table + "_validation_env_report".
  Table,
  // The room-wide validation environment "__validation_python_env_env_report".
  Room,
};

struct VersionTraits {
  unsigned version;
  // The validation pipeline version the datasets go through.
  unsigned validation;
  // Datasets "matching", "segments", ... instead of "dataset_users",
  // "dataset_segments", ...
  bool media_dataset_names;
  // The segments dataset is validated whatever the data lab provides.
  bool segments_always;
  // The users table takes the users configuration (each id unique on its
  // own) instead of the matching configuration (each pair unique).
  bool users_configuration;
  // The embeddings "scope" column admits nulls.
  bool nullable_embeddings_scope;
  // The feature "FORCE_SPARK_VALIDATION" is read.
  bool reads_force_spark;
  // The feature "DROP_INVALID_ROWS" is read and handed to the pipelines
  // (never for the embeddings table).
  bool reads_drop_invalid_rows;
  // The pipelines are asked to write the validated table as Parquet.
  bool writes_parquet;
  // Each dataset also grants the pair on its "_validation_log" node.
  bool grants_validation_log;
  EnvReportGrant env_report;
  ConfigFileForm config_file;
  // Resource names; empty where the version has no such node.
  std::string_view package_archive;
  std::string_view api_archive;
  std::string_view statistics_script;
  // The statistics run in the data lab's own Python environment (and its
  // container takes its dependencies from its mount points); otherwise
  // "python3" with an explicit dependency list.
  bool python_environment;
};

// The row of compute version `version` (0 to 15).
const VersionTraits& version_traits(unsigned version);

}  // namespace kvl::data_lab
