/*
 * Exercises the four-stage accessibility evaluation on parsed report documents: level 4 under the
 * basic and strict profiles, level 3 requirements, list-marker detection, and the combined levels
 * record with its dictionary round trip. Every case starts from one passing report and changes a
 * single part through small JSON-editing helpers, so each expectation isolates one rule.
 * Evaluation results are inspected through per-requirement keys, statuses and rationales.
 */
#include "levels/accessibility_levels.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

// A report on which every level-4 and level-3 requirement passes; cases change one part.
Json good_report() {
  // Parsed anew on every call, so each case gets its own document to modify without affecting the
  // others.
  return Json::parse(R"({
    "pdf_path": "/nicht/vorhanden.pdf",
    "sections": {
      "verapdf_external_validation": {
        "available": true,
        "summary": {"is_compliant": true, "failed_test_numbers": [], "failed_clauses": []},
        "engine": {"name": "verapdf", "version": "1.28.2", "complete": true}
      },
      "metadata_diagnostics": {"summary": {"consistency_observations": {
        "struct_tree_root_present": true, "catalog_lang_present": true,
        "pdfua_identifier_present": true, "display_doc_title_enabled": true}}},
      "structure_tree_summary": {
        "available": true,
        "summary": {"root_structure_type": "Document", "effective_type_counts": {"H1": 2, "P": 9},
                    "empty_p_in_body_count": 0},
        "tree": {"structure_type": "Document", "children": []}
      },
      "tag_nesting_validation": {"available": true, "violation_count": 0}
    }
  })");
}

// The report is taken by value, so the caller's copy stays unchanged. Writing through a JSON
// pointer also lets a case add sections absent from the base report, such as level4_scan_facts or
// table_header_findings.
Json with(Json report, const std::string &pointer, const Json &value) {
  report[Json::json_pointer(pointer)] = value;
  return report;
}

// Drops one whole top-level section to model a missing analysis, as opposed to one marked
// unavailable.
Json without(Json report, const std::string &section) {
  report["sections"].erase(section);
  return report;
}

// Flattens the requirements into key to status; if a key appeared twice, the later entry would
// win.
std::map<std::string, std::string> statuses(const LevelEvaluation &level) {
  std::map<std::string, std::string> out;
  for (const auto &r : level.requirements) {
    out[r.key] = r.status;
  }
  return out;
}

// Linear search that throws for an unknown key, so a mistyped key fails the test loudly. The
// returned reference points into the evaluation, which must outlive it.
const LevelRequirement &req(const LevelEvaluation &level, const std::string &key) {
  for (const auto &r : level.requirements) {
    if (r.key == key) {
      return r;
    }
  }
  throw std::runtime_error("no requirement " + key);
}

// Pointer to the validator's failed-test list; entries take the form clause, two colons, test
// number, which the level-4 rules classify per clause.
const std::string kFailed = "/sections/verapdf_external_validation/summary/failed_test_numbers";

// Each case is evaluated under both profiles; the expected statuses are checked only against the
// basic result, and a case may list none when only the two achieved flags matter.
TEST(AccessibilityLevels, LevelFourUnderBothProfiles) {
  struct Case {
    std::string label;
    Json report;
    bool basic, strict;
    std::map<std::string, std::string> expect; // requirement -> status (under basic)
  };
  // Two failures that the basic profile tolerates but the strict one rejects, giving the basic
  // true and strict false pattern.
  const Json strict_only = with(good_report(), kFailed, {"7.21.7::1", "7.21.3.2::1"});
  const std::vector<Case> cases = {
      {"all good", good_report(), true, true, {{"verapdf_is_compliant", "passed"}}},
      {"no validator section",
       without(good_report(), "verapdf_external_validation"),
       false,
       false,
       {{"verapdf_engine_ran", "failed"}, {"verapdf_is_compliant", "not_evaluated"}}},
      {"incomplete built-in engine",
       with(good_report(), "/sections/verapdf_external_validation/engine",
            {{"name", "builtin"},
             {"version", "ZelvoraPDF 2.1.3 (89 von 106 Regeln)"},
             {"complete", false}}),
       false,
       false,
       {{"verapdf_engine_ran", "failed"}}},
      {"only strict failures",
       strict_only,
       true,
       false,
       {{"no_verapdf_strict_failures", "failed"}, {"no_matterhorn_aligned_failures", "passed"}}},
      {"7.2 structure tests and 7.5 are quality findings",
       with(good_report(), kFailed, {"7.2::10", "7.5::1", "7.2::40"}),
       true,
       true,
       {}},
      {"7.2::34 blocks",
       with(good_report(), kFailed, {"7.2::34"}),
       false,
       false,
       {{"no_matterhorn_aligned_failures", "failed"}}},
      {"clause without test blocks",
       with(with(good_report(), kFailed, Json::array()),
            "/sections/verapdf_external_validation/summary/failed_clauses", {"7.2"}),
       false,
       false,
       {}},
      {"7.21.3.1::1 is strict, not 7.2",
       with(good_report(), kFailed, {"7.21.3.1::1"}),
       true,
       false,
       {}},
      {"form default font scan moves 7.21.4.1",
       with(with(good_report(), kFailed, {"7.21.4.1::1"}), "/sections/level4_scan_facts",
            {{"available", true},
             {"only_form_default_fonts_not_embedded", true},
             {"only_annotations_without_description", false}}),
       true,
       false,
       {}},
      {"without the scan 7.21.4.1 blocks",
       with(good_report(), kFailed, {"7.21.4.1::1"}),
       false,
       false,
       {}},
      {"annotation scan moves 7.18.1",
       with(with(good_report(), kFailed, {"7.18.1::1"}), "/sections/level4_scan_facts",
            {{"available", true}, {"only_annotations_without_description", true}}),
       true,
       false,
       {}},
      {"table headers unavailable",
       with(good_report(), "/sections/table_header_findings",
            {{"available", false}, {"findings", Json::array()}}),
       false,
       false,
       {{"no_table_header_assignment_failures", "failed"}}},
      {"figure findings",
       with(good_report(), "/sections/figure_bbox_findings",
            {{"available", true}, {"findings", {{{"node_id", "n3"}}}}}),
       false,
       false,
       {{"no_figure_bounding_box_failures", "failed"}}},
      {"DisplayDocTitle as text",
       with(good_report(),
            "/sections/metadata_diagnostics/summary/consistency_observations/"
            "display_doc_title_enabled",
            "true"),
       false,
       false,
       {{"display_doc_title_true", "failed"}}},
      {"validator says non-compliant, nothing else",
       with(good_report(),
            "/sections/verapdf_external_validation/"
            "summary/is_compliant",
            false),
       true,
       true,
       {{"verapdf_is_compliant", "failed"}}},
  };
  // The label is streamed into every assertion so a failing case can be identified; at() throws if
  // an expected requirement key is not produced.
  for (const Case &c : cases) {
    const LevelEvaluation basic = evaluate_level_4(c.report, PROFILE_BASIC);
    const LevelEvaluation strict = evaluate_level_4(c.report, PROFILE_STRICT);
    EXPECT_EQ(basic.achieved, c.basic) << c.label;
    EXPECT_EQ(strict.achieved, c.strict) << c.label;
    const auto s = statuses(basic);
    for (const auto &[key, status] : c.expect) {
      EXPECT_EQ(s.at(key), status) << c.label << " " << key;
    }
  }
  // Setting only engine completeness to false must yield a rationale explaining that not all rules
  // ran, distinct from the absent-section case.
  const LevelEvaluation incomplete = evaluate_level_4(
      with(good_report(), "/sections/verapdf_external_validation/engine/complete", false),
      PROFILE_BASIC);
  EXPECT_NE(req(incomplete, "verapdf_engine_ran").rationale->find("noch nicht alle Regeln"),
            std::string::npos);
  // Only the available flag is written, so the section is created without findings; the rationale
  // must call this unverifiable, not non-compliant.
  const LevelEvaluation unavailable = evaluate_level_4(
      with(good_report(), "/sections/table_header_findings/available", false), PROFILE_BASIC);
  EXPECT_EQ(*req(unavailable, "no_table_header_assignment_failures").rationale,
            "Die Prüfung der Tabellen-Kopfzellen konnte nicht ausgeführt werden "
            "(Detektor-Fehler/Timeout) – das Ergebnis ist NICHT konform, sondern nicht prüfbar.");
}

// Replaces the structure tree with a Document root holding the given children while the summary
// counts stay as in the base report.
Json tree_with(const std::vector<Json> &children) {
  return with(good_report(), "/sections/structure_tree_summary/tree",
              {{"structure_type", "Document"}, {"children", children}});
}

// Paragraph node whose text drives list-marker detection; the page is reported in the run
// rationale, as in the bullets case starting on page 3.
Json p(const std::string &text, int page = 1) {
  return {{"structure_type", "P"}, {"text", text}, {"page", page}};
}

// Spans sit under attributes, structure_attributes, first entry, values; the skew check reads them
// from there.
Json cell(const std::string &type, int colspan = 1, int rowspan = 1) {
  return {
      {"structure_type", type},
      {"attributes",
       {{"structure_attributes", {{{"values", {{"ColSpan", colspan}, {"RowSpan", rowspan}}}}}}}}};
}

Json row(const std::vector<Json> &cells) { return {{"structure_type", "TR"}, {"children", cells}}; }

// Tables are fixed to page 2 so rationales that mention pages stay predictable.
Json table(const std::vector<Json> &rows) {
  return {{"structure_type", "Table"}, {"children", rows}, {"page", 2}};
}

// Each case looks up one level-3 requirement under the basic profile. An empty rationale_part
// always matches, because find of an empty string returns 0, so those cases check only the status.
TEST(AccessibilityLevels, LevelThreeRequirements) {
  struct Case {
    std::string label;
    Json report;
    std::string key;
    std::string status;
    std::string rationale_part;
  };
  const std::string root = "/sections/structure_tree_summary/summary/root_structure_type";
  const std::string empties = "/sections/structure_tree_summary/summary/empty_p_in_body_count";
  // Empty paragraphs pass at 3 and fail at 4. A root whose role maps to Document passes. In the
  // row-span case the first row has a TH spanning two rows plus one TH, two columns; the second
  // row's single TD plus the carried span also makes two, so no skew. The skewed case has rows of
  // 3 and 2 cells, reported as counts [2, 3]. A missing nesting section passes while an
  // unavailable one fails.
  const std::vector<Case> cases = {
      {"root StructTreeRoot", with(good_report(), root, "StructTreeRoot"), "root_is_document",
       "passed", ""},
      {"root Part", with(good_report(), root, "Part"), "root_is_document", "failed", "`Part`"},
      {"root empty", with(good_report(), root, ""), "root_is_document", "failed", "`?`"},
      {"root mapped to Document",
       with(with(good_report(), root, "Dokument"), "/sections/structure_tree_summary/tree/role",
            "Document"),
       "root_is_document", "passed", ""},
      {"three empty P", with(good_report(), empties, 3), "no_excessive_empty_p_in_body", "passed",
       "Aktuell 3 leere"},
      {"four empty P", with(good_report(), empties, 4), "no_excessive_empty_p_in_body", "failed",
       "Aktuell 4 leere"},
      {"bullets", tree_with({p("• a", 3), p("• b"), p("• c"), p("• d")}), "no_list_like_p_runs",
       "failed",
       "1 Lauf/Laeufe mit 4+ aufeinanderfolgenden P-Tags mit konsistentem "
       "Listen-Marker: 4× bullet ab Seite 3 ('• a'). Aufzaehlungen"},
      {"mixed markers", tree_with({p("• a"), p("– b"), p("• c"), p("• d")}), "no_list_like_p_runs",
       "passed", ""},
      {"inside a table cell",
       tree_with({Json{{"structure_type", "TD"},
                       {"children", {p("• a"), p("• b"), p("• c"), p("• d")}}}}),
       "no_list_like_p_runs", "passed", ""},
      {"numbered", tree_with({p("1. x"), p("2. x"), p("3. x"), p("4. x"), p("5. x")}),
       "no_list_like_p_runs", "failed", "5× numbered_dot"},
      {"row span carried",
       tree_with({table({row({cell("TH", 1, 2), cell("TH")}), row({cell("TD")})})}),
       "no_table_row_cell_skew", "passed", ""},
      {"skewed",
       tree_with(
           {table({row({cell("TD"), cell("TD"), cell("TD")}), row({cell("TD"), cell("TD")})})}),
       "no_table_row_cell_skew", "failed",
       "1 Tabelle(n) mit unterschiedlicher Spaltenzahl pro Zeile: 2 Zeilen, Cell-Counts [2, 3]. "},
      {"one row", tree_with({table({row({cell("TD")})})}), "no_table_row_cell_skew", "passed", ""},
      {"nesting missing", without(good_report(), "tag_nesting_validation"), "tag_nesting_valid",
       "passed", ""},
      {"nesting unavailable",
       with(good_report(), "/sections/tag_nesting_validation/available", false),
       "tag_nesting_valid", "failed", ""},
      {"no headings",
       with(good_report(), "/sections/structure_tree_summary/summary/effective_type_counts",
            {{"P", 3}}),
       "has_heading_structure", "failed", ""},
      {"headings from the top list",
       with(with(good_report(), "/sections/structure_tree_summary/summary/effective_type_counts",
                 Json::object()),
            "/sections/structure_tree_summary/summary/top_structure_types",
            {{{"structure_type", "H2"}, {"count", 1}}}),
       "has_heading_structure", "passed", ""},
  };
  // Rationale is dereferenced for the failure message, so every requirement is expected to carry
  // one.
  for (const Case &c : cases) {
    const LevelEvaluation level = evaluate_level_3(c.report, PROFILE_BASIC);
    const LevelRequirement &r = req(level, c.key);
    EXPECT_EQ(r.status, c.status) << c.label;
    EXPECT_NE(r.rationale->find(c.rationale_part), std::string::npos)
        << c.label << ": " << *r.rationale;
  }
  // With every level-4 and level-3 check passing, level 3 is achieved and reports the ok hint key.
  EXPECT_TRUE(evaluate_level_3(good_report(), PROFILE_BASIC).achieved);
  EXPECT_EQ(evaluate_level_3(good_report(), PROFILE_BASIC).next_step_hint_de, "hint_level3_ok");
  // Removing the validator section fails level 3 as well, with a hint pointing back to level 4, so
  // level 3 depends on level 4 being achieved.
  const LevelEvaluation no4 =
      evaluate_level_3(without(good_report(), "verapdf_external_validation"), PROFILE_BASIC);
  EXPECT_FALSE(no4.achieved);
  EXPECT_EQ(no4.next_step_hint_de, "hint_level4_required");
}

// A marker counts only when followed by whitespace and more text; a leading non-breaking space is
// skipped. Numbers of up to two digits and roman numerals with a dot count as numbered_dot, while
// four digits or a marker with no gap yield no marker.
TEST(AccessibilityLevels, ListMarkers) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"• Punkt", "bullet"},
      {"\u00a0\u25e6 Punkt", "bullet"},
      {"– Strich", "dash"},
      {"- Strich", "dash"},
      {"* Stern", "star"},
      {"12. Zahl", "numbered_dot"},
      {"a) Buchstabe", "numbered_paren"},
      {"iv. Römisch", "numbered_dot"},
      {"1234. zu lang", std::nullopt},
      {"•ohne Abstand", std::nullopt},
      {"• ", std::nullopt},
      {"", std::nullopt},
      {"Text", std::nullopt}};
  // nullopt compares equal to an empty optional, so the non-marker cases need no separate check.
  for (const auto &[text, marker] : cases) {
    EXPECT_EQ(list_marker(text), marker) << text;
  }
}

// Levels are ordered from 4 down to 1: index 0 is level 4, index 2 level 2, index 3 level 1. A
// strict-only failure passes basic PDF/UA while the alternative strict profile, computed because
// of the final true argument, is not achieved.
TEST(AccessibilityLevels, ReportRecord) {
  const Json strict_only = with(good_report(), kFailed, {"7.21.7::1"});
  const AccessibilityLevelsReport r =
      build_accessibility_levels(strict_only, Json(), PROFILE_BASIC, true);
  const Json d = r.to_dict();
  EXPECT_EQ(d["levels"].size(), 4u);
  EXPECT_EQ(d["levels"][0]["name_de"], "Stufe 4 – PDF/UA-1 nach Profil Basis (maschinell)");
  EXPECT_EQ(d["overall_pdfua_pass"], true);
  // Level 2 is the highest reached because level 1 cannot be achieved automatically.
  EXPECT_EQ(d["highest_level_achieved"], 2); // level 1 waits for the review
  EXPECT_EQ(d["active_profile_label_de"], "Basis");
  EXPECT_EQ(d["level_4_alternative_profile"]["achieved"], false);
  EXPECT_EQ(d["level_4_alternative_profile"]["short_label_de"],
            "PDF/UA-1-Streng (ohne Sicht- und Logik-Prüfung)");
  EXPECT_FALSE(d["levels"][2].contains("stage1_hint_candidates"));
  EXPECT_EQ(d["levels"][2]["achieved"], true);
  EXPECT_EQ(d["levels"][3]["achievable_automatically"], false);
  EXPECT_EQ(d["levels"][0]["requirements"][1]["status_label_de"], "erfüllt");
  // Level 2 carries 16 requirements, the first of which chains on level 3 being achieved.
  EXPECT_EQ(d["levels"][2]["requirements"].size(), 16u);
  EXPECT_EQ(d["levels"][2]["next_step_hint_de"], "hint_level2_ok");
  EXPECT_EQ(d["levels"][3]["next_step_hint_de"], "hint_level1_required");
  EXPECT_EQ(d["levels"][3]["achieved"], false);
  EXPECT_EQ(d["levels"][2]["requirements"][0]["key"], "level_3_achieved");
  EXPECT_EQ(d["levels"][2]["requirements"][0]["status"], "passed");
  // With default arguments no alternative profile is computed, so its key is omitted.
  EXPECT_FALSE(
      build_accessibility_levels(strict_only).to_dict().contains("level_4_alternative_profile"));
  // An empty report achieves no level, which is reported as null instead of 0.
  EXPECT_TRUE(
      build_accessibility_levels(Json::object()).to_dict()["highest_level_achieved"].is_null());
  // An unknown profile name must throw; FAIL is reached only if it does not, and the message lists
  // the accepted profile names.
  try {
    build_accessibility_levels(good_report(), Json(), "mittel");
    FAIL();
  } catch (const std::invalid_argument &e) {
    EXPECT_STREQ(e.what(), "Unknown profile 'mittel'; expected one of ('basic', 'strict')");
  }
}

// The stored record reads back into the same levels, for both profiles.
TEST(AccessibilityLevels, RecordReadsBack) {
  // Serialising, reading back and serialising again must reproduce the same dictionary under each
  // profile, including the alternative-profile entry.
  for (const char *profile : {PROFILE_BASIC, PROFILE_STRICT}) {
    const Json d = build_accessibility_levels(with(good_report(), kFailed, {"7.21.7::1"}), Json(),
                                              profile, true)
                       .to_dict();
    EXPECT_EQ(AccessibilityLevelsReport::from_dict(d).to_dict(), d) << profile;
  }
  // Input that is not an object yields a report with no levels instead of an exception.
  EXPECT_TRUE(AccessibilityLevelsReport::from_dict(Json("kaputt")).levels.empty());
}

} // namespace
} // namespace zelvora::services
