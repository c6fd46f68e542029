#include "kvl/data_science/shared/sql_worker.hpp"

#include <utility>

namespace kvl::data_science::shared {

::compute_sql::SqlWorkerConfiguration construct_sql_worker_configuration(
    std::string statement, std::optional<std::int64_t> minimum_rows_count,
    const std::vector<TableDependencyEntry>& entries) {
  ::compute_sql::SqlWorkerConfiguration configuration;
  auto& computation = configuration.configuration.set_computation();
  computation.statement = std::move(statement);
  if (minimum_rows_count) computation.privacy_filter.emplace().minimum_rows_count = *minimum_rows_count;
  computation.table_dependency_mappings.reserve(entries.size());
  for (const auto& entry : entries) computation.table_dependency_mappings.push_back(entry.mapping);
  return configuration;
}

}  // namespace kvl::data_science::shared
