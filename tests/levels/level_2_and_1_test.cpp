/*
 * Checks how the level 2 and level 1 evaluations turn a report's sections into requirement rows,
 * hint rows, an achieved flag and a next-step hint key. base_report gives a report that passes
 * levels 4 and 3. The helpers set, node and with_tree each return a changed copy of it, so one
 * case can stack several changes. status_of then looks up one row's status by key. The level 1
 * tests also feed manual confirmations and show that level 1 stands on level 2.
 */
#include "levels/accessibility_levels.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

// A report on which levels 4 and 3 are reached; cases add the sections of level 2.
Json base_report() {
  return Json::parse(R"({
    "sections": {
      "verapdf_external_validation": {
        "available": true,
        "summary": {"is_compliant": true, "failed_test_numbers": [], "failed_clauses": []},
        "engine": {"name": "builtin", "complete": true}
      },
      "metadata_diagnostics": {"summary": {"consistency_observations": {
        "struct_tree_root_present": true, "catalog_lang_present": true,
        "pdfua_identifier_present": true, "display_doc_title_enabled": true}}},
      "structure_tree_summary": {
        "available": true,
        "summary": {"root_structure_type": "Document", "effective_type_counts": {"H1": 1, "P": 3},
                    "empty_p_in_body_count": 0,
                    "heading_sequence": [{"tag": "H1"}]},
        "tree": {"structure_type": "Document", "children": []}
      },
      "tag_nesting_validation": {"available": true, "violation_count": 0},
      "outlines_summary": {"has_outlines": true, "max_depth": 1}
    }
  })");
}

// The report is taken by value and returned, so calls can be nested without touching the caller's
// copy. Writing through a JSON pointer creates any missing objects on the path, which is how the
// bmuv_* sections get added.
Json set(Json report, const std::string &pointer, const Json &value) {
  report[Json::json_pointer(pointer)] = value;
  return report;
}

// Builds one structure tree node. Without arguments it has no children, a null text and page 1, so
// any cell built without a page reports page 1.
Json node(const std::string &type, const std::vector<Json> &children = {}, Json text = nullptr,
          Json page = 1) {
  Json n = {{"structure_type", type}, {"page", page}, {"text", text}};
  n["children"] = children;
  return n;
}

// Replaces the whole tree under the Document root. The root itself gets a null text and a null
// page.
Json with_tree(Json report, const std::vector<Json> &children) {
  return set(std::move(report), "/sections/structure_tree_summary/tree",
             node("Document", children, nullptr, nullptr));
}

// Searches error rows first, then hint rows, and returns the first match. It returns "absent" when
// neither list has the key, so a misspelt key fails the comparison instead of throwing.
std::string status_of(const LevelEvaluation &level, const std::string &key) {
  for (const auto *list : {&level.requirements, &level.stage1_hint_candidates}) {
    for (const auto &r : *list) {
      if (r.key == key) {
        return r.status;
      }
    }
  }
  return "absent";
}

TEST(LevelTwo, RowsInOrderAndCleanReportReachesIt) {
  const LevelEvaluation two = evaluate_level_2(base_report(), PROFILE_BASIC);
  std::vector<std::string> errors, hints;
  for (const auto &r : two.requirements) {
    errors.push_back(r.key);
  }
  for (const auto &r : two.stage1_hint_candidates) {
    hints.push_back(r.key);
  }
  // The error rows must come in exactly this order, starting with the level 3 gate row.
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "level_3_achieved", "bookmarks_present_when_headings",
                "bookmarks_depth_matches_headings", "data_table_has_th_cell",
                "figure_in_div_or_sect_container", "caption_as_caption_tag_not_p",
                "figure_in_dedicated_container", "figure_caption_near_figure",
                "table_in_div_or_sect_container", "table_caption_as_caption_tag_not_p",
                "table_in_dedicated_container", "table_caption_near_table", "toc_items_are_linked",
                "one_note_per_footnote", "note_has_reference", "heading_no_cluster"}));
  // Only the number of hint rows is pinned here; their keys are looked up by status_of in the
  // cases below.
  EXPECT_EQ(hints.size(), 12u);
  EXPECT_TRUE(two.achieved);
  EXPECT_EQ(two.next_step_hint_de, "hint_level2_ok");
}

// One change to the clean report, the row it touches and its status.
TEST(LevelTwo, RowCases) {
  // level2 is the expected achieved flag. It shows whether the touched row blocks level 2 (an
  // error row failing) or only reports (a hint row, or a tolerated unreadable input).
  struct Case {
    std::string label;
    Json report;
    std::string key;
    std::string status;
    bool level2;
  };
  const std::string sections = "/sections/";
  const std::string outlines = "/sections/outlines_summary/";
  const std::string sequence = "/sections/structure_tree_summary/summary/heading_sequence";
  // A deepest heading of H5 needs more than two bookmark levels, so depth 2 fails, while a lone H2
  // with depth 2 passes.
  const Json h5 = Json::array({{{"tag", "H1"}}, {{"tag", "H5"}}});
  const std::vector<Case> cases = {
      {"no outlines", set(base_report(), outlines + "has_outlines", false),
       "bookmarks_present_when_headings", "failed", false},
      {"outlines unreadable", set(base_report(), outlines + "has_outlines", nullptr),
       "bookmarks_present_when_headings", "passed", true},
      {"H5 with bookmarks of depth 2",
       set(set(base_report(), sequence, h5), outlines + "max_depth", 2),
       "bookmarks_depth_matches_headings", "failed", false},
      {"H2 with bookmarks of depth 2",
       set(set(base_report(), sequence, Json::array({{{"tag", "H2"}}})), outlines + "max_depth", 2),
       "bookmarks_depth_matches_headings", "passed", true},
      {"unlinked TOCI in a TOC",
       set(base_report(), sections + "bmuv_toc_link_check",
           {{"available", true}, {"toc_present", true}, {"toci_without_link", {{{"page", 2}}}}}),
       "toc_items_are_linked", "failed", false},
      {"unlinked TOCI without a TOC",
       set(base_report(), sections + "bmuv_toc_link_check",
           {{"available", true}, {"toc_present", false}, {"toci_without_link", {{{"page", 2}}}}}),
       "toc_items_are_linked", "passed", true},
      {"figure without container",
       set(base_report(), sections + "bmuv_figure_container_check",
           {{"available", true}, {"findings", {{{"kind", "missing_container"}}}}}),
       "figure_in_div_or_sect_container", "failed", false},
      {"wrong order is a hint",
       set(base_report(), sections + "bmuv_figure_container_check",
           {{"available", true}, {"findings", {{{"kind", "wrong_order"}}}}}),
       "figure_container_order", "failed", true},
      {"footnote candidates with level 3",
       set(base_report(), sections + "bmuv_footnote_structure_check",
           {{"available", true}, {"findings", {{{"kind", "footnote_without_note_tag"}}}}}),
       "footnote_in_note_tag", "failed", true},
      {"a detector that could not run",
       set(base_report(), sections + "bmuv_note_check",
           {{"available", false}, {"findings", Json::array()}, {"error", "Zeitlimit"}}),
       "one_note_per_footnote", "not_evaluated", false},
      {"three H1 siblings",
       with_tree(base_report(),
                 {node("H1", {}, "Titel"), node("H1", {}, "Datum"), node("H1", {}, "Kapitel")}),
       "heading_no_cluster", "failed", false},
      {"H1 P H1 H1",
       with_tree(base_report(), {node("H1"), node("P", {}, "Text"), node("H1"), node("H1")}),
       "heading_no_cluster", "passed", true},
  };
  // Each case runs against the same profile. The label is streamed into the failure message so the
  // failing case can be found.
  for (const Case &c : cases) {
    const LevelEvaluation two = evaluate_level_2(c.report, PROFILE_BASIC);
    EXPECT_EQ(status_of(two, c.key), c.status) << c.label;
    EXPECT_EQ(two.achieved, c.level2) << c.label;
  }
  // Without level 3 the footnote row passes and says why first.
  Json no3 = set(base_report(), "/sections/tag_nesting_validation/violation_count", 2);
  no3["sections"]["bmuv_footnote_structure_check"] = {
      {"available", true}, {"findings", {{{"kind", "footnote_without_note_tag"}}}}};
  const LevelEvaluation two = evaluate_level_2(no3, PROFILE_BASIC);
  EXPECT_EQ(status_of(two, "footnote_in_note_tag"), "passed");
  // The sixth hint row is expected to be the footnote row. rfind with start 0 returns 0 only when
  // the rationale begins with the given sentence.
  EXPECT_EQ(two.stage1_hint_candidates[5].rationale->rfind("Setzt Stufe 3 voraus.", 0), 0u);
  // A missing level 3 decides the next-step hint, even though the footnote finding exists.
  EXPECT_EQ(two.next_step_hint_de, "hint_level3_required");
}

TEST(LevelTwo, TableAndHeadingDetectors) {
  // Cell text often sits in a P below the cell; only a cell without any text is empty.
  const Json filled = node("TD", {node("P", {}, "x")});
  // Four children: a one-cell table on page 2; a 2x2 table whose last cell holds only spaces; a
  // Sect with three H2 siblings; and a Div with four H3 siblings.
  const Json report = with_tree(
      base_report(),
      {node("Table", {node("TR", {node("TD")})}, nullptr, 2),
       node("Table", {node("TR", {filled, filled}), node("TR", {filled, node("TD", {}, "  ")})},
            nullptr, 3),
       node("Sect", {node("H2"), node("H2"), node("H2")}),
       node("Div", {node("H3"), node("H3"), node("H3"), node("H3")})});
  const Json single = _single_cell_tables(report);
  ASSERT_EQ(single.size(), 1u);
  // The lone TD has neither text nor children, so its text is empty and it is flagged empty.
  EXPECT_EQ(single[0],
            Json({{"page", 2}, {"cell_type", "TD"}, {"cell_text", ""}, {"is_empty", true}}));
  // Only the whitespace cell is reported, at one-based row 2, column 2. Its page is 1 because the
  // cell node kept node's default page, not the table's page 3. The single-cell table does not
  // show up here.
  EXPECT_EQ(_empty_table_cells(report),
            Json::array({{{"page", 1}, {"cell_type", "TD"}, {"row", 2}, {"col", 2}}}));
  // The largest run wins: four H3 beat three H2. Both runs stay in all_clusters.
  const Json cluster = _heading_sibling_cluster_finding(report);
  EXPECT_EQ(cluster["tag"], "H3");
  EXPECT_EQ(cluster["count"], 4);
  EXPECT_EQ(cluster["all_clusters"].size(), 2u);
  // While the tree's text is cut short, a cell with content but no text yet is not judged.
  Json truncated = set(report, "/sections/structure_tree_summary/text_truncated", true);
  // The path is the second table, its second row, its second cell, which is the whitespace TD.
  // Adding an mcid marks that cell as having content whose text the truncated extract may lack.
  truncated["sections"]["structure_tree_summary"]["tree"]["children"][1]["children"][1]["children"]
           [1]["mcids"] = Json::array({4});
  EXPECT_TRUE(_empty_table_cells(truncated).empty());

  // Six headings: flat without containers, not flat with a Sect.
  Json flat = set(base_report(), "/sections/structure_tree_summary/summary/heading_sequence",
                  Json::array({{{"tag", "H1"}},
                               {{"tag", "H2"}},
                               {{"tag", "H2"}},
                               {{"tag", "H2"}},
                               {{"tag", "H2"}},
                               {{"tag", "H2"}}}));
  // Six headings sit directly under the root, split only by P elements, with no Sect or Div in
  // between.
  flat = with_tree(flat, {node("H1", {}, "A"), node("H2", {}, "B"), node("P"), node("H2"),
                          node("P"), node("H2"), node("P"), node("H2"), node("P"), node("H2")});
  EXPECT_EQ(_heading_flat_finding(flat)["count"], 6);
  EXPECT_EQ(_heading_flat_finding(flat)["headings"].size(), 6u);
  // A single Sect in the type counts is enough for the flat-heading finding to come back null.
  const Json sect =
      set(flat, "/sections/structure_tree_summary/summary/effective_type_counts/Sect", 1);
  EXPECT_TRUE(_heading_flat_finding(sect).is_null());
}

TEST(LevelOne, ManualStepsHintsAndWhatDecides) {
  // Only a hint row fails: level 2 is reached, level 1 lists the hint as a review task.
  const Json report =
      with_tree(base_report(), {node("Table", {node("TR", {node("TD", {}, "x")})})});
  // A null confirmations value means nothing has been confirmed yet.
  const LevelEvaluation one = evaluate_level_1(report, Json(), PROFILE_BASIC);
  std::map<std::string, std::string> status;
  for (const auto &r : one.requirements) {
    status[r.key] = r.status;
  }
  EXPECT_EQ(status["level_2_achieved"], "passed");
  EXPECT_EQ(status["manual_review_hint_no_single_cell_tables"], "needs_manual_confirmation");
  EXPECT_FALSE(one.achieved);
  EXPECT_EQ(one.next_step_hint_de, "hint_level1_required");

  // Every manual step confirmed: reached, but never without level 2.
  Json confirmations = Json::object();
  // Confirms exactly the rows that automation cannot decide, using their row keys.
  for (const auto &r : one.requirements) {
    if (!r.is_automatable) {
      confirmations[r.key] = true;
    }
  }
  EXPECT_TRUE(evaluate_level_1(report, confirmations, PROFILE_BASIC).achieved);
  // Dropping the outlines fails level 2. Level 1 then stays unreached even with every confirmation
  // given.
  const Json no2 = set(report, "/sections/outlines_summary/has_outlines", false);
  EXPECT_FALSE(evaluate_level_1(no2, confirmations, PROFILE_BASIC).achieved);
}

} // namespace
} // namespace zelvora::services
