// A map from text keys whose copies share their contents: copying costs a
// few pointers whatever the size, and adding to a copy leaves every other
// copy as it was.
//
// The map is a short stack of layers, each an ordinary hash map. A layer
// that more than one copy holds is never changed; a key goes into the
// newest layer when this copy alone holds it, and into a new layer of its
// own otherwise. A layer is merged into the one below while that one is at
// most eight times its size, so a map of n keys has about log8(n) layers
// and every key is copied O(log n) times over all insertions. A lookup asks the layers newest first: a key in a newer
// layer hides the same key in older ones.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kvl::data_science::shared {

template <class V>
class LayeredMap {
  // A key asked of every layer is hashed once.
  struct HashedKey {
    std::string_view text;
    std::size_t hash;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
    std::size_t operator()(const HashedKey& key) const noexcept { return key.hash; }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    bool operator()(const HashedKey& a, std::string_view b) const noexcept { return a.text == b; }
    bool operator()(std::string_view a, const HashedKey& b) const noexcept { return a == b.text; }
  };
  using Layer = std::unordered_map<std::string, V, Hash, Equal>;

 public:
  using value_type = typename Layer::value_type;
  // find() gives a pointer to the entry, or end() (a null pointer) when the
  // key is absent; the entry stays put while the map or a copy holds it.
  using const_iterator = const value_type*;

  LayeredMap() = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  const_iterator end() const noexcept { return nullptr; }

  const_iterator find(std::string_view key) const {
    const HashedKey hashed{key, Hash{}(key)};
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
      auto it = (*layer)->find(hashed);
      if (it != (*layer)->end()) return &*it;
    }
    return nullptr;
  }

  bool contains(std::string_view key) const { return find(key) != nullptr; }

  const V& at(std::string_view key) const {
    const_iterator entry = find(key);
    if (entry == nullptr) throw std::out_of_range("LayeredMap::at: no such key");
    return entry->second;
  }

  // Room for `count` more keys in the layer they will go into.
  void reserve(std::size_t count) { writable_layer().reserve(count); }

  // Sets the key's value, replacing any value it had.
  void insert_or_assign(std::string key, V value) {
    const bool had = contains(key);
    Layer& layer = writable_layer();
    layer.insert_or_assign(std::move(key), std::move(value));
    if (!had) ++size_;
    settle();
  }

  // Adds the key with the value unless the key is there already; returns
  // whether it was added.
  bool try_emplace(std::string key, V value) {
    if (contains(key)) return false;
    writable_layer().emplace(std::move(key), std::move(value));
    ++size_;
    settle();
    return true;
  }
  bool emplace(std::string key, V value) { return try_emplace(std::move(key), std::move(value)); }

 private:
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
      for (const auto& [key, value] : older) merged->emplace(key, value);
      for (const auto& [key, value] : newer) merged->insert_or_assign(key, value);
      layers_.pop_back();
      layers_.back() = std::move(merged);
    }
  }

  std::vector<std::shared_ptr<Layer>> layers_;
  std::size_t size_ = 0;
};

}  // namespace kvl::data_science::shared
