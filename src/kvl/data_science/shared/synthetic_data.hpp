// The worker configuration of synthetic data nodes.
#pragma once

#include "kvl/data_science/shared/records.hpp"
#include "kvl/proto/synthetic_data.pb.hpp"

namespace kvl::data_science::shared {

// Worker codes of the column data types (not their declaration order).
std::int32_t worker_code(ColumnDataType type);
// Worker codes of the mask types: their declaration order.
std::int32_t worker_code(MaskType type);

// One column entry per masked column, in order, with the statistics flag
// and epsilon of the node.
::SyntheticDataWorkerConfiguration construct_synthetic_data_worker_configuration(
    const SyntheticDataComputationNode& node);

}  // namespace kvl::data_science::shared
