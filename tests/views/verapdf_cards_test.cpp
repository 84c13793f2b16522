/*
 * Tests how _verapdf_findings_to_items turns a validator XML report and a cached check report into
 * finding cards. Each test writes a small report into a temporary directory under the check id's
 * name. It builds the cached report with cached_report, optionally with a view lookup section,
 * then asserts on card ids, severity, visibility, locations and descriptions. The cached report
 * also carries a summary, a figure index and an annotation text cache that the cards draw on. The
 * last test gives a path with no file and expects cards from the summary alone.
 */
#include "views/verapdf_cards.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

// One failed check: clause and test number go on the rule element, message and context on its
// single check element.
struct Check {
  std::string clause, test, message, context;
};

// A validator report in the shape the reader expects.
std::string report_xml(const std::vector<Check> &checks) {
  std::string xml =
      R"(<?xml version="1.0" encoding="utf-8"?><report><jobs><job><validationReport isCompliant="false"><details>)";
  // Each Check becomes its own rule with failedChecks of one, so ten equal Checks give ten rules
  // rather than one rule with ten checks.
  for (const Check &c : checks) {
    xml += R"(<rule specification="ISO 14289-1:2014" clause=")" + c.clause + R"(" testNumber=")" +
           c.test + R"(" status="failed" failedChecks="1"><description>x</description>)" +
           R"(<check status="failed"><context>)" + c.context + "</context><errorMessage>" +
           c.message + "</errorMessage></check></rule>";
  }
  return xml + "</details></validationReport></job></jobs></report>";
}

// The check id abc123 matches the XML file name prefix. The summary's one failed test number is
// what the missing-report test turns into a card. The figure index entry for object 12 yields page
// 2 and preview index 0. The annotation key 2:2 yields the link text for the annotation at
// pages[1]/annots[2]. A null view leaves view_lookup_cache out entirely.
Json cached_report(const std::string &profile, Json view = nullptr) {
  Json sections = Json::object();
  sections["verapdf_external_validation"] = {
      {"available", true},
      {"summary",
       {{"failed_test_numbers", Json::array({"7.2::34"})}, {"failed_clauses", Json::array()}}}};
  sections["figure_index_cache"] = {{"available", true}, {"index", {{"12", {2, 0}}}}};
  sections["annotation_text_cache"] = {{"available", true}, {"index", {{"2:2", "Zur Startseite"}}}};
  if (!view.is_null()) {
    sections["view_lookup_cache"] = std::move(view);
  }
  return {{"check_id", "abc123"},
          {"active_profile", profile},
          {"mvp_report", {{"sections", sections}}}};
}

// pages[0] is zero-based and shows up as page 1, as the second test expects of the first card's
// location.
constexpr const char *kPage1 = "root/document[0]/pages[0](3 0 obj PDPage)";

// Both findings come out in report order. Under basic, the first card is visible in basic and
// strict and marked strict-only. Under strict, it is visible only in strict and not strict-only.
// The second card is not strict-only in either profile.
TEST(VerapdfCards, SeverityAndVisibilityByTierAndProfile) {
  test::TempDir dir;
  const auto xml = dir.path() / "abc123.verapdf.xml";
  write_file_atomic(xml, report_xml({{"7.21.4.2", "2", "x", kPage1},
                                     {"7.1", "8", "y", kPage1 + std::string("/x")}}));
  const ChecksText de("de");
  struct Case {
    std::string profile;
    std::vector<std::string> visibility;
    bool strict_only;
  };
  for (const Case &c :
       std::vector<Case>{{"basic", {"basic", "strict"}, true}, {"strict", {"strict"}, false}}) {
    const auto cards = _verapdf_findings_to_items(cached_report(c.profile), xml, de);
    ASSERT_EQ(cards.size(), 2u) << c.profile;
    // The id joins the card index, the clause with dots turned into dashes, and the test number
    // after a double dash: 0, 7-21-4-2, 2.
    EXPECT_EQ(cards[0].id, "verapdf-0-7-21-4-2--2");
    EXPECT_EQ(cards[0].severity, "error");
    EXPECT_EQ(cards[0].profile_visibility, c.visibility) << c.profile;
    EXPECT_EQ(cards[0].strict_only, c.strict_only) << c.profile;
    EXPECT_EQ(cards[0].belegklasse, "wortlaut");
    ASSERT_EQ(cards[0].standards.size(), 1u);
    // The reference keeps the dotted clause behind a section sign and puts :: before the test
    // number.
    EXPECT_EQ(cards[0].standards[0].ref, "§7.21.4.2::2");
    EXPECT_FALSE(cards[1].strict_only);
  }
}

TEST(VerapdfCards, LocationsFromTheReportAndThePrecomputedLookups) {
  test::TempDir dir;
  const auto xml = dir.path() / "abc123.verapdf.xml";
  std::vector<Check> checks(10, {"7.1", "8", "Metadaten fehlen", kPage1}); // one place, ten times
  const std::string element =
      "root/document[0]/StructTreeRoot[0](6 0 obj PDStructTreeRoot)/K[0](8 0 obj SEDocument "
      "Document)/K[1](10 0 obj SEP P)";
  // A structure element context with no page; its object number 10 is the key into struct_elements
  // below, which supplies page 4 and the text sample.
  checks.push_back({"7.2", "29", "Lang is not valid", element});
  // The font name in the last segment feeds both the detail sentence and the font_samples key,
  // which is prefixed with page 2 because pages[1] is zero-based.
  checks.push_back({"7.21.4.1", "1", "The font program is not embedded",
                    "root/document[0]/pages[1](5 0 obj PDPage)/contentStream[0](7 0 obj "
                    "PDContentStream)/operators[5]/font[0](ABCDEF+Arial-Bold)"});
  checks.push_back({"7.18.1", "2", "Annotation has no Contents",
                    "root/document[0]/pages[1](5 0 obj PDPage)/annots[2](9 0 obj PDAnnot)"});
  checks.push_back({"7.3", "1", "Figure has no Alt",
                    "root/document[0]/StructTreeRoot[0](6 0 obj PDStructTreeRoot)/K[3](12 0 obj "
                    "SEFigure Figure)"});
  // A clause with no curated text and a 100-character message, so the title has to be cut from the
  // message.
  checks.push_back(
      {"9.9", "9", std::string(100, 'a'), "root/document[0]/pages[2](11 0 obj PDPage)"});
  write_file_atomic(xml, report_xml(checks));
  Json view = {{"available", true},
               {"struct_elements", {{"10", {{"page", 4}, {"text", "Absatztext"}}}}},
               {"font_samples", {{"2|ABCDEF+Arial-Bold", "Fett gesetzter Satz"}}},
               {"page_texts", Json::object()}};
  const auto cards =
      _verapdf_findings_to_items(cached_report("basic", view), xml, ChecksText("de"));
  // Fifteen checks give six cards because the ten identical checks fold into one.
  ASSERT_EQ(cards.size(), 6u);
  // Ten records with the same page, hint and context: one location.
  EXPECT_EQ(cards[0].count, 1);
  ASSERT_EQ(cards[0].locations.size(), 1u);
  EXPECT_EQ(cards[0].locations[0].page, 1);
  // A structure element without page: page and text from the worker's lookups.
  ASSERT_EQ(cards[1].locations.size(), 1u);
  EXPECT_EQ(cards[1].locations[0].page, 4);
  EXPECT_EQ(cards[1].locations[0].font_sample, "Absatztext");
  EXPECT_EQ(cards[1].locations[0].hint, "P-Tag im Strukturbaum");
  // A font that is not embedded, named from the hint, with its sample.
  EXPECT_EQ(cards[2].locations[0].detail, "Die Schrift „ABCDEF+Arial-Bold“ ist nicht eingebettet.");
  EXPECT_EQ(cards[2].locations[0].font_sample, "Fett gesetzter Satz");
  // A link without alternative text, with the annotation's text.
  EXPECT_EQ(cards[3].locations[0].detail, "Diesem Link fehlt ein Alternativtext.");
  EXPECT_EQ(cards[3].locations[0].hint, "Link/Feld: „Zur Startseite“");
  // A figure: page and preview from the figure index.
  EXPECT_EQ(cards[4].locations[0].page, 2);
  EXPECT_EQ(cards[4].locations[0].preview_url, "/api/preview/figure/abc123/2/0.png");
  // No curated text: the title from the message, 69 characters and "…".
  EXPECT_EQ(cards[5].title, std::string(69, 'a') + "…");
  EXPECT_NE(cards[5].description->find("§9.9 (ISO 14289-1)"), std::string::npos);
}

// Places a lookup cap left out are not shown silently without page: the card says how many.
TEST(VerapdfCards, PlacesBeyondTheLookupCapsAreNamed) {
  test::TempDir dir;
  const auto xml = dir.path() / "abc123.verapdf.xml";
  const auto element = [](int num) {
    return "root/document[0]/StructTreeRoot[0](6 0 obj PDStructTreeRoot)/K[0](" +
           std::to_string(num) + " 0 obj SEP P)";
  };
  write_file_atomic(xml, report_xml({{"7.2", "29", "Lang is not valid", element(10)},
                                     {"7.2", "29", "Lang is not valid", element(11)},
                                     {"7.2", "29", "Lang is not valid", element(12)}}));
  // Only object 10 has an entry in struct_elements, so objects 11 and 12 are the 2 places without
  // page or text.
  const std::string note = "Für 2 Fundstellen wurden Seite oder Textauszug nicht ermittelt";
  // The same two places lack a lookup entry in both runs. The note appears only when the view
  // marks struct_elements as truncated.
  for (const bool cut : {true, false}) {
    Json view = {{"available", true},
                 {"struct_elements", {{"10", {{"page", 4}, {"text", "Absatztext"}}}}},
                 {"truncated", cut},
                 {"truncated_kinds", cut ? Json::array({"struct_elements"}) : Json::array()}};
    const auto cards =
        _verapdf_findings_to_items(cached_report("basic", view), xml, ChecksText("de"));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].count, 3);
    EXPECT_EQ(cards[0].description->find(note) != std::string::npos, cut) << *cards[0].description;
  }
}

// Untagged content is folded into the text regions the worker found: one place per block of
// text; a page of an image and a path keeps both places.
TEST(VerapdfCards, UntaggedContentFoldsIntoTextRegions) {
  test::TempDir dir;
  const auto xml = dir.path() / "abc123.verapdf.xml";
  // page is one-based here and becomes pages[page-1] with object number 4+page; operator and
  // content item share the same index.
  const auto item = [](int page, int mcid, int index) {
    return "root/document[0]/pages[" + std::to_string(page - 1) + "](" + std::to_string(4 + page) +
           " 0 obj PDPage)/contentStream[0]/operators[" + std::to_string(index) + "]/contentItem[" +
           std::to_string(index) + "](mcid:" + std::to_string(mcid) + ")";
  };
  std::vector<Check> checks;
  for (int i = 0; i < 6; ++i) {
    checks.push_back(
        {"7.1", "3", "Content is neither marked as Artifact nor tagged", item(1, 0, i)});
  }
  checks.push_back({"7.1", "3", "Content is neither marked as Artifact nor tagged", item(2, 0, 1)});
  checks.push_back({"7.1", "3", "Content is neither marked as Artifact nor tagged", item(2, 0, 2)});
  write_file_atomic(xml, report_xml(checks));
  Json types = Json::object();
  // Type keys are page:mcid:index, matching the contexts built by item.
  for (int i = 0; i < 6; ++i) {
    types["1:0:" + std::to_string(i)] = "text";
  }
  types["2:0:1"] = "image";
  types["2:0:2"] = "path";
  // Page 1 has two text regions, so its six text items fold into those two places. Page 2's image
  // and path items are not text, so each keeps its own place with no text sample.
  Json view = {{"available", true},
               {"content_item_types", types},
               {"untagged_regions",
                {{"1", {"Kopfzeile der Seite", "Ein ungetaggter Absatz"}}, {"2", {"Bildtext"}}}}};
  const auto cards =
      _verapdf_findings_to_items(cached_report("basic", view), xml, ChecksText("de"));
  ASSERT_EQ(cards.size(), 1u);
  std::vector<std::tuple<std::optional<int>, std::string, std::string>> places;
  for (const auto &l : cards[0].locations) {
    places.emplace_back(l.page, l.hint.value_or(""), l.font_sample.value_or(""));
  }
  using Place = std::tuple<std::optional<int>, std::string, std::string>;
  EXPECT_EQ(places, (std::vector<Place>{{1, "Nicht getaggter Inhalt", "Kopfzeile der Seite"},
                                        {1, "Nicht getaggter Inhalt", "Ein ungetaggter Absatz"},
                                        {2, "Nicht getaggtes Bildobjekt", ""},
                                        {2, "Nicht getaggtes Pfadobjekt", ""}}));
  // count is the number of places, 4, not the 8 checks behind them.
  EXPECT_EQ(cards[0].count, 4);
  EXPECT_EQ(cards[0].title, "Nicht getaggter Inhalt");
}

// The report file does not exist, so the card comes from the summary's failed_test_numbers:
// 7.2::34 becomes id verapdf-0-7-2--34 with count 1 and no locations, and it still serialises to
// JSON.
TEST(VerapdfCards, WithoutTheReportTheSummaryKeysGiveCards) {
  const auto cards =
      _verapdf_findings_to_items(cached_report("basic"), "/nicht/vorhanden.xml", ChecksText("de"));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].id, "verapdf-0-7-2--34");
  EXPECT_EQ(cards[0].count, 1);
  EXPECT_TRUE(cards[0].locations.empty());
  EXPECT_NO_THROW(cards[0].to_json());
}

} // namespace
} // namespace zelvora::services
