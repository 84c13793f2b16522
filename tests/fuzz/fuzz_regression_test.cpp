// Every input a fuzz target once crashed, hung or leaked on runs through that target again.
#include "fuzz_targets.hpp"
#include "test_support.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace zelvora::fuzz {
namespace {

namespace fs = std::filesystem;

TEST(FuzzRegression, KeptInputsRunThroughTheirTargets) {
  const fs::path root = test::fixture("fuzz");
  size_t cases = 0;
  for (const NamedTarget &target : targets()) {
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(root / target.name, ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      SCOPED_TRACE(entry.path().string());
      target.run(bytes.str());
      ++cases;
    }
  }
  std::cout << cases << " kept inputs\n";
}

} // namespace
} // namespace zelvora::fuzz
