// A small process-wide cache of encodings, for the parts of a compiled room
// that many rooms share.
//
// A compiler that writes a part of its room from a few of its arguments
// alone (a version, feature names, specification ids, protocols) can keep
// that part's bytes here under a key that spells out every one of those
// arguments, so that its output stays a pure function of its arguments. The
// cache holds at most `capacity` entries, dropping the oldest one first, and
// is safe to use from several threads at once: values are handed out as
// shared pointers, so a value that is dropped stays alive for the callers
// still writing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace kvl::room_encoding {

template <class Value>
class BoundedCache {
 public:
  explicit BoundedCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedCache(const BoundedCache&) = delete;
  BoundedCache& operator=(const BoundedCache&) = delete;

  // The value of `key`, made by `make()` (outside the lock) when the cache
  // holds none; `make` may throw, and nothing is kept then.
  template <class Make>
  std::shared_ptr<const Value> get_or_make(const std::string& key, Make make) {
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(key);
      if (it != entries_.end()) return it->second;
    }
    auto made = std::make_shared<const Value>(make());
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.emplace(key, made);
    if (!inserted) return it->second;  // another thread made it meanwhile
    order_.push_back(key);
    if (order_.size() > capacity_) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
    return made;
  }

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Value>> entries_;
  std::deque<std::string> order_;  // keys in insertion order
};

// A cache key written field by field: each text with its length, so that no
// two different lists of fields give the same key.
class CacheKey {
 public:
  CacheKey& text(std::string_view text) {
    number(text.size());
    key_.append(text);
    return *this;
  }
  CacheKey& number(std::uint64_t number) {
    key_.append(reinterpret_cast<const char*>(&number), sizeof number);
    return *this;
  }
  const std::string& str() const noexcept { return key_; }

 private:
  std::string key_;
};

}  // namespace kvl::room_encoding
