// The dependency walk over a room's audience list: which audiences a target
// audience is built from, directly or through others.
//
// Every call builds the graph from the list (a later audience replaces an
// earlier one with the same id), checks that every id reachable from an
// audience that no other names as its source exists, then walks from the
// target. Both traversals are iterative and examine each audience once, so a
// long chain or a deep diamond costs time linear in the list, and a cycle
// ends the walk: coming back to the target is an error, any other cycle is
// simply not entered twice.
//
// Failures are thrown as DependencyError carrying one text.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kvl/ab_media/audience/audience.hpp"

namespace kvl::ab_media::audience {

class DependencyError : public std::runtime_error {
 public:
  explicit DependencyError(const std::string& text) : std::runtime_error(text) {}
  const char* display() const noexcept { return what(); }
};

struct Node {
  std::vector<std::string_view> prerequisites;  // views into `audience`
  const Audience* audience = nullptr;           // the last audience of the list with this id
};

using IdSet = std::unordered_set<std::string_view>;

class Graph {
 public:
  // Builds the nodes and roots and runs the reference check; the audiences
  // must outlive the graph.
  explicit Graph(const std::vector<Audience>& audiences);

  const Audience* find(std::string_view id) const;

  // The ids the target depends on, in the order the walk first reaches them,
  // without the target itself; ids of `stop` and what is reachable only
  // through them are left out.
  std::vector<std::string_view> dependencies(std::string_view target, const IdSet& stop) const;

 private:
  void check_references() const;
  std::unordered_map<std::string_view, Node> nodes_;
  std::vector<std::string_view> roots_;  // in the order of first appearance in the list
};

std::vector<std::string> get_audience_dependencies(std::string_view target_ref, const std::vector<Audience>& audiences,
                                                   const IdSet& stop = {});

bool does_audience_depend_on_lookalike_audience(std::string_view target_ref, const std::vector<Audience>& audiences);

}  // namespace kvl::ab_media::audience
