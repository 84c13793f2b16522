/*
 * Tests the level-1 visual-check cards built from a detector report: _manual_checks_as_findings
 * makes one card per catalogue step of a profile, _subaspect_findings_from_mvp turns one report
 * section into sub-aspect entries, and _decode_garbled_latin repairs text excerpts.
 * detector_report builds a single report whose mvp_report.sections hold the structure tree and
 * each detector section the cards read, including one detector that could not run and one empty
 * section. by_id, details and sub_aspect let the assertions find cards, places and sub-aspects by
 * id and compare them as plain values.
 */
#include "views/manual_check_cards.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

// Builds a structure-tree node from its type and children, then merges the extra keys, such as
// text or page, into it last.
Json node(const char *type, Json children = Json::array(), Json extra = Json::object()) {
  Json n = {{"structure_type", type}, {"children", std::move(children)}};
  n.update(extra);
  return n;
}

// A report whose detectors found something for most steps of the level-1 catalogue.
Json detector_report() {
  // Two tables. The first has one row with one TD, which S1-HINT-9 is expected to report. The
  // second is 2×2, and its second-row second cell has no text, which S1-HINT-5 is expected to
  // report as an empty TD on page 5.
  Json tree =
      node("Document",
           {node("Table", {node("TR", {node("TD", Json::array(), {{"text", "Nur 'eine' Zelle"}})})},
                 {{"page", 4}}),
            node("Table",
                 {node("TR", {node("TH", Json::array(), {{"text", "A"}}),
                              node("TH", Json::array(), {{"text", "B"}})}),
                  node("TR", {node("TD", Json::array(), {{"text", "1"}, {"page", 5}}),
                              node("TD", Json::array(), {{"page", 5}})})},
                 {{"page", 5}})});
  // Detector sections under the names the cards read. Field types vary: the note check gives its
  // page as the string "7", which S1-HINT-7 is expected to read as page 7. The footnote check is
  // marked unavailable with an error text, and the table container check is available but empty.
  Json sections = {
      {"structure_tree_summary", {{"tree", tree}, {"summary", Json::object()}}},
      {"bmuv_figure_container_check",
       {{"available", true},
        {"findings",
         {{{"kind", "wrong_order"},
           {"figure_page", 2},
           {"caption_text", "Abbildung 1: Lage"},
           {"parent_type", "Div"},
           {"issues", {"Bildunterschrift unter dem Bild", "Quelle fehlt"}}},
          {{"kind", "missing_container"}, {"page", 3}}}}}},
      {"bmuv_table_container_check", {{"available", true}, {"findings", Json::array()}}},
      {"bmuv_footnote_structure_check",
       {{"available", false}, {"findings", Json::array()}, {"error", "Zeitlimit erreicht"}}},
      {"bmuv_note_check",
       {{"available", true},
        {"findings", {{{"kind", "no_lbl"}, {"page", "7"}, {"sample_text", "1 Fußnote"}}}}}},
      {"bmuv_title_h1_check",
       {{"available", true},
        {"finding", {{"first_h1_page", 1}, {"first_h1_text", "Bericht"}, {"h1_total", 3}}}}},
      {"bmuv_repeated_running_content",
       {{"available", true},
        {"findings", {{{"sample_text", " Amt für Umwelt "}, {"page_count", 12}}}}}},
      {"reading_order_page_check",
       {{"available", true},
        {"findings",
         {{{"page", 2}, {"from_page", 5}, {"gap_pages", 3}, {"tag", "Figure"}, {"text", " Karte "}},
          {{"page", 8}, {"from_page", 9}, {"gap_pages", 1}, {"tag", ""}, {"text", ""}}}}}},
      {"url_text_link_findings",
       {{"available", true},
        {"findings",
         {{{"page", 3}, {"match", "www.b.de"}, {"kind", "url"}},
          {{"page", 1}, {"match", "post@amt.de"}, {"kind", "email"}},
          {{"page", 1}, {"match", "www.a.de"}, {"kind", "url"}}}}}},
      {"s1_artifacts_correctness",
       {{"available", true},
        {"findings", {{{"page", 6}, {"text_excerpt", "Gjw Xjnyj nxy qjjw"}}}}}},
  };
  // check_id feeds the preview URLs, e.g. /api/preview/figure-page-thumb/abc123/2.png for the
  // page-2 reading-order finding.
  return {{"check_id", "abc123"},
          {"active_profile", "basic"},
          {"mvp_report", {{"sections", sections}}}};
}

// Maps each id to a pointer into cards, so the map is valid only while that vector lives
// unchanged; a repeated id keeps the last card.
std::map<std::string, const FindingItem *> by_id(const std::vector<FindingItem> &cards) {
  std::map<std::string, const FindingItem *> out;
  for (const FindingItem &card : cards) {
    out[card.id] = &card;
  }
  return out;
}

// Collects every place's detail, with <null> for a place that has none, so one vector comparison
// checks all places.
std::vector<std::string> details(const FindingItem &card) {
  std::vector<std::string> out;
  for (const FindingLocation &l : card.locations) {
    out.push_back(l.detail.value_or("<null>"));
  }
  return out;
}

// Returns a reference into the card's sub-aspects and throws when the id is absent, so a missing
// sub-aspect fails the test instead of yielding an empty entry.
const Json &sub_aspect(const FindingItem &card, const std::string &id) {
  for (const Json &sub : card.sub_aspects) {
    if (sub["id"] == id) {
      return sub;
    }
  }
  throw std::runtime_error("no sub-aspect " + id);
}

// The built-in profile gives one visual-check card per catalogue step, with the detectors'
// places on single steps and their findings on the sub-aspects of collecting steps.
TEST(ManualCheckCards, CatalogueStepsWithDetectorFindings) {
  const ChecksText texts("de");
  // The bmuv profile is expected to give 15 step cards, starting with S1-MAN-1.
  const auto cards = _manual_checks_as_findings("bmuv", detector_report(), texts);
  ASSERT_EQ(cards.size(), 15u);
  EXPECT_EQ(cards.front().id, "S1-MAN-1");
  // Every card is an open visual check in the manual section, and to_json must not throw for any
  // of them.
  for (const FindingItem &card : cards) {
    EXPECT_EQ(card.severity, "open_unclassified") << card.id;
    EXPECT_EQ(card.severity_label, "Sichtprüfung");
    EXPECT_EQ(card.section, "Manuelle Prüfung");
    EXPECT_NO_THROW(card.to_json()) << card.id;
  }
  const auto cards_by_id = by_id(cards);
  // S1-MAN-1 collects sub-aspects: it has no places of its own and a count of 1, and the detector
  // findings sit on its sub-aspects.
  const FindingItem &collecting = *cards_by_id.at("S1-MAN-1");
  EXPECT_EQ(collecting.category, "mandatory");
  EXPECT_EQ(collecting.subsection, "Pflichtprüfschritte");
  EXPECT_TRUE(collecting.locations.empty());
  EXPECT_FALSE(collecting.is_currently_automated);
  EXPECT_EQ(collecting.count, 1);

  // Entries keep detector order. The first has its tag, the backward jump and the gap of 3 pages;
  // its text is trimmed and its preview points to page 2. The second, with an empty tag and empty
  // text, shows Element, uses the singular for a 1-page gap and has a null sample and a null
  // preview.
  const Json &order = sub_aspect(collecting, "S1-MAN-1a")["auto_findings"];
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0]["detail"], "Tag: Figure – springt von Seite 5 zurück auf Seite 2 "
                                "(Rücksprung um 3 Seiten)");
  EXPECT_EQ(order[0]["font_sample"], "Karte");
  EXPECT_EQ(order[0]["preview_url"], "/api/preview/figure-page-thumb/abc123/2.png");
  EXPECT_EQ(order[1]["detail"],
            "Tag: Element – springt von Seite 9 zurück auf Seite 8 (Rücksprung um 1 Seite)");
  EXPECT_TRUE(order[1]["font_sample"].is_null());
  EXPECT_TRUE(order[1]["preview_url"].is_null());
  // The title check gives one entry built from the first H1's page and text and the H1 total.
  const Json h1 = Json::array(
      {{{"page", 1}, {"detail", "Erste H1: 'Bericht' (3 H1 im Dokument)"}, {"hint", nullptr}}});
  EXPECT_EQ(sub_aspect(collecting, "S1-MAN-1b")["auto_findings"], h1);
  // Running content has no page; its trimmed sample is shown with the page count, and the entry
  // carries a hint text.
  const Json running = Json::array({{{"page", nullptr},
                                     {"detail", "'Amt für Umwelt' auf 12 Seiten wiederholt"},
                                     {"hint", "Header-/Footer-Verdacht"}}});
  EXPECT_EQ(sub_aspect(collecting, "S1-MAN-1c")["auto_findings"], running);

  const FindingItem &text_step = *cards_by_id.at("S1-MAN-2");
  // Expected ordered by page: both page-1 findings first, in their input order, then the page-3
  // one, although the page-3 finding comes first in the input.
  const Json &urls = sub_aspect(text_step, "S1-MAN-2e")["auto_findings"];
  ASSERT_EQ(urls.size(), 3u);
  EXPECT_EQ(urls[0]["detail"], "E-Mail ohne Link-Tag: „post@amt.de“");
  EXPECT_EQ(urls[1]["detail"], "URL ohne Link-Tag: „www.a.de“");
  EXPECT_EQ(urls[2]["page"], 3);
  // The artifact excerpt came from a font without Unicode mapping: shifted back.
  EXPECT_EQ(sub_aspect(text_step, "S1-MAN-2c")["auto_findings"][0]["detail"], "Ber Seite ist leer");

  // Single steps: the places of their detector section, filtered by kind.
  const FindingItem &figures = *cards_by_id.at("S1-HINT-3");
  // Of the two figure findings only wrong_order is kept, giving count 1. Its detail joins the
  // parent type with the issues, which are separated by a semicolon.
  EXPECT_EQ(figures.count, 1);
  ASSERT_EQ(figures.locations.size(), 1u);
  EXPECT_EQ(figures.locations[0].page, 2);
  EXPECT_EQ(figures.locations[0].font_sample, "Abbildung 1: Lage");
  EXPECT_EQ(
      details(figures),
      std::vector<std::string>{"Eltern-Tag: Div · Bildunterschrift unter dem Bild; Quelle fehlt"});
  EXPECT_EQ(cards_by_id.at("S1-HINT-4")->count, 0); // empty detector section
  EXPECT_TRUE(cards_by_id.at("S1-HINT-4")->locations.empty());
  const FindingItem &lbl = *cards_by_id.at("S1-HINT-7");
  ASSERT_EQ(lbl.locations.size(), 1u);
  EXPECT_EQ(lbl.locations[0].page, 7);
  // A detector that could not run says so instead of showing an empty list.
  const FindingItem &notes = *cards_by_id.at("S1-HINT-6");
  // Nothing was found, so the count is 0, and the single place carries the section's error text.
  EXPECT_EQ(notes.count, 0);
  EXPECT_EQ(details(notes),
            std::vector<std::string>{"Automatische Vorprüfung nicht prüfbar: Zeitlimit erreicht"});
  EXPECT_EQ(details(*cards_by_id.at("S1-HINT-9")),
            std::vector<std::string>{"1 Zeile × 1 Zelle: \"Nur 'eine' Zelle\""});
  // Row and column are counted from 1, and the page comes from the empty cell.
  EXPECT_EQ(details(*cards_by_id.at("S1-HINT-5")),
            std::vector<std::string>{"TD leer (Zeile 2, Spalte 2)"});
  EXPECT_EQ(cards_by_id.at("S1-HINT-5")->locations[0].page, 5);
  EXPECT_EQ(cards_by_id.at("S1-HINT-1")->count, 0); // too few headings for the finder
}

TEST(ManualCheckCards, ProfilesAndTranslations) {
  const Json report = detector_report();
  // basic is expected to give 5 cards, against 15 for bmuv.
  EXPECT_EQ(_manual_checks_as_findings("basic", report, ChecksText("de")).size(), 5u);
  // An id no profile has falls back to the default profile.
  const auto fallback = _manual_checks_as_findings("gibt-es-nicht", report, ChecksText("de"));
  ASSERT_FALSE(fallback.empty());
  for (const FindingItem &card : fallback) {
    EXPECT_EQ(card.severity, "open_unclassified");
  }
  // With English texts the card title is translated, and the sub-aspect field title_de holds the
  // English text as well.
  const auto english = _manual_checks_as_findings("bmuv", report, ChecksText("en"));
  EXPECT_EQ(english.front().title, "Reading order and document outline are visually reviewed");
  EXPECT_EQ(english.front().sub_aspects[0]["title_de"],
            "Reading order follows the content, also across page breaks");
}

// Alternative texts are all listed; actual texts stop at the display ceiling.
TEST(ManualCheckCards, ActualTextCapAndDetails) {
  // Two alternative-text findings, then 2001 actual-text findings: one more than the 2000 that are
  // shown.
  Json findings = Json::array();
  findings.push_back({{"kind", "alt"},
                      {"page", 1},
                      {"role", "Span"},
                      {"text_preview", "[Logo]"},
                      {"visible_text", "Amt"}});
  findings.push_back(
      {{"kind", "alt"}, {"page", 2}, {"role", ""}, {"text_preview", ""}, {"visible_text", ""}});
  for (int i = 0; i < 2001; ++i) {
    findings.push_back({{"kind", "actual_text"},
                        {"page", 3},
                        {"role", "P"},
                        {"text_preview", "Original"},
                        {"visible_text", "Sichtbar"}});
  }
  const Json report = {
      {"mvp_report",
       {{"sections", {{"s1_text_extra_text", {{"available", true}, {"findings", findings}}}}}}}};
  const auto entries = _subaspect_findings_from_mvp("text_extra_text", report, ChecksText("de"));
  // 2 alternative-text entries + 2000 actual-text entries + 1 closing note = 2003.
  ASSERT_EQ(entries.size(), 2003u);
  EXPECT_EQ(entries[0]["detail"], "Span-Tag „Amt“ – Alternativtext: [Logo]");
  // An empty role shows as ?, and empty visible text and empty alternative text each have their
  // own wording.
  EXPECT_EQ(entries[1]["detail"], "?-Tag (ohne sichtbaren Text) – Alternativtext (leer)");
  EXPECT_EQ(entries[2]["detail"], "P-Tag „Sichtbar“ – Originaltext: „Original“");
  // The closing note counts the one finding left out and has no page.
  EXPECT_EQ(entries.back()["detail"], "… und 1 weitere Tag(s) mit Originaltext (nicht geladen)");
  EXPECT_TRUE(entries.back()["page"].is_null());
}

TEST(ManualCheckCards, GarbledTextRepair) {
  // Each input is paired with its expected output: a string under 8 characters and already
  // readable text stay as they are, and the garbled ones must come out as the given readable text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Wkhtr", "Wkhtr"},         // too short
      {"Ghu Vhlwh", "Der Seite"}, // 8 characters and more are judged
      {"Die Seite ist leer und wird nicht gedruckt", "Die Seite ist leer und wird nicht gedruckt"},
      {"Glh Vhlwh lvw ohhu xqg zlug qlfkw jhgux", "Die Seite ist leer und wird nicht gedru"},
      {"Ijf Tfjuf jtu mffs voe xjse ojdiu", "Hie Seite ist leer und wird nicht"},
  };
  for (const auto &[input, expected] : cases) {
    EXPECT_EQ(_decode_garbled_latin(input), expected) << input;
  }
}

} // namespace
} // namespace zelvora::services
