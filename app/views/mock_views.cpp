/*
 * Builds fixed sample view models for the findings, overview and structure screens from hard-coded
 * German content about a fictional municipal gazette, without reading any PDF or detector output.
 * Each builder takes the active profile and the text catalogue. mock_findings assembles four
 * sample cards and passes them through route_findings. mock_overview calls mock_findings, so its
 * findings summary comes from the same cards rather than from separate constants. The builders
 * share no state and can be called in any order.
 */
#include "mock_views.hpp"

#include "check_views.hpp"

namespace zelvora::services {

namespace {

// Fills the fields shared by every sample card. Each card starts as an error with belegklasse
// "wortlaut" and one ISO 14289-1 reference built from `ref`, so a caller that needs another
// severity must overwrite it afterwards. Strings and locations are taken by value and moved into
// the card.
FindingItem sample_card(std::string id, std::string title, std::string description,
                        std::string repair, std::string ref, long long count,
                        std::vector<FindingLocation> locations, const ChecksText &texts) {
  FindingItem card;
  card.id = std::move(id);
  card.severity = "error";
  card.severity_label = texts.ct("severity_labels.error", "Fehler");
  card.title = std::move(title);
  card.description = std::move(description);
  card.repair_hint = std::move(repair);
  card.count = count;
  card.belegklasse = "wortlaut";
  card.standards = {{"ISO 14289-1", std::move(ref)}};
  card.locations = std::move(locations);
  return card;
}

} // namespace

FindingsViewModel mock_findings(const std::string &profile, const ChecksText &texts) {
  std::vector<FindingItem> cards;
  // In every card here, `count` equals the number of locations passed, for example 3 with three
  // pages. A std::nullopt as a location's second field leaves that field empty, as for the image
  // object on page 5.
  cards.push_back(sample_card(
      "verapdf-0-7-1--3", "Nicht getaggter Inhalt",
      "Inhalt ist weder als Artefakt markiert noch als echter Inhalt getaggt. Screenreader lesen "
      "ihn nicht vor oder an falscher Stelle.",
      "Kopf- und Fußzeilen als Artefakt kennzeichnen, übrigen Inhalt in den Tag-Baum aufnehmen.",
      "§7.1::3", 3,
      {{1, "Amtsblatt der Stadt Musterstadt",
        "Inhalt ist weder als Artefakt markiert noch als "
        "echter Inhalt getaggt.",
        "Nicht getaggter Text"},
       {2, "Seite 2 von 12",
        "Inhalt ist weder als Artefakt markiert noch als echter Inhalt getaggt.",
        "Nicht getaggter Text"},
       {5, std::nullopt, "Inhalt ist weder als Artefakt markiert noch als echter Inhalt getaggt.",
        "Nicht getaggtes Bildobjekt"}},
      texts));
  cards.push_back(sample_card(
      "verapdf-1-7-3--1", "Abbildung ohne Alternativtext",
      "Eine Abbildung hat keinen Alternativtext; blinde Nutzerinnen und Nutzer erfahren nicht, "
      "was sie zeigt.",
      "Im Tag-Baum der Abbildung einen Alternativtext (/Alt) geben, der ihren Inhalt beschreibt.",
      "§7.3::1", 1, {{4, "Lageplan Neubaugebiet Süd", "Abbildung ohne Alternativtext", "Figure"}},
      texts));
  auto links = sample_card(
      "verapdf-2-7-18-1--2", "Link ohne Alternativtext",
      "Einem Link fehlt die Beschreibung (/Contents), die Screenreader vorlesen.",
      "Für jeden Link einen beschreibenden /Contents-Eintrag setzen.", "§7.18.1::2", 2,
      {{3, std::nullopt, "Diesem Link fehlt ein Alternativtext.",
        "Link/Feld: „www.musterstadt.de“"},
       {7, std::nullopt, "Diesem Link fehlt ein Alternativtext.", "Link/Feld: „Antragsformular“"}},
      texts);
  cards.push_back(std::move(links));
  auto lang =
      sample_card("verapdf-3-7-2--34", "Sprache eines Textabschnitts fehlt",
                  "Für einen englischsprachigen Absatz ist keine Sprache angegeben.",
                  "Am Absatz /Lang (en) setzen.", "§7.2::34", 1,
                  {{9, "Summary of the budget plan", "Sprache nicht angegeben", "P"}}, texts);
  // This is the only card changed after sample_card, and it must happen before the push. The label
  // is read again under the hint key so that it matches the new severity, and strict_only is set
  // on this card alone.
  lang.severity = "hint";
  lang.severity_label = texts.ct("severity_labels.hint", "Hinweis");
  lang.strict_only = true;
  cards.push_back(std::move(lang));
  // The routed view gets its profile labels only afterwards, so they must be set on the returned
  // view rather than on the cards. The third argument to route_findings is passed empty. The
  // manual profile label is fixed text.
  FindingsViewModel view = route_findings(cards, profile, {});
  view.active_profile_label = texts.profile_label(profile);
  view.manual_profile_label = "BMUV-Handbuch (Standard)";
  return view;
}

OverviewViewModel mock_overview(const std::string &profile, const ChecksText &texts) {
  OverviewViewModel view;
  view.pdfua_status = "non_conform";
  view.pdfua_status_label = texts.ct("status_labels.pdfua_nonconform", "PDF/UA-1:\nnicht erfüllt");
  view.pdfua_status_caveat = texts.ct(
      "caveats.pdfua_fail", "Die maschinell prüfbaren Anforderungen des aktiven "
                            "Prüfprofils sind nicht vollständig erfüllt. Siehe Befunde-Tab.");
  view.active_profile = profile;
  view.active_profile_label = texts.profile_label(profile);
  // Only "basic" yields "strict" as the alternative; any other value, including an unknown one,
  // yields "basic". The last field of the status below is then 1 for "strict" and 0 otherwise.
  const std::string other = profile == "basic" ? "strict" : "basic";
  view.alternative_profile_status =
      AlternativeProfileStatus{other, texts.profile_label(other), "non_conform",
                               "PDF/UA-1-" + texts.profile_label(other) + " " +
                                   texts.ct("status_labels.non_conform", "nicht erfüllt"),
                               other == "strict" ? 1 : 0};
  view.file_meta = {"amtsblatt-2026-11.pdf",
                    "Amtsblatt der Stadt Musterstadt, November 2026",
                    12,
                    "de-DE",
                    true,
                    412,
                    845,
                    "2026-12-15T09:30:00"};
  // The levels are listed from 3 down to 1 with empty descriptions. The loop below fills each
  // description from the catalogue by level number.
  view.quality_levels = {{3, "Grundlegende Taggingstruktur (maschinell)", "", "blocked",
                          texts.ct("level_hints.hint_level4_required", "hint_level4_required")},
                         {2, "Gute Taggingstruktur (maschinell)", "", "blocked",
                          texts.ct("level_hints.hint_level3_required", "hint_level3_required")},
                         {1, "Gute Taggingstruktur mit Sichtprüfung", "", "not_documented",
                          texts.ct("level_hints.hint_level2_fail", "hint_level2_fail")}};
  for (QualityLevel &level : view.quality_levels) {
    level.description = _level_short_description(level.level, texts);
  }
  // Deriving the summary from mock_findings keeps the overview's counts equal to those of the
  // findings screen for the same profile. It rebuilds all cards on every call.
  const FindingsViewModel findings = mock_findings(profile, texts);
  view.findings_summary = {findings.total_finding_types, findings.total_instances,
                           findings.error_count, findings.hint_count, findings.open_count};
  view.pdf_health = PdfHealth{true, std::nullopt, {1, 2, 11}, {}, std::nullopt, std::nullopt};
  view.validator_engine = {{"name", "verapdf"}, {"version", "1.26.2"}, {"complete", true}};
  return view;
}

StructureViewModel mock_structure(const std::string &profile, const ChecksText &texts) {
  StructureViewModel view;
  view.active_profile = profile;
  view.active_profile_label = texts.profile_label(profile);
  view.file_name = "amtsblatt-2026-11.pdf";
  // The tree is built from the leaves up, and children are copied into their parents. A node must
  // therefore be complete before it is assigned: changing `item` after it has been copied into
  // `list` would not reach the copy.
  StructureNode root{"doc", "Document"};
  root.attributes = {{"Lang", "de-DE"}};
  StructureNode h1{"doc-0", "H1", 1, "Amtsblatt der Stadt Musterstadt"};
  StructureNode p{"doc-1", "P", 1, "Bekanntmachungen der Stadtverwaltung für den Monat November."};
  StructureNode list{"doc-2", "L", 2};
  StructureNode item{"doc-2-0", "LI", 2};
  item.children = {StructureNode{"doc-2-0-0", "Lbl", 2, "1."},
                   StructureNode{"doc-2-0-1", "LBody", 2, "Haushaltssatzung 2027"}};
  list.children = {item};
  StructureNode figure{"doc-3", "Figure", 4};
  figure.attributes = {{"Alt", "Lageplan des Neubaugebiets Süd"}};
  figure.image_xobject = "Im1";
  StructureNode table{"doc-4", "Table", 6};
  StructureNode row{"doc-4-0", "TR", 6};
  StructureNode th{"doc-4-0-0", "TH", 6, "Haushaltsjahr"};
  th.attributes = {{"Scope", "Column"}};
  row.children = {th, StructureNode{"doc-4-0-1", "TD", 6, "2027"}};
  table.children = {row};
  root.children = {h1, p, list, figure, table};
  view.root = root;
  // This is a literal rather than a count taken from the tree, so adding or removing nodes above
  // requires changing it too.
  view.total_nodes = 11;
  return view;
}

} // namespace zelvora::services
