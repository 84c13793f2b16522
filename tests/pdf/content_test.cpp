/*
 * Tests of the content reader and of the MCID maps built from its events. Each test opens a
 * fixture through the read helper and reads one page into a PageContent. It then checks either the
 * raw event list (text runs with position and font size, form entries and exits, images) or the
 * text and XObject names that build_mcid_maps attributes to each MCID. Failures come back as
 * values on PageContent (ok, error, aborted), so missing pages and expired deadlines are checked
 * through those fields.
 */
#include "pdf/content.hpp"
#include "pdf/mcid_text.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::pdf {
namespace {

// Opens the fixture and reads one page, page 1 by default. If opening fails, the test is marked
// failed with the reader's error and a default PageContent is returned, so the caller still has a
// value to inspect.
PageContent read(const std::string &name, int page = 1) {
  std::string error;
  auto reader = ContentReader::open(test::fixture(name).string(), &error);
  if (!reader) {
    ADD_FAILURE() << name << ": " << error;
    return {};
  }
  return reader->read_page(page);
}

// Returns the first text event whose text equals the whole string, or nullptr. A run split over
// several events is not found, so callers assert non-null before dereferencing.
const ContentEvent *find_text(const PageContent &content, const std::string &text) {
  for (const auto &e : content.events) {
    if (e.type == ContentEvent::Type::text && e.text == text) {
      return &e;
    }
  }
  return nullptr;
}

TEST(Content, McidTextAttributedAtSequenceBoundaries) {
  // Each MCID must get exactly the text shown inside its own marked sequence, with nothing leaking
  // into its neighbour at a boundary.
  const McidMaps maps = build_mcid_maps(read("two_mcids_one_line.pdf"));
  EXPECT_EQ(maps.text,
            (std::map<int, std::string>{{0, "Erster"}, {1, "Zweiter"}, {2, "Davor innen danach"}}));
}

TEST(Content, ArtifactWrapperInsideAnMcidIsTransparent) {
  // The artifact nested inside MCID 0 does not remove its text: the wrapped text and the
  // surrounding text both land under MCID 0.
  const McidMaps maps = build_mcid_maps(read("artifact_in_tag.pdf"));
  EXPECT_EQ(maps.text.at(0), "Kopfzeile Absatztext");
}

TEST(Content, PositionsAreTextMatrixTimesCtmInPageSpace) {
  // Expected coordinates are in page space, within 0.5 point. A flipped cm must be undone, and a
  // form's own matrix must be applied to text inside it.
  const PageContent flipped = read("cm_flipped.pdf");
  ASSERT_TRUE(flipped.ok) << flipped.error;
  const ContentEvent *kontakt = find_text(flipped, "Kontakt");
  ASSERT_NE(kontakt, nullptr);
  EXPECT_NEAR(kontakt->x, 72, 0.5);
  EXPECT_NEAR(kontakt->y, 742, 0.5);
  // Only a lower bound is checked, so the flipped CTM must not give a negative or collapsed font
  // size.
  EXPECT_GT(kontakt->font_size, 5);

  const PageContent forms = read("form_xobject.pdf");
  const ContentEvent *in_form = find_text(forms, "Text aus Formular B");
  ASSERT_NE(in_form, nullptr);
  EXPECT_NEAR(in_form->x, 82, 0.5);
  EXPECT_NEAR(in_form->y, 700, 0.5);
}

TEST(Content, PositionsIgnoreRotationAndCropBox) {
  // /Rotate turns the display, not the user space: the text keeps the coordinates of its
  // content stream. Text outside the crop box is still content of the page.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"rotated_pages.pdf", 2, "Seite 2"}, {"outside_cropbox.pdf", 1, "Ausserhalb"}};
  // For both cases the run only needs positive coordinates; the exact point of the crop-box case
  // is pinned below.
  for (const auto &[name, page, text] : cases) {
    const PageContent content = read(name, page);
    const ContentEvent *run = find_text(content, text);
    ASSERT_NE(run, nullptr) << name;
    EXPECT_GT(run->x, 0) << name;
    EXPECT_GT(run->y, 0) << name;
  }
  // Page 1 again, by the default argument, to check the exact position of text lying outside the
  // crop box.
  const PageContent outside_page = read("outside_cropbox.pdf");
  const ContentEvent *outside = find_text(outside_page, "Ausserhalb");
  ASSERT_NE(outside, nullptr);
  EXPECT_NEAR(outside->x, 500, 0.5);
  EXPECT_NEAR(outside->y, 700, 0.5);
}

TEST(Content, FormsImagesAndXObjectsPerMcid) {
  const PageContent content = read("form_xobject.pdf");
  // Each bool comparison adds 0 or 1, so these count the events of each kind.
  int forms_entered = 0, forms_left = 0, images = 0;
  for (const auto &e : content.events) {
    forms_entered += e.type == ContentEvent::Type::begin_form;
    forms_left += e.type == ContentEvent::Type::end_form;
    if (e.type == ContentEvent::Type::image) {
      ++images;
      // The one image must come from object 13 and must be 40 units wide in page space, measured
      // as box x1 minus x0.
      EXPECT_EQ(e.objnum, 13);
      EXPECT_NEAR(e.box.x1 - e.box.x0, 40, 0.5);
    }
  }
  // Two form entries, each matched by an exit, so the form nesting is balanced.
  EXPECT_EQ(forms_entered, 2);
  EXPECT_EQ(forms_left, 2);
  EXPECT_EQ(images, 1);
  const McidMaps maps = build_mcid_maps(content);
  EXPECT_EQ(maps.text.at(0), "Text aus Formular B");
  // MCID 0 maps to the form name FmA; MCID 1 also has an XObject entry, whose name is not pinned
  // here.
  EXPECT_EQ(maps.xobject.size(), 2u);
  EXPECT_EQ(maps.xobject.at(0), "FmA");
  EXPECT_TRUE(maps.xobject.count(1));
}

TEST(Content, McidsOfFormStreamsAreKeptApart) {
  const McidMaps maps = build_mcid_maps(read("mcr_stm.pdf"));
  EXPECT_EQ(maps.text.at(0), "Text auf der Seite");
  // form_text is keyed first by the form stream's object number (12) and then by MCID, so MCID 0
  // on the page and MCID 0 in the form stay apart.
  EXPECT_EQ(maps.form_text.at(12).at(0), "Text im Formular");
}

TEST(Content, PagesMatchTheObjectModelAndBadPagesAreValues) {
  std::string error;
  auto reader = ContentReader::open(test::fixture("rotated_pages.pdf").string(), &error);
  ASSERT_TRUE(reader);
  // Page 2 of the content reader must be object 4, the same object that the document model gives
  // for page 2.
  EXPECT_EQ(reader->page_count(), 3);
  EXPECT_EQ(reader->page_objnum(2), 4);
  const PageContent page = reader->read_page(2);
  EXPECT_EQ(page.page_objnum, 4);
  EXPECT_EQ(build_mcid_maps(page).text.at(0), "Seite 2");
  // Page 4 is past the three pages, so read_page answers with ok false instead of throwing.
  EXPECT_FALSE(reader->read_page(4).ok);
  // A password-protected file is refused at open, and the error string is filled.
  EXPECT_FALSE(ContentReader::open(test::fixture("password.pdf").string(), &error));
  EXPECT_FALSE(error.empty());
}

TEST(Content, DeadlineInThePastAbortsThePass) {
  std::string error;
  auto reader = ContentReader::open(test::fixture("tagged_report.pdf").string(), &error);
  ASSERT_TRUE(reader);
  // A deadline one second in the past makes read_page stop and mark the page aborted.
  const PageContent page =
      reader->read_page(1, std::chrono::steady_clock::now() - std::chrono::seconds(1));
  EXPECT_TRUE(page.aborted);
}

} // namespace
} // namespace zelvora::pdf
