#pragma once
// The Unicode classes of the checks' text patterns (white space, letters, word characters,
// digits of any script, case folding), on code points through ICU, never the C locale's: a
// no-break space is white space, "Ä" is a letter, "²" is a word character.

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvora::services::unicode_text {

// White space as the Unicode White_Space property (no-break space, U+3000 included) plus the
// information separators U+001C..U+001F.
bool is_space(char32_t c);
// Letters of any script.
bool is_letter(char32_t c);
bool is_upper(char32_t c);
// Letters, numbers (digits of any script, superscripts) and the underscore ("word characters").
bool is_word_char(char32_t c);
// The value 0..9 of a decimal digit of any script, else -1.
int decimal_digit(char32_t c);
// The value of a superscript digit U+2070, U+00B9, U+00B2, U+00B3, U+2074..U+2079, else -1.
int superscript_digit(char32_t c);
// A-Z, a-z and the umlauts Ä Ö Ü ä ö ü (the letters the footnote patterns accept).
bool is_basic_german_letter(char32_t c);
// Simple case folding of one code point.
char32_t fold(char32_t c);

std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

// White space removed at both ends.
std::u32string_view trim(std::u32string_view text);
std::string trim(std::string_view utf8);
// Runs of white space to one space, trimmed.
std::string collapse_space(std::string_view utf8);
// Number of white-space-separated words.
size_t count_words(std::string_view utf8);
// Index of the first character at or after `pos` that is not white space.
size_t skip_space(std::u32string_view text, size_t pos);
// Simple (one code point to one) lower case.
char32_t lower(char32_t c);

} // namespace zelvora::services::unicode_text
