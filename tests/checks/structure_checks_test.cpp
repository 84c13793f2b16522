#include "pdf/document_cache.hpp"
#include "checks/mvp_diagnostic_report.hpp"
#include "test_support.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace zelvora::services {
namespace {

using Lines = std::vector<std::string>;

std::string text(const Json &v) {
  return v.is_null() ? "null" : v.is_string() ? v.get<std::string>() : v.dump();
}

// The structure checks of the analysis, run as the worker runs them, their findings as lines.
struct Outcome {
  std::map<std::string, Json> sections;
  std::map<std::string, std::string> status; // check -> "ok" / "error"
  Lines warnings;

  Lines lines(const std::string &section, const std::vector<const char *> &keys) const {
    Lines out;
    const Json &s = sections.at(section);
    for (const Json &f : s.contains("violations") ? s["violations"] : s["findings"]) {
      std::string line;
      for (const char *key : keys) {
        line += (line.empty() ? "" : "|") + text(f[key]);
      }
      out.push_back(line);
    }
    return out;
  }
};

Outcome run_structure_checks(const std::string &fixture, const DiagnosticOptions &options = {}) {
  Outcome outcome;
  std::set<std::string> skip;
  for (const auto &id : diagnostic_check_ids()) {
    if (diagnostic_check_in_report(id) || id == "outlines") {
      skip.insert(id);
    }
  }
  run_diagnostic_checks(test::fixture(fixture).string(), options, skip, [&](Json record) {
    if (record["kind"] != "record") {
      return;
    }
    outcome.status[record["check"]] = record["status"];
    for (auto &[key, value] : record["sections"].items()) {
      outcome.sections[key] = value;
    }
    for (const Json &w : record["warnings"]) {
      outcome.warnings.push_back(w);
    }
  });
  return outcome;
}

// Every check on every fixture: the complete findings, so that a false positive fails too.
TEST(StructureChecks, FindingsPerFixture) {
  struct Case {
    std::string fixture;
    Lines nesting, header_cells, tables_without_th, parent_tree, figures, text_alt;
  };
  const std::vector<Case> cases = {
      {"struct_clean.pdf", {}, {}, {}, {}, {}, {}},
      {"conforming_report.pdf", {}, {}, {}, {}, {}, {}},
      {"nesting_li_outside_l.pdf",
       {"li_in_l|CP09-007|LI|null|Document|1|Document > LI|Lose Zeile"},
       {},
       {},
       {},
       {},
       {}},
      // H1 > H2 is also an Annex L pair; only the rule's violation stays.
      {"nesting_heading_in_heading.pdf",
       {"heading_in_heading|CP14-007|H2|null|H1|1|Document > H1 > H2|Unterkapitel"},
       {},
       {},
       {},
       {},
       {}},
      {"table_th_without_scope.pdf", {}, {"1|0|0|0", "1|0|1|0"}, {}, {}, {}, {}},
      {"table_without_th.pdf", {}, {}, {"1|0|2|9|Alpha Beta Gamma Delta"}, {}, {}, {}},
      {"parent_tree_faults.pdf",
       {},
       {},
       {},
       {"parent_tree::forward_backward::1::0|1|/P", "parent_tree::parent_tree_next_key|null|null",
        "parent_tree::p_backpointer::1::0|1|P"},
       {},
       {}},
      // Only the figure without any bounding box: not the one with /BBox in an /A array, nor
      // the one whose class carries it.
      {"figure_without_bbox.pdf", {}, {}, {}, {}, {"1|Firmenlogo"}, {}},
      // The no-break space as replacement text is not visible; a figure is no text element.
      {"text_with_alt.pdf", {}, {}, {}, {}, {}, {"1|P|alt|Aufzaehlungszeichen|Hallo Welt"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture);
    const Outcome o = run_structure_checks(c.fixture);
    for (const auto &[check, status] : o.status) {
      EXPECT_EQ(status, "ok") << check;
    }
    EXPECT_EQ(
        o.lines("tag_nesting_validation", {"rule_id", "matterhorn_ref", "tag", "tag_role",
                                           "parent_tag", "page", "structure_path", "element_text"}),
        c.nesting);
    EXPECT_EQ(o.sections.at("tag_nesting_validation")["violation_count"], c.nesting.size());
    EXPECT_EQ(o.lines("table_header_findings", {"page", "row_index", "col_index", "table_index"}),
              c.header_cells);
    EXPECT_EQ(o.lines("tables_without_th_header",
                      {"page", "table_index", "row_count", "obj_id", "sample_text"}),
              c.tables_without_th);
    EXPECT_EQ(o.lines("parent_tree_findings", {"key", "page", "structure_type"}), c.parent_tree);
    EXPECT_EQ(o.lines("figure_bbox_findings", {"page", "alt_text"}), c.figures);
    EXPECT_EQ(
        o.lines("s1_text_extra_text", {"page", "role", "kind", "text_preview", "visible_text"}),
        c.text_alt);
  }
}

// Every violation carries exactly the section's keys; the parent-tree findings theirs.
TEST(StructureChecks, SectionKeys) {
  const auto keys = [](const Json &record) {
    std::vector<std::string> out;
    for (const auto &[key, value] : record.items()) {
      out.push_back(key);
    }
    return out;
  };
  const Outcome nesting = run_structure_checks("nesting_li_outside_l.pdf");
  EXPECT_EQ(keys(nesting.sections.at("tag_nesting_validation")["violations"][0]),
            (std::vector<std::string>{"rule_id", "matterhorn_ref", "title_de", "description_de",
                                      "repair_de", "page", "tag", "tag_role", "parent_tag",
                                      "structure_path", "element_text", "source_standard",
                                      "source_ref"}));
  const Outcome tree = run_structure_checks("parent_tree_faults.pdf");
  const Json &finding = tree.sections.at("parent_tree_findings")["findings"][0];
  EXPECT_EQ(keys(finding), (std::vector<std::string>{"page", "message_de", "key", "structure_type",
                                                     "repair_hint_de", "standard"}));
  EXPECT_EQ(finding["message_de"],
            "S1: Der ParentTree-Eintrag fuer MCID 0 zeigt auf ein anderes Strukturelement; das "
            "Strukturelement (/P) beansprucht diese MCID. Vor- und Rueckwaerts-Zuordnung laufen "
            "auseinander.");
}

// An element that is its own ancestor: the walks end, the table, figure and alternative-text
// checks count as not run, tag nesting reports what it saw with a warning.
TEST(StructureChecks, CyclicTreeEndsTheWalks) {
  const Outcome o = run_structure_checks("k_cycle.pdf");
  EXPECT_EQ(o.sections.at("tag_nesting_validation")["available"], true);
  EXPECT_EQ(o.sections.at("table_header_findings")["available"], false);
  EXPECT_FALSE(o.sections.count("tables_without_th_header"));
  EXPECT_EQ(o.sections.at("figure_bbox_findings")["available"], false);
  EXPECT_NE(text(o.sections.at("figure_bbox_findings")["error"]).find("Zyklus"), std::string::npos);
  EXPECT_EQ(o.sections.at("s1_text_extra_text")["available"], false);
  EXPECT_EQ(o.sections.at("parent_tree_findings")["available"], true);
  ASSERT_EQ(o.warnings.size(), 1u);
  EXPECT_NE(o.warnings[0].find("eigener Vorfahr"), std::string::npos);
}

// Without its rules the nesting check has not run: never "no violations".
TEST(StructureChecks, MissingRulesMakeNestingUnavailable) {
  test::TempDir empty;
  DiagnosticOptions options;
  options.rules_dir = empty.path();
  const Outcome o = run_structure_checks("nesting_li_outside_l.pdf", options);
  EXPECT_EQ(o.status.at("tag_nesting"), "error");
  const Json &section = o.sections.at("tag_nesting_validation");
  EXPECT_EQ(section["available"], false);
  EXPECT_EQ(section["subprocess_status"], "error");
  EXPECT_EQ(section["violation_count"], 0);
}

// The table files of the PDF/UA-1 corpus: what these checks find in each. They judge nesting,
// header assignment and the parent tree, not every table rule of the validator; where a fail
// file gives nothing here, the comment names the validator rule that covers it.
TEST(StructureChecks, CorpusTableFiles) {
  namespace fs = std::filesystem;
  const fs::path corpus = test::corpus_dir() / "verapdf-ua1";
  if (!fs::is_directory(corpus)) {
    GTEST_SKIP() << "corpus not present beside the repository";
  }
  const std::vector<std::pair<std::string, Lines>> cases = {
      {"7.2-t03-fail-a.pdf", {"nesting:table_children:P"}},
      {"7.2-t03-fail-b.pdf", {}}, // a Caption that is neither first nor last kid: 7.2::16
      {"7.2-t03-pass-a.pdf", {}},
      {"7.2-t03-pass-b.pdf", {}},
      {"7.2-t04-fail-a.pdf", {"nesting:tr_in_table:TR"}},
      {"7.2-t05-fail-a.pdf", {"nesting:thead_in_table:THead"}},
      {"7.2-t06-fail-a.pdf", {"nesting:tbody_in_table:TBody"}},
      {"7.2-t07-fail-a.pdf", {"nesting:tfoot_in_table:TFoot"}},
      // The THs stand in THead directly: no row holds them, so no row has a header cell.
      {"7.2-t08-fail-a.pdf", {"nesting:th_in_tr:TH", "nesting:th_in_tr:TH", "table_without_th:0"}},
      {"7.2-t09-fail-a.pdf", {"nesting:td_in_tr:TD", "nesting:td_in_tr:TD"}},
      {"7.2-t10-fail-a.pdf", {"nesting:tr_children:Span"}},
      // Counts of row groups (two THeads, two TFoots, TFoot or THead without TBody) are not a
      // parent-child question: 7.2::11 to 7.2::14 of the validator.
      {"7.2-t11-fail-a.pdf", {}},
      {"7.2-t12-fail-a.pdf", {}},
      {"7.2-t13-fail-a.pdf", {}},
      {"7.2-t14-fail-a.pdf", {}},
      {"7.2-t15-pass-a.pdf", {}},
      {"7.2-t15-pass-b.pdf", {}},
      {"7.2-t36-fail-a.pdf", {"nesting:thead_children:Span"}},
      {"7.2-t37-fail-a.pdf", {"nesting:tbody_children:Span"}},
      {"7.2-t38-fail-a.pdf", {"nesting:tfoot_children:Span"}},
      // Irregular row and column spans are the validator's 7.2::41 to 7.2::43. The header
      // cells found in t41 carry no /Scope and no TD has /Headers: unassigned per cell.
      {"7.2-t41-fail-a.pdf",
       {"header_cell:0:0:0", "header_cell:0:0:1", "header_cell:0:0:2", "header_cell:0:0:3"}},
      {"7.2-t42-fail-a.pdf", {}},
      {"7.2-t43-fail-a.pdf", {}},
      {"7.2-t43-fail-b.pdf", {}},
      {"7.5-t01-fail-a.pdf", {"header_cell:0:0:0"}},
      {"7.5-t01-fail-b.pdf",
       {"header_cell:0:0:0", "header_cell:0:0:1", "header_cell:0:0:2", "header_cell:0:0:3",
        "header_cell:0:0:4", "header_cell:0:1:0"}},
      {"7.5-t01-pass-a.pdf", {}},
      {"7.5-t01-pass-b.pdf", {}},
      // /Headers naming ids that do not exist: the per-cell check tests only that /Headers is
      // present (7.5::2 of the validator checks the ids).
      {"7.5-t02-fail-a.pdf", {}},
  };
  for (const auto &[name, expected] : cases) {
    SCOPED_TRACE(name);
    const fs::path file = corpus / (name.rfind("7.5", 0) == 0 ? "7.5 Tables" : "7.2 Text") / name;
    ASSERT_TRUE(fs::is_regular_file(file));
    Lines found;
    std::set<std::string> skip;
    for (const auto &id : diagnostic_check_ids()) {
      if (diagnostic_check_in_report(id) || id == "outlines") {
        skip.insert(id);
      }
    }
    run_diagnostic_checks(file.string(), {}, skip, [&](Json record) {
      if (record["kind"] != "record") {
        return;
      }
      EXPECT_EQ(record["status"], "ok") << record["check"];
      const Json &s = record["sections"];
      for (const Json &v : json_member(json_member(s, "tag_nesting_validation"), "violations")) {
        found.push_back("nesting:" + text(v["rule_id"]) + ":" + text(v["tag"]));
      }
      for (const Json &f : json_member(json_member(s, "table_header_findings"), "findings")) {
        found.push_back("header_cell:" + text(f["table_index"]) + ":" + text(f["row_index"]) + ":" +
                        text(f["col_index"]));
      }
      for (const Json &f : json_member(json_member(s, "tables_without_th_header"), "findings")) {
        found.push_back("table_without_th:" + text(f["table_index"]));
      }
      for (const char *key :
           {"parent_tree_findings", "figure_bbox_findings", "s1_text_extra_text"}) {
        for (const Json &f : json_member(json_member(s, key), "findings")) {
          found.push_back(std::string(key) + ":" + f.dump());
        }
      }
    });
    EXPECT_EQ(found, expected);
  }
}

} // namespace
} // namespace zelvora::services
