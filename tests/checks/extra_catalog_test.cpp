/*
 * Tests the catalog of extra checks. Verdicts are looked up by full key or by problem-code prefix,
 * texts are chosen by language with German as the fallback, and the catalog rows must be unique
 * and name only verdicts that exist.
 */
#include "checks/extra_checks/extra_catalog.hpp"

#include <gtest/gtest.h>
#include <set>

namespace zelvora::services {
namespace {

TEST(ExtraCatalog, LookupByKeyOrProblemCodePrefix) {
  // "extra-l-in-p" without its suffix and the empty id find nothing; "extra-duplicate-mcid-all"
  // has no verdict entry.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"extra-l-in-p-all", true},
      {"extra-note-note_without_id", true}, // a note card with its problem code
      {"extra-note-", true},
      {"extra-duplicate-mcid-all", false}, // no verdict: a finding of its own
      {"extra-l-in-p", false},
      {"", false}};
  for (const auto &[id, found] : cases) {
    EXPECT_EQ(lookup_extra_verdict(id) != nullptr, found) << id;
  }
  // A note key with a problem code resolves to the same entry as the bare prefix.
  EXPECT_EQ(lookup_extra_verdict("extra-note-note_without_id"),
            lookup_extra_verdict("extra-note-"));
}

TEST(ExtraCatalog, TextsInTheRequestedLanguageWarningAlwaysGerman) {
  const ExtraVerdict &target = *lookup_extra_verdict("extra-toci-link-target-all");
  const ExtraVerdictTexts en = target.texts("en");
  EXPECT_EQ(en.verdict_de, "Not an error");
  EXPECT_EQ(en.dach_tab_de, "Quality");
  // The warning text stays German even when English is requested.
  EXPECT_EQ(en.dach_warning_de, "„TOCI“-Element verweist auf ein falsches Ziel");
  EXPECT_EQ(en.quelle_de, "ISO 14289-1 (quality note)");
  ASSERT_TRUE(en.methodik_hinweis_de);
  EXPECT_EQ(en.methodik_hinweis_de->rfind("Heuristic approximation", 0), 0u);
  EXPECT_FALSE(en.ua2_hinweis_de);

  // A language that is not offered falls back to the German texts.
  const ExtraVerdictTexts pl = target.texts("pl"); // not offered: German
  EXPECT_EQ(pl.verdict_de, "Kein Fehler");
  EXPECT_EQ(pl.dach_tab_de, "Qualität");
  EXPECT_EQ(pl.beleg_de, "Der Sprung auf die Seite statt exakt auf die Überschrift ist unter "
                         "PDF/UA-1 zulässig.");
  EXPECT_EQ(target.texts("fr").verdict_de, "Pas une erreur");

  // An entry may have no source text.
  EXPECT_FALSE(lookup_extra_verdict("extra-annotation-contents")->texts("de").quelle_de);
  EXPECT_EQ(lookup_extra_verdict("extra-span-in-caption-all")->dach_warning_de,
            "Mögliche unangebrachte Verwendung des Strukturelements „Span”");
  EXPECT_TRUE(lookup_extra_verdict("extra-note-")->texts("de").ua2_hinweis_de);
}

TEST(ExtraCatalog, RowsAreUniqueAndNameTheirVerdicts) {
  std::set<std::string> flags, sections, cards;
  for (const ExtraCheckRow &row : extra_check_catalog()) {
    // insert().second is false on a repeated value, so each settings flag, section key and card id
    // must occur in at most one row.
    EXPECT_TRUE(flags.insert(row.settings_flag).second) << row.settings_flag;
    EXPECT_TRUE(sections.insert(row.section_key).second) << row.section_key;
    for (const std::string &card : row.card_ids) {
      EXPECT_TRUE(cards.insert(card).second) << card;
    }
    if (row.verdict_key) {
      EXPECT_NE(lookup_extra_verdict(*row.verdict_key), nullptr) << *row.verdict_key;
    }
  }
  // The catalog is expected to hold 16 rows; a flag not in it gives nullptr, and no extra ids are
  // dropped.
  EXPECT_EQ(extra_check_catalog().size(), 16u);
  EXPECT_EQ(extra_check_by_flag("extra_toci_link_target_enabled")->job_keys,
            (std::vector<std::string>{"toci_link_target", "toci_destination_accuracy"}));
  EXPECT_EQ(extra_check_by_flag("extra_whitespace_only_tags_enabled"), nullptr);
  EXPECT_TRUE(dropped_extra_ids().empty());
}

} // namespace
} // namespace zelvora::services
