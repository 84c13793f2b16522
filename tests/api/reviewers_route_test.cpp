// The reviewer endpoints against a real server, with the user's data folder in a temporary
// HOME: the answers of a whole session, and every refusal with its status and detail.
#include "server_fixture.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>

namespace zelvora::api {
namespace {

// Every request goes through `call`, which checks the status and returns the parsed body, so the
// tests can compare whole JSON answers, including the stored list after each step.
class ReviewersApiTest : public ServerTest {
protected:
  // Passing nullopt keeps ZELVORA_REVIEWERS_PATH out of play, so the session test expects the
  // reviewers file under .zelvora-pdf in the temporary folder.
  test::ScopedEnv reviewers_env{"ZELVORA_REVIEWERS_PATH", std::nullopt};

  // A null body sends an empty text. Any method other than GET, POST or PUT goes out as DELETE. A
  // failed request is recorded and yields null JSON.
  Json call(const std::string &method, const std::string &path, const Json &body, int expected) {
    httplib::Client c = client();
    const std::string text = body.is_null() ? "" : body.dump();
    const httplib::Result res = method == "GET"    ? c.Get(path)
                                : method == "POST" ? c.Post(path, text, "application/json")
                                : method == "PUT"  ? c.Put(path, text, "application/json")
                                                   : c.Delete(path);
    EXPECT_TRUE(res) << method << " " << path;
    if (!res) {
      // Returning here keeps the parse away from a missing result. The caller's comparison then
      // fails against null instead.
      return {};
    }
    EXPECT_EQ(res->status, expected) << method << " " << path << " " << text << " -> " << res->body;
    return Json::parse(res->body);
  }
};

// The steps depend on each other: ids and the active mark carry over from step to step, so their
// order matters.
TEST_F(ReviewersApiTest, ASessionOfChanges) {
  EXPECT_EQ(call("GET", "/api/reviewers", nullptr, 200).dump(),
            R"({"reviewers":[],"active_id":null})");

  Json list = call("POST", "/api/reviewers",
                   {{"name", "  Anna Ärger "},
                    {"email", " anna@example.org "},
                    {"organisation", "Amt"},
                    {"logo_base64", ""}},
                   200);
  ASSERT_EQ(list["reviewers"].size(), 1u);
  const std::string anna = list["reviewers"][0]["id"].get<std::string>();
  // The id is "rev-" plus ten characters, and 4 + 10 = 14.
  EXPECT_EQ(anna.size(), 14u);
  EXPECT_EQ(anna.rfind("rev-", 0), 0u);
  const Json first = {{"id", anna},
                      {"name", "Anna Ärger"},
                      {"email", "anna@example.org"},
                      {"organisation", "Amt"},
                      {"logo_base64", nullptr}};
  // The name and email are trimmed, the empty logo is stored as null, and the first reviewer added
  // becomes active.
  EXPECT_EQ(list, (Json{{"reviewers", Json::array({first})}, {"active_id", anna}}));

  const std::string logo = "data:image/png;base64,iVBORw0KGgo=";
  list = call("POST", "/api/reviewers", {{"name", "Bernd"}, {"logo_base64", logo}}, 200);
  ASSERT_EQ(list["reviewers"].size(), 2u);
  const std::string bernd = list["reviewers"][1]["id"].get<std::string>();
  EXPECT_NE(bernd, anna);
  EXPECT_EQ(list["reviewers"][1]["logo_base64"], logo);
  EXPECT_EQ(list["reviewers"][1]["email"], "");
  // Adding a second reviewer leaves the active mark where it was.
  EXPECT_EQ(list["active_id"], anna);

  list = call("PUT", "/api/reviewers/active", {{"active_id", bernd}}, 200);
  EXPECT_EQ(list["active_id"], bernd);

  // An update keeps the id, trims, and moves the reviewer to the end.
  list = call("PUT", "/api/reviewers/" + anna, {{"name", " Anna K. "}}, 200);
  // After the update Anna sits behind Bernd, and fields missing from the body come back empty.
  EXPECT_EQ(list["reviewers"][0]["id"], bernd);
  EXPECT_EQ(list["reviewers"][1], (Json{{"id", anna},
                                        {"name", "Anna K."},
                                        {"email", ""},
                                        {"organisation", ""},
                                        {"logo_base64", nullptr}}));
  EXPECT_EQ(list["active_id"], bernd);

  // Deleting the active reviewer passes the mark on; an unknown id changes nothing.
  list = call("DELETE", "/api/reviewers/" + bernd, nullptr, 200);
  EXPECT_EQ(list["reviewers"].size(), 1u);
  EXPECT_EQ(list["active_id"], anna);
  // Deleting an unknown id still answers 200 with the list unchanged.
  EXPECT_EQ(call("DELETE", "/api/reviewers/rev-0000000000", nullptr, 200), list);

  list = call("PUT", "/api/reviewers/active", {{"active_id", nullptr}}, 200);
  EXPECT_TRUE(list["active_id"].is_null());
  EXPECT_EQ(call("GET", "/api/reviewers", nullptr, 200), list);
  // With value_or(""), a missing file fails the find below rather than throwing.
  const std::string file = read_file(dir.path() / ".zelvora-pdf" / "reviewers.json").value_or("");
  EXPECT_NE(file.find("\"name\": \"Anna K.\""), std::string::npos) << file;
}

// After every case, a GET must equal `start`, so no refusal may touch the stored list.
TEST_F(ReviewersApiTest, RefusalsLeaveTheListAlone) {
  const Json start = call("POST", "/api/reviewers", {{"name", "Anna"}}, 200);
  const std::string anna = start["reviewers"][0]["id"].get<std::string>();
  struct Refusal {
    const char *method;
    std::string path;
    Json body;
    int status;
    Json detail; // text, or the field a validation error names
  };
  const std::string png = "data:image/png;base64,";
  std::string umlauts;
  // There are 121 two-byte "ä" characters, 242 bytes in all. That is one character over the
  // 120-character name limit, and it is refused even though 242 bytes is far from the 200 bytes
  // that fail for e-mail.
  for (int i = 0; i < 121; ++i) {
    umlauts += "ä";
  }
  // A 400 or 404 carries a text detail. A 422 carries a validation list whose single entry names
  // the field in its loc, for example ["body","name"].
  const std::vector<Refusal> cases = {
      {"POST", "/api/reviewers", {{"name", "   "}}, 400, "reviewer name must be non-empty"},
      {"POST",
       "/api/reviewers",
       {{"name", "X"}, {"logo_base64", png + std::string(256001 - png.size(), 'A')}},
       400,
       "reviewer logo exceeds 256000 bytes (use a smaller image)"},
      {"POST", "/api/reviewers", Json::object(), 422, Json::array({"body", "name"})},
      {"POST", "/api/reviewers", {{"name", ""}}, 422, Json::array({"body", "name"})},
      {"POST", "/api/reviewers", {{"name", 5}}, 422, Json::array({"body", "name"})},
      {"POST", "/api/reviewers", {{"name", umlauts}}, 422, Json::array({"body", "name"})},
      {"POST",
       "/api/reviewers",
       {{"name", "X"}, {"email", std::string(201, 'e')}},
       422,
       Json::array({"body", "email"})},
      {"POST",
       "/api/reviewers",
       {{"name", "X"}, {"organisation", std::string(201, 'o')}},
       422,
       Json::array({"body", "organisation"})},
      {"POST",
       "/api/reviewers",
       {{"name", "X"}, {"logo_base64", true}},
       422,
       Json::array({"body", "logo_base64"})},
      // Only a PNG or JPEG data address is stored: the page shows the logo as an image.
      {"POST",
       "/api/reviewers",
       {{"name", "X"}, {"logo_base64", "javascript:alert(1)"}},
       422,
       Json::array({"body", "logo_base64"})},
      {"POST",
       "/api/reviewers",
       {{"name", "X"}, {"logo_base64", "data:image/svg+xml;base64,PHN2Zz4="}},
       422,
       Json::array({"body", "logo_base64"})},
      {"PUT",
       "/api/reviewers/" + anna,
       {{"name", "X"}, {"logo_base64", png + "AAAA\"><script>x()</script>"}},
       422,
       Json::array({"body", "logo_base64"})},
      {"PUT",
       "/api/reviewers/rev-unbekannt",
       {{"name", "X"}},
       404,
       "reviewer 'rev-unbekannt' not found"},
      {"PUT", "/api/reviewers/" + anna, {{"name", " "}}, 400, "reviewer name must be non-empty"},
      {"PUT", "/api/reviewers/" + anna, Json::object(), 422, Json::array({"body", "name"})},
      {"PUT",
       "/api/reviewers/active",
       {{"active_id", "active"}},
       404,
       "unknown reviewer id 'active' – add first"},
      {"PUT", "/api/reviewers/active", {{"active_id", 3}}, 422, Json::array({"body", "active_id"})},
  };
  for (const Refusal &c : cases) {
    // The body is cut to 80 characters because the logo case dumps more than 256000.
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.dump().substr(0, 80));
    const Json answer = call(c.method, c.path, c.body, c.status);
    if (c.detail.is_string()) {
      EXPECT_EQ(answer["detail"], c.detail);
    } else {
      // An ASSERT stops the whole test at the first malformed detail, because the indexing below
      // needs an array of one entry.
      ASSERT_TRUE(answer["detail"].is_array());
      ASSERT_EQ(answer["detail"].size(), 1u);
      EXPECT_EQ(answer["detail"][0]["loc"], c.detail);
    }
    EXPECT_EQ(call("GET", "/api/reviewers", nullptr, 200), start);
  }

  // The limits themselves are allowed: 120 characters of name (counted as characters, not
  // bytes), 200 of e-mail and organisation, a logo of 256000 characters.
  umlauts.resize(umlauts.size() - std::string("ä").size());
  // With one "ä" removed, the name is exactly 120 characters. The logo, prefix included, is 256000
  // characters, one below the refused case.
  const Json added = call("POST", "/api/reviewers",
                          {{"name", umlauts},
                           {"email", std::string(200, 'e')},
                           {"organisation", std::string(200, 'o')},
                           {"logo_base64", png + std::string(256000 - png.size(), 'A')}},
                          200);
  // The new reviewer is appended behind Anna, the one reviewer in `start`.
  EXPECT_EQ(added["reviewers"].size(), 2u);
  EXPECT_EQ(added["reviewers"][1]["name"], umlauts);

  // "active" is never an id: a body meant for a reviewer sent there unsets the mark instead of
  // answering "reviewer 'active' not found".
  const Json unset = call("PUT", "/api/reviewers/active", {{"name", "X"}}, 200);
  // A body without active_id sent to the active route counts as a null id and clears the mark,
  // while both reviewers stay.
  EXPECT_TRUE(unset["active_id"].is_null());
  EXPECT_EQ(unset["reviewers"].size(), 2u);
}

} // namespace
} // namespace zelvora::api
