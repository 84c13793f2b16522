#pragma once
// The object container of our JSON type: a vector of (key, value) pairs in insertion order,
// like the library's own ordered map, with one difference: its keys are not const. With const
// keys a pair cannot be moved without a possible throw, so every growth of the vector deep-
// copies all values of the object (a report section holding a 20 MB structure tree was copied
// each time a later section was added). Here growth moves.

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

namespace zelvora {

template <class Key, class T, class IgnoredLess = std::less<Key>,
          class IgnoredAllocator = std::allocator<std::pair<const Key, T>>>
struct ordered_map : std::vector<std::pair<Key, T>> {
  using key_type = Key;
  using mapped_type = T;
  using Container = std::vector<std::pair<Key, T>>;
  using iterator = typename Container::iterator;
  using const_iterator = typename Container::const_iterator;
  using size_type = typename Container::size_type;
  using value_type = typename Container::value_type;
  using key_compare = std::equal_to<>;

  ordered_map() noexcept = default;
  template <class It> ordered_map(It first, It last) { insert(first, last); }
  ordered_map(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }

  template <class K> iterator find(const K &key) {
    return std::find_if(this->begin(), this->end(),
                        [&](const value_type &item) { return item.first == key; });
  }
  template <class K> const_iterator find(const K &key) const {
    return std::find_if(this->begin(), this->end(),
                        [&](const value_type &item) { return item.first == key; });
  }
  template <class K> size_type count(const K &key) const {
    return find(key) == this->end() ? 0 : 1;
  }

  template <class K> std::pair<iterator, bool> emplace(K &&key, T &&value) {
    if (auto it = find(key); it != this->end()) {
      return {it, false};
    }
    Container::emplace_back(std::forward<K>(key), std::move(value));
    return {std::prev(this->end()), true};
  }

  template <class K> T &operator[](K &&key) {
    return emplace(std::forward<K>(key), T{}).first->second;
  }
  template <class K> const T &operator[](const K &key) const { return at(key); }

  template <class K> T &at(const K &key) {
    if (auto it = find(key); it != this->end()) {
      return it->second;
    }
    throw std::out_of_range("key not found");
  }
  template <class K> const T &at(const K &key) const {
    if (auto it = find(key); it != this->end()) {
      return it->second;
    }
    throw std::out_of_range("key not found");
  }

  template <class K, class = std::enable_if_t<!std::is_convertible_v<K, const_iterator> &&
                                              !std::is_convertible_v<K, iterator>>>
  size_type erase(const K &key) {
    if (auto it = find(key); it != this->end()) {
      Container::erase(it);
      return 1;
    }
    return 0;
  }
  iterator erase(iterator pos) { return Container::erase(pos); }
  iterator erase(const_iterator pos) { return Container::erase(pos); }
  iterator erase(iterator first, iterator last) { return Container::erase(first, last); }

  std::pair<iterator, bool> insert(value_type &&value) {
    return emplace(std::move(value.first), std::move(value.second));
  }
  std::pair<iterator, bool> insert(const value_type &value) {
    if (auto it = find(value.first); it != this->end()) {
      return {it, false};
    }
    Container::push_back(value);
    return {std::prev(this->end()), true};
  }
  template <
      class InputIt,
      class = std::enable_if_t<std::is_convertible_v<
          typename std::iterator_traits<InputIt>::iterator_category, std::input_iterator_tag>>>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it) {
      insert(*it);
    }
  }
};

} // namespace zelvora
