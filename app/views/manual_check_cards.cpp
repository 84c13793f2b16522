/*
 * Builds the visual-check cards of a check. For the catalogue profiles bmuv, basic and extended,
 * each level-1 item becomes a card, and the cached report's mvp_report sections supply either
 * locations or, per sub-aspect, auto_findings entries of the form {page, detail, hint}. Other
 * profiles take their cards from a profile file, and failing that from the checks of the check's
 * active profile. A detector section marked unavailable becomes a single note in place of its
 * findings, and that note is left out of the card's count. Text excerpts can pass through
 * _decode_garbled_latin, which undoes a letter shift when the result scores clearly more German.
 */
#include "manual_check_cards.hpp"

#include "levels/accessibility_levels.hpp"
#include "levels/level_catalog.hpp"
#include "levels/manual_check_profiles.hpp"
#include "pdf/text_decode.hpp"
#include "util/text.hpp"
#include "views/level_catalog_texts.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zelvora::services {

namespace {

constexpr size_t kMccLabelMax = 200; // required_if_label
constexpr size_t kMccNoElementsMax = 120;
// Used when no manual profile is given and when a profile file cannot be found.
constexpr const char *kMccDefaultProfile = "bmuv";

const Json &mcc_member(const Json &j, const char *key) { return json_member(j, key); }

std::string mcc_text(const Json &value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::string mcc_trimmed(const Json &value) { return std::string(trim_ascii(mcc_text(value))); }

// A non-string value gives nothing; a string is cut to max_chars characters.
std::optional<std::string> mcc_optional_text(const Json &value, size_t max_chars) {
  if (!value.is_string()) {
    return std::nullopt;
  }
  return first_n_chars(value.get<std::string>(), max_chars);
}

// A page as an integer of at least 1; text of digits counts, anything else is no page.
std::optional<int> mcc_page(const Json &value) {
  // Examples: 3 or 3.0 give 3; 3.5 gives nothing; " 12 " gives 12; "1e3", 0 or a negative value
  // give nothing. Strings are limited to nine digits so that stoll cannot overflow.
  long long page = 0;
  if (value.is_number_integer()) {
    page = value.get<long long>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d != static_cast<double>(static_cast<long long>(d))) {
      return std::nullopt;
    }
    page = static_cast<long long>(d);
  } else if (value.is_string()) {
    const std::string text(trim_ascii(value.get<std::string>()));
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    page = std::stoll(text);
  } else {
    return std::nullopt;
  }
  if (page < 1 || page > 1'000'000'000) {
    return std::nullopt;
  }
  return static_cast<int>(page);
}

// An integer page only (the auto-findings take `page` "when an integer").
Json mcc_integer_page(const Json &value) {
  // Unlike mcc_page, this accepts neither floats nor text; anything else becomes JSON null.
  if (value.is_number_integer() && value.get<long long>() >= 1) {
    return value;
  }
  return nullptr;
}

// Whole numbers are printed without decimals (4.0 gives "4"), other floats via %g (2.5 gives
// "2.5"), strings as they are, and every other value as empty text.
std::string mcc_number_text(const Json &value) {
  if (value.is_number_integer()) {
    return std::to_string(value.get<long long>());
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d == static_cast<double>(static_cast<long long>(d))) {
      return std::to_string(static_cast<long long>(d));
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", d);
    return buffer;
  }
  return mcc_text(value);
}

// The text in single quotes, or double quotes when it holds a single quote and no double
// quote; backslashes, the chosen quote and control characters escaped.
std::string mcc_source_literal(const std::string &text) {
  const bool has_single = text.find('\'') != std::string::npos;
  const bool has_double = text.find('"') != std::string::npos;
  // Double quotes are chosen only when the text has a single quote and no double quote: it's
  // becomes "it's". Text containing both kinds of quote keeps single quotes and escapes them.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (const unsigned char c : text) {
    if (c == '\\' || c == static_cast<unsigned char>(quote)) {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += quote;
  return out;
}

const Json &mcc_sections(const Json &cached) {
  return mcc_member(mcc_member(cached, "mvp_report"), "sections");
}

// A detector section that could not be made: its reason; nothing for a usable section.
std::optional<std::string> mcc_unavailable(const Json &section) {
  // Only an "available" member that is exactly false marks a section unusable; a missing member
  // counts as usable.
  if (!section.is_object() || mcc_member(section, "available") != false) {
    return std::nullopt;
  }
  // The first non-empty of these three members is taken as the reason.
  for (const char *key : {"error", "reason", "unavailable_reason"}) {
    if (std::string reason = mcc_trimmed(mcc_member(section, key)); !reason.empty()) {
      return reason;
    }
  }
  return std::string("Die Prüfung konnte nicht ausgeführt werden.");
}

// _catalog_item_to_finding recognises this same prefix when counting, so the two texts must stay
// identical.
std::string mcc_unavailable_detail(const std::string &reason) {
  return "Automatische Vorprüfung nicht prüfbar: " + reason;
}

const Json &mcc_findings(const Json &section) {
  static const Json none = Json::array();
  const Json &findings = mcc_member(section, "findings");
  return findings.is_array() ? findings : none;
}

Json mcc_auto(Json page, std::optional<std::string> detail, std::optional<std::string> hint) {
  return {{"page", std::move(page)},
          {"detail", detail ? Json(*detail) : Json(nullptr)},
          {"hint", hint ? Json(*hint) : Json(nullptr)}};
}

// The excerpt is trimmed, passed through the shift decoder, then cut to 80 characters; an empty
// result gives no detail.
std::optional<std::string> mcc_excerpt_detail(const Json &finding) {
  std::string text = mcc_trimmed(mcc_member(finding, "text_excerpt"));
  text = first_n_chars(_decode_garbled_latin(text), 80);
  return text.empty() ? std::nullopt : std::optional(text);
}

// For kind "alt", role "Span", visible "Weiter" and an empty preview, this gives: Span-Tag
// „Weiter“ – Alternativtext (leer). A preview starting with '[' is shown without quotes.
std::string mcc_text_extra_detail(const Json &finding) {
  const std::string kind = mcc_text(mcc_member(finding, "kind"));
  std::string role = mcc_text(mcc_member(finding, "role"));
  if (role.empty()) {
    role = "?";
  }
  const std::string value = first_n_chars(mcc_trimmed(mcc_member(finding, "text_preview")), 60);
  const std::string visible = first_n_chars(mcc_trimmed(mcc_member(finding, "visible_text")), 60);
  const std::string head =
      visible.empty() ? role + "-Tag (ohne sichtbaren Text)" : role + "-Tag „" + visible + "“";
  const std::string label = kind == "alt" ? "Alternativtext" : "Originaltext";
  if (value.empty()) {
    return head + " – " + label + " (leer)";
  }
  return head + " – " + label + ": " + (value.rfind('[', 0) == 0 ? value : "„" + value + "“");
}

} // namespace

std::vector<FindingLocation> _locations_from_mvp_section(const Json &sections,
                                                         const std::string &section_name,
                                                         const std::string &kind_filter) {
  std::vector<FindingLocation> out;
  const Json &section = json_member(sections, section_name.c_str());
  // An unusable section yields a single pageless note and none of its findings.
  if (const auto reason = mcc_unavailable(section)) {
    FindingLocation note;
    note.detail = mcc_unavailable_detail(*reason);
    out.push_back(std::move(note));
    return out;
  }
  const Json *list = &mcc_member(section, "findings");
  // When "findings" is missing or empty, the member named after the kind filter is read instead.
  if ((!list->is_array() || list->empty()) && !kind_filter.empty()) {
    list = &mcc_member(section, kind_filter.c_str());
  }
  if (!list->is_array()) {
    return out;
  }
  for (const Json &entry : *list) {
    if (!entry.is_object()) {
      continue;
    }
    const Json &kind = mcc_member(entry, "kind");
    // Entries without a kind pass any filter; only an entry with a different kind is dropped.
    if (!kind_filter.empty() && !kind.is_null() && kind != kind_filter) {
      continue;
    }
    FindingLocation location;
    for (const char *key : {"page", "figure_page", "table_page", "first_h1_page"}) {
      // The first present page member ends the search, even if it is not a valid page, in which
      // case the location has no page.
      if (const Json &value = mcc_member(entry, key); !value.is_null()) {
        location.page = mcc_page(value);
        break;
      }
    }
    // The first non-empty text among these members becomes the font sample.
    for (const char *key :
         {"caption_text", "source_text", "sample_text", "text", "label", "snippet"}) {
      if (const std::string text = mcc_text(mcc_member(entry, key)); !text.empty()) {
        location.font_sample = pdf::format_text_excerpt(text);
        break;
      }
    }
    std::vector<std::string> parts;
    // A tag path is preferred, and the parent tag is used only when there is no path.
    if (const std::string path = mcc_text(mcc_member(entry, "tag_path")); !path.empty()) {
      parts.push_back("Pfad: " + path);
    } else if (const std::string parent = mcc_text(mcc_member(entry, "parent_type"));
               !parent.empty()) {
      parts.push_back("Eltern-Tag: " + parent);
    }
    if (const Json &issues = mcc_member(entry, "issues"); issues.is_array() && !issues.empty()) {
      std::string joined;
      for (const Json &issue : issues) {
        // Issues that are not strings are shown as their JSON text, and all issues are joined with
        // "; ".
        const std::string text = issue.is_string() ? issue.get<std::string>() : issue.dump();
        joined += (joined.empty() ? "" : "; ") + text;
      }
      parts.push_back(joined);
    }
    if (!parts.empty()) {
      std::string detail;
      for (const std::string &part : parts) {
        // Path or parent and the joined issues are combined with " · " into one detail line.
        detail += (detail.empty() ? "" : " · ") + part;
      }
      location.detail = detail;
    }
    out.push_back(std::move(location));
  }
  return out;
}

// Picks the detector section by key and turns its findings into auto_findings entries; an unknown
// key, an empty key or a non-object report gives an empty list.
std::vector<Json> _subaspect_findings_from_mvp(const std::string &detector_key, const Json &cached,
                                               const ChecksText &texts) {
  std::vector<Json> out;
  if (detector_key.empty() || !cached.is_object()) {
    return out;
  }
  const Json &sections = mcc_sections(cached);
  const auto section_of = [&](const char *name) -> const Json & {
    return json_member(sections, name);
  };
  // Adds the unusable-section note and reports true, and each caller then returns with that note
  // as the only entry.
  const auto unavailable = [&](const Json &section) {
    if (const auto reason = mcc_unavailable(section)) {
      out.push_back(mcc_auto(nullptr, mcc_unavailable_detail(*reason), std::nullopt));
      return true;
    }
    return false;
  };
  if (detector_key == "document_title_not_as_h1") {
    const Json &section = section_of("bmuv_title_h1_check");
    if (unavailable(section)) {
      return out;
    }
    const Json &finding = mcc_member(section, "finding");
    // This section holds a single finding object, not a list.
    if (finding.is_object()) {
      const std::string text = mcc_text(mcc_member(finding, "first_h1_text"));
      std::optional<std::string> detail;
      if (!text.empty()) {
        detail = "Erste H1: " + mcc_source_literal(first_n_chars(text, 80)) + " (" +
                 mcc_number_text(mcc_member(finding, "h1_total")) + " H1 im Dokument)";
      }
      out.push_back(
          mcc_auto(mcc_integer_page(mcc_member(finding, "first_h1_page")), detail, std::nullopt));
    }
  } else if (detector_key == "no_untagged_repeated_running_content") {
    const Json &section = section_of("bmuv_repeated_running_content");
    if (unavailable(section)) {
      return out;
    }
    for (const Json &finding : mcc_findings(section)) {
      const std::string text = mcc_trimmed(mcc_member(finding, "sample_text"));
      std::optional<std::string> detail;
      if (!text.empty()) {
        detail = mcc_source_literal(first_n_chars(text, 80)) + " auf " +
                 mcc_number_text(mcc_member(finding, "page_count")) + " Seiten wiederholt";
      }
      // Repeated running content gets no page, only the fixed hint.
      out.push_back(mcc_auto(nullptr, detail, std::string("Header-/Footer-Verdacht")));
    }
  } else if (detector_key == "artifacts_correctly_marked" ||
             detector_key == "formula_tag_heuristic") {
    const Json &section =
        section_of(detector_key == "artifacts_correctly_marked" ? "s1_artifacts_correctness"
                                                                : "s1_formula_candidates");
    if (unavailable(section)) {
      return out;
    }
    for (const Json &finding : mcc_findings(section)) {
      out.push_back(mcc_auto(mcc_integer_page(mcc_member(finding, "page")),
                             mcc_excerpt_detail(finding), std::nullopt));
    }
  } else if (detector_key == "text_extra_text") {
    const Json &section = section_of("s1_text_extra_text");
    if (unavailable(section)) {
      return out;
    }
    const Json &findings = mcc_findings(section);
    // All alt-text entries come first and are not capped, followed by the actual-text entries.
    for (const Json &finding : findings) {
      if (mcc_member(finding, "kind") == "alt") {
        out.push_back(mcc_auto(mcc_integer_page(mcc_member(finding, "page")),
                               mcc_text_extra_detail(finding), std::nullopt));
      }
    }
    size_t actual = 0;
    for (const Json &finding : findings) {
      if (mcc_member(finding, "kind") != "actual_text") {
        continue;
      }
      // Every actual-text finding is counted, but only the first FINDINGS_DISPLAY_CEILING are
      // listed. With 2005 of them, 2000 are listed and one note reports 5 more.
      if (++actual <= FINDINGS_DISPLAY_CEILING) {
        out.push_back(mcc_auto(mcc_integer_page(mcc_member(finding, "page")),
                               mcc_text_extra_detail(finding), std::nullopt));
      }
    }
    if (actual > FINDINGS_DISPLAY_CEILING) {
      out.push_back(mcc_auto(nullptr,
                             "… und " + std::to_string(actual - FINDINGS_DISPLAY_CEILING) +
                                 " weitere Tag(s) mit Originaltext (nicht geladen)",
                             std::nullopt));
    }
  } else if (detector_key == "url_text_link") {
    const Json &section = section_of("url_text_link_findings");
    if (unavailable(section)) {
      return out;
    }
    std::vector<const Json *> findings;
    for (const Json &finding : mcc_findings(section)) {
      if (finding.is_object()) {
        findings.push_back(&finding);
      }
    }
    // A page that is not an integer sorts as 0, that is, before every real page.
    const auto page_key = [](const Json &f) {
      const Json &page = mcc_member(f, "page");
      return page.is_number_integer() ? page.get<long long>() : 0;
    };
    // Sorted by page and then by matched text; the sort is stable, so equal pairs keep the
    // section's order.
    std::stable_sort(findings.begin(), findings.end(), [&](const Json *a, const Json *b) {
      return std::pair(page_key(*a), mcc_text(mcc_member(*a, "match"))) <
             std::pair(page_key(*b), mcc_text(mcc_member(*b, "match")));
    });
    const std::string pattern =
        texts.ct("extra_check_texts.url_no_link_loc", "{kind} ohne Link-Tag: „{match}“");
    for (const Json *finding : findings) {
      std::string detail = pattern;
      // Only kind "email" reads "E-Mail"; every other kind reads "URL".
      replace_all(detail, "{kind}", mcc_member(*finding, "kind") == "email" ? "E-Mail" : "URL");
      replace_all(detail, "{match}", mcc_text(mcc_member(*finding, "match")));
      out.push_back(mcc_auto(mcc_integer_page(mcc_member(*finding, "page")), detail, std::nullopt));
    }
  } else if (detector_key == "content_page_order_deviation") {
    const Json &section = section_of("reading_order_page_check");
    if (unavailable(section)) {
      return out;
    }
    const std::string check_id = mcc_text(mcc_member(cached, "check_id"));
    for (const Json &finding : mcc_findings(section)) {
      std::string tag = mcc_text(mcc_member(finding, "tag"));
      if (tag.empty()) {
        tag = "Element";
      }
      std::string detail = "Tag: " + tag;
      const Json &from = mcc_member(finding, "from_page");
      const Json &page = mcc_member(finding, "page");
      // The jump clause is added only when both the previous page and the page are present.
      if (!from.is_null() && !page.is_null()) {
        detail += " – springt von Seite " + mcc_number_text(from) + " zurück auf Seite " +
                  mcc_number_text(page);
      }
      // The gap is read from "gap", and from "gap_pages" when "gap" is absent.
      Json gap = mcc_member(finding, "gap");
      if (gap.is_null()) {
        gap = mcc_member(finding, "gap_pages");
      }
      if (!gap.is_null()) {
        const std::string gap_text = mcc_number_text(gap);
        // Only a gap printed as exactly "1" takes the singular form.
        detail +=
            " (Rücksprung um " + gap_text + " " + (gap_text == "1" ? "Seite" : "Seiten") + ")";
      }
      Json entry = mcc_auto(mcc_integer_page(page), detail, std::nullopt);
      const std::string text = mcc_trimmed(mcc_member(finding, "text"));
      entry["font_sample"] = text.empty() ? Json(nullptr) : Json(first_n_chars(text, 120));
      const Json page_int = mcc_integer_page(page);
      // A thumbnail link is set only for Figure tags with an integer page and a known check id.
      entry["preview_url"] = tag == "Figure" && !page_int.is_null() && !check_id.empty()
                                 ? Json("/api/preview/figure-page-thumb/" + check_id + "/" +
                                        std::to_string(page_int.get<long long>()) + ".png")
                                 : Json(nullptr);
      out.push_back(std::move(entry));
    }
  }
  return out;
}

namespace {

// Only these five group ids get a subsection; the label here is the German fallback for
// stufe1_group_labels.
const std::array<std::pair<const char *, const char *>, 5> kMccGroupLabels = {{
    {"pflichtpruefschritte", "Pflichtprüfschritte"},
    {"layout_und_sprache", "Layout und Sprache"},
    {"bilder", "Bilder"},
    {"tabellen", "Tabellen"},
    {"fussnoten", "Fußnoten"},
}};

struct MccSingleSource {
  const char *detector;
  const char *section;
  const char *kind;
};

// Detectors whose locations come straight from one report section, with the kind to keep. An empty
// kind keeps every entry and turns off the fallback list.
const std::array<MccSingleSource, 6> kMccSingleSources = {{
    {"figure_container_order", "bmuv_figure_container_check", "wrong_order"},
    {"table_container_order", "bmuv_table_container_check", "wrong_order"},
    {"footnote_in_note_tag", "bmuv_footnote_structure_check", "footnote_without_note_tag"},
    {"reference_close_to_note", "bmuv_footnote_structure_check", "reference_far_from_note"},
    {"footnote_marker_as_lbl", "bmuv_note_check", "no_lbl"},
    {"foreign_language_passages_tagged", "bmuv_language_check", ""},
}};

// Every entry is kept, even one with an empty standard name.
std::vector<StandardRef> mcc_standards(const Json &list) {
  std::vector<StandardRef> out;
  if (!list.is_array()) {
    return out;
  }
  for (const Json &s : list) {
    out.push_back({mcc_text(mcc_member(s, "standard")), mcc_text(mcc_member(s, "ref"))});
  }
  return out;
}

std::vector<FindingLocation> mcc_special_locations(const std::string &key, const Json &mvp,
                                                   const ChecksText &texts) {
  std::vector<FindingLocation> out;
  if (key == "no_single_cell_tables") {
    for (const Json &table : _single_cell_tables(mvp)) {
      FindingLocation l;
      l.page = mcc_page(mcc_member(table, "page"));
      std::string cell = mcc_text(mcc_member(table, "cell_type"));
      // Only an is_empty that is exactly true selects the empty-cell text.
      if (mcc_member(table, "is_empty") == true) {
        std::string detail =
            texts.ct("extra_check_texts.single_cell_empty_loc", "{cell} leer (1 Zeile × 1 Zelle)");
        replace_all(detail, "{cell}", cell.empty() ? "TH/TD" : cell);
        l.detail = detail;
      } else {
        const std::string text = mcc_text(mcc_member(table, "cell_text"));
        std::string detail =
            texts.ct("extra_check_texts.single_cell_text_loc", "1 Zeile × 1 Zelle: {text}");
        // The detail quotes at most 50 characters of the cell text, while the font sample keeps up
        // to 80.
        replace_all(detail, "{text}", mcc_source_literal(first_n_chars(text, 50)));
        l.detail = detail;
        l.font_sample = first_n_chars(text, 80);
      }
      out.push_back(std::move(l));
    }
  } else if (key == "empty_table_cells_auto") {
    for (const Json &cell : _empty_table_cells(mvp)) {
      FindingLocation l;
      l.page = mcc_page(mcc_member(cell, "page"));
      std::string detail =
          texts.ct("extra_check_texts.empty_cell_loc", "{cell} leer (Zeile {row}, Spalte {col})");
      std::string type = mcc_text(mcc_member(cell, "cell_type"));
      std::string row = mcc_number_text(mcc_member(cell, "row"));
      std::string col = mcc_number_text(mcc_member(cell, "col"));
      // A missing cell type reads TD, and a missing row or column reads "?".
      replace_all(detail, "{cell}", type.empty() ? "TD" : type);
      replace_all(detail, "{row}", row.empty() ? "?" : row);
      replace_all(detail, "{col}", col.empty() ? "?" : col);
      l.detail = detail;
      out.push_back(std::move(l));
    }
  } else if (key == "heading_hierarchy_not_flat") {
    const Json finding = _heading_flat_finding(mvp);
    // Anything other than an object from the helper gives no locations.
    if (!finding.is_object()) {
      return out;
    }
    const Json &headings = mcc_member(finding, "headings");
    // With a heading list, each heading gets its own location; otherwise a single pageless line
    // reports the count.
    if (headings.is_array()) {
      for (const Json &heading : headings) {
        FindingLocation l;
        l.page = mcc_page(mcc_member(heading, "page"));
        std::string tag = mcc_text(mcc_member(heading, "tag"));
        const std::string text = mcc_text(mcc_member(heading, "text"));
        std::string detail = (tag.empty() ? "H" : tag) + " ohne strukturellen Container";
        if (!text.empty()) {
          detail += ": " + text;
          l.font_sample = text;
        }
        l.detail = detail;
        out.push_back(std::move(l));
      }
    } else {
      FindingLocation l;
      l.detail = mcc_number_text(mcc_member(finding, "count")) +
                 " Überschriften vorhanden, aber keine strukturellen Container "
                 "(Part/Art/Sect/Div) im Dokument";
      out.push_back(std::move(l));
    }
  }
  return out;
}

bool mcc_is_belegklasse(const std::string &value) {
  return std::find(BELEGKLASSE.begin(), BELEGKLASSE.end(), value) != BELEGKLASSE.end();
}

// Profile cards always get severity open_unclassified. A missing title falls back to the id, and a
// missing severity label to Sichtprüfung.
FindingItem mcc_card_from_profile(const Json &card) {
  FindingItem item;
  item.id = mcc_text(mcc_member(card, "id"));
  item.severity = "open_unclassified";
  item.severity_label = mcc_text(mcc_member(card, "severity_label"));
  if (item.severity_label.empty()) {
    item.severity_label = "Sichtprüfung";
  }
  item.section = mcc_text(mcc_member(card, "section"));
  item.subsection = mcc_optional_text(mcc_member(card, "subsection"), 200);
  item.title = mcc_text(mcc_member(card, "title"));
  if (item.title.empty()) {
    item.title = item.id;
  }
  item.description = mcc_optional_text(mcc_member(card, "description"), 100000);
  item.repair_hint = mcc_optional_text(mcc_member(card, "repair_hint"), 100000);
  const Json &count = mcc_member(card, "count");
  // A missing, non-integer or negative count becomes 1; zero is kept.
  item.count =
      count.is_number_integer() && count.get<long long>() >= 0 ? count.get<long long>() : 1;
  const std::string beleg = mcc_text(mcc_member(card, "belegklasse"));
  // An evidence class that is not in BELEGKLASSE becomes vermutet.
  item.belegklasse = mcc_is_belegklasse(beleg) ? beleg : "vermutet";
  item.standards = mcc_standards(mcc_member(card, "standards"));
  item.category = mcc_optional_text(mcc_member(card, "category"), 200);
  item.required_if_label = mcc_optional_text(mcc_member(card, "required_if_label"), kMccLabelMax);
  item.no_elements_label =
      mcc_optional_text(mcc_member(card, "no_elements_label"), kMccNoElementsMax);
  return item;
}

// An unknown profile id loads the default profile; if that load fails too, the exception reaches
// the caller.
std::vector<FindingItem> mcc_profile_cards(const std::string &profile_id) {
  ManualCheckProfile profile;
  try {
    profile = load_profile(profile_id);
  } catch (const ProfileNotFound &) {
    profile = load_profile(kMccDefaultProfile);
  }
  std::vector<FindingItem> out;
  for (const Json &card : profile.cards()) {
    out.push_back(mcc_card_from_profile(card));
  }
  return out;
}

} // namespace

// Turns one level-1 catalogue item into a card: translated texts, group subsection, and either
// sub-aspects with their own auto_findings or detector locations for the item itself.
FindingItem _catalog_item_to_finding(const Json &item, const Json &cached,
                                     const ChecksText &texts) {
  FindingItem card;
  card.id = mcc_text(mcc_member(item, "id"));
  card.standards = mcc_standards(mcc_member(item, "standards"));
  // Only a severity equal to SEVERITY_PFLICHT makes the card mandatory; anything else, including
  // no severity, is recommended.
  card.category = mcc_member(item, "severity") == SEVERITY_PFLICHT ? "mandatory" : "recommended";
  const std::string group = mcc_text(mcc_member(item, "group"));
  for (const auto &[id, label] : kMccGroupLabels) {
    if (group == id) {
      const std::string text = texts.ct("stufe1_group_labels." + group, label);
      // An empty translated group label falls back to the German label.
      card.subsection = text.empty() ? std::string(label) : text;
    }
  }
  // For German the lookup is empty, so translated always answers the catalogue's German text.
  const auto lookup = _stufe1_lookup(texts.lang());
  const auto translated = [&](const std::string &id, const Json &entry, bool title) {
    const std::string german = mcc_text(mcc_member(entry, title ? "title_de" : "description_de"));
    const auto it = lookup.find(id);
    if (it == lookup.end()) {
      return german;
    }
    const std::string &text = title ? it->second.title : it->second.description;
    return text.empty() ? german : text;
  };
  card.title = translated(card.id, item, true);
  if (card.title.empty()) {
    card.title = card.id;
  }
  card.description = translated(card.id, item, false);
  const Json &subs = mcc_member(item, "sub_aspects");
  const bool has_subs = subs.is_array() && !subs.empty();
  // Items with sub-aspects carry their detector results per sub-aspect and get no locations of
  // their own.
  if (has_subs) {
    for (const Json &sub : subs) {
      const std::string sub_id = mcc_text(mcc_member(sub, "id"));
      const std::string key = mcc_text(mcc_member(sub, "backend_detector_key"));
      std::vector<Json> auto_findings = _subaspect_findings_from_mvp(key, cached, texts);
      Json standards = mcc_member(sub, "standards");
      const auto text_or_null = [&](const char *field) {
        const Json &v = mcc_member(sub, field);
        return v.is_string() ? v : Json(nullptr);
      };
      // The boolean members are true only when the catalogue holds exactly true; text members
      // other than strings become null.
      card.sub_aspects.push_back(
          {{"id", sub_id},
           {"title_de", translated(sub_id, sub, true)},
           {"severity", mcc_text(mcc_member(sub, "severity"))},
           {"is_currently_automated", mcc_member(sub, "is_currently_automated") == true},
           {"automation_possible", mcc_member(sub, "automation_possible") == true},
           {"primary_source", text_or_null("primary_source")},
           {"description_de", translated(sub_id, sub, false)},
           {"required_if_label", text_or_null("required_if_label")},
           {"no_elements_label", text_or_null("no_elements_label")},
           {"auto_findings", auto_findings},
           {"standards", standards.is_array() ? standards : Json::array()}});
    }
  }
  bool located = false;
  if (!has_subs) {
    const std::string key = mcc_text(mcc_member(item, "backend_detector_key"));
    const Json &sections = mcc_sections(cached);
    // A matching detector marks the card as located even when the section yields nothing, so its
    // count can be 0.
    for (const MccSingleSource &source : kMccSingleSources) {
      if (key == source.detector) {
        card.locations = _locations_from_mvp_section(sections, source.section, source.kind);
        located = true;
      }
    }
    // These keys use dedicated finders; if one throws, the card keeps no locations and so counts
    // 0.
    if (key == "no_single_cell_tables" || key == "empty_table_cells_auto" ||
        key == "heading_hierarchy_not_flat") {
      located = true;
      try {
        card.locations = mcc_special_locations(key, mcc_member(cached, "mvp_report"), texts);
      } catch (const std::exception &) {
        card.locations.clear();
      }
    }
  }
  card.severity = "open_unclassified";
  card.severity_label = texts.ct("severity_labels.visual", "Sichtprüfung");
  card.section = texts.ct("section_labels.manual", "Manuelle Prüfung");
  card.repair_hint = mcc_text(mcc_member(item, "repair_hint_de"));
  // The count covers every location except an unusable-section note, so a card holding only that
  // note counts 0.
  if (located) {
    // A note that the detector could not run is shown, but it is not a finding.
    card.count = static_cast<long long>(
        std::count_if(card.locations.begin(), card.locations.end(), [](const FindingLocation &l) {
          return !(l.detail && l.detail->rfind("Automatische Vorprüfung nicht prüfbar: ", 0) == 0);
        }));
  } else if (const Json &count = mcc_member(item, "count");
             count.is_number_integer() && count.get<long long>() >= 0) {
    card.count = count.get<long long>();
  } else {
    card.count = 1;
  }
  const std::string beleg = mcc_text(mcc_member(item, "belegklasse"));
  // An empty or unknown evidence class becomes vermutet.
  card.belegklasse = !beleg.empty() && mcc_is_belegklasse(beleg) ? beleg : "vermutet";
  card.required_if_label = mcc_optional_text(mcc_member(item, "required_if_label"), kMccLabelMax);
  card.no_elements_label =
      mcc_optional_text(mcc_member(item, "no_elements_label"), kMccNoElementsMax);
  // Only items without sub-aspects can be marked as automated.
  card.is_currently_automated = !has_subs && mcc_member(item, "is_currently_automated") == true;
  return card;
}

std::vector<FindingItem> _manual_checks_as_findings(const std::string &manual_profile,
                                                    const Json &cached, const ChecksText &texts) {
  const std::string profile = manual_profile.empty() ? kMccDefaultProfile : manual_profile;
  // For the three catalogue profiles, any exception while reading the catalogue falls through to
  // the profile files.
  if (profile == "bmuv" || profile == "basic" || profile == "extended") {
    try {
      std::vector<FindingItem> out;
      for (const Json &item : items_for_profile(1, profile)) {
        out.push_back(_catalog_item_to_finding(item, cached, texts));
      }
      return out;
    } catch (const std::exception &) {
    }
  }
  // An unknown profile loads the default profile's cards; any other failure falls through to the
  // checks of the report's active profile.
  try {
    return mcc_profile_cards(profile);
  } catch (const std::exception &) {
  }
  std::string check_profile = mcc_text(mcc_member(cached, "active_profile"));
  if (check_profile.empty()) {
    // A report without an active profile uses the basic checks.
    check_profile = "basic";
  }
  std::vector<FindingItem> out;
  for (const Json &card : manual_checks_for(check_profile)) {
    out.push_back(mcc_card_from_profile(card));
  }
  return out;
}

namespace {

size_t mcc_count_occurrences(const std::string &text, const std::string &needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

// Scores 5 for each German function word and 1 for each common letter pair. The padding lets words
// at the start and end count: "die und" scores 5 + 5 for the two words plus 1 each for "ie" and
// "un", 12 in all.
long mcc_de_score(const std::string &text) {
  static const std::array<const char *, 19> words = {
      " der ", " die ",   " und ",  " ein ",  " auf ",     " ist ",   " den ",
      " von ", " nicht ", " wird ", " eine ", " dieser ",  " seite ", " hier ",
      " das ", " mit ",   " für ",  " als ",  " aufgrund "};
  static const std::array<const char *, 11> pairs = {"en", "er", "ch", "ei", "te", "in",
                                                     "ng", "de", "ie", "un", "st"};
  std::string lower = " " + text + " ";
  for (char &c : lower) {
    // Only ASCII letters are lowered; umlauts and other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  long score = 0;
  for (const char *word : words) {
    score += 5 * static_cast<long>(mcc_count_occurrences(lower, word));
  }
  for (const char *pair : pairs) {
    score += static_cast<long>(mcc_count_occurrences(lower, pair));
  }
  return score;
}

// Shifts each ASCII letter back by shift places with wrap-around, keeping case: 'd' with shift 3
// gives 'a'. All other bytes are unchanged.
std::string mcc_caesar(const std::string &text, int shift) {
  std::string out = text;
  for (char &c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>('a' + (c - 'a' - shift + 26) % 26);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>('A' + (c - 'A' - shift + 26) % 26);
    }
  }
  return out;
}

} // namespace

std::string _decode_garbled_latin(const std::string &text) {
  // Texts shorter than 8 characters are returned unchanged.
  if (utf8_length(text) < 8) {
    return text;
  }
  const long base = mcc_de_score(text);
  long best_score = base;
  int best_shift = 0;
  // All 25 shifts are tried. Only a strictly higher score replaces the best, so of two tied shifts
  // the smaller one wins.
  for (int shift = 1; shift <= 25; ++shift) {
    const long score = mcc_de_score(mcc_caesar(text, shift));
    if (score > best_score) {
      best_score = score;
      best_shift = shift;
    }
  }
  // The best shift must beat the unshifted text by at least 6 points, so ordinary German and short
  // noise stay as they are.
  if (best_shift != 0 && best_score >= base + 6) {
    return mcc_caesar(text, best_shift);
  }
  return text;
}

} // namespace zelvora::services
