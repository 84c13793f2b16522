/*
 * Reads the tag tree of a diagnostic report tolerantly and provides the text helpers the BMUV
 * heuristics share. The node readers return empty or absent values for missing keys and wrong
 * kinds, so detectors can call them on any node. walk_tree and subtree_texts both use an explicit
 * stack and push children in reverse, so deep trees cost heap memory rather than call depth.
 * walk_tree also keeps the root-to-node path, each entry carrying the page of the nearest node on
 * it that has one. The text helpers work on UTF-32 views using the Unicode classes of the checks.
 */
#include "bmuv_support.hpp"

#include "util/text.hpp"

#include <cmath>
#include <limits>

namespace zelvora::services::bmuv {

const Json *report_tree(const Json &mvp_report) {
  const Json &tree = json_member(
      json_member(json_member(mvp_report, "sections"), "structure_tree_summary"), "tree");
  return tree.is_object() ? &tree : nullptr;
}

std::string node_type(const Json &node) {
  if (!node.is_object()) {
    return {};
  }
  const Json &role = json_member(node, "role");
  if (role.is_string()) {
    // A role of only white space falls through to the structure type: role "  " with
    // structure_type " P " gives "P".
    std::string trimmed = trim(role.get_ref<const std::string &>());
    if (!trimmed.empty()) {
      return trimmed;
    }
  }
  const Json &raw = json_member(node, "structure_type");
  return raw.is_string() ? trim(raw.get_ref<const std::string &>()) : std::string();
}

std::optional<long long> node_page(const Json &node) {
  const Json &page = json_member(node, "page");
  if (page.is_number_integer()) {
    // An unsigned page above the long long maximum would not convert, so it counts as no page.
    if (page.is_number_unsigned() &&
        page.get<unsigned long long>() >
            static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      return std::nullopt;
    }
    return page.get<long long>();
  }
  return std::nullopt;
}

const Json &node_children(const Json &node) {
  // A static empty list, so the returned reference stays valid after the call.
  static const Json empty = Json::array();
  const Json &children = json_member(node, "children");
  return children.is_array() ? children : empty;
}

std::string node_text(const Json &node) {
  const Json &text = json_member(node, "text");
  return text.is_string() ? text.get<std::string>() : std::string();
}

std::string own_text_trimmed(const Json &node) {
  const Json &text = json_member(node, "text");
  return text.is_string() ? trim(text.get_ref<const std::string &>()) : std::string();
}

std::string text_or_child_texts(const Json &node) {
  std::string own = own_text_trimmed(node);
  if (!own.empty()) {
    return own;
  }
  std::string joined;
  for (const Json &child : node_children(node)) {
    const std::string piece = own_text_trimmed(child);
    if (piece.empty()) {
      continue;
    }
    if (!joined.empty()) {
      joined.push_back(' ');
    }
    joined += piece;
  }
  return joined;
}

void walk_tree(const Json &root, const std::function<bool(const TreePath &path)> &visit) {
  struct Pending {
    const Json *node;
    size_t depth;
    size_t index;
  };
  std::vector<Pending> stack{{&root, 0, 0}};
  TreePath path;
  while (!stack.empty()) {
    const Pending item = stack.back();
    stack.pop_back();
    // Cutting the path to the item's depth drops the entries of finished siblings and their
    // subtrees, so path.back() is now the parent and the new entry inherits its page. Example: for
    // a root with children A and B, B is popped at depth 1 after A's subtree, the path is cut to
    // [root] and B is appended.
    path.resize(item.depth);
    std::optional<long long> page = path.empty() ? std::nullopt : path.back().page;
    if (const auto own = node_page(*item.node)) {
      page = own;
    }
    path.push_back({item.node, node_type(*item.node), page, item.index});
    // A false return skips pushing the children, pruning the subtree.
    if (!visit(path)) {
      continue;
    }
    const Json &children = node_children(*item.node);
    // Children are pushed last to first so they are popped in list order.
    for (size_t i = children.size(); i-- > 0;) {
      stack.push_back({&children[i], item.depth + 1, i});
    }
  }
}

std::vector<std::string> subtree_texts(const Json &node, int max_levels) {
  std::vector<std::string> texts;
  std::vector<std::pair<const Json *, int>> stack{{&node, 0}};
  while (!stack.empty()) {
    const auto [current, level] = stack.back();
    stack.pop_back();
    std::string own = own_text_trimmed(*current);
    if (!own.empty()) {
      texts.push_back(std::move(own));
    }
    // The starting node is level 0, so with max_levels 6 texts are taken down to six levels below
    // it.
    if (level >= max_levels) {
      continue;
    }
    const Json &children = node_children(*current);
    for (size_t i = children.size(); i-- > 0;) {
      stack.push_back({&children[i], level + 1});
    }
  }
  return texts;
}

Json page_json(const std::optional<long long> &page) { return page ? Json(*page) : Json(nullptr); }

bool matches_ci_at(std::u32string_view text, size_t pos, std::u32string_view word) {
  // pos is checked before the subtraction so text.size() - pos cannot wrap around.
  if (pos > text.size() || text.size() - pos < word.size()) {
    return false;
  }
  for (size_t i = 0; i < word.size(); ++i) {
    const char32_t c = text[pos + i];
    // Only the text is folded, so `word` must already be in folded form to match.
    if (word[i] == U' ' ? !is_space(c) : fold(c) != word[i]) {
      return false;
    }
  }
  return true;
}

size_t digits_end(std::u32string_view text, size_t pos) {
  // A negative decimal_digit ends the run.
  while (pos < text.size() && decimal_digit(text[pos]) >= 0) {
    ++pos;
  }
  return pos;
}

std::optional<long long> digits_value(std::u32string_view text, size_t begin, size_t end) {
  // At most nine digits, so the value stays at or below 999999999 and the multiplication cannot
  // overflow long long.
  if (begin >= end || end - begin > 9) {
    return std::nullopt;
  }
  long long value = 0;
  for (size_t i = begin; i < end; ++i) {
    value = value * 10 + decimal_digit(text[i]);
  }
  return value;
}

double round_to(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  // nearbyint uses the current rounding mode, which by default rounds halves to even: 0.125 to two
  // places is 12.5, rounded to 12, so 0.12.
  return std::nearbyint(value * scale) / scale;
}

} // namespace zelvora::services::bmuv
