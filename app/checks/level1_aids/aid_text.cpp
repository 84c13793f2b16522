/*
 * Gives the level-1 aids one place for their character classes, lower-casing and trimming. Every
 * function delegates to unicode_text and works on code points rather than UTF-8 bytes.
 */
#include "aid_text.hpp"

#include "checks/unicode_text.hpp"
#include "util/text.hpp"

namespace zelvora::services {

bool aid_is_space(char32_t c) { return unicode_text::is_space(c); }

bool aid_is_letter(char32_t c) { return unicode_text::is_letter(c); }

bool aid_is_word(char32_t c) { return unicode_text::is_word_char(c); }

char32_t aid_lower(char32_t c) { return unicode_text::lower(c); }

std::u32string aid_lower(std::u32string_view text) {
  // Each code point of the copy is mapped on its own, so the result has exactly as many code
  // points as the input.
  std::u32string out(text);
  for (char32_t &c : out) {
    c = aid_lower(c);
  }
  return out;
}

std::u32string_view aid_trim(std::u32string_view text) { return unicode_text::trim(text); }

std::string aid_trim_utf8(std::string_view text) {
  const std::u32string wide = utf8_to_u32(text);
  return u32_to_utf8(aid_trim(wide));
}

std::string aid_trim_cut(std::string_view text, size_t limit, size_t keep,
                         std::u32string_view ellipsis) {
  const std::u32string wide = utf8_to_u32(text);
  const std::u32string_view trimmed = aid_trim(wide);
  // Limit and keep count code points of the trimmed text. With limit 120 and keep 119, a trimmed
  // text of 121 code points becomes its first 119 plus the ellipsis.
  if (trimmed.size() <= limit) {
    return u32_to_utf8(trimmed);
  }
  std::u32string out(trimmed.substr(0, keep));
  out += ellipsis;
  return u32_to_utf8(out);
}

} // namespace zelvora::services
