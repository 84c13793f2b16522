/*
 * Handles UTF-8 and provides small ASCII string helpers. valid_sequence_length is the single rule
 * for well-formed UTF-8: sanitize_utf8 uses it to replace each bad byte, and the length,
 * truncation and code-point functions sanitize first so they only walk well-formed sequences. The
 * remaining functions are independent helpers for trimming, case folding, quoting, replacing,
 * natural ordering and HTML escaping.
 */
#include "text.hpp"

#include <algorithm>
#include <cstdint>

namespace zelvora {

namespace {

// The bytes put in place of each ill-formed byte by sanitize_utf8, and of each code point that
// append_utf8 cannot encode.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when it is ill-formed
// (overlong forms, surrogates and values above U+10FFFF count as ill-formed).
size_t valid_sequence_length(std::string_view s, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    return 1;
  }
  size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, so two-byte leads begin at C2;
  // continuation bytes used as a lead, and F5 to FF, fall to the final else.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // The second byte's range carries the remaining checks: after E0 it must be at least A0,
    // because lower values are overlong, and after ED at most 9F, because higher values are
    // surrogates.
    if (b0 == 0xE0) {
      lo = 0xA0;
    } else if (b0 == 0xED) {
      hi = 0x9F;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    // After F0 a second byte of at least 90 rejects overlong forms; after F4 one of at most 8F
    // keeps values at or below U+10FFFF.
    if (b0 == 0xF0) {
      lo = 0x90;
    } else if (b0 == 0xF4) {
      hi = 0x8F;
    }
  } else {
    return 0;
  }
  if (pos + len > s.size()) {
    return 0;
  }
  const unsigned char b1 = byte(pos + 1);
  if (b1 < lo || b1 > hi) {
    return 0;
  }
  for (size_t i = 2; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      return 0;
    }
  }
  return len;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    const size_t len = valid_sequence_length(s, pos);
    if (len == 0) {
      return false;
    }
    pos += len;
  }
  return true;
}

} // namespace

std::string sanitize_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) {
    return std::string(bytes);
  }
  std::string out;
  out.reserve(bytes.size() + 8);
  for (size_t pos = 0; pos < bytes.size();) {
    const size_t len = valid_sequence_length(bytes, pos);
    // Replacement is per byte: E2 82 followed by "A" yields two replacements and then "A", since
    // 82 alone is no lead.
    if (len == 0) {
      out += kReplacement;
      ++pos;
      continue;
    }
    out.append(bytes.substr(pos, len));
    pos += len;
  }
  return out;
}

size_t utf8_length(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t len = valid_sequence_length(text, pos);
    // An ill-formed byte counts as one character, matching the single replacement that
    // sanitize_utf8 puts in its place.
    pos += len == 0 ? 1 : len;
    ++count;
  }
  return count;
}

std::string first_n_chars(std::string_view text, size_t n) {
  const std::string clean = sanitize_utf8(text);
  size_t pos = 0;
  // Walks the sanitized copy, so each step advances at least one byte; an n larger than the text
  // returns the text whole.
  for (size_t count = 0; count < n && pos < clean.size(); ++count) {
    pos += valid_sequence_length(clean, pos);
  }
  return clean.substr(0, pos);
}

std::string last_n_chars(std::string_view text, size_t n) {
  const std::string clean = sanitize_utf8(text);
  const size_t total = utf8_length(clean);
  if (total <= n) {
    return clean;
  }
  size_t pos = 0;
  // Skips total - n characters from the front: "héllo" with n = 2 skips three and returns "lo".
  for (size_t skip = total - n; skip > 0; --skip) {
    pos += valid_sequence_length(clean, pos);
  }
  return clean.substr(pos);
}

std::u32string utf8_to_u32(std::string_view text) {
  const std::string clean = sanitize_utf8(text);
  std::u32string out;
  out.reserve(clean.size());
  for (size_t pos = 0; pos < clean.size();) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(clean[pos + i]); };
    const size_t len = valid_sequence_length(clean, pos);
    char32_t cp = 0;
    switch (len) {
    case 1:
      cp = b(0);
      break;
    case 2:
      cp = ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
      break;
    case 3:
      cp = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
      break;
    // Only length 4 reaches here, because the sanitized text holds no ill-formed sequences.
    default:
      cp = ((b(0) & 0x07u) << 18) | ((b(1) & 0x3Fu) << 12) | ((b(2) & 0x3Fu) << 6) | (b(3) & 0x3Fu);
      break;
    }
    out.push_back(cp);
    pos += len;
  }
  return out;
}

void append_utf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    out += kReplacement;
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string u32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t cp : text) {
    append_utf8(out, cp);
  }
  return out;
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) {
    return {};
  }
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  // Compares the ASCII-lowercased tail, so "Report.PDF" ends with ".pdf".
  return text.size() >= suffix.size() &&
         ascii_lower(text.substr(text.size() - suffix.size())) == ascii_lower(suffix);
}

std::string quoted_list(const std::vector<std::string> &items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    out += (i ? ", '" : "'") + items[i] + "'";
  }
  return out + "]";
}

void replace_all(std::string &text, std::string_view what, std::string_view with) {
  // An empty pattern would match at every position without advancing, so the text is left as it
  // is.
  if (what.empty()) {
    return;
  }
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

bool natural_less(std::string_view a, std::string_view b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // Outside digit runs, bytes compare as unsigned values, so UTF-8 bytes sort after ASCII.
    if (!digit(a[i]) || !digit(b[j])) {
      if (a[i] != b[j]) {
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      }
      ++i;
      ++j;
      continue;
    }
    // Two digit runs: compare their values without converting (a run may be any length).
    const size_t start_a = i, start_b = j;
    while (i < a.size() && digit(a[i])) {
      ++i;
    }
    while (j < b.size() && digit(b[j])) {
      ++j;
    }
    std::string_view run_a = a.substr(start_a, i - start_a);
    std::string_view run_b = b.substr(start_b, j - start_b);
    // Strips leading zeros, so the longer value is the larger: "file9" sorts before "file10".
    // "007" and "7" tie on value, and the run with fewer zeros comes first.
    const size_t zeros_a = std::min(run_a.find_first_not_of('0'), run_a.size());
    const size_t zeros_b = std::min(run_b.find_first_not_of('0'), run_b.size());
    const std::string_view value_a = run_a.substr(zeros_a), value_b = run_b.substr(zeros_b);
    if (value_a.size() != value_b.size()) {
      return value_a.size() < value_b.size();
    }
    if (value_a != value_b) {
      return value_a < value_b;
    }
    if (run_a.size() != run_b.size()) {
      return run_a.size() < run_b.size(); // fewer leading zeros first
    }
  }
  // When one string is a prefix of the other, the one with less left over is less: "a" < "ab", and
  // equal strings give false.
  return a.size() - i < b.size() - j;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    // The single quote is escaped as well as the double quote, so the result can go inside
    // attribute values quoted either way.
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

} // namespace zelvora
