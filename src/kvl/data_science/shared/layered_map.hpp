// A map from text keys whose copies share their contents: copying costs a
// few pointers whatever the size, and adding to a copy leaves every other
// copy as it was.
//
// The map is a short stack of layers, each a hash table over its entries. A layer
// that more than one copy holds is never changed; a key goes into the
// newest layer when this copy alone holds it, and into a new layer of its
// own otherwise. A layer is merged into the one below while that one is at
// most eight times its size, so a map of n keys has about log8(n) layers
// and every key is copied O(log n) times over all insertions. A lookup asks the layers newest first: a key in a newer
// layer hides the same key in older ones.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvl::data_science::shared {

template <class V>
class LayeredMap {
 public:
  using value_type = std::pair<const std::string, V>;

 private:
  // One layer: its entries in the order added, in a deque (adding never
  // moves an entry, so that find()'s pointers stay put), and an
  // open-addressing table over them whose slots keep each key's hash next
  // to its entry, so that a lookup reads one slot and the entry it names.
  class Layer {
   public:
    Layer() = default;
    // The slots point into this layer's own entries.
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    std::size_t size() const noexcept { return entries_.size(); }

    // Asks for the slot a lookup of `hash` reads first (then the entry
    // it names, if that slot is already at hand).
    void prefetch(std::size_t hash) const noexcept {
      if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
    }

    value_type* find(std::string_view key, std::size_t hash) const noexcept {
      if (slots_.empty()) return nullptr;
      for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        const Slot& slot = slots_[i];
        if (slot.entry == nullptr) return nullptr;
        if (slot.hash == hash && slot.entry->first == key) return slot.entry;
      }
    }

    void reserve(std::size_t count) {
      if (2 * count > slots_.size()) rehash(2 * count);
    }

    // Adds the entry, whose key the layer does not hold.
    void add(std::string key, V value, std::size_t hash) {
      if (2 * (entries_.size() + 1) > slots_.size()) rehash(std::max<std::size_t>(16, 4 * entries_.size()));
      value_type& entry = entries_.emplace_back(std::move(key), std::move(value));
      place(&entry, hash);
    }

    template <class F>
    void for_each(F&& f) const {
      for (const value_type& entry : entries_) f(entry);
    }

   private:
    struct Slot {
      std::size_t hash = 0;
      value_type* entry = nullptr;  // null: empty
    };

    void place(value_type* entry, std::size_t hash) noexcept {
      std::size_t i = hash & mask_;
      while (slots_[i].entry != nullptr) i = (i + 1) & mask_;
      slots_[i] = Slot{hash, entry};
    }

    // At least `count` slots, a power of two.
    void rehash(std::size_t count) {
      std::size_t capacity = 16;
      while (capacity < count) capacity *= 2;
      std::vector<Slot> old(capacity);
      old.swap(slots_);
      mask_ = capacity - 1;
      for (const Slot& slot : old)
        if (slot.entry != nullptr) place(slot.entry, slot.hash);
    }

    std::deque<value_type> entries_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
  };

 public:
  // The hash a lookup computes for `key`: callers that look a key up in
  // tables of their own as well compute it once (find with a hash).
  static std::size_t hash_of(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }

  // find() gives a pointer to the entry, or end() (a null pointer) when the
  // key is absent; the entry stays put while the map or a copy holds it.
  using const_iterator = const value_type*;

  LayeredMap() = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  const_iterator end() const noexcept { return nullptr; }

  const_iterator find(std::string_view key) const { return find(key, hash_of(key)); }
  // The same with the key's hash_of given.
  const_iterator find(std::string_view key, std::size_t hash) const {
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer)
      if (const value_type* entry = (*layer)->find(key, hash)) return entry;
    return nullptr;
  }

  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Asks for what a lookup of the key whose hash_of is `hash` reads first,
  // so that the lookups of several keys can overlap their waits for memory.
  void prefetch(std::size_t hash) const noexcept {
    for (const auto& layer : layers_) layer->prefetch(hash);
  }

  const V& at(std::string_view key) const {
    const_iterator entry = find(key);
    if (entry == nullptr) throw std::out_of_range("LayeredMap::at: no such key");
    return entry->second;
  }

  // Room for `count` more keys in the layer they will go into.
  void reserve(std::size_t count) {
    Layer& layer = writable_layer();
    layer.reserve(layer.size() + count);
  }

  // Sets the key's value, replacing any value it had.
  void insert_or_assign(std::string key, V value) {
    const std::size_t hash = hash_of(key);
    Layer& layer = writable_layer();
    if (value_type* entry = layer.find(key, hash)) {
      // The layers are as they were: nothing to count or merge.
      entry->second = std::move(value);
      return;
    }
    const bool had = find_below_newest(key, hash);
    layer.add(std::move(key), std::move(value), hash);
    if (!had) ++size_;
    settle();
  }

  // Adds the key with the value unless the key is there already; returns
  // whether it was added.
  bool try_emplace(std::string key, V value) {
    const std::size_t hash = hash_of(key);
    if (find(key, hash) != nullptr) return false;
    writable_layer().add(std::move(key), std::move(value), hash);
    ++size_;
    settle();
    return true;
  }
  bool emplace(std::string key, V value) { return try_emplace(std::move(key), std::move(value)); }

 private:
  // Whether a layer older than the newest holds the key.
  bool find_below_newest(std::string_view key, std::size_t hash) const {
    for (std::size_t i = layers_.size(); i-- > 1;)
      if (layers_[i - 1]->find(key, hash) != nullptr) return true;
    return false;
  }

  // The newest layer when this copy alone holds it, else a new empty one.
  Layer& writable_layer() {
    if (layers_.empty() || layers_.back().use_count() != 1) layers_.push_back(std::make_shared<Layer>());
    return *layers_.back();
  }

  // Merges the newest layer into the one below while that one is at most
  // eight times as big.
  void settle() {
    while (layers_.size() >= 2) {
      const Layer& newer = *layers_[layers_.size() - 1];
      const Layer& older = *layers_[layers_.size() - 2];
      if (older.size() > 8 * newer.size()) break;
      auto merged = std::make_shared<Layer>();
      merged->reserve(older.size() + newer.size());
      // The newer value of a key that both hold wins.
      newer.for_each([&](const value_type& entry) { merged->add(entry.first, entry.second, hash_of(entry.first)); });
      older.for_each([&](const value_type& entry) {
        const std::size_t hash = hash_of(entry.first);
        if (merged->find(entry.first, hash) == nullptr) merged->add(entry.first, entry.second, hash);
      });
      layers_.pop_back();
      layers_.back() = std::move(merged);
    }
  }

  std::vector<std::shared_ptr<Layer>> layers_;
  std::size_t size_ = 0;
};

}  // namespace kvl::data_science::shared
