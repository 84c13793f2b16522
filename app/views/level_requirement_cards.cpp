// Cards from the stored level record (failed structure requirements of levels 2 and 3) and
// from the contrast check.

#include "structure_cards.hpp"

#include "levels/accessibility_levels.hpp"
#include "levels/level_catalog.hpp"
#include "pdf/text_decode.hpp"
#include "views/structure_card_support.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>

namespace zelvora::services {

namespace {

using namespace structure_card_support;

// Requirements whose failure other cards already show (the cascade of the levels and the
// requirements with cards of their own).
const std::set<std::string> &lrc_restating_keys() {
  // Failed requirements whose key is in this set get no card here. Adding a key suppresses its
  // card, and removing one brings it back alongside whichever card already shows it.
  static const std::set<std::string> keys = {
      "tag_nesting_valid",
      "level_2_achieved",
      "level_3_achieved",
      "level_4_achieved",
      "heading_no_cluster",
      "note_has_reference",
      "catalog_lang_present",
      "toc_items_are_linked",
      "verapdf_is_compliant",
      "no_unwrapped_url_text",
      "one_note_per_footnote",
      "data_table_has_th_cell",
      "display_doc_title_true",
      "pdfua_identifier_present",
      "struct_tree_root_present",
      "table_header_consistency",
      "no_verapdf_strict_failures",
      "caption_as_caption_tag_not_p",
      "table_in_dedicated_container",
      "figure_in_dedicated_container",
      "no_matterhorn_aligned_failures",
      "table_in_div_or_sect_container",
      "figure_in_div_or_sect_container",
      "table_caption_as_caption_tag_not_p",
      // The caption-distance cards of the level-2 checks already show these places.
      "figure_caption_near_figure",
      "table_caption_near_table",
  };
  return keys;
}

// A null member means the requirement has no German text of its own for that field, and the lookup
// falls through to the level record.
struct LrcTexts {
  const char *title;
  const char *description;
  const char *repair;
};

// German texts of the requirement cards; null: none of its own.
const std::map<std::string, LrcTexts> &lrc_german_texts() {
  // Used only after the strings file: the title also serves as the fallback for the failure_titles
  // lookup, while description and repair take effect only when the strings file has nothing.
  static const std::map<std::string, LrcTexts> texts = {
      {"structure_tree_extracted",
       {"StructTreeRoot fehlt oder konnte nicht ausgewertet werden",
        "Ohne StructTreeRoot kann ein Screenreader die Lese-reihenfolge nicht auswerten – das "
        "Dokument gilt als untagged.",
        "Im Acrobat oder einem Tag-Editor prüfen, ob der Strukturbaum vollständig erzeugt "
        "wurde."}},
      {"root_is_document",
       {"Strukturbaum-Wurzel ist nicht „Document\"", nullptr,
        "Im Tag-Editor die Wurzel des Strukturbaums auf `Document` umstellen. Untergeordnete "
        "Strukturelemente (`Part`, `Art`, `Sect`, `Div`) bleiben darunter erhalten."}},
      {"has_heading_structure",
       {"Kein Überschriften-Tag (H/H1..H6) im Tag-Baum",
        "Heading-Tags sind die Grundlage für die Screenreader-Navigation und das "
        "Inhaltsverzeichnis. Mindestens eine Überschrift gehört in jedes längere Dokument.",
        "Mindestens eine Überschrift im Tagbaum als H- oder H1..H6-Tag auszeichnen."}},
      {"no_excessive_empty_p_in_body",
       {"Zu viele leere Absatz-Tags (P) im Body",
        "Eine Häufung leerer Absatz-Tags im Body weist auf oberflächliches Tagging hin "
        "(Word/InDesign produzieren leere Absätze als leere `<P>`-Container). Screenreader lesen "
        "an diesen Stellen Pausen oder gar nichts – die Lesereihenfolge wirkt zerfasert. Tabellen "
        "sind bewusst ausgenommen, weil dort leere `<P>` legitim sind.",
        "Im Quellprogramm leere Absätze entfernen oder als Artefakt markieren (nicht in den "
        "Tagbaum aufnehmen). Wenn das PDF schon vorliegt: im Tag-Editor die leeren "
        "`<P>`-Container loeschen oder zu Artefakten umwandeln."}},
      {"no_list_like_p_runs",
       {"Sichtbare Liste in einfachen P-Tags (statt L/LI)", nullptr, nullptr}},
      {"no_table_row_cell_skew", {"Tabellen-Zeilen mit ungleicher Spaltenzahl", nullptr, nullptr}},
      {"bookmarks_present_when_headings",
       {"Lesezeichen fehlen, obwohl Überschriften vorhanden sind", nullptr, nullptr}},
      {"bookmarks_depth_matches_headings",
       {"Lesezeichen-Tiefe passt nicht zur Überschriften-Hierarchie", nullptr, nullptr}},
  };
  return texts;
}

// Requirement key -> the standards of its level-2 or level-3 catalogue item. A catalogue that
// cannot be loaded gives no map.
std::map<std::string, std::vector<StandardRef>> lrc_catalog_standards() {
  // Level 2 is read before level 3, and a key already present is skipped, so the first catalogue
  // item naming a detector key decides its standards.
  std::map<std::string, std::vector<StandardRef>> out;
  try {
    for (const int level : {2, 3}) {
      for (const Json &item : stufe_catalog(level)->items) {
        const std::string key = trimmed_text(json_member(item, "backend_detector_key"));
        if (key.empty() || out.count(key)) {
          continue;
        }
        std::vector<StandardRef> refs;
        const Json &standards = json_member(item, "standards");
        // A missing or non-array standards member iterates an empty array. An entry without a
        // standard name is dropped, while an empty ref is kept.
        for (const Json &s : standards.is_array() ? standards : Json::array()) {
          std::string standard = text_of(json_member(s, "standard"));
          if (!standard.empty()) {
            refs.push_back({std::move(standard), text_of(json_member(s, "ref"))});
          }
        }
        out[key] = std::move(refs);
      }
    }
  } catch (const std::exception &) {
    // One failure empties the whole map, so every card falls back to the default ISO 14289-1 §7
    // reference.
    out.clear();
  }
  return out;
}

const Json &lrc_tree(const Json &cached) {
  return json_member(report_section(cached, "structure_tree_summary"), "tree");
}

// The places of a failed requirement, where its finder can name them.
std::vector<FindingLocation> lrc_locations(const std::string &key, const Json &cached,
                                           const ChecksText &texts) {
  std::vector<FindingLocation> out;
  try {
    // Only these two keys can name places; every other key gets no locations and so becomes a
    // document-wide card.
    if (key == "no_list_like_p_runs") {
      for (const ListLikeRun &run : list_like_runs(lrc_tree(cached))) {
        FindingLocation location;
        // A page below 1 is treated as no page at all.
        location.page = run.first_page && *run.first_page >= 1 ? run.first_page : std::nullopt;
        location.detail = std::to_string(run.length) +
                          " Absätze beginnen mit Aufzählungszeichen „" + run.marker +
                          "“ – als L/LI-Liste taggen";
        location.font_sample = pdf::format_text_excerpt(run.sample_text);
        out.push_back(std::move(location));
      }
    } else if (key == "no_table_row_cell_skew") {
      // {n} is filled with the table's row count and {m} with the number of entries in its widths.
      const std::string detail = texts.ct("extra_check_texts.table_uneven_cols",
                                          "Tabelle mit {n} Zeilen, ungleiche Spaltenzahl {m}");
      for (const SkewedTable &table : skewed_tables(lrc_tree(cached))) {
        FindingLocation location;
        location.page = table.page && *table.page >= 1 ? table.page : std::nullopt;
        location.detail = fill(detail, {{"n", std::to_string(table.tr_count)},
                                        {"m", std::to_string(table.widths.size())}});
        out.push_back(std::move(location));
      }
    }
  } catch (const std::exception &) {
    // A failure in either finder drops every location of the card, which then counts as 1 with
    // document scope.
    out.clear();
  }
  return out;
}

// The entries of the stored level record: `levels.levels` as the evaluation writes it (a bare
// list is read too).
const Json &lrc_level_entries(const Json &cached) {
  // A static empty array, so that callers always get a reference that outlives the call.
  static const Json none = Json::array();
  const Json &record = json_member(cached, "levels");
  if (record.is_array()) {
    return record;
  }
  const Json &entries = json_member(record, "levels");
  return entries.is_array() ? entries : none;
}

// Contrast colours: "#RRGGBB" with each channel rounded down to a multiple of 8, upper case;
// a malformed value stays as it is, an empty one is black.
std::string lrc_binned_colour(const std::string &hex) {
  // An empty colour counts as black, so findings without a colour group together.
  if (hex.empty()) {
    return "#000000";
  }
  // Anything other than '#' plus six characters, such as "#abc", is kept as it is and forms its
  // own group.
  if (hex.size() != 7 || hex[0] != '#') {
    return hex;
  }
  std::string out = "#";
  for (size_t i = 1; i < 7; i += 2) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
    // from_chars is bounded to the two characters of this channel, and the end check rejects a
    // pair that is only partly hex.
    if (ec != std::errc() || end != hex.data() + i + 2) {
      return hex;
    }
    static const char digits[] = "0123456789ABCDEF";
    // Each channel is rounded down to a multiple of 8: "#2f7a11" becomes "#287810" (47→40,
    // 122→120, 17→16), so near-identical colours share a group.
    value = value / 8 * 8;
    out += digits[value >> 4];
    out += digits[value & 0xF];
  }
  return out;
}

// Fixed notation with one decimal, for example 4.47 gives "4.5". A value whose digits do not fit
// the 64-character buffer gives "?".
std::string lrc_one_decimal(double value) {
  std::array<char, 64> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, 1);
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("?");
}

struct LrcContrastFinding {
  std::string fg, bg; // as reported
  // 21 is the highest contrast ratio, so a finding without a ratio never lowers a group's worst
  // ratio.
  double ratio = 21.0;
  std::optional<int> page;
  std::string snippet; // trimmed
};

} // namespace

// Turns each failed level-2 or level-3 requirement of the stored record into one error card,
// skipping the keys already shown by other cards.
std::vector<FindingItem> _tagging_structure_items(const Json &cached, const ChecksText &texts) {
  const Json &entries = lrc_level_entries(cached);
  // The catalogue standards are loaded only once, when the first failed requirement needs them,
  // and only if one does.
  std::optional<std::map<std::string, std::vector<StandardRef>>> standards;
  std::vector<FindingItem> cards;
  for (const Json &entry : entries) {
    const auto level = as_integer(json_member(entry, "level"));
    const Json &requirements = json_member(entry, "requirements");
    // Entries of other levels, or without a requirement list, are passed over.
    if (!level || (*level != 2 && *level != 3) || !requirements.is_array()) {
      continue;
    }
    for (const Json &requirement : requirements) {
      const std::string key = trimmed_text(json_member(requirement, "key"));
      // Only the exact status "failed" makes a card; an empty key gives none.
      if (json_member(requirement, "status") != "failed" || key.empty() ||
          lrc_restating_keys().count(key)) {
        continue;
      }
      if (!standards) {
        standards = lrc_catalog_standards();
      }
      const auto german = lrc_german_texts().find(key);
      const LrcTexts own =
          german == lrc_german_texts().end() ? LrcTexts{nullptr, nullptr, nullptr} : german->second;
      // Title order: the strings file's failure_titles entry, then the German title of its own,
      // then the record's label_de, then the bare key.
      std::string title = texts.ct("failure_titles." + key, own.title ? own.title : "");
      if (title.empty()) {
        title = own.title ? own.title : "";
      }
      if (title.empty()) {
        title = trimmed_text(json_member(requirement, "label_de"));
      }
      if (title.empty()) {
        title = key;
      }
      // The id takes the form "tagging-l2-<key>" or "tagging-l3-<key>", so the same key failing on
      // both levels gives two distinct cards.
      FindingItem card = error_card("tagging-l" + std::to_string(*level) + "-" + key, title, texts);
      card.section = texts.ct("section_labels.machine", "Tagging-Struktur (maschinell)");
      card.belegklasse = "funktion";
      // Description order: the strings file, then the German text of its own, then the record's
      // rationale; an empty result leaves the card without a description.
      std::string description = texts.ct("failure_descriptions." + key, "");
      if (description.empty() && own.description) {
        description = own.description;
      }
      if (description.empty()) {
        description = text_of(json_member(requirement, "rationale"));
      }
      card.description = non_empty(description);
      std::string repair = texts.ct("repair_hints." + key, "");
      if (repair.empty() && own.repair) {
        repair = own.repair;
      }
      card.repair_hint = non_empty(repair);
      const auto refs = standards->find(key);
      // A key absent from the catalogue, or one with no usable standards, gets the general ISO
      // 14289-1 §7 reference.
      card.standards = refs != standards->end() && !refs->second.empty()
                           ? refs->second
                           : std::vector<StandardRef>{{"ISO 14289-1", "§7"}};
      card.locations = lrc_locations(key, cached, texts);
      // A card without places still counts as one finding.
      card.count = std::max<long long>(1, static_cast<long long>(card.locations.size()));
      card.scope = card.locations.empty() ? "document" : "local";
      cards.push_back(std::move(card));
    }
  }
  return cards;
}

std::vector<FindingItem> _wcag_findings_to_items(const Json &cached, const ChecksText &texts) {
  const Json &wcag = json_member(cached, "wcag");
  const Json &raw = json_member(wcag, "findings");
  // The contrast check must be enabled with the literal value true; missing, empty or non-array
  // findings give no cards.
  if (json_member(wcag, "enabled") != true || !raw.is_array() || raw.empty()) {
    return {};
  }
  // Groups by binned colour pair, in order of first occurrence.
  std::vector<std::pair<std::string, std::string>> keys;
  // The map sorts its keys, so the separate vector of keys keeps the order in which each colour
  // pair first appeared.
  std::map<std::pair<std::string, std::string>, std::vector<LrcContrastFinding>> groups;
  for (const Json &f : raw) {
    if (!f.is_object()) {
      continue;
    }
    LrcContrastFinding finding;
    finding.fg = text_of(json_member(f, "fg_hex"));
    finding.bg = text_of(json_member(f, "bg_hex"));
    // A missing or non-numeric ratio counts as 21 and so leaves the worst ratio unchanged.
    finding.ratio = as_number(json_member(f, "ratio")).value_or(21.0);
    finding.page = page_of(json_member(f, "page"));
    finding.snippet = trimmed_text(json_member(f, "text_snippet"));
    // Grouping uses the binned colours, while each finding keeps the colours as reported.
    const std::pair key{lrc_binned_colour(finding.fg), lrc_binned_colour(finding.bg)};
    auto [it, added] = groups.try_emplace(key);
    if (added) {
      keys.push_back(key);
    }
    it->second.push_back(std::move(finding));
  }
  // Bigger groups first; equal sizes keep their first occurrence.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto &a, const auto &b) {
    return groups.at(a).size() > groups.at(b).size();
  });

  const std::string base = "extra_check_texts.";
  const std::string title_text_de =
      texts.ct(base + "wcag_contrast_finding_title",
               "Schriftfarbe {fg} auf Hintergrund {bg} – Verhältnis {ratio}:1 (zu gering)");
  const std::string detail_text =
      texts.ct(base + "wcag_contrast_location_detail",
               "{n} Text(e) auf Seite {page}, schlechtestes Verhältnis {ratio}:1.");
  // The strings file's values are trimmed, so the suffix's leading blank is put back here.
  std::string example_text = texts.ct(base + "wcag_example_suffix", " Beispiel: „{s}“");
  // Restores the leading blank that trimming removes, so the example reads as a separate sentence
  // after the detail.
  if (!example_text.empty() && example_text[0] != ' ') {
    example_text.insert(0, " ");
  }
  const std::string colour_on = texts.ct(base + "wcag_color_on", "{fg} auf {bg}");
  const std::string description_text = texts.ct(
      base + "wcag_contrast_finding_description",
      "Die Schriftfarbe {fg} auf Hintergrund {bg} erreicht das WCAG-2.2-AA-Kontrastverhältnis "
      "nicht. Betroffen sind {count} Textstellen auf {page_label}.");
  const std::string repair = texts.ct(
      base + "wcag_contrast_repair_hint",
      "Textfarbe heller/dunkler stellen oder Hintergrund anpassen, bis das Kontrast-Verhältnis "
      "≥ 4.5:1 (Normaltext) bzw. ≥ 3.0:1 (Großtext ab 18pt / 14pt fett) erreicht ist.");
  const std::string one_page = texts.ct(base + "plural_pages_one", "1 Seite");
  const std::string many_pages = texts.ct(base + "plural_pages_many", "{n} Seiten");

  std::vector<FindingItem> cards;
  for (const auto &key : keys) {
    const std::vector<LrcContrastFinding> &group = groups.at(key);
    // Title and description show the first finding's colours as reported, not the binned key.
    const std::string &fg = group.front().fg;
    const std::string &bg = group.front().bg;
    double worst = 21.0;
    // Findings without a page still count towards the group's size and worst ratio, but they get
    // no location.
    std::map<int, std::vector<const LrcContrastFinding *>> by_page; // ascending pages
    for (const LrcContrastFinding &f : group) {
      worst = std::min(worst, f.ratio);
      if (f.page) {
        by_page[*f.page].push_back(&f);
      }
    }
    const auto strip = [](const std::string &colour) {
      return !colour.empty() && colour[0] == '#' ? colour.substr(1) : colour;
    };
    std::string title =
        fill(title_text_de, {{"fg", fg}, {"bg", bg}, {"ratio", lrc_one_decimal(worst)}});
    // An empty title text in the strings file would give an empty title, so the built-in German
    // pattern is filled instead.
    if (title.empty()) {
      title = fill("Schriftfarbe {fg} auf Hintergrund {bg} – Verhältnis {ratio}:1 (zu gering)",
                   {{"fg", fg}, {"bg", bg}, {"ratio", lrc_one_decimal(worst)}});
    }
    FindingItem card =
        error_card("wcag-contrast-" + strip(key.first) + "-on-" + strip(key.second), title, texts);
    const std::string page_label =
        by_page.size() == 1 ? one_page : fill(many_pages, {{"n", std::to_string(by_page.size())}});
    card.description = fill(description_text, {{"fg", fg},
                                               {"bg", bg},
                                               {"count", std::to_string(group.size())},
                                               {"page_label", page_label}});
    card.repair_hint = repair;
    // The count is the number of texts in the group, including those without a page.
    card.count = static_cast<long long>(group.size());
    card.belegklasse = "wortlaut";
    card.standards = {{"WCAG 2.2", "1.4.3"}};
    const std::string hint = fill(colour_on, {{"fg", fg}, {"bg", bg}});
    for (const auto &[page, findings] : by_page) {
      double page_worst = 21.0;
      std::string sample;
      for (const LrcContrastFinding *f : findings) {
        page_worst = std::min(page_worst, f->ratio);
        // The first non-empty snippet on the page becomes that page's sample.
        if (sample.empty() && !f->snippet.empty()) {
          sample = f->snippet;
        }
      }
      // A sample over 60 characters is cut to 60 and given an ellipsis.
      if (utf8_length(sample) > 60) {
        sample = first_n_chars(sample, 60) + "…";
      }
      FindingLocation location;
      location.page = page;
      location.detail = fill(detail_text, {{"n", std::to_string(findings.size())},
                                           {"page", std::to_string(page)},
                                           {"ratio", lrc_one_decimal(page_worst)}});
      // The example suffix is appended only when the page has a sample.
      if (!sample.empty()) {
        *location.detail += fill(example_text, {{"s", sample}});
      }
      location.hint = hint;
      location.font_sample = non_empty(sample);
      card.locations.push_back(std::move(location));
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

} // namespace zelvora::services
