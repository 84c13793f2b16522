// The HTTP service against a real server on a free loopback port.
#include "cli.hpp"
#include "server_fixture.hpp"
#include "services/analysis_run.hpp"
#include "services/check_store.hpp"
#include "services/runtime_status.hpp"
#include "services/subprocess_worker.hpp"
#include "bomb_pdfs.hpp"
#include "raw_socket.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zelvora::api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services::MAX_UPLOAD_BYTES;

constexpr const char *kBoundary = "----zelvora-test-boundary";

std::string multipart(const std::string &field, const std::optional<std::string> &filename,
                      const std::string &content) {
  std::string body =
      std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"";
  if (filename) {
    body += "; filename=\"" + *filename + "\"";
  }
  body += "\r\nContent-Type: application/pdf\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
  return body;
}

const std::string kMultipartType = std::string("multipart/form-data; boundary=") + kBoundary;

class HttpTest : public ServerTest {
protected:
  // Sends raw bytes; returns the first response (or what arrives until the server closes
  // or `wait` passes).
  std::string raw(const std::string &request, std::chrono::milliseconds wait = 3000ms) const {
    test::RawSocket socket(port);
    socket.send(request);
    return socket.answer(wait);
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // Files in the store other than the reports: stored PDFs and partial uploads.
  std::vector<std::string> stored_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir.path() / "uploads", ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Uploads a file and answers its check id (empty, with a test failure, when refused).
  std::string upload(const std::string &name, const std::string &bytes) {
    auto res = client().Post("/api/checks", multipart("file", name, bytes), kMultipartType);
    if (!res || res->status != 200) {
      ADD_FAILURE() << "upload of " << name << " refused: " << (res ? res->body : "no answer");
      return "";
    }
    return Json::parse(res->body)["check_id"];
  }

  // Up to three minutes: the sanitizer build runs the odd files several times slower.
  Json wait_until_finished(const std::string &check_id) {
    auto c = client();
    for (int i = 0; i < 3600; ++i) {
      auto res = c.Get("/api/checks/" + check_id + "/progress");
      const Json record = Json::parse(res->body);
      if (record["phase"] == "done" || record["phase"] == "error") {
        return record;
      }
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }
};

Json body_of(const httplib::Result &res) { return Json::parse(res->body); }

// A second instance must not share the port (and half of the connections) with the first.
TEST_F(HttpTest, APortInUseIsRefusedToASecondServer) {
  HttpServer second;
  EXPECT_EQ(second.bind_loopback(port), -1);
  EXPECT_GT(second.bind_loopback(0), 0);
}

TEST_F(HttpTest, TrustedHostFilterGuardsEveryPath) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"evil.example", 400},   {"127.0.0.2", 400}, {"localhost.evil", 400},
      {"127.0.0.1:8000", 200}, {"localhost", 200}, {"app.localhost:8001", 200},
      {"[::1]:8000", 200},     {"testserver", 200}};
  auto c = client();
  for (const auto &[host_header, status] : cases) {
    for (const char *path : {"/api/health", "/", "/static/css/main.css"}) {
      auto res = c.Get(path, {{"Host", host_header}});
      ASSERT_TRUE(res) << path;
      EXPECT_EQ(res->status, status) << host_header << " " << path;
    }
  }
}

TEST_F(HttpTest, CrossOriginWritesAreRefusedBeforeTheBodyIsRead) {
  // Content-Length announces a body that never comes: only an answer without reading it
  // arrives before the time-out.
  const std::string foreign = "POST /api/checks/open-local HTTP/1.1\r\nHost: " + host() +
                              "\r\nOrigin: https://example.org\r\nContent-Type: "
                              "application/json\r\nContent-Length: 100000\r\n\r\n";
  const std::string answer = raw(foreign);
  EXPECT_EQ(answer.rfind("HTTP/1.1 403", 0), 0u) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos);

  const std::vector<std::pair<std::string, int>> cases = {
      {"https://example.org", 403},
      {"http://127.0.0.1:1", 403}, // another local port is another origin
      {"null", 403},
      {"http://" + host(), 404}, // own origin: processed (the file does not exist)
  };
  auto c = client();
  const std::string body = Json{{"path", (dir.path() / "fehlt.pdf").string()}}.dump();
  for (const auto &[origin, status] : cases) {
    auto res = c.Post("/api/checks/open-local", {{"Origin", origin}}, body, "application/json");
    EXPECT_EQ(res->status, status) << origin;
  }
  auto upload = c.Post("/api/checks", {{"Origin", "https://example.org"}},
                       multipart("file", "a.pdf", test::make_pdf(1)), kMultipartType);
  EXPECT_EQ(upload->status, 403);
  EXPECT_TRUE(stored_files().empty());
  // Reading is not guarded: the interface's own GETs carry no Origin, others do no harm.
  EXPECT_EQ(c.Get("/api/health", {{"Origin", "https://example.org"}})->status, 200);
}

// A refusal reaches the client whole, also for a large upload: a client that asks first
// ("Expect: 100-continue") gets the refusal instead of "100 Continue"; a refused upload's body
// is read to its end before the answer, so the connection is not reset under the client.
TEST_F(HttpTest, RefusalsOfLargeUploadsAlwaysArrive) {
  const std::string body = multipart("file", "gross.pdf", std::string(3u << 20, 'x'));
  const std::string head = "POST /api/checks HTTP/1.1\r\nHost: " + host() +
                           "\r\nOrigin: https://example.org\r\nContent-Type: " + kMultipartType +
                           "\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nExpect: 100-continue\r\n\r\n";
  const std::string asked = raw(head);
  EXPECT_EQ(asked.rfind("HTTP/1.1 403", 0), 0u) << asked.substr(0, 80);

  // The same with curl, which asks before large bodies, 50 times.
  if (std::system("command -v curl >/dev/null 2>&1") == 0) {
    const fs::path file = dir.path() / "gross.pdf";
    test::write_text(file, std::string(3u << 20, 'x'));
    const std::string command = "for i in $(seq 50); do curl -s -o /dev/null -w '%{http_code}\\n' "
                                "-H 'Origin: https://example.org' -F 'file=@" +
                                file.string() + "' http://" + host() + "/api/checks; done";
    FILE *pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string codes;
    char line[64];
    while (std::fgets(line, sizeof line, pipe)) {
      codes += line;
    }
    ::pclose(pipe);
    std::string expected;
    for (int i = 0; i < 50; ++i) {
      expected += "403\n";
    }
    EXPECT_EQ(codes, expected);
  }

  // A file far over the limit, declared up front: refused before its body, with the upload's
  // own text.
  const std::string huge = "POST /api/checks HTTP/1.1\r\nHost: " + host() +
                           "\r\nContent-Type: " + kMultipartType +
                           "\r\nContent-Length: 314572800\r\nExpect: 100-continue\r\n\r\n";
  const std::string refused = raw(huge);
  EXPECT_EQ(refused.rfind("HTTP/1.1 413", 0), 0u) << refused.substr(0, 80);
  EXPECT_NE(refused.find("Datei ist größer als 104857600 Bytes"), std::string::npos) << refused;

  // A client that sends at once: a refused file name still gets its whole answer.
  auto c = client();
  for (int i = 0; i < 10; ++i) {
    auto res = c.Post("/api/checks", multipart("file", "gross.txt", std::string(3u << 20, 'x')),
                      kMultipartType);
    ASSERT_TRUE(res) << "attempt " << i << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 400);
  }
  EXPECT_TRUE(stored_files().empty());
}

TEST_F(HttpTest, BodiesMustBeDeclaredJsonAndNotChunked) {
  auto c = client();
  const std::string body = Json{{"path", "/tmp/x.pdf"}}.dump();
  auto plain = c.Post("/api/checks/open-local", body, "text/plain");
  EXPECT_EQ(plain->status, 422);
  auto broken = c.Post("/api/checks/open-local", "{kaputt", "application/json");
  EXPECT_EQ(broken->status, 422);
  const std::string chunked = "POST /api/checks/open-local HTTP/1.1\r\nHost: " + host() +
                              "\r\nContent-Type: application/json\r\nTransfer-Encoding: "
                              "chunked\r\n\r\n5\r\n{\"a\":\r\n";
  EXPECT_EQ(raw(chunked).rfind("HTTP/1.1 411", 0), 0u);
}

TEST_F(HttpTest, UploadRunsToDoneAndWritesTheReport) {
  auto c = client();
  auto res =
      c.Post("/api/checks", multipart("file", "REPORT.PDF", test::make_pdf(2)), kMultipartType);
  ASSERT_EQ(res->status, 200) << res->body;
  const Json upload = body_of(res);
  EXPECT_EQ(upload["pdf_name"], "REPORT.PDF");
  const std::string id = upload["check_id"];
  EXPECT_EQ(id.size(), 16u);
  const Json final = wait_until_finished(id);
  EXPECT_EQ(final["phase"], "done");
  EXPECT_EQ(final["percent"], 100);
  const Json report = *store->_load_cached_raw(id);
  EXPECT_EQ(report["page_count"], 2);
  EXPECT_EQ(report["pdf_name"], "REPORT.PDF");
  EXPECT_EQ(report["pdf_health"]["loadable"], true);
  EXPECT_EQ(read_file(store->_pdf_path(id)), test::make_pdf(2));
  // Every worker job of the run with its status and time.
  std::set<std::string> jobs;
  for (const Json &job : report["diagnostics"]["worker_jobs"]) {
    jobs.insert(job["job"].get<std::string>());
    EXPECT_EQ(job["status"], "ok") << job.dump();
    EXPECT_GE(job["elapsed_s"].get<double>(), 0.0);
  }
  EXPECT_TRUE(jobs.count("render_probe.probe_pdf_health"));
  EXPECT_TRUE(jobs.count("mvp_diagnostic_report._safe_run_verapdf"));
  EXPECT_TRUE(jobs.count("mvp_diagnostic_report.run_diagnostic_checks"));
}

// Files that ask for absurd decoding work: each analysis ends, the overview names the page
// and the object, the validator says which page it left out, and the service goes on.
TEST_F(HttpTest, DecodingBombsEndWithTheirReasonShown) {
  auto c = client();
  for (const test::BombPdf &bomb : test::bomb_pdfs()) {
    SCOPED_TRACE(bomb.name);
    const std::string id = upload(bomb.name + ".pdf", bomb.bytes);
    ASSERT_EQ(wait_until_finished(id)["phase"], "done");
    auto res = c.Get("/api/checks/" + id + "/overview");
    ASSERT_EQ(res->status, 200) << res->body;
    const Json notes = body_of(res)["pdf_health"]["decode_warnings"];
    ASSERT_EQ(notes.size(), 1u) << notes.dump();
    const std::string note = notes[0];
    EXPECT_EQ(note.rfind("Seite 1: ", 0), 0u) << note;
    EXPECT_NE(note.find(bomb.what), std::string::npos) << note;
    EXPECT_NE(note.find("Objekt " + std::to_string(bomb.object) + " 0"), std::string::npos) << note;
    const Json report = *store->_load_cached_raw(id);
    const Json &validation = report["mvp_report"]["sections"]["verapdf_external_validation"];
    EXPECT_NE(validation.dump().find(note), std::string::npos) << validation.dump();
    // The PDF/UA verdict is "not fully checkable", for that reason.
    EXPECT_NE(
        report["levels"].dump().find("Die Prüf-Engine konnte eine Seite nicht auswerten: " + note),
        std::string::npos);
  }
  EXPECT_EQ(c.Get("/api/health")->status, 200);
}

// Files broken in the ways readers trip over (loops, absurd sizes, deep nesting, 100 000
// annotations): each analysis ends with a complete report.
TEST_F(HttpTest, OddFilesEndWithACompleteReport) {
  for (const test::BombPdf &odd : test::odd_pdfs()) {
    const std::string id = upload(odd.name + ".pdf", odd.bytes);
    ASSERT_EQ(wait_until_finished(id)["phase"], "done") << odd.name;
    const Json report = *store->_load_cached_raw(id);
    EXPECT_EQ(report["levels"]["levels"].size(), 4u) << odd.name;
    EXPECT_TRUE(report["mvp_report"]["sections"].contains("structure_tree_summary")) << odd.name;
    EXPECT_EQ(client().Get("/api/checks/" + id + "/structure")->status, 200) << odd.name;
  }
}

// Cancelling a running analysis kills its workers at once; the check keeps no report, and the
// next open analyses it again.
TEST_F(HttpTest, CancelStopsTheRunAndTheNextOpenAnalysesAgain) {
  auto c = client();
  const fs::path pids = dir.path() / "hung.pids";
  std::string id;
  {
    test::ScopedEnv hang("ZELVORA_TEST_HANG_JOB", "mvp_diagnostic_report.run_diagnostic_checks");
    test::ScopedEnv pidfile("ZELVORA_TEST_HANG_PIDFILE", pids.string());
    id = upload("lang.pdf", test::make_pdf(1));
    for (int i = 0; i < 600 && read_file(pids).value_or("").empty(); ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }
  const int pid = std::atoi(read_file(pids).value_or("0").c_str());
  ASSERT_GT(pid, 0);
  EXPECT_EQ(c.Post("/api/checks/" + id + "/cancel", "{}", "application/json")->status, 200);
  const Json final = wait_until_finished(id);
  EXPECT_EQ(final["phase"], "error");
  EXPECT_EQ(final["cancelled"], true);
  EXPECT_EQ(final["error"], services::ANALYSIS_CANCELLED_TEXT);
  EXPECT_EQ(final["step"], nullptr);
  for (int i = 0; i < 100 && test::process_alive(pid); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(test::process_alive(pid));
  tasks.wait_idle(std::chrono::seconds(30));
  EXPECT_FALSE(store->_load_cached_raw(id));
  EXPECT_EQ(c.Post("/api/checks/" + id + "/cancel", "{}", "application/json")->status, 409);
  EXPECT_EQ(c.Post("/api/checks/0123456789abcdef/cancel", "{}", "application/json")->status, 404);
  EXPECT_EQ(c.Post("/api/checks/..%2Fx/cancel", "{}", "application/json")->status, 400);
  // Opened again, the check is analysed anew.
  auto res = c.Get("/api/checks/" + id + "/overview");
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_TRUE(store->_load_cached_raw(id));
  EXPECT_EQ(wait_until_finished(id)["phase"], "done");
}

// A render probe that runs out of time is named as such; the file is not called unreadable.
TEST(RenderProbe, TimeoutIsNamedAndLeavesTheFileLoadable) {
  const services::RenderProbe probe = services::render_probe_from_worker(
      Json{{"status", "timeout"}, {"result", nullptr}, {"error", "Zeitlimit"}});
  EXPECT_EQ(probe.pdf_health["loadable"], true);
  EXPECT_EQ(probe.pdf_health["render_probe_status"], "timeout");
  EXPECT_EQ(
      probe.pdf_health["reason"].get<std::string>().rfind("Seitenprobe nach 60 s abgebrochen", 0),
      0u);
  const services::RenderProbe crashed = services::render_probe_from_worker(
      Json{{"status", "error"}, {"result", nullptr}, {"error", "SIGSEGV"}});
  EXPECT_EQ(crashed.pdf_health["loadable"], false);
}

// The cached report of real fixtures: every field and section, and the first verdicts.
TEST_F(HttpTest, ReportHasEverySectionAndItsLevels) {
  struct Case {
    std::string fixture;
    std::string bytes;
    bool loadable;
    std::map<std::string, std::string> level4; // requirement -> status
    std::map<std::string, std::string> level3;
  };
  // Variants of the conforming report, each with one fault made by a same-length byte edit.
  const auto edited = [](const std::string &from, const std::string &to) {
    std::string bytes = read_file(test::fixture("conforming_report.pdf")).value();
    const size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? bytes : bytes.replace(at, from.size(), to);
  };
  const auto fixture = [](const char *name) { return read_file(test::fixture(name)).value(); };
  const std::vector<Case> cases = {
      // Passes every rule of the profile: "Stufe 4" through the built-in engine.
      {"conforming_report.pdf",
       fixture("conforming_report.pdf"),
       true,
       {{"verapdf_engine_ran", "passed"},
        {"no_matterhorn_aligned_failures", "passed"},
        {"no_table_header_assignment_failures", "passed"},
        {"no_figure_bounding_box_failures", "passed"},
        {"no_parent_tree_consistency_failures", "passed"},
        {"struct_tree_root_present", "passed"},
        {"catalog_lang_present", "passed"},
        {"pdfua_identifier_present", "passed"},
        {"display_doc_title_true", "passed"}},
       {{"level_4_achieved", "passed"},
        {"structure_tree_extracted", "passed"},
        {"root_is_document", "passed"},
        {"has_heading_structure", "passed"},
        {"no_excessive_empty_p_in_body", "passed"},
        {"no_list_like_p_runs", "passed"},
        {"no_table_row_cell_skew", "passed"},
        {"tag_nesting_valid", "passed"}}},
      // One structure fault each, found by the structure checks of the analysis.
      {"table_th_without_scope.pdf",
       fixture("table_th_without_scope.pdf"),
       true,
       {{"no_table_header_assignment_failures", "failed"},
        {"no_parent_tree_consistency_failures", "passed"}},
       {{"tag_nesting_valid", "passed"}}},
      {"figure_without_bbox.pdf",
       fixture("figure_without_bbox.pdf"),
       true,
       {{"no_figure_bounding_box_failures", "failed"},
        {"no_table_header_assignment_failures", "passed"}},
       {}},
      {"parent_tree_faults.pdf",
       fixture("parent_tree_faults.pdf"),
       true,
       {{"no_parent_tree_consistency_failures", "failed"},
        {"no_figure_bounding_box_failures", "passed"}},
       {{"tag_nesting_valid", "passed"}}},
      {"nesting_heading_in_heading.pdf",
       fixture("nesting_heading_in_heading.pdf"),
       true,
       {{"no_parent_tree_consistency_failures", "passed"}},
       {{"tag_nesting_valid", "failed"}}},
      {"ohne-sprache.pdf",
       edited("/Lang(de-DE)", "/Lxng(de-DE)"),
       true,
       {{"catalog_lang_present", "failed"},
        {"no_matterhorn_aligned_failures", "failed"},
        {"display_doc_title_true", "passed"}},
       {{"root_is_document", "passed"}}},
      {"ohne-titelanzeige.pdf",
       edited("/DisplayDocTitle true", "/DisplayDocTitlx true"),
       true,
       {{"display_doc_title_true", "failed"}, {"catalog_lang_present", "passed"}},
       {}},
      {"ohne-pdfua-kennung.pdf",
       edited("pdfuaid:part>1</pdfuaid:part", "pdfuaid:pxrt>1</pdfuaid:pxrt"),
       true,
       {{"pdfua_identifier_present", "failed"}, {"struct_tree_root_present", "passed"}},
       {}},
      // An unmapped custom type fails the validator; the tree's root is still the
      // StructTreeRoot, which level 3 accepts.
      {"eigener-typ.pdf",
       edited("/S/Document", "/S/Dokument"),
       true,
       {{"no_matterhorn_aligned_failures", "failed"}, {"struct_tree_root_present", "passed"}},
       {{"root_is_document", "passed"}, {"structure_tree_extracted", "passed"}}},
      {"tagged_report.pdf",
       fixture("tagged_report.pdf"),
       true,
       {{"no_matterhorn_aligned_failures", "failed"}, {"catalog_lang_present", "passed"}},
       {{"has_heading_structure", "passed"}}},
      {"untagged.pdf",
       fixture("untagged.pdf"),
       true,
       {{"verapdf_engine_ran", "passed"},
        {"struct_tree_root_present", "failed"},
        {"pdfua_identifier_present", "failed"}},
       {{"root_is_document", "failed"}, {"has_heading_structure", "failed"}}},
      {"password.pdf",
       fixture("password.pdf"),
       false,
       {{"verapdf_engine_ran", "failed"}, {"struct_tree_root_present", "failed"}},
       {{"structure_tree_extracted", "failed"}}},
  };
  auto c = client();
  for (const Case &k : cases) {
    auto res = c.Post("/api/checks", multipart("file", k.fixture, k.bytes), kMultipartType);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string id = body_of(res)["check_id"];
    ASSERT_EQ(wait_until_finished(id)["phase"], "done") << k.fixture;
    const Json report = *store->_load_cached_raw(id);
    std::vector<std::string> keys;
    for (const auto &[key, value] : report.items()) {
      keys.push_back(key);
    }
    EXPECT_EQ(keys,
              (std::vector<std::string>{"check_id", "pdf_name", "page_count", "stored_at",
                                        "active_profile", "mvp_report", "levels", "wcag",
                                        "extra_recommendations", "pdf_health", "diagnostics"}));
    EXPECT_EQ(report["pdf_health"]["loadable"], k.loadable) << k.fixture;
    const Json &sections = report["mvp_report"]["sections"];
    for (const char *section : {"verapdf_external_validation",
                                "metadata_diagnostics",
                                "metadata_candidate_observations",
                                "metadata_disabled_rule_preview",
                                "structure_tree_summary",
                                "table_diagnostics_summary",
                                "figure_index_cache",
                                "annotation_text_cache",
                                "not_checked",
                                "manual_review_required",
                                "tag_nesting_validation",
                                "bmuv_repeated_running_content",
                                "bmuv_title_h1_check",
                                "bmuv_note_check",
                                "bmuv_footnote_structure_check",
                                "bmuv_toc_link_check",
                                "bmuv_figure_container_check",
                                "bmuv_table_container_check",
                                "reading_order_page_check",
                                "bmuv_language_check",
                                "s1_artifacts_correctness",
                                "s1_formula_candidates",
                                "s1_text_extra_text",
                                "table_header_findings",
                                "figure_bbox_findings",
                                "parent_tree_findings",
                                "outlines_summary",
                                "url_text_link_findings",
                                "level4_scan_facts",
                                "view_lookup_cache",
                                "tables_without_th_header"}) {
      EXPECT_TRUE(sections.contains(section)) << k.fixture << " " << section;
    }
    // Table diagnostics come from the tree: available exactly when a tree was found.
    EXPECT_EQ(sections["table_diagnostics_summary"]["available"],
              sections["structure_tree_summary"].contains("tree"))
        << k.fixture;
    // The built-in engine ran on every readable file; only the conforming report passes.
    EXPECT_EQ(sections["verapdf_external_validation"]["available"], k.loadable) << k.fixture;
    const Json &levels = report["levels"];
    ASSERT_EQ(levels["levels"].size(), 4u);
    EXPECT_TRUE(levels.contains("level_4_alternative_profile"));
    EXPECT_EQ(levels["overall_pdfua_pass"], k.fixture == "conforming_report.pdf") << k.fixture;
    const auto statuses = [](const Json &level) {
      std::map<std::string, std::string> out;
      for (const Json &r : level["requirements"]) {
        out[r["key"]] = r["status"];
      }
      return out;
    };
    const auto l4 = statuses(levels["levels"][0]);
    const auto l3 = statuses(levels["levels"][1]);
    for (const auto &[key, status] : k.level4) {
      EXPECT_EQ(l4.at(key), status) << k.fixture << " " << key;
    }
    for (const auto &[key, status] : k.level3) {
      EXPECT_EQ(l3.at(key), status) << k.fixture << " " << key;
    }
  }
}

// Hostile and broken inputs end in a complete report and a finished progress record.
TEST_F(HttpTest, BadInputGivesACompleteReport) {
  const std::string good = read_file(test::fixture("tagged_report.pdf")).value();
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"kein.pdf", "Das ist kein PDF, nur Text."},
      {"leer.pdf", ""},
      {"abgeschnitten.pdf", good.substr(0, good.size() / 3)},
      {"nur-rechte.pdf", read_file(test::fixture("permission_only.pdf")).value()},
      {"passwort.pdf", read_file(test::fixture("password.pdf")).value()},
      {"k-zyklus.pdf", read_file(test::fixture("k_cycle.pdf")).value()},
  };
  auto c = client();
  for (const auto &[name, bytes] : inputs) {
    auto res = c.Post("/api/checks", multipart("file", name, bytes), kMultipartType);
    if (bytes.empty()) {
      EXPECT_NE(res->status, 500) << name;
      continue; // an empty upload may be refused outright
    }
    ASSERT_EQ(res->status, 200) << name << " " << res->body;
    const std::string id = body_of(res)["check_id"];
    EXPECT_EQ(wait_until_finished(id)["phase"], "done") << name;
    const Json report = *store->_load_cached_raw(id);
    EXPECT_EQ(report["levels"]["levels"].size(), 4u) << name;
    const Json &sections = report["mvp_report"]["sections"];
    EXPECT_TRUE(sections.contains("structure_tree_summary")) << name;
    EXPECT_TRUE(sections.contains("metadata_diagnostics")) << name;
    EXPECT_FALSE(report["mvp_report"].contains("_worker_status")) << name;
    if (name == "kein.pdf") {
      EXPECT_EQ(report["pdf_health"]["loadable"], false);
      EXPECT_EQ(report["page_count"], 0);
      EXPECT_EQ(report["pdf_health"]["reason"].get<std::string>().rfind(
                    "PDF konnte nicht geöffnet werden: ", 0),
                0u);
    }
    if (name == "nur-rechte.pdf" || name == "k-zyklus.pdf") {
      EXPECT_EQ(sections["structure_tree_summary"]["available"], true) << name;
    }
  }
}

TEST_F(HttpTest, CrashingWorkerIsReportedAndTheServiceKeepsAnswering) {
  test::ScopedEnv crash("ZELVORA_TEST_CRASH_RENDER", "1");
  auto c = client();
  auto res = c.Post("/api/checks", multipart("file", "a.pdf", test::make_pdf(1)), kMultipartType);
  ASSERT_EQ(res->status, 200);
  const std::string id = body_of(res)["check_id"];
  EXPECT_EQ(wait_until_finished(id)["phase"], "done");
  const Json health = (*store->_load_cached_raw(id))["pdf_health"];
  EXPECT_EQ(health["loadable"], false);
  EXPECT_NE(health["reason"].get<std::string>().find("SIGSEGV"), std::string::npos);
  EXPECT_EQ(c.Get("/api/checks/" + id + "/progress")->status, 200);
}

// The diagnostic report's worker dies in the middle: the stub report, and every section the
// run writes itself.
TEST_F(HttpTest, DiagnosticWorkerCrashLeavesTheStubAndTheRunSections) {
  test::ScopedEnv crash("ZELVORA_TEST_CRASH_JOB", "mvp_diagnostic_report.run_diagnostic_checks");
  auto c = client();
  const std::string bytes = read_file(test::fixture("tagged_report.pdf")).value();
  auto res = c.Post("/api/checks", multipart("file", "a.pdf", bytes), kMultipartType);
  ASSERT_EQ(res->status, 200);
  const std::string id = body_of(res)["check_id"];
  EXPECT_EQ(wait_until_finished(id)["phase"], "done");
  const Json report = *store->_load_cached_raw(id);
  const Json &mvp = report["mvp_report"];
  EXPECT_EQ(mvp["_worker_status"], "error");
  EXPECT_NE(mvp["_worker_error"].get<std::string>().find("SIGSEGV"), std::string::npos);
  EXPECT_EQ(report["pdf_health"]["pdf_reader_status"], "error");
  EXPECT_EQ(report["pdf_health"]["loadable"], true);
  for (const char *section : {"verapdf_external_validation", "tag_nesting_validation",
                              "outlines_summary", "url_text_link_findings"}) {
    EXPECT_TRUE(mvp["sections"].contains(section)) << section;
  }
  EXPECT_EQ(report["levels"]["levels"].size(), 4u);
}

// A check crashes its worker in the middle of the diagnostic report: it alone gets status
// "error"; a fresh worker runs the checks after it, and the report is not the stub.
TEST_F(HttpTest, CrashInOneCheckLosesOnlyThatCheck) {
  test::ScopedEnv crash("ZELVORA_TEST_CRASH_CHECK", "structure_tree");
  auto c = client();
  const std::string bytes = read_file(test::fixture("tagged_report.pdf")).value();
  auto res = c.Post("/api/checks", multipart("file", "a.pdf", bytes), kMultipartType);
  ASSERT_EQ(res->status, 200);
  const std::string id = body_of(res)["check_id"];
  EXPECT_EQ(wait_until_finished(id)["phase"], "done");
  const Json report = *store->_load_cached_raw(id);
  const Json &mvp = report["mvp_report"];
  EXPECT_FALSE(mvp.contains("_worker_status"));
  std::map<std::string, std::string> status;
  for (const Json &check : mvp["diagnostic_checks"]) {
    status[check["check"]] = check["status"];
  }
  EXPECT_EQ(status, (std::map<std::string, std::string>{{"file_summary", "ok"},
                                                        {"metadata", "ok"},
                                                        {"structure_tree", "error"},
                                                        {"figure_index", "ok"},
                                                        {"annotation_texts", "ok"},
                                                        {"level4_scans", "ok"},
                                                        {"tag_nesting", "ok"},
                                                        {"text_alt", "ok"},
                                                        {"tables", "ok"},
                                                        {"figure_bbox", "ok"},
                                                        {"parent_tree", "ok"},
                                                        {"outlines", "ok"},
                                                        {"level_detectors", "ok"}}));
  const Json &sections = mvp["sections"];
  EXPECT_EQ(mvp["file_summary"]["page_count"], 1);
  EXPECT_EQ(sections["metadata_diagnostics"]["available"], true);
  EXPECT_EQ(sections["structure_tree_summary"]["available"], false);
  EXPECT_NE(dump_json(sections["structure_tree_summary"]["warnings"]).find("SIGSEGV"),
            std::string::npos);
  EXPECT_EQ(sections["table_diagnostics_summary"]["available"], false);
  EXPECT_EQ(sections["level4_scan_facts"]["available"], true);
  EXPECT_EQ(sections["outlines_summary"]["available"], true);
  // Level 3 fails on the missing tree, with the report otherwise intact.
  EXPECT_EQ(report["levels"]["levels"][1]["achieved"], false);
}

// The status report of an analysed check: both types as a named download with the first
// page's picture cached beside the check; an unknown type is refused with the fixed text.
TEST_F(HttpTest, StatusReportDownloads) {
  auto c = client();
  const std::string id =
      upload("Bericht Mai.pdf", read_file(test::fixture("conforming_report.pdf")).value());
  ASSERT_EQ(wait_until_finished(id)["phase"], "done");
  for (const std::string type : {"pdfua", "wcag"}) {
    auto res = c.Get("/api/checks/" + id + "/status-report/pdf?type=" + type);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
    const std::string disposition = res->get_header_value("Content-Disposition");
    EXPECT_EQ(disposition.rfind("attachment; filename=\"Bericht-Mai__zelvora-" + type + "-", 0), 0u)
        << disposition;
    EXPECT_EQ(res->body.rfind("%PDF-", 0), 0u);
  }
  EXPECT_TRUE(fs::exists(dir.path() / "uploads" / (id + "_p1_d80.png")));
  auto refused = c.Get("/api/checks/" + id + "/status-report/pdf?type=html");
  EXPECT_EQ(refused->status, 422);
  EXPECT_EQ(body_of(refused)["detail"],
            "Unknown report type 'html'; expected one of ['pdfua', 'wcag'].");
  EXPECT_EQ(c.Get("/api/checks/0123456789abcdef/status-report/pdf")->status, 404);
}

// The findings of a check as downloads, directly and by export jobs that carry the level-1
// documentation; refusals of unknown formats, unknown jobs and early downloads.
TEST_F(HttpTest, FindingsDownloadsAndExportJobs) {
  auto c = client();
  const std::string id =
      upload("Bericht Mai.pdf", read_file(test::fixture("tagged_report.pdf")).value());
  ASSERT_EQ(wait_until_finished(id)["phase"], "done");
  const std::map<std::string, std::string> types = {{"pdf", "application/pdf"},
                                                    {"json", "application/json; charset=utf-8"},
                                                    {"csv", "text/csv; charset=utf-8"}};
  for (const auto &[format, type] : types) {
    auto res = c.Get("/api/checks/" + id + "/report/" + format);
    ASSERT_EQ(res->status, 200) << format << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), type);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    const std::string disposition = res->get_header_value("Content-Disposition");
    EXPECT_EQ(disposition.rfind("attachment; filename=\"Bericht-Mai__zelvora-befunde-", 0), 0u);
    EXPECT_EQ(disposition.substr(disposition.size() - format.size() - 2), "." + format + "\"");
  }
  EXPECT_EQ(body_of(c.Get("/api/checks/" + id + "/report/json"))["findings"]["sections"].size(),
            body_of(c.Get("/api/checks/" + id + "/findings"))["sections"].size());

  auto refused = c.Post("/api/checks/" + id + "/report/xlsx/start", "", "application/json");
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(body_of(refused)["detail"], "Format 'xlsx' nicht unterstützt.");
  EXPECT_EQ(c.Post("/api/checks/0123456789abcdef/report/csv/start", "", "application/json")->status,
            404);
  EXPECT_EQ(c.Get("/api/exports/unbekannt/progress")->status, 404);
  EXPECT_EQ(c.Get("/api/exports/unbekannt/download")->status, 409);

  const Json documentation = {{"audit_notes", "Geprüft am Bildschirm"},
                              {"manual_checks",
                               {{{"id", "S1-MAN-1"},
                                 {"title", "Lesereihenfolge"},
                                 {"status", "failed"},
                                 {"comment", "Spalten vertauscht"}}}}};
  auto started =
      c.Post("/api/checks/" + id + "/report/csv/start", documentation.dump(), "application/json");
  ASSERT_EQ(started->status, 200) << started->body;
  const std::string export_id = body_of(started)["export_id"];
  Json record;
  for (int i = 0; i < 400; ++i) {
    record = body_of(c.Get("/api/exports/" + export_id + "/progress"));
    if (record["phase"] == "done" || record["phase"] == "error") {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(record["phase"], "done") << record.dump();
  auto file = c.Get("/api/exports/" + export_id + "/download");
  ASSERT_EQ(file->status, 200);
  EXPECT_NE(file->body.find("# Prüfnotizen: Geprüft am Bildschirm\n"), std::string::npos);
  EXPECT_NE(file->body.find("Spalten vertauscht"), std::string::npos);
}

// The tag tree of a check in its four export formats.
TEST_F(HttpTest, StructureExports) {
  auto c = client();
  const std::string id =
      upload("Bericht Mai.pdf", read_file(test::fixture("tagged_report.pdf")).value());
  ASSERT_EQ(wait_until_finished(id)["phase"], "done");
  const std::map<std::string, std::string> types = {{"json", "application/json; charset=utf-8"},
                                                    {"csv", "text/csv; charset=utf-8"},
                                                    {"pdf", "application/pdf"},
                                                    {"html", "text/html; charset=utf-8"}};
  for (const auto &[format, type] : types) {
    auto res = c.Get("/api/checks/" + id + "/structure." + format + "?hide_spans=true");
    ASSERT_EQ(res->status, 200) << format << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), type);
    EXPECT_EQ(res->get_header_value("Content-Disposition")
                  .rfind("attachment; filename=\"Bericht-Mai__zelvora-strukturbaum-", 0),
              0u);
  }
  EXPECT_NE(c.Get("/api/checks/" + id + "/structure.csv")->body.find("Document"),
            std::string::npos);
  for (const char *format : {"json", "csv", "pdf", "html"}) {
    EXPECT_EQ(c.Get(std::string("/api/mock/structure.") + format)->status, 200) << format;
  }
  EXPECT_EQ(c.Get("/api/checks/" + id + "/structure.html?embed=true")
                ->get_header_value("Content-Disposition")
                .rfind("inline;", 0),
            0u);
}

// The command line analyses like the interface: once the interface's background work is in,
// `zelvora check --json` gives the same verdict, level statuses and counts for the same file.
TEST_F(HttpTest, CommandLineCountsEqualTheInterface) {
  auto c = client();
  for (const char *name : {"tagged_report.pdf", "conforming_report.pdf"}) {
    const std::string path = test::fixture(name).string();
    const std::string id = upload(name, read_file(path).value());
    ASSERT_EQ(wait_until_finished(id)["phase"], "done");
    Json extras;
    for (int i = 0; i < 600; ++i) {
      extras = body_of(c.Get("/api/checks/" + id + "/extras"));
      if (json_truthy(extras["complete"]) && json_truthy(extras["merged"])) {
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(json_truthy(extras["merged"])) << extras.dump();
    const Json overview = body_of(c.Get("/api/checks/" + id + "/overview"));
    const Json findings = body_of(c.Get("/api/checks/" + id + "/findings"));

    std::ostringstream out, err;
    const int code = cli::run_cli({"check", path, "--json"}, out, err);
    ASSERT_TRUE(code == 0 || code == 1) << err.str();
    const Json cli = Json::parse(out.str());
    EXPECT_EQ(code, overview["pdfua_status"] == "conform" ? 0 : 1) << name;
    EXPECT_EQ(cli["overview"]["pdfua_status"], overview["pdfua_status"]) << name;
    EXPECT_EQ(cli["overview"]["level_4"]["status"], overview["level_4"]["status"]) << name;
    ASSERT_EQ(cli["overview"]["quality_levels"].size(), overview["quality_levels"].size());
    for (size_t i = 0; i < overview["quality_levels"].size(); ++i) {
      EXPECT_EQ(cli["overview"]["quality_levels"][i]["status"],
                overview["quality_levels"][i]["status"])
          << name << " level " << overview["quality_levels"][i]["level"];
    }
    const Json &summary = cli["findings_summary"];
    EXPECT_EQ(summary["errors"], findings["error_count"]) << name;
    EXPECT_EQ(summary["hints"], findings["hint_count"]) << name;
    EXPECT_EQ(summary["open_unclassified"], findings["open_count"]) << name;
    EXPECT_EQ(summary["total_finding_types"], findings["total_finding_types"]) << name;
    EXPECT_EQ(summary["total_instances"], findings["total_instances"]) << name;
  }
}

// The documentation of the check steps as JSON and as the three downloads.
TEST_F(HttpTest, CheckDocumentation) {
  auto c = client();
  auto page = c.Get("/api/docs/checks");
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-store");
  const Json body = body_of(page);
  EXPECT_EQ(body["checks"][0]["id"], "S4-PDFUA");
  EXPECT_EQ(body["pac_difference_notes"].size(), 2u);
  const std::map<std::string, std::string> types = {{"json", "application/json; charset=utf-8"},
                                                    {"csv", "text/csv; charset=utf-8"},
                                                    {"pdf", "application/pdf"}};
  for (const auto &[format, type] : types) {
    auto res = c.Get("/api/docs/checks." + format);
    ASSERT_EQ(res->status, 200) << format;
    EXPECT_EQ(res->get_header_value("Content-Type"), type);
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(res->get_header_value("Content-Disposition")
                  .rfind("attachment; filename=\"zelvora__zelvora-pruefschritte-", 0),
              0u);
  }
  EXPECT_EQ(c.Get("/api/docs/checks.xml")->status, 404);
}

// The three views of analysed fixtures: their key orders, and overview and findings agree.
TEST_F(HttpTest, ViewsOfAnalysedChecks) {
  const auto keys = [](const Json &record) {
    std::vector<std::string> out;
    for (const auto &[key, value] : record.items()) {
      out.push_back(key);
    }
    return out;
  };
  auto c = client();
  for (const char *name : {"tagged_report.pdf", "conforming_report.pdf", "untagged.pdf"}) {
    SCOPED_TRACE(name);
    const std::string id = upload(name, read_file(test::fixture(name)).value());
    ASSERT_EQ(wait_until_finished(id)["phase"], "done");
    const auto get = [&](const std::string &view) {
      auto answer = c.Get("/api/checks/" + id + "/" + view);
      EXPECT_EQ(answer->status, 200) << answer->body;
      return body_of(answer);
    };
    const Json overview = get("overview");
    const Json findings = get("findings");
    const Json structure = get("structure");
    EXPECT_EQ(keys(overview),
              (std::vector<std::string>{
                  "pdfua_status", "pdfua_status_label", "pdfua_status_caveat", "active_profile",
                  "active_profile_label", "alternative_profile_status", "file_meta",
                  "quality_levels", "level_4", "findings_summary", "wcag_status", "pdf_health",
                  "engine_available", "engine_unavailable_reason", "validator_engine"}));
    EXPECT_EQ(overview["validator_engine"]["name"], "builtin");
    EXPECT_EQ(overview["validator_engine"]["complete"], true);
    EXPECT_EQ(keys(findings),
              (std::vector<std::string>{
                  "active_profile", "active_profile_label", "manual_profile_label",
                  "total_finding_types", "total_instances", "error_count", "hint_count",
                  "open_count", "sections", "pac_difference_notes", "ignored_items"}));
    EXPECT_EQ(keys(structure),
              (std::vector<std::string>{"active_profile", "active_profile_label", "file_name",
                                        "total_nodes", "nodes_with_findings", "root", "truncated",
                                        "truncated_at"}));
    const Json &summary = overview["findings_summary"];
    EXPECT_EQ(summary["total_finding_types"], findings["total_finding_types"]);
    EXPECT_EQ(summary["total_instances"], findings["total_instances"]);
    EXPECT_EQ(summary["errors"], findings["error_count"]);
    EXPECT_EQ(summary["hints"], findings["hint_count"]);
    const bool conforming = std::string(name) == "conforming_report.pdf";
    EXPECT_EQ(overview["pdfua_status"], conforming ? "conform" : "non_conform");
    EXPECT_EQ(overview["engine_available"], true);
    EXPECT_EQ(overview["quality_levels"].size(), 3u);
    EXPECT_EQ(overview["level_4"]["level"], 4);
    EXPECT_EQ(overview["level_4"]["status"], conforming ? "reached" : "open");
    EXPECT_FALSE(overview["level_4"]["requirements"].empty());
    EXPECT_EQ(overview["quality_levels"][0]["level"], 3);
    EXPECT_FALSE(overview["quality_levels"][0]["requirements"].empty());
    if (conforming) {
      // The LibreOffice export reaches levels 3 and 2 on real detectors; level 1 waits for
      // the review, which lists its manual steps.
      EXPECT_EQ(overview["quality_levels"][0]["status"], "reached");
      EXPECT_EQ(overview["quality_levels"][1]["status"], "reached");
      EXPECT_EQ(overview["quality_levels"][1]["requirements"].size(), 16u);
      EXPECT_EQ(overview["quality_levels"][2]["status"], "not_documented");
      EXPECT_EQ(overview["quality_levels"][2]["requirements"][0]["key"], "level_2_achieved");
    }
    EXPECT_EQ(overview["file_meta"]["file_name"], name);
    EXPECT_EQ(findings["pac_difference_notes"].size(), 2u);
    EXPECT_EQ(structure["root"]["id"], "doc");
    EXPECT_EQ(structure["file_name"], name);
    if (std::string(name) == "untagged.pdf") {
      EXPECT_EQ(structure["total_nodes"], 1);
      EXPECT_EQ(overview["file_meta"]["tagged"], false);
    } else {
      EXPECT_GT(structure["total_nodes"].get<int>(), 10);
      EXPECT_EQ(overview["file_meta"]["tagged"], true);
      EXPECT_EQ(overview["file_meta"]["language"], "de-DE");
    }
  }
}

// After the analysis the extra checks run in the background; polling shows them and merges their
// sections into the report once all have ended.
TEST_F(HttpTest, DeferredExtraChecksAndTreeText) {
  auto c = client();
  const std::string id = upload("a.pdf", read_file(test::fixture("tagged_report.pdf")).value());
  ASSERT_EQ(wait_until_finished(id)["phase"], "done");
  // A re-analysis while the extra checks run (its report replaces the first one).
  fs::remove(store->_report_path(id));
  ASSERT_EQ(c.Get("/api/checks/" + id + "/overview")->status, 200);
  Json extras;
  for (int i = 0; i < 600 && !json_truthy(json_member(extras, "merged")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    extras = body_of(c.Get("/api/checks/" + id + "/extras"));
  }
  ASSERT_EQ(extras["merged"], true) << extras.dump();
  EXPECT_EQ(extras["checks"].size(), 17u);
  for (const Json &check : extras["checks"]) {
    EXPECT_EQ(check["status"], "done") << check.dump();
  }
  const Json report = parse_json(read_file(store->_report_path(id)).value()).value();
  const Json &sections = report["extra_recommendations"];
  EXPECT_EQ(sections.size(), 16u);
  EXPECT_EQ(sections["note_reference_linking"]["findings"].size(), 1u);
  EXPECT_EQ(sections["toci_link_target"]["enabled"], true);
  // A rebuilt report (its file was deleted) gets the sections back at the next poll.
  fs::remove(store->_report_path(id));
  ASSERT_EQ(c.Get("/api/checks/" + id + "/overview")->status, 200);
  EXPECT_EQ(parse_json(read_file(store->_report_path(id)).value())
                .value()["extra_recommendations"]
                .size(),
            4u);
  EXPECT_EQ(body_of(c.Get("/api/checks/" + id + "/extras"))["merged"], true);
  EXPECT_EQ(parse_json(read_file(store->_report_path(id)).value()).value()["extra_recommendations"],
            sections);
  const Json text = body_of(c.Get("/api/checks/" + id + "/structure-text"));
  EXPECT_EQ(text["complete"], true);
  EXPECT_EQ(text["needed"], false);
  const auto missing = c.Get("/api/checks/0123456789abcdef/extras");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(body_of(missing)["detail"], "Prüfung nicht gefunden");
}

// The demonstration views: valid records of the real shapes, overview and findings agreeing.
TEST_F(HttpTest, DemonstrationViews) {
  auto c = client();
  const Json overview = body_of(c.Get("/api/mock/overview"));
  const Json findings = body_of(c.Get("/api/mock/findings"));
  const Json structure = body_of(c.Get("/api/mock/structure"));
  EXPECT_EQ(overview["findings_summary"]["total_finding_types"], findings["total_finding_types"]);
  EXPECT_EQ(overview["active_profile"], findings["active_profile"]);
  EXPECT_EQ(overview["quality_levels"].size(), 3u);
  EXPECT_GE(findings["sections"].size(), 2u);
  EXPECT_EQ(structure["root"]["id"], "doc");
  EXPECT_EQ(structure["root"]["children"].size(), 5u);
}

// Page images, embedded images and figure previews, made by workers and cached per check.
TEST_F(HttpTest, PageImagesAndPreviews) {
  auto c = client();
  const std::string id = upload("a.pdf", read_file(test::fixture("tagged_report.pdf")).value());
  ASSERT_EQ(wait_until_finished(id)["phase"], "done");
  const std::string png_magic = "\x89PNG";
  auto page = c.Get("/api/checks/" + id + "/pages/1.png");
  ASSERT_EQ(page->status, 200) << page->body;
  EXPECT_EQ(page->body.substr(0, 4), png_magic);
  EXPECT_EQ(page->get_header_value("Cache-Control"), "private, max-age=3600");
  const fs::path cache = dir.path() / "uploads" / (id + "_p1_d110.png");
  ASSERT_TRUE(fs::is_regular_file(cache));
  write_file_atomic(cache, "aus dem Zwischenspeicher");
  EXPECT_EQ(c.Get("/api/checks/" + id + "/pages/1.png")->body, "aus dem Zwischenspeicher");

  // The figure's image by the name the structure view gives.
  std::string image;
  std::vector<Json> stack = {body_of(c.Get("/api/checks/" + id + "/structure"))["root"]};
  while (!stack.empty() && image.empty()) {
    Json node = stack.back();
    stack.pop_back();
    if (node["image_xobject"].is_string()) {
      image = node["image_xobject"];
    }
    for (const Json &child : node["children"]) {
      stack.push_back(child);
    }
  }
  ASSERT_FALSE(image.empty());
  auto embedded = c.Get("/api/checks/" + id + "/pages/1/images/" + image);
  ASSERT_EQ(embedded->status, 200) << embedded->body;
  EXPECT_EQ(embedded->body.substr(0, 4), png_magic);
  for (const std::string &path :
       {"/api/preview/figure/" + id + "/1/0.png", "/api/preview/figure-page-thumb/" + id + "/1.png",
        "/api/preview/structure-figure/" + id + "/1/" + image + ".png"}) {
    auto preview = c.Get(path);
    EXPECT_EQ(preview->status, 200) << path << " " << preview->body;
    EXPECT_EQ(preview->body.substr(0, 4), png_magic) << path;
  }
  EXPECT_EQ(body_of(c.Get("/api/preview/figure/" + id + "/_debug"))["total_pages"], 1);

  const std::vector<std::tuple<std::string, int, std::string>> refusals = {
      {"/api/checks/" + id + "/pages/1.png?dpi=39", 422, ""},
      {"/api/checks/" + id + "/pages/1.png?dpi=201", 422, ""},
      {"/api/checks/" + id + "/pages/1.png?dpi=viel", 422, ""},
      {"/api/checks/" + id + "/pages/0.png", 400, "page must be >= 1"},
      {"/api/checks/" + id + "/pages/999.png", 404, "page index 998 out of range (0..0)"},
      {"/api/checks/" + id + "/pages/1/images/a$b", 400, "invalid xobject name"},
      {"/api/checks/" + id + "/pages/1/images/Nope", 404, "xobject not on this page"},
      {"/api/checks/" + id + "/pages/3/images/" + image, 404, "page out of range"},
      {"/api/checks/unbekannt123/pages/1.png", 404, "check not found"},
      {"/api/preview/figure/" + id + "/1/-1.png", 400, "idx must be >= 0"},
      {"/api/preview/figure/" + id + "/0/0.png", 400, "page must be >= 1"},
      {"/api/preview/figure-page-thumb/" + id + "/5.png", 404, "Kein Page-Thumb"},
      {"/api/preview/structure-figure/" + id + "/1/Nope.png", 404, "Kein Bild"},
      {"/api/preview/figure-page-thumb/unbekannt123/1.png", 404, "PDF nicht gefunden"},
  };
  for (const auto &[path, status, detail] : refusals) {
    auto answer = c.Get(path);
    EXPECT_EQ(answer->status, status) << path << " " << answer->body;
    if (!detail.empty()) {
      EXPECT_EQ(body_of(answer)["detail"], detail) << path;
    }
  }
}

// Hiding a card takes it out of the sections and the counts; showing it again brings it back.
TEST_F(HttpTest, IgnoreRoundTripAndRefusals) {
  auto c = client();
  const std::string id = upload("a.pdf", read_file(test::fixture("tagged_report.pdf")).value());
  ASSERT_EQ(wait_until_finished(id)["phase"], "done");
  const Json before = body_of(c.Get("/api/checks/" + id + "/findings"));
  ASSERT_FALSE(before["sections"].empty());
  const Json card = before["sections"][0]["items"][0];
  const std::string finding = card["id"];
  const std::string url = "/api/checks/" + id + "/ignored/" + finding;
  auto put = c.Put(url, R"({"reason":"Bewusst so gestaltet"})", "application/json");
  ASSERT_EQ(put->status, 200) << put->body;
  EXPECT_EQ(body_of(put)["finding_id"], finding);
  EXPECT_EQ(body_of(put)["reason"], "Bewusst so gestaltet");
  const Json after = body_of(c.Get("/api/checks/" + id + "/findings"));
  EXPECT_EQ(after["total_finding_types"], before["total_finding_types"].get<int>() - 1);
  ASSERT_EQ(after["ignored_items"].size(), 1u);
  EXPECT_EQ(after["ignored_items"][0]["id"], finding);
  EXPECT_EQ(after["ignored_items"][0]["ignored_reason"], "Bewusst so gestaltet");
  EXPECT_EQ(
      body_of(c.Get("/api/checks/" + id + "/overview"))["findings_summary"]["total_finding_types"],
      after["total_finding_types"]);
  const Json listed = body_of(c.Get("/api/checks/" + id + "/ignored"));
  ASSERT_EQ(listed["items"].size(), 1u);
  EXPECT_EQ(listed["items"][0]["finding_id"], finding);
  EXPECT_EQ(body_of(c.Delete(url))["removed"], true);
  EXPECT_EQ(body_of(c.Delete(url))["removed"], false);
  EXPECT_EQ(body_of(c.Get("/api/checks/" + id + "/findings"))["total_finding_types"],
            before["total_finding_types"]);

  const std::vector<std::tuple<std::string, std::string, std::string, int>> refusals = {
      {"PUT", url, R"({"reason":""})", 422},
      {"PUT", url, R"({"reason":")" + std::string(501, 'x') + R"("})", 422},
      {"PUT", url, R"({})", 422},
      {"PUT", "/api/checks/" + id + "/ignored/" + std::string(201, 'x'), R"({"reason":"x"})", 400},
      {"PUT", "/api/checks/unbekannt123/ignored/x", R"({"reason":"x"})", 404},
      {"DELETE", "/api/checks/unbekannt123/ignored/x", "", 404},
      {"GET", "/api/checks/bad$id/overview", "", 400},
      {"GET", "/api/checks/unbekannt123/findings", "", 404},
      {"GET", "/api/checks/unbekannt123/structure", "", 404},
  };
  for (const auto &[method, path, body, status] : refusals) {
    auto answer = method == "PUT"      ? c.Put(path, body, "application/json")
                  : method == "DELETE" ? c.Delete(path)
                                       : c.Get(path);
    EXPECT_EQ(answer->status, status) << method << " " << path;
    EXPECT_TRUE(body_of(answer).contains("detail")) << answer->body;
  }
  EXPECT_EQ(body_of(c.Get("/api/checks/unbekannt123/overview"))["detail"], "check not found");
  EXPECT_EQ(body_of(c.Get("/api/checks/bad$id/overview"))["detail"], "invalid check_id");
}

// Twenty findings hidden at the same moment: all twenty are kept.
TEST_F(HttpTest, ConcurrentHidingKeepsEveryEntry) {
  auto c = client();
  const std::string id = upload("a.pdf", test::make_pdf(1));
  ASSERT_EQ(wait_until_finished(id)["phase"], "done");
  std::vector<std::thread> writers;
  for (int i = 0; i < 20; ++i) {
    writers.emplace_back([&, i] {
      auto own = client();
      own.Put("/api/checks/" + id + "/ignored/befund-" + std::to_string(i), R"({"reason":"x"})",
              "application/json");
    });
  }
  for (auto &w : writers) {
    w.join();
  }
  EXPECT_EQ(body_of(c.Get("/api/checks/" + id + "/ignored"))["items"].size(), 20u);
}

// A corrupt cached report is rebuilt from the stored PDF; without both the answer is a clear
// 404, never an internal error.
TEST_F(HttpTest, CorruptOrDeletedReport) {
  auto c = client();
  const std::string id = upload("a.pdf", read_file(test::fixture("tagged_report.pdf")).value());
  ASSERT_EQ(wait_until_finished(id)["phase"], "done");
  write_file_atomic(store->_report_path(id), "{ kaputt");
  auto rebuilt = c.Get("/api/checks/" + id + "/overview");
  EXPECT_EQ(rebuilt->status, 200) << rebuilt->body;
  fs::remove(store->_report_path(id));
  fs::remove(store->_pdf_path(id));
  auto gone = c.Get("/api/checks/" + id + "/findings");
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(body_of(gone)["detail"], "check not found");
}

TEST_F(HttpTest, UploadRefusals) {
  auto c = client();
  const std::vector<std::tuple<std::string, std::optional<std::string>, int, std::string>> cases = {
      {"file", "report.pdf.txt", 400, "nur PDF-Dateien"},
      {"file", std::nullopt, 400, "nur PDF-Dateien"},
      {"anderes", "a.pdf", 422, ""}};
  for (const auto &[field, filename, status, detail] : cases) {
    auto res = c.Post("/api/checks", multipart(field, filename, "%PDF-1.7"), kMultipartType);
    EXPECT_EQ(res->status, status) << filename.value_or("(ohne Namen)");
    if (!detail.empty()) {
      EXPECT_EQ(body_of(res)["detail"], detail);
    }
  }
  EXPECT_EQ(c.Post("/api/checks", "x", "application/json")->status, 422);
  EXPECT_TRUE(stored_files().empty());
}

TEST_F(HttpTest, UploadLimitCountsTheFilesOwnBytes) {
  auto c = client();
  std::string content(MAX_UPLOAD_BYTES, '\0');
  auto exact = c.Post("/api/checks", multipart("file", "gross.pdf", content), kMultipartType);
  ASSERT_EQ(exact->status, 200) << exact->body;
  const std::string id = body_of(exact)["check_id"];
  EXPECT_EQ(fs::file_size(store->_pdf_path(id)), MAX_UPLOAD_BYTES);
  wait_until_finished(id);

  content.push_back('\0');
  auto over = client().Post("/api/checks", multipart("file", "gross.pdf", content), kMultipartType);
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(body_of(over)["detail"], "Datei ist größer als 104857600 Bytes");
  for (const auto &name : stored_files()) {
    EXPECT_TRUE(name.rfind(id, 0) == 0) << name << " left behind";
  }
}

TEST_F(HttpTest, AbortedUploadLeavesNothing) {
  const std::string head = std::string("--") + kBoundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; "
                           "filename=\"a.pdf\"\r\n\r\n" +
                           std::string(200000, 'x');
  raw("POST /api/checks HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: " + kMultipartType +
          "\r\nContent-Length: 5000000\r\n\r\n" + head,
      300ms);
  for (int i = 0; i < 100 && !stored_files().empty(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(stored_files().empty());
}

TEST_F(HttpTest, OpenLocal) {
  test::write_text(dir.path() / "doc.pdf", test::make_pdf(1));
  test::write_text(dir.path() / "notiz.txt", "x");
  fs::create_directories(dir.path() / "ordner.pdf");
  const fs::path huge = dir.path() / "riesig.pdf";
  test::write_text(huge, "");
  fs::resize_file(huge, MAX_UPLOAD_BYTES + 1); // sparse
  const std::vector<std::tuple<Json, int, Json>> cases = {
      {{{"path", (dir.path() / "notiz.txt").string()}}, 400, "nur PDF-Dateien"},
      {{{"path", "   "}}, 400, "nur PDF-Dateien"},
      {{{"path", (dir.path() / "fehlt.pdf").string()}}, 404, "Datei nicht gefunden"},
      {{{"path", (dir.path() / "ordner.pdf").string()}}, 404, "Datei nicht gefunden"},
      {{{"path", huge.string()}}, 413, "Datei ist größer als 104857600 Bytes"},
      {Json::object(), 422, nullptr},
      {{{"path", 5}}, 422, nullptr},
  };
  auto c = client();
  for (const auto &[body, status, detail] : cases) {
    auto res = c.Post("/api/checks/open-local", body.dump(), "application/json");
    EXPECT_EQ(res->status, status) << body.dump();
    if (!detail.is_null()) {
      EXPECT_EQ(body_of(res)["detail"], detail) << body.dump();
    }
  }
  EXPECT_TRUE(stored_files().empty());

  auto ok =
      c.Post("/api/checks/open-local", Json{{"path", " ~/doc.pdf "}}.dump(), "application/json");
  ASSERT_EQ(ok->status, 200) << ok->body;
  const Json answer = body_of(ok);
  EXPECT_EQ(answer["pdf_name"], "doc.pdf");
  EXPECT_EQ(wait_until_finished(answer["check_id"])["phase"], "done");
}

TEST_F(HttpTest, ProgressIdsAndUnknownChecks) {
  auto c = client();
  for (const char *path : {"/api/checks/a.b/progress", "/api/checks/a/b/progress",
                           "/api/checks/..%2Fx/progress", "/api/checks/a%20b/progress"}) {
    auto res = c.Get(path);
    EXPECT_EQ(res->status, 400) << path;
    EXPECT_EQ(body_of(res)["detail"], "invalid check_id") << path;
  }
  auto unknown = c.Get("/api/checks/cli-0123456789ab/progress");
  EXPECT_EQ(unknown->status, 200);
  EXPECT_EQ(body_of(unknown),
            (Json{{"phase", "unknown"}, {"phase_label_de", "Status unbekannt"}, {"percent", 0}}));
}

// Refusals and progress labels follow the request language of the settings.
TEST_F(HttpTest, RefusalsAndProgressSpeakTheRequestLanguage) {
  auto c = client();
  ASSERT_EQ(c.Put("/api/locale", Json{{"language", "en"}}.dump(), "application/json")->status, 200);
  auto upload = c.Post("/api/checks", multipart("file", "a.txt", "x"), kMultipartType);
  EXPECT_EQ(body_of(upload)["detail"], "PDF files only");
  auto missing =
      c.Post("/api/checks/open-local", Json{{"path", (dir.path() / "fehlt.pdf").string()}}.dump(),
             "application/json");
  EXPECT_EQ(body_of(missing)["detail"], "File not found");
  EXPECT_EQ(body_of(c.Get("/api/checks/cli-0123456789ab/progress"))["phase_label_de"],
            "Status unknown");
  test::write_text(dir.path() / "doc.pdf", test::make_pdf(1));
  auto ok = c.Post("/api/checks/open-local",
                   Json{{"path", (dir.path() / "doc.pdf").string()}}.dump(), "application/json");
  ASSERT_EQ(ok->status, 200);
  const std::string id = body_of(ok)["check_id"];
  EXPECT_EQ(wait_until_finished(id)["phase"], "done");
  EXPECT_EQ(body_of(c.Get("/api/checks/" + id + "/progress"))["phase_label_de"], "Done");
}

TEST_F(HttpTest, HealthAnswersEveryField) {
  test::ScopedEnv path("PATH", (dir.path() / "leer").string());
  services::_reset_status_cache();
  auto res = client().Get("/api/health");
  services::_reset_status_cache();
  ASSERT_EQ(res->status, 200);
  const Json body = body_of(res);
  std::vector<std::string> keys;
  for (const auto &item : body.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys,
            (std::vector<std::string>{"status", "tool_version", "api_version", "verapdf_available",
                                      "verapdf_version", "verapdf_path", "java_available",
                                      "java_path", "validator_engine", "validator_version"}));
  EXPECT_EQ(body["status"], "ok");
  EXPECT_EQ(body["tool_version"], "2.1.3");
  EXPECT_EQ(body["api_version"], "1");
  EXPECT_EQ(body["java_available"], false);
  EXPECT_EQ(body["validator_engine"], "builtin"); // no veraPDF here: the built-in engine
}

TEST_F(HttpTest, StaticFilesAndDocs) {
  auto c = client();
  auto css = c.Get("/static/css/main.css");
  ASSERT_EQ(css->status, 200);
  EXPECT_EQ(css->get_header_value("Cache-Control"), "no-cache, no-store, must-revalidate");
  auto docs = c.Get("/docs");
  ASSERT_EQ(docs->status, 200);
  EXPECT_NE(docs->body.find("/api/checks/{check_id}/progress"), std::string::npos);
  EXPECT_NE(docs->body.find("zelvora-pdf API"), std::string::npos);
  auto missing = c.Get("/api/gibt-es-nicht");
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(body_of(missing)["detail"], "Not Found");
}

TEST(EntryPage, VersionsAssetPathsAndReportsAMissingBundle) {
  test::TempDir root;
  test::write_text(root.path() / "zelvora_web/index.html",
                   "<link href=\"/static/css/main.css\"><link href=\"/static/css/main.css\">"
                   "<script src=\"/static/js/main.js\"></script>");
  test::write_text(root.path() / "zelvora_web/static/css/main.css", "body{}");
  const auto css_time = std::chrono::file_clock::to_sys(
      fs::last_write_time(root.path() / "zelvora_web/static/css/main.css"));
  const std::string token = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(css_time.time_since_epoch()).count());
  test::ScopedEnv env("ZELVORA_RESOURCE_ROOT", root.path().string());
  services::ProgressStore progress;
  services::BackgroundTasks tasks;
  services::CheckStore store({root.path() / "uploads"}, progress, tasks, services::_analyze_pdf);
  auto app = create_app(store);
  const int port = app->server().bind_loopback(0);
  std::thread t([&] { app->server().listen_after_bind(); });
  while (!app->server().is_running()) {
    std::this_thread::sleep_for(5ms);
  }
  httplib::Client c("127.0.0.1", port);
  auto page = c.Get("/");
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<link href=\"/static/css/main.css?v=" + token +
                            "\"><link href=\"/static/css/main.css?v=" + token +
                            "\"><script src=\"/static/js/main.js?v=1\"></script>");
  EXPECT_EQ(page->get_header_value("Cache-Control"), "no-cache, no-store, must-revalidate");
  fs::remove(root.path() / "zelvora_web/index.html");
  auto gone = c.Get("/");
  EXPECT_EQ(gone->status, 503);
  EXPECT_EQ(gone->body, "zelvora_web/index.html not found – UI bundle missing.");
  app->server().stop();
  t.join();
}

// A tagged one-page PDF 2.0 whose metadata declare PDF/UA part `part`; its structure holds one
// H element, which PDF/UA-2 does not allow.
std::string declaring_pdf(const std::string &part) {
  const std::string xmp =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "rdf:about=\"\" xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\"><pdfuaid:part>" +
      part +
      "</pdfuaid:part><pdfuaid:rev>2024</pdfuaid:rev></rdf:Description></rdf:RDF>"
      "</x:xmpmeta><?xpacket end=\"w\"?>";
  test::PdfBuilder b;
  const int cat = b.add("");
  const int pages = b.add("");
  const std::string content = "/P <</MCID 0>> BDC BT /F1 12 Tf 72 720 Td (Titel) Tj ET EMC";
  const int stream = b.add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                           content + "\nendstream");
  const int page = b.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
                         std::to_string(stream) +
                         " 0 R /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 "
                         "/BaseFont /Helvetica >> >> >> /StructParents 0 >>");
  const int heading = b.add("");
  const int root =
      b.add("<< /Type /StructTreeRoot /K [" + std::to_string(heading) +
            " 0 R] /ParentTree << /Nums [0 [" + std::to_string(heading) + " 0 R]] >> >>");
  b.set(heading, "<< /Type /StructElem /S /H /P " + std::to_string(root) + " 0 R /Pg " +
                     std::to_string(page) + " 0 R /K 0 >>");
  const int metadata = b.add("<< /Type /Metadata /Subtype /XML /Length " +
                             std::to_string(xmp.size()) + " >>\nstream\n" + xmp + "\nendstream");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  b.set(cat, "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot " + std::to_string(root) +
                 " 0 R /Metadata " + std::to_string(metadata) +
                 " 0 R /MarkInfo << /Marked true >> /Lang (de) >>");
  return b.build(cat);
}

// A document that declares PDF/UA-2 is validated against it as well: the overview has its
// status line, the findings a section of their own with the places; the levels keep their
// PDF/UA-1 basis. A document that declares PDF/UA-1 shows neither.
TEST_F(HttpTest, DocumentsDeclaringPdfUa2AreValidatedAgainstItToo) {
  auto c = client();
  const std::string ua2 = upload("ua2.pdf", declaring_pdf("2"));
  ASSERT_EQ(wait_until_finished(ua2)["phase"], "done");
  const Json overview = body_of(c.Get("/api/checks/" + ua2 + "/overview"));
  const Json &status = overview["pdfua2_status"];
  EXPECT_EQ(status["status"], "non_conform") << status.dump();
  EXPECT_GE(status["failed_rule_count"].get<int>(), 2); // H itself, and H at the root
  EXPECT_EQ(status["engine"]["name"], "builtin");
  EXPECT_EQ(overview["level_4"]["requirements"].size() > 0, true);
  const Json findings = body_of(c.Get("/api/checks/" + ua2 + "/findings"));
  const Json *section = nullptr;
  for (const Json &s : findings["sections"]) {
    if (s["section"] == "pdfua2") {
      section = &s;
    }
  }
  ASSERT_NE(section, nullptr) << findings.dump().substr(0, 400);
  std::map<std::string, Json> cards;
  for (const Json &card : (*section)["items"]) {
    cards[card["id"].get<std::string>()] = card;
  }
  ASSERT_TRUE(cards.count("pdfua2-8-2-5-12-1")) << section->dump().substr(0, 600);
  const Json &h = cards["pdfua2-8-2-5-12-1"];
  EXPECT_EQ(h["standards"][0]["standard"], "ISO 14289-2:2024");
  EXPECT_FALSE(h["title"].get<std::string>().empty());
  ASSERT_EQ(h["locations"].size(), 1u);
  EXPECT_EQ(h["locations"][0]["detail"], "Document uses H structure type");
  ASSERT_TRUE(cards.count("pdfua2-Table-5-StructTreeRoot-H-1"));
  EXPECT_NE(cards["pdfua2-Table-5-StructTreeRoot-H-1"]["title"].get<std::string>().find("H"),
            std::string::npos);

  const std::string ua1 = upload("ua1.pdf", declaring_pdf("1"));
  ASSERT_EQ(wait_until_finished(ua1)["phase"], "done");
  EXPECT_FALSE(body_of(c.Get("/api/checks/" + ua1 + "/overview")).contains("pdfua2_status"));
  const Json ua1_findings = body_of(c.Get("/api/checks/" + ua1 + "/findings"));
  for (const Json &s : ua1_findings["sections"]) {
    EXPECT_NE(s["section"], "pdfua2");
  }
  const Json ua1_report = store->_load_cached_raw(ua1).value();
  EXPECT_FALSE(ua1_report["mvp_report"]["sections"].contains("pdfua2_validation"));
  // Only a document that declares PDF/UA-2 costs the extra worker.
  const auto ran_pdfua2 = [](const Json &report) {
    for (const Json &job : report["diagnostics"]["worker_jobs"]) {
      if (job["job"] == "mvp_diagnostic_report._safe_run_pdfua2") {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(ran_pdfua2(store->_load_cached_raw(ua2).value()));
  EXPECT_FALSE(ran_pdfua2(ua1_report));

  // A validation that crashed is "nicht prüfbar" with its reason, never "erfüllt".
  test::ScopedEnv crash("ZELVORA_TEST_CRASH_JOB", "mvp_diagnostic_report._safe_run_pdfua2");
  const std::string crashed = upload("ua2-crash.pdf", declaring_pdf("2") + "% another file\n");
  ASSERT_EQ(wait_until_finished(crashed)["phase"], "done");
  const Json crashed_status =
      body_of(c.Get("/api/checks/" + crashed + "/overview"))["pdfua2_status"];
  EXPECT_EQ(crashed_status["status"], "not_checkable") << crashed_status.dump();
  EXPECT_NE(crashed_status["reason"].get<std::string>().find("nicht zu Ende gekommen"),
            std::string::npos);
}

} // namespace
} // namespace zelvora::api
