#include "bmuv_support.hpp"

#include "util/text.hpp"

#include <cmath>
#include <limits>
#include <unicode/uchar.h>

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
    path.resize(item.depth);
    std::optional<long long> page = path.empty() ? std::nullopt : path.back().page;
    if (const auto own = node_page(*item.node)) {
      page = own;
    }
    path.push_back({item.node, node_type(*item.node), page, item.index});
    if (!visit(path)) {
      continue;
    }
    const Json &children = node_children(*item.node);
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

bool is_space(char32_t c) {
  return (c >= 0x1C && c <= 0x1F) || u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_letter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0; }

bool is_upper(char32_t c) { return u_isupper(static_cast<UChar32>(c)) != 0; }

bool is_word_char(char32_t c) {
  if (c == U'_' || is_letter(c)) {
    return true;
  }
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

int decimal_digit(char32_t c) {
  if (c >= U'0' && c <= U'9') {
    return static_cast<int>(c - U'0');
  }
  if (c < 0x80 || u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) {
    return -1;
  }
  return u_charDigitValue(static_cast<UChar32>(c));
}

int superscript_digit(char32_t c) {
  switch (c) {
  case U'\u2070':
    return 0;
  case U'\u00B9':
    return 1;
  case U'\u00B2':
    return 2;
  case U'\u00B3':
    return 3;
  default:
    return c >= U'\u2074' && c <= U'\u2079' ? static_cast<int>(c - U'\u2070') : -1;
  }
}

bool is_basic_german_letter(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'Ä' || c == U'Ö' ||
         c == U'Ü' || c == U'ä' || c == U'ö' || c == U'ü';
}

char32_t fold(char32_t c) {
  if (c < 0x80) {
    return c >= U'A' && c <= U'Z' ? c + 32 : c;
  }
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

std::u32string to_u32(std::string_view utf8) { return utf8_to_u32(utf8); }

std::string to_utf8(std::u32string_view text) { return u32_to_utf8(text); }

std::u32string_view trim(std::u32string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_space(text[begin])) {
    ++begin;
  }
  while (end > begin && is_space(text[end - 1])) {
    --end;
  }
  return text.substr(begin, end - begin);
}

std::string trim(std::string_view utf8) {
  // Most texts have no white space at either end: answer them without converting.
  const auto plain_edge = [](unsigned char c) { return c >= 0x20 && c < 0x7F && c != ' '; };
  if (!utf8.empty() && plain_edge(static_cast<unsigned char>(utf8.front())) &&
      plain_edge(static_cast<unsigned char>(utf8.back()))) {
    return sanitize_utf8(utf8);
  }
  return to_utf8(trim(std::u32string_view(to_u32(utf8))));
}

std::string collapse_space(std::string_view utf8) {
  const std::u32string text = to_u32(utf8);
  std::u32string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (const char32_t c : text) {
    if (is_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(U' ');
      pending_space = false;
    }
    out.push_back(c);
  }
  return to_utf8(out);
}

size_t count_words(std::string_view utf8) {
  size_t words = 0;
  bool in_word = false;
  for (const char32_t c : to_u32(utf8)) {
    const bool space = is_space(c);
    if (!space && !in_word) {
      ++words;
    }
    in_word = !space;
  }
  return words;
}

size_t skip_space(std::u32string_view text, size_t pos) {
  while (pos < text.size() && is_space(text[pos])) {
    ++pos;
  }
  return pos;
}

bool matches_ci_at(std::u32string_view text, size_t pos, std::u32string_view word) {
  if (pos > text.size() || text.size() - pos < word.size()) {
    return false;
  }
  for (size_t i = 0; i < word.size(); ++i) {
    const char32_t c = text[pos + i];
    if (word[i] == U' ' ? !is_space(c) : fold(c) != word[i]) {
      return false;
    }
  }
  return true;
}

size_t digits_end(std::u32string_view text, size_t pos) {
  while (pos < text.size() && decimal_digit(text[pos]) >= 0) {
    ++pos;
  }
  return pos;
}

std::optional<long long> digits_value(std::u32string_view text, size_t begin, size_t end) {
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
  return std::nearbyint(value * scale) / scale;
}

} // namespace zelvora::services::bmuv
