/*
 * Tests the figure index built from a PDF's structure tree and its diagnosis. Each figure object
 * number maps to a FigurePlace, compared here as a page and an optional position on that page. The
 * second test builds a tagged file whose third figure has no /Pg, so only the parent tree can give
 * its page.
 */
#include "checks/figure_records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

// The figure index and its diagnosis as records.
namespace zelvora::services {
namespace {

TEST(Figures, ContextAndIndexOfATaggedReport) {
  // The object number is taken only from context that names a Figure; a P element gives none.
  EXPECT_EQ(pdf::extract_object_id_from_context("x/K[3](77 0 obj SEFigure Figure)/y"), 77);
  EXPECT_FALSE(pdf::extract_object_id_from_context("x/K[3](77 0 obj SEP P)").has_value());
  const pdf::FigureIndex index =
      pdf::_build_figure_index(test::fixture("tagged_report.pdf").string());
  ASSERT_EQ(index.size(), 1u);
  // The single figure of the fixture is on page 1 at position 0.
  EXPECT_EQ(index.begin()->second, (pdf::FigurePlace{1, 0}));
  const Json json = figure_index_to_json(index);
  // As JSON, each place becomes a two-element array.
  EXPECT_EQ(json.begin().value(), Json::array({1, 0}));
  EXPECT_EQ(pdf::resolve_figure_index(test::fixture("form_xobject.pdf").string(), 10),
            (pdf::FigurePlace{1, 0}));
}

TEST(Figures, OrderOnAPageAndParentTreeFallback) {
  test::TempDir dir;
  // Two figures with /Pg, and a third without any page that the parent tree places.
  const std::string pdf = test::make_tagged_pdf([](test::PdfBuilder &b, int page) {
    const std::string pg = " /Pg " + std::to_string(page) + " 0 R";
    // f2 uses the custom type Bild, which the RoleMap returned below maps to Figure, so it counts
    // as a figure.
    const int f1 = b.add("<< /Type /StructElem /S /Figure" + pg + " /K 0 >>");
    const int f2 = b.add("<< /Type /StructElem /S /Bild" + pg + " /K 1 >>");
    const int f3 = b.add("<< /Type /StructElem /S /Figure /K 2 >>");
    const int doc = b.add("<< /Type /StructElem /S /Document /K [" + std::to_string(f1) + " 0 R " +
                          std::to_string(f2) + " 0 R " + std::to_string(f3) + " 0 R] >>");
    // Number tree entry 0 lists all three figures, to match the /StructParents 0 added to the page
    // below.
    const int tree = b.add("<< /Nums [0 [" + std::to_string(f1) + " 0 R " + std::to_string(f2) +
                           " 0 R " + std::to_string(f3) + " 0 R]] >>");
    return std::to_string(doc) + " 0 R /RoleMap << /Bild /Figure >> /ParentTree " +
           std::to_string(tree) + " 0 R";
  });
  // make_tagged_pdf's page has no /StructParents: add it by text replacement.
  std::string with_sp = pdf;
  const size_t at = with_sp.find("/Type /Page /Parent");
  // Replaces the five characters "/Type" with a longer text, which puts /StructParents 0 in front
  // of it.
  with_sp.replace(at, 5, "/StructParents 0 /Type");
  // Offsets shifted by the insertion: let the library repair the cross-reference table.
  test::write_text(dir.path() / "figs.pdf", with_sp);
  const pdf::FigureIndex index = pdf::_build_figure_index((dir.path() / "figs.pdf").string());
  ASSERT_EQ(index.size(), 3u);
  std::vector<pdf::FigurePlace> places;
  // The index is iterated in key order, and f1, f2 and f3 were added in that order.
  for (const auto &[obj, place] : index) {
    places.push_back(place);
  }
  // The parent tree gives the third figure page 1, but no position.
  EXPECT_EQ(places, (std::vector<pdf::FigurePlace>{{1, 0}, {1, 1}, {1, std::nullopt}}));
  const Json diagnosis = diagnose_pdf((dir.path() / "figs.pdf").string());
  EXPECT_EQ(diagnosis["walk_figures_total"], 3);
  // Only the two figures with /Pg count as having a page, yet none is left unresolved.
  EXPECT_EQ(diagnosis["walk_figures_with_page"], 2);
  EXPECT_EQ(diagnosis["unresolved_count"], 0);
}

} // namespace
} // namespace zelvora::services
