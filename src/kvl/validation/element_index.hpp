// An index of the element ids of a room's configuration under construction,
// so that the validation pipelines find the room-wide nodes that an earlier
// table's call created without scanning the whole list on every call.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kvl/proto/data_room.pb.hpp"

namespace kvl::validation {

// Keep one ElementIndex per element list (one per room compilation) and pass
// both to every pipeline call. The index catches up with the elements
// appended since its last use, by whoever appended them, so each element is
// indexed once over the whole compilation. The list may only grow at its end
// between uses; if it was shrunk, replaced or its last indexed element
// changed, the index rebuilds itself from the whole list.
class ElementIndex {
 public:
  // Whether `elements` holds an element whose id is `id`, byte for byte.
  bool contains(const std::vector<data_room::ConfigurationElement>& elements, std::string_view id);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  void catch_up(const std::vector<data_room::ConfigurationElement>& elements);

  const std::vector<data_room::ConfigurationElement>* list_ = nullptr;
  std::size_t indexed_ = 0;
  std::string last_id_;
  std::unordered_set<std::string, Hash, std::equal_to<>> ids_;
};

}  // namespace kvl::validation
