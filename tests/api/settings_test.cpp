// The settings, locale and manual-profile endpoints against a real server, with the user's
// data folder in a temporary HOME.
#include "server_fixture.hpp"
#include "services/analysis_run.hpp"
#include "services/check_store.hpp"
#include "checks/locales.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace zelvora::api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SettingsApiTest : public ServerTest {
protected:
  Json put(const std::string &path, const Json &body, int expected = 200) {
    auto res = client().Put(path, body.dump(), "application/json");
    EXPECT_EQ(res->status, expected) << path << " " << body.dump() << " -> " << res->body;
    return res->body.empty() ? Json() : Json::parse(res->body);
  }

  Json post(const std::string &path, const Json &body, int expected = 200) {
    auto res = client().Post(path, body.dump(), "application/json");
    EXPECT_EQ(res->status, expected) << path << " " << body.dump() << " -> " << res->body;
    return res->body.empty() ? Json() : Json::parse(res->body);
  }

  Json get(const std::string &path, int expected = 200) {
    auto res = client().Get(path);
    EXPECT_EQ(res->status, expected) << path << " -> " << res->body;
    return res->body.empty() ? Json() : Json::parse(res->body);
  }

  fs::path settings_file() const { return dir.path() / ".zelvora-pdf" / "settings.json"; }

  httplib::Result upload_logo(const std::string &bytes, const std::string &name,
                              const std::string &type) {
    httplib::MultipartFormDataItems items = {{"file", bytes, name, type}};
    return client().Post("/api/settings/logo", items);
  }
};

TEST_F(SettingsApiTest, DefaultsPartialWritesAndGroupSwitches) {
  const Json defaults = get("/api/settings");
  EXPECT_EQ(defaults["active_profile"], "basic");
  EXPECT_EQ(defaults["active_profile_label"], "Basis");
  EXPECT_EQ(defaults["structure_profile"], "de_admin");
  EXPECT_EQ(defaults["manual_check_profile"], "bmuv");
  EXPECT_EQ(defaults["structure_profile_options"].size(), 3u);
  EXPECT_GE(defaults["manual_check_profile_options"].size(), 3u);
  EXPECT_FALSE(defaults.contains("language"));
  EXPECT_FALSE(defaults.contains("extra_figure_placement_enabled"));

  Json after = put("/api/settings", {{"wcag_check_enabled", false}});
  EXPECT_EQ(after["wcag_check_enabled"], false);
  Json expected = defaults;
  expected["wcag_check_enabled"] = false;
  EXPECT_EQ(after, expected); // nothing else changed

  after = put("/api/settings", {{"extra_intra_doc_destinations_enabled", false},
                                {"dach_quality_warnings_enabled", true},
                                {"reviewer_name", "  Jürgen Prüfer  "}});
  EXPECT_EQ(after["extra_intra_doc_destinations_enabled"], true); // the group switch came later
  EXPECT_EQ(after["reviewer_name"], "Jürgen Prüfer");
  const std::string file = read_file(settings_file()).value();
  EXPECT_NE(file.find("\"reviewer_name\": \"J\\u00fcrgen Pr\\u00fcfer\""), std::string::npos);
  EXPECT_EQ(file.find("defer_extra_checks"), std::string::npos);
  EXPECT_EQ(file.back(), '\n');

  put("/api/settings", {{"active_profile", "mittel"}}, 422);
  put("/api/settings", {{"structure_profile", "de_bund"}}, 422);
  const Json refused =
      put("/api/settings",
          {{"active_profile", "strict"}, {"manual_check_profile", "gibt-es-nicht"}}, 400);
  EXPECT_EQ(refused["detail"].get<std::string>().rfind(
                "Unknown manual-check profile 'gibt-es-nicht'; expected one of ['bmuv'", 0),
            0u);
  EXPECT_EQ(get("/api/settings")["active_profile"], "strict"); // the earlier step stays saved
}

TEST_F(SettingsApiTest, DamagedFileGivesDefaults) {
  fs::create_directories(settings_file().parent_path());
  test::write_text(settings_file(), R"({"active_profile": "streng", "wcag_check_enabled": 0,
                                        "structure_profile": 7, "reviewer_name": ["x"]})");
  const Json s = get("/api/settings");
  EXPECT_EQ(s["active_profile"], "basic");
  EXPECT_EQ(s["wcag_check_enabled"], false);
  EXPECT_EQ(s["structure_profile"], "de_admin");
  EXPECT_EQ(s["reviewer_name"], "");
  EXPECT_EQ(s["extra_l_in_p_enabled"], true);
  test::write_text(settings_file(), "{kaputt");
  EXPECT_EQ(get("/api/settings")["wcag_check_enabled"], true);
}

// Twenty simultaneous changes of different fields: none is lost.
TEST_F(SettingsApiTest, ConcurrentWritesLoseNothing) {
  std::vector<std::thread> threads;
  const auto &flags = std::vector<std::string>{
      "extra_intra_doc_destinations_enabled",         "extra_note_reference_linking_enabled",
      "extra_annotation_contents_check_enabled",      "extra_duplicate_mcid_enabled",
      "extra_content_stream_syntax_enabled",          "extra_form_color_without_cs_enabled",
      "extra_mcid_reference_without_content_enabled", "wcag_check_enabled"};
  for (const std::string &flag : flags) {
    threads.emplace_back([this, flag] {
      auto res = client().Put("/api/settings", Json{{flag, false}}.dump(), "application/json");
      EXPECT_EQ(res->status, 200);
    });
  }
  for (auto &t : threads) {
    t.join();
  }
  const Json s = get("/api/settings");
  for (const std::string &flag : flags) {
    EXPECT_EQ(s[flag], false) << flag;
  }
}

TEST_F(SettingsApiTest, LogoUploadChecksTypeSignatureAndSize) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + "rest";
  get("/api/settings/logo", 404);
  auto res = upload_logo(jpeg, "logo.png", "image/png");
  EXPECT_EQ(res->status, 422);
  EXPECT_EQ(Json::parse(res->body)["detail"], "Datei ist keine gueltige PNG.");
  res = upload_logo(png, "bild.jpg", "");
  EXPECT_EQ(Json::parse(res->body)["detail"], "Datei ist keine gueltige JPEG.");
  res = upload_logo("x", "bild.gif", "image/gif");
  EXPECT_EQ(Json::parse(res->body)["detail"], "Nur PNG- oder JPEG-Dateien sind zulaessig.");
  res = upload_logo(std::string(1048577, 'x'), "gross.png", "image/png");
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(Json::parse(res->body)["detail"], "Logo zu groß (>1048576 Bytes / 1 MB).");

  EXPECT_EQ(upload_logo(png, "a.png", "image/png")->status, 200);
  res = upload_logo(jpeg, "b.jpeg", "IMAGE/JPEG ");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Json::parse(res->body)["logo_filename"], "logo.jpg");
  const fs::path logo_dir = dir.path() / ".zelvora-pdf" / "logo";
  EXPECT_FALSE(fs::exists(logo_dir / "logo.png"));
  auto served = client().Get("/api/settings/logo");
  EXPECT_EQ(served->body, jpeg);
  EXPECT_EQ(served->get_header_value("Content-Type"), "image/jpeg");

  // A name that leaves the logo folder serves nothing and deletes nothing outside it.
  test::write_text(dir.path() / "fremd.png", "x");
  put("/api/settings", {{"logo_filename", "../../fremd.png"}});
  EXPECT_EQ(get("/api/settings/logo", 404)["detail"], "Logo-Datei ../../fremd.png nicht gefunden.");
  put("/api/settings", {{"logo_filename", ""}});
  EXPECT_TRUE(fs::exists(dir.path() / "fremd.png"));
}

TEST_F(SettingsApiTest, LocaleChoice) {
  const Json available = get("/api/locale/available");
  ASSERT_FALSE(available["languages"].empty());
  auto res = client().Get("/api/locale");
  EXPECT_EQ(res->get_header_value("Cache-Control"),
            "no-store, no-cache, must-revalidate, max-age=0");
  EXPECT_EQ(Json::parse(res->body)["language"], "de");
  const Json refused = put("/api/locale", {{"language", "xx"}}, 400);
  std::string list;
  for (const Json &l : available["languages"]) {
    list += (list.empty() ? "'" : ", '") + l.get<std::string>() + "'";
  }
  EXPECT_EQ(refused["detail"], "Sprache 'xx' nicht verfügbar. Verfügbar: [" + list + "]");
  const std::string last = available["languages"].back().get<std::string>();
  EXPECT_EQ(put("/api/locale", {{"language", last}})["language"], last);
  EXPECT_EQ(get("/api/locale")["language"], last);
}

TEST_F(SettingsApiTest, CustomManualProfiles) {
  const Json list = get("/api/manual-profiles");
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "bmuv");
  EXPECT_EQ(list[0]["name_de"], "BMUV-Profil (Standard)");

  // Two creations of the same name at once get two ids.
  std::vector<std::string> ids(2);
  std::thread a([&] { ids[0] = post("/api/manual-profiles", {{"name_de", "Amt A"}})["id"]; });
  std::thread b([&] { ids[1] = post("/api/manual-profiles", {{"name_de", "Amt A"}})["id"]; });
  a.join();
  b.join();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"amt-a", "amt-a-2"}));
  const Json detail = get("/api/manual-profiles/amt-a");
  EXPECT_FALSE(detail["is_builtin"]);
  EXPECT_FALSE(detail["items"].empty()); // every mandatory item, although none was listed
  for (const Json &item : detail["items"]) {
    EXPECT_EQ(item["level"], "mandatory");
  }
  EXPECT_EQ(post("/api/manual-profiles", {{"name_de", "Prüfung Süd"}})["id"], "prufung-sud");

  const Json unknown = post("/api/manual-profiles",
                            {{"name_de", "Amt B"}, {"items", {{{"id", "GIBT-ES-NICHT"}}}}}, 422);
  EXPECT_EQ(unknown["detail"]["code"], "unknown_item_ids");
  EXPECT_EQ(unknown["detail"]["message"],
            "Diese Item-IDs sind nicht im Master-Katalog: ['GIBT-ES-NICHT']");
  post("/api/manual-profiles", {{"name_de", "A"}}, 422);

  const Json forbidden = put("/api/manual-profiles/bmuv", {{"name_de", "Neu"}}, 403);
  EXPECT_EQ(forbidden["detail"],
            "Built-in-Profil 'bmuv' ist read-only und kann nicht ueber die Custom-Profil-API "
            "geaendert werden.");
  EXPECT_EQ(put("/api/manual-profiles/nicht-da", {{"name_de", "Neu"}}, 404)["detail"],
            "Custom-Profil 'nicht-da' existiert nicht.");
  EXPECT_EQ(put("/api/manual-profiles/amt-a", {{"name_de", "Amt A neu"}})["name_de"], "Amt A neu");
  EXPECT_EQ(client().Delete("/api/manual-profiles/amt-a")->status, 204);
  EXPECT_EQ(client().Delete("/api/manual-profiles/amt-a")->status, 404);
  EXPECT_EQ(client().Delete("/api/manual-profiles/bmuv")->status, 403);
  EXPECT_EQ(get("/api/manual-profiles/amt-a", 404)["detail"],
            "Manual-check profile 'amt-a' not found.");

  // The settings offer the custom profile and accept it.
  EXPECT_EQ(
      put("/api/settings", {{"manual_check_profile", "amt-a-2"}})["manual_check_profile_label"],
      "Amt A");
}

} // namespace
} // namespace zelvora::api
