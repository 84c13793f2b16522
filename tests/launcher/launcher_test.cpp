// The application executable as a whole process.
#include "test_support.hpp"
#include "util/json.hpp"
#include "util/process.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zelvora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kApp = ZELVORA_APP_EXE;

TEST(Launcher, ServesOnLoopbackAndStopsCleanlyOnSigterm) {
  test::TempDir home;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::setenv("HOME", home.path().c_str(), 1);
    ::execl(kApp.c_str(), kApp.c_str(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') {
    line.push_back(c);
  }
  const size_t at = line.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << line;
  EXPECT_EQ(line.rfind("[ZelvoraPDF] ", 0), 0u);
  const int port = std::atoi(line.c_str() + at + 17);
  EXPECT_GE(port, 8000);
  EXPECT_LE(port, 8010);

  httplib::Client client("127.0.0.1", port);
  auto health = client.Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  ::kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "still running or killed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(out[0]);
}

TEST(Launcher, PdfWorkerSwitchRunsOneJobWithoutServing) {
  ProcessSpec spec;
  spec.argv = {kApp.string(), "--pdf-worker"};
  spec.stdin_data = R"({"unit": "worker", "function": "ping", "args": [], "kwargs": {}})";
  spec.result_channel = true;
  spec.timeout = 10s;
  const ProcessOutcome run = run_process(spec);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(Json::parse(run.result), (Json{{"kind", "ok"}, {"value", "pong"}}));
  EXPECT_EQ(run.out.find("127.0.0.1"), std::string::npos); // no banner, no port
}

} // namespace
} // namespace zelvora
