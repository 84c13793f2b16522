/*
 * Turns the cached JSON record of one check into the overview and findings view models, with
 * German defaults for every text and translations looked up through ChecksText. The findings view
 * collects cards from many producers in a fixed order, drops those the ignore file lists and hands
 * the rest to route_findings for the active profile. The overview re-evaluates the quality levels
 * from the diagnostic report, derives the PDF/UA, WCAG, alternative-profile, file-health and
 * engine states, and rebuilds the findings view to get its counts. Missing or wrongly typed JSON
 * members fall back to neutral values rather than failing the view.
 */
#include "check_views.hpp"

#include "levels/accessibility_levels.hpp"
#include "services/check_store.hpp"
#include "ignored_findings.hpp"
#include "levels/manual_check_profiles.hpp"
#include "services/user_settings.hpp"
#include "util/numbers.hpp"
#include "util/text.hpp"
#include "extra_cards.hpp"
#include "manual_check_cards.hpp"
#include "structure_cards.hpp"
#include "json_text.hpp"
#include "pdfua2_cards.hpp"
#include "verapdf_cards.hpp"
#include "verapdf/verapdf_tier_registry.hpp"

#include <cctype>
#include <iostream>

namespace zelvora::services {

namespace {

// Any value other than "strict", including a missing or non-text one, yields "basic", so later
// code only ever sees these two profiles.
std::string profile_of(const Json &cached) {
  const std::string profile = json_text_or(json_member(cached, "active_profile"), "basic");
  return profile == "strict" ? "strict" : "basic";
}

// The first letter upper-cased (ASCII and the Latin-1 letters, which is what titles hold).
std::string upper_first(const std::string &text) {
  // An empty text comes back unchanged. Latin-1 lower-case letters lie 0x20 above their capitals,
  // so "ärger" becomes "Ärger".
  std::u32string chars = utf8_to_u32(text);
  if (chars.empty()) {
    return text;
  }
  char32_t &c = chars[0];
  if (c >= U'a' && c <= U'z') {
    c -= 0x20;
  } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
    c -= 0x20;
  }
  return u32_to_utf8(chars);
}

} // namespace

std::vector<PacDifferenceNote> get_pac_difference_notes(const ChecksText &texts) {
  std::vector<PacDifferenceNote> notes = {
      {"note-in-p", "„Note\"-Element unterhalb eines „P\"-Elements",
       "Das DACH-Standardprogramm zeigt hier eine Qualitäts-Warnung („Note ist Unterelement "
       "eines P\").",
       "Nach PDF 2.0 (ISO 32000-2, Annex L) ist die Beziehung P → FENote ausdrücklich erlaubt "
       "(0..n). Das klassische „Note\" wurde durch „FENote\" ersetzt; Matterhorn 1.1 kennt keine "
       "Failure Condition „Note darf nicht in P\". Eine Fußnote innerhalb eines Absatzes ist "
       "damit standardkonform.",
       "ISO 32000-2 Annex L (P → FENote = 0..n)"},
      {"whitespace-only-tag", "Getaggter Text besteht nur aus Weißraum",
       "Das DACH-Standardprogramm warnt bei Tags, deren Text nur aus Weißraum-Zeichen besteht.",
       "Diese Prüfung wurde zurückgezogen: Sie lässt sich baum-basiert nicht treffsicher von "
       "leeren/undekodierten Tags unterscheiden und überfeuert massiv. Leere Absätze deckt die "
       "Strukturqualität (Stufe 3) bereits ab.",
       "interne Kalibrierung (Stufe-3-Check deckt leere P ab)"}};
  // German callers get the built-in texts directly; no lookup is needed.
  if (texts.lang() == "de") {
    return notes;
  }
  for (PacDifferenceNote &note : notes) {
    // The id becomes part of the translation key with dashes turned into underscores. For example,
    // "note-in-p" gives "pac_difference_notes.note_in_p.title_de". A missing translation keeps the
    // German text.
    std::string key = note.id;
    std::replace(key.begin(), key.end(), '-', '_');
    const std::string base = "pac_difference_notes." + key + ".";
    note.title_de = texts.ct(base + "title_de", note.title_de);
    note.standard_program_de = texts.ct(base + "standard_program_de", note.standard_program_de);
    note.why_de = texts.ct(base + "why_de", note.why_de);
    note.source_de = texts.ct(base + "source_de", note.source_de);
  }
  return notes;
}

std::optional<std::string> _resolve_manual_profile_label() {
  try {
    const UserSettings settings = load_settings();
    // A missing or non-text setting means the "bmuv" profile.
    const std::string id = json_text_or(settings["manual_check_profile"], "bmuv");
    try {
      return load_profile(id).name_de;
    } catch (const ProfileNotFound &) {
      return load_profile("bmuv").name_de;
    }
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

namespace {

using CardProducer = std::vector<FindingItem> (*)(const Json &, const ChecksText &);

// A producer that fails gives no cards; the view is still built.
void add_cards(std::vector<FindingItem> &cards, CardProducer producer, const Json &cached,
               const ChecksText &texts) {
  // The producer builds its whole list before anything is appended, so a throwing producer adds no
  // cards rather than a partial set.
  try {
    for (FindingItem &card : producer(cached, texts)) {
      cards.push_back(std::move(card));
    }
  } catch (const std::exception &e) {
    std::cerr << "Befundkarten konnten nicht erzeugt werden: " << e.what() << '\n';
  }
}

// Same default as _resolve_manual_profile_label. A settings failure also gives "bmuv", so
// manual-check cards are still produced.
std::string manual_profile_setting() {
  try {
    return json_text_or(load_settings()["manual_check_profile"], "bmuv");
  } catch (const std::exception &) {
    return "bmuv";
  }
}

} // namespace

FindingsViewModel _build_findings(const Json &cached, const CheckStore &store,
                                  const ChecksText &texts) {
  const std::string profile = profile_of(cached);
  const std::string check_id = json_text_or(json_member(cached, "check_id"), "");
  // The validator's cards, visible under the active profile.
  std::vector<FindingItem> validator_cards;
  // Each card lists the profiles it belongs to. A card whose list lacks the active profile is
  // dropped here, before any other filtering.
  for (FindingItem &card :
       _verapdf_findings_to_items(cached, store._verapdf_xml_path(check_id), texts)) {
    if (std::find(card.profile_visibility.begin(), card.profile_visibility.end(), profile) !=
        card.profile_visibility.end()) {
      validator_cards.push_back(std::move(card));
    }
  }
  // The PDF/UA-2 cards join the validator list, so the table-rule filter below applies to them as
  // well.
  add_cards(validator_cards, _pdfua2_findings_to_items, cached, texts);
  std::vector<FindingItem> table_cards;
  add_cards(table_cards, _table_header_per_cell_items, cached, texts);
  std::vector<FindingItem> cards;
  for (FindingItem &card : validator_cards) {
    // The per-table header cards replace the validator's table rules.
    if (table_cards.empty() || card.id.find("-7-5-") == std::string::npos) {
      cards.push_back(std::move(card));
    }
  }
  for (FindingItem &card : table_cards) {
    cards.push_back(std::move(card));
  }
  // The order of these lists is the order the cards are handed to route_findings.
  for (const CardProducer producer :
       {_figure_bbox_items, _parent_tree_items, _stufe2_figure_container_items,
        _stufe2_table_container_items, _tables_without_th_items, _stufe2_toc_link_items,
        _stufe2_heading_cluster_items, _stufe2_note_items, _tagging_structure_items}) {
    add_cards(cards, producer, cached, texts);
  }
  try {
    // Kept outside add_cards because this producer also takes the manual-check profile id. A
    // failure is logged under its own message.
    for (FindingItem &card : _manual_checks_as_findings(manual_profile_setting(), cached, texts)) {
      cards.push_back(std::move(card));
    }
  } catch (const std::exception &e) {
    std::cerr << "Sichtprüfungskarten konnten nicht erzeugt werden: " << e.what() << '\n';
  }
  for (const CardProducer producer :
       {_wcag_findings_to_items, _extra_recommendation_items, _tag_nesting_items}) {
    add_cards(cards, producer, cached, texts);
  }
  std::map<std::string, IgnoreEntry> ignored;
  // Ignore files are read only for a stored check; an empty id and "cli-inplace" have none.
  if (!check_id.empty() && check_id != "cli-inplace") {
    try {
      const Json map = load_ignored(store, check_id);
      for (const auto &[id, entry] : map.items()) {
        // Only non-empty object entries count as ignored; a missing reason or time becomes an
        // empty text.
        if (entry.is_object() && !entry.empty()) {
          ignored[id] = {json_text_or(json_member(entry, "reason"), ""),
                         json_text_or(json_member(entry, "ignored_at"), "")};
        }
      }
    } catch (const std::exception &) {
      // A broken ignore file drops every ignore, so all findings show as open instead of a partial
      // set being hidden.
      ignored.clear();
    }
  }
  FindingsViewModel view = route_findings(cards, profile, ignored);
  try {
    view.pac_difference_notes = get_pac_difference_notes(texts);
  } catch (const std::exception &) {
    view.pac_difference_notes.clear();
  }
  view.active_profile_label = texts.profile_label(profile);
  view.manual_profile_label = _resolve_manual_profile_label();
  return view;
}

FileMeta _file_meta_from_cached(const Json &cached) {
  // json_member is used for every step, so a missing section yields an empty value and the
  // fallbacks below take over.
  const Json &mvp = json_member(cached, "mvp_report");
  const Json &file_summary = json_member(mvp, "file_summary");
  const Json &sections = json_member(mvp, "sections");
  const Json &metadata = json_member(json_member(sections, "metadata_diagnostics"), "summary");
  const Json &meta_summary = json_member(metadata, "metadata_summary");
  const Json &consistency = json_member(metadata, "consistency_observations");
  FileMeta meta;
  meta.file_name =
      json_text_or(json_member(cached, "pdf_name"),
                   json_text_or(json_member(file_summary, "file_name"), "(unbenannt)"));
  if (const std::string title = json_text_or(json_member(meta_summary, "title_value"), "");
      !title.empty()) {
    meta.title = title;
  }
  const Json &pages = json_member(cached, "page_count");
  // A missing or non-integer count shows as 0 pages.
  meta.pages = pages.is_number_integer() ? pages.get<long long>() : 0;
  const std::string lang(
      trim_ascii(json_text_or(json_member(meta_summary, "catalog_lang_value"), "")));
  // A trimmed catalog language wins. Without one, the view only says whether an XMP language
  // exists, or "(keine Angabe)".
  meta.language = !lang.empty() ? lang
                  : json_truthy(json_member(consistency, "xmp_language_present"))
                      ? "XMP-Sprache vorhanden"
                      : "(keine Angabe)";
  // Both flags must be JSON true; a missing flag counts as untagged.
  meta.tagged = json_member(consistency, "mark_info_marked") == true &&
                json_member(consistency, "struct_tree_root_present") == true;
  const Json &nodes = json_member(json_member(sections, "structure_tree_summary"), "node_count");
  const Json &summary_nodes = json_member(
      json_member(json_member(sections, "structure_tree_summary"), "summary"), "node_count");
  // The node count is looked for first directly under the structure summary, then under its inner
  // "summary", else 0.
  meta.tag_count = nodes.is_number_integer()           ? nodes.get<long long>()
                   : summary_nodes.is_number_integer() ? summary_nodes.get<long long>()
                                                       : 0;
  const Json &size = json_member(file_summary, "file_size_bytes");
  // Bytes to kilobytes, for example 153600 bytes gives 150. A missing or non-number size gives 0.
  meta.size_kb = size.is_number() ? round_half_even_ll(size.get<double>() / 1024.0) : 0;
  if (const Json &stored = json_member(cached, "stored_at"); stored.is_string()) {
    meta.checked_at = stored.get<std::string>();
  }
  return meta;
}

FindingsSummary _summary_from_cached(const Json &cached, const CheckStore &store,
                                     const ChecksText &texts) {
  // The whole findings view is built just for these five counts. The overview's numbers therefore
  // reflect the same cards, profile filter and ignores as the findings tab.
  const FindingsViewModel findings = _build_findings(cached, store, texts);
  return {findings.total_finding_types, findings.total_instances, findings.error_count,
          findings.hint_count, findings.open_count};
}

std::string _level_short_description(int level, const ChecksText &texts) {
  // Only levels 1 to 3 have a default. Any other level gets an empty text unless a translation
  // exists.
  static const std::map<int, std::string> defaults = {
      {3, "Grundlegende Taggingstruktur (maschinell): Tag-Vielfalt, Headings, Tabellen-Header."},
      {2, "Gute Taggingstruktur (maschinell): Stufe 3 plus alle Matterhorn-zugeordneten Befunde "
          "im aktiven Profil sauber."},
      {1, "Gute Taggingstruktur mit Sichtprüfung: Stufe 2 plus fachkundige manuelle Sichtprüfung "
          "mit namentlich genannter Prüfperson."}};
  const auto it = defaults.find(level);
  const std::string fallback = it == defaults.end() ? "" : it->second;
  const std::string text =
      texts.ct("level_short_description.level_" + std::to_string(level), fallback);
  // An empty translation is treated as missing and the default is kept.
  return text.empty() ? fallback : text;
}

namespace {

// The contrast check's state. A record with an error text measured nothing: it is "nicht
// prüfbar", never "erfüllt".
WcagStatus wcag_status_from(const Json &wcag, bool pass, const ChecksText &texts) {
  const Json &fails = json_member(wcag, "fail_count");
  // A missing or non-integer count counts as 0 failures.
  const long long fail = fails.is_number_integer() ? fails.get<long long>() : 0;
  WcagStatus status;
  status.fail_count = fail;
  // An error text means nothing was measured, so the result is "nicht prüfbar" whatever the count
  // and the PDF/UA state.
  if (const std::string error = json_text_or(json_member(wcag, "error"), ""); !error.empty()) {
    status.conform = false;
    status.status_label =
        texts.ct("status_labels.wcag_not_checkable", "WCAG 2.2 AA:\nnicht prüfbar");
    status.caveat = texts.ct("caveats.wcag_not_checkable",
                             "Die Kontrastprüfung konnte nicht ausgeführt werden: {reason}");
    replace_all(status.caveat, "{reason}", error);
    return status;
  }
  // WCAG conformity requires both zero contrast failures and the PDF/UA pass passed in by the
  // caller.
  status.conform = fail == 0 && pass;
  std::string method;
  if (fail > 0) {
    method = texts.ct("caveats.contrast_method_with_fail",
                      "Kontrastprüfung zusätzlich zur PDF/UA-Prüfung: {fail} Fehler. Normaltext "
                      "4,5:1, Grosstext 3:1.");
    replace_all(method, "{fail}", std::to_string(fail));
  } else {
    method = texts.ct("caveats.contrast_method_ok",
                      "Kontrastprüfung zusätzlich zur PDF/UA-Prüfung. Normaltext 4,5:1, "
                      "Grosstext 3:1.");
  }
  // When PDF/UA passes, the caveat is just the method text, with the failure count if any. When
  // PDF/UA fails, a prefix explains that too. For example, fail = 3 with no PDF/UA pass gives
  // "PDF/UA-Basis ist ebenfalls nicht erfüllt." followed by the text with "3 Fehler".
  if (status.conform || (fail > 0 && pass)) {
    status.caveat = method;
  } else if (fail == 0) {
    status.caveat = texts.ct("caveats.wcag_ok_ua_fail",
                             "Kontrast ist in Ordnung, aber PDF/UA-Basis ist nicht erfüllt. WCAG "
                             "2.2 AA setzt PDF/UA voraus.") +
                    " " + method;
  } else {
    status.caveat =
        texts.ct("caveats.wcag_fail_ua_fail", "PDF/UA-Basis ist ebenfalls nicht erfüllt.") + " " +
        method;
  }
  status.status_label =
      status.conform ? texts.ct("status_labels.wcag_conform", "WCAG 2.2 AA:\nerfüllt")
                     : texts.ct("status_labels.wcag_nonconform", "WCAG 2.2 AA:\nnicht erfüllt");
  return status;
}

} // namespace

namespace {

// The levels evaluated afresh from the diagnostic report; the stored record when there is none
// or the evaluation fails (the failure goes to the service log).
AccessibilityLevelsReport current_levels(const Json &cached, const Json &mvp,
                                         const std::string &profile) {
  // A report that is not an object cannot be re-evaluated, so the stored levels are shown.
  if (mvp.is_object()) {
    try {
      return build_accessibility_levels(mvp, Json(), profile, true);
    } catch (const std::exception &e) {
      std::cerr << "Stufen von Prüfung " << json_text_or(json_member(cached, "check_id"), "?")
                << " nicht neu bewertet (gespeicherter Stand wird gezeigt): " << e.what()
                << std::endl;
    }
  }
  // Also reached after a logged evaluation failure.
  return AccessibilityLevelsReport::from_dict(json_member(cached, "levels"));
}

QualityLevel quality_level_row(const LevelEvaluation &entry, const ChecksText &texts) {
  QualityLevel row;
  row.level = entry.level;
  // "reached" wins over everything. Level 1 is the manual review, so when not reached it is
  // "not_documented" rather than open.
  if (entry.achieved) {
    row.status = "reached";
  } else if (row.level == 1) {
    row.status = "not_documented";
  } else {
    row.status = "open";
    // A level whose requirement on a lower level has not passed is "blocked". For example, level 2
    // with "level_3_achieved" failing shows blocked rather than open.
    for (const LevelRequirement &r : entry.requirements) {
      if ((r.key == "level_2_achieved" || r.key == "level_3_achieved" ||
           r.key == "level_4_achieved") &&
          r.status != REQ_PASS) {
        row.status = "blocked";
      }
    }
  }
  if (!entry.next_step_hint_de.empty()) {
    // The German hint text itself is part of the translation key and serves as the fallback.
    row.next_step_hint =
        texts.ct("level_hints." + entry.next_step_hint_de, entry.next_step_hint_de);
  }
  std::string title = texts.ct("level_titles.level_" + std::to_string(row.level), "");
  if (title.empty()) {
    // Title precedence: translation, then short label, then full name.
    title = !entry.short_label_de.empty() ? entry.short_label_de : entry.name_de;
  }
  row.title = upper_first(title);
  row.description = _level_short_description(row.level, texts);
  // Requirements without a key are skipped; every other requirement becomes a row.
  for (const LevelRequirement &r : entry.requirements) {
    if (r.key.empty()) {
      continue;
    }
    LevelRequirementRow requirement;
    requirement.key = r.key;
    requirement.label = !r.label_de.empty() ? r.label_de : r.key;
    // An empty status becomes "not evaluated", and any severity other than the hint severity is
    // shown as an error.
    requirement.status = !r.status.empty() ? r.status : REQ_NOT_EVALUATED;
    requirement.status_label = req_status_label_de(requirement.status);
    requirement.severity = r.severity == REQ_SEVERITY_HINT ? "hint" : "error";
    if (r.rationale && !r.rationale->empty()) {
      requirement.rationale = *r.rationale;
    }
    row.requirements.push_back(std::move(requirement));
  }
  return row;
}

} // namespace

OverviewViewModel _build_overview(const Json &cached, const CheckStore &store,
                                  const ChecksText &texts) {
  OverviewViewModel view;
  const std::string profile = profile_of(cached);
  const Json &mvp = json_member(cached, "mvp_report");
  // The same levels report drives both the PDF/UA state below and the WCAG result, which needs
  // this pass.
  const AccessibilityLevelsReport levels = current_levels(cached, mvp, profile);
  const bool pass = levels.overall_pdfua_pass;
  view.pdfua_status = pass ? "conform" : "non_conform";
  view.pdfua_status_label =
      pass ? texts.ct("status_labels.pdfua_conform", "PDF/UA-1:\nerfüllt")
           : texts.ct("status_labels.pdfua_nonconform", "PDF/UA-1:\nnicht erfüllt");
  view.pdfua_status_caveat =
      pass ? texts.ct("caveats.pdfua_pass",
                      "Maschinelle Prüfung bestanden. Vollständige PDF/UA-1-Konformität nach ISO "
                      "14289-1 erfordert zusätzlich die Sichtprüfung (Stufe 1).")
           : texts.ct("caveats.pdfua_fail",
                      "Die maschinell prüfbaren Anforderungen des aktiven Prüfprofils sind nicht "
                      "vollständig erfüllt. Siehe Befunde-Tab.");
  view.active_profile = profile;
  view.active_profile_label = texts.profile_label(profile);

  for (const LevelEvaluation &entry : levels.levels) {
    // Levels outside 1 to 4 are ignored. Level 4 gets its own slot; levels 1 to 3 keep the
    // report's order.
    if (entry.level < 1 || entry.level > 4) {
      continue;
    }
    QualityLevel row = quality_level_row(entry, texts);
    if (row.level == 4) {
      view.level_4 = std::move(row);
    } else {
      view.quality_levels.push_back(std::move(row));
    }
  }

  if (const auto &alt = levels.level_4_alternative_profile) {
    AlternativeProfileStatus other;
    // The alternative is always the profile that is not active.
    other.profile = profile == "basic" ? "strict" : "basic";
    other.profile_label = texts.profile_label(other.profile);
    const bool achieved = alt->achieved;
    other.status = achieved ? "conform" : "non_conform";
    other.status_label = "PDF/UA-1-" + other.profile_label + " " +
                         (achieved ? texts.ct("status_labels.conform", "erfüllt")
                                   : texts.ct("status_labels.non_conform", "nicht erfüllt"));
    // Only for the strict alternative are the rules counted that block only in the strict profile.
    if (other.profile == "strict") {
      const Json &summary = json_member(
          json_member(json_member(mvp, "sections"), "verapdf_external_validation"), "summary");
      Json keys = json_member(summary, "failed_test_numbers");
      // Failed test numbers are preferred; the bare clauses are used only when that list is
      // missing or empty. Classification accepts both forms.
      if (!keys.is_array() || keys.empty()) {
        keys = json_member(summary, "failed_clauses");
      }
      for (const Json &k : keys.is_array() ? keys : Json::array()) {
        // Non-text entries are skipped, and a key listed twice is counted twice.
        if (k.is_string() && classify_verapdf_key(k.get<std::string>()).tier == "verapdf_strict") {
          ++other.extra_findings_count;
        }
      }
    }
    view.alternative_profile_status = other;
  }

  if (const Json &wcag = json_member(cached, "wcag");
      wcag.is_object() && json_member(wcag, "enabled") == true) {
    view.wcag_status = wcag_status_from(wcag, pass, texts);
  }

  if (const Json &health = json_member(cached, "pdf_health");
      health.is_object() && !health.empty()) {
    PdfHealth h;
    // Only an explicit false marks the file as not loadable; a missing flag counts as loadable.
    h.loadable = json_member(health, "loadable") != false;
    if (const Json &reason = json_member(health, "reason"); reason.is_string()) {
      h.reason = reason.get<std::string>();
    }
    for (const Json &p : json_member(health, "pages_rendered").is_array() ? health["pages_rendered"]
                                                                          : Json::array()) {
      if (p.is_number_integer()) {
        h.sample_pages_rendered.push_back(p.get<int>());
      }
    }
    for (const Json &p :
         json_member(health, "pages_failed").is_array() ? health["pages_failed"] : Json::array()) {
      // Failed pages are objects with a "page" number; entries without an integer page, or with
      // page 0, are left out.
      if (const Json &page = json_member(p, "page");
          page.is_number_integer() && page.get<int>() != 0) {
        h.sample_pages_failed.push_back(page.get<int>());
      }
    }
    for (const char *key : {"pdf_reader_status", "pdf_reader_reason"}) {
      if (const Json &v = json_member(health, key); v.is_string()) {
        (std::string(key) == "pdf_reader_status" ? h.pdf_reader_status : h.pdf_reader_reason) =
            v.get<std::string>();
      }
    }
    if (const Json &notes = json_member(health, "decode_warnings"); notes.is_array()) {
      for (const Json &note : notes) {
        if (note.is_string()) {
          h.decode_warnings.push_back(note.get<std::string>());
        }
      }
    }
    view.pdf_health = h;
  }

  const Json &validator = json_member(json_member(mvp, "sections"), "verapdf_external_validation");
  // Only JSON true counts as available, so a missing section shows the engine as unavailable.
  view.engine_available = json_member(validator, "available") == true;
  if (!view.engine_available) {
    std::string reason;
    for (const Json &w :
         json_member(validator, "warnings").is_array() ? validator["warnings"] : Json::array()) {
      if (w.is_string()) {
        // Text warnings are joined with " | ", for example ["a", "b"] gives "a | b". With none, a
        // fixed German message is used.
        reason += (reason.empty() ? "" : " | ") + w.get<std::string>();
      }
    }
    view.engine_unavailable_reason =
        reason.empty() ? "veraPDF-Engine ist auf diesem System nicht erreichbar." : reason;
  }
  if (const Json &engine = json_member(validator, "engine");
      engine.is_object() && json_member(engine, "name").is_string()) {
    // Only the name is required. The version is passed on as stored, and "complete" is true only
    // for JSON true.
    view.validator_engine = {{"name", engine["name"]},
                             {"version", json_member(engine, "version")},
                             {"complete", json_member(engine, "complete") == true}};
  }
  if (auto pdfua2 = _pdfua2_status(cached, texts)) {
    view.pdfua2_status = std::move(*pdfua2);
  }
  view.file_meta = _file_meta_from_cached(cached);
  // This rebuilds the findings view, with its store reads and producers, on every overview
  // request.
  view.findings_summary = _summary_from_cached(cached, store, texts);
  return view;
}

} // namespace zelvora::services
