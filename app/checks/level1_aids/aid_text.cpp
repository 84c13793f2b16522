#include "aid_text.hpp"

#include "util/text.hpp"

#include <unicode/uchar.h>

namespace zelvora::services {

bool aid_is_space(char32_t c) {
  return (c >= 0x1C && c <= 0x1F) || u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool aid_is_letter(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
  case U_UPPERCASE_LETTER:
  case U_LOWERCASE_LETTER:
  case U_TITLECASE_LETTER:
  case U_MODIFIER_LETTER:
  case U_OTHER_LETTER:
    return true;
  default:
    return false;
  }
}

bool aid_is_word(char32_t c) {
  if (c == U'_' || aid_is_letter(c)) {
    return true;
  }
  switch (u_charType(static_cast<UChar32>(c))) {
  case U_DECIMAL_DIGIT_NUMBER:
  case U_LETTER_NUMBER:
  case U_OTHER_NUMBER:
    return true;
  default:
    return false;
  }
}

char32_t aid_lower(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

std::u32string aid_lower(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t &c : out) {
    c = aid_lower(c);
  }
  return out;
}

std::u32string_view aid_trim(std::u32string_view text) {
  while (!text.empty() && aid_is_space(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && aid_is_space(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string aid_trim_utf8(std::string_view text) {
  const std::u32string wide = utf8_to_u32(text);
  return u32_to_utf8(aid_trim(wide));
}

std::string aid_trim_cut(std::string_view text, size_t limit, size_t keep,
                         std::u32string_view ellipsis) {
  const std::u32string wide = utf8_to_u32(text);
  const std::u32string_view trimmed = aid_trim(wide);
  if (trimmed.size() <= limit) {
    return u32_to_utf8(trimmed);
  }
  std::u32string out(trimmed.substr(0, keep));
  out += ellipsis;
  return u32_to_utf8(out);
}

} // namespace zelvora::services
