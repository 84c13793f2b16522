#pragma once
// A small plain value for the data of the PDF core whose shape the document decides: a
// structure element's attribute map, the values of its attribute groups, the class map. Maps
// keep their keys in insertion order (readers and reports depend on it); writing a key that is
// present replaces its value in place.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelvora::pdf {

namespace value_detail {

// A value on the heap that copies deeply: keeps Value as small as a pointer and a tag (a
// tree's attribute maps hold hundreds of thousands of them).
template <class T> class Box {
public:
  Box(T value) : held_(std::make_unique<T>(std::move(value))) {}
  Box(const Box &other) : held_(std::make_unique<T>(*other.held_)) {}
  Box(Box &&) noexcept = default;
  Box &operator=(const Box &other) {
    held_ = std::make_unique<T>(*other.held_);
    return *this;
  }
  Box &operator=(Box &&) noexcept = default;
  ~Box() = default;
  T &operator*() { return *held_; }
  const T &operator*() const { return *held_; }
  friend bool operator==(const Box &a, const Box &b) { return *a.held_ == *b.held_; }

private:
  std::unique_ptr<T> held_;
};

} // namespace value_detail

class Value {
public:
  using List = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Map = std::vector<Member>; // insertion order, keys unique
  enum class Type { null, boolean, integer, real, text, list, map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : data_(value) {}
  Value(int value) : data_(static_cast<long long>(value)) {}
  Value(long long value) : data_(value) {}
  Value(double value) : data_(value) {}
  Value(const char *value) : data_(Text(std::string(value))) {}
  Value(std::string value) : data_(Text(std::move(value))) {}
  Value(List value) : data_(Boxed<List>(std::move(value))) {}
  Value(Map value) : data_(Boxed<Map>(std::move(value))) {}
  Value(const Value &) = default;
  // A moved-from value is null.
  Value(Value &&other) noexcept : data_(std::move(other.data_)) { other.data_ = nullptr; }
  Value &operator=(const Value &) = default;
  Value &operator=(Value &&other) noexcept {
    if (this != &other) {
      data_ = std::move(other.data_);
      other.data_ = nullptr;
    }
    return *this;
  }
  ~Value() = default;

  static Value list() { return Value(List{}); }
  static Value map() { return Value(Map{}); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::null; }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_integer() const { return type() == Type::integer; }
  bool is_real() const { return type() == Type::real; }
  bool is_number() const { return is_integer() || is_real(); }
  bool is_text() const { return type() == Type::text; }
  bool is_list() const { return type() == Type::list; }
  bool is_map() const { return type() == Type::map; }

  // The value of that kind; asserts the kind (readers check it first).
  bool as_bool() const;
  long long as_integer() const;
  double as_real() const; // integers converted
  const std::string &as_text() const;
  const List &as_list() const;
  List &as_list();
  const Map &as_map() const;
  Map &as_map();

  // The member `key` of a map; nothing when absent or not a map.
  const Value *find(std::string_view key) const;
  Value *find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Reading: the member, or null when absent or not a map.
  const Value &operator[](std::string_view key) const;
  // Writing: the member, appended as null when absent (a null value becomes an empty map).
  Value &operator[](std::string_view key);
  // Appends to a list (a null value becomes an empty list).
  void push_back(Value value);

  // Members of a map or items of a list; 0 for anything else.
  size_t size() const;
  bool empty() const { return size() == 0; }

  // Numbers compare by value (an integer equals the real of the same value); maps compare
  // member by member in order.
  friend bool operator==(const Value &a, const Value &b);

private:
  template <class T> using Boxed = value_detail::Box<T>;
  using Text = Boxed<std::string>;
  std::variant<std::nullptr_t, bool, long long, double, Text, Boxed<List>, Boxed<Map>> data_;
};

} // namespace zelvora::pdf
