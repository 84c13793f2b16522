/*
 * Drives the PDF/UA-1 validation engine end to end and checks which rules fail. Each test builds a
 * small PDF with test::PdfBuilder, or reads a fixture or corpus file, and writes it into a
 * temporary directory. It then runs validate_pdf on that path and compares the failed rules, keyed
 * as "clause::test_number", with an expected set, count or message. Shared helpers wrap stream
 * data, build XMP packets and make one-page documents (pdf_with, tagged_doc). Others reduce a
 * ValidationOutcome to maps or sets (failures, failed_keys, keys_of). Some tests read the written
 * XML report back through the result-summary reader, and a few call the engine's parsing helpers
 * directly.
 */
#include "verapdf/verapdf_result_summary.hpp"
#include "util/files.hpp"
#include "pdf/font_facts.hpp"
#include "bomb_pdfs.hpp"
#include "test_support.hpp"
#include "validator/engine.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace zelvora::validator {
namespace {

namespace fs = std::filesystem;

// Builds the body of a stream object whose /Length is the byte count of data. For data "x" the
// dictionary ends in "/Length 1 >>", and an empty dict still yields a valid dictionary holding
// only /Length.
std::string stream(const std::string &dict, const std::string &data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// An XMP packet whose rdf:Description holds `properties`; `namespaces` adds declarations.
std::string
xmp(const std::string &properties,
    const std::string &namespaces = "xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\"") {
  // The namespaces text is pasted verbatim into the rdf:Description start tag. Passing an empty
  // string therefore drops the pdfuaid declaration and leaves only the dc namespace. The
  // properties become that element's children.
  return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
         "xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
         "rdf:about=\"\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" " +
         namespaces + ">" + properties +
         "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// A title whose only alternative carries the x-default language. The metadata cases contrast it
// with a title in a real language.
const std::string kTitle =
    "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Bericht</rdf:li></rdf:Alt></dc:title>";
// Part 1 plus a title: the packet that the document-rule and metadata tests use as the passing
// default.
const std::string kGoodXmp = xmp("<pdfuaid:part>1</pdfuaid:part>" + kTitle);

// A one-page PDF with the given catalog entries and header; object 4 is a metadata stream.
std::string pdf_with(const std::string &catalog_extra, const std::string &header = "%PDF-1.7",
                     const std::string &metadata = kGoodXmp) {
  // The catalog refers to "/Pages 2 0 R", the page to "/Parent 2 0 R", and kGoodWithoutLang to
  // "/Metadata 4 0 R". Those literal numbers hold only because these four add calls come first and
  // in this order.
  test::PdfBuilder b;
  // Catalog and page tree are added empty to reserve their numbers, then filled with set once the
  // page number they list is known.
  const int cat = b.add("");
  const int pages = b.add("");
  const int page = b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
  b.add(stream("/Type /Metadata /Subtype /XML", metadata)); // object 4
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  std::string pdf = b.build(cat);
  // The header argument has to be exactly eight characters, as "%PDF-1.7" and "%PDF-2.0" both are.
  // replace always removes eight bytes, so a shorter or longer header would move every object
  // after it.
  pdf.replace(0, 8, header); // same length keeps the offsets
  return pdf;
}

// Reduces an outcome to key -> list of "context | message" in stored order. Only stored failures
// appear, so a rule whose entries were dropped by a display cap shows fewer than it counted. A
// rule with nothing stored gets no key. Example: clause 6.2, test 1, context root gives {"6.2::1",
// {"root | ..."}}.
std::map<std::string, std::vector<std::string>> failures(const ValidationOutcome &o) {
  std::map<std::string, std::vector<std::string>> out;
  for (const RuleOutcome &r : o.rules) {
    for (const Failure &f : r.failures) {
      out[r.rule->clause + "::" + std::to_string(r.rule->test_number)].push_back(f.context + " | " +
                                                                                 f.message);
    }
  }
  return out;
}

// Catalog entries meeting the catalog-level rules except the document language, which callers
// append. "/Metadata 4 0 R" is the stream that pdf_with adds fourth.
const std::string kGoodWithoutLang =
    "/MarkInfo << /Marked true >> /ViewerPreferences << /DisplayDocTitle true >> /StructTreeRoot "
    "<< /Type /StructTreeRoot >> /Metadata 4 0 R";
// With a valid Lang added, the first case below expects no failure at all.
const std::string kGood = kGoodWithoutLang + " /Lang (de-DE)";

// Each case gives header, catalog entries and the exact map failures() must return, so an extra
// rule firing fails as surely as a missing one. The messages include filled arguments, e.g.
// "MarkInfo = null" when the catalog has no /MarkInfo at all. The last case has no
// /StructTreeRoot, which yields 7.1::11 alongside the Suspects failure.
TEST(Engine, DocumentRulesFireExactlyOnTheirFaults) {
  test::TempDir dir;
  const std::vector<
      std::tuple<std::string, std::string, std::map<std::string, std::vector<std::string>>>>
      cases = {
          {"%PDF-1.7", kGood, {}},
          {"%PDF-2.0",
           kGood,
           {{"6.1::1",
             {"root | File header %PDF-2.0 does not match the pattern %PDF-1.n, where 'n' is a "
              "single digit number between 0 and 7"}}}},
          {"%PDF-1.7",
           "/ViewerPreferences << /DisplayDocTitle false >> /StructTreeRoot << >>",
           {{"6.2::1",
             {"root | MarkInfo dictionary is not present in the document catalog, or Marked entry "
              "is set to false or is not present in the MarkInfo dictionary (MarkInfo = null, "
              "Marked = null)"}},
            {"7.1::8",
             {"root/document[0] | The document catalog dictionary doesn't contain metadata key or "
              "metadata stream dictionary does not contain either entry Type with value /Metadata "
              "or entry Subtype with value /XML"}},
            {"7.1::10",
             {"root | ViewerPreferences dictionary is not present in the document Catalog, or "
              "DisplayDocTitle key is set to false or is not present in the ViewerPreferences "
              "dictionary (ViewerPreferences = true, DisplayDocTitle = false)"}}}},
          {"%PDF-1.7",
           "/MarkInfo << /Marked true /Suspects true >> /ViewerPreferences << /DisplayDocTitle "
           "true >> "
           "/Metadata 4 0 R /Lang (de-DE)",
           {{"7.1::4", {"root | Suspects entry has a value of true"}},
            {"7.1::11",
             {"root/document[0] | StructTreeRoot entry is not present in the document catalog"}}}},
      };
  // Gives each case its own file name (f0.pdf, f1.pdf, ...) in the shared directory, so a case
  // never reads bytes written by another.
  int n = 0;
  for (const auto &[header, catalog, expected] : cases) {
    const fs::path path = dir.path() / ("f" + std::to_string(n++) + ".pdf");
    test::write_text(path, pdf_with(catalog, header));
    const ValidationOutcome o = validate_pdf(path.string());
    EXPECT_EQ(failures(o), expected) << header << " " << catalog;
    // Exit code 0 stands for no failed rule and 1 for at least one, matching whether the expected
    // map is empty.
    EXPECT_EQ(o.exit_code(), expected.empty() ? 0 : 1);
  }
}

// A file that is not a PDF gives exit code 7 and a report with a PARSE task exception. The
// password-protected fixture gives 8.
TEST(Engine, UnreadableAndLockedFilesGiveTheValidatorsExitCodes) {
  test::TempDir dir;
  test::write_text(dir.path() / "text.pdf", "kein PDF");
  const ValidationOutcome broken = validate_pdf((dir.path() / "text.pdf").string());
  EXPECT_EQ(broken.exit_code(), 7);
  EXPECT_NE(write_report_xml(broken).find("<taskException type=\"PARSE\""), std::string::npos);
  const ValidationOutcome locked = validate_pdf(test::fixture("password.pdf").string());
  EXPECT_EQ(locked.exit_code(), 8);
  // The summary of the broken report must compact to available=false even though verapdf_available
  // is passed as true. The availability therefore follows whether the report holds a real
  // validation, not the flag.
  const Json summary = services::build_verapdf_result_summary(write_report_xml(broken), true);
  EXPECT_EQ(services::compact_verapdf_section(Json{
                {"verapdf_available", true}, {"verapdf_result_summary", summary}})["available"],
            false);
}

// Cut and scrambled copies of a real tagged document: every one gives a report and one of the
// validator's exit codes, never a crash.
TEST(Engine, DamagedFilesGiveAReportAndAnExitCode) {
  // The variants are five truncations, three scrambles and one splice, nine files in all, each
  // written under its own name d0.pdf ... d8.pdf.
  test::TempDir dir;
  const std::string original = read_file(test::fixture("tagged_report.pdf")).value();
  std::vector<std::string> variants;
  // Keeps 5%, 30%, 60%, 90% and 99% of the bytes. For a 10000-byte fixture the last cut keeps 9900
  // bytes and loses the file's tail.
  for (const double cut : {0.05, 0.3, 0.6, 0.9, 0.99}) {
    variants.push_back(original.substr(0, static_cast<size_t>(original.size() * cut)));
  }
  // Damage inside the body, with the trailer intact: the objects themselves are broken.
  for (const size_t step : {31u, 97u, 1013u}) {
    std::string scrambled = original;
    // XORs bytes from 10% to 80% of the length at the given stride, leaving head and tail
    // untouched. With step 31 on a 10000-byte file it touches offsets 1000, 1031, ... up to 7975,
    // which is 226 bytes.
    for (size_t i = original.size() / 10; i < original.size() * 8 / 10; i += step) {
      scrambled[i] = static_cast<char>(scrambled[i] ^ 0x5a);
    }
    variants.push_back(scrambled);
  }
  // Removes the middle 30%–60% of the bytes. Every byte offset the file records for objects after
  // the gap then points too far.
  variants.push_back(original.substr(0, original.size() * 3 / 10) +
                     original.substr(original.size() * 6 / 10));
  int n = 0, validated = 0;
  for (const std::string &bytes : variants) {
    const fs::path path = dir.path() / ("d" + std::to_string(n++) + ".pdf");
    test::write_text(path, bytes);
    const ValidationOutcome o = validate_pdf(path.string());
    // Damaged input may still validate (0 or 1) or be rejected as unparsable (7). The locked-file
    // code 8 is not accepted here.
    EXPECT_TRUE(o.exit_code() == 0 || o.exit_code() == 1 || o.exit_code() == 7) << n;
    const Json summary = services::build_verapdf_result_summary(write_report_xml(o), true);
    // The compacted section is available exactly when the engine reached validation, so a report
    // from a rejected file is never presented as results. n has already been incremented, so the
    // printed number is one more than the file's index.
    EXPECT_EQ(services::compact_verapdf_section(Json{
                  {"verapdf_available", true}, {"verapdf_result_summary", summary}})["available"],
              o.kind == ValidationOutcome::Kind::validated)
        << n;
    validated += o.kind == ValidationOutcome::Kind::validated ? 1 : 0;
  }
}

// A page past its decoding budget is left out with a note naming it; the report keeps its shape.
TEST(Engine, PagesPastTheDecodingBudgetAreLeftOutAndNamed) {
  test::TempDir dir;
  // Every bomb still validates as a whole and leaves exactly one note. The note starts with the
  // page label "Seite 1: " and contains the bomb's what text.
  for (const test::BombPdf &bomb : test::bomb_pdfs()) {
    const fs::path path = dir.path() / (bomb.name + ".pdf");
    test::write_text(path, bomb.bytes);
    const ValidationOutcome o = validate_pdf(path.string());
    EXPECT_EQ(o.kind, ValidationOutcome::Kind::validated) << bomb.name;
    ASSERT_EQ(o.left_out.size(), 1u) << bomb.name;
    // rfind with start position 0 only matches at the beginning, so this is a starts-with test.
    EXPECT_EQ(o.left_out[0].rfind("Seite 1: ", 0), 0u) << o.left_out[0];
    EXPECT_NE(o.left_out[0].find(bomb.what), std::string::npos) << o.left_out[0];
  }
  // The real tagged fixture gets no note, so the budget does not trip on ordinary pages.
  EXPECT_TRUE(validate_pdf(test::fixture("tagged_report.pdf").string()).left_out.empty());
}

// With no extra catalog entries the document fails four rules: no MarkInfo (6.2::1), no metadata
// (7.1::8), no ViewerPreferences (7.1::10) and no StructTreeRoot (7.1::11). Reading the report XML
// back must reproduce these, and passed plus failed must add up to PROFILE_RULE_COUNT.
TEST(Engine, ReportRoundTripsThroughTheReportReader) {
  test::TempDir dir;
  test::write_text(dir.path() / "a.pdf", pdf_with("", "%PDF-1.7"));
  const ValidationOutcome o = validate_pdf((dir.path() / "a.pdf").string());
  const std::string xml = write_report_xml(o);
  const Json s = services::build_verapdf_result_summary(xml, true);
  EXPECT_EQ(s["parser_ok"], true);
  EXPECT_EQ(s["flavour"], "PDF/UA-1");
  EXPECT_EQ(s["is_compliant"], false);
  // Compared as an ordered JSON array, so the summary must list the failed rules in this order.
  EXPECT_EQ(s["failed_test_numbers"], Json::array({"6.2::1", "7.1::8", "7.1::10", "7.1::11"}));
  EXPECT_EQ(s["failed_rule_count"], 4);
  EXPECT_EQ(s["rule_counts"]["failed"], 4);
  EXPECT_EQ(s["rule_counts"]["passed"], PROFILE_RULE_COUNT - 4);
  EXPECT_TRUE(s["warnings"].empty());
  // parse_failed_checks_from_xml reads the same XML independently. Its first record is 6.2::1 at
  // context root, and it carries the standard's designation as rule_specification.
  const auto records = services::parse_failed_checks_from_xml(xml);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].key(), "6.2::1");
  EXPECT_EQ(records[0].context, "root");
  EXPECT_EQ(records[0].rule_specification, "ISO 14289-1:2014");
}

// One page without /Tabs carries four annotations: a plain link, one with /F 2, one whose Rect
// lies outside the 595x842 MediaBox, and a TrapNet. Page and annotation failures carry context
// paths through pages[i] and annots[j], each with the object number and a type name.
TEST(Engine, PageAndAnnotationRulesNameTheirPagesInTheContext) {
  test::TempDir dir;
  test::PdfBuilder b;
  const int cat = b.add("");
  const int pages = b.add("");
  // Object numbers run cat 1, pages 2, link 3, hidden 4, outside 5, trap 6, page 7. So page_ctx
  // below reads "root/document[0]/pages[0](7 0 obj PDPage)".
  const int link = b.add("<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] >>");
  const int hidden = b.add("<< /Type /Annot /Subtype /Link /F 2 /Rect [10 10 50 30] >>");
  const int outside = b.add("<< /Type /Annot /Subtype /Link /Rect [900 900 950 950] >>");
  const int trap = b.add("<< /Type /Annot /Subtype /TrapNet /Rect [0 0 5 5] >>");
  const int page = b.add("<< /Type /Page /Parent 2 0 R /Annots [" + std::to_string(link) + " 0 R " +
                         std::to_string(hidden) + " 0 R " + std::to_string(outside) + " 0 R " +
                         std::to_string(trap) + " 0 R] >>");
  // The MediaBox sits on the Pages node, so the page inherits it.
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) +
                   " 0 R] /Count 1 /MediaBox [0 0 595 842] >>");
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R >>");
  test::write_text(dir.path() / "links.pdf", b.build(cat));
  const auto found = failures(validate_pdf((dir.path() / "links.pdf").string()));
  const std::string page_ctx =
      "root/document[0]/pages[0](" + std::to_string(page) + " 0 obj PDPage)";
  EXPECT_EQ(found.at("7.18.3::1"),
            std::vector<std::string>{page_ctx +
                                     " | A page with annotation(s) contains Tabs key with "
                                     "value null instead of S"});
  // Only the plain link at annots[0] is listed for the missing Contents. The flagged and the
  // off-page link produce no entry under this rule.
  EXPECT_EQ(found.at("7.18.5::2"),
            std::vector<std::string>{page_ctx + "/annots[0](" + std::to_string(link) +
                                     " 0 obj PDLinkAnnot) | A link annotation does not include an "
                                     "alternate description in the Contents key"});
  // The rule fires once on this page; only the count is checked.
  EXPECT_EQ(found.at("7.18.2::1").size(), 1u);
  // page_index_of_context takes the whole "context | message" string and reads the page index 0
  // out of its "pages[0]" part.
  EXPECT_EQ(services::page_index_of_context(found.at("7.18.5::2").front()), 0);
}

// Every failure is counted; the report keeps at most the display cap per rule and, past the
// stored-failure limit over all rules, nothing beyond each rule's first failure.
TEST(Engine, DisplayCapsLimitTheReportNotTheCounts) {
  test::TempDir dir;
  test::PdfBuilder b;
  const int cat = b.add("");
  const int pages = b.add("");
  // 6000 links without Contents on one page. The comment by stored names the three rules that each
  // fail once per link.
  constexpr int kLinks = 6000;
  std::string annots;
  for (int i = 0; i < kLinks; ++i) {
    annots += std::to_string(b.add("<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] >>")) + " 0 R ";
  }
  // /Tabs /S keeps 7.18.3::1 from firing, so only the per-link rules grow with kLinks.
  const int page = b.add("<< /Type /Page /Parent 2 0 R /Tabs /S /Annots [" + annots + "] >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) +
                   " 0 R] /Count 1 /MediaBox [0 0 595 842] >>");
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R >>");
  const fs::path path = dir.path() / "links.pdf";
  test::write_text(path, b.build(cat));
  // Returns the rule's full failure count and the number of stored entries, or (-1, 0) when no
  // outcome has that key.
  const auto kept = [](const ValidationOutcome &o, const std::string &key) {
    for (const RuleOutcome &r : o.rules) {
      if (r.rule->clause + "::" + std::to_string(r.rule->test_number) == key) {
        return std::pair<long long, size_t>(r.failed, r.failures.size());
      }
    }
    return std::pair<long long, size_t>(-1, 0);
  };
  // The second argument carries the per-rule display cap. With 7, rule 7.18.5::2 still counts all
  // 6000 failures but keeps seven entries.
  const ValidationOutcome capped = validate_pdf(path.string(), {7});
  EXPECT_EQ(kept(capped, "7.18.5::2"), std::make_pair(6000LL, size_t{7}));
  const std::string xml = write_report_xml(capped);
  // The report's failedChecks attribute carries the full count of 6000, not the seven kept
  // entries.
  EXPECT_NE(xml.find("testNumber=\"2\" status=\"failed\" failedChecks=\"6000\""),
            std::string::npos);
  // A cap of 100000 is above every per-rule count, so only the limit on stored failures over all
  // rules can cut the stored lists.
  const ValidationOutcome wide = validate_pdf(path.string(), {100000});
  EXPECT_EQ(kept(wide, "7.18.5::1").first, 6000);
  EXPECT_EQ(kept(wide, "7.18.5::2").first, 6000);
  size_t stored = 0; // three rules fail on every link (7.18.1::2, 7.18.5::1, 7.18.5::2)
  for (const RuleOutcome &r : wide.rules) {
    stored += r.failures.size();
  }
  // The three link rules alone fail 18000 times, yet the stored entries summed over every rule
  // come to exactly 10000.
  EXPECT_EQ(stored, 10000u);
}

// Link 0's element Verweis is mapped to Link by the RoleMap and passes. The other two are reported
// under 7.18.5::1 with the tag they actually sit in: P, or null when the annotation has no
// /StructParent.
TEST(Engine, AnnotationsAreJudgedByTheirEnclosingElement) {
  test::TempDir dir;
  test::PdfBuilder b;
  const int cat = b.add("");
  const int pages = b.add("");
  // Link 0 under a role-mapped Link element, link 1 under a P, link 2 without struct parent.
  const int link0 =
      b.add("<< /Type /Annot /Subtype /Link /Rect [10 10 50 30] /Contents (A) /StructParent 0 >>");
  const int link1 =
      b.add("<< /Type /Annot /Subtype /Link /Rect [10 40 50 60] /Contents (B) /StructParent 1 >>");
  const int link2 = b.add("<< /Type /Annot /Subtype /Link /Rect [10 70 50 90] /Contents (C) >>");
  const int page =
      b.add("<< /Type /Page /Parent 2 0 R /Tabs /S /Annots [" + std::to_string(link0) + " 0 R " +
            std::to_string(link1) + " 0 R " + std::to_string(link2) + " 0 R] >>");
  // The Verweis element has /Alt, so link 0's enclosing element adds no failure of its own.
  const int verweis = b.add("<< /Type /StructElem /S /Verweis /Alt (x) >>");
  const int para = b.add("<< /Type /StructElem /S /P >>");
  // A number tree whose /Nums pairs key with element: StructParent 0 maps to Verweis and 1 to the
  // P.
  const int tree = b.add("<< /Nums [0 " + std::to_string(verweis) + " 0 R 1 " +
                         std::to_string(para) + " 0 R] >>");
  const int root = b.add("<< /Type /StructTreeRoot /RoleMap << /Verweis /Link >> /ParentTree " +
                         std::to_string(tree) + " 0 R /K [" + std::to_string(verweis) + " 0 R " +
                         std::to_string(para) + " 0 R] >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) +
                   " 0 R] /Count 1 /MediaBox [0 0 595 842] >>");
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot " + std::to_string(root) + " 0 R >>");
  test::write_text(dir.path() / "annots.pdf", b.build(cat));
  const auto found = failures(validate_pdf((dir.path() / "annots.pdf").string()));
  const auto &nested = found.at("7.18.5::1");
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_NE(nested[0].find("annots[1]"), std::string::npos);
  EXPECT_NE(nested[0].find("nested within P tag (standard type = P) instead of Link"),
            std::string::npos);
  EXPECT_NE(nested[1].find("annots[2]"), std::string::npos);
  EXPECT_NE(nested[1].find("nested within null tag (standard type = null) instead of Link"),
            std::string::npos);
  EXPECT_FALSE(found.count("7.18.5::2")); // every link has Contents
  EXPECT_FALSE(found.count("7.18.3::1")); // Tabs /S
}

// A widget's description is the TU of its form field: the widget itself when merged with the
// field, else the terminal field it is a kid of. The own /TU of a kid widget (a radio button)
// does not count.
TEST(Engine, WidgetsAreDescribedByTheirFieldsTu) {
  test::TempDir dir;
  test::PdfBuilder b;
  const int cat = b.add("");
  const int pages = b.add("");
  const int radio = b.add("");   // no TU; its first button carries a TU of its own
  const int consent = b.add(""); // TU on the field, none on its button
  // Adds a widget whose Rect is 20 units square starting at height y. Each widget is placed 30
  // units above the previous one, so none overlap.
  const auto widget = [&](const std::string &extra, int y) {
    return b.add("<< /Type /Annot /Subtype /Widget /Rect [10 " + std::to_string(y) + " 30 " +
                 std::to_string(y + 20) + "] " + extra + " >>");
  };
  // button_a carries its own /TU, yet, like button_b, it has to take its description from the
  // radio field, which has none. These two are the expected failures at annots[0] and annots[1].
  const int button_a = widget("/Parent " + std::to_string(radio) + " 0 R /TU (Option A)", 10);
  const int button_b = widget("/Parent " + std::to_string(radio) + " 0 R", 40);
  const int box = widget("/Parent " + std::to_string(consent) + " 0 R", 70);
  // This widget carries /FT and /T itself, so it is its own field and its /TU counts.
  const int merged = widget("/FT /Tx /T (Name) /TU (Ihr Name)", 100);
  // The two buttons are the field's kids, so the field is added empty first and set once both
  // button numbers exist.
  b.set(radio, "<< /FT /Btn /Ff 49152 /T (Auswahl) /Kids [" + std::to_string(button_a) + " 0 R " +
                   std::to_string(button_b) + " 0 R] >>");
  b.set(consent, "<< /FT /Btn /T (Zustimmung) /TU (Ich stimme zu) /Kids [" + std::to_string(box) +
                     " 0 R] >>");
  const int page = b.add("<< /Type /Page /Parent 2 0 R /Tabs /S /Annots [" +
                         std::to_string(button_a) + " 0 R " + std::to_string(button_b) + " 0 R " +
                         std::to_string(box) + " 0 R " + std::to_string(merged) + " 0 R] >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) +
                   " 0 R] /Count 1 /MediaBox [0 0 595 842] >>");
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [" + std::to_string(radio) +
                 " 0 R " + std::to_string(consent) + " 0 R " + std::to_string(merged) +
                 " 0 R] >> >>");
  test::write_text(dir.path() / "form.pdf", b.build(cat));
  const auto found = failures(validate_pdf((dir.path() / "form.pdf").string()));
  // Only the radio buttons fail; box passes via the consent field's TU and merged via its own.
  const auto &undescribed = found.at("7.18.1::3");
  ASSERT_EQ(undescribed.size(), 2u);
  EXPECT_NE(undescribed[0].find("annots[0]"), std::string::npos);
  EXPECT_NE(undescribed[1].find("annots[1]"), std::string::npos);
}

// Three unrelated catalog and page features share one document. The form XObject with /Ref is a
// reference XObject, reported on pages[0] under 7.20::1. The default configuration D has no /Name
// (7.10::1). The embedded file's Filespec has /F but no /UF (7.11::1).
TEST(Engine, OptionalContentEmbeddedFilesAndReferenceXObjects) {
  test::TempDir dir;
  test::PdfBuilder b;
  const int cat = b.add("");
  const int pages = b.add("");
  const int ref_form =
      b.add("<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Ref << /F (a.pdf) /Page 0 >> "
            "/Length 0 >>\nstream\n\nendstream");
  const int page = b.add("<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Fm0 " +
                         std::to_string(ref_form) + " 0 R >> >> >>");
  const int file = b.add("<< /Type /EmbeddedFile /Length 1 >>\nstream\nx\nendstream");
  const int spec =
      b.add("<< /Type /Filespec /F (a.txt) /EF << /F " + std::to_string(file) + " 0 R >> >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) +
                   " 0 R] /Count 1 /MediaBox [0 0 595 842] >>");
  b.set(
      cat,
      "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [] /D << /AS [] >> /Configs [<< /Name "
      "(Druck) >>] >> /Names << /EmbeddedFiles << /Names [(a.txt) " +
          std::to_string(spec) + " 0 R] >> >> >>");
  test::write_text(dir.path() / "misc.pdf", b.build(cat));
  const auto found = failures(validate_pdf((dir.path() / "misc.pdf").string()));
  EXPECT_EQ(found.at("7.10::1"),
            std::vector<std::string>{"root/document[0]/OCProperties[0]/D[0] | Missing or "
                                     "empty Name entry of the optional content "
                                     "configuration dictionary"});
  // 7.10::2 fires once on this configuration; only the count is checked.
  EXPECT_EQ(found.at("7.10::2").size(), 1u);
  EXPECT_NE(found.at("7.11::1").front().find("(F = a.txt, UF = null)"), std::string::npos);
  EXPECT_NE(found.at("7.20::1").front().find("pages[0]"), std::string::npos);
  EXPECT_FALSE(found.count("7.16::1")); // not encrypted
}

// Unlike failures(), this lists every rule whose failed count is above zero, so a rule is reported
// even when caps left none of its entries stored.
std::set<std::string> failed_keys(const ValidationOutcome &o) {
  std::set<std::string> keys;
  for (const RuleOutcome &r : o.rules) {
    if (r.failed > 0) {
      keys.insert(r.rule->clause + "::" + std::to_string(r.rule->test_number));
    }
  }
  return keys;
}

// Each case appends its Lang to kGoodWithoutLang and swaps in its own packet as object 4. It then
// compares the full set of failed rules, so the catalog rules must all pass and only metadata and
// language rules may show up.
TEST(Engine, MetadataRulesReadTheXmpPacket) {
  test::TempDir dir;
  // The pdfuaid namespace declaration, reused when a case passes its own namespaces to xmp.
  const std::string ua = "xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\"";
  const std::vector<std::tuple<std::string, std::string, std::string, std::set<std::string>>>
      cases = {
          {"complete", kGoodXmp, "/Lang (de)", {}},
          {"title only x-default, no catalog Lang", kGoodXmp, "", {"7.2::33"}},
          {"title with a real language",
           xmp("<pdfuaid:part>1</pdfuaid:part><dc:title><rdf:Alt>"
               "<rdf:li xml:lang=\"de\">T</rdf:li></rdf:Alt>"
               "</dc:title>"),
           "",
           {}},
          {"neither schema nor title", xmp("", ""), "/Lang (de)", {"5::1", "7.1::9"}},
          {"part 2", xmp("<pdfuaid:part>2</pdfuaid:part>" + kTitle), "/Lang (de)", {"5::2"}},
          {"foreign prefixes",
           xmp("<ua:part>1</ua:part><pdfuaid:amd>A</pdfuaid:amd><ua:corr>B</ua:corr>" + kTitle,
               ua + " xmlns:ua=\"http://www.aiim.org/pdfua/ns/id/\""),
           "/Lang (de)",
           {"5::3", "5::5"}},
          {"attributes",
           xmp(kTitle, ua)
               .replace(xmp(kTitle, ua).find("rdf:about"), 9, "pdfuaid:part=\"1\" rdf:about"),
           "/Lang (de)",
           {}},
          {"not XML", "<x:xmpmeta><rdf:RDF>", "/Lang (de)", {"5::1", "7.1::9"}},
          {"external entity is not loaded",
           "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>" +
               xmp("<pdfuaid:part>&e;</pdfuaid:part>" + kTitle),
           "/Lang (de)",
           {"5::2"}},
          {"over the size cap",
           kGoodXmp + std::string(9u << 20, ' '),
           "/Lang (de)",
           {"5::1", "7.1::9"}},
      };
  // Files are named x0.pdf, x1.pdf, ... in case order.
  int n = 0;
  for (const auto &[label, metadata, lang, expected] : cases) {
    const fs::path path = dir.path() / ("x" + std::to_string(n++) + ".pdf");
    test::write_text(path, pdf_with(kGoodWithoutLang + " " + lang, "%PDF-1.7", metadata));
    const ValidationOutcome o = validate_pdf(path.string());
    EXPECT_EQ(failed_keys(o), expected) << label;
    if (label == "part 2") {
      EXPECT_EQ(failures(o).at("5::2").front(),
                "root/document[0]/metadata[0](4 0 obj PDMetadata)/XMPPackage[0]/"
                "PDFUAIdentification[0] | The \"part\" property of the PDF/UA Identification "
                "Schema is 2 instead of 1 for PDF/UA-1 conforming file");
    }
    // The entity names a file outside the document. The reported value must not contain text that
    // file would have supplied, which shows the entity was left unexpanded.
    if (label == "external entity is not loaded") {
      EXPECT_EQ(failures(o).at("5::2").front().find("root:"), std::string::npos);
    }
  }
}

// The cases bound the grammar. A primary subtag of eight letters passes and nine fails. A leading
// digit, a trailing or doubled hyphen, an underscore and the empty string fail. A numeric subtag
// ("1996") and the "x-" prefix pass.
TEST(Engine, LanguageTagsFollowTheLanguageTagGrammar) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"de", true},         {"en-US", true},     {"p", true},      {"portugue", true},
      {"portugues", false}, {"1de", false},      {"de-", false},   {"", false},
      {"de-DE-1996", true}, {"x-klingon", true}, {"de_DE", false}, {"de--DE", false}};
  for (const auto &[tag, valid] : cases) {
    EXPECT_EQ(is_language_tag(tag), valid) << tag;
  }
}

// Outlines, annotation and field texts without a language, Lang values in the structure tree
// and in content, forms with MCIDs drawn twice; objects shared by two pages are judged once.
TEST(Engine, LanguagesAndSharedObjectsAreJudgedOncePerObject) {
  test::TempDir dir;
  test::PdfBuilder b;
  const int cat = b.add("");
  const int pages = b.add("");
  // Form A holds MCID 0 and is drawn by both pages, once each. B holds MCID 1 and is drawn only by
  // page 2. C holds no marked content and is drawn twice by page 1.
  const int reused =
      b.add(stream("/Type /XObject /Subtype /Form /BBox [0 0 9 9]", "/P <</MCID 0>> BDC ET EMC"));
  const int once =
      b.add(stream("/Type /XObject /Subtype /Form /BBox [0 0 9 9]", "/P <</MCID 1>> BDC EMC"));
  const int plain = b.add(stream("/Type /XObject /Subtype /Form /BBox [0 0 9 9]", "0 0 1 1 re f"));
  // Both pages carry identical inline resources. The /Q properties hold an invalid Lang, and only
  // page 1's content refers to them.
  const std::string resources = "/Resources << /XObject << /A " + std::to_string(reused) +
                                " 0 R /B " + std::to_string(once) + " 0 R /C " +
                                std::to_string(plain) +
                                " 0 R >> /Properties << /Q << /Lang "
                                "(de_DE) >> >> >>";
  // The inline image is 1x1 at 8 bits in gray, so ID is followed by exactly one data byte before
  // EI. The following "/Span /Q BDC" takes its properties, with Lang de_DE, from the resource
  // named Q.
  const int content1 = b.add(stream("", "/A Do /C Do /C Do /Span <</Lang (xx1)>> BDC EMC "
                                        "BI /W 1 /H 1 /BPC 8 /CS /G ID \x01 EI /Span /Q BDC EMC"));
  const int content2 = b.add(stream("", "/A Do /B Do"));
  // Listed in both pages' /Annots, so the page walk meets it twice, but language rules must count
  // it once.
  const int link = b.add("<< /Type /Annot /Subtype /Link /Rect [0 0 5 5] /Contents (x) "
                         "/StructParent 0 >>");
  const int widget = b.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /TU (Name) /Rect "
                           "[0 0 5 5] /StructParent 1 >>");
  const int page1 = b.add("<< /Type /Page /Parent 2 0 R /Tabs /S /Contents " +
                          std::to_string(content1) + " 0 R " + resources + " /Annots [" +
                          std::to_string(link) + " 0 R " + std::to_string(widget) + " 0 R] >>");
  const int page2 =
      b.add("<< /Type /Page /Parent 2 0 R /Tabs /S /Contents " + std::to_string(content2) +
            " 0 R " + resources + " /Annots [" + std::to_string(link) + " 0 R] >>");
  // Element 0 of the parent tree. Its /K 0 is a marked-content id.
  const int link_elem = b.add("<< /Type /StructElem /S /Link /K 0 >>");
  const int form_elem = b.add("<< /Type /StructElem /S /Form /Lang (en) >>");
  const int tree = b.add("<< /Nums [0 " + std::to_string(link_elem) + " 0 R 1 " +
                         std::to_string(form_elem) + " 0 R] >>");
  // A subtag longer than eight letters makes this Lang invalid; it is the third 7.2::29 entry.
  const int doc_elem =
      b.add("<< /Type /StructElem /S /Document /Lang (de-Schweizerdeutsch) /K [" +
            std::to_string(link_elem) + " 0 R " + std::to_string(form_elem) + " 0 R] >>");
  const int root = b.add("<< /Type /StructTreeRoot /ParentTree " + std::to_string(tree) +
                         " 0 R /K " + std::to_string(doc_elem) + " 0 R >>");
  // item2 is added empty so item1 can point to it, then set to point back at item1. This gives the
  // two outline items a cycle.
  const int item2 = b.add("");
  const int item1 = b.add("<< /Title (Eins) /First " + std::to_string(item2) + " 0 R >>");
  // A cycle back to the first item ends the walk there.
  b.set(item2, "<< /Title (Zwei) /Next " + std::to_string(item1) + " 0 R /First " +
                   std::to_string(item1) + " 0 R >>");
  const int outlines = b.add("<< /Type /Outlines /First " + std::to_string(item1) + " 0 R >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page1) + " 0 R " + std::to_string(page2) +
                   " 0 R] /Count 2 /MediaBox [0 0 595 842] >>");
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot " + std::to_string(root) +
                 " 0 R /Outlines " + std::to_string(outlines) + " 0 R /AcroForm << /Fields [" +
                 std::to_string(widget) + " 0 R] >> >>");
  test::write_text(dir.path() / "lang.pdf", b.build(cat));
  const ValidationOutcome o = validate_pdf((dir.path() / "lang.pdf").string());
  const auto found = failures(o);
  // Returns the rule's full failure count, or -1 when no outcome has that key.
  const auto count = [&](const std::string &key) {
    for (const RuleOutcome &r : o.rules) {
      if (r.rule->clause + "::" + std::to_string(r.rule->test_number) == key) {
        return r.failed;
      }
    }
    return -1LL;
  };
  EXPECT_EQ(count("7.2::2"), 2);  // both outline items
  EXPECT_EQ(count("7.2::24"), 1); // the shared link, once; the widget has no Contents
  EXPECT_EQ(count("7.2::25"), 0); // the widget's Form element has a Lang
  EXPECT_EQ(count("7.18.5::2"), 0);
  // ASSERT stops the test before langs[2] is read if fewer than three entries exist.
  ASSERT_EQ(count("7.2::29"), 3) << ::testing::PrintToString(found.at("7.2::29"));
  const auto &langs = found.at("7.2::29");
  EXPECT_NE(langs[0].find("pages[0]"), std::string::npos);
  EXPECT_NE(langs[0].find("Value xx1 of the Lang entry"), std::string::npos);
  EXPECT_NE(langs[1].find("Value de_DE of the Lang entry"), std::string::npos);
  EXPECT_NE(langs[2].find("SEDocument Document)/Lang[0] | Value de-Schweizerdeutsch"),
            std::string::npos);
  ASSERT_EQ(count("7.20::2"), 1); // A: MCIDs, drawn twice; B once; C twice but without MCIDs
  EXPECT_NE(found.at("7.20::2").front().find("(" + std::to_string(reused) + " 0 obj PDXForm)"),
            std::string::npos);
}

TEST(Engine, MediaClipsAndDynamicXfa) {
  test::TempDir dir;
  const std::vector<std::tuple<std::string, std::string, std::set<std::string>>> cases = {
      {"/CT (video/mp4) /Alt [(de) (Film) () (Video)]", "", {}},
      {"/Alt [(de) (Film)]", "", {"7.18.6.2::1"}},
      {"/CT (video/mp4) /Alt [(de) ()]", "", {"7.18.6.2::2"}},
      {"/CT (video/mp4) /Alt [(de)]", "", {"7.18.6.2::2"}},
      {"/CT (video/mp4)", "", {"7.18.6.2::2"}},
      {"/CT (video/mp4) /Alt [() (Film)]",
       "<xdp:xdp xmlns:xdp=\"http://ns.adobe.com/xdp/\"><config><acrobat><acrobat7>"
       "<dynamicRender> required </dynamicRender></acrobat7></acrobat></config></xdp:xdp>",
       {"7.15::1"}},
      {"/CT (video/mp4) /Alt [() (Film)]",
       "<config><acrobat><acrobat7><dynamicRender>forbidden</dynamicRender></acrobat7></acrobat>"
       "</config>",
       {}},
  };
  int n = 0;
  for (const auto &[clip, xfa, expected] : cases) {
    // A fresh builder per case keeps the object numbers identical across cases.
    test::PdfBuilder b;
    const int cat = b.add("");
    const int pages = b.add("");
    const int screen = b.add("<< /Type /Annot /Subtype /Screen /Rect [0 0 5 5] /Contents (Film) "
                             "/A << /S /Rendition /R << /S /MR /C << /Type /MediaClip /S /MCD " +
                             clip + " >> >> >> >>");
    const int page =
        b.add("<< /Type /Page /Parent 2 0 R /Annots [" + std::to_string(screen) + " 0 R] >>");
    // For cases with an empty xfa string this is a stream of length 0.
    const int xfa_stream = b.add(stream("", xfa));
    b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) +
                     " 0 R] /Count 1 /MediaBox [0 0 595 842] >>");
    b.set(cat, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] /XFA [(template) " +
                   std::to_string(xfa_stream) + " 0 R (config) " + std::to_string(xfa_stream) +
                   " 0 R] >> >>");
    const fs::path path = dir.path() / ("m" + std::to_string(n++) + ".pdf");
    test::write_text(path, b.build(cat));
    std::set<std::string> found;
    for (const std::string &key : failed_keys(validate_pdf(path.string()))) {
      if (key.rfind("7.18.6.2", 0) == 0 || key == "7.15::1") {
        found.insert(key);
      }
    }
    EXPECT_EQ(found, expected) << clip << " " << xfa;
  }
}

// A one-page tagged document. `tree` adds the structure elements (it gets the builder, the
// page and the structure tree root's object number) and returns the root's /K; `root_extra`
// goes into the structure tree root (RoleMap, ParentTree), `catalog_extra` into the catalog.
// `font` makes the dictionary of the page's font /F1 (a non-embedded Helvetica by default).
std::string tagged_doc(const std::function<std::string(test::PdfBuilder &, int, int)> &tree,
                       const std::string &content, const std::string &root_extra = "",
                       const std::string &catalog_extra = "/Lang (de)",
                       const std::function<std::string(test::PdfBuilder &)> &font_dict = {}) {
  // With the default font and a callback that adds one element, numbers run cat 1, pages 2, font
  // 3, contents 4, page 5, root 6, first element 7. The marked-content test relies on that 7.
  test::PdfBuilder b;
  const int cat = b.add("");
  const int pages = b.add("");
  // font_dict runs before the font's own add, so any object it adds, such as a font program
  // stream, takes a number ahead of the font.
  const int font =
      b.add(font_dict ? font_dict(b) : "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int contents = b.add(stream("", content));
  // /StructParents 0 ties the page's marked content to key 0 of the parent tree, which callers can
  // supply through root_extra.
  const int page =
      b.add("<< /Type /Page /Parent 2 0 R /StructParents 0 /Resources << /Font << "
            "/F1 " +
            std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(contents) + " 0 R >>");
  // The root is reserved before tree runs so the callback can give its elements /P root.
  const int root = b.add("");
  const std::string k = tree(b, page, root);
  b.set(root, "<< /Type /StructTreeRoot /K " + k + " " + root_extra + " >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) +
                   " 0 R] /Count 1 /MediaBox [0 0 595 842] >>");
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /StructTreeRoot " +
                 std::to_string(root) + " 0 R " + catalog_extra + " >>");
  return b.build(cat);
}

// Elements as "<S> [extra entries]" under one parent, added with /P; returns "[a 0 R b 0 R]".
std::string elements(test::PdfBuilder &b, int parent, const std::vector<std::string> &specs) {
  // Each spec is pasted after "/S /", so "H3 /Lang (de)" yields an H3 element with a Lang entry.
  // Each spec adds one object. With the next free numbers 8 and 9, specs {"P", "H1"} return "[8 0
  // R 9 0 R ]".
  std::string k = "[";
  for (const std::string &spec : specs) {
    k += std::to_string(b.add("<< /Type /StructElem /P " + std::to_string(parent) + " 0 R /S /" +
                              spec + " >>")) +
         " 0 R ";
  }
  return k + "]";
}

// Validates while the temporary directory still exists and returns only the failure map, so the
// file is gone once the map is handed back.
std::map<std::string, std::vector<std::string>> validate_text(const std::string &pdf) {
  test::TempDir dir;
  test::write_text(dir.path() / "t.pdf", pdf);
  return failures(validate_pdf((dir.path() / "t.pdf").string()));
}

// The failed rules, without the catalog rules these small documents do not set up for
// (metadata stream, DisplayDocTitle).
std::set<std::string> keys_of(const std::map<std::string, std::vector<std::string>> &found) {
  std::set<std::string> keys;
  for (const auto &[key, list] : found) {
    if (key != "7.1::8" && key != "7.1::10") {
      keys.insert(key);
    }
  }
  return keys;
}

// The RoleMap sends Absatz to P, loops Kreis and Ring through each other, and maps the standard
// type P to Span. The fourteen sibling elements test roles, heading order, note IDs and
// alternative texts at once.
TEST(Engine, StructureRulesOnRolesHeadingsNotesAndAlternatives) {
  const auto found = validate_text(tagged_doc(
      [](test::PdfBuilder &b, int, int root) {
        return elements(b, root,
                        {"Absatz", "Kasten", "Kreis", "P", "H1", "H3 /Lang (de)", "H",
                         "Note /ID (n1)", "Note /ID (n1)", "Note", "Figure /Alt ()",
                         "Figure /ActualText (Logo)", "Formula /Alt (x hoch 2)", "Form"}) +
               "";
      },
      "", "/RoleMap << /Absatz /P /Kreis /Ring /Ring /Kreis /P /Span >>"));
  EXPECT_EQ(keys_of(found),
            (std::set<std::string>{"7.1::5", "7.1::6", "7.1::7", "7.3::1", "7.4.2::1", "7.4.4::2",
                                   "7.9::1", "7.9::2", "7.18.4::2"}));
  EXPECT_NE(found.at("7.1::5").front().find("SENonStandard Kasten) | Non-standard structure type "
                                            "Kasten is not mapped to a standard type"),
            std::string::npos);
  EXPECT_NE(found.at("7.1::6").front().find("A circular mapping exists for Kreis structure type"),
            std::string::npos);
  // A role map that loops never reaches a standard type: Kreis is not mapped either.
  ASSERT_EQ(found.at("7.1::5").size(), 2u);
  EXPECT_NE(found.at("7.1::5")[1].find("Non-standard structure type Kreis is not mapped"),
            std::string::npos);
  // P is remapped: the element P and the custom type Absatz that reaches it.
  EXPECT_EQ(found.at("7.1::7").size(), 2u);
  EXPECT_NE(found.at("7.4.2::1").front().find("SEHn H3) | Heading level 2 is skipped"),
            std::string::npos);
  EXPECT_EQ(found.at("7.9::2").size(), 2u);
  // The Figure with only ActualText and the Formula with Alt do not fail here.
  EXPECT_EQ(found.at("7.3::1").size(), 1u); // an empty Alt is no description
}

TEST(Engine, TablesAreLaidOutOnAGrid) {
  // Builds Table > TR > cells under the root. Each cell's /K is its 0-based row index. The content
  // stream is empty, so these numbers refer to no drawn content.
  const auto table = [](const std::string &rows, const std::string &extra_kids = "") {
    return tagged_doc(
        [&](test::PdfBuilder &b, int, int root) {
          // The table and each row are added empty so their children can name them in /P, then
          // filled with set.
          const int t = b.add("");
          std::string k = "[";
          int r = 0;
          std::string current;
          // rows: "|" separates rows, "," cells; a cell is "TH", "TD" or with attributes after ":".
          std::stringstream in(rows);
          std::string row;
          while (std::getline(in, row, '|')) {
            const int tr = b.add("");
            std::string cells = "[";
            std::stringstream cs(row);
            std::string cell;
            while (std::getline(cs, cell, ',')) {
              // "TH:/ID (a)" gives type TH and the extra entries "/ID (a)". Without a colon the
              // extra part is empty.
              const size_t colon = cell.find(':');
              const std::string type = cell.substr(0, colon);
              const std::string more = colon == std::string::npos ? "" : cell.substr(colon + 1);
              cells += std::to_string(b.add("<< /Type /StructElem /P " + std::to_string(tr) +
                                            " 0 R /S /" + type + " /K " + std::to_string(r) + " " +
                                            more + " >>")) +
                       " 0 R ";
            }
            // Each cell number is followed by a space and the list is closed here with "]".
            b.set(tr, "<< /Type /StructElem /P " + std::to_string(t) + " 0 R /S /TR /K " + cells +
                          "] >>");
            k += std::to_string(tr) + " 0 R ";
            ++r;
          }
          // The table's kid list is closed with "]" after extra_kids, so extra_kids must be "N 0
          // R" references or empty.
          b.set(t, "<< /Type /StructElem /P " + std::to_string(root) + " 0 R /S /Table /K " + k +
                       extra_kids + "] >>");
          return std::to_string(t) + " 0 R";
        },
        "");
  };
  const std::string col = "/A << /O /Table /Scope /Column >>";
  const std::string row = "/A << /O /Table /Scope /Row >>";
  struct Case {
    std::string label;
    std::string pdf;
    std::set<std::string> expected;
  };
  // Expected sets: scopes on every TH pass, and a TH without Scope beside a TD without Headers
  // fails 7.5::1. A Headers entry naming an ID no cell has fails 7.5::2, and crossing spans fail
  // 7.2::15. A row with fewer cells trips three table-shape rules at once.
  const std::vector<Case> cases = {
      {"headers by scope",
       table("TH:" + col + ",TH:" + col + ",TH:" + col + "|TH:" + row + ",TD,TD"),
       {}},
      {"no scope, no Headers", table("TH,TH|TD,TD"), {"7.5::1"}},
      {"Headers naming a missing ID",
       table("TH:/ID (a),TH:/ID (b)|TD:/A << /O /Table /Headers [(a)] >>,TD:/A << /O /Table "
             "/Headers [(zz)] >>"),
       {"7.5::2"}},
      {"overlapping spans",
       table("TH:" + col +
             ",TH:/A << /O /Table /Scope /Column /RowSpan 2 >>|TD:/A << /O /Table "
             "/ColSpan 2 >>"),
       {"7.2::15"}},
      {"short row", table("TH:" + col + ",TH:" + col + "|TD"), {"7.2::41", "7.2::42", "7.2::43"}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(keys_of(validate_text(c.pdf)), c.expected) << c.label;
  }
  // Rows of two and three cells. The message numbers rows from 1 and states both column counts.
  const auto found = validate_text(table("TH:" + col + ",TH:" + col + "|TD,TD,TD"));
  EXPECT_NE(found.at("7.2::43").front().find(
                "Table rows 1 and 2 span different number of columns (2 and 3 respectively)"),
            std::string::npos);
}

// Content: untagged text, an artifact inside tagged content, text without any language.
TEST(Engine, MarkedContentRulesFollowTheContentStream) {
  const auto doc = [](const std::string &content, const std::string &catalog) {
    return tagged_doc(
        [](test::PdfBuilder &b, int page, int root) {
          // Element 7 claims MCIDs 0 and 1 on the page, and the parent tree's key 0 maps both
          // MCIDs back to it.
          const int p = b.add("<< /Type /StructElem /S /P /P " + std::to_string(root) +
                              " 0 R /Pg " + std::to_string(page) + " 0 R /K [0 1] >>");
          EXPECT_EQ(p, 7); // the parent tree below names it
          return std::to_string(p) + " 0 R";
        },
        content, "/ParentTree << /Nums [0 [7 0 R 7 0 R]] >>", catalog);
  };
  const std::string text = "BT /F1 12 Tf 72 700 Td (Hallo) Tj ET";
  struct Case {
    std::string label;
    std::string content;
    std::string catalog;
    std::set<std::string> expected;
  };
  // Expected outcomes: a path outside any marked sequence fails 7.1::3, while a clip path closed
  // by "W n" draws nothing and counts as no content. An artifact nested in tagged content fails
  // 7.1::1 and the reverse nesting fails 7.1::2. Without a catalog Lang, the marked sequence's own
  // Lang is enough. ActualText and Alt on a Span need a language of their own.
  const std::vector<Case> cases = {
      {"tagged text", "/P <</MCID 0>> BDC " + text + " EMC", "/Lang (de)", {}},
      {"artifact text and path", "/Artifact BMC " + text + " 0 0 5 5 re f EMC", "/Lang (de)", {}},
      {"untagged path",
       "0 0 5 5 re f /P <</MCID 0>> BDC " + text + " EMC",
       "/Lang (de)",
       {"7.1::3"}},
      {"clip only is no content", "0 0 5 5 re W n", "/Lang (de)", {}},
      {"artifact inside tagged",
       "/P <</MCID 0>> BDC /Artifact BMC " + text + " EMC EMC",
       "/Lang (de)",
       {"7.1::1"}},
      {"tagged inside artifact",
       "/Artifact BMC /P <</MCID 0>> BDC " + text + " EMC EMC",
       "/Lang (de)",
       {"7.1::2"}},
      {"no language", "/P <</MCID 0>> BDC " + text + " EMC", "", {"7.2::34"}},
      {"language from the sequence", "/Span <</MCID 0 /Lang (de)>> BDC " + text + " EMC", "", {}},
      {"Span ActualText without language",
       "/P <</MCID 0>> BDC /Span <</ActualText (x) /Alt (y)>> BDC " + text + " EMC EMC",
       "",
       {"7.2::30", "7.2::31", "7.2::34"}},
  };
  for (const Case &c : cases) {
    std::set<std::string> keys = keys_of(validate_text(doc(c.content, c.catalog)));
    keys.erase("7.4.4::1");    // not concerned
    keys.erase("7.21.4.1::1"); // the test font is not embedded
    EXPECT_EQ(keys, c.expected) << c.label;
  }
  const auto found =
      validate_text(doc("/P <</MCID 0>> BDC /Artifact BMC " + text + " EMC EMC", "/Lang (de)"));
  // The context locates the text by content stream index and MCID, and the message names the
  // enclosing element 7 0 obj.
  EXPECT_NE(found.at("7.1::1").front().find(
                "content[0]{mcid:0}/contentItem[0] | Content marked as Artifact is present inside "
                "tagged content (parent struct element 7 0 obj)"),
            std::string::npos);
}

TEST(Engine, MessagesFillArgumentsAndNull) {
  // %n takes the nth argument (1-based) and may repeat. A nullopt or missing argument prints as
  // "null".
  EXPECT_EQ(fill_message("A %1 in %2 (%1)", {"x", std::nullopt}), "A x in null (x)");
  // A percent sign not followed by a digit stays as it is.
  EXPECT_EQ(fill_message("100% sicher %3", {}), "100% sicher null");
}

// Font dictionaries and CMaps, reached through the text that uses them.
TEST(Engine, FontRulesReadTheFontsInUse) {
  using Font = std::function<std::string(test::PdfBuilder &)>;
  // Builds a Type0 font whose descendant has Adobe-Japan1 supplement 2 and an embedded FontFile3.
  // The encoding is either a CMap name or "stream:<dict entries>|<program>". The second form
  // embeds a CMap: substr(7, bar - 7) takes the text between "stream:" and "|", and the text after
  // "|" becomes the CMap program.
  const auto type0 = [](const std::string &encoding) -> Font {
    return [encoding](test::PdfBuilder &b) {
      std::string enc = encoding;
      if (enc.rfind("stream:", 0) == 0) { // "stream:<dict entries>|<program>"
        const size_t bar = enc.find('|');
        enc = std::to_string(b.add(stream("/Type /CMap /CMapName /Own " + enc.substr(7, bar - 7),
                                          enc.substr(bar + 1)))) +
              " 0 R";
      }
      return "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding " + enc +
             " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType0 /BaseFont /X /CIDSystemInfo "
             "<< /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> /FontDescriptor << "
             "/FontFile3 " +
             std::to_string(b.add(stream("/Subtype /CIDFontType0C", "x"))) + " 0 R >> >>] >>";
    };
  };
  // A TrueType font with a descriptor but no font program, so every case using it also fails the
  // not-embedded rule.
  const Font truetype = [](test::PdfBuilder &) {
    return std::string("<< /Type /Font /Subtype /TrueType /BaseFont /T /FontDescriptor << "
                       "/Flags 4 >> /Encoding /WinAnsiEncoding >>");
  };
  const Font plain_truetype = [](test::PdfBuilder &) {
    return std::string("<< /Type /Font /Subtype /TrueType /BaseFont /T /FontDescriptor << "
                       "/Flags 32 >> >>");
  };
  const std::string text = "BT /F1 12 Tf (Hallo) Tj ET"; // (untagged: only 7.21 is looked at)
  struct Case {
    std::string label;
    Font font;
    std::string content;
    std::set<std::string> expected;
  };
  // An empty Font makes tagged_doc use its default Helvetica. With rendering mode 3 (invisible)
  // text needs no program, and "q 0 Tr Q" restores mode 3 before the text is shown. A font that
  // shows no glyph is not checked at all. The CMap cases differ by collection, supplement, WMode
  // and embedding.
  const std::vector<Case> cases = {
      {"not embedded", {}, text, {"7.21.4.1::1"}},
      {"invisible text needs no program", {}, "BT 3 Tr /F1 12 Tf (Hallo) Tj ET", {}},
      {"Q restores the rendering mode", {}, "BT 3 Tr q 0 Tr Q /F1 12 Tf (Hallo) Tj ET", {}},
      {"a font that shows nothing is not checked", {}, "BT /F1 12 Tf ET", {}},
      {"predefined CMap of the same collection", type0("/90ms-RKSJ-H"), text, {}},
      {"predefined CMap of another collection", type0("/UniKS-UCS2-H"), text, {"7.21.3.1::1"}},
      {"unknown CMap not embedded", type0("/Eigen-H"), text, {"7.21.3.3::1"}},
      {"embedded CMap with another WMode and a custom base",
       type0("stream:/WMode 1 /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement "
             "4 >>|/Basis usecmap /WMode 0 def"),
       text,
       {"7.21.3.3::2", "7.21.3.3::3"}},
      {"embedded CMap with an older supplement",
       type0("stream:/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 1 >>|"
             "/90ms-RKSJ-H usecmap"),
       text,
       {"7.21.3.1::1"}},
      {"symbolic TrueType with an encoding", truetype, text, {"7.21.4.1::1", "7.21.6::3"}},
      {"non-symbolic TrueType without an encoding",
       plain_truetype,
       text,
       {"7.21.4.1::1", "7.21.6::2"}},
  };
  for (const Case &c : cases) {
    const auto found = validate_text(tagged_doc(
        [](test::PdfBuilder &b, int, int root) {
          return std::to_string(
                     b.add("<< /Type /StructElem /S /P /P " + std::to_string(root) + " 0 R >>")) +
                 " 0 R";
        },
        c.content, "", "/Lang (de)", c.font));
    std::set<std::string> keys;
    for (const auto &[key, list] : found) {
      // Keeps only 7.21 rules, since the untagged content also fails rules outside 7.21.
      if (key.rfind("7.21", 0) == 0) {
        keys.insert(key);
      }
    }
    EXPECT_EQ(keys, c.expected) << c.label;
    if (c.label == "unknown CMap not embedded") {
      EXPECT_NE(found.at("7.21.3.3::1").front().find("A non-standard CMap Eigen-H is not embedded"),
                std::string::npos);
    }
    if (c.label == "non-symbolic TrueType without an encoding") {
      EXPECT_NE(found.at("7.21.6::2")
                    .front()
                    .find("(Encoding = null, Encoding entry contains a "
                          "Differences = false, Differences are Unicode "
                          "compliant = true)"),
                std::string::npos);
    }
  }
  // Bytes that are not a TrueType program give an empty result, not a crash.
  EXPECT_FALSE(pdf::truetype_cmaps("kein Schriftprogramm"));
  EXPECT_TRUE(pdf::is_agl_glyph_name("adieresis"));
  // Both a glyph-list name and the uniXXXX form count as glyph names; "g123" is neither.
  EXPECT_TRUE(pdf::is_agl_glyph_name("uni20AC"));
  EXPECT_FALSE(pdf::is_agl_glyph_name("g123"));
}

// ToUnicode CMaps: what they map, and bounded work on hostile ones (a stream that repeats a full
// range, a range ending in a longer code, an endless destination string).
TEST(Engine, ToUnicodeCMapsAreReadWithBoundedWork) {
  // bfchar maps single codes. The four-byte destination D83D DE00 is a UTF-16 surrogate pair that
  // decodes to one code point. The range <0010>–<0012> from <0061> increments to a, b, c, and the
  // array form gives each code its own string, here "y" plus a combining U+0307.
  const auto cmap = pdf::parse_to_unicode(
      "begincmap 2 beginbfchar <01> <0041> <02> <D83DDE00> endbfchar "
      "2 beginbfrange <0010> <0012> <0061> <0020> <0021> [<0078> <00790307>] endbfrange endcmap");
  const std::map<unsigned, std::u32string> expected = {
      {0x01, U"A"}, {0x02, U"\U0001F600"}, {0x10, U"a"},      {0x11, U"b"},
      {0x12, U"c"}, {0x20, U"x"},          {0x21, U"y\u0307"}};
  EXPECT_EQ(cmap, expected);

  std::string repeated = "beginbfrange ";
  // 20000 copies of the full two-byte range overwrite the same 65536 codes, so the map does not
  // grow with the repeats.
  for (int i = 0; i < 20000; ++i) {
    repeated += "<0000> <FFFF> <0000>\n";
  }
  EXPECT_EQ(pdf::parse_to_unicode(repeated + "endbfrange").size(), 65536u);
  // A range from a 2-byte to a 4-byte code covers at most 65536 codes.
  EXPECT_EQ(pdf::parse_to_unicode("beginbfrange <23b0> <b29020dd> <0041> endbfrange").size(),
            65536u);
  // 40000 hex digits are 20000 bytes. Read as UTF-16, every unit is 0xAAAA, a non-surrogate, so
  // each unit is one code point.
  const std::string long_target(40000, 'A');
  const auto wide =
      pdf::parse_to_unicode("beginbfrange <0000> <FFFF> <" + long_target + "> endbfrange");
  ASSERT_EQ(wide.size(), 65536u);
  EXPECT_EQ(wide.at(7).size(), 256u); // 512 bytes of UTF-16
}

// Damaged fonts give findings, never a crash: a font program that is not one, a CMap that
// builds on itself, codes outside every table.
TEST(Engine, DamagedFontsGiveFindingsNotCrashes) {
  using Font = std::function<std::string(test::PdfBuilder &)>;
  // Widths cover only code 32, and the shown string "(  )" is two such codes, so only the broken
  // program can be at fault. The case expects no specific rule.
  const Font broken_program = [](test::PdfBuilder &b) {
    return "<< /Type /Font /Subtype /TrueType /BaseFont /T /FirstChar 32 /LastChar 32 /Widths "
           "[500] /Encoding /WinAnsiEncoding /FontDescriptor << /Flags 32 /FontFile2 " +
           std::to_string(b.add(stream("", "kein Schriftprogramm"))) + " 0 R >> >>";
  };
  const Font looping_cmap = [](test::PdfBuilder &b) {
    // The CMap is added empty so its own number is known when its /UseCMap is set to point at
    // itself.
    const int cmap = b.add("");
    b.set(cmap, stream("/Type /CMap /CMapName /Schleife /UseCMap " + std::to_string(cmap) +
                           " 0 R /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                           "/Supplement 0 >>",
                       "/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
                       "1 begincodespacerange <00> <ff> endcodespacerange endcmap end end"));
    return "<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding " + std::to_string(cmap) +
           " 0 R /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X "
           "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> >>] >>";
  };
  // Widths cover only code 65, while the text shows codes 0xff, 0x00 and 0xfe.
  const Font narrow_table = [](test::PdfBuilder &) {
    return std::string("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 "
                       "/LastChar 65 /Widths [667] >>");
  };
  const std::vector<std::tuple<std::string, Font, std::string, std::string>> cases = {
      {"no font program inside FontFile2", broken_program, "(  )", ""},
      {"CMap that uses itself", looping_cmap, "<0041>", "7.21.3.3::3"},
      {"codes outside every table", narrow_table, "<ff00fe>", "7.21.7::1"},
  };
  for (const auto &[label, font, shown, expected] : cases) {
    const auto found = validate_text(tagged_doc(
        [](test::PdfBuilder &b, int, int root) {
          return std::to_string(
                     b.add("<< /Type /StructElem /S /P /P " + std::to_string(root) + " 0 R >>")) +
                 " 0 R";
        },
        "BT /F1 12 Tf " + shown + " Tj ET", "", "/Lang (de)", font));
    // An empty expected key checks only that validation completed without a crash.
    if (!expected.empty()) {
      EXPECT_TRUE(found.count(expected)) << label;
    }
  }
}

// The corpus files named for the rules the engine implements: each fail file fails its rule,
// no pass file fails any rule, and (with every rule built) the verdict of each file is the
// expected one. Disagreements are listed per rule.
TEST(Engine, CorpusFilesOfTheImplementedRules) {
  // The corpus is looked up under test::corpus_dir(), and the test is skipped if that directory is
  // missing.
  const fs::path corpus = test::corpus_dir() / "verapdf-ua1";
  if (!fs::is_directory(corpus)) {
    GTEST_SKIP() << "corpus not present beside the repository";
  }
  std::set<std::string> implemented;
  // Keys come from the engine's rule table, so the per-rule check covers only what the engine
  // defines.
  for (const RuleDef &r : rule_table()) {
    implemented.insert(r.clause + "::" + std::to_string(r.test_number));
  }
  std::map<std::string, std::vector<std::string>> disagreements; // rule -> files
  int fail_files = 0, pass_files = 0;
  for (const auto &entry : fs::recursive_directory_iterator(corpus)) {
    const std::string name = entry.path().filename().string();
    // Names carry the clause before "-t" and a two-digit test number after it.
    // "7.2-t15-fail-1.pdf" gives clause "7.2" and, through stoi("15"), the key "7.2::15"; stoi
    // also drops a leading zero, so "t03" gives 3.
    const size_t t = name.find("-t");
    if (entry.path().extension() != ".pdf" || t == std::string::npos) {
      continue;
    }
    std::string clause = name.substr(0, t);
    if (clause == "7-18.3") {
      clause = "7.18.3"; // a typo in the corpus
    }
    // The 7.18.7 files test the file specifications of attachments, rule 7.11::1.
    const std::string rule = clause == "7.18.7"
                                 ? "7.11::1"
                                 : clause + "::" + std::to_string(std::stoi(name.substr(t + 2, 2)));
    // Any file without "-fail-" in its name is treated as a pass file.
    const bool fail_file = name.find("-fail-") != std::string::npos;
    const ValidationOutcome outcome = validate_pdf(entry.path().string());
    const auto found = failures(outcome);
    // Only once the engine is complete must every fail file be non-compliant and every pass file
    // compliant. Before that, missing rules would make the verdict meaningless.
    if (engine_complete() && outcome.compliant() == fail_file) { // the whole-profile verdict
      disagreements["verdict"].push_back(name +
                                         (fail_file ? " is compliant" : " is not compliant"));
    }
    // Fail files of rules not in the table are skipped and not counted.
    if (fail_file && implemented.count(rule)) {
      ++fail_files;
      if (!found.count(rule)) {
        disagreements[rule].push_back(name + " does not fail it");
      }
    }
    // A pass file must fail no rule at all, implemented or not. Each stray finding is listed under
    // its rule with the first message.
    if (!fail_file) {
      ++pass_files;
      for (const auto &[failed, list] : found) {
        disagreements[failed].push_back(name + " (pass file) fails it: " + list.front());
      }
    }
  }
  // One block per rule, sorted by key, each listing its files indented, so the failure output
  // shows all disagreements at once.
  std::string report;
  for (const auto &[rule, files] : disagreements) {
    report += rule + ":\n";
    for (const std::string &file : files) {
      report += "  " + file + "\n";
    }
  }
  EXPECT_TRUE(disagreements.empty()) << report;
  // These floors ensure the corpus actually supplied enough files of each kind, so an empty or
  // misnamed corpus cannot pass trivially.
  EXPECT_GE(fail_files, 90);
  EXPECT_GE(pass_files, 90);
}

} // namespace
} // namespace zelvora::validator
