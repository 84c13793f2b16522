// The level report routes, called in-process (no server, no port).
#include "route_fixture.hpp"
#include "app.hpp"
#include "levels/level_catalog.hpp"
#include "reports/export_names.hpp"
#include "reports/status_report.hpp"
#include "routes/route_groups.hpp"
#include "services/background_tasks.hpp"
#include "services/check_store.hpp"
#include "services/progress_store.hpp"
#include "services/service_error.hpp"
#include "services/subprocess_worker.hpp"
#include "services/user_settings.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace zelvora::api {
namespace {

using Answer = std::pair<int, Json>;

// Fixture whose helpers call the report route functions directly and turn a thrown ServiceError
// into a (status, detail) pair, so a refusal and a success can both be compared with EXPECT_EQ.
class LevelReportRoutes : public InProcessRoutes {
protected:
  // Sixteen lowercase hex characters; the tests use "../x" as the invalid form.
  const std::string id = "0123456789abcdef";

  // Writes a two-page PDF and a report for this id into the store. Its "pdf_name" is what a
  // level-1 request without its own name falls back to.
  void write_check(const Json &levels) {
    test::write_text(store->_pdf_path(id), test::make_pdf(2));
    store->_write_report_atomic(
        id, {{"check_id", id}, {"pdf_name", "Bericht Mai.pdf"}, {"levels", levels}});
  }

  // On success the route has filled res, and the helper returns {200, nullptr}; otherwise res is
  // not relied on.
  Answer level(const std::string &raw_id, int n, httplib::Response &res) {
    try {
      send_level_report_pdf(*app, raw_id, n, res);
    } catch (const services::ServiceError &e) {
      return {e.status(), e.detail()};
    }
    return {200, nullptr};
  }

  Answer level1(const Json &body, httplib::Response &res) {
    try {
      send_level1_report_pdf(*app, body, res);
    } catch (const services::ServiceError &e) {
      return {e.status(), e.detail()};
    }
    return {200, nullptr};
  }

  // The standard output of a poppler tool run over the PDF.
  std::string tool_output(const std::string &pdf, const std::string &tool,
                          const std::string &after = "") {
    // Every call overwrites the same file in the test directory, so tool runs must not overlap.
    const auto path = dir.path() / "tool.pdf";
    test::write_text(path, pdf);
    std::string out;
    // The path is wrapped in single quotes for the shell and stderr is discarded. If popen fails,
    // the result is an empty string.
    if (FILE *pipe =
            popen((tool + " '" + path.string() + "'" + after + " 2>/dev/null").c_str(), "r")) {
      char buffer[256];
      size_t n = 0;
      while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
      }
      pclose(pipe);
    }
    return out;
  }

  // The images (not their masks) of a PDF with that width in pixels.
  int images_of_width(const std::string &pdf, int width) {
    // Each listing row begins with page, num, type and width. Header and separator rows have no
    // "image" in the third column, and mask rows carry another type, so none of them are counted.
    const std::string listing = tool_output(pdf, "pdfimages -list");
    std::istringstream lines(listing);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string page, num, type, w;
      fields >> page >> num >> type >> w;
      // For example, the row "1 0 image 160 ..." adds 1 when width is 160.
      count += type == "image" && w == std::to_string(width) ? 1 : 0;
    }
    return count;
  }

  // Every mandatory step of the default profile, documented as passed.
  static Json documented_mandatory() {
    Json checks = Json::array();
    // Profile level 1 "bmuv": only items whose severity equals SEVERITY_PFLICHT are kept, and each
    // becomes {"id", "status": "passed"}.
    for (const Json &item : services::items_for_profile(1, "bmuv")) {
      if (json_member(item, "severity") == services::SEVERITY_PFLICHT) {
        checks.push_back({{"id", item["id"]}, {"status", "passed"}});
      }
    }
    return checks;
  }
};

TEST_F(LevelReportRoutes, LevelTwoAndThreeReports) {
  httplib::Response res;
  // The malformed id is refused with 400 first; the well-formed id gets 404 because nothing is
  // stored yet.
  EXPECT_EQ(level("../x", 2, res), (Answer{400, "invalid check_id"}));
  EXPECT_EQ(level(id, 2, res), (Answer{404, "check not found"}));

  const Json entry2 = {{"level", 2},
                       {"achieved", false},
                       {"requirements", Json::array({{{"key", "level_3_achieved"},
                                                      {"status", "failed"},
                                                      {"rationale", "Stufe 3 fehlt"}}})},
                       {"next_step_hint_de", "hint_level3_required"}};
  // The cached report holds only a level-2 entry, so asking for level 3 gives 404 with the German
  // message.
  write_check({{"levels", Json::array({entry2})}, {"overall_pdfua_pass", false}});
  EXPECT_EQ(level(id, 3, res), (Answer{404, "Stufe 3 nicht im gecachten Analyse-Ergebnis."}));
  httplib::Response ok;
  ASSERT_EQ(level(id, 2, ok), (Answer{200, nullptr}));
  EXPECT_EQ(ok.get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(ok.get_header_value("Cache-Control"), "no-store");
  // The download name comes from zelvora_export_filename with the stored pdf_name and the suffix
  // "stufe2".
  EXPECT_EQ(ok.get_header_value("Content-Disposition"),
            "attachment; filename=\"" +
                services::zelvora_export_filename("Bericht Mai.pdf", "stufe2", "pdf") + "\"");
  // rfind at position 0 is true only when the body starts with "%PDF-".
  EXPECT_EQ(ok.body.rfind("%PDF-", 0), 0u);
}

TEST_F(LevelReportRoutes, LevelOneRefusals) {
  httplib::Response res;
  // The check id of the body is checked before the store is touched.
  EXPECT_EQ(level1({{"check_id", "../x"}, {"manual_checks", documented_mandatory()}}, res),
            (Answer{400, "invalid check_id"}));
  // Too long and mistyped fields.
  const Answer invalid = level1(
      {{"pdf_name", std::string(201, 'a')}, {"manual_checks", Json::array({{{"title", 5}}})}}, res);
  ASSERT_EQ(invalid.first, 422);
  std::vector<std::string> fields;
  for (const Json &error : invalid.second) {
    fields.push_back(dump_json(error["loc"]));
  }
  EXPECT_EQ(fields.size(), 3u) << dump_json(invalid.second);

  // One mandatory step missing.
  Json checks = documented_mandatory();
  ASSERT_FALSE(checks.empty());
  const std::string missing = checks.back()["id"].get<std::string>();
  // An empty status counts as undocumented, so only this step's id should be reported missing.
  checks.back()["status"] = "";
  const Answer refused = level1({{"manual_checks", checks}}, res);
  ASSERT_EQ(refused.first, 422);
  EXPECT_EQ(refused.second["code"], "mandatory_checks_missing");
  EXPECT_EQ(refused.second["missing_ids"], Json::array({missing}));
  EXPECT_EQ(refused.second["missing_titles"].size(), 1u);
  // The count is the number of mandatory steps in the profile. For example, with 12 steps the
  // message reads "verlangt 12 ... davon fehlen 1".
  EXPECT_EQ(refused.second["message"],
            "Profil 'bmuv' verlangt " + std::to_string(checks.size()) +
                " Pflicht-Pruefschritte; davon fehlen 1 in der Dokumentation.");
}

TEST_F(LevelReportRoutes, LevelOneDocumentation) {
  write_check({{"levels", Json::array({{{"level", 3}, {"achieved", true}}})},
               {"overall_pdfua_pass", true}});
  // A logo with an ending other than PNG or JPEG is left out.
  const auto logo_dir = dir.path() / ".zelvora-pdf" / "logo";
  // The logo is looked up in this directory inside the test directory.
  std::filesystem::create_directories(logo_dir);
  test::write_text(logo_dir / "logo.gif", "GIF89a");
  services::update_setting("logo_filename", "logo.gif");
  // Only the reviewer's name is set; the other two values are left unset.
  services::update_reviewer(std::string("Erika Muster"), std::nullopt, std::nullopt);
  httplib::Response res;
  ASSERT_EQ(level1({{"pdf_name", "Bericht Mai.pdf"},
                    {"check_id", id},
                    {"manual_checks", documented_mandatory()}},
                   res),
            (Answer{200, nullptr}));
  EXPECT_EQ(res.get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(res.get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(res.get_header_value("Content-Disposition"),
            "attachment; filename=\"" +
                services::zelvora_export_filename("Bericht Mai.pdf", "stufe1", "pdf") + "\"");
  EXPECT_EQ(res.body.rfind("%PDF-", 0), 0u);
  // With the GIF logo the PDF holds no 160-pixel-wide image, while the cached check adds the level
  // overview text.
  EXPECT_EQ(images_of_width(res.body, 160), 0);
  EXPECT_NE(tool_output(res.body, "pdftotext", " -").find("Überblick über die Stufen"),
            std::string::npos);

  // The same request with a PNG logo shows it.
  test::write_text(logo_dir / "logo.png", services::report_icon_png("check", 40, "#1e5c27"));
  services::update_setting("logo_filename", "logo.png");
  httplib::Response with_logo;
  // An empty check_id makes the route skip the cached check, so the overview heading is expected
  // to be absent below.
  ASSERT_EQ(level1({{"pdf_name", "Bericht Mai.pdf"},
                    {"check_id", ""},
                    {"manual_checks", documented_mandatory()}},
                   with_logo),
            (Answer{200, nullptr}));
  // With the PNG logo, exactly one image 160 pixels wide appears.
  EXPECT_EQ(images_of_width(with_logo.body, 160), 1);
  EXPECT_EQ(tool_output(with_logo.body, "pdftotext", " -").find("Überblick über die Stufen"),
            std::string::npos);

  // Without a name in the request the report is named after the checked document.
  httplib::Response unnamed;
  // Without pdf_name, the stored "Bericht Mai.pdf" yields the same "stufe1" download name.
  ASSERT_EQ(level1({{"check_id", id}, {"manual_checks", documented_mandatory()}}, unnamed),
            (Answer{200, nullptr}));
  EXPECT_EQ(unnamed.get_header_value("Content-Disposition"),
            "attachment; filename=\"" +
                services::zelvora_export_filename("Bericht Mai.pdf", "stufe1", "pdf") + "\"");
}

} // namespace
} // namespace zelvora::api
