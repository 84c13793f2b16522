#pragma once
// What the structure heuristics share: reading the tag tree of the diagnostic report (types,
// pages, texts, children), one iterative pre-order walk that carries the current page, and
// the Unicode classes their text tests use (white space, letters, digits, case folding).
//
// The tree comes from a stored report and may be anything: every reader here accepts missing
// keys, wrong kinds and any depth (no recursion on the tree's nesting).

#include "checks/unicode_text.hpp"
#include "util/json.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::services::bmuv {

using namespace unicode_text; // the Unicode classes of the checks

// --- the tag tree ---------------------------------------------------------------------------

// The tree root of `mvp_report` (sections.structure_tree_summary.tree), or null when the report
// holds no tree map.
const Json *report_tree(const Json &mvp_report);

// The type of a node: its role when that is a non-blank text, else its structure type, trimmed;
// empty for a node that is not a map.
std::string node_type(const Json &node);
// The node's `page` when it is an integer (booleans are not pages).
std::optional<long long> node_page(const Json &node);
// The node's `children` when they are a list, else an empty list.
const Json &node_children(const Json &node);
// The node's own `text` when it is a text, else empty.
std::string node_text(const Json &node);
// The node's own text, trimmed.
std::string own_text_trimmed(const Json &node);
// The own text trimmed, else the trimmed own texts of the direct children (non-empty ones)
// joined by one space.
std::string text_or_child_texts(const Json &node);

// One node on the walk's current path, the root first.
struct PathEntry {
  const Json *node = nullptr;
  std::string type;
  std::optional<long long> page; // the current page: the node's own, else its parent's
  size_t index = 0;              // position in the parent's children
};
using TreePath = std::vector<PathEntry>;

// Visits `root` and its descendants depth-first in pre-order, children in list order, with the
// path from the root to the visited node (the node last). `visit` returns false to skip the
// node's descendants. Iterative: any depth is walked without recursion.
void walk_tree(const Json &root, const std::function<bool(const TreePath &path)> &visit);

// The texts of a subtree in pre-order (own text first), each trimmed, empty ones left out, at
// most `max_levels` levels below `node`.
std::vector<std::string> subtree_texts(const Json &node, int max_levels);

// The page as JSON: the number, or null.
Json page_json(const std::optional<long long> &page);

// True when `text` holds `word` (lower-case ASCII) at `pos`, compared case-insensitively; a
// space in `word` matches any one white-space character.
bool matches_ci_at(std::u32string_view text, size_t pos, std::u32string_view word);
// The end of a run of decimal digits starting at `pos` (== pos when there is none).
size_t digits_end(std::u32string_view text, size_t pos);
// The value of the digits in [begin, end); nothing when empty or above 999999999.
std::optional<long long> digits_value(std::u32string_view text, size_t begin, size_t end);

// Rounding as the stored reports do it: to `decimals` places, ties to even.
double round_to(double value, int decimals);

} // namespace zelvora::services::bmuv
