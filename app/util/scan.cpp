/*
 * Bounded, non-recursive scanners over untrusted text. Small helpers advance an index over runs of
 * blanks or digits, and the reference parsers chain them so that each step starts where the last
 * one stopped.
 */
#include "scan.hpp"

namespace zelvora {

size_t skip_blanks(std::string_view text, size_t at) {
  while (at < text.size() && is_blank(text[at])) {
    ++at;
  }
  return at;
}

size_t skip_digits(std::string_view text, size_t at) {
  while (at < text.size() && is_digit(text[at])) {
    ++at;
  }
  return at;
}

bool word_at(std::string_view text, size_t at, std::string_view word) {
  // The at <= size check keeps substr from throwing, and substr clips at the end, so a word cut
  // short by the end of text compares unequal.
  return at <= text.size() && text.substr(at, word.size()) == word;
}

size_t end_of(std::string_view text, std::string_view part) {
  // Uses pointer arithmetic, so part must view into text; callers check for emptiness first
  // because an empty view need not point there.
  return static_cast<size_t>(part.data() - text.data()) + part.size();
}

std::string_view blanks_then_digits(std::string_view text, size_t at) {
  const size_t digits = skip_blanks(text, at);
  const size_t end = skip_digits(text, digits);
  // Both runs are required: "7" with no blank before it, or " x", gives an empty view.
  if (digits == at || end == digits) {
    return {};
  }
  return text.substr(digits, end - digits);
}

std::optional<int> bracket_index_at(std::string_view text, size_t at) {
  if (!word_at(text, at, "[")) {
    return std::nullopt;
  }
  const size_t end = skip_digits(text, at + 1);
  const size_t count = end - (at + 1);
  // At most nine digits keeps the value below 1,000,000,000, under the int maximum.
  if (count < 1 || count > 9 || !word_at(text, end, "]")) {
    return std::nullopt;
  }
  int value = 0;
  for (size_t i = at + 1; i < end; ++i) {
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<ObjectRefHead> object_ref_head_at(std::string_view text, size_t at) {
  if (!word_at(text, at, "(")) {
    return std::nullopt;
  }
  ObjectRefHead head;
  const size_t num_end = skip_digits(text, at + 1);
  head.num = text.substr(at + 1, num_end - (at + 1));
  head.gen = blanks_then_digits(text, num_end);
  if (head.num.empty() || head.gen.empty()) {
    return std::nullopt;
  }
  // For "(12 0 obj " num is "12" and gen is "0"; obj equal to the end of gen means no blank stood
  // before "obj", as in "(12 0obj".
  const size_t obj = skip_blanks(text, end_of(text, head.gen));
  if (obj == end_of(text, head.gen) || !word_at(text, obj, "obj")) {
    return std::nullopt;
  }
  head.end = skip_blanks(text, obj + 3);
  // A blank must follow "obj", so "(12 0 object" is rejected.
  if (head.end == obj + 3) {
    return std::nullopt;
  }
  return head;
}

std::optional<ObjectRefHead> kid_ref_head_at(std::string_view text, size_t at) {
  if (!word_at(text, at, "K[")) {
    return std::nullopt;
  }
  const size_t close = skip_digits(text, at + 2);
  if (close == at + 2 || !word_at(text, close, "]")) {
    return std::nullopt;
  }
  // The head must follow "]" at once: "K[3](12 0 obj " matches, "K[3] (12 0 obj " does not.
  return object_ref_head_at(text, close + 1);
}

} // namespace zelvora
