// The records that the version-2 node model introduced and that every later
// node model reuses unchanged: leaves (raw and table, with their validation
// node), SQLite and post computations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kvl/data_science/shared/records.hpp"
#include "kvl/json/json.hpp"
#include "kvl/validation_config/v0.hpp"
#include "kvl/versioned/range.hpp"

namespace kvl::data_science::node_model_v2 {

struct TableLeafNodeColumnV2 {
  std::string name;
  data_science::shared::ColumnDataFormat dataFormat;
  ::validation_config::v0::ColumnValidationV0 validation;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<TableLeafNodeColumnV2>("TableLeafNodeColumnV2",
        field("name", &TableLeafNodeColumnV2::name),
        field("dataFormat", &TableLeafNodeColumnV2::dataFormat),
        field("validation", &TableLeafNodeColumnV2::validation));
  }
  friend bool operator==(const TableLeafNodeColumnV2&, const TableLeafNodeColumnV2&) = default;
};

struct ValidationNodeV2 {
  std::string staticContentSpecificationId;
  std::string pythonSpecificationId;
  ::validation_config::v0::TableValidationV0 validation;
  std::optional<bool> dropInvalidRows;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ValidationNodeV2>("ValidationNodeV2",
        field("staticContentSpecificationId", &ValidationNodeV2::staticContentSpecificationId),
        field("pythonSpecificationId", &ValidationNodeV2::pythonSpecificationId),
        field("validation", &ValidationNodeV2::validation),
        field("dropInvalidRows", &ValidationNodeV2::dropInvalidRows, omit_if_absent));
  }
  friend bool operator==(const ValidationNodeV2&, const ValidationNodeV2&) = default;
};

struct TableLeafNodeV2 {
  std::vector<TableLeafNodeColumnV2> columns;
  ValidationNodeV2 validationNode;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<TableLeafNodeV2>("TableLeafNodeV2",
        field("columns", &TableLeafNodeV2::columns),
        field("validationNode", &TableLeafNodeV2::validationNode));
  }
  friend bool operator==(const TableLeafNodeV2&, const TableLeafNodeV2&) = default;
};

struct LeafNodeKindV2 : std::variant<data_science::shared::RawLeafNode, TableLeafNodeV2> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<LeafNodeKindV2>("LeafNodeKindV2",
        newtype_variant("raw", "Raw"), newtype_variant("table", "Table"));
  }
};

struct LeafNodeV2 {
  bool isRequired = false;
  LeafNodeKindV2 kind;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<LeafNodeV2>("LeafNodeV2", field("isRequired", &LeafNodeV2::isRequired),
                              field("kind", &LeafNodeV2::kind));
  }
  friend bool operator==(const LeafNodeV2&, const LeafNodeV2&) = default;
};

struct SqliteComputationNode {
  std::string staticContentSpecificationId;
  std::string sqliteSpecificationId;
  std::string statement;
  std::vector<data_science::shared::TableMapping> dependencies;
  bool enableLogsOnError = false;
  bool enableLogsOnSuccess = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = SqliteComputationNode;
    return record<S>("SqliteComputationNode",
        field("staticContentSpecificationId", &S::staticContentSpecificationId),
        field("sqliteSpecificationId", &S::sqliteSpecificationId),
        field("statement", &S::statement),
        field("dependencies", &S::dependencies),
        field("enableLogsOnError", &S::enableLogsOnError),
        field("enableLogsOnSuccess", &S::enableLogsOnSuccess));
  }
  friend bool operator==(const SqliteComputationNode&, const SqliteComputationNode&) = default;
};

struct PostComputationNode {
  std::string specificationId;
  std::string dependency;
  bool useMockBackend = false;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = PostComputationNode;
    return record<S>("PostComputationNode",
        field("specificationId", &S::specificationId),
        field("dependency", &S::dependency),
        field("useMockBackend", &S::useMockBackend));
  }
  friend bool operator==(const PostComputationNode&, const PostComputationNode&) = default;
};

// ---- the node of a model ------------------------------------------------------

// The JSON tags of the computation kinds, by position: each node model keeps
// the kinds of the model before it at the same positions and adds its own
// after them (version 2: the first seven; version 6: eleven; version 9:
// twelve).
inline constexpr std::array<json::VariantDesc, 12> kComputationKindTags{{
    json::newtype_variant("sql", "Sql"),
    json::newtype_variant("sqlite", "Sqlite"),
    json::newtype_variant("scripting", "Scripting"),
    json::newtype_variant("syntheticData", "SyntheticData"),
    json::newtype_variant("s3Sink", "S3Sink"),
    json::newtype_variant("match", "Match"),
    json::newtype_variant("post", "Post"),
    json::newtype_variant("preview", "Preview"),
    json::newtype_variant("importConnector", "ImportConnector"),
    json::newtype_variant("exportConnector", "ExportConnector"),
    json::newtype_variant("datasetSink", "DatasetSink"),
    json::newtype_variant("environment", "Environment"),
}};

// The JSON description of a model's computation kind variant `Kinds`: the
// first tags of the list, one per alternative.
template <class Kinds>
constexpr auto computation_kinds(const char* name) {
  constexpr std::size_t count = std::variant_size_v<typename Kinds::variant>;
  static_assert(count <= kComputationKindTags.size());
  json::TaggedDesc<Kinds, count> description{name, json::detail::Tagging::External, "", "", {}};
  for (std::size_t i = 0; i < count; ++i) description.variants[i] = kComputationKindTags[i];
  return description;
}

// The node records of a node model whose computation kinds are `Kinds` (M:
// the version that introduced the model, which names the records): a
// computation, a leaf or a computation, and the node with its id and name.
template <class Kinds, unsigned M>
struct ComputationNodeModel {
  Kinds kind;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<ComputationNodeModel>(versioned::Name<"ComputationNodeV", M>::value,
                                        field("kind", &ComputationNodeModel::kind));
  }
  friend bool operator==(const ComputationNodeModel&, const ComputationNodeModel&) = default;
};

template <class Kinds, unsigned M>
struct NodeKindModel : std::variant<LeafNodeV2, ComputationNodeModel<Kinds, M>> {
  using std::variant<LeafNodeV2, ComputationNodeModel<Kinds, M>>::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<NodeKindModel>(versioned::Name<"NodeKindV", M>::value, newtype_variant("leaf", "Leaf"),
                                            newtype_variant("computation", "Computation"));
  }
};

template <class Kinds, unsigned M>
struct NodeModel {
  std::string id;
  std::string name;
  NodeKindModel<Kinds, M> kind;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = NodeModel;
    return record<S>(versioned::Name<"NodeV", M>::value, field("id", &S::id), field("name", &S::name),
                     field("kind", &S::kind));
  }
  friend bool operator==(const NodeModel&, const NodeModel&) = default;
};

}  // namespace kvl::data_science::node_model_v2

// Read and written by the steps made in model.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v2::TableLeafNodeColumnV2);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v2::ValidationNodeV2);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v2::TableLeafNodeV2);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v2::LeafNodeKindV2);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v2::LeafNodeV2);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v2::SqliteComputationNode);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::node_model_v2::PostComputationNode);
