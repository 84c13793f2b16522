// Cards from the system's own structure checks: table headers, figures without a bounding box,
// the parent tree, and the BMUV-derived level-2 checks (figure and table containers, table of
// contents, collective footnotes, heading clusters).

#include "structure_cards.hpp"

#include "levels/accessibility_levels.hpp"
#include "pdf/text_decode.hpp"
#include "views/level_catalog_texts.hpp"
#include "views/structure_card_support.hpp"

#include <climits>
#include <functional>
#include <map>

namespace zelvora::services {

namespace {

using namespace structure_card_support;

// The handbook name and chapter references placed into the standards lists of the level-2 cards.
constexpr const char *kScBmuvHandbook = "BMUV-Handbuch 11/2023";
constexpr const char *kScFigureChapter = "Kap. 4.3.3 (S. 34)";
constexpr const char *kScTableChapter = "Kap. 4.3.9 (Tabellen)";
// Filled in as {max} in the container titles and descriptions; the findings themselves are not
// filtered by it here.
constexpr int kScMaxGroupChildren = 4; // the dedicated-container limit of the checks

// The findings of a section that are maps, in order.
std::vector<const Json *> sc_finding_maps(const Json &section) {
  std::vector<const Json *> out;
  // findings_of gives an empty list for a missing or non-list field, so a broken section yields no
  // maps. The pointers point into the cached report, which must outlive the returned vector.
  for (const Json &f : findings_of(section)) {
    if (f.is_object()) {
      out.push_back(&f);
    }
  }
  return out;
}

// A 0-based index as the 1-based number the texts show (a hostile maximum stays as it is).
std::string sc_one_based(long long index) {
  // For example, index 0 gives "1" and index 4 gives "5". At LLONG_MAX the +1 is skipped so the
  // addition cannot overflow.
  return std::to_string(index < LLONG_MAX ? index + 1 : index);
}

// Quoted document text in location details is cut to 60 characters by first_n_chars.
std::string sc_first_60(const Json &value) { return first_n_chars(text_of(value), 60); }

// True when the value as text holds something besides ASCII whitespace. Because text_of renders
// numbers, a numeric value counts as text.
bool sc_has_text(const Json &value) { return !trimmed_text(value).empty(); }

// Excerpt used as the note card's font sample; the formatting is left to pdf::format_text_excerpt.
std::optional<std::string> sc_excerpt(const Json &value) {
  return pdf::format_text_excerpt(text_of(value));
}

using ScDetailRule = std::function<std::string(const Json &)>;

// One container card from the raw findings of one kind: the first findings up to the display
// ceiling become locations (a finding without any page is left out), `count` is always the
// full number. Null when there are no findings.
std::optional<FindingItem>
_build_figure_table_card(const std::vector<const Json *> &raw, const std::string &card_id,
                         const std::string &severity, const std::string &severity_label,
                         const std::string &title, const std::string &description,
                         const ScDetailRule &detail, const std::string &hint) {
  // A kind without findings gives no card, so callers append only the cards that exist.
  if (raw.empty()) {
    return std::nullopt;
  }
  FindingItem card;
  card.id = card_id;
  card.severity = severity;
  card.severity_label = severity_label;
  card.title = title;
  card.description = description;
  card.repair_hint = std::string();
  // count is the raw total. It can exceed the number of locations when findings lack a page or the
  // display ceiling applies.
  card.count = static_cast<long long>(raw.size());
  card.belegklasse = "vermutet";
  // Only the first FINDINGS_DISPLAY_CEILING findings are looked at. With N findings over a ceiling
  // of C, C are considered and one extra location reports N − C not loaded.
  const size_t shown = std::min(raw.size(), FINDINGS_DISPLAY_CEILING);
  for (size_t i = 0; i < shown; ++i) {
    const Json &f = *raw[i];
    // figure_page is preferred over page. A finding with neither valid page is dropped from the
    // locations but stays in count.
    std::optional<int> page = page_of(json_member(f, "figure_page"));
    if (!page) {
      page = page_of(json_member(f, "page"));
    }
    if (!page) {
      continue;
    }
    FindingLocation location;
    location.page = page;
    location.detail = detail(f);
    location.hint = hint;
    card.locations.push_back(std::move(location));
  }
  // The overflow line counts the findings beyond the ceiling, not the pageless ones skipped above.
  if (raw.size() > shown) {
    card.locations.push_back(ceiling_location(raw.size() - shown));
  }
  return card;
}

// Location details of the container kinds; `caption_word` names the caption as the kind's
// text does.
std::string sc_missing_container_detail(const Json &f, const std::string &caption_word) {
  // A missing parent type shows as "?". The caption and source parts are added only when their
  // texts are not blank, each with its position text.
  std::string parent = trimmed_text(json_member(f, "parent_type"));
  std::string detail = "Parent: " + (parent.empty() ? std::string("?") : parent);
  if (sc_has_text(json_member(f, "caption_text"))) {
    detail += " – " + caption_word + " (" + text_of(json_member(f, "caption_position")) + "): „" +
              sc_first_60(json_member(f, "caption_text")) + "“";
  }
  if (sc_has_text(json_member(f, "source_text"))) {
    detail += " – Quelle (" + text_of(json_member(f, "source_position")) + "): „" +
              sc_first_60(json_member(f, "source_text")) + "“";
  }
  return std::string(trim_ascii(detail));
}

std::string sc_caption_as_p_detail(const Json &f, const std::string &caption_word) {
  // The caption is quoted without a blank check, so a finding without caption text shows empty
  // quotes.
  return caption_word + " (" + text_of(json_member(f, "caption_position")) + "): „" +
         sc_first_60(json_member(f, "caption_text")) + "“";
}

std::string sc_not_dedicated_detail(const Json &f, const std::string &caption_word) {
  std::string parent = trimmed_text(json_member(f, "parent_type"));
  // A missing parent type reads "Container", and a missing or non-integer child count prints "?"
  // through number_text.
  std::string detail = "Steht in " + (parent.empty() ? std::string("Container") : parent) +
                       " mit " + number_text(json_member(f, "container_child_count")) +
                       " Elementen";
  if (sc_has_text(json_member(f, "caption_text"))) {
    detail += " – " + caption_word + ": „" + sc_first_60(json_member(f, "caption_text")) + "“";
  }
  if (sc_has_text(json_member(f, "source_text"))) {
    detail += " – Quelle: „" + sc_first_60(json_member(f, "source_text")) + "“";
  }
  return std::string(trim_ascii(detail));
}

std::string sc_far_caption_detail(const Json &f, const std::string &caption_word,
                                  const std::string &partner_word) {
  // For example, page 12 with gap_pages 3 for figures gives "Bildunterschrift auf Seite 12,
  // nächste Abbildung 3 Seiten entfernt: „…“".
  return caption_word + " auf Seite " + number_text(json_member(f, "page")) + ", nächste " +
         partner_word + " " + number_text(json_member(f, "gap_pages")) + " Seiten entfernt: „" +
         sc_first_60(json_member(f, "caption_text")) + "“";
}

// One kind of container finding and the card it makes. Titles and descriptions are German;
// `{n}` is the number of findings, `{max}` the container limit.
struct ScContainerKind {
  // The value a finding's kind member must equal to land on this card.
  std::string kind;
  // Fixed card id, shared by all locations of the kind.
  std::string card_id;
  // Catalog id that _st2 uses for the localized title and description.
  std::string catalog_id;
  // German title for exactly one finding; title_many serves every other count.
  std::string title_one;
  std::string title_many;
  // German description for one finding; description_many serves every other count. The crowded
  // kinds use the same text for both.
  std::string description_one;
  std::string description_many;
  // Builds each location's detail text from one raw finding.
  ScDetailRule detail;
  // The same hint on every location of the card.
  std::string hint;
  // Chapter paired with the handbook in the card's standards.
  std::string chapter;
};

std::vector<FindingItem> sc_container_cards(const Json &section,
                                            const std::vector<ScContainerKind> &kinds,
                                            const ChecksText &texts) {
  // The findings are collected once. Each kind then filters them by an exact kind match, so a
  // finding with an unknown or missing kind ends up on no card.
  const std::vector<const Json *> findings = sc_finding_maps(section);
  std::vector<FindingItem> cards;
  for (const ScContainerKind &kind : kinds) {
    std::vector<const Json *> raw;
    for (const Json *f : findings) {
      // Comparing Json with a string is false for a missing member or a non-string value, so such
      // findings match no kind.
      if (json_member(*f, "kind") == kind.kind) {
        raw.push_back(f);
      }
    }
    const size_t n = raw.size();
    const std::vector<std::pair<std::string, std::string>> values = {
        {"n", std::to_string(n)}, {"max", std::to_string(kScMaxGroupChildren)}};
    // The German default for the count goes to _st2 together with the catalog id and language, and
    // {n} and {max} are filled afterwards, so both sources may use the placeholders. For example,
    // 3 figure findings without a container pick title_many and read "3 Bilder mit
    // Bildunterschrift ohne Div/Sect-Container".
    const std::string title = fill(
        _st2(kind.catalog_id, "title", n == 1 ? kind.title_one : kind.title_many, texts.lang()),
        values);
    const std::string description =
        fill(_st2(kind.catalog_id, "description",
                  n == 1 ? kind.description_one : kind.description_many, texts.lang()),
             values);
    // Cards follow the order of the kind table, with at most one card per kind.
    auto card = _build_figure_table_card(raw, kind.card_id, "error", error_label(texts), title,
                                         description, kind.detail, kind.hint);
    if (card) {
      // Standards are set only on cards that exist, so the handbook chapter comes from the kind,
      // not from the findings.
      card->standards = {{kScBmuvHandbook, kind.chapter}};
      cards.push_back(std::move(*card));
    }
  }
  return cards;
}

// Layout explanation appended to the figure kinds' missing and crowded descriptions.
const std::string kScFigureLayout =
    "BMUV-Aufbau für Bilder mit Unterschrift (Kap. 4.3.3): Bildunterschrift, Figure und "
    "Quellenangabe gehören in einen gemeinsamen Div- oder Sect-Container, in dieser Reihenfolge: "
    "(1) Caption-Tag mit der Bildunterschrift über dem Bild, (2) Figure-Tag mit dem Bild, (3) "
    "optional P-Tag mit der Quellenangabe direkt unter dem Bild. Erst die gemeinsame "
    "Containerstruktur macht die semantische Bindung zwischen Bild, Unterschrift und Quelle "
    "explizit. Bilder ohne erkennbare Unterschrift sind nicht betroffen.";

// The function-local statics are built once, on the first call. The returned reference stays valid
// for the rest of the program, so the ScContainerKind entries can be held by reference.
const std::vector<ScContainerKind> &sc_figure_kinds() {
  // This fragment and the as_p and far fragments start with a space because they follow "{n}
  // Figure-Tag(s)" and similar openings. The crowded text stands alone.
  static const std::string missing = " mit erkennbarer Bildunterschrift oder Quelle stehen nicht "
                                     "in einem Div- oder Sect-Container. " +
                                     kScFigureLayout;
  static const std::string as_p =
      " mit Caption-typischem Anfang (z. B. 'Abbildung X:', 'Figure X:') direkt neben einem "
      "Figure. Bildunterschriften gehören in ein Caption-Strukturelement, nicht in einen "
      "P-Absatz.";
  static const std::string crowded =
      "Ein Container (Div/Sect) ist vorhanden, enthält aber zu viele Elemente (mehr als {max}). "
      "Bild, Bildunterschrift und Quelle sind dadurch nicht in einer eigenen Gruppe gebündelt – "
      "die Zuordnung zwischen Bild und Unterschrift ist für Screenreader nicht eindeutig. Lösung: "
      "eigenen Div direkt um Bild, Bildunterschrift und Quelle legen. " +
      kScFigureLayout;
  static const std::string far =
      " mit Abbildungs-Marker stehen mehr als eine Seite von der nächsten Abbildung entfernt. "
      "Dann ist die Zuordnung Bild ↔ Unterschrift nicht mehr eindeutig; vermutlich sitzt die "
      "Unterschrift bei der falschen Abbildung.";
  // Each entry gives, in field order: finding kind, card id, catalog id, the singular and plural
  // titles, the singular and plural descriptions, the detail builder, the hint and the chapter.
  static const std::vector<ScContainerKind> kinds = {
      {"missing_container", "stufe2-figure-3a-container", "S2-BMUV-3a",
       "{n} Bild mit Bildunterschrift ohne Div/Sect-Container",
       "{n} Bilder mit Bildunterschrift ohne Div/Sect-Container", "{n} Figure-Tag" + missing,
       "{n} Figure-Tags" + missing,
       [](const Json &f) { return sc_missing_container_detail(f, "Bildunterschrift"); },
       "Kein Div/Sect-Container", kScFigureChapter},
      {"caption_as_p_not_tag", "stufe2-figure-3b-caption-tag", "S2-BMUV-3b",
       "{n} Bildunterschrift als P statt Caption-Tag",
       "{n} Bildunterschriften als P statt Caption-Tag", "{n} P-Tag" + as_p, "{n} P-Tags" + as_p,
       [](const Json &f) { return sc_caption_as_p_detail(f, "Bildunterschrift"); },
       "P statt Caption", kScFigureChapter},
      {"not_dedicated_container", "stufe2-figure-3e-not-dedicated", "S2-BMUV-3e",
       "Bild + Bildunterschrift in überfülltem Abschnitt (kein eigener Gruppen-Container)",
       "Bild + Bildunterschrift in überfülltem Abschnitt (kein eigener Gruppen-Container)", crowded,
       crowded, [](const Json &f) { return sc_not_dedicated_detail(f, "Bildunterschrift"); },
       "Eigenen Div um Bild + Unterschrift + Quelle legen", kScFigureChapter},
      {"caption_far_from_figure", "stufe2-figure-caption-far", "S2-BMUV-3f",
       "{n} Bildunterschrift weit von der Abbildung entfernt",
       "{n} Bildunterschriften weit von der Abbildung entfernt", "{n} Bildunterschrift" + far,
       "{n} Bildunterschriften" + far,
       [](const Json &f) { return sc_far_caption_detail(f, "Bildunterschrift", "Abbildung"); },
       "Bildunterschrift zur richtigen Abbildung", kScFigureChapter},
  };
  return kinds;
}

// Same shape as the figure kinds but with table wording. The detail builders pass "Unterschrift"
// or "Tabellenunterschrift" as the caption word.
const std::vector<ScContainerKind> &sc_table_kinds() {
  static const std::string missing =
      " mit erkennbarer Tabellenunterschrift oder Quelle stehen nicht in einem Div- oder "
      "Sect-Container. Tabellenunterschrift, Tabelle und Quellenangabe gehören in einen "
      "gemeinsamen Div- oder Sect-Container.";
  static const std::string as_p =
      " mit Tabellenunterschrift-typischem Anfang (z. B. 'Tabelle X:', 'Table X:') direkt neben "
      "einer Tabelle. Tabellenunterschriften gehören in ein Caption-Strukturelement, nicht in "
      "einen P-Absatz.";
  static const std::string crowded =
      "Ein Container (Div/Sect) ist vorhanden, enthält aber zu viele Elemente (mehr als {max}). "
      "Tabelle, Tabellenunterschrift und Quelle sind dadurch nicht in einer eigenen Gruppe "
      "gebündelt – die Zuordnung zwischen Tabelle und Unterschrift ist für Screenreader nicht "
      "eindeutig. Lösung: eigenen Div direkt um Tabelle, Tabellenunterschrift und Quelle legen.";
  static const std::string far =
      " mit Tabellen-Marker stehen mehr als eine Seite von der nächsten Tabelle entfernt. Dann "
      "ist die Zuordnung Tabelle ↔ Unterschrift nicht mehr eindeutig; vermutlich sitzt die "
      "Unterschrift bei der falschen Tabelle.";
  static const std::vector<ScContainerKind> kinds = {
      {"missing_container", "stufe2-table-9a-container", "S2-BMUV-9a",
       "{n} Tabelle mit Tabellenunterschrift ohne Div/Sect-Container",
       "{n} Tabellen mit Tabellenunterschrift ohne Div/Sect-Container", "{n} Table-Tag" + missing,
       "{n} Table-Tags" + missing,
       [](const Json &f) { return sc_missing_container_detail(f, "Unterschrift"); },
       "Kein Div/Sect-Container", kScTableChapter},
      {"caption_as_p_not_tag", "stufe2-table-9b-caption-tag", "S2-BMUV-9b",
       "{n} Tabellenunterschrift als P statt Caption-Tag",
       "{n} Tabellenunterschriften als P statt Caption-Tag", "{n} P-Tag" + as_p,
       "{n} P-Tags" + as_p, [](const Json &f) { return sc_caption_as_p_detail(f, "Unterschrift"); },
       "P statt Caption", kScTableChapter},
      {"not_dedicated_container", "stufe2-table-9e-not-dedicated", "S2-BMUV-9e",
       "Tabelle + Tabellenunterschrift in überfülltem Abschnitt (kein eigener Gruppen-Container)",
       "Tabelle + Tabellenunterschrift in überfülltem Abschnitt (kein eigener Gruppen-Container)",
       crowded, crowded,
       [](const Json &f) { return sc_not_dedicated_detail(f, "Tabellenunterschrift"); },
       "Eigenen Div um Tabelle + Unterschrift + Quelle legen", kScTableChapter},
      // The distance card carries the figure chapter, where the handbook treats captions.
      {"caption_far_from_table", "stufe2-table-caption-far", "S2-BMUV-9f",
       "{n} Tabellenunterschrift weit von der Tabelle entfernt",
       "{n} Tabellenunterschriften weit von der Tabelle entfernt", "{n} Tabellenunterschrift" + far,
       "{n} Tabellenunterschriften" + far,
       [](const Json &f) { return sc_far_caption_detail(f, "Tabellenunterschrift", "Tabelle"); },
       "Tabellenunterschrift zur richtigen Tabelle", kScFigureChapter},
  };
  return kinds;
}

} // namespace

// Makes one card per table, with one location per header cell. A missing or malformed table_index
// falls into table 0, together with the real table 0 cells.
std::vector<FindingItem> _table_header_per_cell_items(const Json &cached, const ChecksText &texts) {
  std::map<long long, std::vector<const Json *>> tables; // ascending table order
  for (const Json *f : sc_finding_maps(report_section(cached, "table_header_findings"))) {
    // std::map keeps its keys sorted, so cards come out in ascending index order while cells keep
    // the report's order within a table.
    tables[as_integer(json_member(*f, "table_index")).value_or(0)].push_back(f);
  }
  if (tables.empty()) {
    return {};
  }
  const std::string base = "extra_check_texts.tablehead_check.";
  // title_text falls back to the German title when the translation is empty.
  const std::string title =
      title_text(texts, base + "title", "Kopfzelle ohne zugewiesene Unterzellen");
  const std::string description = texts.ct(
      base + "description",
      "Die Kopfzellen dieser Tabelle haben kein /Scope-Attribut (z. B. Row/Column), und auch "
      "keine Datenzelle verweist über /Headers auf konkrete Kopfzellen-IDs. Damit kann ein "
      "Screenreader nicht ansagen, welche Kopfzelle zu welcher Datenzelle gehört.");
  const std::string repair = texts.ct(
      base + "repair_hint",
      "In Echobot/Acrobat an jeder Kopfzelle den Umfang (Scope = Spalte oder Zeile) setzen. Bei "
      "komplexen Tabellen alternativ jeder Kopfzelle eine ID geben und an den Datenzellen "
      "/Headers mit den passenden IDs verknüpfen.");
  const std::string detail = texts.ct(base + "loc_detail", "Kopfzelle Zeile {row}, Spalte {col}");
  const std::string hint = texts.ct(base + "loc_hint", "TH ohne /Scope-Attribut in Tabelle {n}");
  std::vector<FindingItem> cards;
  for (const auto &[index, cells] : tables) {
    // The id keeps the 0-based index while the hint shows it 1-based. For example, index 2 gives
    // verapdf-tablehead-cells-2 and "Tabelle 3".
    FindingItem card = error_card("verapdf-tablehead-cells-" + std::to_string(index), title, texts);
    card.description = description;
    card.repair_hint = repair;
    card.count = static_cast<long long>(cells.size());
    card.belegklasse = "wortlaut";
    card.standards = {{"ISO 14289-1", "§7.5"}, {"Matterhorn 1.1", "CP15 FC 15-005"}};
    const std::string table_hint = fill(hint, {{"n", sc_one_based(index)}});
    for (const Json *cell : cells) {
      // Row and column are 0-based in the report; a missing value reads 0 and shows as 1.
      const std::string row = sc_one_based(as_integer(json_member(*cell, "row_index")).value_or(0));
      const std::string col = sc_one_based(as_integer(json_member(*cell, "col_index")).value_or(0));
      FindingLocation location;
      // A cell without a valid page still gets a location, unlike the container and TOC cards,
      // which skip such findings.
      location.page = page_of(json_member(*cell, "page"));
      location.detail = fill(detail, {{"row", row}, {"col", col}});
      location.hint = table_hint;
      card.locations.push_back(std::move(location));
    }
    cards.push_back(std::move(card));
  }
  return cards;
}

// One card for all tables without any TH, with one location per table in report order.
std::vector<FindingItem> _tables_without_th_items(const Json &cached, const ChecksText &texts) {
  const std::vector<const Json *> tables =
      sc_finding_maps(report_section(cached, "tables_without_th_header"));
  if (tables.empty()) {
    return {};
  }
  FindingItem card = error_card(
      "tables-without-th-header",
      title_text(texts, "failure_titles.table_header_consistency", "Tabelle ohne TH-Header"),
      texts);
  card.description = texts.ct(
      "failure_descriptions.table_header_consistency",
      "Diese Tabellen haben keine einzige Kopfzelle (TH). Damit kann ein Screenreader die "
      "Spalten- oder Zeilen-Zuordnung nicht ansagen. Pro betroffener Tabelle eine Fundstelle mit "
      "Seite und laufender Nummer.");
  card.repair_hint = texts.ct("repair_hints.table_header_consistency",
                              "Im Tag-Editor mindestens die Kopfzeile(n) der Tabelle als TH "
                              "umtaggen und Scope (Row/Column) setzen.");
  card.count = static_cast<long long>(tables.size());
  card.belegklasse = "wortlaut";
  card.standards = {{kScBmuvHandbook, kScTableChapter}, {"ISO 14289-1", "§7.5 (Tabellen)"}};
  const std::string label = texts.ct("extra_check_texts.table_loc_label", "Tabelle {n}");
  const std::string rows = texts.ct("extra_check_texts.table_rows_suffix", ", {n} Zeilen");
  for (const Json *table : tables) {
    // A missing index reads 0 and is shown as "Tabelle 1".
    const long long index = as_integer(json_member(*table, "table_index")).value_or(0);
    std::string detail = fill(label, {{"n", sc_one_based(index)}});
    // The row suffix is added only for a non-zero row count, so a missing count leaves just the
    // table label.
    if (const long long row_count = as_integer(json_member(*table, "row_count")).value_or(0);
        row_count != 0) {
      detail += fill(rows, {{"n", std::to_string(row_count)}});
    }
    FindingLocation location;
    location.page = page_of(json_member(*table, "page"));
    location.detail = detail;
    if (sc_has_text(json_member(*table, "sample_text"))) {
      // The sample is checked for blankness but kept untrimmed, as the report gives it.
      location.font_sample = text_of(json_member(*table, "sample_text"));
    }
    card.locations.push_back(std::move(location));
  }
  return {card};
}

// One card for all figures without /BBox. Each location names the alt text or states that there is
// none.
std::vector<FindingItem> _figure_bbox_items(const Json &cached, const ChecksText &texts) {
  const std::vector<const Json *> figures =
      sc_finding_maps(report_section(cached, "figure_bbox_findings"));
  if (figures.empty()) {
    return {};
  }
  const std::string base = "extra_check_texts.";
  FindingItem card = error_card("figure-without-bbox",
                                title_text(texts, base + "figure_without_bbox_title",
                                           "Abbildung ohne Begrenzungsrahmen (/BBox)"),
                                texts);
  card.description = texts.ct(
      base + "figure_without_bbox_description",
      "Diese Figure-Strukturelemente haben keinen Begrenzungsrahmen (/BBox-Layout-Attribut). "
      "Ohne ihn lässt sich die Abbildung räumlich nicht verorten – Reflow/Zoom für "
      "sehbehinderte Nutzer und die Zuordnung des Alt-Texts zur richtigen Region brechen. Auf "
      "dem DACH-Marktstandard-Niveau ein PDF/UA-Fehler (strenger als die maschinelle "
      "Basisprüfung).");
  card.repair_hint = texts.ct(
      base + "figure_without_bbox_repair_hint",
      "Im Tag-Editor an jedem Figure-Tag das Layout-Attribut /BBox mit dem Begrenzungsrahmen "
      "der Grafik setzen (Rechteck [x0 y0 x1 y1] im Seiten-Koordinatensystem).");
  card.count = static_cast<long long>(figures.size());
  card.belegklasse = "marktstandard";
  card.standards = {{"ISO 32000-1", "§14.8.5.4 (Tab. 345)"}};
  const std::string with_alt = texts.ct(base + "figure_alt_loc", "Abbildung „{alt}“");
  const std::string without_alt = texts.ct(base + "figure_no_alt_loc", "Abbildung ohne Alt-Text");
  const std::string hint =
      texts.ct(base + "figure_no_bbox_hint", "Figure ohne /BBox-Begrenzungsrahmen");
  for (const Json *figure : figures) {
    const std::string alt = trimmed_text(json_member(*figure, "alt_text"));
    FindingLocation location;
    location.page = page_of(json_member(*figure, "page"));
    // A figure with blank alt text gets the fixed no-alt detail and no font sample; otherwise the
    // trimmed alt text fills {alt}.
    location.detail = alt.empty() ? without_alt : fill(with_alt, {{"alt", alt}});
    location.font_sample = non_empty(alt);
    location.hint = hint;
    card.locations.push_back(std::move(location));
  }
  return {card};
}

std::vector<FindingItem> _parent_tree_items(const Json &cached, const ChecksText &texts) {
  const std::vector<const Json *> findings =
      sc_finding_maps(report_section(cached, "parent_tree_findings"));
  if (findings.empty()) {
    return {};
  }
  // Title, description and repair hint are fixed German strings here, not looked up in texts like
  // the other cards.
  FindingItem card =
      error_card("parent-tree-inconsistent", "ParentTree- und /P-Eltern-Konsistenz", texts);
  card.description =
      "Zwei Eltern-Konsistenzen, die die maschinelle Basisprüfung (veraPDF ua1) nicht erkennt, "
      "das DACH-Marktstandard-Programm aber als PDF-Syntax-Fehler meldet: (1) Der "
      "StructParentTree (Rückwärts-Zuordnung Inhalt → Struktur) stimmt nicht mit dem "
      "Strukturbaum (Vorwärts-Zuordnung) überein – ein Eintrag zeigt auf das falsche Element, "
      "eine Seite hat keinen Eintrag, oder die Number-Tree-Schlüssel sind fehlerhaft (PAC: "
      "„inkonsistenter Eintrag“). (2) Das /P-Attribut eines Strukturelements verweist auf ein "
      "anderes als sein tatsächliches Elternelement im Strukturbaum (PAC: „Strukturelement "
      "verweist auf ein anderes als das tatsächliche Elternelement“). Welcher Fall vorliegt, "
      "steht je Fundstelle. Beleg: ISO 32000-2 §14.7.5.4 / §7.9.7 / Tab. 359; ISO 32000-1 "
      "§14.7.2 (/P).";
  card.repair_hint =
      "Je nach Fundstelle: den StructParentTree (/ParentTree/Nums) aus dem Strukturbaum neu "
      "aufbauen, sodass jeder MCID-Eintrag auf sein Besitzer-Strukturelement zeigt – ODER das "
      "/P-Attribut des Strukturelements auf sein tatsächliches Elternelement setzen (das "
      "Element, dessen /K dieses Element enthält).";
  card.count = static_cast<long long>(findings.size());
  card.belegklasse = "funktion";
  card.standards = {{"ISO 32000-2", "§14.7.5.4 / §7.9.7 / Tab. 359"},
                    {"ISO 32000-1", "§14.7.2 (/P)"},
                    {"ISO 14289-1", "§7.1"}};
  for (const Json *f : findings) {
    FindingLocation location;
    location.page = page_of(json_member(*f, "page"));
    // The per-finding German message says which of the two cases applies. A blank message leaves
    // the detail unset.
    location.detail = non_empty(trimmed_text(json_member(*f, "message_de")));
    card.locations.push_back(std::move(location));
  }
  return {card};
}

std::vector<FindingItem> _stufe2_figure_container_items(const Json &cached,
                                                        const ChecksText &texts) {
  // The figure and table checks share one builder and differ only in report section and kind
  // table.
  return sc_container_cards(report_section(cached, "bmuv_figure_container_check"),
                            sc_figure_kinds(), texts);
}

std::vector<FindingItem> _stufe2_table_container_items(const Json &cached,
                                                       const ChecksText &texts) {
  return sc_container_cards(report_section(cached, "bmuv_table_container_check"), sc_table_kinds(),
                            texts);
}

std::vector<FindingItem> _stufe2_toc_link_items(const Json &cached, const ChecksText &texts) {
  const Json &section = report_section(cached, "bmuv_toc_link_check");
  const Json &entries = json_member(section, "toci_without_link");
  // Shown only when toc_present is exactly true and toci_without_link is a non-empty array.
  if (json_member(section, "toc_present") != true || !entries.is_array() || entries.empty()) {
    return {};
  }
  // n counts every unlinked entry, including those skipped later for a missing page, so the title
  // and count can exceed the listed locations.
  const size_t n = entries.size();
  const std::string count = std::to_string(n);
  FindingItem card = error_card("stufe2-toc-not-linked",
                                fill(_st2("S2-BMUV-4", "title",
                                          n == 1 ? "{n} Inhaltsverzeichnis-Eintrag ohne Link"
                                                 : "{n} Inhaltsverzeichnis-Einträge ohne Link",
                                          texts.lang()),
                                     {{"n", count}}),
                                texts);
  // The shared tail is appended to the singular or plural opening before the catalog lookup, so
  // the whole sentence forms the German default.
  const char *rest =
      " ohne Link-Subtree. Das BMUV-Handbuch (Kap. 4.3.5) fordert ein verlinktes "
      "Inhaltsverzeichnis. Geprüft wird die Tag-Existenz – ob die Link-Annotation tatsächlich "
      "auf das Ziel-Strukturelement zeigt, ist eine separate Pflichtfrage und in Stufe 1 "
      "sichtgeprüft.";
  card.description =
      fill(_st2("S2-BMUV-4", "description",
                std::string(n == 1 ? "Im Dokument-Strukturbaum stehen {n} TOCI-Tag"
                                   : "Im Dokument-Strukturbaum stehen {n} TOCI-Tags") +
                    rest,
                texts.lang()),
           {{"n", count}});
  card.count = static_cast<long long>(n);
  card.belegklasse = "wortlaut";
  card.standards = {{kScBmuvHandbook, "Kap. 4.3.5 (S. 37)"}};
  const std::string detail =
      texts.ct("extra_check_texts.toci_no_link_loc", "TOCI ohne Link: „{text}“");
  const std::string empty_text = texts.ct("extra_check_texts.toci_empty_text", "(leerer TOCI)");
  const std::string hint = texts.ct("extra_check_texts.toci_no_link_hint", "TOC ohne Verlinkung");
  // The first entries up to the display ceiling are shown, and entries without a page are skipped.
  // Any entries beyond the ceiling are reported on one overflow line.
  const size_t shown = std::min(n, FINDINGS_DISPLAY_CEILING);
  for (size_t i = 0; i < shown; ++i) {
    const Json &entry = entries[i];
    const std::optional<int> page = page_of(json_member(entry, "page"));
    if (!page) {
      continue;
    }
    const std::string text = trimmed_text(json_member(entry, "text"));
    FindingLocation location;
    location.page = page;
    // A blank entry text shows the placeholder "(leerer TOCI)" and gives no font sample.
    location.detail = fill(detail, {{"text", text.empty() ? empty_text : text}});
    location.hint = hint;
    location.font_sample = non_empty(text);
    card.locations.push_back(std::move(location));
  }
  if (n > shown) {
    card.locations.push_back(ceiling_location(n - shown));
  }
  return {card};
}

std::vector<FindingItem> _stufe2_heading_cluster_items(const Json &cached,
                                                       const ChecksText &texts) {
  // Any exception from the cluster search or from reading its result yields no card, instead of
  // breaking the whole list.
  try {
    // The 3 goes to _heading_sibling_cluster_finding; the German description speaks of at least 3
    // headings of the same level.
    const Json best = _heading_sibling_cluster_finding(json_member(cached, "mvp_report"), 3);
    const Json &clusters = json_member(best, "all_clusters");
    if (!clusters.is_array() || clusters.empty()) {
      return {};
    }
    long long total = 0;
    std::vector<FindingLocation> locations;
    for (const Json &cluster : clusters) {
      // total sums the clusters' count fields. A missing count adds 0, so total can differ from
      // the number of locations.
      total += as_integer(json_member(cluster, "count")).value_or(0);
      const std::string tag = text_of(json_member(cluster, "tag"));
      const Json &heading_texts = json_member(cluster, "texts");
      const Json &pages = json_member(cluster, "pages");
      // A cluster without a texts list still adds to total but yields no locations.
      if (!heading_texts.is_array()) {
        continue;
      }
      for (size_t i = 0; i < heading_texts.size(); ++i) {
        const std::string text = trimmed_text(heading_texts[i]);
        FindingLocation location;
        // pages is read in step with texts. A shorter or missing pages list leaves the later
        // locations without a page.
        location.page = pages.is_array() && i < pages.size() ? page_of(pages[i]) : std::nullopt;
        // The detail is the tag alone when the heading text is blank, and otherwise tag plus
        // quoted text, for example H2: „Ziele“.
        location.detail = text.empty() ? tag : tag + ": „" + text + "“";
        location.font_sample = non_empty(text);
        locations.push_back(std::move(location));
      }
    }
    // k, the number of clusters, chooses the singular or plural text in extra_title. Only {total}
    // is filled here.
    const long long k = static_cast<long long>(clusters.size());
    const std::string title_de = "{n} Stelle(n) mit aufeinanderfolgenden Uberschriften "
                                 "({total} betroffen)";
    const std::string description_de =
        "An {n} Stelle(n) im Strukturbaum: mindestens 3 Uberschriften gleicher Ebene ohne "
        "Inhaltsknoten dazwischen (insgesamt {total} betroffen).";
    const std::vector<std::pair<std::string, std::string>> values = {
        {"total", std::to_string(total)}};
    std::string title = fill(texts.extra_title(k, "heading_cluster.title_one",
                                               "heading_cluster.title_many", title_de, title_de),
                             values);
    // An empty title is replaced by the German default with {n} set to k and {total} filled,
    // because error cards need a title. For example, 2 clusters with 7 headings give "2 Stelle(n)
    // … (7 betroffen)".
    if (title.empty()) {
      title = fill(fill(title_de, {{"n", std::to_string(k)}}), values);
    }
    FindingItem card = error_card("stufe2-heading-cluster", title, texts);
    card.description =
        fill(texts.extra_title(k, "heading_cluster.description_one",
                               "heading_cluster.description_many", description_de, description_de),
             values);
    // count is the number of affected headings, not the number of clusters.
    card.count = total;
    card.belegklasse = "vermutet";
    card.locations = std::move(locations);
    return {card};
  } catch (const std::exception &) {
    return {};
  }
}

// One card for Note tags that bundle several footnotes. count includes findings that are left out
// for a missing page.
std::vector<FindingItem> _stufe2_note_items(const Json &cached, const ChecksText &texts) {
  const std::vector<const Json *> findings =
      sc_finding_maps(report_section(cached, "bmuv_note_check"));
  if (findings.empty()) {
    return {};
  }
  const size_t n = findings.size();
  FindingItem card =
      error_card("stufe2-note-aggregated",
                 fill(_st2("S2-BMUV-5a", "title",
                           n == 1 ? "1 Note-Tag bündelt mehrere Fußnoten (Sammel-Note)"
                                  : "{n} Note-Tags bündeln mehrere Fußnoten (Sammel-Note)",
                           texts.lang()),
                      {{"n", std::to_string(n)}}),
                 texts);
  card.description = _st2("S2-BMUV-5a", "description",
                          "Mehr als ein Lbl-Kind innerhalb eines Note-Tags deutet auf einen "
                          "Sammel-Note hin, wie ihn MS-Word-Konvertierung erzeugt. "
                          "PDF/UA-konform ist ein eigener Note-Tag pro Fußnote.",
                          texts.lang());
  card.count = static_cast<long long>(n);
  card.belegklasse = "wortlaut";
  card.standards = {{kScBmuvHandbook, "Kap. 4.3.8 (S. 43)"}};
  for (const Json *f : findings) {
    const std::optional<int> page = page_of(json_member(*f, "page"));
    if (!page) {
      continue;
    }
    std::optional<long long> footnotes;
    // The first of these keys that holds an integer gives the footnote count; the later keys are
    // not consulted.
    for (const char *key : {"footnote_count", "lbl_count", "marker_count"}) {
      if ((footnotes = as_integer(json_member(*f, key)))) {
        break;
      }
    }
    FindingLocation location;
    location.page = page;
    // Two or more footnotes give the bundling text. One, none or an unknown count gives the text
    // about a marker not tagged as its own Lbl.
    location.detail =
        footnotes && *footnotes >= 2
            ? "Dieser Note-Tag bündelt " + std::to_string(*footnotes) +
                  " Fußnoten – PDF/UA-konform wäre ein eigener Note-Tag je Fußnote."
            : "Dieser Note-Tag enthält einen Fußnoten-Marker, der nicht als eigenes Lbl "
              "ausgezeichnet ist.";
    location.hint = "Sammel-Note (Word-Konversion?)";
    location.font_sample = sc_excerpt(json_member(*f, "sample_text"));
    card.locations.push_back(std::move(location));
  }
  return {card};
}

} // namespace zelvora::services
