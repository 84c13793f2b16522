/*
 * Reads the font facts the validator's rules need: which kinds of cmap subtable a TrueType program
 * has (through poppler's FoFiTrueType), the Unicode text of a glyph name, the bfchar and bfrange
 * mappings of a ToUnicode CMap, and whether a name is a predefined CMap and which ordering it has.
 * The CMap parser runs a small tokenizer over the stream text and feeds its tokens to a section
 * state machine, and hex destinations are decoded as UTF-16BE. The functions do not depend on one
 * another, except that is_agl_glyph_name defers to agl_unicode. The only shared state is the
 * glyph-name map, which agl_unicode builds once on its first call.
 */
#include "font_facts.hpp"

#include "poppler_setup.hpp"

#include <poppler_private_export.h>
#include <NameToUnicodeTable.h>
#include <fofi/FoFiTrueType.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace zelvora::pdf {

std::optional<TrueTypeCmaps> truetype_cmaps(std::string_view program) {
  // Programs shorter than 12 bytes or larger than 1 GiB are rejected, and the upper bound also
  // keeps the size within the int that FoFiTrueType::make takes.
  if (program.size() < 12 || program.size() > (1u << 30)) {
    return std::nullopt;
  }
  const auto font = FoFiTrueType::make(reinterpret_cast<const unsigned char *>(program.data()),
                                       static_cast<int>(program.size()));
  if (!font) {
    return std::nullopt;
  }
  TrueTypeCmaps out;
  // A negative subtable count is clamped to zero, so the loop does not run at all for it.
  out.count = std::max(0, font->getNumCmaps());
  for (int i = 0; i < out.count; ++i) {
    const int platform = font->getCmapPlatform(i);
    const int encoding = font->getCmapEncoding(i);
    // Each flag is an OR over all subtables, so it becomes true as soon as any one subtable has
    // that platform/encoding pair, and it stays true.
    out.has_3_0 = out.has_3_0 || (platform == 3 && encoding == 0);
    out.has_3_1 = out.has_3_1 || (platform == 3 && encoding == 1);
    out.has_1_0 = out.has_1_0 || (platform == 1 && encoding == 0);
  }
  return out;
}

namespace {

bool all_hex(std::string_view text) {
  // This is true for an empty view, but both callers check the length first, so an empty run never
  // reaches it.
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

} // namespace

std::optional<std::u32string> agl_unicode(std::string_view name) {
  // The map is built once, on the first call, from poppler's table. Entries with a null name are
  // skipped, and when a name repeats, emplace keeps its first value.
  static const std::unordered_map<std::string, char32_t> names = [] {
    std::unordered_map<std::string, char32_t> out;
    for (const auto &entry : nameToUnicodeTextTab) {
      if (entry.name) {
        out.emplace(entry.name, static_cast<char32_t>(entry.u));
      }
    }
    return out;
  }();
  // A table name takes precedence over the forms below, so a listed name that is also shaped like
  // uniXXXX gets the table's value.
  if (const auto it = names.find(std::string(name)); it != names.end()) {
    return std::u32string(1, it->second);
  }
  // uniXXXX (one or more groups of four), uXXXX to uXXXXXX.
  if (name.size() >= 7 && name.substr(0, 3) == "uni" && (name.size() - 3) % 4 == 0 &&
      all_hex(name.substr(3))) {
    // Example: "uni00410042" has eight hex digits after "uni", which split into 0041 and 0042 and
    // give U+0041 U+0042.
    std::u32string out;
    for (size_t at = 3; at < name.size(); at += 4) {
      out.push_back(
          static_cast<char32_t>(std::stoul(std::string(name.substr(at, 4)), nullptr, 16)));
    }
    return out;
  }
  // Lengths of 5 to 7 leave 4 to 6 hex digits. "u1F600" gives U+1F600, while "u12" is too short
  // and "uni..." fails because 'n' is not a hex digit.
  if (name.size() >= 5 && name.size() <= 7 && name[0] == 'u' && all_hex(name.substr(1))) {
    return std::u32string(
        1, static_cast<char32_t>(std::stoul(std::string(name.substr(1)), nullptr, 16)));
  }
  return std::nullopt;
}

// This holds exactly when agl_unicode finds a mapping, so both functions accept the same set of
// names.
bool is_agl_glyph_name(std::string_view name) { return agl_unicode(name).has_value(); }

namespace {

// UTF-16BE bytes to code points (lone surrogates kept as they are).
std::u32string utf16_text(const std::string &bytes) {
  std::u32string out;
  // The loop walks two bytes at a time. A high surrogate followed by a low one combines into one
  // code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit =
        (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = (static_cast<unsigned char>(bytes[i + 2]) << 8) |
                           static_cast<unsigned char>(bytes[i + 3]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.push_back(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        // This step, together with the loop's own += 2, moves past the low unit that was just
        // consumed.
        i += 2;
        continue;
      }
    }
    out.push_back(unit);
  }
  // A lone byte becomes a code point of its own. An odd trailing byte after other pairs is never
  // reached by the loop and is dropped.
  if (bytes.size() == 1) {
    out.push_back(static_cast<unsigned char>(bytes[0]));
  }
  return out;
}

struct CMapToken {
  // end is both the default kind and the kind next() returns once the data runs out.
  enum Kind { hex, open, close, word, end } kind = end;
  std::string text; // hex: the bytes; word: the keyword
};

// Splits CMap text into hex strings, array brackets and bare words. Whitespace, % comments and the
// << >> dictionary delimiters are skipped without producing tokens.
class CMapTokens {
public:
  explicit CMapTokens(std::string_view data) : data_(data) {}
  CMapToken next() {
    while (at_ < data_.size()) {
      const char c = data_[at_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++at_;
      } else if (c == '%') {
        while (at_ < data_.size() && data_[at_] != '\n' && data_[at_] != '\r') {
          ++at_;
        }
      } else if (c == '<' && at_ + 1 < data_.size() && data_[at_ + 1] == '<') {
        at_ += 2;
      } else if (c == '>' && at_ + 1 < data_.size() && data_[at_ + 1] == '>') {
        at_ += 2;
      } else if (c == '<') {
        // In a hex string, non-hex characters are ignored and an odd digit count is padded with a
        // trailing 0, so <ABC> becomes the bytes AB C0.
        std::string digits;
        for (++at_; at_ < data_.size() && data_[at_] != '>'; ++at_) {
          if (std::isxdigit(static_cast<unsigned char>(data_[at_]))) {
            digits.push_back(data_[at_]);
          }
        }
        // Steps past the closing '>'. For an unterminated string, at_ ends one past the end, which
        // still stops the outer loop.
        ++at_;
        if (digits.size() % 2) {
          digits.push_back('0');
        }
        std::string bytes;
        for (size_t i = 0; i < digits.size(); i += 2) {
          bytes.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
        }
        return {CMapToken::hex, bytes};
      } else if (c == '[') {
        ++at_;
        return {CMapToken::open, ""};
      } else if (c == ']') {
        ++at_;
        return {CMapToken::close, ""};
      } else {
        // Any other run up to whitespace or a delimiter is a word, which covers keywords, names
        // and numbers alike.
        const size_t start = at_;
        while (at_ < data_.size() && !std::isspace(static_cast<unsigned char>(data_[at_])) &&
               std::string_view("<>[]%").find(data_[at_]) == std::string_view::npos) {
          ++at_;
        }
        // A lone '>' yields an empty run, and skipping one character keeps the scan moving
        // forward.
        if (at_ == start) {
          ++at_;
          continue;
        }
        return {CMapToken::word, std::string(data_.substr(start, at_ - start))};
      }
    }
    return {};
  }

private:
  std::string_view data_;
  size_t at_ = 0;
};

// Gives the big-endian value of at most the first four bytes: <0041> gives 0x41, and the bytes 01
// 02 03 04 05 give 0x01020304.
unsigned code_value(const std::string &bytes) {
  unsigned value = 0;
  for (const unsigned char b : bytes.substr(0, 4)) {
    value = (value << 8) | b;
  }
  return value;
}

} // namespace

std::map<unsigned, std::u32string> parse_to_unicode(std::string_view cmap, size_t max_entries) {
  // A destination string holds at most 512 bytes. The work is counted in assignments, not in
  // distinct codes: a stream that repeats <0000> <FFFF> <0000> would otherwise rewrite the same
  // 65536 codes for every line it has.
  constexpr size_t kMaxTargetBytes = 512;
  std::map<unsigned, std::u32string> out;
  size_t work = 0;
  CMapTokens tokens(cmap);
  // Any word switches the section. beginbfchar and beginbfrange open one, and every other word,
  // endbfchar included, closes it. Tokens outside a section are ignored.
  enum { none, bfchar, bfrange } section = none;
  std::vector<CMapToken> pending;
  // A later assignment to the same code overwrites the earlier one, and every assignment counts
  // against max_entries, even one that rewrites a code.
  const auto assign = [&](unsigned code, std::string target) {
    if (target.size() > kMaxTargetBytes) {
      target.resize(kMaxTargetBytes);
    }
    out[code] = utf16_text(target);
    ++work;
  };
  for (CMapToken t = tokens.next(); t.kind != CMapToken::end && work < max_entries;
       t = tokens.next()) {
    if (t.kind == CMapToken::word) {
      section = t.text == "beginbfchar" ? bfchar : t.text == "beginbfrange" ? bfrange : none;
      pending.clear();
      continue;
    }
    if (section == bfchar) {
      pending.push_back(t);
      // bfchar takes tokens in pairs, and a pair that is not two hex strings is dropped whole.
      if (pending.size() == 2) {
        if (pending[0].kind == CMapToken::hex && pending[1].kind == CMapToken::hex) {
          assign(code_value(pending[0].text), pending[1].text);
        }
        pending.clear();
      }
    } else if (section == bfrange) {
      // bfrange first collects the low and high codes, and the third token then decides the form.
      if (pending.size() < 2) {
        pending.push_back(t);
        continue;
      }
      // A range whose bounds are not both hex is discarded together with the current token.
      if (pending[0].kind != CMapToken::hex || pending[1].kind != CMapToken::hex) {
        pending.clear();
        continue;
      }
      const unsigned lo = code_value(pending[0].text), hi = code_value(pending[1].text);
      if (t.kind == CMapToken::hex) {
        std::string target = t.text.substr(0, kMaxTargetBytes);
        // Example: <0020> <0022> <0041> maps 0x20 to A, 0x21 to B and 0x22 to C. A high bound
        // below the low one assigns nothing, and a span is capped at 65536 codes.
        for (unsigned code = lo; code <= hi && code - lo < 65536 && work < max_entries; ++code) {
          assign(code, target);
          if (!target.empty()) { // the next code maps to the next value (last byte counts up)
            target.back() = static_cast<char>(static_cast<unsigned char>(target.back()) + 1);
          }
        }
      } else if (t.kind == CMapToken::open) {
        // In the array form the i-th hex string maps to lo + i. Strings past hi are still read and
        // dropped, and tokens are consumed up to the first non-hex one, normally the closing ']'.
        unsigned code = lo;
        for (CMapToken item = tokens.next(); item.kind == CMapToken::hex && work < max_entries;
             item = tokens.next()) {
          if (code <= hi) {
            assign(code++, item.text);
          }
        }
      }
      pending.clear();
    }
  }
  return out;
}

namespace {

struct Predefined {
  std::string_view name;
  std::string_view ordering;
};

// Maps each predefined CMap name to its ordering. Names are matched exactly, with letter case
// significant.
constexpr std::array<Predefined, 61> kPredefined = {{
    {"GB-EUC-H", "GB1"},
    {"GB-EUC-V", "GB1"},
    {"GBpc-EUC-H", "GB1"},
    {"GBpc-EUC-V", "GB1"},
    {"GBK-EUC-H", "GB1"},
    {"GBK-EUC-V", "GB1"},
    {"GBKp-EUC-H", "GB1"},
    {"GBKp-EUC-V", "GB1"},
    {"GBK2K-H", "GB1"},
    {"GBK2K-V", "GB1"},
    {"UniGB-UCS2-H", "GB1"},
    {"UniGB-UCS2-V", "GB1"},
    {"UniGB-UTF16-H", "GB1"},
    {"UniGB-UTF16-V", "GB1"},
    {"B5pc-H", "CNS1"},
    {"B5pc-V", "CNS1"},
    {"HKscs-B5-H", "CNS1"},
    {"HKscs-B5-V", "CNS1"},
    {"ETen-B5-H", "CNS1"},
    {"ETen-B5-V", "CNS1"},
    {"ETenms-B5-H", "CNS1"},
    {"ETenms-B5-V", "CNS1"},
    {"CNS-EUC-H", "CNS1"},
    {"CNS-EUC-V", "CNS1"},
    {"UniCNS-UCS2-H", "CNS1"},
    {"UniCNS-UCS2-V", "CNS1"},
    {"UniCNS-UTF16-H", "CNS1"},
    {"UniCNS-UTF16-V", "CNS1"},
    {"83pv-RKSJ-H", "Japan1"},
    {"90ms-RKSJ-H", "Japan1"},
    {"90ms-RKSJ-V", "Japan1"},
    {"90msp-RKSJ-H", "Japan1"},
    {"90msp-RKSJ-V", "Japan1"},
    {"90pv-RKSJ-H", "Japan1"},
    {"Add-RKSJ-H", "Japan1"},
    {"Add-RKSJ-V", "Japan1"},
    {"EUC-H", "Japan1"},
    {"EUC-V", "Japan1"},
    {"Ext-RKSJ-H", "Japan1"},
    {"Ext-RKSJ-V", "Japan1"},
    {"H", "Japan1"},
    {"V", "Japan1"},
    {"UniJIS-UCS2-H", "Japan1"},
    {"UniJIS-UCS2-V", "Japan1"},
    {"UniJIS-UCS2-HW-H", "Japan1"},
    {"UniJIS-UCS2-HW-V", "Japan1"},
    {"UniJIS-UTF16-H", "Japan1"},
    {"UniJIS-UTF16-V", "Japan1"},
    {"KSC-EUC-H", "Korea1"},
    {"KSC-EUC-V", "Korea1"},
    {"KSCms-UHC-H", "Korea1"},
    {"KSCms-UHC-V", "Korea1"},
    {"KSCms-UHC-HW-H", "Korea1"},
    {"KSCms-UHC-HW-V", "Korea1"},
    {"KSCpc-EUC-H", "Korea1"},
    {"UniKS-UCS2-H", "Korea1"},
    {"UniKS-UCS2-V", "Korea1"},
    {"UniKS-UTF16-H", "Korea1"},
    {"UniKS-UTF16-V", "Korea1"},
    {"Identity-H", "Identity"},
    {"Identity-V", "Identity"},
}};

// A linear scan whose result points into the static table, so the pointer stays valid for the
// whole run of the program.
const Predefined *find_predefined(std::string_view name) {
  for (const Predefined &p : kPredefined) {
    if (p.name == name) {
      return &p;
    }
  }
  return nullptr;
}

} // namespace

bool is_predefined_cmap(std::string_view name) { return find_predefined(name) != nullptr; }

std::optional<std::string> predefined_cmap_ordering(std::string_view name) {
  const Predefined *p = find_predefined(name);
  return p ? std::optional<std::string>(p->ordering) : std::nullopt;
}

} // namespace zelvora::pdf
