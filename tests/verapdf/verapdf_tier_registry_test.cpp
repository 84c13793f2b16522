/*
 * Tests the veraPDF tier registry. classify_verapdf_key looks for an exact key first and otherwise
 * tries only the clause part of a "clause::test" key, which it marks in the rationale. The listing
 * of all registered entries, its per-tier summary and the registry metadata must agree with each
 * other. Lists of failed clauses and failed test numbers are paired by position before they are
 * classified.
 */
#include "verapdf/verapdf_tier_registry.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

TEST(TierRegistry, ExactKeysWinAndClausesCoverTheirTestsOneStepOnly) {
  struct Case {
    std::string key;
    std::string tier;
    std::string verapdf_key;
    bool prefix_hit;
  };
  const std::vector<Case> cases = {
      {"7.18.5::2", TIER_VERAPDF_STRICT, "7.18.5::2", false},
      {"7.18.5::1", TIER_MATTERHORN_ALIGNED, "7.18.5::1", true},
      {"7.1::7", TIER_MATTERHORN_ALIGNED, "7.1::7", true},
      {"7.4.2::1", TIER_MATTERHORN_ALIGNED, "7.4.2::1", true},
      {"7.21.6::5", TIER_UNKNOWN, "7.21.6::5", false},
      {"7.21.4.2::5", TIER_UNKNOWN, "7.21.4.2::5", false}, // no walk up to 7.21
      {"7.21::1", TIER_UNKNOWN, "7.21::1", true},          // through the entry 7.21 itself
      {" 7.4.2 ", TIER_MATTERHORN_ALIGNED, "7.4.2", false},
      {"", TIER_UNKNOWN, "(leerer Schluessel)", false},
      {"   ", TIER_UNKNOWN, "(leerer Schluessel)", false},
      {"99::1", TIER_UNKNOWN, "99::1", false},
  };
  for (const Case &c : cases) {
    const TierClassificationEntry e = classify_verapdf_key(c.key);
    EXPECT_EQ(e.tier, c.tier) << c.key;
    EXPECT_EQ(e.verapdf_key, c.verapdf_key) << c.key;
    // A prefix hit is visible only through this marker text in the rationale; no separate flag is
    // checked.
    EXPECT_EQ(e.rationale.find("(Prefix-Treffer ueber ``") != std::string::npos, c.prefix_hit)
        << c.key << ": " << e.rationale;
  }
  const TierClassificationEntry via_clause = classify_verapdf_key("7.18.5::1");
  EXPECT_TRUE(via_clause.rationale.ends_with(" (Prefix-Treffer ueber ``7.18.5``)."));
  // An entry reached through its clause also carries the clause's Matterhorn failure-condition
  // ids.
  EXPECT_EQ(via_clause.matterhorn_fc_id, "28-011,28-012");
  const TierClassificationEntry unknown = classify_verapdf_key("99::1");
  // A key with no exact or clause entry reports its source as the default fallback.
  EXPECT_EQ(unknown.source, "default_fallback");
  EXPECT_EQ(unknown.rationale,
            "Keine Klassifikation hinterlegt; per Default Stufe 0 (fachliche Validierung "
            "erforderlich).");
  // A JSON key that is not a string, here the number 42, is handled like an empty key.
  EXPECT_EQ(classify_verapdf_json_key(Json(42)).verapdf_key, "(leerer Schluessel)");
  EXPECT_EQ(classify_verapdf_key("7.18.4::2").validation_status, "approved");
}

TEST(TierRegistry, RegistryHoldsFortyNineEntriesInOrder) {
  const auto entries = all_registered_entries();
  // The summary counts add up to 19 + 0 + 29 + 1 = 49, so each registered entry falls in exactly
  // one tier.
  ASSERT_EQ(entries.size(), 49u);
  EXPECT_EQ(entries.front().verapdf_key, "7.1");
  EXPECT_EQ(entries[17].verapdf_key, "7.21");
  EXPECT_EQ(entries.back().verapdf_key, "7.21.6::4");
  const TierSummary summary = summarize_tier_classifications(entries);
  EXPECT_EQ(
      summary.counts,
      Json(
          {{"matterhorn_aligned", 19}, {"pdfua_only", 0}, {"verapdf_strict", 29}, {"unknown", 1}}));
  const Json meta = registry_metadata();
  EXPECT_EQ(meta["registered_entries"], 49);
  EXPECT_EQ(meta["tier_order"],
            Json::array({"matterhorn_aligned", "pdfua_only", "verapdf_strict", "unknown"}));
  // to_dict adds the German tier label alongside the stored fields.
  EXPECT_EQ(entries[8].to_dict()["tier_label_de"], "DACH-Standardprogramm-äquivalent");
}

TEST(TierRegistry, ClausesAndKeysArePairedByPositionAndSummarised) {
  // Clause i is paired with test i. The bare number "2" joins clause 7.18.5 as "7.18.5::2".
  // "7.1::3" already holds "::" and is kept as it is. The empty clause takes "7.3" alone. The
  // fourth clause has no test partner and stays "7.2".
  const auto entries =
      classify_failed_clauses_and_tests({"7.18.5", "7.1", "", "7.2"}, {"2", "7.1::3", "7.3"});
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].verapdf_key, "7.18.5::2");
  EXPECT_EQ(entries[1].verapdf_key, "7.1::3");
  EXPECT_EQ(entries[2].verapdf_key, "7.3");
  EXPECT_EQ(entries[3].verapdf_key, "7.2");
  TierClassificationEntry odd = entries[0];
  // A tier that is not in tier_order is counted as unknown and labelled "Unklassifiziert".
  odd.tier = "sonstwas";
  const TierSummary summary = summarize_tier_classifications({entries[0], odd});
  EXPECT_EQ(summary.counts["verapdf_strict"], 1);
  EXPECT_EQ(summary.counts["unknown"], 1);
  EXPECT_EQ(summary.entries_per_tier["unknown"][0]["tier_label_de"], "Unklassifiziert");
  // Empty input still yields a zero count and an empty list for each tier. to_dict holds just the
  // two maps.
  const TierSummary none = summarize_tier_classifications({});
  for (const auto &tier : tier_order()) {
    EXPECT_EQ(none.counts[tier], 0);
    EXPECT_TRUE(none.entries_per_tier[tier].empty());
  }
  EXPECT_EQ(none.to_dict().size(), 2u);
}

} // namespace
} // namespace zelvora::services
