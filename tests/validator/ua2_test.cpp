#include "validator/containment.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace zelvora::validator
