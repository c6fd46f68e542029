// An index of the element ids of a room's configuration under construction,
// so that the validation pipelines find the room-wide nodes that an earlier
// table's call created without scanning the whole list on every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/proto/data_room.pb.hpp"

namespace kvl::validation {

// Keep one ElementIndex per element list (one per room compilation) and pass
// both to every pipeline call. The index catches up with the elements
// appended since its last use, by whoever appended them, so each element is
// indexed once over the whole compilation. The list may only grow at its end
// between uses; if it was shrunk, replaced or its last indexed element
// changed, the index rebuilds itself from the whole list.
//
// The index copies no id but the last indexed one: each slot keeps the hash
// of an id and the position of its element, and a hit is confirmed against
// the element itself. The last few hits are remembered the same way (hash
// and position): an id found once is found again by looking at its element,
// without catching up with the elements appended since. The pipelines ask
// for the same room-wide ids on every table, and they only ever appear once.
//
// Only the ids a pipeline can ask for are indexed (see `may_be_asked_for`):
// those of the room-wide nodes the pipelines share and of a table's own
// Python environment. A large room makes hundreds of thousands of elements
// and asks for a few kinds of ids; indexing every element spread its inserts
// over a table far larger than the caches.
class ElementIndex {
 public:
  // Whether `elements` holds an element whose id is `id`, byte for byte.
  // `id` must be one that may_be_asked_for accepts.
  bool contains(const std::vector<data_room::ConfigurationElement>& elements, std::string_view id);

  // Whether `id` is of a kind a pipeline looks up: it starts with
  // "__validation" or ends with "_env_activation_script".
  static bool may_be_asked_for(std::string_view id) noexcept;

 private:
  struct Slot {
    std::uint32_t hash = 0;  // low bits of the id's hash; they also pick the slot
    std::uint32_t position = kEmpty;  // index into the element list
  };
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  void catch_up(const std::vector<data_room::ConfigurationElement>& elements);
  void reset(const std::vector<data_room::ConfigurationElement>& elements);
  void grow();
  void insert(std::uint32_t hash, std::uint32_t position);
  bool remembered(const std::vector<data_room::ConfigurationElement>& elements, std::string_view id,
                  std::uint32_t hash) const;

  const std::vector<data_room::ConfigurationElement>* list_ = nullptr;
  std::size_t indexed_ = 0;
  std::string last_id_;  // id of the last indexed element, to notice a change in place
  std::vector<Slot> slots_;  // open addressing, size a power of two
  std::size_t used_ = 0;
  // Recent hits, confirmed against the element at their position on use.
  static constexpr std::size_t kHits = 4;
  Slot hits_[kHits];
  std::size_t next_hit_ = 0;
};

}  // namespace kvl::validation
