#include "kvl/data_science/engine/resources.hpp"

#include <string>

#include "kvl/data_science/engine/node_compiler.hpp"
#include "kvl/resources/resources.hpp"

namespace kvl::data_science::engine {

std::string_view node_resource(std::string_view name) { return ::kvl::resources::get(name); }

std::string_view PlacedText::text() const { return found ? *found : node_resource(name); }

NodeResources node_resources(std::string_view prefix) {
  auto name = [&](std::string_view role) {
    std::string full = std::string(prefix).append(role);
    std::optional<std::string_view> found = ::kvl::resources::find(full);
    return PlacedText{std::move(full), found};
  };
  return {.python_wrapper = name("python_wrapper"),
          .match_script = name("match_script"),
          .match_filter_script = name("match_filter_script"),
          .snowflake_requirements = name("snowflake_requirements"),
          .snowflake_import_script = name("snowflake_import_script"),
          .compute_sql_pb2 = name("compute_sql_pb2")};
}

}  // namespace kvl::data_science::engine
