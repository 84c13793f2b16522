#pragma once
// Turning PDF text values into readable text, and judging extracted text.

#include "object.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zelvora::pdf {

// Bytes of unknown encoding: byte order marks (UTF-16BE/LE), UTF-16BE recognised by its zero
// bytes, else strict UTF-8, strict Windows-1252, ISO-8859-1; padding stripped.
std::string decode_pdf_bytes(std::string_view bytes);

// NUL characters at both ends removed, white space trimmed, NUL characters inside removed.
std::string strip_padding(std::string_view text);

// Text stored as UTF-16LE but read as UTF-16BE (Latin text turned into CJK-looking
// characters) swapped back; real CJK text stays untouched.
std::string repair_byte_pairs(std::string_view text);

// A value as text: numbers as decimal text, strings decoded and repaired; nothing for other
// kinds (booleans included).
std::optional<std::string> value_to_text(const Object &value);

// White space runs collapsed to one blank, trimmed; nothing when empty. Longer than `max_len`
// characters: the first `head` and the last `tail` characters around " … ".
std::optional<std::string> format_text_excerpt(std::string_view text, size_t max_len = 180,
                                               size_t head = 45, size_t tail = 45);

// Unicode white space runs collapsed to one blank and trimmed.
std::string collapse_whitespace(std::string_view text);

// Text produced from fonts without a usable Unicode mapping ("glyph salad").
bool is_glyph_salad(std::string_view text);

// Letters of any script in UTF-8 text.
size_t count_letters(std::string_view text);

} // namespace zelvora::pdf
