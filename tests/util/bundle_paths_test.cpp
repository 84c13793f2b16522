/*
 * Tests how resolve_resource_root picks the resource folder from an executable path and a source
 * tree, building both layouts in a temporary folder. Also checks repo_root, is_packaged and
 * user_data_root against the running build and a HOME override.
 */
#include "util/bundle_paths.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora {
namespace {

namespace fs = std::filesystem;

TEST(BundlePaths, InstalledLayoutWinsOverSourceTree) {
  test::TempDir dir;
  const fs::path prefix = dir.path() / "usr";
  test::write_text(prefix / "share/zelvora-pdf/zelvora_web/index.html", "<html></html>");
  const fs::path source = dir.path() / "src";
  test::write_text(source / "zelvora_web/index.html", "<html></html>");
  EXPECT_EQ(resolve_resource_root(prefix / "bin/zelvora-pdf", source),
            prefix / "share/zelvora-pdf");
}

TEST(BundlePaths, SourceTreeWhenNotInstalled) {
  test::TempDir dir;
  const fs::path source = dir.path() / "src";
  test::write_text(source / "zelvora_web/index.html", "<html></html>");
  EXPECT_EQ(resolve_resource_root(source / "build/zelvora-pdf", source), source);
  // With neither layout holding index.html, no root is found.
  EXPECT_FALSE(resolve_resource_root(dir.path() / "bin/x", dir.path() / "leer").has_value());
}

TEST(BundlePaths, RunningBuildFindsThisSourceTree) {
  EXPECT_TRUE(fs::is_regular_file(repo_root() / "zelvora_web" / "index.html"));
  EXPECT_FALSE(is_packaged());
}

TEST(BundlePaths, UserDataRootFollowsHome) {
  // ScopedEnv restores HOME when the test ends, so later tests see the real value.
  test::ScopedEnv home("HOME", "/tmp/zelvora-home");
  EXPECT_EQ(user_data_root(), fs::path("/tmp/zelvora-home/.zelvora-pdf"));
}

} // namespace
} // namespace zelvora
