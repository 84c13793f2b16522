/*
 * Holds the static tables behind the extra checks. One is the catalogue of rows that tie settings
 * flags to card ids; the other is a table of multilingual verdict texts that mark certain cards as
 * not an error. Both are function-local statics built on first use and returned by reference, so
 * pointers handed out by the lookups stay valid for the rest of the program. Texts are LanguageMap
 * values whose pick falls back to German. lookup_extra_verdict resolves a card id by exact key
 * first, then by hyphen-ended keys used as prefixes.
 */
#include "extra_catalog.hpp"

#include <utility>

namespace zelvora::services {

namespace {

// Builds a map holding only German and English; any other language then resolves to the German
// text through pick.
LanguageMap de_en(std::string de, std::string en) {
  return LanguageMap{{{"de", std::move(de)}, {"en", std::move(en)}}};
}

// Every verdict in the table carries this same text; it and the two tab maps below are each built
// once and shared by reference.
const LanguageMap &not_an_error() {
  static const LanguageMap map{{{"de", "Kein Fehler"},
                                {"en", "Not an error"},
                                {"fr", "Pas une erreur"},
                                {"es", "No es un error"},
                                {"it", "Nessun errore"},
                                {"nl", "Geen fout"}}};
  return map;
}

// The tab label reads the same in all six languages.
const LanguageMap &tab_pdfua() {
  static const LanguageMap map{{{"de", "PDF/UA"},
                                {"en", "PDF/UA"},
                                {"fr", "PDF/UA"},
                                {"es", "PDF/UA"},
                                {"it", "PDF/UA"},
                                {"nl", "PDF/UA"}}};
  return map;
}

// Tab used by the later verdicts in the table, the ones filed under quality rather than PDF/UA.
const LanguageMap &tab_quality() {
  static const LanguageMap map{{{"de", "Qualität"},
                                {"en", "Quality"},
                                {"fr", "Qualité"},
                                {"es", "Calidad"},
                                {"it", "Qualità"},
                                {"nl", "Kwaliteit"}}};
  return map;
}

// Assembles one verdict: the fixed not-an-error text, the tab, the reason (beleg), the German
// warning text that stays untranslated in every language, and an optional source note. ua2_hinweis
// and methodik_hinweis are not set here; callers add them where needed.
ExtraVerdict verdict(const LanguageMap &tab, LanguageMap beleg, std::string warning,
                     std::optional<LanguageMap> quelle) {
  ExtraVerdict v;
  v.verdict = not_an_error();
  v.beleg = std::move(beleg);
  v.dach_tab = tab;
  v.dach_warning_de = std::move(warning);
  v.quelle = std::move(quelle);
  return v;
}

// Wraps a German and an English detail sentence between a fixed opening and a fixed closing, which
// say the check approximates a heuristic and may give more or fewer hits. Other languages read the
// German.
LanguageMap heuristic_note(std::string de_detail, std::string en_detail) {
  return de_en("Heuristische Annäherung: Diese Prüfung bildet eine Qualitätsheuristik des "
               "DACH-Standardprogramms nach. " +
                   de_detail +
                   " Das Ergebnis kann daher im Einzelfall vom DACH-Standardprogramm abweichen – "
                   "mehr oder weniger Treffer.",
               "Heuristic approximation: this check imitates a quality heuristic of the DACH "
               "standard program. " +
                   en_detail +
                   " The result may therefore differ from the DACH standard program in single "
                   "cases – more or fewer hits.");
}

using VerdictTable = std::vector<std::pair<std::string, ExtraVerdict>>;

// Built once by an immediately invoked lambda. Order matters only to the prefix pass of
// lookup_extra_verdict, which returns the first matching hyphen-ended key.
const VerdictTable &verdicts() {
  static const VerdictTable table = [] {
    VerdictTable t;
    // Each key equals the last field of one catalogue row. An entry pairs a tab with its reason,
    // the German warning it answers and, where given, a source note.
    t.emplace_back(
        "extra-l-in-p-all",
        verdict(tab_pdfua(),
                de_en("Ein Absatz darf laut PDF-Standard beliebig viele Listen oder Tabellen "
                      "enthalten.",
                      "According to the PDF standard a paragraph may contain any number of lists "
                      "or tables."),
                "Mögliche unangebrachte Verwendung des Strukturelements „L“ bzw. „Table“",
                de_en("ISO 32000-2:2020, Anhang L – erlaubt die Verschachtelung formal (P → L = "
                      "0..n, P → Table = 0..n)",
                      "ISO 32000-2:2020, Annex L – formally allows the nesting (P → L = 0..n, "
                      "P → Table = 0..n)")));
    t.emplace_back(
        "extra-span-in-caption-all",
        verdict(tab_pdfua(),
                de_en("Ein Span darf laut PDF-Standard direkt in einer Bildunterschrift "
                      "(Caption) oder einem Blockzitat (BlockQuote) stehen.",
                      "According to the PDF standard a Span may stand directly in a caption "
                      "(Caption) or a block quote (BlockQuote)."),
                "Mögliche unangebrachte Verwendung des Strukturelements „Span”",
                de_en("ISO 32000-2:2020, Anhang L – erlaubt Caption → Span und BlockQuote → Span "
                      "formal (jeweils 0..n)",
                      "ISO 32000-2:2020, Annex L – formally allows Caption → Span and "
                      "BlockQuote → Span (0..n each)")));
    t.emplace_back(
        "extra-figure-placement-all",
        verdict(tab_pdfua(),
                de_en("Der PDF-Standard schreibt für Bilder/Fußnoten kein Lage-Attribut "
                      "(/Placement) vor; es ist optional.",
                      "The PDF standard requires no placement attribute (/Placement) for "
                      "figures/notes; it is optional."),
                "Mögliche unangebrachte Verwendung des Strukturelements „Figure“, „Note“ bzw. "
                "„Reference“",
                de_en("ISO 14289-2:2024, Anhang B / Klausel 8.2 – /Placement ausdrücklich "
                      "optional (kein „shall“)",
                      "ISO 14289-2:2024, Annex B / clause 8.2 – /Placement expressly optional "
                      "(no “shall”)")));
    t.emplace_back(
        "extra-container-in-link-all",
        verdict(tab_pdfua(),
                de_en("Ein Link darf laut PDF-Standard einen Gliederungs-Container (Sect) "
                      "enthalten.",
                      "According to the PDF standard a Link may contain a grouping container "
                      "(Sect)."),
                "Mögliche unangebrachte Verwendung des Strukturelements „Sect“",
                de_en("ISO 32000-2:2020, Anhang L – erlaubt Link → Sect formal (0..n)",
                      "ISO 32000-2:2020, Annex L – formally allows Link → Sect (0..n)")));
    t.emplace_back(
        "extra-link-placement-all",
        verdict(tab_pdfua(),
                de_en("Ein Link darf laut PDF-Standard auch außerhalb eines Absatzes stehen; das "
                      "Lage-Attribut (/Placement) ist optional.",
                      "According to the PDF standard a Link may also stand outside a paragraph; "
                      "the placement attribute (/Placement) is optional."),
                "Mögliche unangebrachte Verwendung des Strukturelements „Link“",
                de_en("ISO 32000-2:2020, §14.8.5.4 (/Placement optional, Default Inline) + "
                      "Anhang L – Block-Container → Link formal erlaubt",
                      "ISO 32000-2:2020, §14.8.5.4 (/Placement optional, default Inline) + "
                      "Annex L – block container → Link formally allowed")));
    t.emplace_back(
        "extra-figure-with-substr-all",
        verdict(tab_pdfua(),
                de_en("Ein Bild (Figure) darf laut PDF-Standard Unter-Strukturelemente "
                      "enthalten.",
                      "According to the PDF standard a figure (Figure) may contain structure "
                      "elements below it."),
                "Inhalt an einer möglicherweise unzulässigen Stelle",
                de_en("ISO 32000-2:2020, Anhang L – erlaubt Figure-Substruktur formal (0..n)",
                      "ISO 32000-2:2020, Annex L – formally allows Figure substructure (0..n)")));
    // From this entry on, the verdicts sit under the quality tab instead of PDF/UA.
    t.emplace_back(
        "extra-toci-without-link-all",
        verdict(tab_quality(),
                de_en("Ein Inhaltsverzeichnis-Eintrag muss laut PDF/UA-1 kein Link-Element "
                      "enthalten.",
                      "According to PDF/UA-1 a table of contents entry need not contain a Link "
                      "element."),
                "„TOCI“-Element enthält kein „Link“-Element, das auf ein anderes Element "
                "verweist",
                de_en("ISO 14289-1 – Link im TOCI nicht verpflichtend",
                      "ISO 14289-1 – Link in TOCI not required")));
    // Built as a variable because methodik_hinweis is set after verdict returns; bounds and note
    // below follow the same pattern.
    ExtraVerdict target = verdict(
        tab_quality(),
        de_en("Der Sprung auf die Seite statt exakt auf die Überschrift ist unter PDF/UA-1 "
              "zulässig.",
              "Jumping to the page instead of exactly to the heading is allowed under PDF/UA-1."),
        "„TOCI“-Element verweist auf ein falsches Ziel",
        de_en("ISO 14289-1 (Qualitäts-Hinweis)", "ISO 14289-1 (quality note)"));
    target.methodik_hinweis = heuristic_note(
        "Keine Norm (ISO 14289, ISO 32000, Matterhorn-Protokoll) legt fest, wie genau ein "
        "Inhaltsverzeichnis-Sprung sein Ziel treffen muss (Koordinate, Toleranz).",
        "No standard (ISO 14289, ISO 32000, Matterhorn Protocol) lays down how exactly a table "
        "of contents jump must hit its target (coordinate, tolerance).");
    t.emplace_back("extra-toci-link-target-all", std::move(target));
    // Passes no source note, so texts() leaves quelle empty for this verdict.
    ExtraVerdict bounds =
        verdict(tab_quality(),
                de_en("Getaggter Inhalt außerhalb der sichtbaren Seite ist kein PDF/UA-Verstoß.",
                      "Tagged content outside the visible page is no PDF/UA violation."),
                "Getaggte Inhalte liegen außerhalb der Seitenbegrenzung", std::nullopt);
    bounds.methodik_hinweis = heuristic_note(
        "Ob getaggter Inhalt „außerhalb der Seite“ liegt, wird über eine geometrische Toleranz "
        "bestimmt; das ist nicht normiert.",
        "Whether tagged content lies “outside the page” is decided with a geometric tolerance; "
        "no standard lays that down.");
    t.emplace_back("extra-tagged-content-out-of-bounds-all", std::move(bounds));
    // Also has no source note; unlike the other rows that have a verdict, its catalogue row is in
    // the funktion group rather than marktstandard.
    t.emplace_back(
        "extra-annotation-contents",
        verdict(tab_quality(),
                de_en("Eine fehlende /Contents-Beschreibung ist unter PDF/UA-1 kein "
                      "Pflichtverstoß.",
                      "A missing /Contents description is no violation of a PDF/UA-1 "
                      "requirement."),
                "Der „Contents“-Eintrag in einer Annotation ist vorhanden, enthält jedoch nur "
                "Leerzeichen.",
                std::nullopt));
    ExtraVerdict note = verdict(
        tab_quality(),
        de_en("ISO 14289-1 regelt nur das Note-Tagging, nicht die Verknüpfung Marker ↔ Text.",
              "ISO 14289-1 only governs the tagging of Note, not the link between marker and "
              "text."),
        "„Note“-Element wird von keinem „Link“-Element referenziert",
        de_en("ISO 14289-1, §7.9 (Note-Tagging)", "ISO 14289-1, §7.9 (Note tagging)"));
    // The only entry with a UA-2 note; for every other verdict, texts() leaves this note empty.
    note.ua2_hinweis =
        de_en("Unter PDF/UA-2 wird die Verknüpfung Pflicht (§8.2.5.14) – wird hier nicht "
              "geprüft.",
              "Under PDF/UA-2 the link becomes mandatory (§8.2.5.14) – not checked here.");
    // The trailing hyphen makes this a prefix key: any card id starting with extra-note-, such as
    // extra-note-7, receives this verdict.
    t.emplace_back("extra-note-", std::move(note));
    return t;
  }();
  return table;
}

// An absent map gives nothing rather than an empty string, so texts() can tell an unset note from
// a text that resolved to empty.
std::optional<std::string> pick(const std::optional<LanguageMap> &map, const std::string &lang) {
  return map ? std::optional(map->pick(lang)) : std::nullopt;
}

} // namespace

const std::vector<ExtraCheckRow> &extra_check_catalog() {
  // Each row starts with the settings flag that extra_check_by_flag matches. Its fourth field
  // lists card ids, its fifth holds hint or error, and its sixth holds marktstandard, funktion or
  // wortlaut. The last field holds either nothing or a key of verdicts(); checked row by row,
  // every such key also appears among that row's card ids. Only the toci_link_target row has two
  // names in its second field.
  static const std::vector<ExtraCheckRow> rows = {
      {"extra_intra_doc_destinations_enabled",
       {"intra_doc"},
       "intra_document_destinations",
       {"extra-intra-doc-body", "extra-intra-doc-toc"},
       "hint",
       "marktstandard",
       std::nullopt},
      {"extra_note_reference_linking_enabled",
       {"note_reference"},
       "note_reference_linking",
       {"extra-note-"},
       "hint",
       "marktstandard",
       "extra-note-"},
      {"extra_figure_placement_enabled",
       {"figure_placement"},
       "figure_placement_attribute",
       {"extra-figure-placement-all"},
       "hint",
       "marktstandard",
       "extra-figure-placement-all"},
      {"extra_l_in_p_enabled",
       {"l_in_p"},
       "l_in_p",
       {"extra-l-in-p-all"},
       "hint",
       "marktstandard",
       "extra-l-in-p-all"},
      {"extra_span_in_caption_enabled",
       {"span_in_caption"},
       "span_in_caption",
       {"extra-span-in-caption-all"},
       "hint",
       "marktstandard",
       "extra-span-in-caption-all"},
      {"extra_figure_with_substructure_enabled",
       {"figure_with_substructure"},
       "figure_with_substructure",
       {"extra-figure-with-substr-all"},
       "hint",
       "marktstandard",
       "extra-figure-with-substr-all"},
      {"extra_toci_without_link_enabled",
       {"toci_without_link"},
       "toci_without_link",
       {"extra-toci-without-link-all"},
       "hint",
       "marktstandard",
       "extra-toci-without-link-all"},
      {"extra_toci_link_target_enabled",
       {"toci_link_target", "toci_destination_accuracy"},
       "toci_link_target",
       {"extra-toci-link-target-all"},
       "hint",
       "marktstandard",
       "extra-toci-link-target-all"},
      {"extra_container_in_link_enabled",
       {"container_in_link"},
       "container_in_link",
       {"extra-container-in-link-all"},
       "hint",
       "marktstandard",
       "extra-container-in-link-all"},
      {"extra_link_placement_enabled",
       {"link_placement"},
       "link_placement",
       {"extra-link-placement-all"},
       "hint",
       "marktstandard",
       "extra-link-placement-all"},
      {"extra_tagged_content_out_of_bounds_enabled",
       {"tagged_content_out_of_bounds"},
       "tagged_content_out_of_bounds",
       {"extra-tagged-content-out-of-bounds-all"},
       "hint",
       "marktstandard",
       "extra-tagged-content-out-of-bounds-all"},
      {"extra_annotation_contents_check_enabled",
       {"annotation_contents"},
       "annotation_contents",
       {"extra-annotation-contents"},
       "hint",
       "funktion",
       "extra-annotation-contents"},
      {"extra_duplicate_mcid_enabled",
       {"duplicate_mcid"},
       "duplicate_mcid",
       {"extra-duplicate-mcid-all"},
       "hint",
       "marktstandard",
       std::nullopt},
      {"extra_content_stream_syntax_enabled",
       {"content_stream_syntax"},
       "content_stream_syntax",
       {"pdfua-warn-content-stream-syntax"},
       "error",
       "wortlaut",
       std::nullopt},
      {"extra_form_color_without_cs_enabled",
       {"form_color_without_cs"},
       "form_color_without_cs",
       {"extra-form-color-without-cs-all"},
       "hint",
       "marktstandard",
       std::nullopt},
      {"extra_mcid_reference_without_content_enabled",
       {"mcid_reference_without_content"},
       "mcid_reference_without_content",
       {"extra-mcid-reference-without-content-all"},
       "error",
       "marktstandard",
       std::nullopt},
  };
  return rows;
}

// Linear search in which the first row with a matching flag wins, and an unknown flag gives
// nullptr. The pointer refers into the static vector and stays valid.
const ExtraCheckRow *extra_check_by_flag(const std::string &flag) {
  for (const ExtraCheckRow &row : extra_check_catalog()) {
    if (row.settings_flag == flag) {
      return &row;
    }
  }
  return nullptr;
}

// None of these four flags has a row in the catalogue, so extra_check_by_flag returns nullptr for
// each of them.
const std::vector<std::string> &extra_flags_without_job() {
  static const std::vector<std::string> flags = {
      "extra_whitespace_only_tags_enabled", "extra_artifact_in_body_enabled",
      "dach_pdfua_warnings_enabled", "dach_quality_warnings_enabled"};
  return flags;
}

// Uses the requested language first, but only when its text is not empty; otherwise German, and an
// empty string if German is absent as well. Example: pick("fr") on a map from de_en returns the
// German text, while on not_an_error() it returns the French one.
std::string LanguageMap::pick(const std::string &lang) const {
  if (const auto it = texts.find(lang); it != texts.end() && !it->second.empty()) {
    return it->second;
  }
  const auto de = texts.find("de");
  return de == texts.end() ? std::string() : de->second;
}

// Resolves every text for one language. The German warning passes through unchanged, and the three
// optional notes stay empty when unset.
ExtraVerdictTexts ExtraVerdict::texts(const std::string &lang) const {
  return {verdict.pick(lang), beleg.pick(lang),        dach_tab.pick(lang),         dach_warning_de,
          pick(quelle, lang), pick(ua2_hinweis, lang), pick(methodik_hinweis, lang)};
}

// Empty ids are refused up front. The exact pass runs first, so an id that is itself a key never
// lands on a prefix entry; the second pass considers only hyphen-ended keys and accepts any id
// that begins with one. Example: extra-note-3 matches extra-note-, while extra-l-in-p-all matches
// only itself. Unknown ids give nullptr.
const ExtraVerdict *lookup_extra_verdict(const std::string &card_id) {
  if (card_id.empty()) {
    return nullptr;
  }
  for (const auto &[key, entry] : verdicts()) {
    if (key == card_id) {
      return &entry;
    }
  }
  for (const auto &[key, entry] : verdicts()) {
    if (!key.empty() && key.back() == '-' && card_id.rfind(key, 0) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

// Always returns an empty list, so no extra card id is ever dropped.
const std::vector<std::string> &dropped_extra_ids() {
  static const std::vector<std::string> none;
  return none;
}

} // namespace zelvora::services
