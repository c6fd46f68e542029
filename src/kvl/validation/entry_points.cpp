#include "kvl/validation/entry_points.hpp"

#include "kvl/validation/engine.hpp"

namespace kvl::validation {

std::string get_validation_report_id(std::string_view node_id) { return detail::report_id(node_id); }
std::string get_validation_config_id(std::string_view node_id) { return detail::config_id(node_id); }
std::string validation_config_file_content(const ValidationConfig& config) {
  return detail::config_file_content(config);
}
std::string get_validation_env_report_id() { return detail::room_env_report_id(); }
std::string get_validation_env_report_id(std::string_view node_id) { return detail::table_env_report_id(node_id); }

}  // namespace kvl::validation
