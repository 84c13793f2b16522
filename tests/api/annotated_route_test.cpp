// The annotated PDF route, called in-process (no server, no port).
#include "app.hpp"
#include "reports/export_names.hpp"
#include "routes/route_groups.hpp"
#include "services/background_tasks.hpp"
#include "services/check_store.hpp"
#include "services/progress_store.hpp"
#include "services/service_error.hpp"
#include "services/subprocess_worker.hpp"
#include "services/user_settings.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::api {
namespace {

class AnnotatedRoute : public ::testing::Test {
protected:
  test::TempDir dir;
  test::ScopedEnv home{"HOME", dir.path().string()};
  test::ScopedEnv settings_env{"ZELVORA_SETTINGS_PATH", std::nullopt};
  services::ProgressStore progress;
  services::BackgroundTasks tasks;
  std::unique_ptr<services::CheckStore> store;
  std::unique_ptr<App> app;

  void SetUp() override {
    services::set_worker_executable(test::test_worker_path());
    services::CheckStore::Options options;
    options.dir = dir.path() / "uploads";
    store = std::make_unique<services::CheckStore>(
        options, progress, tasks,
        [](services::CheckStore &, const std::string &, const std::optional<std::string> &,
           const std::optional<std::string> &) -> Json { return nullptr; });
    store->_ensure_dir();
    app = create_app(*store);
  }

  std::pair<int, std::string> refusal(const std::string &raw_id) {
    httplib::Response res;
    try {
      send_annotated_pdf(*app, raw_id, res);
    } catch (const services::ServiceError &e) {
      return {e.status(), e.detail().get<std::string>()};
    }
    return {200, ""};
  }
};

TEST_F(AnnotatedRoute, IdsMissingChecksAndTheDownloadHeaders) {
  const std::string id = "0123456789abcdef";
  using Answer = std::pair<int, std::string>;
  EXPECT_EQ(refusal("../x"), (Answer{400, "invalid check_id"}));
  EXPECT_EQ(refusal("a.b"), (Answer{400, "invalid check_id"}));
  EXPECT_EQ(refusal(id), (Answer{404, "check not found"}));

  test::write_text(store->_pdf_path(id), test::make_pdf(2));
  store->_write_report_atomic(id, {{"check_id", id}, {"pdf_name", "Bericht Mai.pdf"}});
  for (const std::string language : {"de", "en"}) {
    services::update_setting("language", language);
    httplib::Response res;
    send_annotated_pdf(*app, id, res);
    EXPECT_EQ(res.get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(res.get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(res.get_header_value("Content-Disposition"),
              "attachment; filename=\"" +
                  services::zelvora_export_filename("Bericht Mai.pdf", "annotiert", "pdf",
                                                    std::nullopt, language) +
                  "\"");
    EXPECT_EQ(res.body.rfind("%PDF-", 0), 0u);
  }
}

} // namespace
} // namespace zelvora::api
