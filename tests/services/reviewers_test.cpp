// The reviewer registry: the active mark through adds, updates and deletes, defensive loading,
// the refusals, the exact file format and concurrent writers.
#include "services/reviewers.hpp"
#include "services/service_error.hpp"
#include "test_support.hpp"
#include "util/files.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <thread>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

// A snapshot of a registry reduced to its ids in stored order and its active id. The defaulted ==
// lets a whole case be compared in one expectation, and the order is part of the comparison
// because an update moves an entry to the end.
struct RegistryState {
  std::vector<std::string> ids;
  std::optional<std::string> active_id;
  bool operator==(const RegistryState &) const = default;
};

// Lets gtest print a snapshot when an expectation fails. For ids a and b with a active it prints
// "[a b ] active a", and "(none)" stands in for an unset mark.
std::ostream &operator<<(std::ostream &os, const RegistryState &s) {
  os << "[";
  for (const std::string &id : s.ids) {
    os << id << " ";
  }
  return os << "] active " << s.active_id.value_or("(none)");
}

// Copies the ids in the registry's own order, so a test also catches a wrong order and not only a
// missing entry.
RegistryState state_of(const ReviewerRegistry &registry) {
  RegistryState s{{}, registry.active_id};
  for (const Reviewer &r : registry.reviewers) {
    s.ids.push_back(r.id);
  }
  return s;
}

// Builds a reviewer with empty email and organisation and no logo. The default name "Name" passes
// the non-empty-name rule, so only a test that passes "" as the name triggers that refusal.
Reviewer named(const std::string &id, const std::string &name = "Name") {
  return Reviewer{id, name, "", "", std::nullopt};
}

// Each test gets its own temporary directory, and the registry file sits under a "data"
// subdirectory inside it.
class ReviewerRegistryTest : public ::testing::Test {
protected:
  test::TempDir dir;
  fs::path file = dir.path() / "data" / "reviewers.json";
};

// Steps: "+a" adds or updates a, "-a" deletes a, "*a" marks a active, "*" unsets the mark.
struct MarkCase {
  const char *name;
  std::vector<std::string> steps;
  RegistryState expected;
};

// Each case replays a short script of steps on a fresh file and checks the result against the
// expected order and active id. For example, +a +b +c *c -c leaves [a b], and the mark passes to
// a.
TEST_F(ReviewerRegistryTest, ActiveMarkFollowsTheChanges) {
  const std::vector<MarkCase> cases = {
      {"first added becomes active", {"+a"}, {{"a"}, "a"}},
      {"second keeps the first active", {"+a", "+b"}, {{"a", "b"}, "a"}},
      {"update moves to the end", {"+a", "+b", "+a"}, {{"b", "a"}, "a"}},
      {"deleting the active passes the mark", {"+a", "+b", "+c", "*c", "-c"}, {{"a", "b"}, "a"}},
      {"deleting another keeps the mark", {"+a", "+b", "+c", "*c", "-a"}, {{"b", "c"}, "c"}},
      {"deleting the last leaves none", {"+a", "-a"}, {{}, std::nullopt}},
      {"unknown id deletes nothing", {"+a", "-zz"}, {{"a"}, "a"}},
      {"unset mark stays unset on delete", {"+a", "+b", "*", "-b"}, {{"a"}, std::nullopt}},
      {"an add after unsetting takes the mark", {"+a", "*", "+b"}, {{"a", "b"}, "b"}},
  };
  for (const MarkCase &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    // Holds whatever the last step returned. It is checked against a reload of the file, which
    // proves the returned registry equals what was written.
    ReviewerRegistry last;
    for (const std::string &step : c.steps) {
      // Strips the sign. For a bare "*" the id is empty, and the default branch turns that into
      // nullopt to unset the mark.
      const std::string id = step.substr(1);
      switch (step[0]) {
      case '+':
        last = upsert_reviewer(named(id), file);
        break;
      case '-':
        last = delete_reviewer(id, file);
        break;
      default:
        // Reached by '*'. "*c" marks c active, and "*" alone clears the mark.
        last = set_active(id.empty() ? std::nullopt : std::optional(id), file);
      }
    }
    EXPECT_EQ(state_of(last), c.expected);
    // The same state must come back from disk, not only from the value returned by the last call.
    EXPECT_EQ(state_of(load_registry(file)), c.expected);
    const auto active = get_active(file);
    // Maps the active reviewer to its id so that "no active reviewer" compares equal to an
    // expected nullopt.
    EXPECT_EQ(active ? std::optional(active->id) : std::nullopt, c.expected.active_id);
  }
}

// Seeds one reviewer and keeps the exact file bytes. Every refused call must throw ServiceError
// with the listed status and detail and leave those bytes untouched.
TEST_F(ReviewerRegistryTest, RefusalsChangeNothing) {
  upsert_reviewer(named("a"), file);
  const std::string before = read_file(file).value();
  struct Refusal {
    const char *name;
    std::function<void()> action;
    int status;
    std::string detail;
  };
  Reviewer long_logo = named("b");
  long_logo.logo_base64 = std::string(REVIEWER_LOGO_MAX_CHARS + 1, 'A');
  const std::vector<Refusal> cases = {
      {"empty id", [&] { upsert_reviewer(named(""), file); }, 400, "reviewer id must be non-empty"},
      {"empty name", [&] { upsert_reviewer(named("b", ""), file); }, 400,
       "reviewer name must be non-empty"},
      {"logo too long", [&] { upsert_reviewer(long_logo, file); }, 400,
       "reviewer logo exceeds 256000 bytes (use a smaller image)"},
      {"saving a damaged registry",
       [&] {
         // save_registry checks every entry it is given, not just new ones. The second entry's
         // empty name therefore refuses the whole save, and the valid "a" is not written either.
         save_registry(ReviewerRegistry{{named("a"), named("b", "")}, "a"}, file);
       },
       400, "reviewer name must be non-empty"},
      {"unknown active id", [&] { set_active("rev-x", file); }, 404,
       "unknown reviewer id 'rev-x' – add first"},
      {"update of an unlisted reviewer", [&] { update_listed_reviewer(named("rev-x"), file); }, 404,
       "reviewer 'rev-x' not found"},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.action();
      // Only reached when the action returns normally. An exception of any other type escapes the
      // loop and fails the test.
      ADD_FAILURE() << "not refused";
    } catch (const ServiceError &e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_EQ(e.detail(), c.detail);
    }
    // Checked after every case, so a refusal that still wrote part of the file fails here.
    EXPECT_EQ(read_file(file).value(), before);
  }
  // The largest logo allowed is kept.
  Reviewer largest = named("b");
  largest.logo_base64 = std::string(REVIEWER_LOGO_MAX_CHARS, 'A');
  // Confirms the refusals above left only the seeded "a" in place.
  EXPECT_EQ(load_registry(file).reviewers.size(), 1u);
  EXPECT_EQ(upsert_reviewer(largest, file).reviewers.back().logo_base64, largest.logo_base64);
  // An update of a listed reviewer replaces it and moves it to the end.
  const ReviewerRegistry updated = update_listed_reviewer(named("a", "Neu"), file);
  // After b is added the order is [a b]. Updating a moves it to the end, giving [b a], and the
  // mark stays on a.
  EXPECT_EQ(state_of(updated), (RegistryState{{"b", "a"}, "a"}));
  EXPECT_EQ(updated.reviewers.back().name, "Neu");
}

// Loading never throws on bad content. Unreadable or wrongly shaped files give an empty registry,
// and damaged entries are dropped one by one.
TEST_F(ReviewerRegistryTest, LoadingIsDefensive) {
  const std::string logo = std::string(REVIEWER_LOGO_MAX_CHARS + 1, 'A');
  struct LoadCase {
    const char *name;
    std::optional<std::string> content; // nothing: no file
    RegistryState expected;
  };
  // In the damaged case, 5, "x" and null are not objects, so they are dropped. The entries without
  // a name, without an id or with an empty id are dropped too. c is dropped because its logo is
  // over the limit. The numeric id 7 is kept as the text "7", and b stays active.
  const std::vector<LoadCase> cases = {
      {"missing file", std::nullopt, {}},
      {"not JSON", "{\"version\": 1, \"reviewers\": [", {}},
      {"not an object", "[{\"id\": \"a\", \"name\": \"A\"}]", {}},
      {"reviewers not a list", R"({"active_id": "a", "reviewers": {"id": "a"}})", {}},
      {"damaged entries skipped",
       R"({"active_id": "b", "reviewers": [5, "x", null, {"id": "a"}, {"name": "ohne Id"},
           {"id": "", "name": "X"}, {"id": "b", "name": "B"}, {"id": 7, "name": "Sieben"},
           {"id": "c", "name": "C", "logo_base64": ")" +
           logo + R"("}]})",
       {{"b", "7"}, "b"}},
      {"stale active id",
       R"({"active_id": "weg", "reviewers": [{"id": "a", "name": "A"}]})",
       {{"a"}, std::nullopt}},
      {"active id of the wrong type",
       R"({"active_id": 1, "reviewers": [{"id": "1", "name": "A"}]})",
       {{"1"}, std::nullopt}},
  };
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.content) {
      test::write_text(file, *c.content);
    }
    // The stale case shows that an active id naming no listed reviewer is cleared. The wrong-type
    // case shows that a numeric active_id is not turned into text to match id "1".
    EXPECT_EQ(state_of(load_registry(file)), c.expected);
  }

  // Fields are read as text; an empty logo is no logo; the stored version is not carried over.
  test::write_text(file, R"({"version": 9, "active_id": "a", "reviewers": [
      {"id": "a", "name": "A", "email": 42, "organisation": null, "logo_base64": ""},
      {"id": "b", "name": "B", "email": "b@example.org", "organisation": "Amt",
       "logo_base64": "data:image/png;base64,iVBO"}]})");
  const ReviewerRegistry loaded = load_registry(file);
  // The stored version 9 is ignored, and the loaded registry always carries 1.
  EXPECT_EQ(loaded.version, 1);
  ASSERT_EQ(loaded.reviewers.size(), 2u);
  // A number in a text field becomes its decimal text, and null becomes the empty string.
  EXPECT_EQ(loaded.reviewers[0].email, "42");
  EXPECT_EQ(loaded.reviewers[0].organisation, "");
  // An empty logo string reads back as no logo, while a non-empty one is kept verbatim.
  EXPECT_EQ(loaded.reviewers[0].logo_base64, std::nullopt);
  EXPECT_EQ(loaded.reviewers[1].logo_base64, "data:image/png;base64,iVBO");
  // The API form lists the reviewers before active_id, leaves out version, and writes a missing
  // logo as null.
  EXPECT_EQ(
      reviewer_list_out(loaded).dump(),
      R"({"reviewers":[{"id":"a","name":"A","email":"42","organisation":"","logo_base64":null},)"
      R"({"id":"b","name":"B","email":"b@example.org","organisation":"Amt",)"
      R"("logo_base64":"data:image/png;base64,iVBO"}],"active_id":"a"})");
}

TEST_F(ReviewerRegistryTest, FileFormat) {
  upsert_reviewer(
      Reviewer{"rev-1", "Jürgen Prüfer", "j@example.org", "Amt für Straßen", std::nullopt}, file);
  upsert_reviewer(Reviewer{"rev-2", "B", "", "", "data:image/jpeg;base64,/9j/"}, file);
  EXPECT_EQ(read_file(file).value(), R"({
  "version": 1,
  "active_id": "rev-1",
  "reviewers": [
    {
      "id": "rev-1",
      "name": "J\u00fcrgen Pr\u00fcfer",
      "email": "j@example.org",
      "organisation": "Amt f\u00fcr Stra\u00dfen",
      "logo_base64": ""
    },
    {
      "id": "rev-2",
      "name": "B",
      "email": "",
      "organisation": "",
      "logo_base64": "data:image/jpeg;base64,/9j/"
    }
  ]
}
)");
  EXPECT_EQ(load_registry(file).reviewers[0].name, "Jürgen Prüfer");
  delete_reviewer("rev-1", file);
  delete_reviewer("rev-2", file);
  // Deleting every reviewer keeps the file, now with a null active id and an empty list.
  EXPECT_EQ(read_file(file).value(), "{\n  \"version\": 1,\n  \"active_id\": null,\n"
                                     "  \"reviewers\": []\n}\n");
}

// A leading ~ in ZELVORA_REVIEWERS_PATH expands to HOME. Without that variable the default file is
// HOME/.zelvora-pdf/reviewers.json, and calls without a path argument use it.
TEST_F(ReviewerRegistryTest, PathIdsAndTheDefaultFile) {
  test::ScopedEnv home("HOME", dir.path().string());
  {
    test::ScopedEnv env("ZELVORA_REVIEWERS_PATH", "~/anders/pruefer.json");
    EXPECT_EQ(reviewers_path(), dir.path() / "anders" / "pruefer.json");
  }
  // Passing nullopt unsets the variable for the rest of the test, so the default path applies.
  test::ScopedEnv env("ZELVORA_REVIEWERS_PATH", std::nullopt);
  EXPECT_EQ(reviewers_path(), dir.path() / ".zelvora-pdf" / "reviewers.json");
  const std::string id = new_reviewer_id();
  // Ids are "rev-" followed by ten lowercase hexadecimal characters: 14 - 4 = 10.
  ASSERT_EQ(id.size(), 14u);
  EXPECT_EQ(id.substr(0, 4), "rev-");
  EXPECT_EQ(id.substr(4).find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_NE(new_reviewer_id(), id);
  upsert_reviewer(named(id));
  EXPECT_TRUE(fs::exists(dir.path() / ".zelvora-pdf" / "reviewers.json"));
  EXPECT_EQ(get_active()->id, id);
}

// Twenty threads add distinct ids to one file at once. Every id must survive, so no writer's
// read-modify-write may drop another's entry. Afterwards the directory must hold only the registry
// file.
TEST_F(ReviewerRegistryTest, ConcurrentAddsAreAllKept) {
  constexpr int kWriters = 20;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([this, i] { upsert_reviewer(named("r" + std::to_string(i)), file); });
  }
  for (std::thread &t : writers) {
    t.join();
  }
  const ReviewerRegistry registry = load_registry(file);
  std::vector<std::string> ids = state_of(registry).ids;
  // Sorted on both sides because the order in which the threads run is not fixed.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kWriters; ++i) {
    expected.push_back("r" + std::to_string(i));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  ASSERT_TRUE(registry.active_id.has_value());
  // Whichever upsert ran first found an empty registry and took the mark. The later adds use new
  // ids, so none of them moves that entry from the front.
  EXPECT_EQ(*registry.active_id, registry.reviewers.front().id); // the first one written
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

} // namespace
} // namespace zelvora::services
