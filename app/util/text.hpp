#pragma once
// Text helpers that count Unicode characters (code points), never bytes.

#include <string>
#include <string_view>
#include <vector>

namespace zelvora {

// Valid UTF-8 copy of `bytes`: every ill-formed sequence becomes U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// Number of code points in (sanitised) UTF-8 text.
size_t utf8_length(std::string_view text);

// The first / last `n` characters; never cuts inside a UTF-8 sequence. Invalid input is
// sanitised first.
std::string first_n_chars(std::string_view text, size_t n);
std::string last_n_chars(std::string_view text, size_t n);

// Code points of (sanitised) UTF-8 text, and back.
std::u32string utf8_to_u32(std::string_view text);
std::string u32_to_utf8(std::u32string_view text);
void append_utf8(std::string &out, char32_t code_point);

// Blanks (space, tab, CR, LF, FF, VT) removed at both ends.
std::string_view trim_ascii(std::string_view text);

// ASCII lower case.
std::string ascii_lower(std::string_view text);

bool ends_with_ci(std::string_view text, std::string_view suffix);

// ['a', 'b']: each text in single quotes, separated by ", ", in square brackets (the form the
// refusal messages name their choices in).
// Every occurrence of `what` replaced by `with` (left to right, replacements not rescanned).
void replace_all(std::string &text, std::string_view what, std::string_view with);

std::string quoted_list(const std::vector<std::string> &items);

// Order of names that carry numbers: runs of ASCII digits compare by their value ("Im2"
// before "Im10"; "Im02" equal in value to "Im2" comes after it), everything else by byte.
bool natural_less(std::string_view a, std::string_view b);

// &, <, >, " and ' as HTML entities (the text is taken as it is).
std::string html_escape(std::string_view text);

} // namespace zelvora
