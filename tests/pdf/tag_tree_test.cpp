/*
 * Tests for extract_structure_tree_from_pdf, which turns a PDF's structure tree into an
 * ExtractionResult holding the node tree, a node count, warnings and an ok flag or error. The
 * helpers load fixtures, count warnings by prefix and find the first node of an effective type.
 * The tests cover cycles, shared kids and RoleMap cycles; object references to links and widgets;
 * references into form XObjects; and a zero text budget. They also cover untagged, locked and
 * missing files, the depth and node caps on generated trees, and a sweep that runs every reader
 * over each corpus and fixture file.
 */
#include "pdf/figure_extractor.hpp"
#include "pdf/raster.hpp"
#include "pdf/tag_tree.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::pdf {
namespace {

namespace fs = std::filesystem;

ExtractionResult extract(const std::string &name, ExtractionOptions options = {}) {
  return extract_structure_tree_from_pdf(test::fixture(name).string(), options);
}

// rfind(start, 0) == 0 is a prefix test: only warnings that begin with `start` are counted.
size_t count_warnings(const ExtractionResult &r, const std::string &start) {
  return static_cast<size_t>(std::count_if(r.warnings.begin(), r.warnings.end(),
                                           [&](const auto &w) { return w.rfind(start, 0) == 0; }));
}

// Returns nullptr when no node in the tree has the given effective type.
const StructureNode *first_of(const ExtractionResult &r, const std::string &effective) {
  const StructureNode *found = nullptr;
  walk_tree(r.tree->root, [&](const StructureNode &n) {
    if (n.effective_type() == effective) {
      found = &n;
      return false;
    }
    return true;
  });
  return found;
}

TEST(TagTree, BrokenStructuresEndWithWarnings) {
  // For this fixture, exactly one cycle warning is given at depth 2 on a Document element, and
  // three nodes are counted.
  const ExtractionResult cycle = extract("k_cycle.pdf");
  ASSERT_TRUE(cycle.ok);
  EXPECT_EQ(count_warnings(cycle, "Zyklus erkannt bei depth=2, structure_type=Document"), 1u);
  EXPECT_EQ(cycle.node_count, 3);

  // This fixture also yields one cycle warning, yet three P nodes end up in the tree.
  const ExtractionResult shared = extract("shared_kid.pdf");
  EXPECT_EQ(count_warnings(shared, "Zyklus erkannt"), 1u);
  EXPECT_EQ(find_nodes_by_type(shared.tree->root, "P").size(), 3u);

  const ExtractionResult roles = extract("rolemap_cycle.pdf");
  ASSERT_TRUE(roles.tree);
  const auto &kids = roles.tree->root.children;
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_EQ(kids[0].role, "H1");
  // role_mapped is set on the kid whose role came through the RoleMap. Its text is still read from
  // its content.
  EXPECT_EQ(kids[0].attributes["role_mapped"], true);
  EXPECT_EQ(kids[1].role, "Bar"); // one lookup, no chain
  EXPECT_EQ(kids[0].text, "Kapitel Eins");
}

TEST(TagTree, ObjectReferencesLinksAndWidgets) {
  const ExtractionResult r = extract("objr_link_widget.pdf");
  ASSERT_TRUE(r.tree);
  const StructureNode *link = first_of(r, "Link");
  ASSERT_NE(link, nullptr);
  // The link takes its alternative text from the fixture and flags has_alt. objr_refs holds a
  // fixed placeholder string rather than an object number.
  EXPECT_EQ(link->attributes["alt"], "Zur Startseite");
  EXPECT_EQ(link->attributes["has_alt"], true);
  EXPECT_EQ(link->objr_refs, std::vector<std::string>{"<OBJR>"});
  const StructureNode *widget = first_of(r, "Widget");
  ASSERT_NE(widget, nullptr);
  // A widget gets the field type as a label, the field name, and the alternative text. Its text is
  // the field name.
  EXPECT_EQ(widget->attributes["field_type"], "Textfeld");
  EXPECT_EQ(widget->attributes["field_name"], "Nachname");
  EXPECT_EQ(widget->attributes["alt"], "Ihr Nachname");
  EXPECT_EQ(widget->text, "Nachname");
  EXPECT_FALSE(widget->parent_id.has_value());
  EXPECT_EQ(widget->page, 1); // through page propagation
}

TEST(TagTree, ReferencesIntoFormStreamsTakeTheFormsText) {
  const ExtractionResult r = extract("mcr_stm.pdf");
  ASSERT_TRUE(r.tree);
  const auto ps = find_nodes_by_type(r.tree->root, "P");
  ASSERT_EQ(ps.size(), 2u);
  // Both use MCID 0: one of the page, one of the form XObject named by /Stm.
  EXPECT_EQ(ps[0]->text, "Text auf der Seite");
  EXPECT_EQ(ps[1]->text, "Text im Formular");
}

TEST(TagTree, ZeroBudgetReadsNoTextButBuildsTheTree) {
  ExtractionOptions options;
  // With a budget of zero seconds, no text reading fits. The tree must still be complete: the same
  // node count as with the default budget.
  options.text_budget_s = 0.0;
  const ExtractionResult r = extract("tagged_report.pdf", options);
  ASSERT_TRUE(r.tree);
  EXPECT_EQ(r.text_truncated, true);
  walk_tree(r.tree->root, [](const StructureNode &n) {
    // Widgets are exempt, since their text comes from the field name rather than from page
    // content.
    EXPECT_FALSE(n.text.has_value() && n.structure_type != "Widget") << n.structure_type;
    return true;
  });
  EXPECT_EQ(r.node_count, extract("tagged_report.pdf").node_count);
  // Nothing loads the missing texts later, and the warning promises nothing of the kind.
  EXPECT_EQ(r.warnings.back(), "Text-Vorschau unvollstaendig (grosses Dokument) – nicht alle "
                               "Textauszuege konnten im Zeitbudget gelesen werden.");
}

TEST(TagTree, UntaggedAndUnreadable) {
  const ExtractionResult untagged = extract("untagged.pdf");
  EXPECT_TRUE(untagged.ok);
  EXPECT_FALSE(untagged.has_struct_tree_root);
  EXPECT_FALSE(untagged.tree.has_value());
  const ExtractionResult locked = extract("password.pdf");
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(locked.error->rfind("PDF konnte nicht gelesen werden: ", 0), 0u);
  const ExtractionResult missing = extract_structure_tree_from_pdf("/nirgends/x.pdf");
  EXPECT_EQ(missing.error, "PDF-Datei nicht gefunden: /nirgends/x.pdf");
  EXPECT_TRUE(extract("permission_only.pdf").tree.has_value());
}

// Hostile shapes generated here: a chain 100 000 deep and an element with 100 000 kids.
TEST(TagTree, HugeTreesStayWithinTheCaps) {
  test::TempDir dir;
  const auto chain = test::make_tagged_pdf([](test::PdfBuilder &b, int) {
    // The chain is built from the inside out: a P with MCID 0, then 99 999 Div elements each
    // wrapping the previous one. The returned reference is therefore the outermost Div.
    int child = b.add("<< /Type /StructElem /S /P /K 0 >>");
    for (int i = 1; i < 100000; ++i) {
      child = b.add("<< /Type /StructElem /S /Div /K " + std::to_string(child) + " 0 R >>");
    }
    return std::to_string(child) + " 0 R";
  });
  test::write_text(dir.path() / "chain.pdf", chain);
  const ExtractionResult deep =
      extract_structure_tree_from_pdf((dir.path() / "chain.pdf").string());
  ASSERT_TRUE(deep.ok);
  // With the default max_depth of 20, depths up to 20 are kept: 21 nodes. The single over-deep
  // child at depth 21 gives exactly one warning, because each level has just one kid.
  EXPECT_EQ(deep.node_count, 21);
  EXPECT_EQ(count_warnings(deep, "max_depth (20) ueberschritten bei depth=21"), 1u);

  ExtractionOptions unlimited_depth;
  unlimited_depth.max_depth = 1000000;
  const ExtractionResult capped =
      extract_structure_tree_from_pdf((dir.path() / "chain.pdf").string(), unlimited_depth);
  // With depth unlimited, the node cap stops the chain instead, and only one max_nodes warning is
  // given.
  EXPECT_EQ(capped.node_count, DEFAULT_MAX_NODES);
  EXPECT_EQ(count_warnings(capped, "max_nodes (50000) erreicht"), 1u);

  const auto wide = test::make_tagged_pdf([](test::PdfBuilder &b, int) {
    std::string kids;
    for (int i = 0; i < 100000; ++i) {
      // Every P gets its own MCID i. The root Document holds all 100 000 references in one /K
      // array.
      kids += std::to_string(b.add("<< /Type /StructElem /S /P /K " + std::to_string(i) + " >>")) +
              " 0 R ";
    }
    return std::to_string(b.add("<< /Type /StructElem /S /Document /K [" + kids + "] >>")) + " 0 R";
  });
  test::write_text(dir.path() / "wide.pdf", wide);
  const ExtractionResult broad =
      extract_structure_tree_from_pdf((dir.path() / "wide.pdf").string());
  ASSERT_TRUE(broad.ok);
  EXPECT_EQ(broad.node_count, DEFAULT_MAX_NODES);
  // The root uses one of the DEFAULT_MAX_NODES slots (50 000), so 49 999 kids fit. Each of the
  // remaining 100 000 − 49 999 = 50 001 kids gives its own warning.
  EXPECT_EQ(count_warnings(broad, "max_nodes"), 100000u - (DEFAULT_MAX_NODES - 1));
}

TEST(TagTree, EveryCorpusFileAndFixtureWalksWithoutCrash) {
  std::vector<fs::path> files;
  for (const auto &root : {test::corpus_dir(), test::fixture("")}) {
    std::error_code ec;
    // The error_code form ends the loop quietly when a directory is absent, instead of throwing.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); ++it) {
      if (it->path().extension() == ".pdf") {
        files.push_back(it->path());
      }
    }
  }
  // Fixtures alone do not reach 20 files, so the sweep only runs when the corpus is present.
  if (files.size() < 20) {
    GTEST_SKIP() << "corpus not present beside the repository";
  }
  for (const auto &file : files) {
    const ExtractionResult r = extract_structure_tree_from_pdf(file.string());
    // Each file must give either ok or an error message.
    EXPECT_TRUE(r.ok || r.error) << file;
    // The other readers of the same file: figure index, content passes, a thumbnail.
    _build_figure_index(file.string());
    if (auto reader = ContentReader::open(file.string())) {
      for (int page = 1; page <= std::min(reader->page_count(), 5); ++page) {
        reader->read_page(page);
      }
    }
    render_page_thumb(file.string(), 1, 64);
  }
}

} // namespace
} // namespace zelvora::pdf
