/*
 * Turns PDF string bytes of unknown encoding into UTF-8 text and judges whether extracted text is
 * readable. decode_pdf_bytes tries byte-order-marked UTF-16, then UTF-16BE guessed from zero
 * bytes, then strict UTF-8, then Windows-1252, then ISO-8859-1, and passes the first success
 * through strip_padding. value_to_text uses that byte decoding only when the object's own text
 * holds a replacement character, then undoes swapped byte pairs and trims. collapse_whitespace and
 * is_glyph_salad handle pure ASCII byte by byte and otherwise classify code points with ICU.
 */
#include "text_decode.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unicode/uchar.h>

namespace zelvora::pdf {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Searches for U+FFFD in its three-byte UTF-8 form, the character a lossy decode leaves behind.
bool has_replacement(std::string_view text) {
  return text.find("\xEF\xBF\xBD") != std::string_view::npos;
}

// Reads two bytes per code unit in the given byte order and joins a high surrogate with the low
// surrogate after it. Returns nothing on a lone or reversed surrogate or an odd byte count.
// Example: big-endian D8 3D DE 00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
std::optional<std::string> decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  const size_t n = bytes.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const auto hi = static_cast<unsigned char>(bytes[2 * i + (big_endian ? 0 : 1)]);
    const auto lo = static_cast<unsigned char>(bytes[2 * i + (big_endian ? 1 : 0)]);
    char32_t unit = (static_cast<char32_t>(hi) << 8) | lo;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate in the last unit has no partner to join.
      if (i + 1 >= n) {
        return std::nullopt;
      }
      const auto hi2 = static_cast<unsigned char>(bytes[2 * (i + 1) + (big_endian ? 0 : 1)]);
      const auto lo2 = static_cast<unsigned char>(bytes[2 * (i + 1) + (big_endian ? 1 : 0)]);
      const char32_t low = (static_cast<char32_t>(hi2) << 8) | lo2;
      if (low < 0xDC00 || low > 0xDFFF) {
        return std::nullopt;
      }
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      // Skips the low surrogate that was just consumed.
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, unit);
  }
  // The loop ignores a trailing odd byte, so the odd count is rejected here, after decoding.
  if (bytes.size() % 2 != 0) {
    return std::nullopt;
  }
  return out;
}

// Accepts the bytes only when sanitize_utf8 returns them unchanged. The size comparison is a quick
// check before the full comparison.
std::optional<std::string> decode_strict_utf8(std::string_view bytes) {
  const std::string clean = sanitize_utf8(bytes);
  if (clean.size() != bytes.size() || clean != bytes) {
    return std::nullopt;
  }
  return clean;
}

// Windows-1252 characters 0x80..0x9F; 0 marks the five undefined bytes.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Maps 0x80..0x9F through the table and every other byte to the code point of the same value. Any
// undefined byte fails the whole decode, so the caller falls through to Latin-1.
std::optional<std::string> decode_cp1252(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    char32_t cp = b;
    if (b >= 0x80 && b <= 0x9F) {
      cp = kCp1252High[b - 0x80];
      if (cp == 0) {
        return std::nullopt;
      }
    }
    append_utf8(out, cp);
  }
  return out;
}

// Each byte becomes the code point of the same value, so this cannot fail and serves as the last
// resort.
std::string decode_latin1(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    append_utf8(out, static_cast<unsigned char>(c));
  }
  return out;
}

bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

} // namespace

// Works on code points in three steps: it drops NULs at both ends, then trims Unicode white space,
// then removes NULs inside the trimmed range. Example: NUL, " a", NUL, "b ", NUL gives "ab".
std::string strip_padding(std::string_view text) {
  std::u32string cps = utf8_to_u32(text);
  while (!cps.empty() && cps.front() == 0) {
    cps.erase(cps.begin());
  }
  while (!cps.empty() && cps.back() == 0) {
    cps.pop_back();
  }
  size_t first = 0;
  while (first < cps.size() && is_white(cps[first])) {
    ++first;
  }
  size_t last = cps.size();
  while (last > first && is_white(cps[last - 1])) {
    --last;
  }
  std::u32string out;
  for (size_t i = first; i < last; ++i) {
    if (cps[i] != 0) {
      out.push_back(cps[i]);
    }
  }
  return u32_to_utf8(out);
}

// Tries encodings from most to least specific. A BOM whose UTF-16 body fails to decode does not
// end the search; it falls through to the later guesses.
std::string decode_pdf_bytes(std::string_view bytes) {
  if (bytes.empty()) {
    return {};
  }
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
    if (auto s = decode_utf16(bytes.substr(2), true)) {
      return strip_padding(*s);
    }
  }
  if (bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE) {
    if (auto s = decode_utf16(bytes.substr(2), false)) {
      return strip_padding(*s);
    }
  }
  // Without a BOM, UTF-16BE is assumed when zeros at even positions exceed a quarter of all bytes,
  // as in Latin text whose high bytes are 0. Example: 00 41 00 42 has 2 such zeros, and 2 × 4 = 8
  // > 4.
  if (bytes.size() >= 4) {
    size_t even_zeros = 0;
    for (size_t i = 0; i < bytes.size(); i += 2) {
      even_zeros += byte(i) == 0 ? 1 : 0;
    }
    if (even_zeros * 4 > bytes.size()) {
      // Drops an odd final byte so that decode_utf16's length rule does not reject the guess.
      if (auto s = decode_utf16(bytes.substr(0, bytes.size() & ~size_t{1}), true)) {
        return strip_padding(*s);
      }
    }
  }
  if (auto s = decode_strict_utf8(bytes)) {
    return strip_padding(*s);
  }
  if (auto s = decode_cp1252(bytes)) {
    return strip_padding(*s);
  }
  return strip_padding(decode_latin1(bytes));
}

// Acts only when at least a third (and at least two) of the non-NUL code points lie above 8192. It
// then splits each BMP code point into its low and high byte, low first, and drops zero bytes. The
// split is kept only if at least 80% (and at least three) of it is printable ASCII. Example:
// U+6548 splits into 0x48, 0x65, which is "He".
std::string repair_byte_pairs(std::string_view text) {
  std::u32string cps = utf8_to_u32(text);
  cps.erase(std::remove(cps.begin(), cps.end(), U'\0'), cps.end());
  // NUL-only or empty input is returned exactly as given.
  if (cps.empty()) {
    return std::string(text);
  }
  const size_t high = static_cast<size_t>(
      std::count_if(cps.begin(), cps.end(), [](char32_t c) { return c > 8192; }));
  if (high < std::max<size_t>(2, cps.size() / 3)) {
    return std::string(text);
  }
  std::u32string candidate;
  for (const char32_t c : cps) {
    // Code points above U+FFFF cannot come from one byte pair and are kept whole.
    if (c > 0xFFFF) {
      candidate.push_back(c); // not a swapped pair
      continue;
    }
    const char32_t lo = c & 0xFF; // UTF-16LE: low byte first
    const char32_t hi = (c >> 8) & 0xFF;
    for (const char32_t part : {lo, hi}) {
      if (part != 0) {
        candidate.push_back(part);
      }
    }
  }
  const size_t printable = static_cast<size_t>(std::count_if(
      candidate.begin(), candidate.end(), [](char32_t c) { return c >= 32 && c <= 126; }));
  // The 80% rounds down: 7 candidate characters need max(3, 56 / 10 = 5) = 5 printable ones.
  if (printable >= std::max<size_t>(3, candidate.size() * 8 / 10)) {
    return u32_to_utf8(candidate);
  }
  return std::string(text);
}

// Numbers other than integers are formatted by std::to_string with six decimals. Trailing zeros
// are cut, but one digit is kept after the point: 2.5 → "2.500000" → "2.5", and 3.0 → "3." →
// "3.0".
std::optional<std::string> value_to_text(const Object &value) {
  if (value.is_integer()) {
    return std::to_string(*value.as_int());
  }
  if (value.is_number()) {
    const double v = *value.as_number();
    std::string s = std::to_string(v);
    while (s.size() > 1 && s.back() == '0') {
      s.pop_back();
    }
    if (!s.empty() && s.back() == '.') {
      s.push_back('0');
    }
    return s;
  }
  if (!value.is_string()) {
    return std::nullopt;
  }
  std::string text = value.text();
  // The raw bytes replace the object's text only when that text has a replacement character and
  // the byte decoding has none.
  if (has_replacement(text)) {
    const std::string from_bytes = decode_pdf_bytes(value.bytes());
    if (!has_replacement(from_bytes)) {
      text = from_bytes;
    }
  }
  return strip_padding(repair_byte_pairs(text));
}

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The same rules for plain ASCII text, without decoding (most extracted text): ASCII has no
// combining marks and no symbols above 127, so only the size, control characters and odd
// punctuation decide.
bool is_ascii_glyph_salad(std::string_view text) {
  // ASCII punctuation that ordinary text uses; only other non-alphanumeric printable characters
  // count as odd.
  constexpr std::string_view kAllowed = ".,;:!?-/'\"()&%_=~+@#";
  size_t non_blank = 0, odd = 0;
  bool control = false;
  for (const char c : text) {
    if (is_ascii_blank(c)) {
      continue;
    }
    ++non_blank;
    const auto u = static_cast<unsigned char>(c);
    control = control || u < 0x20 || u == 0x7F;
    if (u >= 33 && u <= 126 && std::isalnum(u) == 0 && kAllowed.find(c) == std::string_view::npos) {
      ++odd;
    }
  }
  // Texts under 4 bytes or with fewer than 6 non-blank characters are never judged salad.
  if (text.size() < 4 || non_blank < 6) {
    return false;
  }
  // Salad when any control character appears or when odd punctuation exceeds 12% of the non-blank
  // characters. Example: 10 non-blank characters with 2 odd ones gives 2 > 1.2.
  return control || odd > 0.12 * static_cast<double>(non_blank);
}

} // namespace

// Drops leading blanks because pending is only set once output exists. Drops trailing blanks
// because a pending blank is only written before a following non-blank. Example: "  a \t b  "
// gives "a b". Pure ASCII skips decoding to code points.
std::string collapse_whitespace(std::string_view text) {
  if (is_ascii(text)) {
    std::string out;
    out.reserve(text.size());
    bool pending = false;
    for (const char c : text) {
      if (is_ascii_blank(c)) {
        pending = !out.empty();
        continue;
      }
      if (pending) {
        out.push_back(' ');
        pending = false;
      }
      out.push_back(c);
    }
    return out;
  }
  std::u32string out;
  bool pending_blank = false;
  for (const char32_t c : utf8_to_u32(text)) {
    if (is_white(c)) {
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
      out.push_back(U' ');
      pending_blank = false;
    }
    out.push_back(c);
  }
  return u32_to_utf8(out);
}

// Lengths count UTF-8 characters. The head loses its trailing blank and the tail its leading
// blanks, so the result has at most head + tail + 3 characters (93 with the defaults).
std::optional<std::string> format_text_excerpt(std::string_view text, size_t max_len, size_t head,
                                               size_t tail) {
  const std::string collapsed = collapse_whitespace(text);
  if (collapsed.empty()) {
    return std::nullopt;
  }
  if (utf8_length(collapsed) <= max_len) {
    return collapsed;
  }
  std::string start = first_n_chars(collapsed, head);
  while (!start.empty() && start.back() == ' ') {
    start.pop_back();
  }
  std::string end = last_n_chars(collapsed, tail);
  const size_t lead = end.find_first_not_of(' ');
  end = lead == std::string::npos ? std::string() : end.substr(lead);
  return start + " … " + end;
}

// For non-ASCII text, code points are classified with ICU after white space is removed, and the
// checks decide in a fixed order. Any control or format character means salad. Next, odd ASCII
// punctuation over 12% means salad, and letters plus digits of at least half mean not salad. After
// that, combining marks over 25% mean salad. Last, symbols, marks, unassigned or private-use code
// points above 127 mean salad when letters are under 30%, or when they exceed 30%.
bool is_glyph_salad(std::string_view text) {
  if (is_ascii(text)) {
    return is_ascii_glyph_salad(text);
  }
  const std::u32string all = utf8_to_u32(text);
  std::u32string w;
  for (const char32_t c : all) {
    if (!is_white(c)) {
      w.push_back(c);
    }
  }
  const double n = static_cast<double>(w.size());
  // The same minimum sizes as the ASCII path, counted in code points.
  if (all.size() < 4 || w.size() < 6) {
    return false;
  }
  constexpr std::u32string_view kAllowed = U".,;:!?-/'\"()&%_=~+@#";
  size_t odd_ascii = 0, letters = 0, digits = 0, combining = 0, weird = 0;
  for (const char32_t c : w) {
    const auto cp = static_cast<UChar32>(c);
    const int8_t type = u_charType(cp);
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) {
      return true;
    }
    const bool letter = type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER ||
                        type == U_TITLECASE_LETTER || type == U_MODIFIER_LETTER ||
                        type == U_OTHER_LETTER;
    const bool digit =
        type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    letters += letter ? 1 : 0;
    digits += digit ? 1 : 0;
    if (c >= 33 && c <= 126 && !letter && !digit && kAllowed.find(c) == std::u32string_view::npos) {
      ++odd_ascii;
    }
    if (u_getCombiningClass(cp) != 0) {
      ++combining;
    }
    if (c > 127 && (type == U_OTHER_SYMBOL || type == U_MATH_SYMBOL || type == U_MODIFIER_SYMBOL ||
                    type == U_CURRENCY_SYMBOL || type == U_NON_SPACING_MARK ||
                    type == U_UNASSIGNED || type == U_PRIVATE_USE_CHAR)) {
      ++weird;
    }
  }
  if (odd_ascii > 0.12 * n) {
    return true;
  }
  // Checked before the mark and symbol rules, so text that is mostly letters passes despite some
  // symbols.
  if (letters + digits >= 0.5 * n) {
    return false;
  }
  if (combining > 0.25 * n) {
    return true;
  }
  // Example: 10 characters with 2 letters and one private-use character gives weird > 0 and 2 < 3,
  // so salad.
  if (weird > 0 && letters < 0.3 * n) {
    return true;
  }
  return weird > 0.3 * n;
}

// Counts the code points that ICU treats as alphabetic, in any script.
size_t count_letters(std::string_view text) {
  size_t letters = 0;
  for (const char32_t c : utf8_to_u32(text)) {
    letters += u_isalpha(static_cast<UChar32>(c)) ? 1 : 0;
  }
  return letters;
}

} // namespace zelvora::pdf
