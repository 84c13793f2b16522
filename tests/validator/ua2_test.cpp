#include "validator/containment.hpp"
#include "validator/engine.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace zelvora::validator {
namespace {

// The containment table yields the 1598 rules of its four kinds, each clause once, with the
// texts and tags the report carries.
TEST(Containment, TheTableYieldsEveryRuleOnce) {
  const auto &rules = containment_rules();
  EXPECT_EQ(rules.size(), 1598u);
  std::map<ContainmentRule::Kind, int> kinds;
  std::set<std::string> clauses;
  for (const ContainmentRule &r : rules) {
    ++kinds[r.kind];
    EXPECT_TRUE(clauses.insert(r.clause).second) << r.clause;
  }
  EXPECT_EQ(kinds[ContainmentRule::Kind::forbidden_child], 1547);
  EXPECT_EQ(kinds[ContainmentRule::Kind::at_most_one], 36);
  EXPECT_EQ(kinds[ContainmentRule::Kind::no_content], 14);
  EXPECT_EQ(kinds[ContainmentRule::Kind::exactly_one], 1);
  EXPECT_EQ(containment_parent_types().size(), 48u);

  const auto find = [&](const std::string &clause) -> const ContainmentRule & {
    for (const ContainmentRule &r : rules) {
      if (r.clause == clause) {
        return r;
      }
    }
    ADD_FAILURE() << clause;
    return rules.front();
  };
  struct Case {
    std::string clause, object, tags, description, message;
  };
  const std::vector<Case> cases = {
      {"Table 5. Table-Table", "SETable", "structure,table", "<Table> shall not contain <Table>",
       "<Table> contains <Table>"},
      {"Table 5. StructTreeRoot-Annot", "SEAnnot", "structure",
       "StructTreeRoot shall not contain <Annot>", "StructTreeRoot contains <Annot>"},
      {"Table 5. Hn-H", "SEH", "structure,heading", "<Hn> shall not contain <H>",
       "<Hn> contains <H>"},
      {"Table 5. P-Hn", "SEHn", "structure,paragraph", "<P> shall not contain <Hn>",
       "<P> contains <Hn>"},
      {"Table 5. Figure-Caption", "SEFigure", "structure,figure,caption",
       "<Figure> shall contain at most one <Caption>", "<Figure> contains more than one <Caption>"},
      {"Table 5. L-LBody", "SELBody", "structure,list", "<L> shall not contain <LBody>",
       "<L> contains <LBody>"},
      {"Table 5. Table-THead", "SETable", "structure,table",
       "<Table> shall contain at most one <THead>", "<Table> contains more than one <THead>"},
      {"Table 5. TOC-content item", "SETOC", "structure,toc",
       "<TOC> shall not contain content items", "<TOC> contains content item(s)"},
      {"Table 5. StructTreeRoot-Document", "PDStructTreeRoot", "structure",
       "StructTreeRoot shall contain exactly one <Document>",
       "StructTreeRoot either doesn't contain or contains more than one <Document>"},
  };
  for (const Case &c : cases) {
    const ContainmentRule &r = find(c.clause);
    EXPECT_EQ(r.object_type, c.object) << c.clause;
    EXPECT_EQ(r.tags, c.tags) << c.clause;
    EXPECT_EQ(r.description, c.description) << c.clause;
    EXPECT_EQ(r.message, c.message) << c.clause;
  }
  // "all but": LBody only in LI, TR only in the table and its row groups.
  int lbody = 0, tr = 0;
  for (const ContainmentRule &r : rules) {
    if (r.kind == ContainmentRule::Kind::forbidden_child) {
      lbody += r.child == "LBody";
      tr += r.child == "TR";
      EXPECT_FALSE(r.child == "LBody" && r.parent == "LI");
      EXPECT_FALSE(r.child == "TR" && r.parent == "TBody");
    }
  }
  EXPECT_EQ(lbody, 47);
  EXPECT_EQ(tr, 44);
}

// The PDF/UA-2 corpus: no pass file fails any rule, every fail file fails the rule its name
// gives (8.7-t02-fail-a describes a configuration without Name, rule 8.7::1). Disagreements
// are listed per file.
TEST(Ua2, CorpusFilesFailTheirRulesAndPassFilesNone) {
  namespace fs = std::filesystem;
  const fs::path corpus = test::corpus_dir() / "verapdf-ua2";
  if (!fs::is_directory(corpus)) {
    GTEST_SKIP() << "corpus not present beside the repository";
  }
  ValidateOptions options;
  options.profile = Profile::ua2;
  std::vector<std::string> disagreements;
  int files = 0;
  for (const auto &entry : fs::recursive_directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    const size_t t = name.find("-t");
    if (entry.path().extension() != ".pdf" || t == std::string::npos) {
      continue;
    }
    ++files;
    const std::string rule =
        name == "8.7-t02-fail-a.pdf"
            ? "8.7::1"
            : name.substr(0, t) + "::" + std::to_string(std::stoi(name.substr(t + 2, 2)));
    const bool fail_file = name.find("-fail-") != std::string::npos;
    const ValidationOutcome outcome = validate_pdf(entry.path().string(), options);
    std::set<std::string> failed;
    for (const RuleOutcome &r : outcome.rules) {
      if (r.failed > 0) {
        failed.insert(r.rule->clause + "::" + std::to_string(r.rule->test_number));
      }
    }
    if (fail_file && !failed.count(rule)) {
      disagreements.push_back(name + " does not fail " + rule);
    }
    if (!fail_file && !failed.empty()) {
      disagreements.push_back(name + " (pass file) fails " + *failed.begin());
    }
    if (outcome.compliant() == fail_file) {
      disagreements.push_back(name + " has the wrong verdict");
    }
  }
  std::string report;
  for (const std::string &d : disagreements) {
    report += "  " + d + "\n";
  }
  EXPECT_TRUE(disagreements.empty()) << report;
  EXPECT_EQ(files, 97);
}

// The report names the PDF/UA-2 profile, every rule of it is evaluated, and each rule carries
// its own specification; a Tagged-PDF clause is written as it stands.
TEST(Ua2, TheReportNamesProfileAndSpecificationPerRule) {
  EXPECT_EQ(rule_table(Profile::ua2).size(), static_cast<size_t>(UA2_PROFILE_RULE_COUNT));
  EXPECT_EQ(rule_table(Profile::ua1).size(), static_cast<size_t>(PROFILE_RULE_COUNT));
  std::set<std::string> ids;
  for (const RuleDef &r : rule_table(Profile::ua2)) {
    EXPECT_TRUE(ids.insert(r.clause + "::" + std::to_string(r.test_number)).second) << r.clause;
    EXPECT_EQ(r.specification,
              r.clause.starts_with("Table 5.") ? TAGGED_SPECIFICATION : UA2_SPECIFICATION);
  }
  // Numbered clauses first, by their numbers: 8.2.5.8 before 8.2.5.12.
  const auto &table = rule_table(Profile::ua2);
  const auto at = [&](const std::string &clause) {
    return std::find_if(table.begin(), table.end(),
                        [&](const RuleDef &r) { return r.clause == clause; }) -
           table.begin();
  };
  EXPECT_LT(at("8.2.5.8"), at("8.2.5.12"));
  EXPECT_LT(at("8.14.1"), at("Table 5. Annot-Art"));

  test::TempDir dir;
  const std::string path = (dir.path() / "h.pdf").string();
  test::write_text(path, test::make_tagged_pdf([](test::PdfBuilder &b, int) {
                     return std::to_string(b.add("<< /Type /StructElem /S /H >>")) + " 0 R";
                   }));
  ValidateOptions options;
  options.profile = Profile::ua2;
  const std::string xml = write_report_xml(validate_pdf(path, options));
  EXPECT_NE(xml.find("profileName=\"PDF/UA-2 + Tagged PDF validation profile\""),
            std::string::npos);
  EXPECT_NE(xml.find("specification=\"ISO 14289-2:2024\" clause=\"8.2.5.12\""), std::string::npos);
  EXPECT_NE(xml.find("specification=\"ISO 32005:2023\" clause=\"Table 5. StructTreeRoot-H\""),
            std::string::npos);
  EXPECT_NE(xml.find("<errorMessage>StructTreeRoot contains &lt;H&gt;</errorMessage>"),
            std::string::npos);
}

} // namespace
} // namespace zelvora::validator
