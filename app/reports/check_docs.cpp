/*
 * Builds the documented list of check steps and exports it as JSON, CSV or PDF. The rows are
 * collected in a fixed order: the hand-kept level 4 entries, the strict-only validator rules of
 * the tier registry, the catalogue items of levels 3, 2 and 1 with their sub-aspects, and the
 * optional level 0 checks. Most texts start out German. enriched_check_rows then overlays titles,
 * descriptions and notes from the rule texts of the requested language and adds the translated
 * profile and mechanic labels. The three exporters all start from check_docs_payload, which adds
 * the difference notes; check_docs_file picks one of them by format.
 */
#include "check_docs.hpp"

#include "checks/locales.hpp"
#include "levels/level_catalog.hpp"
#include "reports/csv_writer.hpp"
#include "reports/export_names.hpp"
#include "reports/layout.hpp"
#include "verapdf/verapdf_messages.hpp"
#include "verapdf/verapdf_tier_registry.hpp"
#include "views/check_views.hpp"
#include "views/findings_view.hpp"
#include "util/branding.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace zelvora::services {

namespace {

using Refs = std::vector<std::pair<std::string, std::string>>;

// A row that is kept in code rather than in a catalogue. standards holds (standard, reference)
// pairs, exported as-is.
struct CdFixedEntry {
  const char *id;
  const char *title;
  Refs standards;
  const char *note; // nullptr: no note of its own (the German rule texts may give one)
};

// Level 4 beyond the validator run.
const std::vector<CdFixedEntry> &cd_level4_entries() {
  // Built once on the first call and shared afterwards; the order here is the order of the level 4
  // rows.
  static const std::vector<CdFixedEntry> entries = {
      {"S4-PDFUA",
       "PDF/UA-1-Prüfung (Matterhorn 1.1 / ISO 14289-1)",
       {{"Matterhorn 1.1", "M-Klasse Failure Conditions"}, {"ISO 14289-1", "PDF/UA-1"}},
       nullptr},
      {"S4-FIGBBOX",
       "Abbildung mit Begrenzungsrahmen (/BBox) – über die maschinelle PDF/UA-Basisprüfung "
       "hinaus",
       {{"ISO 32000-1", "§14.8.5.4 (Tab. 345)"}},
       "wertet eine Figure ohne Begrenzungsrahmen als PDF/UA-Fehler; die maschinelle "
       "Basisprüfung flaggt das Fehlen nicht."},
      {"S4-PTREE-1",
       "ParentTree-Konsistenz (vorwärts == rückwärts) – über die maschinelle "
       "PDF/UA-Basisprüfung hinaus",
       {{"ISO 32000-2", "§14.7.5.4 (Finding structure elements from content items)"},
        {"ISO 32000-1", "§14.7.4.4"},
        {"ISO 14289-1", "§7.1"}},
       "meldet einen ParentTree-Mismatch als „inkonsistenter Eintrag“ (PDF-Syntax); die "
       "PDF/UA-Basisprüfung flaggt ihn nicht."},
      {"S4-WIDGET-FORM",
       "Formularfeld im Strukturbaum korrekt eingeordnet",
       {{"Matterhorn 1.1", "FC 28-010"}, {"ISO 14289-1", "§7.18.4"}},
       "wertet fehlende Widget-Verschachtelung als PDF/UA-Pflichtfehler."},
      {"extra-content-stream-syntax",
       "Content-Stream-Syntax (BMC/BDC↔EMC, BT↔ET, q↔Q)",
       {{"ISO 32000-2", "§14.6 (Marked Content)"},
        {"ISO 32000-2", "§9.4 (Text-Objekte)"},
        {"ISO 32000-2", "§8.4.2 (Grafik-Zustand)"}},
       "bricht bei unausgeglichenen Marked-Content-Operatoren ab."},
  };
  return entries;
}

// The optional extra checks (level 0).
const std::vector<CdFixedEntry> &cd_level0_entries() {
  // Built once on the first call; listed after all other rows, in this order.
  static const std::vector<CdFixedEntry> entries = {
      {"extra-wcag-contrast",
       "Text-Hintergrund-Kontrast (WCAG 2.2 AA)",
       {{"WCAG 2.2", "§1.4.3 (AA)"}},
       nullptr},
      {"extra-list-in-p",
       "Liste (L) oder Tabelle (Table) als direktes Kind eines Absatzes (P)",
       {{"ISO 32000-2", "Annex L (P→L / P→Table = 0..n)"}, {"Matterhorn 1.1", "CP09"}},
       nullptr},
      {"extra-span-in-caption",
       "Span als direktes Kind einer Caption",
       {{"ISO 32000-2", "Annex L (Caption→Span 0..n)"}},
       nullptr},
      {"extra-container-in-link",
       "Container (Div/Part/Sect) als Kind eines Link-Tags",
       {{"ISO 32000-2", "Annex L (formal erlaubt)"}},
       nullptr},
      {"extra-link-placement",
       "Link block-platziert (unter Container) ohne /Placement",
       {{"ISO 32000-2", "§14.8.5.4 (/Placement optional) + Annex L"}},
       nullptr},
      {"extra-figure-substructure",
       "Figure enthält Sub-Strukturelemente statt nur Bild",
       {{"ISO 32000-2", "Annex L"}},
       nullptr},
      {"extra-placement-attr",
       "Figure-/Note-/Reference-Platzierung (/Placement)",
       {{"PDF 1.7", "§14.8.5.4"}},
       nullptr},
      {"extra-intra-doc-dest",
       "Interne Sprungziele auf Strukturelement",
       {{"ISO 14289-2", "§8.8"}},
       nullptr},
      {"extra-note-reference",
       "Fußnoten-Verlinkung (Note ↔ Reference)",
       {{"ISO 14289-2", "§8.2.5.14"}},
       nullptr},
      {"extra-annotation-contents",
       "Anmerkung ohne /Contents-Beschreibung",
       {{"ISO 14289-1", "§7.18.1"}},
       nullptr},
      {"extra-toci-empty-container",
       "TOCI mit leerem Container ohne Link",
       {{"BMUV-Handbuch 11/2023", "Kap. 4.3.5"}},
       nullptr},
      {"extra-toci-link-target",
       "Inhaltsverzeichnis-Eintrag verweist auf die Seite statt die Überschrift",
       {{"ISO 14289-2", "§8.8"}},
       nullptr},
      {"extra-out-of-bounds",
       "Getaggter Inhalt außerhalb der Seitenbegrenzung",
       {{"ISO 32000-2", "§14.11.2 (CropBox)"}},
       nullptr},
      {"extra-duplicate-mcid",
       "Doppelte MCID (Marked-Content-ID)",
       {{"ISO 32000-2", "§14.6 (Marked Content)"}},
       nullptr},
      {"extra-form-color-without-cs",
       "Form-XObject setzt Farbe ohne Farbraum",
       {{"ISO 32000-2", "§8.10 (Form-XObject)"}},
       nullptr},
      {"extra-mcid-reference-without-content",
       "Strukturverweis ohne Inhalt (tote MCID)",
       {{"ISO 32000-2", "§14.7 (Logische Struktur)"}},
       nullptr},
  };
  return entries;
}

// Non-string values (null, numbers, missing members) give an empty string; strings are trimmed of
// ASCII whitespace.
std::string cd_text(const Json &value) {
  return value.is_string() ? std::string(trim_ascii(value.get_ref<const std::string &>()))
                           : std::string();
}

// An empty text becomes nullopt, so to_json writes null instead of "".
std::optional<std::string> cd_optional(std::string text) {
  if (text.empty()) {
    return std::nullopt;
  }
  return text;
}

// The German description and note of a fixed entry, from the German rule texts.
TechnicalCheck cd_fixed(const CdFixedEntry &entry, int level, const char *section) {
  // Always reads the German rule texts, whatever the export language; enriched_check_rows later
  // replaces the texts with those of the requested language when they exist. The note written in
  // code wins over the rule texts' dach_note_de. Level 0 rows get the profile "optional", all
  // others "both".
  TechnicalCheck row;
  row.id = entry.id;
  row.level = level;
  row.profile = level == 0 ? "optional" : "both";
  row.mechanic = "machine";
  row.title_de = entry.title;
  row.standards = entry.standards;
  const Json &german = json_member(
      json_member(json_member(*get_loader().rules_of("de"), "_rules_docs"), section), entry.id);
  row.description_de = cd_text(json_member(german, "description_de"));
  row.dach_practice_note_de = entry.note != nullptr
                                  ? cd_optional(entry.note)
                                  : cd_optional(cd_text(json_member(german, "dach_note_de")));
  return row;
}

// A missing text becomes "", which the `first` helper below skips.
std::string cd_rule_text(const std::string &key, const char *field, const std::string &language) {
  return get_loader().rule_text("_rules_verapdf", key, field, language).value_or("");
}

// The strict-only rules of the registry, titled from the rule texts.
void cd_add_strict_rules(std::vector<TechnicalCheck> &rows, const std::string &language) {
  // Every strict row gets this same translated note.
  const std::string note = t("docs_checks.strict_dach_note", language);
  for (const TierClassificationEntry &entry : all_registered_entries()) {
    if (entry.tier != TIER_VERAPDF_STRICT) {
      continue;
    }
    const std::string &key = entry.verapdf_key;
    const std::optional<VerapdfDescription> german = get_description(key);
    // Returns the first text that is not blank after trimming, or "" when all of them are blank.
    const auto first = [](std::initializer_list<std::string> texts) {
      for (const std::string &text : texts) {
        if (!std::string(trim_ascii(text)).empty()) {
          return std::string(trim_ascii(text));
        }
      }
      return std::string();
    };
    // The rule texts of the requested language come first, then the German texts of the validator
    // messages. For the description, the registry's rationale is the last fallback.
    const std::string title = first(
        {cd_rule_text(key, "title_klartext_de", language), cd_rule_text(key, "short_de", language),
         german ? german->title_klartext_de : "", german ? german->short_de : ""});
    // A strict rule with no title in any source is left out of the docs.
    if (title.empty()) {
      continue;
    }
    TechnicalCheck row;
    // The key's separators become dashes, for example "7.1::3" gives "s4-strict-7-1-3".
    row.id = "s4-strict-" + key;
    replace_all(row.id, "::", "-");
    replace_all(row.id, ".", "-");
    row.level = 4;
    row.profile = "strict";
    row.mechanic = "machine";
    row.title_de = title;
    row.description_de = first({cd_rule_text(key, "description_klartext_de", language),
                                cd_rule_text(key, "description_de", language),
                                german ? german->description_klartext_de : "",
                                german ? german->description_de : "", entry.rationale});
    if (entry.matterhorn_fc_id) {
      const std::string &ids = *entry.matterhorn_fc_id;
      // Splits on commas. Using start <= size also handles the part after the last comma. For
      // "a,b" the parts are "a" (comma 1, start 2) and "b" (npos clamped to 3), and the loop ends
      // at start 4. Blank parts, as from "a,,b" or an empty string, add nothing.
      for (size_t start = 0; start <= ids.size();) {
        const size_t comma = std::min(ids.find(',', start), ids.size());
        const std::string id(trim_ascii(std::string_view(ids).substr(start, comma - start)));
        if (!id.empty()) {
          row.standards.emplace_back("Matterhorn 1.1", "FC " + id);
        }
        start = comma + 1;
      }
    }
    // The ISO reference is the key's part before "::", for example "§7.1" from "7.1::3"; a key
    // without "::" is used whole.
    row.standards.emplace_back("ISO 14289-1", "§" + key.substr(0, key.find("::")));
    row.dach_practice_note_de = note;
    rows.push_back(std::move(row));
  }
}

// A non-array gives no references, and entries that are not objects are skipped.
Refs cd_refs(const Json &list) {
  Refs refs;
  if (!list.is_array()) {
    return refs;
  }
  for (const Json &ref : list) {
    if (ref.is_object()) {
      refs.emplace_back(cd_text(json_member(ref, "standard")), cd_text(json_member(ref, "ref")));
    }
  }
  return refs;
}

std::string cd_item_mechanic(const Json &item, int level) {
  // Only a member equal to true counts as automated. Such an item is an automatic pre-check on
  // level 1 and a machine check on any other level.
  if (json_member(item, "is_currently_automated") == true) {
    return level == 1 ? "auto_precheck" : "machine";
  }
  const std::string type = cd_text(json_member(item, "item_type"));
  if (type == "auto_hint") {
    return "heuristic_planned";
  }
  if (type == "auto_check" || type == "dependency") {
    return "machine";
  }
  return "manual";
}

// Each item row is followed directly by its sub-aspect rows.
void cd_add_level_items(std::vector<TechnicalCheck> &rows, int level) {
  std::shared_ptr<const StufeCatalog> catalog;
  try {
    catalog = stufe_catalog(level);
  } catch (const std::exception &) {
    // A catalogue that fails to load leaves out its level's rows without any error.
    return; // a catalogue that cannot be read lists no steps
  }
  for (const Json &item : catalog->items) {
    TechnicalCheck row;
    row.id = cd_text(json_member(item, "id"));
    row.level = level;
    row.profile = "both";
    row.mechanic = cd_item_mechanic(item, level);
    row.title_de = cd_text(json_member(item, "title_de"));
    row.description_de = cd_text(json_member(item, "description_de"));
    row.standards = cd_refs(json_member(item, "standards"));
    row.dach_practice_note_de =
        cd_optional(cd_text(json_member(json_member(item, "dach_standard_pendant"), "pac")));
    rows.push_back(std::move(row));
    const Json &subs = json_member(item, "sub_aspects");
    if (!subs.is_array()) {
      continue;
    }
    for (const Json &sub : subs) {
      TechnicalCheck aspect;
      aspect.id = cd_text(json_member(sub, "id"));
      aspect.level = level;
      aspect.profile = "both";
      aspect.mechanic =
          json_member(sub, "is_currently_automated") == true ? "auto_precheck" : "manual";
      // The "↳ " prefix marks a sub-aspect; enriched_check_rows keeps it when it swaps in a
      // translated title. Sub-aspects carry no DACH note.
      aspect.title_de = "↳ " + cd_text(json_member(sub, "title_de"));
      aspect.description_de = cd_text(json_member(sub, "description_de"));
      aspect.standards = cd_refs(json_member(sub, "standards"));
      rows.push_back(std::move(aspect));
    }
  }
}

void cd_collect_translation(std::vector<std::pair<std::string, CatalogTranslation>> &out,
                            const std::string &id, const Json &entry) {
  // "group_" entries are groupings, not steps, so they give no translation. Empty texts are kept
  // here; the merge then ignores them.
  if (id.rfind("group_", 0) == 0 || !entry.is_object()) {
    return;
  }
  out.emplace_back(id, CatalogTranslation{cd_text(json_member(entry, "title_de")),
                                          cd_text(json_member(entry, "description_de")),
                                          cd_text(json_member(entry, "dach_note_de"))});
}

std::string cd_refs_joined(const Refs &refs, const char *separator) {
  std::string out;
  for (const auto &[standard, ref] : refs) {
    if (!out.empty()) {
      out += separator;
    }
    out += standard + " " + ref;
  }
  return out;
}

// When the lookup gives back the key itself, the raw value is shown instead. For example, profile
// "strict" with no text stays "strict".
std::string cd_label(const char *kind, const std::string &value, const std::string &language) {
  const std::string key = std::string("docs_checks.") + kind + "_" + value;
  const std::string text = t(key, language);
  return text == key ? value : text;
}

} // namespace

Json TechnicalCheck::to_json() const {
  Json refs = Json::array();
  for (const auto &[standard, ref] : standards) {
    refs.push_back({{"standard", standard}, {"ref", ref}});
  }
  return {{"id", id},
          {"level", level},
          {"profile", profile},
          {"mechanic", mechanic},
          {"title_de", title_de},
          {"description_de", description_de},
          {"standards", refs},
          {"dach_practice_note_de",
           dach_practice_note_de ? Json(*dach_practice_note_de) : Json(nullptr)}};
}

// This order (level 4, strict rules, 3, 2, 1, 0) is the row order of the JSON and CSV. The PDF
// groups the rows by level again.
std::vector<TechnicalCheck> _all_checks_with_stufe1_from_catalog(const std::string &language) {
  std::vector<TechnicalCheck> rows;
  for (const CdFixedEntry &entry : cd_level4_entries()) {
    rows.push_back(cd_fixed(entry, 4, "level_4"));
  }
  cd_add_strict_rules(rows, language);
  for (const int level : {3, 2, 1}) {
    cd_add_level_items(rows, level);
  }
  for (const CdFixedEntry &entry : cd_level0_entries()) {
    rows.push_back(cd_fixed(entry, 0, "level_0"));
  }
  return rows;
}

// Reads the rule texts of the requested language, first _rules_stufen and then _rules_docs. The
// result is a list, so one id may appear more than once.
std::vector<std::pair<std::string, CatalogTranslation>>
_build_catalog_lookup(const std::string &language) {
  std::vector<std::pair<std::string, CatalogTranslation>> out;
  const auto held = get_loader().rules_of(language);
  for (const char *source : {"_rules_stufen", "_rules_docs"}) {
    const Json &sections = json_member(*held, source);
    if (!sections.is_object()) {
      continue;
    }
    for (const auto &[section_name, section] : sections.items()) {
      if (!section.is_object()) {
        continue;
      }
      for (const auto &[id, entry] : section.items()) {
        cd_collect_translation(out, id, entry);
        const Json &subs = json_member(entry, "sub_aspects");
        if (subs.is_object() && id.rfind("group_", 0) != 0) {
          for (const auto &[sub_id, sub] : subs.items()) {
            cd_collect_translation(out, sub_id, sub);
          }
        }
      }
    }
  }
  return out;
}

Json enriched_check_rows(const std::string &language) {
  std::map<std::string, CatalogTranslation> lookup;
  // A later entry overwrites an earlier one, so for an id found in both sources the _rules_docs
  // text wins.
  for (auto &[id, text] : _build_catalog_lookup(language)) {
    lookup[id] = std::move(text);
  }
  Json rows = Json::array();
  for (TechnicalCheck &row : _all_checks_with_stufe1_from_catalog(language)) {
    if (const auto found = lookup.find(row.id); found != lookup.end()) {
      const CatalogTranslation &text = found->second;
      // Only non-empty translated texts replace the German ones; the sub-aspect marker is put back
      // before a translated title.
      const bool sub_aspect = row.title_de.rfind("↳ ", 0) == 0;
      if (!text.title.empty()) {
        row.title_de = sub_aspect ? "↳ " + text.title : text.title;
      }
      if (!text.description.empty()) {
        row.description_de = text.description;
      }
      if (!text.note.empty()) {
        row.dach_practice_note_de = text.note;
      }
    }
    // The labels are extra members next to the row's own fields; the CSV and the PDF show these
    // labels, not the raw values.
    Json out = row.to_json();
    out["profile_label_de"] = cd_label("profile", row.profile, language);
    out["mechanic_label_de"] = cd_label("mechanic", row.mechanic, language);
    rows.push_back(std::move(out));
  }
  return rows;
}

Json check_docs_payload(const std::string &language) {
  Json notes = Json::array();
  // The difference notes go into their own list beside the checks and do not count as check rows.
  for (const PacDifferenceNote &note : get_pac_difference_notes(ChecksText(language))) {
    notes.push_back(note.to_json());
  }
  return {{"checks", enriched_check_rows(language)}, {"pac_difference_notes", notes}};
}

std::string check_docs_csv(const std::string &language, const std::string &tool_version) {
  const auto col = [&](const char *key) { return t(std::string("docs_checks.") + key, language); };
  // A header comment, then the translated column names, then one record per check in payload
  // order.
  std::string out = zelvora_csv_header_comment("pruefschritte", "", tool_version, "", language);
  csv_append_record(out, {col("csv_col_id"), col("csv_col_level"), col("csv_col_profile"),
                          col("csv_col_mechanic"), col("csv_col_title"), col("csv_col_description"),
                          col("csv_col_standards"), col("csv_col_dach")});
  const Json payload = check_docs_payload(language);
  for (const Json &row : payload["checks"]) {
    // The level is written as a number. The standards are joined with "; " into one cell, and a
    // null note gives an empty cell.
    csv_append_record(out, {cd_text(row["id"]), std::to_string(row["level"].get<int>()),
                            cd_text(row["profile_label_de"]), cd_text(row["mechanic_label_de"]),
                            cd_text(row["title_de"]), cd_text(row["description_de"]),
                            cd_refs_joined(cd_refs(row["standards"]), "; "),
                            cd_text(row["dach_practice_note_de"])});
  }
  const Json &notes = payload["pac_difference_notes"];
  // An empty record separates the checks from the difference notes. Each note fills the eight
  // columns with "—" as its level, so the columns line up with the checks.
  if (!notes.empty()) {
    csv_append_record(out, {});
    csv_append_record(out, {col("diff_section_title")});
    for (const Json &note : notes) {
      csv_append_record(out, {cd_text(note["id"]), "—", col("label_informative"),
                              col("mech_not_checked"), cd_text(note["title_de"]),
                              cd_text(note["why_de"]), cd_text(note["source_de"]),
                              cd_text(note["standard_program_de"])});
    }
  }
  return out;
}

std::string check_docs_pdf(const std::string &language, const std::string &tool_version,
                           const std::string &created) {
  const auto tx = [&](const char *key) { return t(std::string("docs_checks.") + key, language); };
  const std::string name(APP_DISPLAY_NAME);
  const Color grey = hex_color("#5A6476");
  PageSetup setup;
  setup.margins = {mm(20), mm(20), mm(18), mm(16)};
  ReportDocument doc(setup, DocumentInfo{name + " – " + tx("pdf_doc_title_suffix"), name, "",
                                         language, false, false});
  // A missing or empty logo only drops the picture and its gap.
  if (const std::optional<std::string> logo = product_logo_png(); logo && !logo->empty()) {
    doc.add(Image{*logo, mm(44), mm(10.3), Align::left, name});
    doc.add(Gap{8});
  }
  std::string title = tx("pdf_title");
  replace_all(title, "{app_name}", name);
  doc.add(Paragraph{markup_escape(title), text_style(15, 18, Color{}, true), "H1"});

  const Json payload = check_docs_payload(language);
  const Json &rows = payload["checks"];
  TextStyle meta = text_style(9, 12, grey);
  meta.space_after = 14;
  // The count covers every row, sub-aspects included. An empty created string means the local time
  // at rendering.
  doc.add(Paragraph{markup_escape(std::to_string(rows.size()) + " " + tx("pdf_steps") + " · " +
                                  name + " " + display_version(tool_version) + " · " +
                                  std::string(APP_HOMEPAGE) + " · " + tx("pdf_created") + " " +
                                  (created.empty() ? local_day_time_now() : created)),
                    meta});

  TextStyle heading = text_style(12, 16, Color{}, true);
  heading.space_before = 12;
  heading.space_after = 6;
  heading.keep_with_next = true;
  TextStyle entry_title = text_style(10, 13, Color{}, true);
  entry_title.keep_with_next = true;
  const TextStyle body = text_style(9.5, 12, Color{});
  const TextStyle refs_style = text_style(8.5, 11, grey);
  const TextStyle note_style = text_style(8.5, 11, Color{});

  // The rows are scanned once for each level. The H2 heading is added only before a level's first
  // row, so a level without rows gets no heading.
  for (const int level : {4, 3, 2, 1, 0}) {
    bool headed = false;
    for (const Json &row : rows) {
      if (row["level"] != level) {
        continue;
      }
      if (!headed) {
        doc.add(Paragraph{markup_escape(tx(("head_level_" + std::to_string(level)).c_str())),
                          heading, "H2"});
        headed = true;
      }
      // Each entry is handed to the layout as one KeepTogether block. The description, references
      // and note paragraphs are added only when they are not empty.
      Blocks entry;
      entry.push_back(Paragraph{
          markup_escape(cd_text(row["title_de"])) + "  " +
              markup_colored(markup_escape("[" + cd_text(row["profile_label_de"]) + " · " +
                                           cd_text(row["mechanic_label_de"]) + "]"),
                             grey),
          entry_title, "H3"});
      if (const std::string text = cd_text(row["description_de"]); !text.empty()) {
        entry.push_back(Paragraph{markup_escape(text), body});
      }
      if (const Refs refs = cd_refs(row["standards"]); !refs.empty()) {
        entry.push_back(Paragraph{markup_bold(markup_escape(tx("pdf_std_refs_lbl") + ":")) + " " +
                                      markup_escape(cd_refs_joined(refs, " · ")),
                                  refs_style});
      }
      if (const std::string note = cd_text(row["dach_practice_note_de"]); !note.empty()) {
        entry.push_back(Paragraph{
            markup_italic(markup_escape(tx("pdf_dach_prog_lbl") + ": " + note)), note_style});
      }
      entry.push_back(Gap{4});
      doc.add(KeepTogether{std::move(entry)});
    }
  }

  // The difference notes follow all levels, under their own H2 with an introductory paragraph.
  const Json &notes = payload["pac_difference_notes"];
  if (!notes.empty()) {
    doc.add(Paragraph{markup_escape(tx("diff_head")), heading, "H2"});
    doc.add(Paragraph{markup_escape(tx("diff_body")), body});
    doc.add(Gap{4});
    for (const Json &note : notes) {
      Blocks entry;
      entry.push_back(Paragraph{markup_escape(cd_text(note["title_de"])), entry_title, "H3"});
      entry.push_back(Paragraph{markup_escape(cd_text(note["why_de"])), body});
      entry.push_back(Paragraph{markup_italic(markup_escape("DACH-Standardprogramm: " +
                                                            cd_text(note["standard_program_de"]))),
                                note_style});
      entry.push_back(Paragraph{markup_bold(markup_escape(tx("pdf_source_lbl") + ":")) + " " +
                                    markup_escape(cd_text(note["source_de"])),
                                refs_style});
      entry.push_back(Gap{4});
      doc.add(KeepTogether{std::move(entry)});
    }
  }
  return doc.render();
}

ReportFile check_docs_file(const std::string &format, const std::string &language,
                           const std::string &tool_version) {
  // The same name pattern for every format, with an empty stem.
  const std::string filename = zelvora_export_filename("", "pruefschritte", format);
  if (format == "json") {
    Json document = Json::object();
    // _meta is set first; the payload's members are then moved in beside it.
    document["_meta"] =
        zelvora_meta_block("pruefschritte", "", tool_version, "", Json::object(), language);
    Json payload = check_docs_payload(language);
    for (auto &[key, value] : payload.items()) {
      document[key] = std::move(value);
    }
    return {filename, "application/json; charset=utf-8", dump_json(document, 2)};
  }
  if (format == "csv") {
    return {filename, "text/csv; charset=utf-8", check_docs_csv(language, tool_version)};
  }
  if (format == "pdf") {
    return {filename, "application/pdf", check_docs_pdf(language, tool_version)};
  }
  // Only "json", "csv" and "pdf" are handled; any other format throws instead of returning an
  // empty file.
  throw std::invalid_argument("unknown format: " + format);
}

} // namespace zelvora::services
