#include "util/file_key.hpp"
#include "util/lru_cache.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace zelvora {
namespace {

namespace fs = std::filesystem;

using Cache = LruCache<int, std::string>;

// Loads `key` as its decimal text and counts the loads.
std::shared_ptr<const std::string> load(Cache &cache, int key, int &loads) {
  return cache.get_or_load(key, [&] {
    ++loads;
    return std::make_shared<const std::string>(std::to_string(key));
  });
}

TEST(LruCache, KeepsTheMostRecentlyUsedAndLoadsOnce) {
  // Capacity 2: each step asks for a key; `loads` is the running count of loader calls.
  struct Step {
    int key;
    int loads;
  };
  const std::vector<Step> steps = {
      {1, 1}, {2, 2}, {1, 2}, // both held
      {3, 3},                 // 2 was used least recently: dropped
      {1, 3}, {2, 4},         // 1 still held, 2 loaded again, which drops 3
      {3, 5},
  };
  Cache cache(2);
  int loads = 0;
  for (const Step &s : steps) {
    EXPECT_EQ(*load(cache, s.key, loads), std::to_string(s.key));
    EXPECT_EQ(loads, s.loads) << "key " << s.key;
    EXPECT_LE(cache.size(), 2u);
  }
}

TEST(LruCache, FailedLoadsStoreNothing) {
  Cache cache(2);
  EXPECT_EQ(cache.get_or_load(1, [] { return std::shared_ptr<const std::string>(); }), nullptr);
  EXPECT_THROW(cache.get_or_load(1,
                                 []() -> std::shared_ptr<const std::string> {
                                   throw std::runtime_error("unreadable");
                                 }),
               std::runtime_error);
  EXPECT_EQ(cache.size(), 0u);
  int loads = 0;
  EXPECT_EQ(*load(cache, 1, loads), "1");
  EXPECT_EQ(loads, 1);
}

TEST(LruCache, DroppedValuesStayValidForTheirHolders) {
  Cache cache(1);
  int loads = 0;
  const auto first = load(cache, 1, loads);
  load(cache, 2, loads); // drops 1
  cache.clear();
  EXPECT_EQ(cache.get(1), nullptr);
  EXPECT_EQ(*first, "1");
  EXPECT_EQ(first.use_count(), 1);
}

TEST(LruCache, ConcurrentCallersShareTheFirstStoredValue) {
  constexpr int kThreads = 8;
  Cache cache(4);
  std::atomic<int> loads = 0;
  std::barrier start(kThreads);
  std::vector<std::shared_ptr<const std::string>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      got[t] = cache.get_or_load(7, [&] {
        ++loads;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::make_shared<const std::string>("7");
      });
      start.arrive_and_wait(); // nothing is dropped before every thread has its value
      // Then many keys, more than the capacity, loading through the cache from inside a
      // loader: nothing deadlocks and every value belongs to its key.
      for (int i = 0; i < 200; ++i) {
        const int key = (i * 7 + t) % 10;
        const auto value = cache.get_or_load(key, [&] {
          return cache.get_or_load(
              key + 100, [&] { return std::make_shared<const std::string>(std::to_string(key)); });
        });
        ASSERT_EQ(*value, std::to_string(key));
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  EXPECT_GE(loads, 1);
  for (const auto &value : got) {
    EXPECT_EQ(value, got[0]); // one stored value, whoever loaded too
  }
}

TEST(FileKey, ChangesWithTheFileContentsIdentity) {
  test::TempDir dir;
  const fs::path file = dir.path() / "a.pdf";
  test::write_text(file, "1234");
  const FileKey before = FileKey::of(file);
  EXPECT_EQ(before.path, file.string());
  EXPECT_EQ(before.size, 4u);
  EXPECT_EQ(FileKey::of(file), before);
  EXPECT_EQ(std::hash<FileKey>()(FileKey::of(file)), std::hash<FileKey>()(before));

  struct Case {
    const char *what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"same size, later time",
       [&] {
         test::write_text(file, "5678");
         fs::last_write_time(file, before.mtime + std::chrono::seconds(5));
       }},
      {"other size, same time",
       [&] {
         test::write_text(file, "12345");
         fs::last_write_time(file, before.mtime);
       }},
      {"removed", [&] { fs::remove(file); }},
  };
  for (const Case &c : cases) {
    test::write_text(file, "1234");
    fs::last_write_time(file, before.mtime);
    ASSERT_EQ(FileKey::of(file), before) << c.what;
    c.change();
    EXPECT_NE(FileKey::of(file), before) << c.what;
  }
}

} // namespace
} // namespace zelvora
