// The texts that the node compiler places into rooms, by resource name (see
// kvl/resources/resources.hpp). The names are listed in
// resources/data_science/nodes_manifest.txt.
#pragma once

#include <string_view>

namespace kvl::data_science::engine {

// The bytes of the resource `name`; an unknown name throws kvl::error::Defect.
std::string_view node_resource(std::string_view name);

}  // namespace kvl::data_science::engine
