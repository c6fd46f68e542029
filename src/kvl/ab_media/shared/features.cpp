#include "kvl/ab_media/shared/features.hpp"

#include "kvl/media/compile/room_builder.hpp"

namespace kvl::ab_media::shared {

bool has_feature(const Features& features, std::string_view flag) { return media::compile::has_feature(features, flag); }

}  // namespace kvl::ab_media::shared
