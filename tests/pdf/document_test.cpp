/*
 * Tests of document opening and of the structure-tree walker. Document::open returns a variant of
 * a document or an OpenError with a kind and a reason, and every kind of bad input must come back
 * as such a value. An opened document is then queried for its pages, their object numbers, its
 * annotations and number-tree entries. The walker tests pass walk_structure_elements a callback
 * that records each visit, then check the visit order, the kid references, role-map resolution and
 * that cycles end in a warning instead of a loop.
 */
#include "pdf/document.hpp"
#include "pdf/struct_walker.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::pdf {
namespace {

// Returns the opened document. On failure it records a test failure with the OpenError reason and
// returns nullptr, so callers assert on the result.
std::unique_ptr<Document> open_ok(const std::string &name) {
  auto opened = Document::open(test::fixture(name).string());
  if (auto *error = std::get_if<OpenError>(&opened)) {
    ADD_FAILURE() << name << ": " << error->reason;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Document>>(opened));
}

TEST(Document, OpenAnswersAValueForEveryKindOfFile) {
  test::TempDir dir;
  test::write_text(dir.path() / "text.pdf", "Nur Text, kein PDF.");
  const std::string good = test::make_pdf(2);
  // Only the first 40 bytes of a valid two-page file are written, cutting it well short.
  test::write_text(dir.path() / "truncated.pdf", good.substr(0, 40));
  // nullopt marks a file that must open. A directory path is refused as not_found, not as
  // unreadable.
  const std::vector<std::pair<std::string, std::optional<OpenError::Kind>>> cases = {
      {test::fixture("permission_only.pdf").string(), std::nullopt},
      {test::fixture("password.pdf").string(), OpenError::Kind::needs_password},
      {(dir.path() / "fehlt.pdf").string(), OpenError::Kind::not_found},
      {(dir.path() / "text.pdf").string(), OpenError::Kind::unreadable},
      {dir.path().string(), OpenError::Kind::not_found},
  };
  for (const auto &[path, expected] : cases) {
    auto opened = Document::open(path);
    if (!expected) {
      EXPECT_TRUE(std::holds_alternative<std::unique_ptr<Document>>(opened)) << path;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<OpenError>(opened)) << path;
    EXPECT_EQ(std::get<OpenError>(opened).kind, *expected) << path;
    // Every refusal must carry a non-empty reason.
    EXPECT_FALSE(std::get<OpenError>(opened).reason.empty());
  }
  // Truncated: either repaired or refused, never thrown.
  EXPECT_NO_THROW(Document::open((dir.path() / "truncated.pdf").string()));
}

TEST(Document, PermissionOnlyEncryptionReadsNormally) {
  auto doc = open_ok("permission_only.pdf");
  ASSERT_TRUE(doc);
  // A file encrypted with permission restrictions only opens without a password, and its catalog
  // reads as usual.
  EXPECT_TRUE(doc->is_encrypted());
  EXPECT_EQ(doc->page_count(), 1);
  EXPECT_TRUE(doc->catalog().get("StructTreeRoot").is_dict());
}

TEST(Document, PagesAnnotationsAndTrees) {
  auto doc = open_ok("objr_link_widget.pdf");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->page_count(), 1);
  EXPECT_EQ(doc->page(1).objnum(), 3);
  // page_number maps a page object back to its 1-based number. Object 12 is an annotation, not a
  // page, so page_number_by_objnum gives no value for it.
  EXPECT_EQ(doc->page_number(doc->page(1)), 1);
  EXPECT_EQ(doc->page_number_by_objnum(3), 1);
  EXPECT_FALSE(doc->page_number_by_objnum(12).has_value());
  const auto annots = doc->annotations(1);
  ASSERT_EQ(annots.size(), 2u);
  EXPECT_EQ(annots[0].objnum(), 12);
  EXPECT_EQ(annots[1].get("Subtype").name(), "Widget");
  // A page number past the end gives an empty list, not an error.
  EXPECT_TRUE(doc->annotations(2).empty());

  auto stm = open_ok("mcr_stm.pdf");
  ASSERT_TRUE(stm);
  const Object parent_tree = stm->catalog().get("StructTreeRoot").get("ParentTree");
  // number_tree_lookup returns the value stored under the key. Key 7 is absent, so the result is a
  // null object.
  EXPECT_EQ(number_tree_lookup(parent_tree, 1).at(0).objnum(), 11);
  EXPECT_EQ(number_tree_lookup(parent_tree, 0).at(0).objnum(), 10);
  EXPECT_TRUE(number_tree_lookup(parent_tree, 7).is_null());
}

TEST(Document, TreeWalksSurviveCycles) {
  // The callback's return text is spliced into the structure tree root; here it supplies the
  // ParentTree reference.
  const std::string pdf = test::make_tagged_pdf([](test::PdfBuilder &b, int) {
    // A number tree whose kid points back at the tree's own root.
    const int root = b.add("");
    b.set(root, "<< /Nums [0 (a) 1 (b)] /Kids [" + std::to_string(root) + " 0 R] >>");
    return "[] /ParentTree " + std::to_string(root) + " 0 R";
  });
  test::TempDir dir;
  test::write_text(dir.path() / "zyklus.pdf", pdf);
  auto opened = Document::open((dir.path() / "zyklus.pdf").string());
  auto &doc = std::get<std::unique_ptr<Document>>(opened);
  std::vector<long long> keys;
  std::vector<std::string> warnings;
  // The callback returns true to go on. Keys 0 and 1 must each be seen once, and the revisit of
  // the root must be reported as a single warning instead of recursing.
  for_each_number_tree_entry(
      doc->catalog().get("StructTreeRoot").get("ParentTree"),
      [&](long long k, const Object &) {
        keys.push_back(k);
        return true;
      },
      &warnings);
  EXPECT_EQ(keys, (std::vector<long long>{0, 1}));
  EXPECT_EQ(warnings.size(), 1u);
}

} // namespace
} // namespace zelvora::pdf

namespace zelvora::pdf {
namespace {

TEST(StructWalker, VisitsElementsWithKidsRolesAndCycleGuards) {
  auto doc = open_ok("mcr_stm.pdf");
  ASSERT_TRUE(doc);
  std::vector<std::string> types;
  std::vector<ElementVisit> visits;
  const WalkSummary s = walk_structure_elements(*doc, [&](const ElementVisit &v) {
    types.push_back(v.resolved_type);
    visits.push_back(v);
    return true;
  });
  // Elements are visited in this order. The fourth, a P, holds a marked-content reference into
  // form stream 12.
  EXPECT_EQ(types, (std::vector<std::string>{"Document", "Sect", "P", "P"}));
  EXPECT_TRUE(s.warnings.empty());
  const KidRef &mcr = visits[3].kids.at(0);
  EXPECT_EQ(mcr.kind, KidRef::Kind::mcr);
  EXPECT_EQ(mcr.mcid, 0);
  EXPECT_EQ(mcr.page, 1);
  EXPECT_EQ(mcr.stream_objnum, 12);
  // The third visit records object 9 as the element that holds it.
  EXPECT_EQ(visits[2].parent_objnum, 9);

  auto cycle = open_ok("k_cycle.pdf");
  const WalkSummary c = walk_structure_elements(*cycle, [](const ElementVisit &) { return true; });
  // k_cycle has three distinct elements; the cycle in /K is followed once and reported once.
  EXPECT_EQ(c.elements, 3u);
  EXPECT_EQ(c.warnings.size(), 1u);

  auto roles = open_ok("rolemap_cycle.pdf");
  std::vector<std::string> resolved;
  walk_structure_elements(*roles, [&](const ElementVisit &v) {
    resolved.push_back(v.raw_type + "=" + v.resolved_type);
    return true;
  });
  // raw_type is the /S name and resolved_type follows the role map. In this fixture's cyclic map,
  // Foo ends at Bar instead of looping.
  EXPECT_EQ(resolved,
            (std::vector<std::string>{"Document=Document", "Ueberschrift=H1", "Foo=Bar", "P=P"}));
}

} // namespace
} // namespace zelvora::pdf
