// The desktop launcher: its parts without a window, and the application as a whole process,
// in a window on a virtual display (Xvfb) and in browser mode.
#include "launcher.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/process.hpp"
#include "app.hpp"

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <httplib.h>
#include <map>
#include <mutex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zelvora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Paths to the built application, the command-line program and the artifacts folder, fixed at
// build time through these macros.
const fs::path kApp = ZELVORA_APP_EXE;
const fs::path kCli = ZELVORA_CLI_EXE;
const fs::path kArtifacts = ZELVORA_ARTIFACTS;

// A child process with its standard output and error collected as they come.
class Child {
public:
  // Forks. The child sends both standard output and standard error into one pipe, sets the given
  // variables on top of the inherited environment, and execs argv[0] looked up on PATH, ending
  // with 127 if exec fails. The parent closes the write end, so the reader sees end of file once
  // every holder of that end has exited.
  Child(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env) {
    int out[2];
    if (::pipe(out) != 0) {
      throw std::runtime_error("pipe");
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      for (const auto &[name, value] : env) {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
      std::vector<char *> args;
      for (const auto &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // Appends each chunk under mutex_ until end of file, closes the read end, then sets closed_.
    // output() copies the text under the same mutex.
    reader_ = std::thread([this, fd = out[0]] {
      char buffer[4096];
      for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<size_t>(n));
      }
      ::close(fd);
      closed_ = true;
    });
  }
  // A process that wait_exit never saw end is killed and reaped here. The reader is joined after
  // that, which returns once the pipe reaches end of file.
  ~Child() {
    if (!exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    reader_.join();
  }
  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // Polls every 50 ms until `ready` accepts the collected output or the limit passes. It then asks
  // once more, so output that arrives right at the deadline still counts.
  bool wait_for(const std::function<bool(const std::string &)> &ready,
                std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (ready(output())) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return ready(output());
  }
  // The exit code, or -1 when the process did not end normally within the limit.
  int wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      // WNOHANG only collects an exit that has already happened, so the loop can keep polling
      // against the deadline.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // Gives the reader up to 100 × 20 ms = 2 s to reach end of file, so that output() holds
        // everything the process wrote.
        for (int i = 0; i < 100 && !closed_; ++i) { // the last output is read
          std::this_thread::sleep_for(20ms);
        }
        // A process ended by a signal gives -1, the same value as a timeout. Once exited_ is set,
        // the destructor no longer kills anything.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }
  void signal(int number) { ::kill(pid_, number); }

private:
  pid_t pid_ = -1;
  bool exited_ = false;
  // Atomic because the reader thread writes it while wait_exit reads it, without the mutex.
  std::atomic<bool> closed_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

// A virtual display for the window tests.
class VirtualDisplay {
public:
  // Leaves the name empty when Xvfb is not on PATH, the pipe cannot be made, or Xvfb writes no
  // number before closing. The window tests skip on an empty name.
  VirtualDisplay() {
    if (!find_on_path("Xvfb")) {
      return;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24", "-nolisten",
               "tcp", static_cast<char *>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    // Reads one byte at a time up to the first newline, which ends the display number.
    while (::read(fds[0], &c, 1) == 1 && c != '\n') {
      number.push_back(c);
    }
    ::close(fds[0]);
    if (!number.empty()) {
      // DISPLAY takes the ":N" form.
      display_ = ":" + number;
    }
  }
  ~VirtualDisplay() {
    // Only a successful fork leaves a positive pid, so a missing Xvfb leaves nothing to stop.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string &name() const { return display_; }

private:
  pid_t pid_ = -1;
  std::string display_;
};

// Stub HTTP servers that answer 200 on the launcher's ports and record every request.
class PortSquatters {
public:
  // Starts one server for each port from first to last inclusive. A port that cannot be bound
  // clears ok_ and is skipped, so tests assert ok() before relying on the squatters.
  explicit PortSquatters(int first, int last) {
    for (int port = first; port <= last; ++port) {
      auto server = std::make_unique<api::HttpServer>(); // takes ports left in TIME_WAIT
      // Requests arrive on the servers' own threads, so each target is recorded under the mutex.
      // Every path gets a plain-text answer.
      server->Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(mutex_);
        requests_.push_back(req.target);
        res.set_content("fremd", "text/plain");
      });
      if (server->bind_loopback(port) != port) {
        ok_ = false;
        continue;
      }
      threads_.emplace_back([s = server.get()] { s->listen_after_bind(); });
      // Each server must be listening before the next port is taken, so the launcher never finds a
      // port bound but silent.
      while (!server->is_running()) {
        std::this_thread::sleep_for(2ms);
      }
      servers_.push_back(std::move(server));
    }
  }
  // All servers are stopped before any thread is joined, which lets each listen_after_bind return.
  ~PortSquatters() {
    for (auto &s : servers_) {
      s->stop();
    }
    for (auto &t : threads_) {
      t.join();
    }
  }
  bool ok() const { return ok_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

private:
  bool ok_ = true;
  std::vector<std::unique_ptr<api::HttpServer>> servers_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A port counts as free when a probe server can bind it right now. The answer can go stale as soon
// as the probe releases the port.
bool port_free(int port) {
  api::HttpServer probe; // releases the port again when it goes
  return probe.bind_loopback(port) == port;
}

// A $BROWSER program that writes the address it is given to `record`.
fs::path browser_recorder(const fs::path &dir) {
  const fs::path script = dir / "browser.sh";
  // The script writes its first argument, with no trailing newline, to opened.txt in the same
  // folder. owner_all makes it executable.
  test::write_text(script,
                   "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (dir / "opened.txt").string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// --- without a window ------------------------------------------------------------------------

TEST(LauncherParts, AddressesAndThePdfGivenAtStart) {
  // Spaces, non-ASCII characters and "#" in the path are percent-encoded as UTF-8 (space to %20, ä
  // to %C3%A4, # to %23), while slashes stay. The last argument becomes the _cb value.
  EXPECT_EQ(launcher::load_address(8001, fs::path("/home/a b/Bericht ä#1.pdf"), 1700000000),
            "http://127.0.0.1:8001/?open=/home/a%20b/Bericht%20%C3%A4%231.pdf&_cb=1700000000");
  // Without a PDF, the address carries only the _cb parameter.
  EXPECT_EQ(launcher::load_address(8000, std::nullopt, 5), "http://127.0.0.1:8000/?_cb=5");

  test::TempDir dir;
  test::write_text(dir.path() / "notiz.odt", "x");
  test::write_text(dir.path() / "Bericht.PDF", "%PDF-1.7");
  // The option, the .odt file and the missing .pdf are passed over. The existing file whose
  // extension is .PDF in capitals is chosen, so the extension match ignores case.
  const auto chosen = launcher::pdf_to_open({"--verbose", (dir.path() / "notiz.odt").string(),
                                             (dir.path() / "fehlt.pdf").string(),
                                             (dir.path() / "Bericht.PDF").string()});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, dir.path() / "Bericht.PDF");
  // With no qualifying argument, the result is an empty optional.
  EXPECT_FALSE(launcher::pdf_to_open({(dir.path() / "notiz.odt").string()}));
}

TEST(LauncherParts, InstallerImageOnMacOs) {
  EXPECT_TRUE(launcher::is_translocated(
      "/private/var/folders/x/AppTranslocation/ABC/d/ZelvoraPDF.app/Contents/MacOS/zelvora-pdf"));
  EXPECT_FALSE(
      launcher::is_translocated("/Applications/ZelvoraPDF.app/Contents/MacOS/zelvora-pdf"));
  const std::string text = launcher::install_warning_text("2.1.3");
  EXPECT_EQ(text.rfind("ZelvoraPDF wurde nicht richtig installiert.\n\n", 0), 0u);
  EXPECT_TRUE(contains(text, "„ZelvoraPDF-macOS-arm64-2.1.3.dmg“"));
  // An empty version puts an ellipsis in place of the version in the installer image name.
  EXPECT_TRUE(contains(launcher::install_warning_text(""), "arm64-….dmg"));
}

TEST(LauncherParts, BannerNamesServerAndJava) {
  std::ostringstream with;
  launcher::print_banner(with, 8003, fs::path("/opt/zelvora/jre"), {true, "openjdk 17"});
  EXPECT_EQ(with.str(), std::string(60, '=') +
                            "\n  ZelvoraPDF — lokale Barrierefreiheits-Prüfung\n  Server: "
                            "http://127.0.0.1:8003/\n  Bundled JRE: /opt/zelvora/jre\n  Java: OK — "
                            "openjdk 17\n" +
                            std::string(60, '=') + "\n");
  std::ostringstream without;
  // Without Java, the banner carries a warning that quotes the given reason in parentheses.
  launcher::print_banner(without, 8000, std::nullopt, {false, "java-Binary nicht im PATH"});
  EXPECT_TRUE(contains(without.str(), "  [!] Java nicht gefunden — veraPDF-Prüfung wird nicht\n"
                                      "      funktionieren (java-Binary nicht im PATH).\n"
                                      "      Bitte Adoptium Temurin 11+ installieren:\n"));
}

TEST(LauncherParts, PortChoiceKeepsThePortAndFallsBack) {
  // The test needs 8000 and 8001 free before it starts, otherwise it is skipped rather than
  // failed.
  if (!port_free(8000) || !port_free(8001)) {
    GTEST_SKIP() << "ports 8000/8001 are in use on this machine";
  }
  {
    PortSquatters first(8000, 8000);
    ASSERT_TRUE(first.ok());
    api::HttpServer server;
    std::ostringstream out, err;
    // With 8000 taken, the choice falls back to 8001 and says so on the out stream, not on err.
    EXPECT_EQ(launcher::choose_port(server, out, err), 8001);
    EXPECT_EQ(out.str(), "[ZelvoraPDF] Port 8000 belegt, weiche auf 8001 aus.\n");
    // choose_port leaves 8001 bound in `server`, so the probe fails. That is how the port is kept
    // until serving starts.
    EXPECT_FALSE(port_free(8001)); // still held: nobody can take it before serving starts
  }
  PortSquatters all(8000, 8010);
  ASSERT_TRUE(all.ok());
  api::HttpServer server;
  std::ostringstream out, err;
  // With every port from 8000 to 8010 taken, the result is 0 and the message goes to the error
  // stream.
  EXPECT_EQ(launcher::choose_port(server, out, err), 0);
  EXPECT_EQ(err.str(), "[ZelvoraPDF] Keine freien Ports zwischen 8000 und 8010 gefunden. Bitte "
                       "andere Anwendungen schliessen und neu starten.\n");
}

TEST(LauncherParts, BrowserFromTheEnvironment) {
  test::TempDir dir;
  const fs::path recorder = browser_recorder(dir.path());
  {
    // BROWSER is set only for this call; the scope restores it afterwards.
    test::ScopedEnv browser("BROWSER", recorder.string());
    EXPECT_TRUE(launcher::open_in_browser("http://127.0.0.1:8000/?_cb=1"));
  }
  std::string opened;
  // The file is polled for up to 100 × 20 ms = 2 s, because the script may finish after
  // open_in_browser has returned.
  for (int i = 0; i < 100 && opened.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    opened = read_file(dir.path() / "opened.txt").value_or("");
  }
  EXPECT_EQ(opened, "http://127.0.0.1:8000/?_cb=1");
  test::ScopedEnv missing("BROWSER", "/gibt/es/nicht");
  // A BROWSER that names no program makes open_in_browser return false.
  EXPECT_FALSE(launcher::open_in_browser("http://127.0.0.1:8000/"));
}

// --- the whole process -----------------------------------------------------------------------

TEST(Launcher, HeadlessServesOnLoopbackAndStopsCleanlyOnSigterm) {
  test::TempDir home;
  // The debug log level makes the service log each request, which the test waits for below.
  Child app({kApp.string(), "--headless"},
            {{"HOME", home.path().string()}, {"ZELVORA_LOG_LEVEL", "debug"}});
  // The Java line comes after the Server line in the banner, so once "Java" appears the port can
  // be read.
  ASSERT_TRUE(app.wait_for([](const std::string &o) { return contains(o, "Java"); }, 20s))
      << app.output();
  const std::string out = app.output();
  const size_t at = out.find("  Server: http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << out;
  const int port = std::atoi(out.c_str() + at + 27);
  EXPECT_GE(port, 8000);
  EXPECT_LE(port, 8010);
  httplib::Client client("127.0.0.1", port);
  auto health = client.Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // The request log line shows the health request passed through the service's request logging.
  EXPECT_TRUE(app.wait_for(
      [](const std::string &o) { return contains(o, "[ZelvoraPDF] GET /api/health 200"); }, 5s));
  app.signal(SIGTERM);
  // SIGTERM must end the service with exit code 0 and the message naming signal 15.
  EXPECT_EQ(app.wait_exit(10s), 0);
  EXPECT_TRUE(contains(app.output(), "[ZelvoraPDF] Signal 15 empfangen, beende Server …"));
}

// A process that ends within a second (a zombie left to the system's first process counts).
bool process_ended(pid_t pid) {
  // Polls up to 50 × 20 ms = 1 s before the final answer.
  for (int i = 0; i < 50 && test::process_alive(pid); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  return !test::process_alive(pid);
}

// A copy of `program` in `home`/bin beside a link to the test worker, whose jobs named in
// ZELVORA_TEST_HANG_JOB hang (as on a file that takes minutes to decode).
fs::path beside_test_worker(const fs::path &home, const fs::path &program) {
  const fs::path bin = home / "bin";
  fs::create_directories(bin);
  const fs::path copy = bin / program.filename();
  // overwrite_existing lets a later call in the same HOME refresh the copy. The symlink is created
  // only once because create_symlink fails on an existing name.
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  fs::permissions(copy, fs::perms::owner_all, fs::perm_options::add);
  if (!fs::exists(bin / "zelvora-worker")) {
    fs::create_symlink(test::test_worker_path(), bin / "zelvora-worker");
  }
  return copy;
}

// The port a started service serves on, once its banner is out; 0 when it never came.
int served_port(Child &app) {
  // Waits up to 20 s for the banner and gives 0 when it never comes or has no Server line, so
  // callers assert a positive port.
  if (!app.wait_for([](const std::string &o) { return contains(o, "Java"); }, 20s)) {
    return 0;
  }
  const std::string out = app.output();
  const size_t at = out.find("  Server: http://127.0.0.1:");
  return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 27);
}

// A stop signal while workers hang (a file that takes minutes to decode): in the analysis and
// in a request for a page image. The workers are killed, the service ends within five seconds,
// and the interrupted check keeps no report, so that it is analysed again when next opened.
// (The program runs from a copy beside the test worker, which hangs in those two jobs.)
TEST(Launcher, StopsPromptlyWhileAWorkerHangs) {
  test::TempDir home;
  const fs::path pidfile = home.path() / "hang.pid";
  // ZELVORA_TEST_HANG_JOB lists two jobs separated by a comma: the analysis probe and the page
  // rendering.
  Child app({beside_test_worker(home.path(), kApp).string(), "--headless"},
            {{"HOME", home.path().string()},
             {"ZELVORA_TEST_HANG_JOB", "render_probe.probe_pdf_health,page_images.render_page"},
             {"ZELVORA_TEST_HANG_PIDFILE", pidfile.string()}});
  const int port = served_port(app);
  ASSERT_GT(port, 0) << app.output();
  httplib::Client client("127.0.0.1", port);
  httplib::MultipartFormDataItems form = {{"file",
                                           read_file(test::fixture("tagged_report.pdf")).value(),
                                           "bericht.pdf", "application/pdf"}};
  auto uploaded = client.Post("/api/checks", form);
  ASSERT_TRUE(uploaded);
  ASSERT_EQ(uploaded->status, 200) << uploaded->body;
  const std::string id = Json::parse(uploaded->body)["check_id"];
  // The page request runs on its own thread with a 60 s read timeout, because its worker hangs. It
  // is joined only after the service has ended.
  std::thread page([&] {
    httplib::Client other("127.0.0.1", port);
    other.set_read_timeout(60s);
    other.Get("/api/checks/" + id + "/pages/1.png");
  });
  std::vector<pid_t> workers;
  // Re-reads the pid file every 100 ms for up to 20 s until it holds two pids, one per hung
  // worker.
  for (int i = 0; i < 200 && workers.size() < 2; ++i) {
    std::this_thread::sleep_for(100ms);
    workers.clear();
    std::istringstream lines(read_file(pidfile).value_or(""));
    for (pid_t pid = 0; lines >> pid;) {
      workers.push_back(pid);
    }
  }
  ASSERT_EQ(workers.size(), 2u) << app.output();

  // The time is taken just before the signal, so the five-second bound covers the shutdown alone.
  // wait_exit allows six, so a stop between five and six seconds still gives its exit code and
  // fails only the timing check.
  const auto stopped = std::chrono::steady_clock::now();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(6s), 0) << app.output();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
  page.join();
  for (const pid_t worker : workers) {
    EXPECT_TRUE(process_ended(worker)) << worker;
  }
  const fs::path uploads = home.path() / ".zelvora-pdf/output/uploads";
  // The uploaded copy stays while no report JSON exists, so the check counts as not yet analysed.
  EXPECT_TRUE(fs::exists(uploads / (id + ".pdf")));
  EXPECT_FALSE(fs::exists(uploads / (id + ".json")));
}

// Ctrl-C on the command line during an analysis: the hanging worker is killed with it, and
// the copy of the file leaves the store.
TEST(Launcher, CommandLineStopsItsWorkersOnInterrupt) {
  test::TempDir home;
  const fs::path pidfile = home.path() / "hang.pid";
  Child cli({beside_test_worker(home.path(), kCli).string(), "check",
             test::fixture("tagged_report.pdf").string()},
            {{"HOME", home.path().string()},
             {"ZELVORA_TEST_HANG_JOB", "render_probe.probe_pdf_health"},
             {"ZELVORA_TEST_HANG_PIDFILE", pidfile.string()}});
  // Waits up to 20 s for the hung worker to write its pid.
  for (int i = 0; i < 200 && !fs::exists(pidfile); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(fs::exists(pidfile)) << cli.output();
  const pid_t worker = std::atoi(read_file(pidfile).value_or("0").c_str());
  cli.signal(SIGINT);
  // The interrupted command line is expected to exit with 128 plus the signal number, which is 130
  // where SIGINT is 2.
  EXPECT_EQ(cli.wait_exit(5s), 128 + SIGINT);
  EXPECT_TRUE(process_ended(worker));
  std::vector<std::string> left;
  std::error_code ec;
  // The uploads folder must hold nothing afterwards, the copy of the file included.
  for (const auto &entry :
       fs::directory_iterator(home.path() / ".zelvora-pdf/output/uploads", ec)) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{});
}

// SIGKILL while settings and hidden findings are written and, after a restart, while an
// analysis runs: every stored file reads whole afterwards, the hung worker dies with the
// service, the interrupted check is analysed again when opened, and an old temporary file of a
// killed write is swept at the next start (a young one may belong to another running instance).
TEST(Launcher, AHardKillLosesNothingStored) {
  test::TempDir home;
  const fs::path app_path = beside_test_worker(home.path(), kApp);
  const fs::path data = home.path() / ".zelvora-pdf";
  const fs::path uploads = data / "output/uploads";
  const fs::path pidfile = home.path() / "hang.pid";
  // Answers an empty Json on a failed request or any status other than 200, so callers can test
  // the shape without checking the status.
  const auto get_json = [](httplib::Client &c, const std::string &path) {
    auto res = c.Get(path);
    return res && res->status == 200 ? Json::parse(res->body) : Json();
  };
  // Polls the progress route every 100 ms for up to 60 s and returns "done", "error" or "timeout".
  const auto wait_done = [&](httplib::Client &c, const std::string &id) {
    for (int i = 0; i < 600; ++i) {
      const Json p = get_json(c, "/api/checks/" + id + "/progress");
      if (p.is_object() && (p["phase"] == "done" || p["phase"] == "error")) {
        return p["phase"].get<std::string>();
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::string("timeout");
  };

  std::string done_id;
  std::string hidden;
  {
    Child app({app_path.string(), "--headless"}, {{"HOME", home.path().string()}});
    const int port = served_port(app);
    ASSERT_GT(port, 0) << app.output();
    httplib::Client c("127.0.0.1", port);
    httplib::MultipartFormDataItems form = {{"file",
                                             read_file(test::fixture("tagged_report.pdf")).value(),
                                             "a.pdf", "application/pdf"}};
    done_id = Json::parse(c.Post("/api/checks", form)->body)["check_id"];
    ASSERT_EQ(wait_done(c, done_id), "done");
    // Hides the first card of the first findings section; its id is kept to look for it after the
    // restarts.
    hidden = get_json(c, "/api/checks/" + done_id + "/findings")["sections"][0]["items"][0]["id"];
    const std::string ignored = "/api/checks/" + done_id + "/ignored/";
    ASSERT_EQ(c.Put(ignored + hidden, R"({"reason":"gewollt"})", "application/json")->status, 200);
    ASSERT_EQ(c.Post("/api/reviewers", R"({"name":"Erika Muster"})", "application/json")->status,
              200);
    ASSERT_EQ(c.Put("/api/settings", R"({"active_profile":"strict"})", "application/json")->status,
              200);
    // Writers at full speed, and the kill among them.
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
      // Four clients keep writing reviewer names and new hidden findings, named like "2-17", so
      // the SIGKILL after 700 ms lands in the middle of writes.
      writers.emplace_back([&, w] {
        httplib::Client own("127.0.0.1", port);
        for (int i = 0; !stop; ++i) {
          const std::string n = std::to_string(w) + "-" + std::to_string(i);
          own.Put("/api/settings", R"({"reviewer_name":"Name )" + n + R"("})", "application/json");
          own.Put(ignored + "befund-" + n, R"({"reason":"x"})", "application/json");
        }
      });
    }
    std::this_thread::sleep_for(700ms);
    app.signal(SIGKILL);
    app.wait_exit(5s);
    // stop is set only after the kill, so the writers are still sending when the service dies.
    // Their requests fail once it is gone, and each thread ends at its next loop test.
    stop = true;
    for (auto &t : writers) {
      t.join();
    }
  }

  // Leftovers of killed writes: an old one is swept, a young one is left alone.
  const fs::path old_temp = uploads / (done_id + ".json.0123456789abcdef.tmp");
  const fs::path young_temp = data / "settings.json.fedcba9876543210.tmp";
  write_file_atomic(old_temp, "{ halb");
  write_file_atomic(young_temp, "{ halb");
  fs::last_write_time(old_temp, fs::file_time_type::clock::now() - std::chrono::hours(2));

  std::string hung_id;
  {
    // This start hangs in the diagnostic job, so the SIGKILL below hits a running analysis.
    Child app({app_path.string(), "--headless"},
              {{"HOME", home.path().string()},
               {"ZELVORA_TEST_HANG_JOB", "mvp_diagnostic_report.run_diagnostic_checks"},
               {"ZELVORA_TEST_HANG_PIDFILE", pidfile.string()}});
    const int port = served_port(app);
    ASSERT_GT(port, 0) << app.output();
    httplib::Client c("127.0.0.1", port);
    httplib::MultipartFormDataItems form = {{"file",
                                             read_file(test::fixture("tagged_report.pdf")).value(),
                                             "b.pdf", "application/pdf"}};
    hung_id = Json::parse(c.Post("/api/checks", form)->body)["check_id"];
    for (int i = 0; i < 300 && !fs::exists(pidfile); ++i) {
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(fs::exists(pidfile)) << app.output();
    const pid_t worker = std::atoi(read_file(pidfile).value_or("0").c_str());
    app.signal(SIGKILL);
    app.wait_exit(5s);
    EXPECT_TRUE(process_ended(worker)) << "the hung worker outlived the service";
  }
  // The killed analysis left no report, so the check is treated as unanalysed.
  EXPECT_FALSE(fs::exists(uploads / (hung_id + ".json")));

  Child app({app_path.string(), "--headless"}, {{"HOME", home.path().string()}});
  const int port = served_port(app);
  ASSERT_GT(port, 0) << app.output();
  httplib::Client c("127.0.0.1", port);
  // 120 s, because reopening the hung check runs its analysis within that request.
  c.set_read_timeout(120s);
  // The sweep has already run by the time the banner is out: the aged temporary file is gone and
  // the fresh one is untouched.
  EXPECT_FALSE(fs::exists(old_temp));
  EXPECT_TRUE(fs::exists(young_temp));
  // Every stored file reads whole.
  for (const fs::path &file :
       {data / "settings.json", data / "reviewers.json", uploads / (done_id + ".ignored.json"),
        uploads / (done_id + ".json")}) {
    // Each file must parse as complete JSON despite the kill during writes.
    EXPECT_TRUE(parse_json(read_file(file).value_or("")).has_value()) << file;
  }
  const Json settings = get_json(c, "/api/settings");
  EXPECT_EQ(settings["active_profile"], "strict");
  EXPECT_EQ(get_json(c, "/api/reviewers")["reviewers"][0]["name"], "Erika Muster");
  bool still_hidden = false;
  const Json listed = get_json(c, "/api/checks/" + done_id + "/ignored");
  for (const Json &item : listed["items"]) {
    still_hidden = still_hidden || item["finding_id"] == hidden;
  }
  EXPECT_TRUE(still_hidden) << listed.dump();
  // The check finished before the kill still answers its overview.
  EXPECT_EQ(c.Get("/api/checks/" + done_id + "/overview")->status, 200);
  // The check whose analysis was killed is analysed again on its next open.
  auto reopened = c.Get("/api/checks/" + hung_id + "/overview");
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->status, 200) << reopened->body;
  // Opening the overview ran the analysis again and stored the report.
  EXPECT_TRUE(fs::exists(uploads / (hung_id + ".json")));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(10s), 0);
}

TEST(Launcher, PdfWorkerSwitchRunsOneJobWithoutServing) {
  ProcessSpec spec;
  spec.argv = {kApp.string(), "--pdf-worker"};
  // The worker reads one job from standard input; ping must answer "pong".
  spec.stdin_data = R"({"unit": "worker", "function": "ping", "args": [], "kwargs": {}})";
  // The result comes back on its own channel, apart from standard output, which is checked for the
  // banner below.
  spec.result_channel = true;
  spec.timeout = 10s;
  const ProcessOutcome run = run_process(spec);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(Json::parse(run.result), (Json{{"kind", "ok"}, {"value", "pong"}}));
  EXPECT_EQ(run.out.find("127.0.0.1"), std::string::npos); // no banner, no port
}

// --help and --version answer and end without serving anything.
TEST(Launcher, HelpAndVersionEndWithoutServing) {
  for (const char *flag : {"--help", "--version"}) {
    ProcessSpec spec;
    spec.argv = {kApp.string(), flag};
    spec.timeout = 10s;
    const ProcessOutcome run = run_process(spec);
    EXPECT_EQ(run.exit_code, 0) << flag;
    EXPECT_EQ(run.out.find("127.0.0.1:"), std::string::npos) << flag << run.out;
    // --help must print the usage heading and --version the program name, and neither may print a
    // loopback address.
    EXPECT_NE(run.out.find(flag == std::string("--help") ? "Aufruf: zelvora-pdf" : "ZelvoraPDF "),
              std::string::npos)
        << run.out;
  }
}

// The window on a virtual display: the interface loads with the PDF given at start, the page
// saves a file through the bridge, a picture of the window is kept, SIGTERM ends with 0.
TEST(Launcher, WindowShowsTheInterfaceOpensThePdfAndSaves) {
  VirtualDisplay display;
  if (display.name().empty()) {
    GTEST_SKIP() << "Xvfb is not installed";
  }
  test::TempDir home;
  const fs::path pdf = home.path() / "Jahres bericht.pdf";
  fs::copy_file(test::fixture("tagged_report.pdf"), pdf);
  fs::create_directories(kArtifacts);
  const fs::path picture = kArtifacts / "window.png";
  // An old picture is removed first, so only a snapshot taken in this run can pass the file check.
  fs::remove(picture);
  // Test variables send the bridge's saved file to gespeichert.txt, set where the window picture
  // goes, and give the script run in the page. That script saves "Hallo" encoded with btoa.
  Child app({kApp.string(), pdf.string()},
            {{"HOME", home.path().string()},
             {"DISPLAY", display.name()},
             {"ZELVORA_TEST_SAVE_PATH", (home.path() / "gespeichert.txt").string()},
             {"ZELVORA_TEST_WINDOW_SNAPSHOT", picture.string()},
             {"ZELVORA_TEST_WINDOW_SCRIPT",
              "window.zelvoraDesktop.saveFile('bericht.txt', btoa('Hallo'), false)"}});
  ASSERT_TRUE(app.wait_for(
      [](const std::string &o) { return contains(o, "[ZelvoraPDF] Oberfläche geladen: "); }, 60s))
      << app.output();
  const std::string out = app.output();
  // The address loaded must carry the PDF path in the same encoding encode_path gives, followed by
  // the _cb parameter.
  EXPECT_TRUE(contains(out, "/?open=" + launcher::encode_path(pdf.string()) + "&_cb=")) << out;
  // The interface took the ?open= and analysed the file: its copy lies in the check store.
  const fs::path uploads = home.path() / ".zelvora-pdf/output/uploads";
  // Any .pdf in the uploads folder shows the interface picked up ?open= and started an analysis.
  const auto analysed = [&] {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(uploads, ec)) {
      if (entry.path().extension() == ".pdf") {
        return true;
      }
    }
    return false;
  };
  for (int i = 0; i < 300 && !analysed(); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(analysed());
  for (int i = 0; i < 100 && !fs::exists(home.path() / "gespeichert.txt"); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  // The bridge must decode the base64 content and write exactly "Hallo".
  EXPECT_EQ(read_file(home.path() / "gespeichert.txt").value_or(""), "Hallo");
  EXPECT_TRUE(app.wait_for(
      [](const std::string &o) { return contains(o, "Fensterbild gespeichert"); }, 30s));
  EXPECT_TRUE(fs::is_regular_file(picture));
  // The web view keeps its data under the service's folder in HOME.
  EXPECT_TRUE(fs::is_directory(home.path() / ".zelvora-pdf/webview-data"));
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait_exit(10s), 0);
  EXPECT_TRUE(contains(app.output(), "[ZelvoraPDF] Fenster geschlossen, Server gestoppt."));
}

TEST(Launcher, ClosingTheWindowStopsTheServer) {
  VirtualDisplay display;
  if (display.name().empty()) {
    GTEST_SKIP() << "Xvfb is not installed";
  }
  test::TempDir home;
  // The script closes the window when saveFile resolves false. The process must then end by itself
  // with 0.
  Child app({kApp.string()},
            {{"HOME", home.path().string()},
             {"DISPLAY", display.name()},
             {"ZELVORA_TEST_SAVE_PATH", "-"},
             {"ZELVORA_TEST_WINDOW_SCRIPT", "window.zelvoraDesktop.saveFile('x.txt', btoa('x'))"
                                            ".then((ok) => { if (!ok) window.close(); })"}});
  EXPECT_EQ(app.wait_exit(60s), 0) << app.output();
  EXPECT_TRUE(contains(app.output(), "[ZelvoraPDF] Fenster geschlossen, Server gestoppt."))
      << app.output();
}

// Every port held by another program that answers 200: the window shows the failure page at
// once, the browser mode opens nothing, and the other program never sees ?open=.
TEST(Launcher, NeverLoadsAnotherProgramsPage) {
  // The test needs every launcher port free before it squats them all; otherwise it is skipped.
  for (int port = 8000; port <= 8010; ++port) {
    if (!port_free(port)) {
      GTEST_SKIP() << "port " << port << " is in use on this machine";
    }
  }
  PortSquatters squatters(8000, 8010);
  ASSERT_TRUE(squatters.ok());
  test::TempDir home;
  const fs::path pdf = home.path() / "a.pdf";
  fs::copy_file(test::fixture("untagged.pdf"), pdf);
  const fs::path recorder = browser_recorder(home.path());
  {
    // In forced browser mode with no free port, the app exits with 1 and opens nothing.
    Child app({kApp.string(), pdf.string()}, {{"HOME", home.path().string()},
                                              {"ZELVORA_FORCE_BROWSER", "1"},
                                              {"BROWSER", recorder.string()}});
    EXPECT_EQ(app.wait_exit(20s), 1) << app.output();
    EXPECT_TRUE(contains(app.output(), "Keine freien Ports zwischen 8000 und 8010"));
  }
  VirtualDisplay display;
  if (!display.name().empty()) {
    Child app({kApp.string(), pdf.string()},
              {{"HOME", home.path().string()}, {"DISPLAY", display.name()}});
    // The window gets four seconds. In that time it must not log a loaded interface, which would
    // mean a squatter's page was shown.
    std::this_thread::sleep_for(4s);
    EXPECT_FALSE(contains(app.output(), "Oberfläche geladen"));
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait_exit(10s), 0) << app.output();
  }
  // No browser was started, and the squatters received no request at all, so no ?open= reached
  // them.
  EXPECT_FALSE(fs::exists(home.path() / "opened.txt"));
  EXPECT_TRUE(squatters.requests().empty());
}

TEST(Launcher, BrowserModeFallsBackToTheNextPort) {
  if (!port_free(8000) || !port_free(8001)) {
    GTEST_SKIP() << "ports 8000/8001 are in use on this machine";
  }
  PortSquatters squatter(8000, 8000);
  ASSERT_TRUE(squatter.ok());
  test::TempDir home;
  const fs::path pdf = home.path() / "b.pdf";
  fs::copy_file(test::fixture("untagged.pdf"), pdf);
  // An unknown option before the PDF does not stop the launch, and the PDF is still the one
  // opened.
  Child app({kApp.string(), "--unbekannt", pdf.string()},
            {{"HOME", home.path().string()},
             {"ZELVORA_FORCE_BROWSER", "1"},
             {"BROWSER", browser_recorder(home.path()).string()}});
  ASSERT_TRUE(
      app.wait_for([](const std::string &o) { return contains(o, "Server bereit unter"); }, 60s))
      << app.output();
  std::string opened;
  for (int i = 0; i < 200 && opened.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    opened = read_file(home.path() / "opened.txt").value_or("");
  }
  // The browser must be given the fallback port 8001 with the encoded path, checked as a prefix
  // because the _cb value varies.
  EXPECT_EQ(opened.rfind(
                "http://127.0.0.1:8001/?open=" + launcher::encode_path(pdf.string()) + "&_cb=", 0),
            0u)
      << opened;
  const std::string out = app.output();
  EXPECT_TRUE(contains(out, "[ZelvoraPDF] Port 8000 belegt, weiche auf 8001 aus.")) << out;
  EXPECT_TRUE(contains(out, "[ZelvoraPDF] Server bereit unter http://127.0.0.1:8001/")) << out;
  app.signal(SIGINT);
  // SIGINT in browser mode ends with 0 and the goodbye message, and the squatter on 8000 is never
  // contacted.
  EXPECT_EQ(app.wait_exit(10s), 0);
  EXPECT_TRUE(contains(app.output(), "[ZelvoraPDF] Server gestoppt. Auf Wiedersehen."));
  EXPECT_TRUE(squatter.requests().empty());
}

} // namespace
} // namespace zelvora
