#include "kvl/ab_media/shared/features.hpp"

#include <algorithm>

namespace kvl::ab_media::shared {

bool has_feature(const Features& features, std::string_view flag) {
  return std::any_of(features.begin(), features.end(), [&](const std::string& f) { return f == flag; });
}

}  // namespace kvl::ab_media::shared
