/*
 * Finds structure elements with a text role that carry an /Alt or /ActualText string holding at
 * least one visible character. One walk over the open document records the findings and, in the
 * parallel vector mcids_of, each finding's sorted and deduplicated MCIDs. After the document
 * callback, a second pass fills each finding's visible_text from its page's MCID texts, reading
 * each page only once. text_alt_section turns the findings into JSON, and any exception, including
 * the cycle error, becomes an unavailable section.
 */
#include "text_element_with_alt.hpp"

#include "pdf/document_cache.hpp"
#include "pdf/mcid_text_resolver.hpp"
#include "pdf/struct_page_resolver.hpp"
#include "pdf/struct_walker.hpp"
#include "pdf/text_decode.hpp"
#include "checks/structure_check_support.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <unicode/uchar.h>

namespace zelvora::services {

namespace {

constexpr int kMaxDepth = 90;

// Roles are matched against the walker's resolved_type, not the /S name as written.
const std::set<std::string> &text_roles() {
  static const std::set<std::string> roles = {
      "H",    "P",     "Em",    "H1",    "H2",     "H3",      "H4",        "H5",
      "H6",   "TD",    "TH",    "Lbl",   "Sub",    "Sup",     "Code",      "Note",
      "Span", "LBody", "Quote", "Title", "Strong", "Caption", "Reference", "BlockQuote"};
  return roles;
}

// Byte strings as UTF-16BE with a byte order mark, else Latin-1; NULs and a leading U+FEFF
// removed.
std::u32string decode_value(const std::string &bytes) {
  // Example: FE FF D8 3D DE 00 pairs 0xD83D with 0xDE00 into 0x10000 + (0x3D << 10) + 0x200 =
  // 0x1F600. A high surrogate without a valid low one is kept as a lone unit, and an odd trailing
  // byte is dropped.
  std::u32string out;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      char32_t unit =
          (static_cast<unsigned char>(bytes[i]) << 8) | static_cast<unsigned char>(bytes[i + 1]);
      if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
        const char32_t low = (static_cast<unsigned char>(bytes[i + 2]) << 8) |
                             static_cast<unsigned char>(bytes[i + 3]);
        if (low >= 0xDC00 && low < 0xE000) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      out.push_back(unit);
    }
  } else {
    for (const char c : bytes) {
      out.push_back(static_cast<unsigned char>(c));
    }
  }
  out.erase(std::remove(out.begin(), out.end(), U'\0'), out.end());
  // A second byte order mark at the start of the decoded text is removed here.
  if (!out.empty() && out.front() == 0xFEFF) {
    out.erase(out.begin());
  }
  return out;
}

// Whitespace, control, format and separator characters count as invisible, so an /Alt made only of
// spaces or zero-width format characters gives no finding.
bool visible(char32_t c) {
  if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
    return false;
  }
  switch (u_charType(static_cast<UChar32>(c))) {
  case U_CONTROL_CHAR:
  case U_FORMAT_CHAR:
  case U_LINE_SEPARATOR:
  case U_PARAGRAPH_SEPARATOR:
  case U_SPACE_SEPARATOR:
    return false;
  default:
    return true;
  }
}

std::u32string trim(std::u32string text) {
  // Only whitespace is trimmed; format characters inside or at the ends stay.
  const auto space = [](char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; };
  while (!text.empty() && space(text.back())) {
    text.pop_back();
  }
  size_t start = 0;
  while (start < text.size() && space(text[start])) {
    ++start;
  }
  return text.substr(start);
}

} // namespace

std::vector<TextAltFinding> check_text_elements_with_alt(const std::string &pdf_path) {
  std::vector<TextAltFinding> out;
  std::vector<std::vector<int>> mcids_of; // per finding
  pdf::with_document_or_throw(pdf_path, [&](const pdf::Document &doc) {
    const pdf::WalkSummary walk = pdf::walk_structure_elements(
        doc,
        [&](const pdf::ElementVisit &e) {
          if (!text_roles().count(e.resolved_type)) {
            return true;
          }
          // The page is looked up at most once per element and shared when both /Alt and
          // /ActualText qualify.
          std::optional<int> page;
          bool page_known = false;
          // One element can yield two findings, one per key.
          for (const auto &[key, kind] : {std::pair{"Alt", "alt"}, {"ActualText", "actual_text"}}) {
            const pdf::Object value = e.element.get(key);
            if (!value.is_string()) {
              continue;
            }
            const std::u32string text = decode_value(value.bytes());
            if (std::none_of(text.begin(), text.end(), visible)) {
              continue;
            }
            if (!page_known) {
              page = pdf::page_1based_deep(e.element, doc);
              page_known = true;
            }
            std::vector<int> mcids = pdf::node_mcids(e.element);
            std::sort(mcids.begin(), mcids.end());
            mcids.erase(std::unique(mcids.begin(), mcids.end()), mcids.end());
            out.push_back(
                {e.resolved_type, page, kind, first_n_chars(u32_to_utf8(trim(text)), 80), ""});
            mcids_of.push_back(std::move(mcids));
          }
          return true;
        },
        kMaxDepth);
    // Throws when the walk met an element that is its own ancestor, so no partial list escapes.
    require_acyclic(walk, "Prüfung der Alternativtexte");
  });
  // The visible text of each finding: the texts of its MCIDs on its page.
  std::map<int, std::map<int, std::string>> page_texts;
  for (size_t i = 0; i < out.size(); ++i) {
    // Findings without a page or without MCIDs keep an empty visible_text.
    if (!out[i].page || mcids_of[i].empty()) {
      continue;
    }
    auto it = page_texts.find(*out[i].page);
    if (it == page_texts.end()) {
      it = page_texts.emplace(*out[i].page, pdf::collect_mcid_texts(pdf_path, *out[i].page)).first;
    }
    std::string joined;
    // MCIDs that have no text on the page are skipped; the trailing spaces are removed when the
    // whitespace is collapsed.
    for (const int mcid : mcids_of[i]) {
      if (auto t = it->second.find(mcid); t != it->second.end()) {
        joined += t->second + " ";
      }
    }
    out[i].visible_text = first_n_chars(pdf::collapse_whitespace(joined), 80);
  }
  return out;
}

Json text_alt_section(const std::string &pdf_path) {
  try {
    Json list = Json::array();
    for (const auto &f : check_text_elements_with_alt(pdf_path)) {
      list.push_back({{"page", json_or_null(f.page)},
                      {"role", f.role},
                      {"kind", f.kind},
                      {"text_preview", f.text_preview},
                      {"visible_text", f.visible_text}});
    }
    const size_t count = list.size();
    return {{"available", true}, {"finding_count", count}, {"findings", std::move(list)}};
  } catch (const std::exception &) {
    // Any failure, including an unreadable file or a cyclic structure tree, reports the section as
    // unavailable with no findings.
    return {{"available", false}, {"finding_count", 0}, {"findings", Json::array()}};
  }
}

} // namespace zelvora::services
