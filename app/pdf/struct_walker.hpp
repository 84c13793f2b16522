#pragma once
// A bounded, iterative walk over a document's structure elements, for every reader that needs
// the raw elements (validator rules, structure checks): cycle-safe by object number, capped in
// depth and count, with a warning when a cap or a cycle cuts it short.

#include "document.hpp"
#include "role_map.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvora::pdf {

inline constexpr int WALK_MAX_DEPTH = 1000;
inline constexpr size_t WALK_MAX_ELEMENTS = 1000000;

struct KidRef {
  enum class Kind { mcid, mcr, objr, element, unknown };
  Kind kind = Kind::unknown;
  std::optional<int> mcid; // mcid, mcr
  std::optional<int> page; // mcr, objr: their own /Pg
  int stream_objnum = 0;   // mcr with /Stm
  Object object;           // the kid itself (dictionary kinds)
};

struct ElementVisit {
  Object element;
  int depth = 0;             // the root's elements have depth 0
  int parent_objnum = 0;     // 0 for elements directly below the structure tree root
  std::string raw_type;      // /S without "/"
  std::string resolved_type; // through the role map, cycles stopped
  std::optional<int> page;   // own /Pg
  std::vector<KidRef> kids;  // in /K order
};

struct WalkSummary {
  size_t elements = 0;
  bool cycle = false; // an element holds one of its own ancestors (or itself) as a kid
  std::vector<std::string> warnings;
};

// Pre-order, kids in order. `visit` returns false to stop the walk. With the default element
// cap the walk is made once per document and replayed to every caller.
WalkSummary walk_structure_elements(const Document &doc,
                                    const std::function<bool(const ElementVisit &)> &visit,
                                    int max_depth = WALK_MAX_DEPTH,
                                    size_t max_elements = WALK_MAX_ELEMENTS);

// The same, always walking the document afresh.
WalkSummary walk_structure_elements_uncached(const Document &doc,
                                             const std::function<bool(const ElementVisit &)> &visit,
                                             int max_depth = WALK_MAX_DEPTH,
                                             size_t max_elements = WALK_MAX_ELEMENTS);

} // namespace zelvora::pdf
