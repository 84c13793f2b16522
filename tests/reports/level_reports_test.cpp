/*
 * Tests the level report PDFs: reports built from JSON level results, and the level-one report
 * that documents manual checks. Each PDF is checked by the built-in PDF/UA-1 validator and by the
 * text pdftotext extracts from it. Helpers build requirement and check JSON, shared file facts,
 * and a small JPEG that stb_image_write encodes straight into a string. lr_images_of_width counts
 * embedded images in the listing that pdfimages prints. The logo test points ZELVORA_LOGO_DIR at a
 * temporary folder, so level_logo_png reads its files from there.
 */
#include "reports/level_reports.hpp"
#include "report_pdf_checks.hpp"
#include "reports/status_report.hpp"
#include "services/user_settings.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <sstream>

namespace zelvora::services {
namespace {

// The images (not their masks) of a PDF with that width in pixels.
int lr_images_of_width(const std::string &pdf, int width) {
  // pdfimages -list prints two heading lines, then one row per image whose first four columns are
  // page, number, type and width. The heading rows never have the type "image", so they add
  // nothing to the count.
  std::istringstream lines(test::pdf_tool(pdf, "pdfimages", "-list").out);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string page, num, type, w;
    fields >> page >> num >> type >> w;
    // The width is compared as text, so 160 matches only a column that reads exactly "160".
    count += type == "image" && w == std::to_string(width) ? 1 : 0;
  }
  return count;
}

// Builds a requirement entry in the shape the level JSON carries it. label_de is made from the key
// so the test can tell a custom label from a locale label. rationale defaults to JSON null, which
// means no rationale.
Json lr_requirement(const std::string &key, const std::string &status,
                    const Json &rationale = nullptr) {
  return Json{{"key", key},
              {"label_de", "Eigene Bezeichnung " + key},
              {"status", status},
              {"rationale", rationale},
              {"severity", "error"}};
}

// The file name holds non-ASCII letters and angle brackets, so the test sees whether the name
// comes through font embedding and escaping unchanged.
StatusFileFacts lr_test_facts() {
  StatusFileFacts facts;
  facts.file_name = "Jahresbericht Łódź <2025>.pdf";
  facts.pages = 3;
  facts.language = "de-DE";
  facts.size_label = "1.5 MB";
  return facts;
}

// Level 2 achieved, level 3 failed with a rationale and a hint, and a level without
// requirements: no failed rule of our own validator, and the texts in place.
TEST(LevelReports, LevelTwoAndThreeValidateWithTheirTexts) {
  // One requirement has a known key and one an unknown key. The known key is expected to show its
  // locale label, and the unknown key the label_de given here. No "Nächster Schritt" line is
  // expected for an achieved level, even though a hint is set.
  const Json level2 = {{"level", 2},
                       {"achieved", true},
                       {"requirements", Json::array({lr_requirement("level_3_achieved", "passed"),
                                                     lr_requirement("unknown_key", "passed")})},
                       {"next_step_hint_de", "hint_level2_ok"}};
  // Covers the failed, needs_manual_confirmation and unrecognised status values; the test expects
  // "odd" to come out as "Unklar". The rationale holds & and < so the test can check that they
  // reach the text as written.
  const Json level3 = {
      {"level", 3},
      {"achieved", false},
      {"requirements",
       Json::array({lr_requirement("level_4_achieved", "passed"),
                    lr_requirement("root_is_document", "failed", "Wurzel ist Part & <Sect>"),
                    lr_requirement("tag_nesting_valid", "needs_manual_confirmation"),
                    lr_requirement("has_heading_structure", "odd")})},
      {"next_step_hint_de", "hint_level3_fail"}};
  // The types are wrong here: achieved is a string and requirements is not an array. The report is
  // expected to treat the level as not achieved and to print the notice for a level without
  // requirements.
  const Json empty = {{"level", 3}, {"achieved", "yes"}, {"requirements", "none"}};

  // Only this report gets a reviewer name, and pdfinfo's output for it is later expected to
  // contain that name.
  const std::string pdf2 = build_level_report_pdf(level2, 2, lr_test_facts(), "Erika Muster", "de");
  const std::string pdf3 = build_level_report_pdf(level3, 3, lr_test_facts(), "", "de");
  const std::string pdf0 = build_level_report_pdf(empty, 3, lr_test_facts(), "", "de");
  for (const std::string *pdf : {&pdf2, &pdf3, &pdf0}) {
    ASSERT_FALSE(pdf->empty());
    // An empty list means the validator ran and no rule failed. A run that could not validate
    // would add a "not validated" line instead.
    EXPECT_EQ(test::pdfua_failures(*pdf), std::vector<std::string>{});
  }
  const std::string text2 = test::pdf_flat_text(pdf2);
  EXPECT_NE(text2.find("Prüfbericht Stufe 2"), std::string::npos);
  EXPECT_NE(text2.find("Stufe 2 erreicht"), std::string::npos);
  EXPECT_NE(text2.find("Stufe 3 ist erreicht"), std::string::npos); // locale label
  EXPECT_NE(text2.find("Eigene Bezeichnung unknown_key"), std::string::npos);
  EXPECT_EQ(text2.find("Nächster Schritt"), std::string::npos);
  EXPECT_NE(text2.find("Jahresbericht Łódź <2025>.pdf"), std::string::npos);

  const std::string text3 = test::pdf_flat_text(pdf3);
  EXPECT_NE(text3.find("Stufe 3 nicht erreicht"), std::string::npos);
  EXPECT_NE(text3.find("Wurzel ist Part & <Sect>"), std::string::npos);
  EXPECT_NE(text3.find("Manuell prüfen"), std::string::npos);
  EXPECT_NE(text3.find("Unklar"), std::string::npos);
  EXPECT_NE(text3.find("Nächster Schritt: Die nicht erfüllten Anforderungen der Stufe 3"),
            std::string::npos);

  const std::string text0 = test::pdf_flat_text(pdf0);
  EXPECT_NE(text0.find("Für diese Stufe liegen keine Anforderungen vor."), std::string::npos);
  EXPECT_NE(text0.find("Stufe 3 nicht erreicht"), std::string::npos);

  const std::string info = test::pdf_tool(pdf2, "pdfinfo").out;
  EXPECT_NE(info.find("Erika Muster"), std::string::npos);
  // Without a reviewer name, pdfinfo still shows the program's own name.
  EXPECT_NE(test::pdf_tool(pdf3, "pdfinfo").out.find("zelvora-pdf"), std::string::npos);
}

// Each sub-aspect id is the check id plus a letter counted from a by position, for example
// S1-MAN-1a and S1-MAN-1b. The title is "Schritt " plus the id.
Json lr_check(const std::string &id, const std::string &status, std::vector<std::string> subs) {
  Json sub_aspects = Json::array();
  for (size_t i = 0; i < subs.size(); ++i) {
    sub_aspects.push_back({{"id", id + char('a' + i)}, {"status", subs[i]}});
  }
  return {{"id", id}, {"title", "Schritt " + id}, {"status", status}, {"sub_aspects", sub_aspects}};
}

// N, D, F and the status block chosen from them.
TEST(LevelReports, LevelOneCountsAndStatusBlock) {
  // n, d and f are the expected total, documented and failed sub-aspect counts. headline is the
  // only one of the three status blocks the report may show.
  struct Case {
    const char *name;
    Json checks;
    long long n, d, f;
    const char *headline;
  };
  // A step's own failed status counts as one failure even without sub-aspects, so the first case
  // gives N=2, D=2, F=1. not_applicable counts as documented. In "one open", only "passed" counts,
  // while the empty and "bogus" statuses don't, so D=1 and the block reads "not complete". Zero
  // sub-aspects (0 of 0) also read "not complete" rather than "complete".
  const std::vector<Case> cases = {
      {"failed step without sub-aspects",
       Json::array({lr_check("S1-MAN-4", "failed", {}),
                    lr_check("S1-MAN-1", "passed", {"passed", "passed"})}),
       2, 2, 1, "Sichtprüfung dokumentiert – mit Mängeln"},
      {"no sub-aspects", Json::array({lr_check("S1-MAN-4", "passed", {})}), 0, 0, 0,
       "Sichtprüfung noch nicht vollständig"},
      {"all passed", Json::array({lr_check("S1-MAN-1", "passed", {"passed", "not_applicable"})}), 2,
       2, 0, "Sichtprüfung vollständig dokumentiert"},
      {"failed sub-aspect", Json::array({lr_check("S1-MAN-2", "", {"failed", "passed"})}), 2, 2, 1,
       "Sichtprüfung dokumentiert – mit Mängeln"},
      {"one open", Json::array({lr_check("S1-MAN-2", "", {"passed", "", "bogus"})}), 3, 1, 0,
       "Sichtprüfung noch nicht vollständig"},
  };
  for (const Case &c : cases) {
    Level1ReportArgs args;
    // The counts come from the normalised documentation, which is also what the PDF is built from.
    // Counts and report therefore rest on the same data.
    args.documentation = normalise_level1_documentation({{"manual_checks", c.checks}});
    const Level1Counts counts = level1_counts(args.documentation);
    EXPECT_EQ(counts.total, c.n) << c.name;
    EXPECT_EQ(counts.documented, c.d) << c.name;
    EXPECT_EQ(counts.failed, c.f) << c.name;
    args.reviewer_name = "–";
    args.facts.file_name = "a.pdf";
    const std::string text = test::pdf_flat_text(build_level1_report_pdf(args));
    EXPECT_NE(text.find(c.headline), std::string::npos) << c.name;
    // The other two headlines are checked to be absent, so a report that shows two status blocks
    // fails.
    for (const std::string other :
         {"Sichtprüfung dokumentiert – mit Mängeln", "Sichtprüfung noch nicht vollständig",
          "Sichtprüfung vollständig dokumentiert"}) {
      if (other != c.headline) {
        EXPECT_EQ(text.find(other), std::string::npos) << c.name << " " << other;
      }
    }
    if (c.n == 0) {
      // With no sub-aspects, the summary still prints zero of zero instead of leaving the count
      // out.
      EXPECT_NE(text.find("0 von 0 Teilschritten"), std::string::npos) << c.name;
    }
  }
}

// The full documentation: logo, stage summary, custom checks, comment and notes, groups.
TEST(LevelReports, LevelOneDocumentationValidates) {
  Level1ReportArgs args;
  Json first = lr_check("S1-MAN-1", "failed", {"passed", "failed"});
  // The markup and the blank line in the comment are expected as literal text, with both lines
  // kept.
  first["comment"] = "Erste Zeile <b>\n\nDritte Zeile";
  // Only the first sub-aspect gets a title. The untitled second one falls back to "Teilschritt
  // 1b".
  first["sub_aspects"][0]["title"] = "Lesereihenfolge";
  // The notes have spaces around them and a blank line between them, and both notes are expected
  // in the text. CUSTOM-X is not one of the S1 steps, so it should appear under "Weitere
  // Prüfschritte", with its empty status shown as "nicht geprüft".
  args.documentation = normalise_level1_documentation(
      {{"audit_notes", "  Notiz eins\n\nNotiz zwei  "},
       {"manual_checks", Json::array({first, lr_check("S1-MAN-4", "not_applicable", {}),
                                      lr_check("CUSTOM-X", "", {})})}});
  args.custom_checks = {"Farbkontrast per Hand geprüft"};
  args.facts = lr_test_facts();
  args.reviewer_name = "Erika Muster";
  args.reviewer_organization = "Amt & Co";
  args.reviewer_email = "erika@example.org";
  args.logo_png = report_icon_png("check", 40, "#1e5c27", "#ffffff");
  // The stage summary mixes true, false and null, so the overview has to cope with a stage that
  // has no result.
  args.stage_summary =
      Json{{"pdfua_pass", true}, {"level3", true}, {"level2", false}, {"level1", nullptr}};
  const std::string pdf = build_level1_report_pdf(args);
  ASSERT_FALSE(pdf.empty());
  EXPECT_EQ(test::pdfua_failures(pdf), std::vector<std::string>{});
  const std::string text = test::pdf_flat_text(pdf);
  for (const std::string expected :
       {"Dokumentation der Sichtprüfung – Stufe 1", "Prüfperson: Erika Muster",
        "Organisation: Amt & Co", "E-Mail: erika@example.org", "Überblick über die Stufen",
        "Lesereihenfolge – erfüllt", "Teilschritt 1b – nicht erfüllt", "Erste Zeile <b>",
        "Dritte Zeile", "✓ Farbkontrast per Hand geprüft", "Notiz eins", "Notiz zwei",
        "Weitere Prüfschritte", "Schritt CUSTOM-X", "Status: nicht geprüft",
        "Status: nicht zutreffend"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  EXPECT_EQ(lr_images_of_width(pdf, 160), 1); // the logo: 40 pt drawn at four times that

  // Without logo and stage summary, without checks.
  Level1ReportArgs bare;
  bare.reviewer_name = "–";
  const std::string bare_pdf = build_level1_report_pdf(bare);
  EXPECT_EQ(test::pdfua_failures(bare_pdf), std::vector<std::string>{});
  const std::string bare_text = test::pdf_flat_text(bare_pdf);
  EXPECT_NE(bare_text.find("Es wurden keine Prüfschritte übermittelt."), std::string::npos);
  EXPECT_EQ(bare_text.find("Überblick über die Stufen"), std::string::npos);
}

// Write callback for stbi_write_jpg_to_func. It appends each chunk the encoder writes to the
// std::string passed in as context.
void lr_append_bytes(void *context, void *data, int size) {
  static_cast<std::string *>(context)->append(static_cast<const char *>(data),
                                              static_cast<size_t>(size));
}

// A JPEG of 30 × 20 pixels in one colour.
std::string lr_test_jpeg() {
  // Three bytes per pixel (red, green, blue), row after row.
  std::vector<unsigned char> pixels(30 * 20 * 3);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    pixels[i] = 0x33;
    pixels[i + 1] = 0x66;
    pixels[i + 2] = 0x99;
  }
  std::string jpeg;
  // The last argument is the JPEG quality (90). The return value is ignored, so a failed encode
  // leaves the string empty.
  stbi_write_jpg_to_func(lr_append_bytes, &jpeg, 30, 20, 3, pixels.data(), 90);
  return jpeg;
}

// The logo: PNG as it is, JPEG decoded to PNG, other endings and missing files give none.
TEST(LevelReports, LogoFromTheLogoFolder) {
  test::TempDir dir;
  test::ScopedEnv logo_dir{"ZELVORA_LOGO_DIR", dir.path().string()};
  const std::string png = report_icon_png("check", 20, "#1e5c27");
  test::write_text(dir.path() / "logo.png", png);
  // logo.gif holds real PNG bytes, so its rejection rests on the file ending alone.
  test::write_text(dir.path() / "logo.gif", png);
  // logo.jpg has an accepted ending but content that no decoder can read.
  test::write_text(dir.path() / "logo.jpg", "not a jpeg");
  EXPECT_EQ(level_logo_png("logo.png"), png);
  EXPECT_EQ(level_logo_png("logo.gif"), std::nullopt);
  EXPECT_EQ(level_logo_png("logo.jpg"), std::nullopt); // unreadable JPEG
  EXPECT_EQ(level_logo_png("missing.png"), std::nullopt);
  // The upper-case .JPEG ending is expected to be accepted and decoded.
  test::write_text(dir.path() / "logo.JPEG", lr_test_jpeg());
  const std::optional<std::string> decoded = level_logo_png("logo.JPEG");
  ASSERT_TRUE(decoded.has_value());
  // The decoded result must begin with the PNG signature.
  EXPECT_EQ(decoded->rfind("\x89PNG", 0), 0u);
  Level1ReportArgs args;
  args.reviewer_name = "–";
  args.logo_png = decoded;
  const std::string pdf = build_level1_report_pdf(args);
  EXPECT_EQ(test::pdfua_failures(pdf), std::vector<std::string>{});
  // The decoded logo is embedded at the JPEG's own width of 30 pixels, unlike the icon above,
  // which is drawn at four times its size.
  EXPECT_EQ(lr_images_of_width(pdf, 30), 1);
  EXPECT_EQ(level_logo_png(""), std::nullopt);
}

} // namespace
} // namespace zelvora::services
