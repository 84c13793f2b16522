/*
 * Implements Object over qpdf's QPDFObjectHandle, built with placement new into the 16-byte
 * storage_ array so callers need no library header. Copy, move and destruction forward to that
 * handle. Every accessor asks kind() first and answers an empty value, null or nullopt on a
 * mismatch. Key accessors add the leading slash and read a stream through its dictionary. Stream
 * reads pipe the library's output into a CappedSink that throws to stop at a byte cap, and
 * stream_read turns each outcome into a status.
 */
#include "qpdf_access.hpp"

#include <new>
#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>

namespace zelvora::pdf {

// Placement new into storage_ needs the handle to fit its 16 bytes and 8-byte alignment. A larger
// handle stops the build instead of overrunning the array.
static_assert(sizeof(QPDFObjectHandle) <= 16 && alignof(QPDFObjectHandle) <= 8,
              "Object's storage must hold the library's handle");

namespace {

// The library's accessors are not const; the handle is a shared pointer, so reading through a
// const Object is logically const.
QPDFObjectHandle &h(const Object &o) {
  return const_cast<QPDFObjectHandle &>(Object::Access::handle(o));
}

// Callers may pass keys with or without the slash: "Font" and "/Font" both become "/Font".
std::string with_slash(std::string_view key) {
  if (!key.empty() && key.front() == '/') {
    return std::string(key);
  }
  return "/" + std::string(key);
}

} // namespace

Object::Object() { new (storage_) QPDFObjectHandle(); }
Object::Object(const Object &other) { new (storage_) QPDFObjectHandle(h(other)); }
Object::Object(Object &&other) noexcept { new (storage_) QPDFObjectHandle(std::move(h(other))); }
Object &Object::operator=(const Object &other) {
  h(*this) = h(other);
  return *this;
}
Object &Object::operator=(Object &&other) noexcept {
  h(*this) = std::move(h(other));
  return *this;
}
// The handle lives in raw bytes, so its destructor must be called by hand. A moved-from handle is
// destroyed here too.
Object::~Object() { h(*this).~QPDFObjectHandle(); }

Kind Object::kind() const {
  QPDFObjectHandle &o = h(*this);
  // A default-constructed handle is uninitialized, so it is reported as null before its type code
  // is asked for.
  if (!o.isInitialized()) {
    return Kind::null;
  }
  switch (o.getTypeCode()) {
  case ::ot_null:
  case ::ot_uninitialized:
  case ::ot_destroyed:
    return Kind::null;
  case ::ot_boolean:
    return Kind::boolean;
  case ::ot_integer:
    return Kind::integer;
  case ::ot_real:
    return Kind::real;
  case ::ot_name:
    return Kind::name;
  case ::ot_string:
    return Kind::string;
  case ::ot_array:
    return Kind::array;
  case ::ot_dictionary:
    return Kind::dictionary;
  case ::ot_stream:
    return Kind::stream;
  default:
    return Kind::other;
  }
}

std::string_view Object::kind_name() const {
  switch (kind()) {
  case Kind::null:
    return "null";
  case Kind::boolean:
    return "boolean";
  case Kind::integer:
  case Kind::real:
    return "number";
  case Kind::name:
    return "name";
  case Kind::string:
    return "string";
  case Kind::array:
    return "array";
  case Kind::dictionary:
    return "dictionary";
  case Kind::stream:
    return "stream";
  case Kind::other:
    break;
  }
  return "other";
}

bool Object::is_indirect() const { return h(*this).isInitialized() && h(*this).isIndirect(); }
int Object::objnum() const { return is_indirect() ? h(*this).getObjectID() : 0; }
int Object::gen() const { return is_indirect() ? h(*this).getGeneration() : 0; }

// Two indirect objects match by object and generation number; otherwise the library's identity
// test decides. A default Object on either side never matches.
bool Object::same_object(const Object &other) const {
  if (!h(*this).isInitialized() || !h(other).isInitialized()) {
    return false;
  }
  if (is_indirect() && other.is_indirect()) {
    return objnum() == other.objnum() && gen() == other.gen();
  }
  return h(*this).isSameObjectAs(h(other));
}

std::optional<bool> Object::as_bool() const {
  if (!is_bool()) {
    return std::nullopt;
  }
  return h(*this).getBoolValue();
}

std::optional<long long> Object::as_int() const {
  if (!is_integer()) {
    return std::nullopt;
  }
  return h(*this).getIntValue();
}

std::optional<double> Object::as_number() const {
  if (!is_number()) {
    return std::nullopt;
  }
  return h(*this).getNumericValue();
}

std::string Object::name() const {
  if (!is_name()) {
    return {};
  }
  std::string n = h(*this).getName();
  return n.empty() || n.front() != '/' ? n : n.substr(1);
}

std::string Object::bytes() const {
  return is_string() ? h(*this).getStringValue() : std::string();
}

std::string Object::text() const { return is_string() ? h(*this).getUTF8Value() : std::string(); }

std::optional<std::string> Object::name_or_string() const {
  if (is_name()) {
    return name();
  }
  if (is_string()) {
    return bytes();
  }
  return std::nullopt;
}

Object Object::get(std::string_view key) const {
  if (!is_dict()) {
    return Object();
  }
  QPDFObjectHandle &o = h(*this);
  // A missing key answers the null object: one lookup, no separate hasKey.
  QPDFObjectHandle value =
      o.isStream() ? o.getDict().getKey(with_slash(key)) : o.getKey(with_slash(key));
  return Object::Access::wrap(std::move(value));
}

bool Object::has(std::string_view key) const {
  if (!is_dict()) {
    return false;
  }
  QPDFObjectHandle &o = h(*this);
  return (o.isStream() ? o.getDict() : o).hasKey(with_slash(key));
}

std::vector<std::string> Object::keys() const {
  std::vector<std::string> out;
  if (!is_dict()) {
    return out;
  }
  QPDFObjectHandle &o = h(*this);
  for (const auto &k : (o.isStream() ? o.getDict() : o).getKeys()) {
    // Only a slash followed by more text is stripped, so a key of just "/" stays as it is.
    out.push_back(k.size() > 1 && k.front() == '/' ? k.substr(1) : k);
  }
  return out;
}

bool Object::has_type(std::string_view type) const {
  const Object t = get("Type");
  return t.is_name() && t.name() == type;
}

size_t Object::size() const {
  return is_array() ? static_cast<size_t>(h(*this).getArrayNItems()) : 0;
}

Object Object::at(size_t index) const {
  // size() is 0 for every non-array, so at() on any other kind answers null. The check also keeps
  // the int cast in range.
  if (index >= size()) {
    return Object();
  }
  return Object::Access::wrap(h(*this).getArrayItem(static_cast<int>(index)));
}

// Example: [/A /B] gives two items, a single /FlateDecode gives one, and null gives an empty list.
std::vector<Object> Object::as_list() const {
  std::vector<Object> out;
  if (is_array()) {
    const size_t n = size();
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      out.push_back(at(i));
    }
  } else if (!is_null()) {
    out.push_back(*this);
  }
  return out;
}

std::optional<std::string> Object::stream_data() const { return stream_data(STREAM_DECODE_BUDGET); }

namespace {

// Not derived from std::exception, so catching it first tells the cap apart from library errors.
struct CapExceeded {};

// Collects decoded bytes and stops the decoding once the cap is passed; `quiet` keeps what
// fits instead of failing.
class CappedSink : public Pipeline {
public:
  CappedSink(std::string &out, size_t cap, bool quiet = false)
      : Pipeline("capped sink", nullptr), out_(out), cap_(cap), quiet_(quiet) {}
  void write(unsigned char const *data, size_t len) override {
    // Written as a subtraction so it cannot overflow, and out_ never exceeds cap_. Example: with
    // cap 10, 8 bytes held and 5 arriving, 5 > 2, so a quiet sink keeps 2 more bytes and then the
    // throw aborts the pipeline.
    if (len > cap_ - out_.size()) {
      if (quiet_) {
        out_.append(reinterpret_cast<const char *>(data), cap_ - out_.size());
      }
      throw CapExceeded{};
    }
    out_.append(reinterpret_cast<const char *>(data), len);
  }
  void finish() override {}

private:
  std::string &out_;
  size_t cap_;
  bool quiet_;
};

} // namespace

std::optional<std::string> Object::stream_data(size_t max_bytes) const {
  StreamRead read = stream_read(max_bytes);
  if (!read.ok()) {
    return std::nullopt;
  }
  return std::move(read.data);
}

Object::StreamRead Object::stream_read(size_t max_bytes) const {
  StreamRead read;
  if (!is_stream()) {
    read.status = StreamRead::Status::not_a_stream;
    return read;
  }
  CappedSink sink(read.data, max_bytes);
  try {
    // The arguments to qpdf are: no encode flags, generalized decoding, warnings suppressed and no
    // retry. A false return means the filters could not be applied.
    if (!h(*this).pipeStreamData(&sink, 0, qpdf_dl_generalized, true, false)) {
      read.status = StreamRead::Status::undecodable;
    }
  } catch (const CapExceeded &) {
    read.status = StreamRead::Status::over_budget;
  } catch (const std::exception &) {
    read.status = StreamRead::Status::undecodable;
  }
  if (!read.ok()) {
    // Partial output is dropped on every failure, so callers never see truncated data.
    read.data.clear();
  }
  return read;
}

std::string Object::raw_stream_prefix(size_t max_bytes) const {
  std::string out;
  if (!is_stream() || max_bytes == 0) {
    return out;
  }
  // The quiet sink keeps whatever fits, and both catches swallow the stop or a library error, so
  // the prefix read before it is returned.
  CappedSink sink(out, max_bytes, true);
  try {
    h(*this).pipeStreamData(&sink, 0, qpdf_dl_none, true, false);
  } catch (const CapExceeded &) {
  } catch (const std::exception &) {
  }
  return out;
}

} // namespace zelvora::pdf
