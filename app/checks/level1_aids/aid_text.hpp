#pragma once
// Unicode character classes shared by the level-1 aids: white space, word characters and
// letters as the aids' patterns understand them (no-break space, U+3000 and umlauts included),
// and lower-casing and trimming on code points.

#include <string>
#include <string_view>

namespace zelvora::services {

// Unicode white space, and the information separators U+001C to U+001F.
bool aid_is_space(char32_t c);
// Letters of any script.
bool aid_is_letter(char32_t c);
// Letters, digits and other numbers of any script (superscript digits included), and "_".
bool aid_is_word(char32_t c);
// Simple (one code point to one) lower case.
char32_t aid_lower(char32_t c);
std::u32string aid_lower(std::u32string_view text);
// White space removed at both ends.
std::u32string_view aid_trim(std::u32string_view text);
// The text (UTF-8) trimmed, as UTF-8.
std::string aid_trim_utf8(std::string_view text);
// The trimmed text; longer than `limit` characters: its first `keep` characters and
// `ellipsis`.
std::string aid_trim_cut(std::string_view text, size_t limit, size_t keep,
                         std::u32string_view ellipsis);

} // namespace zelvora::services
