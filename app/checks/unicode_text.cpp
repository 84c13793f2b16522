/*
 * Classifies and normalises code points for the text patterns. Property tests go to ICU, with
 * small fixed tables for superscripts and German letters. The string helpers decode UTF-8 to
 * UTF-32, work on each code point and encode the result again.
 */
#include "unicode_text.hpp"

#include "util/text.hpp"

#include <unicode/uchar.h>

namespace zelvora::services::unicode_text {

bool is_space(char32_t c) {
  // U+001C..U+001F are accepted here on top of the ICU White_Space test.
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
  // ASCII non-digits end here without asking ICU. Above ASCII only the decimal-digit category
  // yields a value, so letter numbers and other numbers give -1.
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
    // U+2074..U+2079 map by their offset from U+2070, so U+2076 gives 6. U+2071..U+2073 return -1;
    // the digits one to three are the three Latin-1 cases above.
    return c >= U'\u2074' && c <= U'\u2079' ? static_cast<int>(c - U'\u2070') : -1;
  }
}

bool is_basic_german_letter(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || c == U'Ä' || c == U'Ö' ||
         c == U'Ü' || c == U'ä' || c == U'ö' || c == U'ü';
}

char32_t fold(char32_t c) {
  if (c < 0x80) {
    // ASCII folds by adding 32 to A-Z; every other code point uses ICU's default simple folding.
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
  // The fast path needs a printable, non-space ASCII byte at each end, so neither end can be white
  // space and the UTF-32 round trip is skipped.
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
      // A space is only recorded once there is output, and only emitted before the next non-space,
      // so leading and trailing runs vanish: " a  b " gives "a b".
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
    // A word starts at each non-space that follows white space or the start: "a  b " counts 2, an
    // empty string 0.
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

char32_t lower(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

} // namespace zelvora::services::unicode_text
