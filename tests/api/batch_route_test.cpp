// Batch runs through the HTTP service: refusals, the reports and overview files written into
// the output folder, and a store left empty.
#include "../reports/report_pdf_checks.hpp"
#include "reports/export_names.hpp"
#include "server_fixture.hpp"
#include "reports/batch_run.hpp"
#include "reports/csv_writer.hpp"
#include "services/service_error.hpp"
#include "services/user_settings.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace zelvora::api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct BatchFile {
  std::string name;
  std::string bytes;
};

class BatchRoute : public ServerTest {
protected:
  fs::path out = dir.path() / "ausgabe";

  void SetUp() override {
    ServerTest::SetUp();
    fs::create_directories(out);
  }

  static std::string fixture_bytes(const std::string &name) {
    return read_file(test::fixture(name)).value_or("");
  }

  httplib::Result post(const std::vector<BatchFile> &files,
                       const std::optional<std::string> &folder,
                       const httplib::Headers &headers = {}) {
    httplib::MultipartFormDataItems items;
    if (folder) {
      items.push_back({"output_dir", *folder, "", ""});
    }
    for (const BatchFile &file : files) {
      items.push_back({"files", file.bytes, file.name, "application/pdf"});
    }
    return client().Post("/api/batch", headers, items);
  }

  Json wait_until_done(const std::string &batch_id) {
    auto c = client();
    for (int i = 0; i < 3000; ++i) {
      auto res = c.Get("/api/batch/" + batch_id + "/progress");
      if (!res || res->status != 200) {
        ADD_FAILURE() << "no progress for " << batch_id;
        return nullptr;
      }
      const Json record = Json::parse(res->body);
      if (record["status"] == "done") {
        return record;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "batch " << batch_id << " did not finish";
    return nullptr;
  }

  // Starts a batch and waits for its end: the finished record.
  Json run(const std::vector<BatchFile> &files, const httplib::Headers &headers = {}) {
    auto res = post(files, out.string(), headers);
    if (!res || res->status != 200) {
      ADD_FAILURE() << "batch refused: " << (res ? res->body : "no answer");
      return nullptr;
    }
    const Json answer = Json::parse(res->body);
    EXPECT_EQ(answer["file_count"], files.size());
    return wait_until_done(answer["batch_id"]);
  }

  static std::set<std::string> names_in(const fs::path &folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::set<std::string> store_files() const { return names_in(dir.path() / "uploads"); }

  // The file names every finished batch lists: reports and overview files; each one exists
  // and nothing else lies in the output folder.
  void expect_folder_holds_exactly_the_listed_files(const Json &record) {
    std::set<std::string> listed;
    for (const Json &file : record["files"]) {
      for (const char *key : {"pdfua_bericht_file", "stufe_file"}) {
        if (file[key].is_string()) {
          EXPECT_TRUE(listed.insert(file[key].get<std::string>()).second) << file[key];
        }
      }
    }
    for (const Json &name : record["overview_files"]) {
      listed.insert(name.get<std::string>());
    }
    EXPECT_EQ(names_in(out), listed);
  }
};

TEST_F(BatchRoute, NamesThatCleanAlikeGetReportsOfTheirOwn) {
  const std::vector<BatchFile> files = {{"a b.pdf", fixture_bytes("conforming_report.pdf")},
                                        {"=a,b.pdf", fixture_bytes("tagged_report.pdf")},
                                        {"a<b>.pdf", fixture_bytes("untagged.pdf")}};
  const std::string date = services::zelvora_export_filename("x", "pdfua", "pdf")
                               .substr(std::string("x__zelvora-pdfua-").size(), 10);
  for (const BatchFile &file : files) {
    ASSERT_EQ(services::zelvora_export_filename(file.name, "pdfua", "pdf"),
              "a-b__zelvora-pdfua-" + date + ".pdf");
  }

  const Json record = run(files);
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["processed"], 3);
  EXPECT_EQ(record["total"], 3);
  EXPECT_EQ(record["output_dir"], out.string());
  // The conforming file reaches level 2 (its level report is written); the others fail
  // PDF/UA-1 and get the status report only. Each keeps a stem of its own.
  const std::vector<std::string> stems = {"a-b", "a-b-2", "a-b-3"};
  const Json expected_levels = Json::array({2, nullptr, nullptr});
  const Json expected_conform = Json::array({true, false, false});
  const Json expected_level_reports =
      Json::array({"a-b__zelvora-stufe2-" + date + ".pdf", nullptr, nullptr});
  ASSERT_EQ(record["files"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Json &file = record["files"][i];
    SCOPED_TRACE(files[i].name);
    EXPECT_EQ(file, Json({{"name", files[i].name},
                          {"status", "done"},
                          {"highest_level", expected_levels[i]},
                          {"pdfua_conform", expected_conform[i]},
                          {"pdfua_bericht_file", stems[i] + "__zelvora-pdfua-" + date + ".pdf"},
                          {"stufe_file", expected_level_reports[i]},
                          {"error", nullptr}}));
  }

  const std::string stem = "stapel-uebersicht__zelvora-batch-" + date;
  EXPECT_EQ(record["overview_files"],
            Json::array({stem + ".json", stem + ".csv", stem + ".html", stem + ".pdf"}));
  expect_folder_holds_exactly_the_listed_files(record);
  EXPECT_TRUE(store_files().empty()) << *store_files().begin();

  // Every overview names each file's own reports.
  const Json overview = Json::parse(read_file(out / (stem + ".json")).value());
  EXPECT_EQ(overview["_meta"]["export_type"], "batch-overview");
  ASSERT_EQ(overview["files"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const Json &row = overview["files"][i];
    const Json &file = record["files"][i];
    EXPECT_EQ(row, Json({{"name", file["name"]},
                         {"highest_level", file["highest_level"]},
                         {"pdfua_conform", file["pdfua_conform"]},
                         {"pdfua_bericht_file", file["pdfua_bericht_file"]},
                         {"stufe_file", file["stufe_file"]}}));
  }
  const std::string csv = read_file(out / (stem + ".csv")).value();
  EXPECT_NE(csv.find("\nDatei,PDF/UA-1 erfüllt,Höchste Stufe,PDF/UA-Bericht,Stufenbericht\n"),
            std::string::npos);
  // A name that a spreadsheet would run as a formula is neutralised, and quoted for its comma.
  EXPECT_NE(csv.find("\n\"'=a,b.pdf\","), std::string::npos) << csv;
  EXPECT_NE(csv.find("\na<b>.pdf,nein,-," + stems[2] + "__zelvora-pdfua-" + date + ".pdf,-\n"),
            std::string::npos)
      << csv;
  EXPECT_EQ(csv.find('\r'), std::string::npos);

  const std::string html = read_file(out / (stem + ".html")).value();
  EXPECT_NE(html.find("<td>a&lt;b&gt;.pdf</td>"), std::string::npos);
  EXPECT_EQ(html.find("a<b>"), std::string::npos);

  const std::string pdf = read_file(out / (stem + ".pdf")).value();
  EXPECT_EQ(test::pdfua_failures(pdf), std::vector<std::string>{});
  const test::ToolRun text =
      test::run_tool("pdftotext -layout '" + (out / (stem + ".pdf")).string() + "' -");
  EXPECT_NE(text.out.find("a<b>.pdf"), std::string::npos) << text.out;
}

// Also: a damaged file among the batch does not stop it.
TEST_F(BatchRoute, EnglishBatchFromTheServicesOwnOriginGivesEnglishNames) {
  services::update_setting("language", "en");
  const Json record =
      run({{"scan.pdf", fixture_bytes("untagged.pdf")}, {"kaputt.pdf", "%PDF-1.7\nkaputt"}},
          {{"Origin", "http://127.0.0.1:" + std::to_string(port)}});
  ASSERT_TRUE(record.is_object());
  EXPECT_EQ(record["processed"], 2);
  // The damaged file is read as far as it goes and fails PDF/UA-1.
  EXPECT_EQ(record["files"][1]["status"], "done");
  EXPECT_EQ(record["files"][1]["pdfua_conform"], false);
  const std::string date = services::zelvora_export_filename("x", "pdfua", "pdf")
                               .substr(std::string("x__zelvora-pdfua-").size(), 10);
  const std::string stem = "batch-overview__zelvora-batch-" + date + "_EN";
  EXPECT_EQ(record["overview_files"],
            Json::array({stem + ".json", stem + ".csv", stem + ".html", stem + ".pdf"}));
  EXPECT_EQ(record["files"][0]["pdfua_bericht_file"],
            services::zelvora_export_filename("scan.pdf", "pdfua", "pdf", std::nullopt, "en"));
  EXPECT_TRUE(record["files"][0]["pdfua_bericht_file"].get<std::string>().ends_with("_EN.pdf"));
  expect_folder_holds_exactly_the_listed_files(record);
  EXPECT_TRUE(store_files().empty());
  const std::string csv = read_file(out / (stem + ".csv")).value();
  EXPECT_NE(
      csv.find("\nFile,PDF/UA-1 met,Highest level,PDF/UA report,Level report\nscan.pdf,no,-,"),
      std::string::npos)
      << csv;
}

TEST_F(BatchRoute, RefusalsStartNothingAndKeepNothing) {
  const BatchFile pdf{"a.pdf", "%PDF-1.7\n"};
  const std::vector<BatchFile> sixteen(16, pdf);
  struct Case {
    std::string what;
    std::vector<BatchFile> files;
    std::optional<std::string> folder;
    int status;
    std::string detail;
  };
  const std::string folder = out.string();
  const std::vector<Case> cases = {
      {"no file", {}, "relativ", 400, "Keine Dateien uebertragen."},
      {"16 files", sixteen, "relativ", 400, "Maximal 15 Dateien pro Stapel."},
      {"no folder field", {pdf}, std::nullopt, 422, ""},
      {"relative folder",
       {pdf},
       "ausgabe",
       400,
       "Ausgabeordner muss ein absoluter Pfad sein: ausgabe"},
      {"missing folder",
       {pdf},
       folder + "/fehlt",
       400,
       "Ausgabeordner nicht gefunden: " + folder + "/fehlt"},
      {"a file as folder",
       {pdf},
       test::fixture("untagged.pdf").string(),
       400,
       "Ausgabeordner nicht gefunden: " + test::fixture("untagged.pdf").string()},
      {"unwritable folder", {pdf}, "/proc", 400, "Ausgabeordner nicht beschreibbar: /proc"},
      {"not a PDF",
       {pdf, {"notiz.txt", "x"}, pdf},
       folder,
       400,
       "Nur PDF-Dateien erlaubt: 'notiz.txt'"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    auto res = post(c.files, c.folder);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
    if (!c.detail.empty()) {
      EXPECT_EQ(Json::parse(res->body)["detail"], c.detail);
    }
    EXPECT_TRUE(store_files().empty());
    EXPECT_TRUE(names_in(out).empty());
  }
  // Fifteen files pass the count (and fail only on the folder, so nothing runs).
  auto fifteen = post(std::vector<BatchFile>(15, pdf), "relativ");
  EXPECT_EQ(Json::parse(fifteen->body)["detail"],
            "Ausgabeordner muss ein absoluter Pfad sein: relativ");
  EXPECT_TRUE(store_files().empty());

  // A file over the limit is refused by its own bytes; its spool file goes at once.
  auto large =
      post({pdf, {"gross.pdf", std::string(services::MAX_UPLOAD_BYTES + 1, '\0')}}, folder);
  ASSERT_TRUE(large);
  EXPECT_EQ(large->status, 413);
  EXPECT_EQ(Json::parse(large->body)["detail"], "'gross.pdf': Datei zu gross (max. 100 MB).");
  EXPECT_TRUE(store_files().empty());
  EXPECT_TRUE(names_in(out).empty());

  // A page of another site cannot start a batch.
  auto foreign = post({pdf}, folder, {{"Origin", "https://example.org"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  EXPECT_TRUE(store_files().empty());
  EXPECT_TRUE(names_in(out).empty());

  auto c = client();
  auto unknown = c.Get("/api/batch/0123456789abcdef/progress");
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(Json::parse(unknown->body)["detail"], "Stapelauftrag nicht gefunden.");
  auto picker = c.Get("/api/batch/pick-folder");
  EXPECT_EQ(picker->status, 422);
  EXPECT_EQ(Json::parse(picker->body)["detail"],
            "Ordnerauswahl-Dialog nur unter macOS verfuegbar.");
}

// The batch overview's comma-separated form with the shared CSV writer.
TEST(BatchCsv, SeparatorDecidesQuotingAndFormulasStayInert) {
  const std::vector<std::tuple<char, std::string, std::string>> cases = {
      {',', "a,b", "\"a,b\""},
      {';', "a,b", "a,b"},
      {',', "a;b", "a;b"},
      {';', "a;b", "\"a;b\""},
      {',', "=1+2", "'=1+2"},
      {',', "-1", "'-1"},
      {',', "-", "-"},
      {',', "+", "+"},
      {',', "@x", "'@x"},
      {',', "x\"y", "\"x\"\"y\""},
      {',', "=a,b", "\"'=a,b\""},
      {',', "a\nb", "\"a\nb\""}};
  for (const auto &[separator, cell, expected] : cases) {
    std::string out;
    services::csv_append_record(out, {cell, "z"}, separator, "\n");
    EXPECT_EQ(out, expected + separator + "z\n") << cell;
  }
  std::string semicolon;
  services::csv_append_record(semicolon, {"a", "b"});
  EXPECT_EQ(semicolon, "a;b\r\n");
}

// Without a server: an analysis that fails makes that file "error", the batch goes on, and
// nothing of any of its checks stays in the store.
TEST(BatchRun, AFailedAnalysisIsThatFilesErrorAndLeavesNothing) {
  test::TempDir dir;
  test::ScopedEnv home{"HOME", dir.path().string()};
  test::ScopedEnv settings_env{"ZELVORA_SETTINGS_PATH", std::nullopt};
  services::set_worker_executable(test::test_worker_path());
  services::ProgressStore progress;
  services::BackgroundTasks tasks;
  services::CheckStore::Options options;
  options.dir = dir.path() / "uploads";
  services::CheckStore store(options, progress, tasks,
                             [](services::CheckStore &s, const std::string &id,
                                const std::optional<std::string> &name,
                                const std::optional<std::string> &profile) -> Json {
                               if (name == "b.pdf") {
                                 test::write_text(s._verapdf_xml_path(id), "<report/>");
                                 throw services::ServiceError(500, "Analyse fehlgeschlagen");
                               }
                               return services::_analyze_pdf(s, id, name, profile);
                             });
  store._ensure_dir();
  const fs::path out = dir.path() / "ausgabe";
  fs::create_directories(out);

  services::BatchStore batches;
  services::BatchJob job;
  job.batch_id = batches.create({"a.pdf", "b.pdf", "c.pdf"});
  job.output_dir = out;
  job.output_dir_as_sent = out.string();
  for (const std::string name : {"a", "b", "c"}) {
    const fs::path spool = store.dir() / ("batch-" + name + ".spool");
    test::write_text(spool, read_file(test::fixture("untagged.pdf")).value());
    job.files.push_back({name + ".pdf", spool});
  }
  services::run_batch(store, batches, job);
  tasks.wait_idle(std::chrono::seconds(60));

  const Json record = batches.progress(job.batch_id).value();
  EXPECT_EQ(record["status"], "done");
  EXPECT_EQ(record["processed"], 3);
  std::vector<std::string> statuses;
  for (const Json &file : record["files"]) {
    statuses.push_back(file["status"]);
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"done", "error", "done"}));
  EXPECT_EQ(record["files"][1], Json({{"name", "b.pdf"},
                                      {"status", "error"},
                                      {"highest_level", nullptr},
                                      {"pdfua_conform", nullptr},
                                      {"pdfua_bericht_file", nullptr},
                                      {"stufe_file", nullptr},
                                      {"error", "Analyse fehlgeschlagen"}}));
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(store.dir(), ec));
  // The overview lists the failed file as not conforming.
  const std::string csv = read_file(out / record["overview_files"][1].get<std::string>()).value();
  EXPECT_NE(csv.find("\nb.pdf,nein,-,-,-\n"), std::string::npos) << csv;
}

} // namespace
} // namespace zelvora::api
