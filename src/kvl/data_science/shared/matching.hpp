// The configuration file "matching_node_config.json" of matching nodes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kvl/data_science/shared/records.hpp"
#include "kvl/json/json.hpp"

namespace kvl::data_science::shared {

// A matching query: alternatives ("or"), equalities of two columns ("=="),
// compound keys ("and") and column references ("var").
struct Expr : std::variant<std::vector<Expr>, std::vector<Expr>, std::vector<Expr>, std::string> {
  using variant::variant;
  static constexpr std::size_t kOr = 0, kEq = 1, kAnd = 2, kVar = 3;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<Expr>("Expr",
        newtype_variant("or", "Or"),
        newtype_variant("==", "Eq"),
        newtype_variant("and", "And"),
        newtype_variant("var", "Var"));
  }
};

struct MatchingComputeNodeConfig {
  Expr query;
  std::int16_t round = 100;
  std::int8_t epsilon = 1;
  std::int8_t sensitivity = 10;
  std::vector<std::string> dependency_paths;

  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<MatchingComputeNodeConfig>("MatchingComputeNodeConfig",
        field("query", &MatchingComputeNodeConfig::query),
        field("round", &MatchingComputeNodeConfig::round),
        field("epsilon", &MatchingComputeNodeConfig::epsilon),
        field("sensitivity", &MatchingComputeNodeConfig::sensitivity),
        field("dependency_paths", &MatchingComputeNodeConfig::dependency_paths));
  }

  // Reads the query from the node's "config" text; the three numbers are
  // fixed. Throws CompileError "Failed to deserialise Match node config".
  static MatchingComputeNodeConfig try_from(const MatchingComputationNode& node);

  void set_dependency_paths(std::vector<std::string> paths) { dependency_paths = std::move(paths); }

  // The file content: compact JSON, no trailing newline.
  std::string to_json() const;
};

}  // namespace kvl::data_science::shared

// Read and written by the steps made in matching.cpp.
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::Expr);
KVL_JSON_STEPS_ELSEWHERE(kvl::data_science::shared::MatchingComputeNodeConfig);
