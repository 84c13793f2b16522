/*
 * Tests the findings view: the UI section ui_section_for picks for a card, how cards on identical
 * places merge, how route_findings groups, counts and sets aside ignored cards, how ChecksText
 * looks texts up with fallbacks, and how level-catalogue texts are translated. Every test builds
 * its cards through card, so a case differs from a plain error card only in the fields it sets.
 * TextLookup points the static ChecksText directory at a temporary folder and resets it with an
 * empty path before it ends, so the tests after it see the default texts again.
 */
#include "views/findings_view.hpp"
#include "views/level_catalog_texts.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

// Builds a minimal card whose id, severity (error unless given) and standard references vary,
// while the severity label and title are fixed placeholders, so routing and merging results depend
// only on what each case sets.
FindingItem card(std::string id, std::string severity = "error",
                 std::vector<StandardRef> standards = {}) {
  FindingItem item;
  item.id = std::move(id);
  item.severity = std::move(severity);
  item.severity_label = "Fehler";
  item.title = "Titel";
  item.standards = std::move(standards);
  return item;
}

TEST(FindingsView, RoutingRule) {
  // Wraps one ISO 14289-1 reference, so a case only names its clause text.
  const auto iso = [](std::string ref) { return std::vector<StandardRef>{{"ISO 14289-1", ref}}; };
  auto strict = card("verapdf-7-1-10");
  strict.strict_only = true;
  // Expected section per card, with an empty string meaning the card is dropped. The stufe2 id
  // goes nowhere as a hint but to level_2 as an error. verapdf cards route by clause: §7.5 gives
  // pdfua for the table-head id but level_2 for verapdf-7-5-1. "§ 7.2::20", written with a space,
  // is still expected in level_3, and with a Matterhorn reference listed first the ISO clause
  // still decides.
  const std::vector<std::pair<FindingItem, std::string>> cases = {
      {card("extra-duplicate-mcid", "hint"), "extra"},
      {card("tagging-l2-x"), "level_2"},
      {card("tagging-l3-x"), "level_3"},
      {card("tagging-root"), "level_3"},
      {card("tag-nesting-li_in_l"), "level_3"},
      {card("stufe2-tables", "hint"), ""}, // dropped
      {card("stufe2-tables"), "level_2"},
      {card("wcag-contrast"), "wcag"},
      {card("pdfua-warn-x", "hint"), "pdfua"},
      {card("stufe1-reading-order", "open_unclassified"), "level_1"},
      {strict, "strict"},
      {card("verapdf-7-1-3", "hint"), "strict"},
      {card("verapdf-tablehead-cells-0", "error", iso("§7.5")), "pdfua"},
      {card("verapdf-7-5-1", "error", iso("§7.5")), "level_2"},
      {card("verapdf-7-2-34", "error", iso("§7.2::34")), "pdfua"},
      {card("verapdf-7-2-20", "error", iso("§ 7.2::20")), "level_3"},
      {card("verapdf-7-2-41", "error", {{"Matterhorn 1.1", "CP15"}, {"ISO 14289-1", "§7.2::41"}}),
       "level_3"},
      {card("verapdf-7-1-8"), "pdfua"},
  };
  // The id goes into the failure message, because many cases share the same expected section.
  for (const auto &[item, section] : cases) {
    EXPECT_EQ(ui_section_for(item), section) << item.id;
  }
  EXPECT_EQ(item_clause_key(card("x", "error", iso("§7.2::20"))), "7.2::20");
  EXPECT_EQ(item_clause(card("x", "error", iso("§7.21.4.1::2"))), "7.21.4.1");
}

// Same pages and hints merge, whatever the details; document-wide cards never merge.
TEST(FindingsView, MergesCardsOnTheSamePlaces) {
  // first and second name the same two places (page 1 annots[0], page 2 annots[3]) in a different
  // order and with different details, so they are expected to merge.
  auto first = card("verapdf-7-18-5-1", "error", {{"ISO 14289-1", "§7.18.5"}});
  first.belegklasse = "marktstandard";
  first.count = 18;
  first.locations = {{1, std::nullopt, "A", "annots[0]"}, {2, std::nullopt, "B", "annots[3]"}};
  auto second =
      card("verapdf-7-18-1-2", "error", {{"ISO 14289-1", "§7.18.5"}, {"ISO 14289-1", "§7.18.1"}});
  second.title = "Annotation ohne Alternativtext.";
  second.belegklasse = "wortlaut";
  second.locations = {{2, std::nullopt, "other detail", "annots[3]"},
                      {1, std::nullopt, "x", "annots[0]"}};
  auto nowhere_a = card("verapdf-5-1");
  nowhere_a.locations = {{std::nullopt, std::nullopt, "d", "h"}};
  auto nowhere_b = nowhere_a;
  nowhere_b.id = "verapdf-5-2";
  // The two document-wide cards sit between first and second; the result keeps the merged card at
  // index 0 and the two unmerged cards after it in input order.
  const auto merged = merge_cards_with_identical_locations({first, nowhere_a, second, nowhere_b});
  ASSERT_EQ(merged.size(), 3u);
  // The merged card keeps first's id and count (18, not second's 1), but takes wortlaut from
  // second and adds only §7.18.1, because §7.18.5 is already there. The description quotes
  // second's title without its full stop.
  EXPECT_EQ(merged[0].id, "verapdf-7-18-5-1");
  EXPECT_EQ(merged[0].count, 18);
  EXPECT_EQ(merged[0].belegklasse, "wortlaut");
  ASSERT_EQ(merged[0].standards.size(), 2u);
  EXPECT_EQ(merged[0].standards[1].ref, "§7.18.1");
  EXPECT_EQ(merged[0].description,
            "Weitere Regel auf denselben Stellen: „Annotation ohne Alternativtext“.");
  EXPECT_EQ(merged[1].id, "verapdf-5-1");
  EXPECT_EQ(merged[2].id, "verapdf-5-2");
}

// Hidden cards are listed apart and not counted; sections in fixed order, empty ones left out;
// a repeated id counts once.
TEST(FindingsView, RoutesCountsAndSetsAsideIgnoredCards) {
  auto hint = card("verapdf-7-1-3", "hint");
  auto manual = card("stufe1-reading-order", "open_unclassified");
  auto many = card("verapdf-7-1-8");
  many.count = 5;
  const std::vector<FindingItem> cards = {many,
                                          hint,
                                          manual,
                                          card("tag-nesting-li_in_l"),
                                          card("verapdf-7-1-8"),
                                          card("stufe2-x", "hint")};
  // The ignore map is keyed by card id; the entry for an id no card has is expected to change
  // nothing.
  const auto view = route_findings(cards, "basic",
                                   {{"tag-nesting-li_in_l", {"absichtlich", "2026-12-15T09:00:00"}},
                                    {"unbekannt", {"egal", ""}}});
  std::vector<std::string> sections;
  for (const auto &s : view.sections) {
    sections.push_back(s.section);
  }
  // The ignored level_3 card and the dropped stufe2 hint leave no section of their own.
  EXPECT_EQ(sections, (std::vector<std::string>{"pdfua", "level_1", "strict"}));
  // The pdfua section still lists both verapdf-7-1-8 cards; only the totals below count that id
  // once.
  EXPECT_EQ(view.sections[0].items.size(), 2u);
  // Three types: verapdf-7-1-8, verapdf-7-1-3 and stufe1-reading-order.
  EXPECT_EQ(view.total_finding_types, 3);
  EXPECT_EQ(view.total_instances, 3); // the later "verapdf-7-1-8" (count 1) replaces the first
  // One error (verapdf-7-1-8 counted once), one hint (verapdf-7-1-3) and one open item (the manual
  // card).
  EXPECT_EQ(view.error_count, 1);
  EXPECT_EQ(view.hint_count, 1);
  EXPECT_EQ(view.open_count, 1);
  // Only the ignored card appears here, carrying the reason and time from the map.
  ASSERT_EQ(view.ignored_items.size(), 1u);
  EXPECT_EQ(view.ignored_items[0].ignored_reason, "absichtlich");
  EXPECT_EQ(view.ignored_items[0].ignored_at, "2026-12-15T09:00:00");
}

TEST(FindingsView, TextLookup) {
  test::TempDir dir;
  // The German file holds a padded value, to test trimming, and empty values; the English file has
  // only one key.
  write_file_atomic(dir.path() / "de_rules_checks.yaml",
                    "severity_labels:\n  error: \" Fehler \"\n  empty: \"\"\n"
                    "profile_labels:\n  strict: \"\"\n"
                    "extra_check_texts:\n  one: \"{n} Befund\"\n  many: \"{n} Befunde\"\n");
  write_file_atomic(dir.path() / "en_rules_checks.yaml", "severity_labels:\n  error: Error\n");
  ChecksText::set_directory(dir.path());
  const ChecksText de("de"), en("en"), fr("fr");
  EXPECT_EQ(de.ct("severity_labels.error", "x"), "Fehler");
  EXPECT_EQ(en.ct("severity_labels.error", "x"), "Error");
  EXPECT_EQ(fr.ct("severity_labels.error", "x"), "Fehler");  // no French file: German
  EXPECT_EQ(en.ct("severity_labels.empty", "Rückfall"), ""); // present but empty
  EXPECT_EQ(de.ct("severity_labels.missing", "Rückfall"), "Rückfall");
  // A key that runs past a scalar value is expected to give the fallback.
  EXPECT_EQ(de.ct("severity_labels.error.deeper", "Rückfall"), "Rückfall");
  // The file's empty strict label does not count: an empty profile label falls back to the
  // built-in text, unlike the empty severity label above, which is returned as "".
  EXPECT_EQ(de.profile_label("strict"), "Streng");
  // An unknown profile shows its own id.
  EXPECT_EQ(de.profile_label("custom"), "custom");
  // {n} takes the count, and the count picks the key: 1 uses the one key, 3 the many key.
  EXPECT_EQ(de.extra_title(1, "extra_check_texts.one", "extra_check_texts.many", "", ""),
            "1 Befund");
  EXPECT_EQ(de.extra_title(3, "extra_check_texts.one", "extra_check_texts.many", "", ""),
            "3 Befunde");
  // An empty path resets the directory; basic is still expected as Basis afterwards.
  ChecksText::set_directory({});
  EXPECT_EQ(de.profile_label("basic"), "Basis");
}

// German keeps the catalogue's texts; another language takes its own where it has them.
TEST(FindingsView, LevelCatalogueTranslations) {
  // German needs no lookup, so the map is empty.
  EXPECT_TRUE(_stufe1_lookup("de").empty());
  EXPECT_EQ(_st2("S2-BMUV-3a", "title", "Deutsch", "de"), "Deutsch");
  EXPECT_EQ(_st2("S2-BMUV-3a", "title", "Deutsch", "en"), "Figure is in a Div or Sect container");
  // _st2 returns the given fallback both for German and for an id with no translation.
  EXPECT_EQ(_st2("S2-UNKNOWN", "title", "Deutsch", "en"), "Deutsch");
  const auto level1 = _stufe1_lookup("en");
  ASSERT_TRUE(level1.count("S1-MAN-1a"));
  // Group entries are not among the step translations.
  EXPECT_FALSE(level1.count("group_bilder"));
  EXPECT_EQ(level1.at("S1-MAN-1a").title,
            "Reading order follows the content, also across page breaks");
}

} // namespace
} // namespace zelvora::services
