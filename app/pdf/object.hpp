#pragma once
// A PDF object as the rest of the system sees it: a cheap handle over the object model of the
// PDF library, with accessors that check types first and answer quietly (nothing, null) on a
// mismatch. No third-party PDF header leaks through this file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::pdf {

// No reader decodes one stream to more than this: past it the stream counts as damaged.
inline constexpr size_t STREAM_DECODE_BUDGET = size_t{128} << 20;

enum class Kind { null, boolean, integer, real, name, string, array, dictionary, stream, other };

class Object {
public:
  Object();
  Object(const Object &other);
  Object(Object &&other) noexcept;
  Object &operator=(const Object &other);
  Object &operator=(Object &&other) noexcept;
  ~Object();

  Kind kind() const;
  // "null", "boolean", "number", "name", "string", "array", "dictionary", "stream".
  std::string_view kind_name() const;
  bool is_null() const { return kind() == Kind::null; }
  bool is_bool() const { return kind() == Kind::boolean; }
  bool is_integer() const { return kind() == Kind::integer; }
  bool is_number() const { return kind() == Kind::integer || kind() == Kind::real; }
  bool is_name() const { return kind() == Kind::name; }
  bool is_string() const { return kind() == Kind::string; }
  bool is_array() const { return kind() == Kind::array; }
  bool is_stream() const { return kind() == Kind::stream; }
  // A dictionary, or a stream (whose dictionary the key accessors then read).
  bool is_dict() const { return kind() == Kind::dictionary || kind() == Kind::stream; }

  bool is_indirect() const;
  int objnum() const; // 0 for direct objects
  int gen() const;
  bool same_object(const Object &other) const;

  std::optional<bool> as_bool() const;
  std::optional<long long> as_int() const; // integers only
  std::optional<double> as_number() const; // integers and reals
  // A name without its leading "/"; empty for other kinds.
  std::string name() const;
  // The raw bytes of a string; empty for other kinds.
  std::string bytes() const;
  // A text string decoded by the library (UTF-16 with byte order mark, else PDFDocEncoding)
  // as UTF-8; empty for other kinds.
  std::string text() const;
  // The bytes of a string, or a name without "/" (for values that may be either).
  std::optional<std::string> name_or_string() const;

  // Dictionary (or stream dictionary) access; the key without "/". Null when absent.
  Object get(std::string_view key) const;
  bool has(std::string_view key) const;
  std::vector<std::string> keys() const; // without "/"
  // True when the dictionary's /Type (without "/") equals `type`.
  bool has_type(std::string_view type) const;

  size_t size() const; // array length; 0 for other kinds
  Object at(size_t index) const;
  // Array items, or the value itself as a list of one (null: empty list).
  std::vector<Object> as_list() const;

  // Decoded stream data; nothing when it cannot be decoded or would exceed
  // STREAM_DECODE_BUDGET.
  std::optional<std::string> stream_data() const;
  // The same, but nothing once the decoded data would exceed `max_bytes` (decoding stops
  // there, so a small stream that inflates to gigabytes costs no more than the cap).
  std::optional<std::string> stream_data(size_t max_bytes) const;
  // The same read, telling why nothing came: the stream cannot be decoded, or it decodes to
  // more than `max_bytes`.
  struct StreamRead {
    enum class Status { ok, not_a_stream, undecodable, over_budget } status = Status::ok;
    std::string data;
    bool ok() const { return status == Status::ok; }
  };
  StreamRead stream_read(size_t max_bytes) const;
  // The first `max_bytes` of the stream as stored (no filter applied, decrypted); empty for
  // other kinds.
  std::string raw_stream_prefix(size_t max_bytes) const;

  // Opaque storage of the library's handle (the core's own sources only).
  struct Access;

private:
  alignas(8) unsigned char storage_[16];
};

} // namespace zelvora::pdf
