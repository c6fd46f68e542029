// The SQL worker configuration of SQL and SQLite nodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/proto/compute_sql.pb.hpp"

namespace kvl::data_science::shared {

// The enclave node ids that a consumer of a node depends on: the main id,
// through which the node's result is read, and ids that must also have run.
struct DependencyNodeIds {
  std::string main;
  std::vector<std::string> further;
  friend bool operator==(const DependencyNodeIds&, const DependencyNodeIds&) = default;
};

// The same ids as suffixes of the node's id, without making them: the main
// id is the id followed by `main`, and, where `has_extra`, the one further
// id the id followed by `extra`.
struct DependencySuffixes {
  std::string_view main;
  std::string_view extra;
  bool has_extra = false;
};

// One table input of a SQL or SQLite node, resolved against the room.
struct TableDependencyEntry {
  std::string node_id;
  DependencyNodeIds ids;
  ::compute_sql::TableDependencyMapping mapping;
};

// The computation configuration: the statement, the privacy settings when a
// minimum row count is given, and one table mapping per entry, in order.
::compute_sql::SqlWorkerConfiguration construct_sql_worker_configuration(
    std::string statement, std::optional<std::int64_t> minimum_rows_count,
    const std::vector<TableDependencyEntry>& entries);

}  // namespace kvl::data_science::shared
