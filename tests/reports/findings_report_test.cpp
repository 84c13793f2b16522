/*
 * Checks build_pdf_report and its helpers. Each test builds a FindingsReportInput, renders it to
 * PDF bytes and inspects the result through the shared test helpers: as flattened text, as
 * structure elements and document objects, through the pdftotext, pdffonts and qpdf tools, or as a
 * rasterised page. fr_clean_check is the baseline that every report test starts from and then
 * alters, while fr_large_check and fr_english stress paging, escaping and the second language. The
 * last test covers the conversion of the findings view and of manual-check JSON into report rows.
 */
#include "reports/findings_report.hpp"
#include "checks/locales.hpp"
#include "pdf/raster.hpp"
#include "pdf/report_finishing.hpp"
#include "report_pdf_checks.hpp"
#include "util/branding.hpp"

#include <ctime>
#include <gtest/gtest.h>
#include <thread>

namespace zelvora::services {
namespace {

// Baseline input with no finding rows, a passed compliance result, a fixed check date and a
// profile label; later tests search for this date, label and file name in the output.
FindingsReportInput fr_clean_check() {
  FindingsReportInput in;
  in.file_name = "Bericht Mai.pdf";
  // Seven section keys. Rows stored under a key outside this list are never rendered, as
  // SectionsCountsAndBullets checks.
  in.section_order = {"pdfua", "wcag", "level_3", "level_2", "level_1", "strict", "extra"};
  in.compliance = true;
  in.check_date = "28.05.2026";
  in.profile_label = "Basis";
  return in;
}

// Thousands of cards over every section, a documented manual check with comments and notes.
FindingsReportInput fr_large_check() {
  FindingsReportInput in = fr_clean_check();
  in.compliance = false;
  // Severities cycle with i % 3 and counts with i % 5, so every section gets all three severities
  // and counts 0 to 4, zero-count rows included.
  const char *severities[] = {"fehler", "hinweis", "noch_offen"};
  int n = 0;
  for (const std::string &section : in.section_order) {
    // n runs across all sections, giving 7 × 500 = 3500 distinct titles; their angle brackets and
    // ampersand must come out as text, not be parsed as markup.
    for (int i = 0; i < 500; ++i, ++n) {
      std::string title = "Befund " + std::to_string(n) + " <" + section + "> & Co.";
      // Every ninth title (i = 0, 9, 18, …) is long enough to wrap over several lines in its table
      // cell.
      if (i % 9 == 0) {
        title += " mit einem langen Titel, der in der Tabelle über mehrere Zeilen umbricht";
      }
      in.rows[section].push_back({title, severities[i % 3], i % 5});
    }
  }
  for (int i = 0; i < 30; ++i) {
    // Every fourth check has an empty title and every third is failed. Each one carries a comment
    // with an empty line and markup characters, plus two sub-aspects, one of them untitled.
    in.manual_checks.push_back({"S1-MAN-" + std::to_string(i),
                                i % 4 == 0 ? "" : "Schritt " + std::to_string(i),
                                i % 3 == 0 ? "failed" : "passed",
                                "Erste Zeile\n\nZweite Zeile <mit> & Zeichen",
                                {{"a", "Teil A", "passed"}, {"b", "", "not_applicable"}}});
  }
  for (int i = 0; i < 60; ++i) {
    // Every fifth note (i = 0, 5, 10, …) is followed by an extra newline, which puts empty lines
    // into the notes.
    in.audit_notes += "Notiz " + std::to_string(i) + " zum Dokument\n" + (i % 5 ? "" : "\n");
  }
  return in;
}

// Takes the input by value, so any builder's result can be reused with only the language switched.
FindingsReportInput fr_english(FindingsReportInput in) {
  in.language = "en";
  return in;
}

// Each case must pass the project's own PDF/UA checker with no failed rule. The catalog Lang must
// match the input language, and the Info title is the translated prefix, an en dash and the file
// name.
TEST(FindingsReport, OwnValidatorFindsNoFailedRule) {
  const std::vector<std::pair<std::string, FindingsReportInput>> cases = {
      {"clean", fr_clean_check()},
      {"large", fr_large_check()},
      {"english", fr_english(fr_large_check())}};
  for (const auto &[name, input] : cases) {
    const std::string pdf = build_pdf_report(input);
    ASSERT_FALSE(pdf.empty()) << name;
    EXPECT_EQ(test::pdfua_failures(pdf), std::vector<std::string>{}) << name;
    const auto opened = test::open_pdf(pdf);
    ASSERT_TRUE(opened->doc);
    EXPECT_EQ(opened->doc->catalog().get("Lang").text(), input.language);
    EXPECT_EQ(opened->doc->trailer().get("Info").get("Title").text(),
              t("pdf_findings.title_prefix", input.language) + " – Bericht Mai.pdf");
  }
}

// A passed check with no rows shows the header and the status box, but no table, manual-check or
// notes part, and fits on one page.
TEST(FindingsReport, CleanCheckHasNoMetricsRow) {
  const std::string text = test::pdf_flat_text(build_pdf_report(fr_clean_check()));
  for (const char *expected :
       {"Befundbericht Barrierefreiheit", "Erstellt mit ZelvoraPDF ", "DOKUMENT", "Bericht Mai.pdf",
        "Prüfdatum: 28.05.2026", "Prüfprofil: Basis (PDF/UA-1) · ISO 14289-1 · Matterhorn 1.1",
        "Werkzeug: ZelvoraPDF ", "✓", "PDF/UA-1: maschinelle Prüfung bestanden",
        "Keine Befunde:", "Dieser Bericht wurde lokal mit ZelvoraPDF", "Seite 1"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // Column headers, the open-steps wording, the manual-check heading and the notes heading appear
  // only when there is content for them; "Seite 2" would mean the report overflowed.
  for (const char *absent : {"Fundstelle", "Befund-Typ", "Prüfschritte", "Dokumentation der",
                             "Prüfnotizen", "Seite 2"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
  }
}

TEST(FindingsReport, SectionsCountsAndBullets) {
  FindingsReportInput in = fr_clean_check();
  in.compliance = false;
  // Two finding types adding up to 3 occurrences; the second has an empty title and count 0.
  in.rows["pdfua"] = {{"Alternativtext fehlt", "fehler", 3}, {"", "hinweis", 0}};
  for (int i = 1; i <= 14; ++i) {
    // Fourteen open level-1 steps, rendered as a bullet list rather than a table.
    in.rows["level_1"].push_back({"Schritt " + std::to_string(i), "noch_offen", 1});
  }
  // An English severity key, which must still print with the German label.
  in.rows["extra"] = {{"Zusatz", "error", 1}};
  // Key outside section_order; its title must not appear anywhere in the text.
  in.rows["unbekannt"] = {{"nicht in der Reihenfolge", "fehler", 1}};
  const std::string pdf = build_pdf_report(in);
  const std::string text = test::pdf_flat_text(pdf);
  for (const char *expected :
       {"3 Fundstellen · 2 Befund-Typen", " 14 ", " Prüfschritte ", "1 Fundstelle · 1 Befund-Typ",
        "2 Befund-Typen · 3 Fundstellen", "Alternativtext fehlt", "14 Prüfschritte offen",
        "• Schritt 1 ", "• Schritt 14 ", "Zusätzliche Prüfungen", "Zusatz ", "Fehler", "Hinweis",
        "✗", "PDF/UA-1: nicht erfüllt"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  EXPECT_EQ(text.find("nicht in der Reihenfolge"), std::string::npos);
  // Metrics sub-line, count line and the count cell; "–" in the footers, the level-1 heading,
  // the empty title and the count 0.
  EXPECT_EQ(test::count_of(text, "3 Fundstellen"), 3u);
  // Footer occurrences of the dash are subtracted, leaving only the body occurrences.
  EXPECT_EQ(test::count_of(text, "–") - test::count_of(text, "– lokal erstellt"), 3u) << text;

  // Tables for "pdfua" and "extra" only (level 1 is a list), the title as row header.
  const auto opened = test::open_pdf(pdf);
  ASSERT_TRUE(opened->doc);
  std::map<std::string, int> counts;
  std::vector<std::string> headings;
  for (const test::StructElement &e : test::struct_elements(*opened->doc)) {
    ++counts[e.type];
  }
  // TR 3 is the 2 pdfua rows plus the 1 extra row, with no tagged column-header row. TD 6 is two
  // data cells beside each title TH. H2 3 is one heading per rendered section.
  EXPECT_EQ(counts["Table"], 2);
  EXPECT_EQ(counts["TR"], 3);
  EXPECT_EQ(counts["TH"], 3);
  EXPECT_EQ(counts["TD"], 6);
  EXPECT_EQ(counts["LI"], 14);
  EXPECT_EQ(counts["H1"], 1);
  EXPECT_EQ(counts["H2"], 3);
}

TEST(FindingsReport, StatusBoxPerCompliance) {
  struct Case {
    // Compliance has three states (passed, failed, unset) and each gets its own icon and label.
    std::optional<bool> compliance;
    const char *icon, *label;
  };
  for (const Case &c : {Case{true, "✓", "PDF/UA-1: maschinelle Prüfung bestanden"},
                        Case{false, "✗", "PDF/UA-1: nicht erfüllt"},
                        Case{std::nullopt, "•", "PDF/UA-1: nicht ausgewertet"}}) {
    FindingsReportInput in = fr_clean_check();
    in.compliance = c.compliance;
    const std::string text = test::pdf_flat_text(build_pdf_report(in));
    // The icon is searched with a space on each side, so the same glyph inside other text does not
    // satisfy the check.
    EXPECT_NE(text.find(" " + std::string(c.icon) + " "), std::string::npos) << c.label;
    EXPECT_NE(text.find(c.label), std::string::npos) << text;
  }
}

// File names in any script, the marks and escaped markup characters are real text, drawn in
// embedded fonts.
TEST(FindingsReport, FileNamesAndMarksAreEmbeddedText) {
  // Latin with diacritics and a mark, umlauts and ß with markup characters, Cyrillic, Chinese with
  // Japanese, and Korean.
  for (const std::string name :
       {"Łódź ✓.pdf", "Ärger über Öl & Süßes <Entwurf>.pdf", "Отчёт о доступности.pdf",
        "无障碍报告 テスト.pdf", "접근성 보고서.pdf"}) {
    FindingsReportInput in = fr_clean_check();
    in.file_name = name;
    // A failed result, so the status box adds ✗ to the page as well.
    in.compliance = false;
    const std::string pdf = build_pdf_report(in);
    const std::string page1 = test::pdf_flat_text(pdf);
    EXPECT_NE(page1.find(name), std::string::npos) << page1;
    EXPECT_NE(page1.find("✗"), std::string::npos);
    const std::string fonts = test::pdf_tool(pdf, "pdffonts").out;
    // pdffonts prints two header lines, so at least three lines means at least one font row.
    EXPECT_GE(test::count_of(fonts, "\n"), 3u) << fonts;
    // Columns: name type encoding emb sub uni object ID; every font row says "yes" for emb.
    std::istringstream rows(fonts);
    std::string row;
    int checked = 0;
    for (int line = 0; std::getline(rows, row); ++line) {
      if (line >= 2 && !row.empty()) {
        EXPECT_NE(row.find(" yes yes yes "), std::string::npos) << row;
        ++checked;
      }
    }
    EXPECT_GE(checked, 2) << fonts;
    // Scripts that neither Liberation Sans nor DejaVu Sans cover come from a further
    // embedded font, never as drawn boxes.
    if (name.rfind("접근성", 0) == 0 || name.rfind("无障碍", 0) == 0) {
      EXPECT_NE(fonts.find("Identity-H"), fonts.rfind("Identity-H")) << fonts;
    }
    EXPECT_EQ(test::pdfua_failures(pdf), std::vector<std::string>{}) << name;
  }
}

// The status mark is drawn, in the status colour, where the text layer has it.
TEST(FindingsReport, StatusMarkIsDrawnOnTheRasterisedPage) {
  FindingsReportInput in = fr_clean_check();
  in.file_name = "Łódź ✓.pdf";
  // A failed result makes the status mark ✗, the glyph searched for below.
  in.compliance = false;
  const std::string pdf = build_pdf_report(in);
  test::TempDir dir;
  const auto path = dir.path() / "report.pdf";
  test::write_text(path, pdf);
  // -bbox writes one word element per word, with its box in points measured from the top left of
  // page 1.
  const std::string bbox =
      test::run_tool("pdftotext -bbox -f 1 -l 1 '" + path.string() + "' -").out;
  const size_t mark = bbox.find(">✗</word>");
  ASSERT_NE(mark, std::string::npos) << bbox;
  // Walks back from the mark's text to the opening tag of its word element to read the box.
  const size_t open = bbox.rfind("<word", mark);
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  ASSERT_EQ(std::sscanf(bbox.c_str() + open,
                        "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &x0, &y0, &x1,
                        &y1),
            4);
  // Rendering at 72 dpi makes one pixel one point, so the pdftotext box indexes the bitmap
  // directly.
  auto renderer = pdf::PageRenderer::open(path.string());
  ASSERT_TRUE(renderer);
  const auto page = renderer->render(1, 72);
  ASSERT_TRUE(page);
  int red = 0;
  for (int y = static_cast<int>(y0); y <= static_cast<int>(y1); ++y) {
    for (int x = static_cast<int>(x0); x <= static_cast<int>(x1); ++x) {
      // Pixels are four bytes each in row-major order; the box edges are truncated to whole
      // pixels.
      const size_t at = (static_cast<size_t>(y) * page->image.width + x) * 4;
      const unsigned char *px = &page->image.pixels[at];
      red += px[0] > 100 && px[1] < 90 && px[2] < 90; // #8B1B1B, also anti-aliased on #FDECEC
    }
  }
  // At least ten reddish pixels inside the box show that the glyph is painted in colour, not only
  // present in the text layer.
  EXPECT_GE(red, 10);
}

TEST(FindingsReport, ManualDocumentationAndNotes) {
  FindingsReportInput in = fr_clean_check();
  // The first record has no title, an empty status and one failed sub-aspect; the second has a
  // title, a passed status and a comment that is only a space.
  in.manual_checks = {{"S1-MAN-1", "", "", "Zeile eins\n\nZeile zwei", {{"S1-A", "", "failed"}}},
                      {"S1-MAN-2", "Kontrast", "passed", " ", {}}};
  in.audit_notes = "Absatz eins\n\nAbsatz zwei\nAbsatz drei";
  const std::string pdf = build_pdf_report(in);
  const std::string text = test::pdf_flat_text(pdf);
  // The untitled record shows its id and an empty status reads as open. Comment lines join in the
  // flat text, and the blank comment produces no comment line, hence the single "Kommentar:".
  for (const char *expected :
       {"Dokumentation der Sichtprüfung (Stufe 1)", "S1-MAN-1 Status: offen",
        "– S1-A: nicht erfüllt", "Kommentar: Zeile eins Zeile zwei", "Kontrast Status: erfüllt",
        "Prüfnotizen Absatz eins Absatz zwei Absatz drei"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  EXPECT_EQ(test::count_of(text, "Kommentar:"), 1u);
  // This placeholder appears only when no manual checks exist, as the notes-only case below shows.
  EXPECT_EQ(text.find("Es wurden keine Sichtprüfschritte"), std::string::npos);

  // An empty line of the notes is a 4 pt gap: baselines 14 + 4 apart, then 14.
  const std::string bbox = test::pdf_tool(pdf, "pdftotext -bbox", "-").out;
  std::vector<double> tops;
  for (const char *word : {">eins</word>", ">zwei</word>", ">drei</word>"}) {
    // Each word is searched after the notes heading, so matching words elsewhere in the report are
    // skipped.
    const size_t at = bbox.find(word, bbox.find(">Prüfnotizen</word>"));
    ASSERT_NE(at, std::string::npos) << word;
    double x = 0, y = 0;
    std::sscanf(bbox.c_str() + bbox.rfind("<word", at), "<word xMin=\"%lf\" yMin=\"%lf\"", &x, &y);
    tops.push_back(y);
  }
  // "eins" and "zwei" are separated by an empty line, 18 = 14 + 4 apart; "zwei" and "drei" by a
  // plain newline, 14 apart.
  EXPECT_NEAR(tops[1] - tops[0], 18.0, 0.05);
  EXPECT_NEAR(tops[2] - tops[1], 14.0, 0.05);

  // Notes without any manual checks still bring the manual-check section with its placeholder
  // sentence.
  FindingsReportInput notes_only = fr_clean_check();
  notes_only.audit_notes = "Nur eine Notiz";
  const std::string only = test::pdf_flat_text(build_pdf_report(notes_only));
  EXPECT_NE(only.find("Es wurden keine Sichtprüfschritte dokumentiert."), std::string::npos);
  EXPECT_NE(only.find("Prüfnotizen Nur eine Notiz"), std::string::npos);
}

// The logo is a figure with its alternative text; unreadable bytes only drop it. Without a
// date the report shows today's.
TEST(FindingsReport, HeaderWithAndWithoutLogo) {
  // A 40 × 10 opaque white image, a readable logo; "kein Bild" below stands for bytes that are not
  // a PNG.
  pdf::RgbaImage image{40, 10, false, std::vector<unsigned char>(40 * 10 * 4, 255)};
  const std::string png = pdf::encode_png(image, false);
  // Today's date from local time, in the dd.mm.yyyy form the report prints.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char today[16];
  std::strftime(today, sizeof today, "%d.%m.%Y", &local);
  // Pairs of logo bytes and the expected number of Figure elements: the valid PNG gives one, the
  // unreadable bytes none, and both reports must still validate.
  for (const auto &[logo, figures] :
       std::vector<std::pair<std::string, size_t>>{{png, 1}, {"kein Bild", 0}}) {
    FindingsReportInput in = fr_clean_check();
    in.logo_png = logo;
    in.check_date.clear();
    const std::string pdf = build_pdf_report(in);
    EXPECT_EQ(test::pdfua_failures(pdf), std::vector<std::string>{});
    const auto opened = test::open_pdf(pdf);
    ASSERT_TRUE(opened->doc);
    std::vector<std::string> alts;
    for (const test::StructElement &e : test::struct_elements(*opened->doc)) {
      if (e.type == "Figure") {
        alts.push_back(e.element.get("Alt").text());
      }
    }
    // Each figure's alternative text must be the application display name.
    EXPECT_EQ(alts, std::vector<std::string>(figures, std::string(APP_DISPLAY_NAME)));
    const std::string text = test::pdf_flat_text(pdf);
    EXPECT_NE(text.find("Befundbericht Barrierefreiheit"), std::string::npos);
    EXPECT_NE(text.find(std::string("Prüfdatum: ") + today), std::string::npos) << text;
  }
}

// Export jobs build reports on several threads at once.
TEST(FindingsReport, SeveralAtOnce) {
  FindingsReportInput in = fr_clean_check();
  in.rows["pdfua"] = {{"Alternativtext fehlt", "fehler", 3}};
  std::vector<std::string> pdfs(3);
  std::vector<std::thread> threads;
  for (std::string &pdf : pdfs) {
    // Every thread reads the same input by reference and writes only its own output string.
    threads.emplace_back([&in, &pdf] { pdf = build_pdf_report(in); });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  // All three outputs must flatten to the same text, so concurrent builds must not disturb each
  // other.
  const std::string expected = test::pdf_flat_text(pdfs[0]);
  EXPECT_NE(expected.find("Alternativtext fehlt"), std::string::npos);
  for (const std::string &pdf : pdfs) {
    EXPECT_EQ(test::pdf_flat_text(pdf), expected);
  }
}

TEST(FindingsReport, DocumentFacts) {
  const std::string pdf = build_pdf_report(fr_clean_check());
  // Exit status 0 from qpdf --check means the file structure parsed without errors.
  EXPECT_EQ(test::pdf_tool(pdf, "qpdf --check").status, 0);
  const auto opened = test::open_pdf(pdf);
  ASSERT_TRUE(opened->doc);
  const pdf::Document &doc = *opened->doc;
  const pdf::Object catalog = doc.catalog();
  const pdf::Object box = doc.page(1).get("MediaBox");
  ASSERT_EQ(box.size(), 4u);
  // 595.276 × 841.89 points is the A4 page size, 210 × 297 mm.
  EXPECT_NEAR(box.at(2).as_number().value_or(0), 595.276, 0.01);
  EXPECT_NEAR(box.at(3).as_number().value_or(0), 841.89, 0.01);
  EXPECT_EQ(catalog.get("Lang").text(), "de");
  EXPECT_EQ(catalog.get("ViewerPreferences").get("DisplayDocTitle").as_bool(), true);
  EXPECT_EQ(catalog.get("MarkInfo").get("Marked").as_bool(), true);
  const pdf::Object info = doc.trailer().get("Info");
  EXPECT_EQ(info.get("Title").text(), "Befundbericht – Bericht Mai.pdf");
  EXPECT_EQ(info.get("Author").text(), std::string(APP_DISPLAY_NAME));
  EXPECT_EQ(info.get("Producer").text(), "ZelvoraPDF 2.1.3");
  // Producer is compared with a literal and with APP_TOOL_LABEL, which ties the label to that
  // exact text.
  EXPECT_EQ(info.get("Producer").text(), std::string(APP_TOOL_LABEL));
  EXPECT_EQ(info.get("Creator").text(), std::string(APP_TOOL_LABEL));
  EXPECT_EQ(info.get("Keywords").text(), pdf::provenance_origin_text());
  EXPECT_EQ(info.get("ZelvoraOrigin").text(), pdf::provenance_origin_text());
  // The XMP packet must declare PDF/UA part 1 and repeat the title, producer and keywords of the
  // Info dictionary.
  const std::string xmp = catalog.get("Metadata").stream_data().value_or("");
  EXPECT_NE(xmp.find("<pdfuaid:part>1</pdfuaid:part>"), std::string::npos) << xmp;
  EXPECT_NE(xmp.find("<rdf:li xml:lang=\"x-default\">Befundbericht – Bericht Mai.pdf</rdf:li>"),
            std::string::npos);
  EXPECT_NE(xmp.find("<pdf:Producer>" + std::string(APP_TOOL_LABEL) + "</pdf:Producer>"),
            std::string::npos);
  EXPECT_NE(xmp.find("<pdf:Keywords>" + pdf::provenance_origin_text() + "</pdf:Keywords>"),
            std::string::npos);
  // Exactly one output intent, carrying an embedded three-component RGB ICC profile.
  const pdf::Object intents = catalog.get("OutputIntents");
  ASSERT_EQ(intents.size(), 1u);
  const pdf::Object intent = intents.at(0);
  EXPECT_EQ(intent.get("S").name(), "GTS_PDFA1");
  EXPECT_EQ(intent.get("OutputConditionIdentifier").text(), "sRGB");
  EXPECT_EQ(intent.get("Info").text(), "sRGB IEC61966-2.1");
  EXPECT_EQ(intent.get("DestOutputProfile").get("N").as_int(), 3);
  EXPECT_EQ(intent.get("DestOutputProfile").get("Alternate").name(), "DeviceRGB");
  // Bytes 36 to 39 of an ICC profile header hold the signature "acsp", so this confirms the stream
  // is an ICC profile.
  EXPECT_EQ(intent.get("DestOutputProfile").stream_data().value_or("").substr(36, 4), "acsp");
}

// findings_report_rows converts the findings view. Severities are expected in their German keys,
// and an unknown severity becomes noch_offen.
TEST(FindingsReport, RowsOfTheFindingsView) {
  FindingsViewModel view;
  auto item = [](std::string title, std::string severity, long long count) {
    FindingItem i;
    i.title = std::move(title);
    i.severity = std::move(severity);
    i.count = count;
    return i;
  };
  view.sections = {{"pdfua", {item("A", "error", 2), item("B", "hint", 0)}},
                   {"level_1", {item("C", "open_unclassified", 1)}},
                   {"strict", {item("D", "error", 1)}},
                   {"extra", {item("E", "sonstwas", 4)}}};
  // With no exclusion list, the sections keep the view's order.
  const FindingsReportRows all = findings_report_rows(view);
  EXPECT_EQ(all.section_order, (std::vector<std::string>{"pdfua", "level_1", "strict", "extra"}));
  auto flat = [](const std::vector<ReportRow> &rows) {
    std::vector<std::string> out;
    for (const ReportRow &r : rows) {
      out.push_back(r.title + "|" + r.severity + "|" + std::to_string(r.count));
    }
    return out;
  };
  EXPECT_EQ(flat(all.rows.at("pdfua")), (std::vector<std::string>{"A|fehler|2", "B|hinweis|0"}));
  EXPECT_EQ(flat(all.rows.at("level_1")), (std::vector<std::string>{"C|noch_offen|1"}));
  EXPECT_EQ(flat(all.rows.at("extra")), (std::vector<std::string>{"E|noch_offen|4"}));
  // Excluded sections disappear from both section_order and rows.
  const FindingsReportRows export_rows = findings_report_rows(view, {"level_1", "strict"});
  EXPECT_EQ(export_rows.section_order, (std::vector<std::string>{"pdfua", "extra"}));
  EXPECT_EQ(export_rows.rows.size(), 2u);

  // Mixed entries: a non-object in the array, a non-object sub-aspect, a numeric id and a string
  // where sub_aspects should be an array.
  const Json manual = Json::parse(R"([
    {"id": "S1-1", "title": "Farben", "status": "failed", "comment": "k",
     "sub_aspects": [{"id": "a", "title": "T", "status": "passed"}, 3]},
    "kein Objekt",
    {"id": 7, "sub_aspects": "kaputt"}])");
  const std::vector<ManualCheckRecord> records = manual_checks_from_json(manual);
  // The string entry is skipped and the good record keeps only its object sub-aspect. The numeric
  // id reads as an empty string, and the bad sub_aspects reads as none.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].title, "Farben");
  ASSERT_EQ(records[0].sub_aspects.size(), 1u);
  EXPECT_EQ(records[0].sub_aspects[0].status, "passed");
  EXPECT_EQ(records[1].id, "");
  EXPECT_TRUE(records[1].sub_aspects.empty());
  // An object instead of an array yields no records.
  EXPECT_TRUE(manual_checks_from_json(Json::object()).empty());
}

} // namespace
} // namespace zelvora::services
