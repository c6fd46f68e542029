#include "kvl/data_science/v16/shared/resources.hpp"

#include <span>
#include <string>
#include <unordered_map>

#include "kvl/error/error.hpp"
#include "kvl/resources/resources.hpp"

namespace kvl::data_science::v16::shared {

namespace local_resources {
std::span<const ::kvl::resources::Entry> entries();
}  // namespace local_resources

namespace {

const std::unordered_map<std::string_view, std::string_view>& local_index() {
  static const auto* index = [] {
    auto* map = new std::unordered_map<std::string_view, std::string_view>();
    for (const auto& entry : local_resources::entries()) map->emplace(entry.name, entry.content);
    return map;
  }();
  return *index;
}

}  // namespace

std::string_view node_resource(std::string_view name) {
  if (auto content = ::kvl::resources::find(name)) return *content;
  const auto& index = local_index();
  if (auto it = index.find(name); it != index.end()) return it->second;
  throw error::Defect("unknown resource: " + std::string(name));
}

}  // namespace kvl::data_science::v16::shared
