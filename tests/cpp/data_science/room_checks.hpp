// Checks that hold for every compiled data science room, whatever its
// version; room tests of any version include this header.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "kvl/proto/data_room.pb.hpp"

namespace room_checks {

// "<element id> -> <named id>" for every dependency of a branch and every
// airlocked dependency that names no element of the room: of its initial
// configuration, or one that a commit adds or changes. Empty for a sound
// room.
inline std::vector<std::string> unresolved_dependencies(
    const ::data_room::DataRoom& room, const std::vector<::data_room::ConfigurationCommit>& commits = {}) {
  std::vector<const ::data_room::ConfigurationElement*> elements;
  if (room.initial_configuration) {
    for (const auto& element : room.initial_configuration->elements) elements.push_back(&element);
  }
  for (const auto& commit : commits) {
    for (const auto& modification : commit.modifications) {
      if (const auto* add = modification.modification.get_Add(); add != nullptr && add->element) {
        elements.push_back(&*add->element);
      } else if (const auto* change = modification.modification.get_Change(); change != nullptr && change->element) {
        elements.push_back(&*change->element);
      }
    }
  }
  std::unordered_set<std::string> known;
  for (const auto* element : elements) known.insert(element->id);
  std::vector<std::string> missing;
  auto check = [&](const std::string& from, const std::string& named) {
    if (!known.contains(named)) missing.push_back(from + " -> " + named);
  };
  for (const auto* element : elements) {
    const auto* node = element->element.get_ComputeNode();
    if (node == nullptr) continue;
    if (const auto* branch = node->node.get_Branch()) {
      for (const auto& dependency : branch->dependencies) check(element->id, dependency);
    } else if (const auto* airlock = node->node.get_Airlock()) {
      check(element->id, airlock->airlocked_dependency);
    }
  }
  return missing;
}

}  // namespace room_checks
