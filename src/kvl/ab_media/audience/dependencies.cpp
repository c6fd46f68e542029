#include "kvl/ab_media/audience/dependencies.hpp"

#include <utility>

namespace kvl::ab_media::audience {
namespace {

[[noreturn]] void not_found(std::string_view id) {
  throw DependencyError("Audience with id '" + std::string(id) + "' not found");
}

}  // namespace

Graph::Graph(const std::vector<Audience>& audiences) {
  nodes_.reserve(audiences.size());
  IdSet named;
  std::vector<std::string_view> order;
  order.reserve(audiences.size());
  for (const auto& a : audiences) {
    auto [it, inserted] = nodes_.try_emplace(a.id());
    if (inserted) order.push_back(it->first);
    it->second.audience = &a;
    it->second.prerequisites = a.prerequisites();
    if (const std::string* s = a.own_source()) named.insert(*s);
  }
  for (std::string_view id : order) {
    if (!named.contains(id)) roots_.push_back(id);
  }
  check_references();
}

const Audience* Graph::find(std::string_view id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second.audience;
}

// Every id reachable from a root must name an audience. Depth first, in
// prerequisite order; an audience already examined is not examined again.
void Graph::check_references() const {
  IdSet examined;
  std::vector<std::string_view> stack;
  for (std::string_view root : roots_) {
    stack.push_back(root);
    while (!stack.empty()) {
      std::string_view id = stack.back();
      stack.pop_back();
      if (id == kAllPublisherUsers) continue;
      auto it = nodes_.find(id);
      if (it == nodes_.end()) not_found(id);
      if (!examined.insert(id).second) continue;
      const auto& pre = it->second.prerequisites;
      for (auto p = pre.rbegin(); p != pre.rend(); ++p) stack.push_back(*p);
    }
  }
}

std::vector<std::string_view> Graph::dependencies(std::string_view target, const IdSet& stop) const {
  IdSet visited;
  std::vector<std::string_view> order;
  std::vector<std::string_view> stack{target};
  bool first = true;
  while (!stack.empty()) {
    std::string_view id = stack.back();
    stack.pop_back();
    bool at_start = std::exchange(first, false);
    if (id == kAllPublisherUsers) continue;
    auto it = nodes_.find(id);
    if (it == nodes_.end()) not_found(id);
    if (!at_start && id == target) {
      throw DependencyError("Node with id '" + std::string(id) + "' cannot be referenced");
    }
    if (visited.contains(id)) continue;
    if (stop.contains(id)) continue;
    visited.insert(id);
    if (!at_start) order.push_back(id);
    const auto& pre = it->second.prerequisites;
    for (auto p = pre.rbegin(); p != pre.rend(); ++p) stack.push_back(*p);
  }
  return order;
}

std::vector<std::string> get_audience_dependencies(std::string_view target_ref, const std::vector<Audience>& audiences,
                                                   const IdSet& stop) {
  Graph graph(audiences);
  auto ids = graph.dependencies(target_ref, stop);
  return {ids.begin(), ids.end()};
}

bool does_audience_depend_on_lookalike_audience(std::string_view target_ref, const std::vector<Audience>& audiences) {
  Graph graph(audiences);
  auto ids = graph.dependencies(target_ref, {});
  ids.insert(ids.begin(), target_ref);
  for (std::string_view id : ids) {
    const Audience* a = graph.find(id);
    if (a == nullptr) throw DependencyError("Audience with id '" + std::string(id) + "' does not exist");
    if (a->is_lookalike()) return true;
  }
  return false;
}

}  // namespace kvl::ab_media::audience
