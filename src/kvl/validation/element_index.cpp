#include "kvl/validation/element_index.hpp"

#include <cstring>
#include <string>

#include "kvl/error/error.hpp"

namespace kvl::validation {
namespace {

// The ids the pipelines look up: the room-wide nodes they share begin with
// the one, a table's own environment activation ends with the other.
constexpr std::string_view kSharedPrefix = "__validation";
constexpr std::string_view kEnvironmentSuffix = "_env_activation_script";

// A multiplicative hash read eight bytes at a time (ids are short and
// differ mostly in their node part; a hit is confirmed byte for byte).
std::uint32_t hash_of(std::string_view id) noexcept {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = id.size() * kMultiplier;
  const char* p = id.data();
  std::size_t n = id.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = (((h << 5) | (h >> 59)) ^ word) * kMultiplier;
  }
  if (n != 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, n);
    h = (((h << 5) | (h >> 59)) ^ word) * kMultiplier;
  }
  return static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h);
}

}  // namespace

void ElementIndex::reset(const std::vector<data_room::ConfigurationElement>& elements) {
  list_ = &elements;
  indexed_ = 0;
  used_ = 0;
  // Sized for the list as it is, growing with it: a table sized for the
  // whole compilation up front spreads the early inserts over memory that
  // is not in cache yet (slower at 100,000 nodes than growing).
  std::size_t capacity = 64;
  while (capacity < 2 * elements.size() + 2) capacity *= 2;
  slots_.assign(capacity, Slot{});
}

void ElementIndex::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  used_ = 0;
  for (const Slot& s : old) {
    if (s.position != kEmpty) insert(s.hash, s.position);
  }
}

void ElementIndex::insert(std::uint32_t hash, std::uint32_t position) {
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at].position != kEmpty) at = (at + 1) & mask;
  slots_[at] = Slot{hash, position};
  ++used_;
}

void ElementIndex::catch_up(const std::vector<data_room::ConfigurationElement>& elements) {
  const bool same_prefix = list_ == &elements && indexed_ <= elements.size() &&
                           (indexed_ == 0 || elements[indexed_ - 1].id == last_id_);
  if (!same_prefix) reset(elements);
  if (elements.size() >= kEmpty) throw error::Defect("element list too long to index");
  if (indexed_ == elements.size()) return;
  for (; indexed_ < elements.size(); ++indexed_) {
    const std::string_view id = elements[indexed_].id;
    if (may_be_asked_for(id)) insert(hash_of(id), static_cast<std::uint32_t>(indexed_));
  }
  const std::string_view last = elements[indexed_ - 1].id;
  last_id_.assign(last.data(), last.size());
}

bool ElementIndex::may_be_asked_for(std::string_view id) noexcept {
  return id.starts_with(kSharedPrefix) || id.ends_with(kEnvironmentSuffix);
}

bool ElementIndex::remembered(const std::vector<data_room::ConfigurationElement>& elements, std::string_view id,
                              std::uint32_t hash) const {
  for (const Slot& hit : hits_) {
    if (hit.position != kEmpty && hit.hash == hash && hit.position < elements.size() &&
        elements[hit.position].id == id)
      return true;
  }
  return false;
}

bool ElementIndex::contains(const std::vector<data_room::ConfigurationElement>& elements, std::string_view id) {
  if (!may_be_asked_for(id)) throw error::Defect("element index asked for an id it does not keep: " + std::string(id));
  const std::uint32_t hash = hash_of(id);
  // Whatever list this is and however it changed, the element at a
  // remembered position bears the id or the hit is not taken.
  if (remembered(elements, id, hash)) return true;
  catch_up(elements);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask; slots_[at].position != kEmpty; at = (at + 1) & mask) {
    const Slot& s = slots_[at];
    if (s.hash == hash && elements[s.position].id == id) {
      hits_[next_hit_] = s;
      next_hit_ = (next_hit_ + 1) % kHits;
      return true;
    }
  }
  return false;
}

}  // namespace kvl::validation
