/*
 * Extracts structure trees from PDF files and checks the JSON built from them. A fixture report
 * goes through extract_structure_tree_from_pdf, and summarize_tree, extraction_to_json and
 * extraction_to_json_text are then compared with the tree's own nodes. A small tagged PDF built in
 * the test checks that node_to_json keeps a paragraph's marked content and its inline child in
 * their original order. first_node_of finds nodes by effective type in walk order, so several
 * assertions depend on the document's order.
 */
#include "checks/structure_json.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

// The JSON forms of extracted tag trees: the record, its summaries, content sequences.
namespace zelvora::services {
namespace {

pdf::ExtractionResult extract_fixture_tree(const std::string &name) {
  return pdf::extract_structure_tree_from_pdf(test::fixture(name).string());
}

// Remembers the first node in walk order whose effective_type equals `effective`, and nullptr when
// none matches. The callback answers false at the match and true everywhere else.
const pdf::StructureNode *first_node_of(const pdf::ExtractionResult &r,
                                        const std::string &effective) {
  const pdf::StructureNode *found = nullptr;
  pdf::walk_tree(r.tree->root, [&](const pdf::StructureNode &n) {
    if (n.effective_type() == effective) {
      found = &n;
      return false;
    }
    return true;
  });
  return found;
}

TEST(TagTree, LibreOfficeReport) {
  const pdf::ExtractionResult r = extract_fixture_tree("tagged_report.pdf");
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  ASSERT_TRUE(r.tree);
  EXPECT_EQ(r.text_truncated, false);
  const Json summary = summarize_tree(&r.tree->root);
  std::vector<std::string> headings;
  for (const auto &h : summary["heading_sequence"]) {
    headings.push_back(h["tag"]);
  }
  // The heading sequence is compared as an ordered list, so both the heading tags and their order
  // in the document must match.
  EXPECT_EQ(headings, (std::vector<std::string>{"H1", "H2", "H3", "H2"}));
  EXPECT_EQ(first_node_of(r, "H1")->text, "Jahresbericht 2026");
  EXPECT_EQ(first_node_of(r, "H1")->page, 1);
  EXPECT_GE(summary["effective_type_counts"]["TH"], 3);
  const pdf::StructureNode *figure = first_node_of(r, "Figure");
  ASSERT_NE(figure, nullptr);
  // A Figure must carry alt text, an image XObject and no text of its own.
  EXPECT_EQ(figure->attributes["has_alt"], true);
  EXPECT_NE(figure->attributes["alt"].as_text().find("Umsatzgrafik"), std::string::npos);
  EXPECT_TRUE(figure->image_xobject.has_value());
  EXPECT_FALSE(figure->text.has_value());
  // The flag only ever turns true. It is set by any node that is tagged en-GB and whose own text
  // holds the English sentence.
  bool english = false;
  pdf::walk_tree(r.tree->root, [&](const pdf::StructureNode &n) {
    english = english || (n.attributes["lang"] == "en-GB" && n.text &&
                          n.text->find("written in English") != std::string::npos);
    return true;
  });
  EXPECT_TRUE(english);
  // This summary count comes from extraction_to_json, not from summarize_tree.
  EXPECT_GE(extraction_to_json(r)["attribute_summary"]["nodes_with_table_attributes"], 3);
  // The JSON form of the result carries the tree as nested maps; the text written directly
  // for workers is the same document.
  const Json json = extraction_to_json(r);
  EXPECT_EQ(json["tree"]["structure_type"], r.tree->root.structure_type);
  EXPECT_EQ(json["node_count"], r.node_count);
  // The text written for workers must parse back to exactly the same Json as extraction_to_json,
  // so the two forms cannot drift apart.
  EXPECT_EQ(Json::parse(extraction_to_json_text(r)), json);
}

TEST(TagTree, ContentSequenceKeepsInlineChildrenInPlace) {
  const std::string pdf = test::make_tagged_pdf(
      [](test::PdfBuilder &b, int page) {
        const std::string pg = " /Pg " + std::to_string(page) + " 0 R";
        // The Span owns MCID 1. The P element's /K then lists MCID 0, the Span's reference and
        // MCID 2, which puts the child between the paragraph's two runs of text.
        const int span = b.add("<< /Type /StructElem /S /Span" + pg + " /K 1 >>");
        const int p = b.add("<< /Type /StructElem /S /P" + pg + " /K [0 " + std::to_string(span) +
                            " 0 R 2] >>");
        return std::to_string(p) + " 0 R";
      },
      "BT /F1 12 Tf 72 720 Td /P <</MCID 0>> BDC (Vorher) Tj EMC /Span <</MCID 1>> BDC ( "
      "mitten) Tj EMC /P <</MCID 2>> BDC ( danach) Tj EMC ET");
  test::TempDir dir;
  test::write_text(dir.path() / "seq.pdf", pdf);
  const pdf::ExtractionResult r =
      pdf::extract_structure_tree_from_pdf((dir.path() / "seq.pdf").string());
  ASSERT_TRUE(r.tree);
  const pdf::StructureNode &p = r.tree->root;
  // The paragraph's own text joins only MCIDs 0 and 2 ("Vorher" and " danach"), giving "Vorher
  // danach". The Span's " mitten" stays with the child.
  EXPECT_EQ(p.text, "Vorher danach");
  // content_seq records the order of /K: each text run as {"t": text} and the child as {"c": 0},
  // where 0 is its index in children. The text runs appear trimmed here.
  EXPECT_EQ(node_to_json(p)["content_seq"],
            (Json::array({Json{{"t", "Vorher"}}, Json{{"c", 0}}, Json{{"t", "danach"}}})));
  EXPECT_TRUE(p.korder.empty());
  EXPECT_EQ(p.children[0].text, "mitten");
}

} // namespace
} // namespace zelvora::services
