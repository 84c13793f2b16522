/*
 * Tests the cards built from extra-check findings and from tag-nesting violations. xt_report wraps
 * each check's findings as an enabled section under extra_recommendations and stores a declared
 * PDF/UA part in the metadata section. xt_all_sections adds the lookup caches and at least one
 * finding for each check in kXtAllSections. Tests compare the card fields, the place strings from
 * card_places, verdict blocks, text language and routing through ui_section_for.
 */
#include "views/extra_cards.hpp"
#include "services/analysis_run.hpp"
#include "test_support.hpp"

#include "card_places.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

// A cached report with the given extra-check sections (each enabled) and report sections.
Json xt_report(const Json &findings_by_section, Json sections = Json::object(),
               Json part = nullptr) {
  // Every check passed in becomes enabled and available. Disabled or malformed sections are built
  // inline by the tests that need them.
  Json extras = Json::object();
  for (const auto &[key, findings] : findings_by_section.items()) {
    extras[key] = {{"enabled", true}, {"available", true}, {"findings", findings}};
  }
  // metadata_diagnostics is always overwritten, so a caller-supplied section of that name is
  // replaced. A null part means no part is declared.
  sections["metadata_diagnostics"] = {
      {"summary", {{"metadata_summary", {{"pdfua_identifier", {{"part", part}}}}}}}};
  return {{"check_id", "abc123"},
          {"active_profile", "basic"},
          {"mvp_report", {{"sections", sections}}},
          {"extra_recommendations", extras}};
}

using test::card_places;

// Linear search by id. Throwing makes a missing card fail the test instead of returning a dangling
// reference.
const FindingItem &xt_card(const std::vector<FindingItem> &cards, const std::string &id) {
  for (const FindingItem &card : cards) {
    if (card.id == id) {
      return card;
    }
  }
  throw std::runtime_error("no card " + id);
}

// One finding or more for every extra check, shaped as the checks and the merge write them.
const char *kXtAllSections = R"({
  "intra_document_destinations": [
    {"page": 3, "annotation_index": 0, "link_text": "Kapitel 2", "target_page": 7,
     "target_text_preview": "2 Methoden", "is_in_toc": false},
    {"page": 2, "annotation_index": 1, "link_text": null, "target_page": 5,
     "target_text_preview": null, "is_in_toc": false},
    {"page": 0, "annotation_index": 0, "link_text": "ohne Seite", "is_in_toc": false},
    {"page": 1, "annotation_index": 2, "link_text": "Einleitung", "target_page": null,
     "is_in_toc": true}],
  "note_reference_linking": [
    {"page": 4, "note_id": "fn1", "note_text_preview": "Siehe Quelle",
     "problem_code": "note_without_reference", "obj_id": 31}],
  "figure_placement_attribute": [
    {"page": 5, "alt_text_excerpt": "Logo", "structure_type": "Figure", "parent_role": "P",
     "context": "text_flow", "problem_code": "figure_in_text_flow", "obj_id": 20},
    {"page": 2, "alt_text_excerpt": null, "structure_type": "Note", "parent_role": "Sect",
     "context": "block", "problem_code": "note_without_placement", "obj_id": 40},
    {"page": null, "structure_type": "Figure", "context": "block"}],
  "l_in_p": [{"page": 1, "structure_path": "Document/P/L", "element": "L"}],
  "span_in_caption": [
    {"page": 6, "structure_path": "Document/Figure/Caption/Span", "problem_code": "span_in_caption",
     "parent_type": "Caption", "parent_text": "  Abb. 1 "}],
  "figure_with_substructure": [
    {"page": 2, "child_tag": "Sect", "figure_alt_excerpt": "Diagramm"},
    {"page": 3, "child_tag": "", "figure_alt_excerpt": null}],
  "toci_without_link": [
    {"page": 1, "mcid_count": 2, "structure_path": "/Document/TOC/TOCI",
     "text_excerpt": "1 Einleitung"},
    {"page": 1, "mcid_count": 0, "structure_path": "/Document/TOC/TOCI", "text_excerpt": null}],
  "toci_link_target": [
    {"page": 1, "dest_name": "", "fit_type": "/Fit", "toci_text": "2 Methoden", "kind": "whole_page"},
    {"page": 1, "dest_page": 7, "dest_y": 700.0, "offset": 34, "reason": "position",
     "src_text": "3 Ergebnisse", "kind": "wrong_position"},
    {"page": 1, "dest_page": null, "offset": null, "reason": "position", "kind": "wrong_position"}],
  "container_in_link": [
    {"page": 8, "child_tag": "Sect", "structure_path": "/Document/P/Link/Sect"}],
  "link_placement": [
    {"page": 9, "element_tag": "Link", "parent_tag": "Sect", "structure_path": "/Document/Sect/Link",
     "link_text": "https://example.org"},
    {"page": 9, "element_tag": "Link", "parent_tag": "Div", "structure_path": "/Document/Div/Link",
     "link_text": null}],
  "tagged_content_out_of_bounds": [
    {"page": 2, "text_preview": "Randnotiz", "side": "rechts"},
    {"page": 3, "text_preview": "", "side": "schräg"}],
  "annotation_contents": [
    {"page": 2, "annot_index": 1, "subtype": "Link"},
    {"page": 2, "annot_index": 4, "subtype": "Widget"},
    {"page": 5, "annot_index": 0, "subtype": "Link"}],
  "duplicate_mcid": [{"page": 4, "mcid": 7, "count": 3}],
  "content_stream_syntax": [{"page": 1, "issue": "bt_et", "open_count": 3, "close_count": 1}],
  "form_color_without_cs": [
    {"page": 2, "xobject_id": 15, "op_count": 4}, {"page": 3, "xobject_id": null, "op_count": 1}],
  "mcid_reference_without_content": [
    {"page": 6, "mcid": 12, "struct_type": "P", "tag_path": "Document[1]>P[3]"}]
})";

// The view lookup cache is keyed by object id: "40" supplies the note text for the placement
// finding with obj_id 40. The annotation cache key "2:1" is page:annot_index and names the link
// annotation #1 on page 2.
Json xt_all_sections(Json part = nullptr) {
  Json sections = Json::object();
  sections["view_lookup_cache"] = {
      {"available", true}, {"struct_elements", {{"40", {{"page", 2}, {"text", "Fußnotentext"}}}}}};
  sections["annotation_text_cache"] = {{"available", true}, {"index", {{"2:1", "Zur Startseite"}}}};
  return xt_report(Json::parse(kXtAllSections), sections, part);
}

// Expects 17 cards in a fixed order. The intra-document links split into a body card and a TOC
// card by is_in_toc, and the footnote card is keyed by its problem code.
TEST(ExtraCards, CompleteCardSetOfEverySection) {
  const auto cards = _extra_recommendation_items(xt_all_sections(), ChecksText("de"));
  struct Expected {
    std::string id, severity, label, evidence;
    long long count;
    std::string title;
    bool not_in_dach, verdict;
    std::vector<std::string> places;
  };
  const std::string z = "Zusatzprüfung";
  const std::string note_hint = "Hinweis: Marker im Text via /Ref auf das Note-Tag verweisen.";
  const std::vector<Expected> expected = {
      {"extra-intra-doc-body",
       "hint",
       z,
       "marktstandard",
       2,
       "Interne Links im Hauptteil verweisen auf das falsche Ziel",
       true,
       false,
       {"2|Link (Text nicht extrahierbar) → Seite 5 (kein Textauszug verfügbar)|-|-",
        "3|Link „Kapitel 2“ → Seite 7: „2 Methoden“|-|Kapitel 2"}},
      {"extra-intra-doc-toc",
       "hint",
       z,
       "marktstandard",
       1,
       "Inhaltsverzeichnis: 1 Links zeigen auf Seiten statt Strukturelemente",
       true,
       false,
       {"1|Link „Einleitung“ → Sprungziel nicht aufgelöst|-|Einleitung"}},
      {"extra-note-note_without_reference",
       "hint",
       z,
       "marktstandard",
       1,
       "1 Fußnote ohne nachweisbaren Verweis im Text",
       false,
       true,
       {"4|Note „fn1“: kein Reference-Tag verweist per /Ref auf diese Note.|" + note_hint +
        "|Siehe Quelle"}},
      {"extra-figure-placement-all",
       "hint",
       z,
       "marktstandard",
       3,
       "3 Figure/Note ohne /Placement-Konvention",
       false,
       true,
       {"2|Note-Tag ohne /Placement-Attribut||Fußnotentext",
        "5|Figure als direktes Kind von P – Konvention: freistehendes Element /Placement "
        "/Block||Logo"}},
      {"extra-l-in-p-all",
       "hint",
       z,
       "marktstandard",
       1,
       "1 Liste als direktes Kind eines Absatzes",
       false,
       true,
       {"1|Liste unter P (Pfad: Document/P/L)||-"}},
      {"extra-span-in-caption-all",
       "hint",
       z,
       "marktstandard",
       1,
       "1 Span als direktes Kind einer Caption",
       false,
       true,
       {"6|Span unter Caption (Pfad: Document/Figure/Caption/Span)||Abb. 1"}},
      {"extra-figure-with-substr-all",
       "hint",
       z,
       "marktstandard",
       2,
       "2 Figures mit Container-Sub-Tags",
       false,
       true,
       {"2|Figure enthält Sect||Diagramm", "3|Figure enthält ?||-"}},
      {"extra-toci-without-link-all",
       "hint",
       z,
       "marktstandard",
       2,
       "2 TOCIs ohne Link-Element",
       false,
       true,
       {"1|TOCI ohne Link – 1 Einleitung||1 Einleitung",
        "1|TOCI ohne Link (Pfad: /Document/TOC/TOCI)||-"}},
      {"extra-toci-link-target-all",
       "hint",
       z,
       "marktstandard",
       3,
       "3 TOC-Einträge verweisen auf das falsche Ziel",
       false,
       true,
       {"1|Link zielt auf die ganze Seite (/Fit) statt die Überschrift||2 Methoden",
        "1|Link zielt auf Seite 7 ~34pt neben der Überschrift||3 Ergebnisse",
        "1|Link zielt neben die Überschrift||-"}},
      {"extra-container-in-link-all",
       "hint",
       z,
       "marktstandard",
       1,
       "1 Link mit Block-Container als Sub-Tag",
       false,
       true,
       {"8|Link mit Sect als Sub-Tag (Pfad: /Document/P/Link/Sect)||-"}},
      {"extra-link-placement-all",
       "hint",
       z,
       "marktstandard",
       2,
       "2 block-platzierte Links ohne /Placement",
       false,
       true,
       {"9|Link auf https://example.org – direkt unter Sect ohne /Placement (Pfad: "
        "/Document/Sect/Link)||https://example.org",
        "9|Link direkt unter Div ohne /Placement (Pfad: /Document/Div/Link)||-"}},
      {"extra-tagged-content-out-of-bounds-all",
       "hint",
       z,
       "marktstandard",
       2,
       "2 getaggte Inhalte außerhalb der Seitenbegrenzung",
       false,
       true,
       {"2|Getaggter Text (rechts außerhalb): Randnotiz||Randnotiz",
        "3|Getaggter Inhalt (außerhalb)||-"}},
      {"extra-duplicate-mcid-all",
       "hint",
       z,
       "marktstandard",
       1,
       "1 doppelte MCID (Marked-Content-ID)",
       false,
       false,
       {"4|MCID 7 ist auf dieser Seite 3× vergeben||-"}},
      {"pdfua-warn-content-stream-syntax",
       "error",
       "Fehler",
       "wortlaut",
       1,
       "1 unausgeglichenes Operator-Paar im Content-Stream",
       false,
       false,
       {"1|BT ↔ ET: 2× fehlender ET-Operator||-"}},
      {"extra-form-color-without-cs-all",
       "hint",
       z,
       "marktstandard",
       2,
       "2 Form-XObjects setzen Farbe ohne Farbraum",
       false,
       false,
       {"2|Form-XObject (#15): 4× Farboperator ohne gesetzten Farbraum||-",
        "3|Form-XObject: 1× Farboperator ohne gesetzten Farbraum||-"}},
      {"extra-mcid-reference-without-content-all",
       "error",
       z,
       "marktstandard",
       1,
       "1 Strukturverweis ohne Inhalt (tote MCID)",
       false,
       false,
       {"6|Document[1]>P[3] · MCID 12 nicht im Content-Stream der Seite||-"}},
      {"extra-annotation-contents",
       "hint",
       "Warnung",
       "funktion",
       3,
       "3 Anmerkungen ohne /Contents-Beschreibung",
       false,
       true,
       {"2|Link-Anmerkung #1: „Zur Startseite“|-|Zur Startseite", "2|Widget-Anmerkung #4|-|-",
        "5|Link-Anmerkung #0|-|-"}},
  };
  ASSERT_EQ(cards.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const FindingItem &card = cards[i];
    const Expected &e = expected[i];
    EXPECT_EQ(card.id, e.id) << i;
    EXPECT_EQ(card.severity, e.severity) << e.id;
    EXPECT_EQ(card.severity_label, e.label) << e.id;
    EXPECT_EQ(card.belegklasse, e.evidence) << e.id;
    EXPECT_EQ(card.count, e.count) << e.id;
    EXPECT_EQ(card.title, e.title) << e.id;
    EXPECT_EQ(card.not_in_dach, e.not_in_dach) << e.id;
    EXPECT_EQ(card.extra_verdict.has_value(), e.verdict) << e.id;
    EXPECT_EQ(card.section, "") << e.id;
    EXPECT_EQ(card.profile_visibility, (std::vector<std::string>{"basic", "strict"})) << e.id;
    EXPECT_EQ(card_places(card), e.places) << e.id;
    // A verdict replaces the description and the references.
    EXPECT_EQ(card.description.has_value(), !e.verdict) << e.id;
    EXPECT_EQ(card.standards.empty(), e.verdict) << e.id;
  }
  // Routing by id: the content-stream card goes to the PDF/UA section, the rest to "extra".
  EXPECT_EQ(ui_section_for(xt_card(cards, "pdfua-warn-content-stream-syntax")), "pdfua");
  EXPECT_EQ(ui_section_for(xt_card(cards, "extra-mcid-reference-without-content-all")), "extra");

  const FindingItem &body = xt_card(cards, "extra-intra-doc-body");
  // With no part declared, the body card uses the PDF/UA-1 wording.
  EXPECT_EQ(*body.description,
            "Interne Querverweis-Links im Hauptteil zeigen mit einer Page Destination (Seite + "
            "Koordinaten) statt mit einer Structure Destination (Tag im Strukturbaum). "
            "Screenreader landen am Seitenanfang statt am Ziel-Tag. Diese Prüfung führt nur "
            "ZelvoraPDF durch – das DACH-Standardprogramm (PAC) zeigt sie bei PDF/UA-1 nicht. Bei "
            "PDF/UA-1 (ISO 14289-1 §7.9) ist es nicht normiert und ändert den Konformitäts-Status "
            "nicht; bei PDF/UA-2 wäre es ein Fehler nach §8.8.");
  EXPECT_EQ(body.standards.size(), 1u);
  EXPECT_EQ(body.standards[0].standard, "ISO 14289-2:2024");
  EXPECT_EQ(body.standards[0].ref, "§8.8");
  EXPECT_EQ(body.repair_hint->rfind("Sprungziel als Structure Destination setzen", 0), 0u);
  const FindingItem &syntax = xt_card(cards, "pdfua-warn-content-stream-syntax");
  ASSERT_EQ(syntax.standards.size(), 1u);
  EXPECT_EQ(syntax.standards[0].ref, "§9.4 (Text-Objekte)");
  // The duplicate-MCID card has an empty repair hint rather than none at all.
  EXPECT_EQ(xt_card(cards, "extra-duplicate-mcid-all").repair_hint, "");
  EXPECT_EQ(xt_card(cards, "extra-annotation-contents").repair_hint,
            "Im Tag-Editor / Acrobat-Eigenschaftsfenster den /Contents-Eintrag mit "
            "aussagekräftigem Text füllen.");
  // The whole card set serialises (the record layer accepts every value).
  for (const FindingItem &card : cards) {
    EXPECT_NO_THROW(card.to_json()) << card.id;
  }
}

// The German texts built into the code are those of the German strings file: without any
// strings file the cards come out byte for byte the same.
TEST(ExtraCards, BuiltInGermanTextsMatchTheStringsFile) {
  // Runs once with no part and once with part "2", because the card texts differ between the two.
  for (const Json &part : {Json(nullptr), Json("2")}) {
    const Json report = xt_all_sections(part);
    const auto as_json = [&report] {
      Json all = Json::array();
      for (const FindingItem &card : _extra_recommendation_items(report, ChecksText("de"))) {
        all.push_back(card.to_json());
      }
      return all;
    };
    const Json from_file = as_json();
    test::TempDir empty;
    // An empty strings directory forces the built-in texts. Resetting afterwards lets later tests
    // read the strings file again.
    ChecksText::set_directory(empty.path());
    const Json built_in = as_json();
    ChecksText::set_directory({});
    EXPECT_EQ(built_in.size(), 17u);
    // Both sets are serialised with the same indent so that the strings compare byte for byte.
    EXPECT_EQ(dump_json(built_in, 1), dump_json(from_file, 1)) << part.dump();
  }
}

TEST(ExtraCards, DeclaredPdfUaPartDecidesTheLinkAndNoteSeverity) {
  struct Case {
    Json part;
    std::optional<std::string> detected;
  };
  // Part 2 is accepted as a string, a padded string or a number. "1" is detected as 1, while null
  // and "3" give no part.
  for (const Case &c : std::vector<Case>{{"2", "2"},
                                         {" 2 ", "2"},
                                         {2, "2"},
                                         {"1", "1"},
                                         {nullptr, std::nullopt},
                                         {"3", std::nullopt}}) {
    const Json report = xt_all_sections(c.part);
    EXPECT_EQ(_detect_pdfua_part(report), c.detected) << c.part.dump();
    const bool ua2 = c.detected == "2";
    const auto cards = _extra_recommendation_items(report, ChecksText("de"));
    const FindingItem &body = xt_card(cards, "extra-intra-doc-body");
    // Only a detected part 2 turns the body card into an error with the strict evidence class that
    // the DACH tools also show.
    EXPECT_EQ(body.severity, ua2 ? "error" : "hint") << c.part.dump();
    EXPECT_EQ(body.severity_label, ua2 ? "Fehler" : "Zusatzprüfung");
    EXPECT_EQ(body.belegklasse, ua2 ? "wortlaut" : "marktstandard");
    EXPECT_EQ(body.not_in_dach, !ua2);
    EXPECT_NE(body.description->find(ua2 ? "Dieses Dokument deklariert PDF/UA-2. ISO 14289-2 §8.8"
                                         : "Diese Prüfung führt nur ZelvoraPDF durch"),
              std::string::npos);
    const FindingItem &toc = xt_card(cards, "extra-intra-doc-toc");
    // The TOC link card stays a hint whatever the part; only its DACH flag follows the part.
    EXPECT_EQ(toc.severity, "hint");
    EXPECT_EQ(toc.belegklasse, "marktstandard");
    EXPECT_EQ(toc.not_in_dach, !ua2);
    // Under PDF/UA-2 the footnote card is an error and keeps its texts instead of the verdict.
    const FindingItem &note = xt_card(cards, "extra-note-note_without_reference");
    EXPECT_EQ(note.severity, ua2 ? "error" : "hint");
    EXPECT_EQ(note.extra_verdict.has_value(), !ua2);
    // Under part 2 the footnote card carries three standard references instead of none.
    EXPECT_EQ(note.standards.size(), ua2 ? 3u : 0u);
    EXPECT_FALSE(note.not_in_dach);
  }
  // The part can come from the XMP summary as well.
  Json xmp = xt_all_sections();
  // The XMP summary's pdfua_part is used when the catalog metadata declares no part.
  xmp["mvp_report"]["sections"]["metadata_diagnostics"]["summary"]["xmp_metadata_summary"] = {
      {"pdfua_part", "2"}};
  EXPECT_EQ(_detect_pdfua_part(xmp), "2");
}

TEST(ExtraCards, FootnoteCardsPerProblemCodeInOrderOfFirstOccurrence) {
  // Three findings with two problem codes give two cards, ordered by the first occurrence of each
  // code.
  Json findings = Json::parse(R"([
    {"page": 3, "note_id": null, "note_text_preview": "Erste", "problem_code": "note_without_id"},
    {"page": 5, "note_id": "n7", "note_text_preview": null, "problem_code": "note_without_reference",
     "obj_id": 71},
    {"page": null, "note_id": null, "note_text_preview": "", "problem_code": "note_without_id"}])");
  Json sections = Json::object();
  // The note's text from the stored tree, found by its /ID.
  sections["structure_tree_summary"] = Json::parse(R"({"tree": {
    "structure_type": "Document", "role": null, "text": null, "attributes": {}, "children": [
      {"structure_type": "FENote", "role": null, "text": "Fußnote sieben",
       "attributes": {"id": "n7"}, "children": []}]}})");
  // The n7 finding has no preview, so its sample is the FENote text found in the stored tree by
  // the id attribute.
  const auto cards = _extra_recommendation_items(
      xt_report({{"note_reference_linking", findings}}, sections), ChecksText("de"));
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].id, "extra-note-note_without_id");
  EXPECT_EQ(cards[0].title, "2 Fußnoten ohne ID-Attribut");
  EXPECT_EQ(cards[0].count, 2);
  EXPECT_EQ(cards[1].id, "extra-note-note_without_reference");
  EXPECT_EQ(cards[1].title, "1 Fußnote ohne nachweisbaren Verweis im Text");
  const std::string hint = "Hinweis: Marker im Text via /Ref auf das Note-Tag verweisen.";
  EXPECT_EQ(
      card_places(cards[0]),
      (std::vector<std::string>{"3|Note „(ohne ID)“: Note-Tag ohne /ID-Eintrag.|" + hint + "|Erste",
                                "-|Note „(ohne ID)“: Note-Tag ohne /ID-Eintrag.|" + hint + "|-"}));
  EXPECT_EQ(card_places(cards[1]),
            (std::vector<std::string>{"5|Note „n7“: kein Reference-Tag verweist per /Ref auf diese "
                                      "Note.|" +
                                      hint + "|Fußnote sieben"}));
}

TEST(ExtraCards, ListsAndTablesInParagraphsNameWhatTheyFound) {
  // Returns a marker string when the findings do not produce exactly one card.
  const auto title = [](const std::vector<std::string> &elements) {
    Json findings = Json::array();
    for (const std::string &e : elements) {
      findings.push_back({{"page", 1}, {"structure_path", "Document/P/" + e}, {"element", e}});
    }
    const auto cards =
        _extra_recommendation_items(xt_report({{"l_in_p", findings}}), ChecksText("de"));
    return cards.size() == 1 ? cards[0].title : std::string("(keine Karte)");
  };
  // Mixed L and Table findings give the combined noun. A single kind gets its own singular or
  // plural.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"Table", "L", "L"}, "3 Listen/Tabellen als direktes Kind eines Absatzes"},
      {{"Table"}, "1 Tabelle als direktes Kind eines Absatzes"},
      {{"Table", "Table"}, "2 Tabellen als direktes Kind eines Absatzes"},
      {{"L"}, "1 Liste als direktes Kind eines Absatzes"},
      {{"L", "L"}, "2 Listen als direktes Kind eines Absatzes"},
  };
  for (const auto &[elements, expected] : cases) {
    EXPECT_EQ(title(elements), expected) << elements.size();
  }
}

TEST(ExtraCards, SpansNameTheirParents) {
  // Returns the title of the first card; at() throws if no card was built.
  const auto title = [](const std::vector<Json> &parents) {
    Json findings = Json::array();
    for (const Json &p : parents) {
      findings.push_back({{"page", 1}, {"structure_path", "Document/X/Span"}, {"parent_type", p}});
    }
    return _extra_recommendation_items(xt_report({{"span_in_caption", findings}}), ChecksText("de"))
        .at(0)
        .title;
  };
  // One finding names its parent with "einer".
  EXPECT_EQ(title({"BlockQuote"}), "1 Span als direktes Kind einer BlockQuote");
  // Several findings use "von" and list the distinct non-null parents joined by "oder"; a null
  // parent is dropped.
  EXPECT_EQ(title({"Caption", nullptr}), "2 Spans als direktes Kind von Caption");
  EXPECT_EQ(title({"Caption", "BlockQuote"}),
            "2 Spans als direktes Kind von Caption oder BlockQuote");
}

TEST(ExtraCards, ContentStreamPairs) {
  struct Case {
    Json finding;
    std::string detail;
  };
  // A missing issue falls back to the BMC/BDC and EMC pair. More closes than opens, 3 − 1 = 2,
  // reads as surplus closing operators. "5" as a string is read as a number, giving 5 − 4 = 1. An
  // unknown issue is shown verbatim with "?" as its operator.
  const std::vector<Case> cases = {
      {{{"page", 1}, {"issue", "bt_et"}, {"open_count", 3}, {"close_count", 1}},
       "BT ↔ ET: 2× fehlender ET-Operator"},
      {{{"page", 1}, {"open_count", 1}, {"close_count", 3}},
       "BMC/BDC ↔ EMC: 2× überschüssiger Schließ-Operator (kein BMC/BDC)"},
      {{{"page", 2}, {"issue", "q_q"}, {"open_count", "5"}, {"close_count", 4}},
       "q ↔ Q: 1× fehlender Q-Operator"},
      {{{"page", 2}, {"issue", "xy"}, {"open_count", 2}, {"close_count", 0}},
       "xy: 2× fehlender ?-Operator"},
  };
  Json findings = Json::array();
  std::vector<std::string> details;
  for (const Case &c : cases) {
    findings.push_back(c.finding);
    details.push_back(c.detail);
  }
  const auto cards = _extra_recommendation_items(xt_report({{"content_stream_syntax", findings}}),
                                                 ChecksText("de"));
  ASSERT_EQ(cards.size(), 1u);
  const FindingItem &card = cards[0];
  EXPECT_EQ(card.title, "4 unausgeglichene Operator-Paare im Content-Stream");
  EXPECT_EQ(card.severity, "error");
  EXPECT_EQ(ui_section_for(card), "pdfua");
  std::vector<std::string> shown;
  for (const FindingLocation &l : card.locations) {
    shown.push_back(*l.detail);
  }
  EXPECT_EQ(shown, details);
  // One reference per distinct norm, sorted as text; an unknown issue adds none.
  std::vector<std::string> refs;
  for (const StandardRef &s : card.standards) {
    EXPECT_EQ(s.standard, "ISO 32000-2");
    refs.push_back(s.ref);
  }
  // Sorted as text, "§14" comes before "§8", which comes before "§9".
  EXPECT_EQ(refs, (std::vector<std::string>{"§14.6 (Marked Content)", "§8.4.2 (Grafik-Zustand)",
                                            "§9.4 (Text-Objekte)"}));
}

TEST(ExtraCards, NoRecordOrNoUsableSectionGivesNoCards) {
  // A record without extra recommendations gives no cards.
  EXPECT_TRUE(_extra_recommendation_items(Json::object(), ChecksText("de")).empty());
  Json report = xt_all_sections();
  report["extra_recommendations"] = Json::object();
  EXPECT_TRUE(_extra_recommendation_items(report, ChecksText("de")).empty());
  // What the analysis writes before the background checks ran: disabled entries only.
  report["extra_recommendations"] = disabled_extra_recommendations();
  EXPECT_TRUE(_extra_recommendation_items(report, ChecksText("de")).empty());
  // Disabled with findings, enabled without findings, malformed: nothing.
  report["extra_recommendations"] = {
      {"duplicate_mcid",
       {{"enabled", false}, {"findings", Json::array({{{"page", 1}, {"mcid", 2}}})}}},
      {"l_in_p", {{"enabled", true}, {"findings", Json::array()}}},
      {"container_in_link", {{"enabled", true}, {"findings", "kaputt"}}},
      {"span_in_caption", "kaputt"}};
  EXPECT_TRUE(_extra_recommendation_items(report, ChecksText("de")).empty());
}

// Puts the violations, with their count, into the tag-nesting section and replaces
// extra_recommendations with the given value.
Json xt_nesting_report(Json violations, Json extras) {
  Json report = xt_report(Json::object());
  report["mvp_report"]["sections"]["tag_nesting_validation"] = {
      {"available", true}, {"violation_count", violations.size()}, {"violations", violations}};
  report["extra_recommendations"] = std::move(extras);
  return report;
}

TEST(ExtraCards, TagNestingCardsWhateverTheExtraChecksHold) {
  // Three violations with two rule ids. The second has empty texts and a RoleMap role; the third
  // lacks most fields and has no parent tag.
  const Json violations = Json::parse(R"([
    {"rule_id": "td_in_table", "title_de": "TD direkt unter Table",
     "description_de": "Eine Tabellenzelle muss in einer Zeile stehen.", "repair_de": "TR einfügen.",
     "page": 2, "tag": "TD", "tag_role": null, "parent_tag": "Table",
     "structure_path": "Document/Table/TD", "element_text": "Zelle",
     "source_standard": "ISO 32000-2", "source_ref": "Annex L"},
    {"rule_id": "annex_l", "title_de": "", "description_de": "", "repair_de": "",
     "page": null, "tag": "Part", "tag_role": "Sect", "parent_tag": "P",
     "structure_path": "Document/P/Part", "element_text": null,
     "source_standard": "Matterhorn 1.1", "source_ref": "01-004"},
    {"rule_id": "td_in_table", "page": 3, "tag": "TD", "tag_role": "TD", "parent_tag": null,
     "structure_path": "TD"}])");
  // Empty, null and disabled extra sections all give the same two cards, so the nesting cards do
  // not depend on them.
  for (const Json &extras : {Json::object(), Json(nullptr), disabled_extra_recommendations()}) {
    const auto cards = _tag_nesting_items(xt_nesting_report(violations, extras), ChecksText("de"));
    ASSERT_EQ(cards.size(), 2u) << extras.dump();
    // Ascending rule ids.
    EXPECT_EQ(cards[0].id, "tag-nesting-annex_l");
    EXPECT_EQ(cards[0].title, "Tag-Verschachtelungs-Fehler");
    // Empty title, description and repair texts fall back to generic wording built from the
    // Matterhorn source.
    EXPECT_EQ(cards[0].description,
              "Matterhorn-Protocol 1.1 listet diese Verschachtelung als Tagging-Fehler.");
    EXPECT_EQ(cards[0].repair_hint, "");
    EXPECT_EQ(cards[0].standards.at(0).standard, "Matterhorn 1.1");
    // A role that differs from the tag is shown through the RoleMap. The hint column holds the
    // source standard and its reference.
    EXPECT_EQ(card_places(cards[0]),
              (std::vector<std::string>{"-|Part (RoleMap → Sect) steht direkt unter P. Pfad: "
                                        "Document/P/Part|Matterhorn 1.1|-"}));
    EXPECT_EQ(cards[1].id, "tag-nesting-td_in_table");
    EXPECT_EQ(cards[1].severity, "error");
    EXPECT_EQ(cards[1].severity_label, "Fehler");
    EXPECT_EQ(cards[1].belegklasse, "wortlaut");
    EXPECT_EQ(cards[1].count, 2);
    EXPECT_EQ(cards[1].title, "TD direkt unter Table");
    // For an ISO 32000-2 source, a sentence about Annex L is added to the rule's own description.
    EXPECT_EQ(cards[1].description,
              "Eine Tabellenzelle muss in einer Zeile stehen. ISO 32000-2:2020 Annex L definiert "
              "die zulässige Eltern-Kind-Verschachtelung; diese Kombination ist dort nicht "
              "erlaubt.");
    EXPECT_EQ(cards[1].repair_hint, "TR einfügen.");
    ASSERT_EQ(cards[1].standards.size(), 1u);
    EXPECT_EQ(cards[1].standards[0].standard, "ISO 32000-2");
    EXPECT_EQ(cards[1].standards[0].ref, "Annex L");
    // In the third violation the role equals the tag, so no RoleMap appears, and a null parent is
    // named as missing.
    EXPECT_EQ(
        card_places(cards[1]),
        (std::vector<std::string>{
            "2|TD steht direkt unter Table. Pfad: Document/Table/TD|ISO 32000-2 Annex L|Zelle",
            "3|TD steht direkt unter (kein Eltern-Tag). Pfad: TD|ISO 32000-2 Annex L|-"}));
    // Nesting cards are routed to the level-3 section.
    EXPECT_EQ(ui_section_for(cards[1]), "level_3");
  }
  // Without the section's defaults: the Annex-L source and reference.
  const auto bare = _tag_nesting_items(
      xt_nesting_report(Json::array({{{"tag", "LI"}, {"parent_tag", "P"}}}), Json::object()),
      ChecksText("de"));
  ASSERT_EQ(bare.size(), 1u);
  EXPECT_EQ(bare[0].id, "tag-nesting-tag_nesting");
  EXPECT_EQ(bare[0].standards.at(0).standard, "ISO 32000-2:2020 Annex L");
  EXPECT_EQ(bare[0].standards.at(0).ref, "Annex L (Eltern-Kind-Containment-Matrix)");
  // A report with no nesting section gives no cards.
  EXPECT_TRUE(_tag_nesting_items(Json::object(), ChecksText("de")).empty());
}

TEST(ExtraCards, VerdictBlocksInTheRequestLanguage) {
  // With English texts, titles, labels and verdicts are in English.
  const auto cards = _extra_recommendation_items(xt_all_sections(), ChecksText("en"));
  const FindingItem &l_in_p = xt_card(cards, "extra-l-in-p-all");
  ASSERT_TRUE(l_in_p.extra_verdict);
  EXPECT_EQ(l_in_p.extra_verdict->verdict_de, "Not an error");
  EXPECT_EQ(l_in_p.extra_verdict->dach_tab_de, "PDF/UA");
  // The DACH warning stays in German even when the other texts are English.
  EXPECT_EQ(l_in_p.extra_verdict->dach_warning_de,
            "Mögliche unangebrachte Verwendung des Strukturelements „L“ bzw. „Table“");
  EXPECT_EQ(l_in_p.title, "1 list as a direct child of a paragraph");
  EXPECT_EQ(l_in_p.severity_label, "Extra check");
  EXPECT_FALSE(l_in_p.description);
  EXPECT_TRUE(l_in_p.standards.empty());
  const FindingItem &toc_target = xt_card(cards, "extra-toci-link-target-all");
  ASSERT_TRUE(toc_target.extra_verdict);
  EXPECT_EQ(toc_target.extra_verdict->dach_tab_de, "Quality");
  // The TOC link-target verdict carries a method note.
  EXPECT_TRUE(toc_target.extra_verdict->methodik_hinweis_de);
  EXPECT_EQ(xt_card(cards, "extra-annotation-contents").severity_label, "Warning");

  // Only hint cards get a verdict; cards without a catalogue entry stay as they are.
  FindingItem error = xt_card(cards, "extra-l-in-p-all");
  error.severity = "error";
  error.extra_verdict.reset();
  error.description = "Text";
  error.standards = {{"ISO 32000-2", "Annex L"}};
  FindingItem unknown = error;
  unknown.id = "extra-unbekannt";
  unknown.severity = "hint";
  const auto applied = _apply_extra_verdicts({error, unknown}, ChecksText("de"));
  ASSERT_EQ(applied.size(), 2u);
  for (const FindingItem &card : applied) {
    EXPECT_FALSE(card.extra_verdict) << card.id;
    EXPECT_EQ(card.description, "Text") << card.id;
    EXPECT_EQ(card.standards.size(), 1u) << card.id;
  }
}

} // namespace
} // namespace zelvora::services
