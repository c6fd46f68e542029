#include "kvl/data_science/v16/shared/resources.hpp"

#include "kvl/resources/resources.hpp"

namespace kvl::data_science::v16::shared {

std::string_view node_resource(std::string_view name) { return ::kvl::resources::get(name); }

}  // namespace kvl::data_science::v16::shared
