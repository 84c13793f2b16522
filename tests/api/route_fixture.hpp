#pragma once
// Routes called in-process (no server, no port): a store in a temporary HOME whose analyses do
// nothing, and the application over it.

#include "app.hpp"
#include "services/background_tasks.hpp"
#include "services/check_store.hpp"
#include "services/progress_store.hpp"
#include "services/subprocess_worker.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace zelvora::api {

class InProcessRoutes : public ::testing::Test {
protected:
  test::TempDir dir;
  test::ScopedEnv home{"HOME", dir.path().string()};
  test::ScopedEnv settings_env{"ZELVORA_SETTINGS_PATH", std::nullopt};
  test::ScopedEnv logo_env{"ZELVORA_LOGO_DIR", std::nullopt};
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
};

} // namespace zelvora::api
