#include "kvl/resources/resources.hpp"

#include <string>
#include <unordered_map>

#include "kvl/error/error.hpp"

namespace kvl::resources {
namespace {

const std::unordered_map<std::string_view, std::string_view>& by_name() {
  static const auto* index = [] {
    auto* map = new std::unordered_map<std::string_view, std::string_view>();
    for (const Entry& entry : detail::entries()) map->emplace(entry.name, entry.content);
    return map;
  }();
  return *index;
}

// Resources by where their bytes start.
const std::unordered_map<const char*, const Entry*>& by_start() {
  static const auto* index = [] {
    auto* map = new std::unordered_map<const char*, const Entry*>();
    for (const Entry& entry : detail::entries()) map->emplace(entry.content.data(), &entry);
    return map;
  }();
  return *index;
}

const Entry* embedded(std::string_view bytes) {
  const auto& index = by_start();
  auto it = index.find(bytes.data());
  return it != index.end() && it->second->content.size() == bytes.size() ? it->second : nullptr;
}

}  // namespace

bool is_embedded(std::string_view bytes) { return embedded(bytes) != nullptr; }

std::optional<std::string_view> static_content_configuration(std::string_view bytes) {
  if (const Entry* entry = embedded(bytes)) return entry->configuration;
  return std::nullopt;
}

std::optional<std::string_view> find(std::string_view name) {
  const auto& index = by_name();
  auto it = index.find(name);
  if (it == index.end()) return std::nullopt;
  return it->second;
}

std::string_view get(std::string_view name) {
  if (auto content = find(name)) return *content;
  throw error::Defect("unknown resource: " + std::string(name));
}

std::span<const Entry> all() { return detail::entries(); }

}  // namespace kvl::resources
