/*
 * Implements the fuzz targets declared in the header: each takes raw bytes and feeds them to one
 * part of the program, first writing them to a per-process scratch folder when that part reads
 * from a path. Every result is discarded, so a target only has to return without crashing, hanging
 * or leaking. The PDF targets read at most kPages pages and pass time or size limits where the
 * called functions take them. http_request keeps one in-process service on a loopback port for the
 * rest of the process. targets() gives the seven targets by name, and those names are the folder
 * names the regression test reads kept inputs from.
 */
#include "fuzz_targets.hpp"

#include "app.hpp"
#include "checks/locales.hpp"
#include "pdf/content.hpp"
#include "pdf/content_scan.hpp"
#include "pdf/decode_budget.hpp"
#include "pdf/font_facts.hpp"
#include "pdf/level4_scans.hpp"
#include "pdf/tag_tree.hpp"
#include "services/check_store.hpp"
#include "services/subprocess_worker.hpp"
#include "services/user_settings.hpp"
#include "util/json.hpp"
#include "validator/engine.hpp"

#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace zelvora::fuzz {

namespace {

namespace fs = std::filesystem;

// One scratch folder per process (fuzzers run several processes side by side).
const fs::path &scratch() {
  // Built once on the first call, as a function-local static, and named with the process id so
  // that parallel fuzzing processes never share files. /dev/shm is used when it exists, otherwise
  // the system temporary folder.
  static const fs::path dir = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("zelvora-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Truncates and overwrites scratch()/name with the input, then returns the path. Each target
// passes its own file name.
std::string written(std::string_view input, const char *name) {
  const fs::path path = scratch() / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(input.data(), static_cast<std::streamsize>(input.size()));
  return path.string();
}

constexpr int kPages = 5; // pages read per input: enough for every kind of page object

} // namespace

void pdf_document(std::string_view input) {
  const std::string path = written(input, "document.pdf");
  auto opened = pdf::Document::open(path);
  // open returns a variant, and only the unique_ptr alternative is an opened document. Any other
  // alternative is a refusal, which is an acceptable outcome for the target.
  if (auto *doc = std::get_if<std::unique_ptr<pdf::Document>>(&opened)) {
    // min with kPages bounds the loop, and a page count of zero runs no iteration.
    for (int p = 1; p <= std::min((*doc)->page_count(), kPages); ++p) {
      for (const pdf::Object &annot : (*doc)->annotations(p)) {
        (void)annot.get("Contents").text();
      }
    }
    (void)(*doc)->warnings();
  }
  pdf::ExtractionOptions options;
  // A two-second text budget bounds the time one input can spend in text extraction.
  options.text_budget_s = 2.0;
  (void)pdf::extract_structure_tree_from_pdf(path, options);
  (void)pdf::scan_outlines(path);
}

void pdf_content(std::string_view input) {
  const std::string path = written(input, "content.pdf");
  auto opened = pdf::Document::open(path);
  if (auto *doc = std::get_if<std::unique_ptr<pdf::Document>>(&opened)) {
    // The guard is built over the opened document, and each page's check_page runs before that
    // page's streams are read.
    pdf::DecodeGuard guard(**doc);
    for (int p = 1; p <= std::min((*doc)->page_count(), kPages); ++p) {
      (void)guard.check_page(p, true);
      for (const pdf::Object &part : (*doc)->page(p).get("Contents").as_list()) {
        // Each content stream is decoded with a cap of 8u << 20 = 8,388,608 bytes. An empty
        // optional means the part is skipped.
        if (const auto data = part.stream_data(8u << 20)) {
          // The callback returns true for every operator it is handed.
          pdf::scan_content(*data, [](std::string_view, const auto &) { return true; });
        }
      }
    }
  }
  if (auto reader = pdf::ContentReader::open(path)) {
    for (int p = 1; p <= std::min(reader->page_count(), kPages); ++p) {
      (void)reader->read_page(p, std::chrono::steady_clock::now() + std::chrono::seconds(2));
    }
  }
}

void pdf_validator(std::string_view input) {
  const std::string path = written(input, "validate.pdf");
  // The same file is validated under both profiles, and each result is turned into report XML.
  for (const validator::Profile profile : {validator::Profile::ua1, validator::Profile::ua2}) {
    validator::ValidateOptions options;
    options.profile = profile;
    (void)validator::write_report_xml(validator::validate_pdf(path, options));
  }
}

void font_data(std::string_view input) {
  (void)pdf::parse_to_unicode(input, 1u << 16);
  (void)pdf::truetype_cmaps(input);
  (void)pdf::is_predefined_cmap(input);
  (void)pdf::agl_unicode(input);
}

void json_body(std::string_view input) {
  if (const auto parsed = parse_json(input)) {
    (void)dump_json(*parsed);
  }
}

void yaml_and_settings(std::string_view input) {
  try {
    (void)services::yaml_file_to_json(written(input, "texts.yaml"));
  } catch (const std::exception &) {
    // a refusal of a malformed file is the expected answer
  }
  (void)services::load_settings(fs::path(written(input, "settings.json")));
}

namespace {

// A service on a loopback port of its own, whose analyses do nothing (no workers).
struct Service {
  // Fields are declared in the order they must be built: progress and tasks before the store that
  // takes them, and the store before the app that serves it.
  services::ProgressStore progress;
  services::BackgroundTasks tasks;
  std::unique_ptr<services::CheckStore> store;
  std::unique_ptr<api::App> app;
  std::thread thread;
  int port = 0;

  // Points HOME and the worker executable into the scratch folder before any store is built. No
  // file named no-worker is ever written there.
  Service() {
    ::setenv("HOME", (scratch() / "home").c_str(), 1);
    services::set_worker_executable(scratch() / "no-worker");
    services::CheckStore::Options options;
    options.dir = scratch() / "home" / "uploads";
    // A 0.1 s cache wait keeps requests that wait on an analysis short.
    options.cache_wait_seconds = 0.1;
    // The analysis callback ignores its arguments and returns an empty object, so no analysis work
    // is done.
    store = std::make_unique<services::CheckStore>(
        options, progress, tasks,
        [](services::CheckStore &, const std::string &, const std::optional<std::string> &,
           const std::optional<std::string> &) { return Json::object(); });
    app = api::create_app(*store);
    // Binding port 0 lets the system choose a free port, and the port actually bound is kept for
    // the clients.
    port = app->server().bind_loopback(0);
    thread = std::thread([this] { app->server().listen_after_bind(); });
    // Waits up to 400 × 5 ms = 2 s for the listening thread to report is_running.
    for (int i = 0; i < 400 && !app->server().is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
};

} // namespace

void http_request(std::string_view input) {
  // Created on the first call with new and never deleted, so no destructor runs at exit;
  // destroying a still-joinable std::thread would end the program.
  static Service *service = new Service(); // lives as long as the process
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(service->port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // When connect fails nothing is sent, and the socket is closed either way.
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the fuzzing process.
    [[maybe_unused]] const auto sent = ::send(fd, input.data(), input.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    // Closing the write side marks the request as complete. The reads then drain the answer until
    // the server closes, an error occurs, or the 2 s receive timeout passes.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[8192];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  ::close(fd);
}

const std::vector<NamedTarget> &targets() {
  // A static list, so the name strings and function pointers stay valid for the whole process.
  static const std::vector<NamedTarget> all = {
      {"pdf_document", pdf_document},   {"pdf_content", pdf_content},
      {"pdf_validator", pdf_validator}, {"font_data", font_data},
      {"json_body", json_body},         {"yaml_and_settings", yaml_and_settings},
      {"http_request", http_request},
  };
  return all;
}

} // namespace zelvora::fuzz
