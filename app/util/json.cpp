/*
 * Compiles the ordered JSON type once and provides its serialising, escaping, parsing and lookup
 * helpers. parse_json drives the library's SAX parser with OrderedBuilder, which keeps a stack of
 * reusable frames: open pushes one per object or array, each value goes through put into the top
 * frame or becomes the root, and close pops a frame and hands the finished container to its
 * parent. result() yields the tree only when no parse error occurred and every container was
 * closed.
 */
#include "json.hpp"

#include "text.hpp"

#include <unordered_map>
#include <vector>

// The one place the JSON type is compiled (see json.hpp).
template class nlohmann::basic_json<zelvora::ordered_map>;

namespace zelvora {

std::string dump_json(const Json &value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void append_json_escaped(std::string &out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    default:
      if (u < 0x20) {
        out += "\\u00";
        out.push_back(kHex[u >> 4]);
        out.push_back(kHex[u & 0xF]);
      } else {
        out.push_back(c);
      }
    }
  }
  out.push_back('"');
}

void append_json_string(std::string &out, std::string_view text) {
  append_json_escaped(out, sanitize_utf8(text));
}

namespace {

// Builds the ordered tree from parser events. The library's own builder inserts every key
// into a growing vector of (const key, value) pairs, copying all keys of an object on each
// growth; here an object's members are collected first and moved into a map of the right
// size once, which makes large reports (a structure tree of 20 MB) parse about twice as fast.
class OrderedBuilder : public nlohmann::json_sax<Json> {
public:
  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t &) override { return put(Json(v)); }
  bool string(string_t &v) override { return put(Json(std::move(v))); }
  bool binary(binary_t &v) override { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t &k) override {
    // The key waits in the frame until its value arrives, when put pairs the two in the member
    // list.
    top_->key = std::move(k);
    return true;
  }
  bool end_object() override {
    Frame &frame = *top_;
    Json value = Json::object();
    auto &map = value.get_ref<Json::object_t &>();
    map.reserve(frame.members.size());
    // Up to 16 members, duplicates are found by the map's linear find; above that an index from
    // key to position keeps the check from growing quadratically.
    const bool many = frame.members.size() > 16;
    std::unordered_map<std::string_view, std::size_t> seen;
    for (auto &[k, v] : frame.members) {
      // A repeated key keeps its first place and takes the last value.
      if (many) {
        if (const auto it = seen.find(k); it != seen.end()) {
          (map.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(v);
          continue;
        }
      } else if (auto it = map.find(k); it != map.end()) {
        it->second = std::move(v);
        continue;
      }
      map.emplace_back(std::move(k), std::move(v));
      if (many) {
        // The index holds views of the keys stored in the map; the reserve above means
        // emplace_back never reallocates here, so those views stay valid.
        seen.emplace(map.back().first, map.size() - 1);
      }
    }
    return close(std::move(value));
  }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(Json(std::move(top_->items))); }
  bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override {
    // Returning false makes sax_parse stop; failed_ also makes result() refuse the partial tree.
    failed_ = true;
    return false;
  }

  std::optional<Json> result() {
    // A nonzero depth_ means a container was opened and never closed.
    if (failed_ || depth_ != 0) {
      return std::nullopt;
    }
    return std::move(root_);
  }

private:
  struct Frame {
    bool object = false;
    std::string key;
    std::vector<std::pair<std::string, Json>> members;
    Json::array_t items;
  };

  bool open(bool object) {
    // Frames are kept for reuse, so their vectors keep their capacity.
    if (depth_ == frames_.size()) {
      frames_.emplace_back();
    }
    Frame &frame = frames_[depth_++];
    frame.object = object;
    frame.members.clear();
    frame.items.clear();
    top_ = &frame;
    return true;
  }

  bool close(Json value) {
    --depth_;
    // Popping re-derives top_ from the vector; at depth zero put then stores the finished value as
    // the root.
    top_ = depth_ > 0 ? &frames_[depth_ - 1] : nullptr;
    return put(std::move(value));
  }

  bool put(Json value) {
    if (!top_) {
      root_ = std::move(value);
      return true;
    }
    if (top_->object) {
      top_->members.emplace_back(std::move(top_->key), std::move(value));
    } else {
      top_->items.push_back(std::move(value));
    }
    return true;
  }

  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  Frame *top_ = nullptr;
  Json root_;
  bool failed_ = false;
};

} // namespace

std::optional<Json> parse_json(std::string_view text) {
  OrderedBuilder builder;
  // sax_parse returns false when the input is malformed or the builder stopped it.
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    return std::nullopt;
  }
  return builder.result();
}

const Json &json_member(const Json &map, const char *key) {
  // A function-local static gives callers a null to refer to that outlives the call when the key
  // is absent.
  static const Json null;
  if (map.is_object()) {
    const auto it = map.find(key);
    if (it != map.end()) {
      return *it;
    }
  }
  return null;
}

bool json_truthy(const Json &value) {
  switch (value.type()) {
  case Json::value_t::null:
  case Json::value_t::discarded:
    return false;
  case Json::value_t::boolean:
    return value.get<bool>();
  case Json::value_t::number_integer:
    return value.get<long long>() != 0;
  case Json::value_t::number_unsigned:
    return value.get<unsigned long long>() != 0;
  case Json::value_t::number_float:
    return value.get<double>() != 0.0;
  case Json::value_t::string:
    return !value.get_ref<const std::string &>().empty();
  case Json::value_t::array:
  case Json::value_t::object:
  case Json::value_t::binary:
    // Containers and binary data are true when they hold at least one element or byte.
    return !value.empty();
  }
  return false;
}

} // namespace zelvora
