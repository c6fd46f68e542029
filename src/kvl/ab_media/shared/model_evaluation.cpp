#include "kvl/ab_media/shared/model_evaluation.hpp"

namespace kvl::ab_media::shared {

std::string write_config_file(const AbMediaConfigV0& config) { return kvl::json::to_string(config); }

}  // namespace kvl::ab_media::shared
