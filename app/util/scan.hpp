#pragma once
// Forward scanners for text that comes from a document or a request: structure contexts, XMP
// packets, content streams, query values. No std::regex on such text: libstdc++'s matcher
// recurses once per character, and a font name or attribute value of a few hundred kilobytes
// overflows the stack of a worker. Every helper here looks at each character a bounded number of
// times and never recurses.
//
// Character classes are the ASCII ones of the C locale: a blank is one of space, tab, LF, VT, FF
// and CR; bytes from 0x80 (UTF-8 sequences) are neither blanks nor digits.

#include <cstddef>
#include <optional>
#include <string_view>

namespace zelvora {

constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// First position at or after `at` that holds no blank / no digit (text.size() when the run
// reaches the end; `at` itself when it is already past the end).
size_t skip_blanks(std::string_view text, size_t at);
size_t skip_digits(std::string_view text, size_t at);

// True when `word` stands at `at` (false past the end).
bool word_at(std::string_view text, size_t at, std::string_view word);

// Offset of `part` (a view into `text`) just after its last character.
size_t end_of(std::string_view text, std::string_view part);

// One or more blanks and then one or more digits at `at`: the digits; empty when either run is
// missing.
std::string_view blanks_then_digits(std::string_view text, size_t at);

// "[" + one to nine digits + "]" at `at`: the number. An empty bracket or one with ten digits
// and more is no index, so the value always fits an int.
std::optional<int> bracket_index_at(std::string_view text, size_t at);

// An object reference as structure contexts write it: "(" N blanks G blanks "obj" blanks.
struct ObjectRefHead {
  std::string_view num; // the digits of N, as long as they are
  std::string_view gen; // the digits of G
  size_t end = 0;       // first position after all the blanks that follow "obj"
};

// The reference head starting at `at`; nullopt when any part is missing (at least one digit and
// at least one blank each time).
std::optional<ObjectRefHead> object_ref_head_at(std::string_view text, size_t at);

// A structure kid "K[" digits "]" followed by a reference head, starting at `at`.
std::optional<ObjectRefHead> kid_ref_head_at(std::string_view text, size_t at);

} // namespace zelvora
