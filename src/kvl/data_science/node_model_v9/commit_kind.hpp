// What a commit of versions 9 to 16 does: it adds one computation.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "kvl/data_science/shared/records.hpp"
#include "kvl/data_science/node_model_v9/node.hpp"
#include "kvl/json/json.hpp"

namespace kvl::data_science::node_model_v9 {

struct AddComputationCommitV9 {
  node_model_v9::NodeV9 node;
  std::vector<std::string> analysts;
  std::vector<data_science::shared::EnclaveSpecification> enclaveSpecifications;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    using S = AddComputationCommitV9;
    return record<S>("AddComputationCommitV9", field("node", &S::node), field("analysts", &S::analysts),
                     field("enclaveSpecifications", &S::enclaveSpecifications));
  }
  friend bool operator==(const AddComputationCommitV9&, const AddComputationCommitV9&) = default;
};

struct DataScienceCommitKindV9 : std::variant<AddComputationCommitV9> {
  using variant::variant;
  static constexpr auto kvl_json() {
    using namespace kvl::json;
    return externally_tagged<DataScienceCommitKindV9>("DataScienceCommitKindV9",
                                                      newtype_variant("addComputation", "AddComputation"));
  }
};

}  // namespace kvl::data_science::node_model_v9
