#include "kvl/ab_media/request/variants.hpp"

#include "kvl/env/env.hpp"
#include "kvl/validation/v6/validation.hpp"

namespace kvl::ab_media::request {

std::string compute_node_id(const VariantInfo& info) {
  switch (info.node_name) {
    case NodeName::ValidationReport: return validation::v6::get_validation_report_id(info.target);
    case NodeName::EnvironmentReport: return data_science::v9::env::get_env_report_id(info.target);
    case NodeName::AsIs: break;
  }
  return info.target;
}

}  // namespace kvl::ab_media::request
