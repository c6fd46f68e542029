#include "kvl/data_science/shared/matching.hpp"

#include "kvl/error/error.hpp"

namespace kvl::data_science::shared {

namespace {

// What the configuration text is read as: only the query counts; every other
// key, the three numbers included, is skipped.
struct MatchingQuery {
  Expr query;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return record<MatchingQuery>("MatchingComputeNodeConfig", field("query", &MatchingQuery::query));
  }
};

}  // namespace

MatchingComputeNodeConfig MatchingComputeNodeConfig::try_from(const MatchingComputationNode& node) {
  MatchingComputeNodeConfig config;
  try {
    config.query = json::from_text<MatchingQuery>(node.config).query;
  } catch (const json::Error&) {
    throw error::CompileError("Failed to deserialise Match node config");
  }
  return config;
}

std::string MatchingComputeNodeConfig::to_json() const {
  try {
    return json::to_string(*this);
  } catch (const json::Error& e) {
    throw error::CompileError(e.display());
  }
}

}  // namespace kvl::data_science::shared

// The JSON reading and writing steps of the records declared in matching.hpp,
// made once here for every file that reads or writes them.
KVL_JSON_STEPS_HERE(kvl::data_science::shared::Expr);
KVL_JSON_STEPS_HERE(kvl::data_science::shared::MatchingComputeNodeConfig);
