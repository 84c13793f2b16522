/*
 * Implements Value's accessors and its map and list editing on a variant whose index order matches
 * the Type enum, which type() relies on. Maps are vectors of pairs searched linearly, so members
 * keep insertion order. The writing operator[] and push_back first turn a null value into an empty
 * map or list. A wrong-kind accessor throws std::bad_variant_access through std::get.
 */
#include "value.hpp"

#include <algorithm>

namespace zelvora::pdf {

bool Value::as_bool() const { return std::get<bool>(data_); }

long long Value::as_integer() const { return std::get<long long>(data_); }

double Value::as_real() const {
  return is_integer() ? static_cast<double>(std::get<long long>(data_)) : std::get<double>(data_);
}

const std::string &Value::as_text() const { return *std::get<Text>(data_); }

const Value::List &Value::as_list() const { return *std::get<Boxed<List>>(data_); }

Value::List &Value::as_list() { return *std::get<Boxed<List>>(data_); }

const Value::Map &Value::as_map() const { return *std::get<Boxed<Map>>(data_); }

Value::Map &Value::as_map() { return *std::get<Boxed<Map>>(data_); }

const Value *Value::find(std::string_view key) const {
  if (!is_map()) {
    return nullptr;
  }
  const Map *map = &as_map();
  const auto it =
      std::find_if(map->begin(), map->end(), [&](const Member &m) { return m.first == key; });
  return it == map->end() ? nullptr : &it->second;
}

Value *Value::find(std::string_view key) {
  // Reuses the const lookup; the const_cast only removes the const that was added here.
  return const_cast<Value *>(std::as_const(*this).find(key));
}

const Value &Value::operator[](std::string_view key) const {
  // Every miss returns this one shared null, so reading never inserts.
  static const Value kNull;
  const Value *member = find(key);
  return member ? *member : kNull;
}

// On a value that is neither null nor a map, an absent key reaches as_map, which throws.
Value &Value::operator[](std::string_view key) {
  if (is_null()) {
    data_ = Boxed<Map>(Map{});
  }
  if (Value *member = find(key)) {
    return *member;
  }
  Map &map = as_map();
  // A new key goes at the end as null. Like any vector append, it can invalidate references to
  // earlier members.
  map.emplace_back(std::string(key), Value());
  return map.back().second;
}

void Value::push_back(Value value) {
  if (is_null()) {
    data_ = Boxed<List>(List{});
  }
  as_list().push_back(std::move(value));
}

size_t Value::size() const {
  if (is_list()) {
    return as_list().size();
  }
  if (is_map()) {
    return as_map().size();
  }
  return 0;
}

bool operator==(const Value &a, const Value &b) {
  // An integer and a real compare as doubles, so 2 == 2.0. Other pairs compare the variants, which
  // needs the same kind and equal contents, with maps compared in order.
  if (a.is_number() && b.is_number() && a.type() != b.type()) {
    return a.as_real() == b.as_real();
  }
  return a.data_ == b.data_;
}

} // namespace zelvora::pdf
