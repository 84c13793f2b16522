#pragma once
// Text helpers that count Unicode characters (code points), never bytes.

#include <string>
#include <string_view>

namespace zelvora {

// Valid UTF-8 copy of `bytes`: every ill-formed sequence becomes U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// Number of code points in (sanitised) UTF-8 text.
size_t utf8_length(std::string_view text);

// The first / last `n` characters; never cuts inside a UTF-8 sequence. Invalid input is
// sanitised first.
std::string first_n_chars(std::string_view text, size_t n);
std::string last_n_chars(std::string_view text, size_t n);

// Blanks (space, tab, CR, LF, FF, VT) removed at both ends.
std::string_view trim_ascii(std::string_view text);

// ASCII lower case.
std::string ascii_lower(std::string_view text);

bool ends_with_ci(std::string_view text, std::string_view suffix);

} // namespace zelvora
