/*
 * Tests the structure-view card producers. Each takes the cached report and a ChecksText and
 * returns finding cards, read from one named section under mvp_report.sections or from the
 * top-level wcag and levels keys. with_section, findings, container, node, contrast and
 * requirement build the inputs; summary, card_places and refs flatten cards into strings, so one
 * comparison checks a whole card set. Later tests feed sections written by the real checks for
 * small fixture PDFs, feed broken reports to every producer, and compare the German texts of the
 * strings file with the built-in ones, then with English.
 */
#include "views/structure_cards.hpp"
#include "checks/extra_checks/figure_bounding_box.hpp"
#include "checks/parent_tree_consistency.hpp"
#include "checks/table_header_checks.hpp"
#include "test_support.hpp"

#include "card_places.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace structure_cards_test {
namespace {

using Producer = std::vector<FindingItem> (*)(const Json &, const ChecksText &);

// Wraps a sections object in the report shape the producers read, mvp_report.sections.
Json with_sections(Json sections) { return {{"mvp_report", {{"sections", std::move(sections)}}}}; }

// A report with a single named section, for tests of one producer.
Json with_section(const char *name, Json section) {
  Json sections = Json::object();
  sections[name] = std::move(section);
  return with_sections(std::move(sections));
}

// A section marked available with the given findings list, the shape most detector sections share.
Json findings(Json list) { return {{"available", true}, {"findings", std::move(list)}}; }

// "id severity count" per card, in order: the complete card set of a fixture.
std::vector<std::string> summary(const std::vector<FindingItem> &cards) {
  std::vector<std::string> out;
  for (const FindingItem &card : cards) {
    card.to_json(); // the record layer accepts every card
    out.push_back(card.id + " " + card.severity + " " + std::to_string(card.count));
  }
  return out;
}

using test::card_places;

// Flattens the standard references into (standard, ref) pairs in card order, for direct
// comparison.
std::vector<std::pair<std::string, std::string>> refs(const FindingItem &card) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const StandardRef &r : card.standards) {
    out.emplace_back(r.standard, r.ref);
  }
  return out;
}

using Strings = std::vector<std::string>;
using Refs = std::vector<std::pair<std::string, std::string>>;

// One German ChecksText used for every producer call that needs no other language.
const ChecksText de("de");

// Three tables, listed out of order: one card per table in ascending order, rows and columns
// counted from 1.
TEST(StructureCards, TableHeaderCardPerTable) {
  // Table indexes 2, 0, 1, 0 in that order: the two table-0 cells share one card with count 2, and
  // cards come out by ascending table index.
  const Json cached = with_section(
      "table_header_findings",
      findings({{{"table_index", 2}, {"page", 4}, {"row_index", 0}, {"col_index", 1}},
                {{"table_index", 0}, {"page", 1}, {"row_index", 0}, {"col_index", 0}},
                {{"table_index", 1}, {"page", nullptr}, {"row_index", 2}, {"col_index", 0}},
                {{"table_index", 0}, {"page", 1}, {"row_index", 0}, {"col_index", 2}}}));
  const auto cards = _table_header_per_cell_items(cached, de);
  EXPECT_EQ(summary(cards),
            (Strings{"verapdf-tablehead-cells-0 error 2", "verapdf-tablehead-cells-1 error 1",
                     "verapdf-tablehead-cells-2 error 1"}));
  // Each place reads as |-separated fields, page first, with - for a missing value. Table index 0
  // shows as Tabelle 1, and row 0 column 2 as Zeile 1, Spalte 3.
  EXPECT_EQ(card_places(cards[0]),
            (Strings{"1|Kopfzelle Zeile 1, Spalte 1|TH ohne /Scope-Attribut in Tabelle 1|-",
                     "1|Kopfzelle Zeile 1, Spalte 3|TH ohne /Scope-Attribut in Tabelle 1|-"}));
  // A null page shows as - in the page field.
  EXPECT_EQ(card_places(cards[1]),
            (Strings{"-|Kopfzelle Zeile 3, Spalte 1|TH ohne /Scope-Attribut in Tabelle 2|-"}));
  EXPECT_EQ(card_places(cards[2]),
            (Strings{"4|Kopfzelle Zeile 1, Spalte 2|TH ohne /Scope-Attribut in Tabelle 3|-"}));
  // The per-table cards share one title, the evidence class wortlaut, and the ISO and Matterhorn
  // references.
  EXPECT_EQ(cards[0].title, "Kopfzelle ohne zugewiesene Unterzellen");
  EXPECT_EQ(cards[0].belegklasse, "wortlaut");
  EXPECT_EQ(refs(cards[0]), (Refs{{"ISO 14289-1", "§7.5"}, {"Matterhorn 1.1", "CP15 FC 15-005"}}));
}

TEST(StructureCards, TablesWithoutHeaderFiguresWithoutBoxAndParentTree) {
  Json sections = Json::object();
  // The second table has page 0, row count 0 and a null sample; its place is expected to show no
  // page, no row count and no sample.
  sections["tables_without_th_header"] =
      findings({{{"table_index", 0}, {"page", 2}, {"row_count", 4}, {"sample_text", "Jahr Wert"}},
                {{"table_index", 2}, {"page", 0}, {"row_count", 0}, {"sample_text", nullptr}}});
  // The alternative text is trimmed and also used as the sample; a null alternative text gives the
  // wording without it.
  sections["figure_bbox_findings"] =
      findings({{{"page", 3}, {"alt_text", " Logo "}}, {{"page", 5}, {"alt_text", nullptr}}});
  // The check's own message is trimmed and used as the detail.
  sections["parent_tree_findings"] =
      findings({{{"page", 1}, {"message_de", " Seite 1 hat keinen Eintrag. "}}});
  const Json cached = with_sections(sections);

  const auto tables = _tables_without_th_items(cached, de);
  // Both tables share one card with count 2, unlike the header cells, which get one card per
  // table.
  EXPECT_EQ(summary(tables), (Strings{"tables-without-th-header error 2"}));
  EXPECT_EQ(card_places(tables[0]),
            (Strings{"2|Tabelle 1, 4 Zeilen|-|Jahr Wert", "-|Tabelle 3|-|-"}));
  EXPECT_EQ(tables[0].title, "Tabelle ohne TH-Header");
  EXPECT_EQ(refs(tables[0]), (Refs{{"BMUV-Handbuch 11/2023", "Kap. 4.3.9 (Tabellen)"},
                                   {"ISO 14289-1", "§7.5 (Tabellen)"}}));

  const auto figures = _figure_bbox_items(cached, de);
  EXPECT_EQ(summary(figures), (Strings{"figure-without-bbox error 2"}));
  EXPECT_EQ(card_places(figures[0]),
            (Strings{"3|Abbildung „Logo“|Figure ohne /BBox-Begrenzungsrahmen|Logo",
                     "5|Abbildung ohne Alt-Text|Figure ohne /BBox-Begrenzungsrahmen|-"}));
  // The evidence class depends on the producer: marktstandard here, funktion for the parent tree
  // below.
  EXPECT_EQ(figures[0].belegklasse, "marktstandard");

  const auto tree = _parent_tree_items(cached, de);
  EXPECT_EQ(summary(tree), (Strings{"parent-tree-inconsistent error 1"}));
  EXPECT_EQ(card_places(tree[0]), (Strings{"1|Seite 1 hat keinen Eintrag.|-|-"}));
  EXPECT_EQ(tree[0].belegklasse, "funktion");
  EXPECT_EQ(refs(tree[0]).size(), 3u);
}

// Builds a container finding with page and figure_page both set to page; the extra keys overwrite
// these, so figure_page null marks a finding without a shown place.
Json container(const std::string &kind, int page, Json extra = Json::object()) {
  Json f = {{"kind", kind}, {"page", page}, {"figure_page", page}};
  for (const auto &[k, v] : extra.items()) {
    f[k] = v;
  }
  return f;
}

TEST(StructureCards, FigureContainerCards) {
  // Caption and source, each with its position, shared by several findings so the details show how
  // the parts are joined.
  const Json caption = {{"parent_type", "Sect"},
                        {"caption_text", "Abbildung 1: Lageplan"},
                        {"caption_position", "vor"},
                        {"source_text", "Quelle: Amt"},
                        {"source_position", "nach"}};
  Json list = Json::array({
      container("missing_container", 2, caption),
      container("wrong_order", 2, caption), // a hint row of the levels, no card here
      container("missing_container", 3, {{"parent_type", nullptr}}),
      container("caption_as_p_not_tag", 4, caption),
      container("missing_container", 0, {{"figure_page", nullptr}}), // counted, not shown
      container("not_dedicated_container", 5,
                {{"parent_type", "Div"}, {"container_child_count", 7}, {"caption_text", "Bild"}}),
      {{"kind", "caption_far_from_figure"},
       {"page", 9},
       {"gap_pages", 3},
       {"caption_text", "Abbildung 7: Karte"}},
  });
  const auto cards = _stufe2_figure_container_items(
      with_section("bmuv_figure_container_check", findings(list)), de);
  // Kinds map to cards in a fixed order: 3a missing container, 3b caption tag, 3e not dedicated,
  // then caption far. wrong_order gives no card, and the missing_container finding with a null
  // figure_page still counts toward the 3.
  EXPECT_EQ(
      summary(cards),
      (Strings{"stufe2-figure-3a-container error 3", "stufe2-figure-3b-caption-tag error 1",
               "stufe2-figure-3e-not-dedicated error 1", "stufe2-figure-caption-far error 1"}));
  // Titles begin with the count and use the plural; the one-finding case at the end checks the
  // singular.
  EXPECT_EQ(cards[0].title, "3 Bilder mit Bildunterschrift ohne Div/Sect-Container");
  EXPECT_EQ(cards[1].title, "1 Bildunterschrift als P statt Caption-Tag");
  // Only two places for a count of 3. A null parent type shows as ?, and caption and source each
  // carry their position in parentheses.
  EXPECT_EQ(card_places(cards[0]),
            (Strings{"2|Parent: Sect – Bildunterschrift (vor): „Abbildung 1: Lageplan“ – Quelle "
                     "(nach): „Quelle: Amt“|Kein Div/Sect-Container|-",
                     "3|Parent: ?|Kein Div/Sect-Container|-"}));
  EXPECT_EQ(card_places(cards[1]),
            (Strings{"4|Bildunterschrift (vor): „Abbildung 1: Lageplan“|P statt Caption|-"}));
  EXPECT_EQ(card_places(cards[2]),
            (Strings{"5|Steht in Div mit 7 Elementen – Bildunterschrift: "
                     "„Bild“|Eigenen Div um Bild + Unterschrift + Quelle legen|-"}));
  EXPECT_EQ(card_places(cards[3]),
            (Strings{"9|Bildunterschrift auf Seite 9, nächste Abbildung 3 Seiten entfernt: "
                     "„Abbildung 7: Karte“|Bildunterschrift zur richtigen Abbildung|-"}));
  // The description begins with the count as well.
  EXPECT_TRUE(cards[0].description->starts_with(
      "3 Figure-Tags mit erkennbarer Bildunterschrift oder Quelle stehen nicht in einem Div- "
      "oder Sect-Container. BMUV-Aufbau für Bilder mit Unterschrift (Kap. 4.3.3): "));
  // The finding has 7 child elements, over the limit of 4 named in the description.
  EXPECT_TRUE(cards[2].description->starts_with(
      "Ein Container (Div/Sect) ist vorhanden, enthält aber zu viele Elemente (mehr als 4). "));
  // Every container card shares the evidence class vermutet, an empty repair hint and the same
  // chapter reference.
  for (const FindingItem &card : cards) {
    EXPECT_EQ(card.belegklasse, "vermutet");
    EXPECT_EQ(card.repair_hint, "");
    EXPECT_EQ(refs(card), (Refs{{"BMUV-Handbuch 11/2023", "Kap. 4.3.3 (S. 34)"}}));
  }

  // A single finding switches both title and description to the singular.
  const auto one = _stufe2_figure_container_items(
      with_section("bmuv_figure_container_check", findings({container("missing_container", 1)})),
      de);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].title, "1 Bild mit Bildunterschrift ohne Div/Sect-Container");
  EXPECT_TRUE(one[0].description->starts_with("1 Figure-Tag mit erkennbarer"));
}

TEST(StructureCards, TableContainerCards) {
  Json list = Json::array({
      container("missing_container", 2,
                {{"parent_type", "P"}, {"caption_text", "Tabelle 1"}, {"caption_position", "vor"}}),
      container("caption_as_p_not_tag", 3,
                {{"caption_text", "Tabelle 2: Kosten"}, {"caption_position", "nach"}}),
      container("not_dedicated_container", 4, {{"container_child_count", 6}}),
      {{"kind", "caption_far_from_table"}, {"page", 8}, {"gap_pages", 2}, {"caption_text", "T"}},
  });
  const auto cards =
      _stufe2_table_container_items(with_section("bmuv_table_container_check", findings(list)), de);
  // The same four kinds as for figures, with the table step ids 9a, 9b and 9e.
  EXPECT_EQ(summary(cards),
            (Strings{"stufe2-table-9a-container error 1", "stufe2-table-9b-caption-tag error 1",
                     "stufe2-table-9e-not-dedicated error 1", "stufe2-table-caption-far error 1"}));
  EXPECT_EQ(cards[0].title, "1 Tabelle mit Tabellenunterschrift ohne Div/Sect-Container");
  // Table places say only Unterschrift. A not-dedicated place without a caption names only the
  // container size.
  EXPECT_EQ(card_places(cards[0]),
            (Strings{"2|Parent: P – Unterschrift (vor): „Tabelle 1“|Kein Div/Sect-Container|-"}));
  EXPECT_EQ(card_places(cards[1]),
            (Strings{"3|Unterschrift (nach): „Tabelle 2: Kosten“|P statt Caption|-"}));
  EXPECT_EQ(card_places(cards[2]), (Strings{"4|Steht in Container mit 6 Elementen|Eigenen Div um "
                                            "Tabelle + Unterschrift + Quelle legen|-"}));
  EXPECT_EQ(card_places(cards[3]),
            (Strings{"8|Tabellenunterschrift auf Seite 8, nächste Tabelle 2 "
                     "Seiten entfernt: „T“|Tabellenunterschrift zur richtigen "
                     "Tabelle|-"}));
  // The three container cards cite the tables chapter, while caption far cites the same chapter as
  // the figure cards.
  const Refs table = {{"BMUV-Handbuch 11/2023", "Kap. 4.3.9 (Tabellen)"}};
  EXPECT_EQ(refs(cards[0]), table);
  EXPECT_EQ(refs(cards[1]), table);
  EXPECT_EQ(refs(cards[2]), table);
  EXPECT_EQ(refs(cards[3]), (Refs{{"BMUV-Handbuch 11/2023", "Kap. 4.3.3 (S. 34)"}}));
}

// More findings than the display ceiling: the full count, the first 2000 places and a note.
TEST(StructureCards, ContainerCardStopsAtTheDisplayCeiling) {
  // 2005 findings spread over pages 1 to 7, five more than the ceiling of 2000 places.
  Json list = Json::array();
  for (int i = 0; i < 2005; ++i) {
    list.push_back(container("missing_container", 1 + i % 7));
  }
  const auto cards = _stufe2_figure_container_items(
      with_section("bmuv_figure_container_check", findings(list)), de);
  // The count keeps all 2005 findings, although not all of them become places.
  ASSERT_EQ(summary(cards), (Strings{"stufe2-figure-3a-container error 2005"}));
  // 2000 places plus one note place = 2001.
  ASSERT_EQ(cards[0].locations.size(), 2001u);
  EXPECT_EQ(card_places(cards[0]).back(), "-|… und 5 weitere (nicht geladen)|-|-");
  // Places keep input order: place i has page i % 7 + 1, and 1999 % 7 = 4 gives page 5.
  EXPECT_EQ(cards[0].locations[1999].page, 1999 % 7 + 1);
}

TEST(StructureCards, TocLinkCard) {
  // The first text is trimmed; the empty text shows a placeholder and no sample; the entry with a
  // null page counts toward 3 but gets no place.
  const Json entries = {{{"page", 2}, {"text", " Einleitung "}},
                        {{"page", 2}, {"text", ""}},
                        {{"page", nullptr}, {"text", "Anhang"}}};
  // This section uses toc_present and toci_without_link instead of available and findings.
  const auto cards = _stufe2_toc_link_items(
      with_section("bmuv_toc_link_check", {{"toc_present", true}, {"toci_without_link", entries}}),
      de);
  EXPECT_EQ(summary(cards), (Strings{"stufe2-toc-not-linked error 3"}));
  EXPECT_EQ(cards[0].title, "3 Inhaltsverzeichnis-Einträge ohne Link");
  EXPECT_TRUE(cards[0].description->starts_with(
      "Im Dokument-Strukturbaum stehen 3 TOCI-Tags ohne Link-Subtree."));
  EXPECT_EQ(card_places(cards[0]),
            (Strings{"2|TOCI ohne Link: „Einleitung“|TOC ohne Verlinkung|Einleitung",
                     "2|TOCI ohne Link: „(leerer TOCI)“|TOC ohne Verlinkung|-"}));
  EXPECT_EQ(refs(cards[0]), (Refs{{"BMUV-Handbuch 11/2023", "Kap. 4.3.5 (S. 37)"}}));

  // Entries but no table of contents: no card.
  EXPECT_TRUE(
      _stufe2_toc_link_items(with_section("bmuv_toc_link_check",
                                          {{"toc_present", false}, {"toci_without_link", entries}}),
                             de)
          .empty());
  const auto single = _stufe2_toc_link_items(
      with_section("bmuv_toc_link_check",
                   {{"toc_present", true}, {"toci_without_link", {{{"page", 1}, {"text", "A"}}}}}),
      de);
  // One entry gives the singular title.
  EXPECT_EQ(single[0].title, "1 Inhaltsverzeichnis-Eintrag ohne Link");
}

TEST(StructureCards, CollectiveFootnoteCard) {
  // 200 characters, to check how a long sample is shortened.
  const std::string long_text(200, 'x');
  // Two aggregated findings and one no_lbl finding all land on the aggregated card; the null-page
  // finding counts but has no place.
  const Json list = {
      {{"kind", "aggregated"}, {"page", 4}, {"footnote_count", 3}, {"sample_text", "1 a 2 b"}},
      {{"kind", "no_lbl"}, {"page", 5}, {"sample_text", long_text}},
      {{"kind", "aggregated"}, {"page", nullptr}, {"footnote_count", 2}}};
  const auto cards = _stufe2_note_items(with_section("bmuv_note_check", findings(list)), de);
  EXPECT_EQ(summary(cards), (Strings{"stufe2-note-aggregated error 3"}));
  EXPECT_EQ(cards[0].title, "3 Note-Tags bündeln mehrere Fußnoten (Sammel-Note)");
  // The no_lbl place has its own detail. The 200-character sample is cut to the first 45
  // characters, " … ", and the last 45.
  EXPECT_EQ(card_places(cards[0]),
            (Strings{"4|Dieser Note-Tag bündelt 3 Fußnoten – PDF/UA-konform wäre ein eigener "
                     "Note-Tag je Fußnote.|Sammel-Note (Word-Konversion?)|1 a 2 b",
                     "5|Dieser Note-Tag enthält einen Fußnoten-Marker, der nicht als eigenes Lbl "
                     "ausgezeichnet ist.|Sammel-Note (Word-Konversion?)|" +
                         std::string(45, 'x') + " … " + std::string(45, 'x')}));
  // A finding without a kind still gives an aggregated card, and a count of 1 gives the singular
  // title.
  const auto one = _stufe2_note_items(
      with_section("bmuv_note_check", findings({{{"page", 1}, {"footnote_count", 2}}})), de);
  EXPECT_EQ(one[0].title, "1 Note-Tag bündelt mehrere Fußnoten (Sammel-Note)");
}

// Builds a tree node with every key present; text and page are null unless given.
Json node(const std::string &type, Json children = Json::array(), Json text = nullptr,
          Json page = nullptr) {
  return {{"structure_type", type}, {"text", text}, {"page", page}, {"children", children}};
}

TEST(StructureCards, HeadingClusterCard) {
  // Three H1 before a P, and four H2 inside a Sect, form two runs of at least 3 same-level
  // headings with no content node between them: 3 + 4 = 7 affected headings.
  const Json tree = node("Document", {node("H1", {}, "Titel", 1), node("H1", {}, "Datum", 1),
                                      node("H1", {}, "", 2), node("P", {}, "Text"),
                                      node("Sect", {node("H2", {}, "A", 3), node("H2", {}, "B", 3),
                                                    node("H2", {}, "C"), node("H2", {}, "D", 4)})});
  const auto cards =
      _stufe2_heading_cluster_items(with_section("structure_tree_summary", {{"tree", tree}}), de);
  EXPECT_EQ(summary(cards), (Strings{"stufe2-heading-cluster error 7"}));
  EXPECT_EQ(cards[0].title, "2 Stelle(n) mit aufeinanderfolgenden Uberschriften (7 betroffen)");
  EXPECT_EQ(cards[0].description, "An 2 Stelle(n) im Strukturbaum: mindestens 3 Uberschriften "
                                  "gleicher Ebene ohne Inhaltsknoten dazwischen (insgesamt 7 "
                                  "betroffen).");
  // Places follow tree order. An empty heading text shows only the tag; a heading without a page
  // keeps its place with - as page.
  EXPECT_EQ(card_places(cards[0]),
            (Strings{"1|H1: „Titel“|-|Titel", "1|H1: „Datum“|-|Datum", "2|H1|-|-", "3|H2: „A“|-|A",
                     "3|H2: „B“|-|B", "-|H2: „C“|-|C", "4|H2: „D“|-|D"}));
  // This card has no standard references and the evidence class vermutet.
  EXPECT_TRUE(cards[0].standards.empty());
  EXPECT_EQ(cards[0].belegklasse, "vermutet");

  // Two H1 in a row are below the minimum of 3, so there is no card.
  const Json two = node("Document", {node("H1", {}, "a"), node("H1", {}, "b"), node("P")});
  EXPECT_TRUE(
      _stufe2_heading_cluster_items(with_section("structure_tree_summary", {{"tree", two}}), de)
          .empty());
}

// Builds a contrast finding on white background with the given foreground, ratio, page and
// snippet.
Json contrast(const std::string &fg, double ratio, int page, const std::string &snippet = "") {
  return {{"fg_hex", fg},
          {"bg_hex", "#FFFFFF"},
          {"ratio", ratio},
          {"page", page},
          {"text_snippet", snippet}};
}

TEST(StructureCards, ContrastCardsByBinnedColour) {
  const std::string long_snippet(70, 'a');
  // Colours are binned per channel to multiples of 8: #010101 and #070707 share the 000000 bin,
  // #080808 and #0f0f0f (upper or lower case) share 080808, and the #FFFFFF background gives
  // F8F8F8.
  Json list = Json::array({
      contrast("#010101", 4.2, 2, ""),
      contrast("#080808", 4.0, 1, "x"),
      contrast("#070707", 3.14, 2, "Fußnote"),
      contrast("#010101", 4.4, 5, long_snippet),
      contrast("#080808", 4.1, 1),
      contrast("#0f0f0f", 4.41, 3),
      contrast("#0F0F0F", 4.3, 0), // no page: counted, no place
      contrast("#080808", 4.49, 3),
  });
  Json cached = {{"wcag", {{"enabled", true}, {"findings", list}}}};
  const auto cards = _wcag_findings_to_items(cached, de);
  // 5 of #08..#0F after 3 of #00..#07: the bigger group first.
  EXPECT_EQ(summary(cards), (Strings{"wcag-contrast-080808-on-F8F8F8 error 5",
                                     "wcag-contrast-000000-on-F8F8F8 error 3"}));
  // The title shows the group's first colour and its lowest ratio to one decimal: 4.0 out of 4.0,
  // 4.1, 4.41, 4.3 and 4.49.
  EXPECT_EQ(cards[0].title,
            "Schriftfarbe #080808 auf Hintergrund #FFFFFF – Verhältnis 4.0:1 (zu gering)");
  // 3.14 is shown as 3.1.
  EXPECT_EQ(cards[1].title,
            "Schriftfarbe #010101 auf Hintergrund #FFFFFF – Verhältnis 3.1:1 (zu gering)");
  // 3 texts on 2 distinct pages, pages 2 and 5.
  EXPECT_EQ(cards[1].description,
            "Die Schriftfarbe #010101 auf Hintergrund #FFFFFF erreicht das "
            "WCAG-2.2-AA-Kontrastverhältnis nicht. Betroffen sind 3 Textstellen auf 2 Seiten.");
  // One place per page, in page order. Page 2 has 2 texts, worst ratio 3.1, and takes its first
  // non-empty snippet as the example; the 70-character snippet is cut to 60 characters plus an
  // ellipsis.
  EXPECT_EQ(
      card_places(cards[1]),
      (Strings{"2|2 Text(e) auf Seite 2, schlechtestes Verhältnis 3.1:1. Beispiel: "
               "„Fußnote“|#010101 auf #FFFFFF|Fußnote",
               "5|1 Text(e) auf Seite 5, schlechtestes Verhältnis 4.4:1. Beispiel: „" +
                   std::string(60, 'a') + "…“|#010101 auf #FFFFFF|" + std::string(60, 'a') + "…"}));
  // The page-0 finding is counted in the 5 but has no place; page 3 has no snippet, so its detail
  // has no example.
  EXPECT_EQ(card_places(cards[0]),
            (Strings{"1|2 Text(e) auf Seite 1, schlechtestes Verhältnis 4.0:1. Beispiel: "
                     "„x“|#080808 auf #FFFFFF|x",
                     "3|2 Text(e) auf Seite 3, schlechtestes Verhältnis 4.4:1.|#080808 auf "
                     "#FFFFFF|-"}));
  EXPECT_EQ(refs(cards[0]), (Refs{{"WCAG 2.2", "1.4.3"}}));
  EXPECT_EQ(cards[0].belegklasse, "wortlaut");

  // Equal sizes keep their order; malformed colours stay, empty ones are black.
  list = Json::array({contrast("#zz0000", 4.0, 1), contrast("", 4.0, 1)});
  // Both malformed colours are single-finding groups and keep their input order.
  cached["wcag"]["findings"] = list;
  EXPECT_EQ(summary(_wcag_findings_to_items(cached, de)),
            (Strings{"wcag-contrast-zz0000-on-F8F8F8 error 1",
                     "wcag-contrast-000000-on-F8F8F8 error 1"}));
  // A disabled check gives no cards even when findings are present.
  cached["wcag"]["enabled"] = false;
  EXPECT_TRUE(_wcag_findings_to_items(cached, de).empty());
}

// Builds a level requirement whose label and rationale are derived from the key, so assertions can
// tell which text a card took; extra keys overwrite these.
Json requirement(const std::string &key, const std::string &status, Json extra = Json::object()) {
  Json r = {{"key", key},
            {"label_de", "Etikett " + key},
            {"status", status},
            {"rationale", "Begründung " + key}};
  for (const auto &[k, v] : extra.items()) {
    r[k] = v;
  }
  return r;
}

TEST(StructureCards, FailedStructureRequirements) {
  // Only some failed requirements give cards. The level-4 one, level_4_achieved,
  // heading_no_cluster, tag_nesting_valid and the two figure requirements give none, and neither
  // do passed or not_evaluated ones.
  Json levels = Json::array({
      {{"level", 4}, {"requirements", {requirement("verapdf_is_compliant", "failed")}}},
      {{"level", 3},
       {"requirements",
        {requirement("level_4_achieved", "failed"), requirement("has_heading_structure", "failed"),
         requirement("heading_no_cluster", "failed"), requirement("tag_nesting_valid", "failed"),
         requirement("root_is_document", "passed"), requirement("no_list_like_p_runs", "failed"),
         requirement("no_table_row_cell_skew", "failed")}}},
      {{"level", 2},
       {"requirements",
        {requirement("bookmarks_present_when_headings", "failed"),
         requirement("figure_in_div_or_sect_container", "failed"),
         requirement("figure_caption_near_figure", "failed"), requirement("own_check", "failed"),
         requirement("own_check_2", "not_evaluated"),
         requirement("bare_check", "failed", {{"label_de", nullptr}, {"rationale", nullptr}})}}},
  });
  // Four P elements starting with a bullet form a list-like run; the table's rows have 2 and 1
  // cells.
  const Json p = {{"structure_type", "P"}, {"text", "• Punkt"}, {"page", 6}};
  const Json row2 = {{"structure_type", "TR"},
                     {"children", {{{"structure_type", "TD"}}, {{"structure_type", "TD"}}}}};
  const Json row1 = {{"structure_type", "TR"}, {"children", {{{"structure_type", "TD"}}}}};
  const Json tree = {
      {"structure_type", "Document"},
      {"children",
       {p, p, p, p, {{"structure_type", "Table"}, {"page", 7}, {"children", {row2, row1}}}}}};
  Json cached = with_section("structure_tree_summary", {{"tree", tree}});
  // Requirements are read from levels.levels at the top level, next to mvp_report.
  cached["levels"] = {{"levels", levels}};
  const auto cards = _tagging_structure_items(cached, de);
  EXPECT_EQ(
      summary(cards),
      (Strings{"tagging-l3-has_heading_structure error 1", "tagging-l3-no_list_like_p_runs error 1",
               "tagging-l3-no_table_row_cell_skew error 1",
               "tagging-l2-bookmarks_present_when_headings error 1", "tagging-l2-own_check error 1",
               "tagging-l2-bare_check error 1"}));
  // The heading requirement is document-wide: scope document, no places, no category, and the
  // catalogue's title, repair hint and references.
  const FindingItem &heading = cards[0];
  EXPECT_EQ(heading.scope, "document");
  EXPECT_TRUE(heading.locations.empty());
  EXPECT_EQ(heading.title, "Kein Überschriften-Tag (H/H1..H6) im Tag-Baum");
  EXPECT_EQ(heading.section, "Tagging-Struktur (maschinell)");
  EXPECT_EQ(heading.belegklasse, "funktion");
  EXPECT_EQ(heading.category, std::nullopt);
  EXPECT_EQ(heading.repair_hint,
            "Mindestens eine Überschrift im Tagbaum als H- oder H1..H6-Tag auszeichnen.");
  ASSERT_FALSE(heading.standards.empty()); // the catalogue's references
  EXPECT_EQ(refs(heading)[0], (std::pair<std::string, std::string>{"ISO 14289-1", "7.4"}));

  EXPECT_EQ(cards[1].scope, "local");
  // A local requirement gets one place built from the run: the first paragraph's page and text,
  // and the run length of 4.
  EXPECT_EQ(card_places(cards[1]),
            (Strings{"6|4 Absätze beginnen mit Aufzählungszeichen „bullet“ – "
                     "als L/LI-Liste taggen|-|• Punkt"}));
  // With no catalogue description the rationale is used, and there is no repair hint.
  EXPECT_EQ(cards[1].description, "Begründung no_list_like_p_runs");
  EXPECT_EQ(cards[1].repair_hint, std::nullopt);
  // The skewed table's place has its page 7 and its 2 rows.
  EXPECT_EQ(card_places(cards[2]),
            (Strings{"7|Tabelle mit 2 Zeilen, ungleiche Spaltenzahl 2|-|-"}));

  EXPECT_EQ(cards[3].title, "Lesezeichen fehlen, obwohl Überschriften vorhanden sind");
  EXPECT_EQ(refs(cards[3])[0], (std::pair<std::string, std::string>{"ISO 14289-1", "7.17"}));
  // A requirement without texts of its own: its label, its rationale, the general reference.
  EXPECT_EQ(cards[4].title, "Etikett own_check");
  EXPECT_EQ(cards[4].description, "Begründung own_check");
  EXPECT_EQ(refs(cards[4]), (Refs{{"ISO 14289-1", "§7"}}));
  // With null label and rationale the key becomes the title and there is no description.
  EXPECT_EQ(cards[5].title, "bare_check");
  EXPECT_EQ(cards[5].description, std::nullopt);
}

// The sections as the checks write them for small PDFs give the cards (the producers' field
// names and the cards' readers agree).
TEST(StructureCards, SectionsOfRealDocuments) {
  struct Case {
    std::string pdf;
    Strings cards;
    Strings first_card_places; // the message of a parent-tree place is the check's own
  };
  // Each fixture must give exactly its listed cards.
  const std::vector<Case> cases = {
      {"table_th_without_scope.pdf",
       {"verapdf-tablehead-cells-0 error 2"},
       {"1|Kopfzelle Zeile 1, Spalte 1|TH ohne /Scope-Attribut in Tabelle 1|-",
        "1|Kopfzelle Zeile 1, Spalte 2|TH ohne /Scope-Attribut in Tabelle 1|-"}},
      {"table_without_th.pdf",
       {"tables-without-th-header error 1"},
       {"1|Tabelle 1, 2 Zeilen|-|Alpha Beta Gamma Delta"}},
      {"figure_without_bbox.pdf",
       {"figure-without-bbox error 1"},
       {"1|Abbildung „Firmenlogo“|Figure ohne /BBox-Begrenzungsrahmen|Firmenlogo"}},
      {"parent_tree_faults.pdf", {"parent-tree-inconsistent error 3"}, {}},
  };
  for (const Case &c : cases) {
    const std::string pdf = test::fixture(c.pdf).string();
    // Runs the real checks on the fixture and stores their sections under the keys the producers
    // read.
    Json sections = table_check_sections(pdf);
    sections["figure_bbox_findings"] = figure_bbox_section(pdf);
    sections["parent_tree_findings"] = parent_tree_section(pdf);
    const Json cached = with_sections(sections);
    std::vector<FindingItem> cards;
    // All four producers read the same report, so the listed cards must come from one producer and
    // none from the others.
    for (const Producer producer : {_table_header_per_cell_items, _tables_without_th_items,
                                    _figure_bbox_items, _parent_tree_items}) {
      for (FindingItem &card : producer(cached, de)) {
        cards.push_back(std::move(card));
      }
    }
    ASSERT_EQ(summary(cards), c.cards) << c.pdf;
    if (!c.first_card_places.empty()) {
      EXPECT_EQ(card_places(cards[0]), c.first_card_places) << c.pdf;
    }
  }
}

// Missing, empty or mistyped sources give no cards and never throw.
TEST(StructureCards, NoSourceNoCards) {
  const std::vector<Producer> producers = {
      _table_header_per_cell_items, _tables_without_th_items,       _figure_bbox_items,
      _parent_tree_items,           _stufe2_figure_container_items, _stufe2_table_container_items,
      _stufe2_toc_link_items,       _stufe2_heading_cluster_items,  _stufe2_note_items,
      _tagging_structure_items,     _wcag_findings_to_items};
  // An empty object, an array, wrong types under mvp_report, levels and wcag, and sections whose
  // findings or tree have the wrong type.
  const std::vector<Json> reports = {
      Json::object(),
      Json::array(),
      {{"mvp_report", "kaputt"}, {"levels", 3}, {"wcag", "an"}},
      with_sections({{"table_header_findings", {{"findings", "x"}}},
                     {"tables_without_th_header", {{"findings", Json::array()}}},
                     {"figure_bbox_findings", {{"findings", {1, 2}}}},
                     {"parent_tree_findings", nullptr},
                     {"bmuv_figure_container_check", {{"findings", {{{"kind", 5}}}}}},
                     {"bmuv_toc_link_check", {{"toc_present", true}, {"toci_without_link", 7}}},
                     {"structure_tree_summary", {{"tree", {{"children", "x"}}}}},
                     {"bmuv_note_check", {{"findings", Json::object()}}}}),
  };
  for (const Json &report : reports) {
    for (const Producer producer : producers) {
      // The report is dumped into the failure message, to tell the cases apart.
      EXPECT_TRUE(producer(report, de).empty()) << report.dump();
    }
  }
}

// The German texts in the code are those of the German strings file, and another language
// takes its own texts.
TEST(StructureCards, GermanTextsMatchTheStringsFileAndEnglishIsTranslated) {
  Json sections = Json::object();
  sections["table_header_findings"] = findings({{{"table_index", 0}, {"page", 1}}});
  sections["tables_without_th_header"] = findings({{{"table_index", 0}, {"row_count", 2}}});
  sections["figure_bbox_findings"] = findings({{{"page", 1}, {"alt_text", "A"}}, {{"page", 1}}});
  sections["bmuv_toc_link_check"] = {{"toc_present", true},
                                     {"toci_without_link", {{{"page", 1}, {"text", ""}}}}};
  // Three H1 in a row form a single heading cluster.
  sections["structure_tree_summary"] = {
      {"tree", node("Document", {node("H1", {}, "a"), node("H1", {}, "b"), node("H1")})}};
  Json cached = with_sections(sections);
  cached["wcag"] = {{"enabled", true}, {"findings", {contrast("#000000", 2.0, 1, "s")}}};
  // All five failed level-3 requirements give a card here, which with one card from each of the
  // other six producers makes 11.
  cached["levels"] = {{"levels",
                       {{{"level", 3},
                         {"requirements",
                          {requirement("structure_tree_extracted", "failed"),
                           requirement("root_is_document", "failed"),
                           requirement("has_heading_structure", "failed"),
                           requirement("no_excessive_empty_p_in_body", "failed"),
                           requirement("no_table_row_cell_skew", "failed")}}}}}};
  const std::vector<Producer> producers = {
      _table_header_per_cell_items, _tables_without_th_items,      _figure_bbox_items,
      _stufe2_toc_link_items,       _stufe2_heading_cluster_items, _tagging_structure_items,
      _wcag_findings_to_items};
  const auto render = [&](const ChecksText &texts) {
    Json out = Json::array();
    for (const Producer producer : producers) {
      for (const FindingItem &card : producer(cached, texts)) {
        out.push_back(card.to_json());
      }
    }
    return out;
  };
  const Json from_file = render(de);
  // 11 cards: one from each producer except the tagging one, which gives 5.
  ASSERT_EQ(from_file.size(), 11u);
  test::TempDir empty;
  // With an empty text directory the German texts come from the code, and the result must equal
  // the JSON rendered from the default strings file.
  ChecksText::set_directory(empty.path());
  const Json from_code = render(de);
  // Reset before comparing, so the directory change does not outlive this test.
  ChecksText::set_directory({});
  EXPECT_EQ(from_code, from_file);

  const ChecksText en("en");
  const Json english = render(en);
  ASSERT_EQ(english.size(), 11u);
  // Indexes follow producer order: 0 is the table-header card, 4 the heading cluster, 5 the first
  // tagging card and 10 the contrast card.
  EXPECT_EQ(english[0]["title"], "Header cell without assigned cells");
  EXPECT_EQ(english[0]["severity_label"], "Error");
  EXPECT_EQ(english[4]["title"], "1 place with consecutive headings (3 affected)");
  EXPECT_EQ(english[5]["section"], "Tagging structure (machine-checked)");
  EXPECT_EQ(english[10]["title"],
            "Text color #000000 on background #FFFFFF – ratio 2.0:1 (too low)");
}

} // namespace
} // namespace structure_cards_test
} // namespace zelvora::services
