#pragma once
// The one helper behind every process-wide cache: a fixed number of entries, the least
// recently used one dropped first, values handed out as shared pointers to const (an entry
// dropped or cleared stays valid for whoever still holds it).
//
// Loading: get_or_load runs the loader without holding the cache's lock. Two threads that miss
// the same key at once both run it; the first result stored wins and both get that one (the
// other result is dropped). Loaders therefore only read, and may run twice. A loader that
// returns nothing, or throws, stores nothing: the next call tries again (the exception reaches
// the caller).
//
// Lock order, for every cache in the program: a cache's lock is the innermost lock. It is held
// only to look up, insert, touch or drop entries, never while a loader runs, a value is
// destroyed or a caller uses a value, and nothing else is locked or called while it is held.
// So a loader may load through other caches (or this one, for another key) without deadlock,
// and a caller may hold a lock of its own (the shared documents' lock) around get_or_load.

#include <cassert>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zelvora {

template <class Key, class Value> class LruCache {
public:
  using Pointer = std::shared_ptr<const Value>;

  explicit LruCache(size_t capacity) : capacity_(capacity) {
    assert(capacity > 0 && "a cache holds at least one entry");
  }
  LruCache(const LruCache &) = delete;
  LruCache &operator=(const LruCache &) = delete;

  // The value of `key`, loaded by `loader()` (returning something convertible to Pointer)
  // when it is not held.
  template <class Loader> Pointer get_or_load(const Key &key, Loader &&loader) {
    if (Pointer held = get(key)) {
      return held;
    }
    Pointer loaded = std::forward<Loader>(loader)();
    if (!loaded) {
      return nullptr;
    }
    std::vector<Pointer> dropped; // destroyed after the lock is released
    std::lock_guard lock(mutex_);
    if (const auto it = index_.find(key); it != index_.end()) {
      entries_.splice(entries_.begin(), entries_, it->second);
      dropped.push_back(std::move(loaded));
      return it->second->second;
    }
    entries_.emplace_front(key, loaded);
    index_.emplace(key, entries_.begin());
    while (entries_.size() > capacity_) {
      dropped.push_back(std::move(entries_.back().second));
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    return loaded;
  }

  // The value of `key` when held (it becomes the most recently used), else nothing.
  Pointer get(const Key &key) {
    std::lock_guard lock(mutex_);
    const auto it = index_.find(key);
    if (it == index_.end()) {
      return nullptr;
    }
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->second;
  }

  void erase(const Key &key) {
    Pointer dropped;
    std::lock_guard lock(mutex_);
    if (const auto it = index_.find(key); it != index_.end()) {
      dropped = std::move(it->second->second);
      entries_.erase(it->second);
      index_.erase(it);
    }
  }

  void clear() {
    std::list<std::pair<Key, Pointer>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
    index_.clear();
  }

  size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  size_t capacity() const { return capacity_; }

private:
  using Entries = std::list<std::pair<Key, Pointer>>; // most recently used first

  const size_t capacity_;
  mutable std::mutex mutex_;
  Entries entries_;
  std::map<Key, typename Entries::iterator> index_;
};

} // namespace zelvora
