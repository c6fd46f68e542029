// What tells the node compilers of data science rooms v15 and v16 apart.
//
// Both versions compile every node kind with the same steps, constants,
// messages and order; they differ only in the validation pipeline that table
// leaves go through, and each version looks its placed texts up under its own
// resource names. Everything that differs is in this one table.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kvl/proto/data_room.pb.hpp"
#include "kvl/validation/element_index.hpp"
#include "kvl/validation_config/validation_config.hpp"

namespace kvl::data_science::v16::shared {

// The signature shared by every version of the validation pipeline.
using AddNodesForValidation = void (*)(std::vector<::data_room::ConfigurationElement>& elements,
                                       validation::ElementIndex& index, std::string_view input_node_id,
                                       std::string_view node_id,
                                       const ::validation_config::ValidationConfig& validation_config,
                                       std::string_view static_content_specification_id,
                                       std::uint32_t static_content_worker_protocol,
                                       std::string_view python_specification_id, std::uint32_t python_worker_protocol,
                                       bool should_write_parquet, bool force_spark_validation,
                                       bool should_drop_invalid_rows);

// The texts a node compiler places, by resource name.
struct NodeResources {
  std::string_view python_wrapper;
  std::string_view match_script;
  std::string_view match_filter_script;
  std::string_view snowflake_requirements;
  std::string_view snowflake_import_script;
  std::string_view compute_sql_pb2;
};

struct NodeCompilerTraits {
  std::string_view version;                         // "v15" or "v16"
  AddNodesForValidation add_nodes_for_validation;   // pipeline of table leaves
  NodeResources resources;
};

// The two versions. Defined in traits.cpp, next to each other.
extern const NodeCompilerTraits kNodeCompilerV16;
extern const NodeCompilerTraits kNodeCompilerV15;

}  // namespace kvl::data_science::v16::shared
