#pragma once
// An opened PDF: catalog, pages with their object numbers, annotations, name and number
// trees. Opening never throws for the file's faults: it answers a value with a reason.

#include "object.hpp"
#include "util/lru_cache.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace zelvora::pdf {

// Caps on walks over trees a hostile file controls.
inline constexpr int MAX_TREE_DEPTH = 64;
inline constexpr size_t MAX_TREE_ENTRIES = 1000000;
// Kinds of facts a document keeps derived from itself (see Document::derived).
inline constexpr size_t DERIVED_KINDS = 9;

struct OpenError {
  enum class Kind { not_found, needs_password, unreadable };
  Kind kind;
  std::string reason; // the library's explanation
};

class Document {
public:
  ~Document();
  Document(const Document &) = delete;
  Document &operator=(const Document &) = delete;

  // Opens a file. Permission-only encryption (empty user password) opens normally.
  static std::variant<std::unique_ptr<Document>, OpenError> open(const std::string &path);

  const std::string &path() const { return path_; }
  Object trailer() const;
  Object catalog() const; // null when the trailer's /Root is not a dictionary
  bool is_encrypted() const;

  int page_count() const { return static_cast<int>(pages_.size()); }
  Object page(int page_1based) const; // null out of range
  // 1-based page number of a page dictionary: by object number and generation, then by
  // identity with the page list's entries.
  std::optional<int> page_number(const Object &page_dict) const;
  std::optional<int> page_number_by_objnum(int objnum) const;

  // The page's /Annots entries (resolved), in order.
  std::vector<Object> annotations(int page_1based) const;

  Object object(int objnum, int gen = 0) const;

  // Warnings of the library while opening and reading ("object 12 0: ...").
  std::vector<std::string> warnings() const;

  // What a reader derived from this document once (the structure walk shared by the checks),
  // kept with the document under `key` and made by `load` when not held.
  std::shared_ptr<const void>
  derived(const std::string &key, const std::function<std::shared_ptr<const void>()> &load) const {
    return derived_.get_or_load(key, load);
  }

private:
  Document();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string path_;
  std::vector<Object> pages_;
  std::unordered_map<long long, int> page_by_ref_; // (objnum << 16 | gen) -> 1-based
  // Last, so that what it holds (object handles) goes before the document itself.
  mutable LruCache<std::string, void> derived_{DERIVED_KINDS};
};

// Walks a name tree (/Names and /Kids) with a depth cap and a visited set; `visit` returns
// false to stop. Warnings name what was cut off. Nodes more than `max_depth` levels below the
// root are not read.
void for_each_name_tree_entry(
    const Object &root,
    const std::function<bool(const std::string &key, const Object &value)> &visit,
    std::vector<std::string> *warnings = nullptr, int max_depth = MAX_TREE_DEPTH);

// Walks a number tree (/Nums and /Kids) the same way.
void for_each_number_tree_entry(
    const Object &root, const std::function<bool(long long key, const Object &value)> &visit,
    std::vector<std::string> *warnings = nullptr);

// Every XObject named in `resources` and, below them, in their own resources: breadth first,
// each object once, at most `levels` levels deep (1: only `resources` itself). `visit` gets
// the resource name, the XObject and its level (0 for the first) and returns false to stop.
void for_each_xobject(
    const Object &resources, int levels,
    const std::function<bool(const std::string &name, const Object &xobject, int level)> &visit);

// A page entry that the page tree may pass down (/Resources, /MediaBox, /CropBox, /Rotate):
// the page's own, else the nearest ancestor's; null when none has it (at most 32 levels up).
Object inherited_page_entry(const Object &page, std::string_view key);

// The value of a number-tree key, or null.
Object number_tree_lookup(const Object &root, long long key);

} // namespace zelvora::pdf
