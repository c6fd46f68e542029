#include "kvl/data_science/shared/synthetic_data.hpp"

namespace kvl::data_science::shared {

std::int32_t worker_code(ColumnDataType type) {
  switch (type) {
    case ColumnDataType::Integer: return 0;
    case ColumnDataType::Float: return 2;
    case ColumnDataType::String: return 1;
  }
  return 0;
}

std::int32_t worker_code(MaskType type) { return static_cast<std::int32_t>(type); }

::SyntheticDataWorkerConfiguration construct_synthetic_data_worker_configuration(
    const SyntheticDataComputationNode& node) {
  ::SyntheticDataWorkerConfiguration configuration;
  for (const auto& column : node.columns) {
    if (!column.shouldMaskColumn) continue;
    auto& entry = configuration.columns.emplace_back();
    entry.index = column.index;
    auto& format = entry.format.emplace();
    format.data_type = worker_code(column.dataFormat.dataType);
    format.is_nullable = column.dataFormat.isNullable;
    entry.mask.emplace().mask_type = worker_code(column.maskType);
  }
  configuration.output_original_data_statistics = node.outputOriginalDataStatistics;
  configuration.epsilon = node.epsilon;
  return configuration;
}

}  // namespace kvl::data_science::shared
