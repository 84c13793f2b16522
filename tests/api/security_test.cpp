// The local service against hostile requests, driven by the application's own route list (a
// route added later is covered without a change here): foreign hosts and origins, hostile ids
// in every placeholder, oversized and chunked bodies; and against hostile input that reaches
// the local-path route, the logo routes and the HTML and CSV downloads.
#include "levels/level_catalog.hpp"
#include "server_fixture.hpp"
#include "services/check_store.hpp"
#include "raw_socket.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zelvora::api {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using services::MAX_UPLOAD_BYTES;

constexpr const char *kSecBoundary = "----zelvora-security-boundary";
const std::string kSecMultipartType = std::string("multipart/form-data; boundary=") + kSecBoundary;

struct SecPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content;
};

std::string sec_multipart(const std::vector<SecPart> &parts) {
  std::string body;
  for (const SecPart &part : parts) {
    body += std::string("--") + kSecBoundary + "\r\nContent-Disposition: form-data; name=\"" +
            part.name + "\"";
    if (part.filename) {
      body += "; filename=\"" + *part.filename + "\"\r\nContent-Type: application/pdf";
    }
    body += "\r\n\r\n" + part.content + "\r\n";
  }
  return body + "--" + kSecBoundary + "--\r\n";
}

// The first answer on a connection, parsed as far as it came (status 0: none came).
struct SecAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

SecAnswer sec_parse(const std::string &raw) {
  SecAnswer answer;
  const size_t end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) {
    return answer;
  }
  answer.status = std::atoi(raw.c_str() + 9);
  answer.head = raw.substr(0, end);
  answer.body = raw.substr(end + 4);
  return answer;
}

// A plain connection whose first answer comes back parsed.
class SecSocket : public test::RawSocket {
public:
  using RawSocket::RawSocket;
  SecAnswer answer(std::chrono::milliseconds wait = 60s) {
    return sec_parse(RawSocket::answer(wait));
  }
};

struct SecBody {
  std::string type; // empty: no body
  std::string bytes;
};

// The names of a documented path's placeholders, in order.
std::vector<std::string> sec_placeholders(const std::string &path) {
  std::vector<std::string> names;
  for (size_t open = path.find('{'); open != std::string::npos; open = path.find('{', open + 1)) {
    const size_t close = path.find('}', open);
    names.push_back(path.substr(open + 1, close - open - 1));
  }
  return names;
}

// The documented path with each placeholder replaced by its value (or "x1").
std::string sec_fill(std::string path, const std::map<std::string, std::string> &values) {
  for (size_t open = path.find('{'); open != std::string::npos; open = path.find('{', open)) {
    const size_t close = path.find('}', open);
    const auto found = values.find(path.substr(open + 1, close - open - 1));
    const std::string value = found == values.end() ? "x1" : found->second;
    path.replace(open, close - open + 1, value);
    open += value.size();
  }
  return path;
}

// Every file and folder under `root` (except the top-level names in `skip`) with its type,
// size, modification time and, for files, its bytes.
std::map<std::string, std::string> sec_snapshot(const fs::path &root,
                                                const std::set<std::string> &skip = {}) {
  std::map<std::string, std::string> listing;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const fs::path relative = it->path().lexically_relative(root);
    if (skip.count(relative.begin()->string())) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    std::string entry = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + "." +
                        std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
      entry += " " + read_file(it->path()).value_or("?");
    }
    listing[relative.string()] = entry;
  }
  return listing;
}

// A spreadsheet's reading of a CSV file: records of cells, with quoted cells (doubled quotes
// inside, line breaks allowed) and everything else taken literally up to the next separator.
std::vector<std::vector<std::string>> sec_spreadsheet_cells(const std::string &csv,
                                                            char separator) {
  std::vector<std::vector<std::string>> records(1);
  std::string cell;
  bool quoted = false;
  bool at_start = true;
  const auto end_cell = [&] {
    records.back().push_back(cell);
    cell.clear();
    at_start = true;
  };
  for (size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        cell += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cell += c;
      }
    } else if (c == '"' && at_start) {
      quoted = true;
      at_start = false;
    } else if (c == separator) {
      end_cell();
    } else if (c == '\n' || (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n')) {
      i += c == '\r' ? 1 : 0;
      end_cell();
      records.emplace_back();
    } else {
      cell += c;
      at_start = false;
    }
  }
  if (!cell.empty()) {
    end_cell();
  }
  return records;
}

// The cells of a CSV file that a spreadsheet would run as a formula.
std::vector<std::string> sec_formula_cells(const std::string &csv, char separator) {
  std::vector<std::string> formulas;
  for (const auto &record : sec_spreadsheet_cells(csv, separator)) {
    for (std::string cell : record) {
      if (cell.rfind("\xEF\xBB\xBF", 0) == 0) {
        cell.erase(0, 3);
      }
      if (!cell.empty() && cell != "-" && cell != "+" &&
          std::string_view("=+-@\t\r").find(cell[0]) != std::string_view::npos) {
        formulas.push_back(cell);
      }
    }
  }
  return formulas;
}

size_t sec_count(const std::string &text, const std::string &what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Markup from a document or a file name that would act if it reached a page unescaped.
const std::vector<std::string> kSecRawMarkup = {"<img src=x", "<svg onload", "<script>window",
                                                "\" onmouseover=\""};

// The texts of the hostile document: each sets another `window.__pwned` when it acts.
const std::string kSecHeading = "</script><img src=x onerror=window.__pwned=1>";
const std::string kSecActualText = "\"'><img src=x onerror=window.__pwned=2>";
const std::string kSecAlt =
    "</div></template><img src=x onerror=window.__pwned=3> x\" onmouseover=\"window.__pwned=4";
const std::string kSecBookmark = "</a><img src=x onerror=window.__pwned=5>";
const std::string kSecTitle = "<script>window.__pwned=6</script>";
const std::vector<std::string> kSecFormulaTexts = {"=HYPERLINK(\"http:evil.example\";\"klick\")",
                                                   "@SUM(1+1)", "-2+3", "+4"};

std::string sec_hex(const std::string &text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "<";
  for (const char c : text) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out + ">";
}

// A tagged one-page document whose texts try to break out of HTML and into spreadsheet
// formulas: Document -> [H1, P (/ActualText), Figure (/Alt), P per formula text], a bookmark
// and a document title of markup.
std::string sec_hostile_pdf() {
  struct Item {
    std::string tag;
    std::optional<std::string> text; // none: a filled rectangle
    std::string extra;
  };
  std::vector<Item> items = {
      {"H1", kSecHeading, ""},
      {"P", "Absatz", "/ActualText " + sec_hex(kSecActualText)},
      {"Figure", std::nullopt,
       "/Alt " + sec_hex(kSecAlt) + " /A << /O /Layout /BBox [72 712 172 730] >>"}};
  for (const std::string &text : kSecFormulaTexts) {
    items.push_back({"P", text, ""});
  }
  std::string content;
  for (size_t mcid = 0; mcid < items.size(); ++mcid) {
    const int y = 760 - 24 * static_cast<int>(mcid);
    content += "/" + items[mcid].tag + " <</MCID " + std::to_string(mcid) + ">> BDC\n";
    content += items[mcid].text ? "BT /F1 12 Tf 72 " + std::to_string(y) + " Td " +
                                      sec_hex(*items[mcid].text) + " Tj ET\n"
                                : "0.5 g 72 " + std::to_string(y - 4) + " 100 18 re f\n";
    content += "EMC\n";
  }
  test::PdfBuilder b;
  const int catalog = b.add("");
  const int pages = b.add("");
  const int page = b.add("");
  const int stream = b.add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                           content + "\nendstream");
  const int font = b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  const int root = b.add("");
  const int parent_tree = b.add("");
  const int document = b.add("");
  std::string kids;
  std::string owners;
  for (size_t mcid = 0; mcid < items.size(); ++mcid) {
    const int element = b.add("<< /Type /StructElem /S /" + items[mcid].tag + " /P " +
                              std::to_string(document) + " 0 R /Pg " + std::to_string(page) +
                              " 0 R /K " + std::to_string(mcid) + " " + items[mcid].extra + " >>");
    kids += std::to_string(element) + " 0 R ";
    owners += std::to_string(element) + " 0 R ";
  }
  const int outlines = b.add("");
  const int bookmark =
      b.add("<< /Title " + sec_hex(kSecBookmark) + " /Parent " + std::to_string(outlines) +
            " 0 R /Dest [" + std::to_string(page) + " 0 R /XYZ 72 780 0] >>");
  const int info = b.add("<< /Title " + sec_hex(kSecTitle) + " >>");
  b.set(catalog, "<< /Type /Catalog /Pages " + std::to_string(pages) +
                     " 0 R /MarkInfo << /Marked true >> /Lang (de-DE) /StructTreeRoot " +
                     std::to_string(root) + " 0 R /Outlines " + std::to_string(outlines) +
                     " 0 R >>");
  b.set(pages, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  b.set(page, "<< /Type /Page /Parent " + std::to_string(pages) +
                  " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                  std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(stream) +
                  " 0 R /StructParents 0 >>");
  b.set(root, "<< /Type /StructTreeRoot /K " + std::to_string(document) + " 0 R /ParentTree " +
                  std::to_string(parent_tree) + " 0 R /ParentTreeNextKey 1 >>");
  b.set(parent_tree, "<< /Nums [0 [" + owners + "]] >>");
  b.set(document, "<< /Type /StructElem /S /Document /P " + std::to_string(root) + " 0 R /K [" +
                      kids + "] >>");
  b.set(outlines, "<< /Type /Outlines /First " + std::to_string(bookmark) + " 0 R /Last " +
                      std::to_string(bookmark) + " 0 R /Count 1 >>");
  return b.build(catalog, "/Info " + std::to_string(info) + " 0 R");
}

// Every mandatory step of the default profile, documented as passed.
Json sec_documented_mandatory() {
  Json checks = Json::array();
  for (const Json &item : services::items_for_profile(1, "bmuv")) {
    if (json_member(item, "severity") == services::SEVERITY_PFLICHT) {
      checks.push_back({{"id", item["id"]}, {"status", "passed"}});
    }
  }
  return checks;
}

class SecurityTest : public ServerTest {
protected:
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // One request as raw bytes on its own connection (closed after the answer).
  SecAnswer send(const std::string &method, const std::string &target, const SecBody &body = {},
                 const std::vector<std::string> &headers = {},
                 const std::string &host_header = "") {
    std::string request = method + " " + target +
                          " HTTP/1.1\r\nHost: " + (host_header.empty() ? host() : host_header) +
                          "\r\nConnection: close\r\n";
    for (const std::string &header : headers) {
      request += header + "\r\n";
    }
    if (!body.type.empty()) {
      request += "Content-Type: " + body.type +
                 "\r\nContent-Length: " + std::to_string(body.bytes.size()) + "\r\n";
    }
    SecSocket socket(port);
    socket.send(request + "\r\n" + body.bytes);
    return socket.answer();
  }

  // A body each write route would act on, so that only the guard under test stops it.
  SecBody body_for(const RouteDoc &route) const {
    const std::string key = route.method + " " + route.path;
    const auto json = [](const Json &value) { return SecBody{"application/json", value.dump()}; };
    if (key == "POST /api/checks") {
      return {kSecMultipartType, sec_multipart({{"file", "a.pdf", test::make_pdf(1)}})};
    }
    if (key == "POST /api/batch") {
      return {kSecMultipartType,
              sec_multipart({{"output_dir", std::nullopt, (dir.path() / "ausgabe").string()},
                             {"files", "a.pdf", test::make_pdf(1)}})};
    }
    if (key == "POST /api/settings/logo") {
      return {kSecMultipartType,
              sec_multipart({{"file", "logo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "x"}})};
    }
    const std::map<std::string, Json> bodies = {
        {"POST /api/checks/open-local", {{"path", (dir.path() / "doc.pdf").string()}}},
        {"PUT /api/settings", {{"wcag_check_enabled", false}, {"reviewer_name", "Eve"}}},
        {"PUT /api/locale", {{"language", "en"}}},
        {"POST /api/manual-profiles", {{"name_de", "Amt X"}}},
        {"PUT /api/manual-profiles/{profile_id}", {{"name_de", "Amt Y"}}},
        {"POST /api/reviewers", {{"name", "Eve"}}},
        {"PUT /api/reviewers/active", {{"active_id", nullptr}}},
        {"PUT /api/reviewers/{reviewer_id}", {{"name", "Eve"}}},
        {"PUT /api/checks/{check_id}/ignored/{finding_id}", {{"reason", "x"}}},
        {"POST /api/report/level1.pdf", {{"manual_checks", sec_documented_mandatory()}}},
    };
    const auto found = bodies.find(key);
    if (found != bodies.end()) {
      return json(found->second);
    }
    return route.method == "GET" || route.method == "DELETE" ? SecBody{} : json(Json::object());
  }

  // A user's data: a stored check with a hidden finding, settings with a logo, a custom
  // profile and a reviewer; the placeholder values that name them.
  std::map<std::string, std::string> create_user_data(const std::string &check_id) {
    store->_ensure_dir();
    test::write_text(store->_pdf_path(check_id), test::make_pdf(1));
    store->_write_report_atomic(check_id, {{"check_id", check_id}, {"pdf_name", "a.pdf"}});
    test::write_text(dir.path() / "doc.pdf", test::make_pdf(1));
    fs::create_directories(dir.path() / "ausgabe");
    auto c = client();
    EXPECT_EQ(c.Put("/api/checks/" + check_id + "/ignored/befund-1", R"({"reason":"x"})",
                    "application/json")
                  ->status,
              200);
    EXPECT_EQ(c.Put("/api/settings", R"({"reviewer_name":"Anna"})", "application/json")->status,
              200);
    const httplib::MultipartFormDataItems logo = {
        {"file", std::string("\x89PNG\r\n\x1a\n", 8) + "logo", "logo.png", "image/png"}};
    EXPECT_EQ(c.Post("/api/settings/logo", logo)->status, 200);
    auto profile = c.Post("/api/manual-profiles", R"({"name_de":"Amt A"})", "application/json");
    auto reviewers = c.Post("/api/reviewers", R"({"name":"Anna"})", "application/json");
    EXPECT_EQ(profile->status, 200);
    EXPECT_EQ(reviewers->status, 200);
    return {{"check_id", check_id},
            {"fmt", "csv"},
            {"finding_id", "befund-1"},
            {"profile_id", Json::parse(profile->body)["id"]},
            {"reviewer_id", Json::parse(reviewers->body)["active_id"]},
            {"page", "1"},
            {"idx", "0"}};
  }

  std::vector<std::string> stored_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir.path() / "uploads", ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Up to three minutes: the sanitizer build runs the odd files several times slower.
  Json wait_until_finished(const std::string &check_id) {
    auto c = client();
    for (int i = 0; i < 3600; ++i) {
      const Json record = Json::parse(c.Get("/api/checks/" + check_id + "/progress")->body);
      if (record["phase"] == "done" || record["phase"] == "error") {
        return record;
      }
      std::this_thread::sleep_for(50ms);
    }
    return nullptr;
  }
};

// Rebinding a name to the loopback address does not open any route to another site.
TEST_F(SecurityTest, ForeignHostIsRefusedOnEveryRoute) {
  ASSERT_GT(app->routes().size(), 40u);
  for (const RouteDoc &route : app->routes()) {
    for (const std::string &foreign :
         {std::string("evil.example"), "evil.example:" + std::to_string(port),
          std::string("127.0.0.1.evil.example"), std::string("localhost.evil")}) {
      const std::string target = sec_fill(route.path, {{"check_id", "0123456789abcdef"}});
      const SecAnswer answer = send(route.method, target, body_for(route), {}, foreign);
      EXPECT_EQ(answer.status, 400) << route.method << " " << target << " Host " << foreign;
    }
  }
}

// A page of another site, or of another local port, changes nothing through any write route:
// the user's data folder stays byte for byte as it was.
TEST_F(SecurityTest, ForeignOriginChangesNothingThroughAnyWriteRoute) {
  const std::map<std::string, std::string> values = create_user_data("0123456789abcdef");
  const auto before = sec_snapshot(dir.path());
  ASSERT_TRUE(before.count(".zelvora-pdf/reviewers.json"));
  ASSERT_TRUE(before.count("uploads/0123456789abcdef.ignored.json"));
  size_t writes = 0;
  for (const RouteDoc &route : app->routes()) {
    if (route.method == "GET") {
      continue;
    }
    ++writes;
    const std::string target = sec_fill(route.path, values);
    for (const std::string &origin :
         {std::string("https://evil.example"), "http://127.0.0.1:" + std::to_string(port + 1),
          "http://localhost:" + std::to_string(port), std::string("null")}) {
      const SecAnswer answer = send(route.method, target, body_for(route), {"Origin: " + origin});
      EXPECT_EQ(answer.status, 403) << route.method << " " << target << " from " << origin;
    }
  }
  EXPECT_GE(writes, 15u);
  tasks.wait_idle(std::chrono::seconds(30));
  EXPECT_EQ(sec_snapshot(dir.path()), before);

  // The same requests from the service's own page do act (the bodies are real).
  const RouteDoc own{"PUT", "/api/settings", "", ""};
  EXPECT_EQ(send("PUT", "/api/settings", body_for(own), {"Origin: http://" + host()}).status, 200);
  EXPECT_NE(sec_snapshot(dir.path()), before);
}

// Ids that try to leave the data folder, or to break the service, in every placeholder of
// every route: never content from outside, never an internal error, never a crash.
TEST_F(SecurityTest, HostileIdsInEveryPlaceholder) {
  auto c = client();
  auto uploaded = c.Post("/api/checks", sec_multipart({{"file", "a.pdf", test::make_pdf(1)}}),
                         kSecMultipartType);
  ASSERT_EQ(uploaded->status, 200) << uploaded->body;
  const std::string id = Json::parse(uploaded->body)["check_id"];
  ASSERT_EQ(wait_until_finished(id)["phase"], "done");
  std::map<std::string, std::string> values = create_user_data("fedcba9876543210");
  values["check_id"] = id;
  values["xobject_name"] = values["xobject"] = "Im0";

  // What a way out of the store would reach: a check "../geheim" next to it.
  const std::string canary = "ZELVORA-CANARY-7f3a";
  test::write_text(dir.path() / "geheim.json",
                   Json{{"check_id", "geheim"}, {"pdf_name", canary}}.dump());
  test::write_text(dir.path() / "geheim.pdf", "%PDF-1.4\n% " + canary + "\n");
  const auto outside = sec_snapshot(dir.path(), {"uploads", ".zelvora-pdf"});

  const std::vector<std::string> hostile = {
      "..",
      "..%2F..%2Fetc%2Fpasswd",
      "%2e%2e",
      "..%2Fgeheim",
      "%2e%2e%2fgeheim",
      "..%5C..%5Cgeheim",
      "%252e%252e%252fgeheim",
      "%2Fetc%2Fpasswd",
      "a%00b",
      "%C3%A4%E2%80%AEfdp.exe",
      "\xC3\xA4",
      "%FF%FE",
      std::string(7000, 'a'),
      std::string(9000, 'b'),
  };
  size_t placeholders = 0;
  for (const RouteDoc &route : app->routes()) {
    for (const std::string &name : sec_placeholders(route.path)) {
      ++placeholders;
      for (const std::string &value : hostile) {
        std::map<std::string, std::string> these = values;
        these[name] = value;
        const std::string target = sec_fill(route.path, these);
        const SecAnswer answer = send(route.method, target, body_for(route));
        const std::string what = route.method + " " + target.substr(0, 160);
        ASSERT_NE(answer.status, 0) << what << ": no answer";
        EXPECT_LT(answer.status, 500) << what << " " << answer.body.substr(0, 200);
        EXPECT_EQ(answer.body.find(canary), std::string::npos) << what;
        EXPECT_EQ(answer.body.find("root:x:0:0"), std::string::npos) << what;
        // The long ids of letters are well-formed check ids; no other value is one.
        const bool well_formed = value.find_first_not_of("ab") == std::string::npos;
        if (name == "check_id" && !well_formed) {
          EXPECT_TRUE(answer.status == 400 || answer.status == 404)
              << what << " -> " << answer.status;
        }
      }
    }
  }
  EXPECT_GE(placeholders, 40u);
  // The static files do not lead out of their folder either.
  for (const char *path :
       {"/static/../../README.md", "/static/..%2F..%2FREADME.md", "/static/%2e%2e/%2e%2e/README.md",
        "/static/css/..%2F..%2F..%2FREADME.md"}) {
    const SecAnswer answer = send("GET", path);
    EXPECT_TRUE(answer.status == 400 || answer.status == 404) << path << " " << answer.status;
  }
  tasks.wait_idle(std::chrono::seconds(60));
  EXPECT_EQ(sec_snapshot(dir.path(), {"uploads", ".zelvora-pdf"}), outside);
  EXPECT_EQ(c.Get("/api/health")->status, 200);
}

// Bodies beyond a route's limit are refused from their declared length before they are read,
// on every route; a chunked body only where uploads stream, and an upload that grows past its
// limit while it streams is refused with nothing kept.
TEST_F(SecurityTest, OversizedAndChunkedBodiesOnEveryRoute) {
  size_t streaming = 0;
  for (const RouteDoc &route : app->routes()) {
    const std::string target = sec_fill(route.path, {{"check_id", "0123456789abcdef"}});
    const bool streams = route.method == "POST" && app->is_streaming_path(route.path);
    streaming += streams ? 1 : 0;
    const unsigned long long limit =
        streams ? app->streaming_body_limit(route.path) : MAX_REQUEST_BODY_BYTES;
    // Only the head goes out: an answer that waited for the body would never come.
    SecSocket declared(port);
    declared.send(route.method + " " + target + " HTTP/1.1\r\nHost: " + host() +
                  "\r\nContent-Type: " + (streams ? kSecMultipartType : "application/json") +
                  "\r\nContent-Length: " + std::to_string(limit + 1) + "\r\n\r\n");
    const SecAnswer too_large = declared.answer(20s);
    EXPECT_EQ(too_large.status, 413) << route.method << " " << target;
    EXPECT_NE(too_large.head.find("Connection: close"), std::string::npos) << target;
    if (!streams) {
      SecSocket chunked(port);
      chunked.send(route.method + " " + target + " HTTP/1.1\r\nHost: " + host() +
                   "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                   "2\r\n{}\r\n0\r\n\r\n");
      EXPECT_EQ(chunked.answer(20s).status, 411) << route.method << " " << target;
    }
  }
  EXPECT_EQ(streaming, 2u);

  // A chunked upload that passes 100 MB on its way: refused, no partial file left, neither in
  // the store nor in the batch's output folder.
  const fs::path out = dir.path() / "ausgabe";
  fs::create_directories(out);
  const std::string chunk(1u << 20, 'x');
  for (const auto &[path, expected] : std::vector<std::pair<std::string, std::string>>{
           {"/api/checks", "Datei ist größer als 104857600 Bytes"},
           {"/api/batch", "'gross.pdf': Datei zu gross (max. 100 MB)."}}) {
    const std::string head =
        sec_multipart({{"output_dir", std::nullopt, out.string()}, {"file", "gross.pdf", ""}});
    // The form up to the file's bytes (the part is named as each route expects it).
    std::string start = head.substr(0, head.rfind("\r\n--" + std::string(kSecBoundary) + "--"));
    if (path == "/api/batch") {
      start.replace(start.rfind("name=\"file\""), 11, "name=\"files\"");
    }
    const std::string end = "\r\n--" + std::string(kSecBoundary) + "--\r\n";
    const auto as_chunk = [](const std::string &data) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      return size + data + "\r\n";
    };
    SecSocket socket(port);
    bool open = socket.send("POST " + path + " HTTP/1.1\r\nHost: " + host() +
                            "\r\nContent-Type: " + kSecMultipartType +
                            "\r\nTransfer-Encoding: chunked\r\n\r\n" + as_chunk(start));
    for (unsigned long long sent = 0; open && sent <= MAX_UPLOAD_BYTES; sent += chunk.size()) {
      open = socket.send(as_chunk(chunk));
    }
    if (open) {
      socket.send(as_chunk(end) + "0\r\n\r\n");
    }
    const SecAnswer answer = socket.answer();
    EXPECT_EQ(answer.status, 413) << path << " " << answer.body;
    EXPECT_NE(answer.body.find(Json(expected).dump()), std::string::npos) << answer.body;
    tasks.wait_idle(std::chrono::seconds(30));
    EXPECT_EQ(stored_files(), std::vector<std::string>{}) << path;
    EXPECT_TRUE(fs::is_empty(out)) << path;
  }
}

// A local path is analysed only when it leads to a regular file whose own name is a PDF's:
// links to other files, loops, devices, pipes and names cut short by a NUL are refused, and
// nothing is stored for them. A link to a real PDF is a PDF.
TEST_F(SecurityTest, OpenLocalFollowsNoLinkToAnythingButAPdf) {
  const fs::path d = dir.path();
  test::write_text(d / "doc.pdf", test::make_pdf(1));
  test::write_text(d / "notiz.txt", "geheime Notiz");
  fs::create_directories(d / "ordner.pdf");
  fs::create_symlink("/etc/passwd", d / "passwd.pdf");
  fs::create_symlink(d / "notiz.txt", d / "notiz.pdf");
  fs::create_symlink("/proc/self/environ", d / "umgebung.pdf");
  fs::create_symlink(d / "schleife.pdf", d / "schleife.pdf");
  fs::create_symlink(d / "ordner.pdf", d / "ordner-link.pdf");
  fs::create_symlink("/dev/zero", d / "null.pdf");
  ASSERT_EQ(::mkfifo((d / "rohr.pdf").c_str(), 0600), 0);
  fs::create_symlink(d / "rohr.pdf", d / "rohr-link.pdf");
  fs::create_symlink(d / "doc.pdf", d / "verweis.pdf");

  const std::vector<std::tuple<std::string, int, std::string>> refusals = {
      {(d / "passwd.pdf").string(), 400, "nur PDF-Dateien"},
      {(d / "notiz.pdf").string(), 400, "nur PDF-Dateien"},
      {(d / "umgebung.pdf").string(), 400, "nur PDF-Dateien"},
      {(d / "notiz.txt").string() + std::string(1, '\0') + ".pdf", 400, "nur PDF-Dateien"},
      {std::string("/etc/passwd") + std::string(1, '\0') + ".pdf", 400, "nur PDF-Dateien"},
      {(d / "schleife.pdf").string(), 404, "Datei nicht gefunden"},
      {(d / "ordner-link.pdf").string(), 404, "Datei nicht gefunden"},
      {(d / "null.pdf").string(), 404, "Datei nicht gefunden"},
      {(d / "rohr.pdf").string(), 404, "Datei nicht gefunden"},
      {(d / "rohr-link.pdf").string(), 404, "Datei nicht gefunden"},
  };
  auto c = client();
  for (const auto &[path, status, detail] : refusals) {
    auto res = c.Post("/api/checks/open-local", Json{{"path", path}}.dump(), "application/json");
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, status) << path << " " << res->body;
    EXPECT_EQ(Json::parse(res->body)["detail"], detail) << path;
  }
  EXPECT_EQ(stored_files(), std::vector<std::string>{});

  auto linked = c.Post("/api/checks/open-local",
                       Json{{"path", (d / "verweis.pdf").string()}}.dump(), "application/json");
  ASSERT_EQ(linked->status, 200) << linked->body;
  const std::string id = Json::parse(linked->body)["check_id"];
  EXPECT_EQ(Json::parse(linked->body)["pdf_name"], "verweis.pdf");
  EXPECT_EQ(read_file(store->_pdf_path(id)), test::make_pdf(1));
  EXPECT_EQ(wait_until_finished(id)["phase"], "done");
}

// The report logo: markup and files of other types are refused as the logo rules say, a name
// from the client never becomes a path, and a logo of damaged bytes behind a valid signature
// (the rules check only the signature) does not stop the report that shows it.
TEST_F(SecurityTest, LogoUploadsOfHostileFiles) {
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"alert(1)\">"
                          "<script>alert(2)</script></svg>";
  const std::string png_signature("\x89PNG\r\n\x1a\n", 8);
  const std::string jpeg_signature("\xff\xd8\xff\xe0", 4);
  const fs::path logo_dir = dir.path() / ".zelvora-pdf" / "logo";
  const auto upload = [&](const std::string &bytes, const std::string &name,
                          const std::string &type) {
    const httplib::MultipartFormDataItems items = {{"file", bytes, name, type}};
    return client().Post("/api/settings/logo", items);
  };
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> refusals = {
      {svg, "logo.svg", "image/svg+xml", "Nur PNG- oder JPEG-Dateien sind zulaessig."},
      {svg, "logo.png", "image/png", "Datei ist keine gueltige PNG."},
      {svg, "logo.svg", "image/png", "Datei ist keine gueltige PNG."},
      {svg, "logo.jpg", "", "Datei ist keine gueltige JPEG."},
      {"<html><script>alert(3)</script></html>", "logo.html", "text/html",
       "Nur PNG- oder JPEG-Dateien sind zulaessig."},
  };
  for (const auto &[bytes, name, type, detail] : refusals) {
    auto res = upload(bytes, name, type);
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->status, 422) << name << " " << type;
    EXPECT_EQ(Json::parse(res->body)["detail"], detail) << name << " " << type;
  }
  EXPECT_TRUE(!fs::exists(logo_dir) || fs::is_empty(logo_dir));
  EXPECT_EQ(Json::parse(client().Get("/api/settings")->body)["logo_filename"], "");

  // Garbage behind each signature, under a name that tries to leave the folder.
  const Json level1 = {{"pdf_name", "Bericht.pdf"}, {"manual_checks", sec_documented_mandatory()}};
  for (const auto &[bytes, stored, type] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {png_signature + svg, "logo.png", "image/png"},
           {jpeg_signature + svg, "logo.jpg", "image/jpeg"}}) {
    auto res = upload(bytes, "../../" + stored, type);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(Json::parse(res->body)["logo_filename"], stored);
    EXPECT_EQ(read_file(logo_dir / stored), bytes);
    EXPECT_FALSE(fs::exists(dir.path() / stored));
    auto served = client().Get("/api/settings/logo");
    EXPECT_EQ(served->get_header_value("Content-Type"), type);
    auto report = client().Post("/api/report/level1.pdf", level1.dump(), "application/json");
    ASSERT_EQ(report->status, 200) << report->body;
    EXPECT_EQ(report->body.rfind("%PDF-", 0), 0u);
  }
}

// Texts of a hostile document and of its file name reach every HTML page escaped and every
// CSV file inert: the tag-tree page (download and embedded), the findings and tag-tree CSV,
// an export job's CSV with hostile notes, the documentation CSV and a batch's overviews.
TEST_F(SecurityTest, HostileTextsStayInertInHtmlAndCsv) {
  const std::string name = "Bericht;=HYPERLINK(\"http:evil.example\";\"klick\");<svg "
                           "onload=window.__pwned=9>\"'><img src=x onerror=window.__pwned=9>.pdf";
  const fs::path file = dir.path() / name;
  test::write_text(file, sec_hostile_pdf());
  auto c = client();
  auto opened =
      c.Post("/api/checks/open-local", Json{{"path", file.string()}}.dump(), "application/json");
  ASSERT_EQ(opened->status, 200) << opened->body;
  const std::string id = Json::parse(opened->body)["check_id"];
  ASSERT_EQ(wait_until_finished(id)["phase"], "done");

  const auto get = [&](const std::string &path) {
    auto res = c.Get(path);
    EXPECT_TRUE(res && res->status == 200) << path << (res ? " " + res->body : "");
    return res ? res->body : std::string();
  };
  const std::string base = "/api/checks/" + id;
  const std::string page = get(base + "/structure.html");
  // Heading, actual text, alternative text, bookmark and file name reached the page (as
  // text), so the checks below are not vacuous.
  for (const char *shown : {"window.__pwned=1", "window.__pwned=2", "window.__pwned=3",
                            "window.__pwned=4", "window.__pwned=5", "window.__pwned=9"}) {
    EXPECT_NE(page.find(shown), std::string::npos) << shown;
  }
  for (const std::string &path :
       {base + "/structure.html", base + "/structure.html?embed=true",
        base + "/structure.html?embed_images=false&hide_spans=true&table_grid=true",
        std::string("/api/mock/structure.html"), std::string("/docs")}) {
    const std::string html = get(path);
    for (const std::string &markup : kSecRawMarkup) {
      EXPECT_EQ(html.find(markup), std::string::npos) << path << ": " << markup;
    }
    // Every script element of the page is one the page opened itself.
    EXPECT_EQ(sec_count(html, "<script"), sec_count(html, "</script")) << path;
  }

  // An export job whose notes and comments are meant as formulas.
  const Json documentation = {{"audit_notes", "Notiz;=HYPERLINK(\"http:evil.example\";\"klick\")"},
                              {"manual_checks", Json::array({{{"id", "S1-MAN-1"},
                                                              {"title", "=1+2"},
                                                              {"status", "failed"},
                                                              {"comment", "@SUM(A1)"}}})}};
  auto started = c.Post(base + "/report/csv/start", documentation.dump(), "application/json");
  ASSERT_EQ(started->status, 200) << started->body;
  const std::string export_id = Json::parse(started->body)["export_id"];
  for (int i = 0; i < 400; ++i) {
    const Json record = Json::parse(get("/api/exports/" + export_id + "/progress"));
    if (record["phase"] == "done" || record["phase"] == "error") {
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  // The texts are there, each as the text of a cell.
  std::set<std::string> cells;
  for (const auto &record : sec_spreadsheet_cells(get(base + "/structure.csv"), ';')) {
    cells.insert(record.begin(), record.end());
  }
  for (const std::string &text : kSecFormulaTexts) {
    EXPECT_TRUE(cells.count("'" + text)) << text;
  }
  for (const std::string &path :
       {base + "/structure.csv", base + "/structure.csv?text_preview=true&hide_spans=false",
        base + "/report/csv", "/api/exports/" + export_id + "/download",
        std::string("/api/docs/checks.csv"), std::string("/api/mock/structure.csv")}) {
    const std::string csv = get(path);
    EXPECT_NE(csv.find('\n'), std::string::npos) << path;
    EXPECT_EQ(sec_formula_cells(csv, ';'), std::vector<std::string>{}) << path;
  }

  // A batch of the same document under a name of markup and formulas.
  const fs::path out = dir.path() / "ausgabe";
  fs::create_directories(out);
  const std::string batch_name = "=HYPERLINK(1);<img src=x onerror=window.__pwned=8>,@x.pdf";
  auto batch = c.Post("/api/batch",
                      sec_multipart({{"output_dir", std::nullopt, out.string()},
                                     {"files", batch_name, read_file(file).value()}}),
                      kSecMultipartType);
  ASSERT_EQ(batch->status, 200) << batch->body;
  const std::string batch_id = Json::parse(batch->body)["batch_id"];
  Json record = Json::object();
  for (int i = 0; i < 1200 && record.value("status", "") != "done"; ++i) {
    std::this_thread::sleep_for(100ms);
    record = Json::parse(get("/api/batch/" + batch_id + "/progress"));
  }
  ASSERT_EQ(record["status"], "done") << record.dump();
  ASSERT_EQ(record["files"][0]["name"], batch_name);
  for (const Json &overview : record["overview_files"]) {
    const std::string text = read_file(out / overview.get<std::string>()).value_or("");
    const std::string stem = overview.get<std::string>();
    if (stem.ends_with(".html")) {
      EXPECT_NE(text.find("onerror=window.__pwned=8"), std::string::npos);
      for (const std::string &markup : kSecRawMarkup) {
        EXPECT_EQ(text.find(markup), std::string::npos) << stem << ": " << markup;
      }
      EXPECT_EQ(sec_count(text, "<script"), 0u);
    } else if (stem.ends_with(".csv")) {
      EXPECT_NE(text.find("HYPERLINK(1)"), std::string::npos);
      EXPECT_EQ(sec_formula_cells(text, ','), std::vector<std::string>{}) << text;
    }
  }
}

} // namespace
} // namespace zelvora::api
