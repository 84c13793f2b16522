/*
 * Opens a PDF with the qpdf library from an in-memory copy of the whole file, wraps its page tree
 * as a list of page objects and indexes them by object number and generation. It answers lookups
 * of pages, annotations, objects and warnings. Library exceptions at opening, trailer and object
 * lookup become an OpenError or a null Object, so callers get values instead of throws. It also
 * holds bounded, iterative walks over name trees, number trees and nested XObject resources, and
 * the lookup of entries inherited down the page tree.
 */
#include "document.hpp"

#include "qpdf_access.hpp"

#include <deque>
#include <fstream>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace zelvora::pdf {

namespace {

// Packs number and generation into one key: the number shifted left by 16, then the low 16 bits of
// the generation. Example: object 12 generation 1 gives 12 × 65536 + 1 = 786433.
long long ref_key(int num, int gen) { return (static_cast<long long>(num) << 16) | (gen & 0xffff); }

} // namespace

// `bytes` is declared before `qpdf`, so it is destroyed after it; the library parses this buffer
// in place for as long as the QPDF object lives.
struct Document::Impl {
  std::string bytes; // the whole file: the library reads objects lazily, and seeking in a
                     // file per object costs more than the parse itself
  QPDF qpdf;
};

Document::Document() : impl_(std::make_unique<Impl>()) {}
Document::~Document() = default;

std::variant<std::unique_ptr<Document>, OpenError> Document::open(const std::string &path) {
  struct stat st {};
  // A missing path and one that is a directory or device both give not_found, before any parse.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return OpenError{OpenError::Kind::not_found, "Datei nicht gefunden: " + path};
  }
  std::unique_ptr<Document> doc(new Document());
  doc->path_ = path;
  QPDF &q = doc->impl_->qpdf;
  // Warnings are still collected and read back by warnings(); this only keeps them off standard
  // error.
  q.setSuppressWarnings(true);
  try {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    doc->impl_->bytes = buffer.str();
    // Tries the empty user password itself.
    q.processMemoryFile(path.c_str(), doc->impl_->bytes.data(), doc->impl_->bytes.size());
  } catch (const QPDFExc &e) {
    // A password failure is told apart from every other parse failure, so the caller can ask for a
    // password instead of reporting damage.
    if (e.getErrorCode() == qpdf_e_password) {
      return OpenError{OpenError::Kind::needs_password,
                       "Die Datei ist mit einem Kennwort geschützt."};
    }
    return OpenError{OpenError::Kind::unreadable,
                     e.getMessageDetail().empty() ? e.what() : e.getMessageDetail()};
  } catch (const std::exception &e) {
    return OpenError{OpenError::Kind::unreadable, e.what()};
  }
  try {
    for (const QPDFObjectHandle &page : q.getAllPages()) {
      doc->pages_.push_back(wrap(page));
    }
  } catch (const std::exception &) {
    doc->pages_.clear(); // a page tree beyond repair: the document has no usable pages
  }
  // Only indirect pages enter the reference index, and emplace keeps the first page number when a
  // reference repeats; a direct page dictionary is found only by identity in page_number.
  for (size_t i = 0; i < doc->pages_.size(); ++i) {
    const Object &page = doc->pages_[i];
    if (page.is_indirect()) {
      doc->page_by_ref_.emplace(ref_key(page.objnum(), page.gen()), static_cast<int>(i + 1));
    }
  }
  return doc;
}

// Any library exception becomes a null Object, so catalog() and callers can chain get() on the
// result.
Object Document::trailer() const {
  try {
    return wrap(impl_->qpdf.getTrailer());
  } catch (const std::exception &) {
    return Object();
  }
}

Object Document::catalog() const {
  const Object root = trailer().get("Root");
  return root.is_dict() ? root : Object();
}

bool Document::is_encrypted() const { return impl_->qpdf.isEncrypted(); }

Object Document::page(int page_1based) const {
  if (page_1based < 1 || page_1based > page_count()) {
    return Object();
  }
  return pages_[static_cast<size_t>(page_1based - 1)];
}

std::optional<int> Document::page_number(const Object &page_dict) const {
  // Checks first whether any generation of the object number is a page, then prefers the exact
  // number-and-generation match; failing that, it returns the page of another generation. Example:
  // with 12 0 indexed, a lookup of 12 1 gives the page of 12 0.
  if (page_dict.is_indirect()) {
    if (auto n = page_number_by_objnum(page_dict.objnum())) {
      const auto it = page_by_ref_.find(ref_key(page_dict.objnum(), page_dict.gen()));
      if (it != page_by_ref_.end()) {
        return it->second;
      }
      return n;
    }
  }
  // Direct page dictionaries, and indirect ones not in the index, are matched by identity with
  // each entry of the list.
  for (size_t i = 0; i < pages_.size(); ++i) {
    if (pages_[i].same_object(page_dict)) {
      return static_cast<int>(i + 1);
    }
  }
  return std::nullopt;
}

std::optional<int> Document::page_number_by_objnum(int objnum) const {
  // Generations 0 to 3 are probed directly; any other generation is found by scanning every key
  // and comparing the bits above the generation.
  for (int gen = 0; gen < 4; ++gen) {
    const auto it = page_by_ref_.find(ref_key(objnum, gen));
    if (it != page_by_ref_.end()) {
      return it->second;
    }
  }
  for (const auto &[key, number] : page_by_ref_) {
    if ((key >> 16) == objnum) {
      return number;
    }
  }
  return std::nullopt;
}

std::vector<Object> Document::annotations(int page_1based) const {
  // Entries that do not resolve to dictionaries are dropped, so positions in the result can differ
  // from those in /Annots.
  std::vector<Object> out;
  for (const Object &annot : page(page_1based).get("Annots").as_list()) {
    if (annot.is_dict()) {
      out.push_back(annot);
    }
  }
  return out;
}

Object Document::object(int objnum, int gen) const {
  try {
    return wrap(impl_->qpdf.getObjectByID(objnum, gen));
  } catch (const std::exception &) {
    return Object();
  }
}

std::vector<std::string> Document::warnings() const {
  std::vector<std::string> out;
  for (const QPDFExc &w : impl_->qpdf.getWarnings()) {
    out.push_back(w.what());
  }
  return out;
}

namespace {

// Shared walker for name and number trees. It uses an explicit stack, so a deep tree cannot
// exhaust the call stack. `Key` chooses how leaf keys are read: as integers for number trees, as
// names or strings otherwise. A key of the wrong kind is skipped together with its value.
template <class Key, class Visit>
void walk_tree(const Object &root, const char *leaf_key, Visit &&visit,
               std::vector<std::string> *warnings, int max_depth = MAX_TREE_DEPTH) {
  struct Item {
    Object node;
    int depth;
  };
  std::vector<Item> stack{{root, 0}};
  std::set<long long> seen;
  size_t entries = 0;
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    if (!item.node.is_dict()) {
      continue;
    }
    // Visited set of indirect nodes: a node reached a second time, as in a cycle, is reported and
    // not read again.
    if (item.node.is_indirect() &&
        !seen.insert(ref_key(item.node.objnum(), item.node.gen())).second) {
      if (warnings) {
        warnings->push_back("object " + std::to_string(item.node.objnum()) + " " +
                            std::to_string(item.node.gen()) +
                            ": Baum-Knoten mehrfach erreicht (Zyklus); übersprungen");
      }
      continue;
    }
    const Object leaves = item.node.get(leaf_key);
    // Leaves are read in key-value pairs, and a trailing element without a value is ignored.
    // Example: an array of 5 elements gives pairs at 0 and 2.
    for (size_t i = 0; i + 1 < leaves.size(); i += 2) {
      // The count covers the whole tree, not one node, and passing it ends the entire walk.
      if (++entries > MAX_TREE_ENTRIES) {
        if (warnings) {
          warnings->push_back("Baum mit mehr als " + std::to_string(MAX_TREE_ENTRIES) +
                              " Einträgen; Rest nicht gelesen");
        }
        return;
      }
      const Object key = leaves.at(i);
      if constexpr (std::is_same_v<Key, long long>) {
        if (auto k = key.as_int(); k && !visit(*k, leaves.at(i + 1))) {
          return;
        }
      } else {
        if (auto k = key.name_or_string(); k && !visit(*k, leaves.at(i + 1))) {
          return;
        }
      }
    }
    const Object kids = item.node.get("Kids");
    // A node at the depth cap still yields its own leaves; only its kids are dropped, so a leaf
    // node at the cap raises no warning.
    if (kids.size() > 0 && item.depth + 1 > max_depth) {
      if (warnings) {
        warnings->push_back("Baum tiefer als " + std::to_string(max_depth) +
                            " Ebenen; Rest nicht gelesen");
      }
      continue;
    }
    // Kids are pushed in reverse so the first kid is popped first, which keeps the walk depth
    // first in array order.
    for (size_t i = kids.size(); i > 0; --i) {
      stack.push_back({kids.at(i - 1), item.depth + 1});
    }
  }
}

} // namespace

void for_each_name_tree_entry(const Object &root,
                              const std::function<bool(const std::string &, const Object &)> &visit,
                              std::vector<std::string> *warnings, int max_depth) {
  walk_tree<std::string>(root, "Names", visit, warnings, max_depth);
}

void for_each_number_tree_entry(const Object &root,
                                const std::function<bool(long long, const Object &)> &visit,
                                std::vector<std::string> *warnings) {
  walk_tree<long long>(root, "Nums", visit, warnings);
}

void for_each_xobject(const Object &resources, int levels,
                      const std::function<bool(const std::string &, const Object &, int)> &visit) {
  // Breadth first: every XObject of one level is visited before any of the next. The visited set
  // holds object numbers, so an indirect XObject is visited once however many resources name it.
  std::deque<std::pair<Object, int>> queue{{resources, 0}};
  std::set<int> seen;
  while (!queue.empty()) {
    auto [current, level] = std::move(queue.front());
    queue.pop_front();
    const Object xobjects = current.get("XObject");
    for (const std::string &name : xobjects.keys()) {
      const Object x = xobjects.get(name);
      if (!x.is_stream() || (x.is_indirect() && !seen.insert(x.objnum()).second)) {
        continue;
      }
      if (!visit(name, x, level)) {
        return;
      }
      // With `levels` 1 nothing is queued, so only `resources` itself is read.
      if (level + 1 < levels) {
        queue.emplace_back(x.get("Resources"), level + 1);
      }
    }
  }
}

Object inherited_page_entry(const Object &page, std::string_view key) {
  Object node = page;
  // Stops after 32 levels or at the first node that is not a dictionary, so a /Parent cycle ends
  // without a visited set.
  for (int depth = 0; depth < 32 && node.is_dict(); ++depth, node = node.get("Parent")) {
    if (node.has(key)) {
      return node.get(key);
    }
  }
  return Object();
}

Object number_tree_lookup(const Object &root, long long key) {
  // Stops at the first entry with the key, so a later duplicate is never seen; null also when a
  // cap ends the walk first.
  Object found;
  for_each_number_tree_entry(root, [&](long long k, const Object &value) {
    if (k != key) {
      return true;
    }
    found = value;
    return false;
  });
  return found;
}

} // namespace zelvora::pdf
