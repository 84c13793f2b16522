/*
 * Serves PNG images taken from a check's stored PDF: rendered pages, embedded images by XObject
 * name, and figure, structure and thumbnail previews. Each handler validates the check id and
 * page, finds the PDF through CheckStore, and asks a short-lived subprocess worker ("page_images"
 * or "figure_extractor") to write a PNG to a path it chooses, then reads that file back. Page
 * renders and embedded images use fixed cache files in the store directory, so a repeated request
 * skips the worker. Previews use a randomly named file that is removed after reading. Worker
 * outcomes become ServiceError: 404 for missing pages or objects, 500 otherwise.
 */
#include "app.hpp"
#include "http_util.hpp"
#include "route_groups.hpp"

#include "services/check_store.hpp"
#include "services/service_error.hpp"
#include "services/subprocess_worker.hpp"
#include "util/files.hpp"
#include "util/random.hpp"
#include "util/scan.hpp"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace zelvora::api {
namespace fs = std::filesystem;
using services::ServiceError;

namespace {

constexpr int kDefaultDpi = 110;
constexpr int kMinDpi = 40;
constexpr int kMaxDpi = 200;
// Passed as the timeout of every worker call in this file.
constexpr double kImageWorkerTimeout = 60.0;

void send_png(httplib::Response &res, std::string png, const char *cache_control) {
  res.set_header("Cache-Control", cache_control);
  res.set_content(std::move(png), "image/png");
}

// The error_code overload keeps a filesystem error from throwing, so an unreadable path gets the
// same 404 with the caller's message as a missing one.
fs::path stored_pdf(const services::CheckStore &store, const std::string &check_id,
                    const char *missing) {
  const fs::path pdf = store._pdf_path(check_id);
  std::error_code ec;
  if (!fs::is_regular_file(pdf, ec)) {
    throw ServiceError(404, missing);
  }
  return pdf;
}

// A decimal number from the path, clamped to the int range.
int path_int(const std::string &text) {
  // The route patterns allow only an optional minus and digits, so overflow is the only odd case:
  // "99999999999" is clamped to 2147483647 rather than wrapping.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

int page_of(const std::string &text) {
  const int page = path_int(text);
  // Pages are 1-based in the URL; the patterns admit a minus sign so that 0 or -3 reaches this
  // check and gets a 400 instead of no route.
  if (page < 1) {
    throw ServiceError(400, "page must be >= 1");
  }
  return page;
}

// `dpi`: an integer from 40 to 200; 110 without it.
int dpi_of(const httplib::Request &req) {
  if (!req.has_param("dpi")) {
    return kDefaultDpi;
  }
  const std::string text = req.get_param_value("dpi");
  // Unlike the page check, dpi problems are returned as a 422 list in the validation-error shape.
  const auto refuse = [](const std::string &msg, const std::string &type) {
    return ServiceError(422, Json::array({validation_error("query", "dpi", msg, type)}));
  };
  // An optional sign and one to nine digits, nothing else: always fits an int.
  const size_t digits = word_at(text, 0, "+") || word_at(text, 0, "-") ? 1 : 0;
  // The sign is not counted: "+150" gives an offset of 1 and a count of 3; a bare "+" gives 0 and
  // is refused, and "12a" fails because skip_digits stops before the end.
  const size_t count = text.size() - digits;
  if (count < 1 || count > 9 || skip_digits(text, digits) != text.size()) {
    throw refuse("value is not a valid integer", "type_error.integer");
  }
  // std::stoi accepts the leading sign that was let through above.
  const int dpi = std::stoi(text);
  // The range is checked only after parsing: 39 fails not_ge and 201 fails not_le.
  if (dpi < kMinDpi) {
    throw refuse("ensure this value is greater than or equal to 40", "value_error.number.not_ge");
  }
  if (dpi > kMaxDpi) {
    throw refuse("ensure this value is less than or equal to 200", "value_error.number.not_le");
  }
  return dpi;
}

// A picture made by a short-lived worker into a temporary file beside the check, read and
// removed; nothing when the worker made none.
std::optional<std::string> worker_png(const services::CheckStore &store,
                                      const std::string &check_id, const std::string &function,
                                      Json args) {
  // The random part keeps concurrent previews of the same check from writing to the same file.
  const fs::path out = store.dir() / (check_id + "." + random_hex(16) + ".preview.png");
  // The output path is always the worker's last argument, after the caller's own arguments.
  args.push_back(out.string());
  const auto result =
      services::call_in_subprocess("figure_extractor", function, args, kImageWorkerTimeout);
  std::optional<std::string> png;
  // The file is read only when the call succeeded and the worker reports written as true.
  if (result.ok() && json_member(result.result, "written") == true) {
    png = read_file(out);
  }
  std::error_code ec;
  // Removal runs on every path, and the error code keeps a missing file from throwing.
  fs::remove(out, ec);
  return png;
}

// Order of checks: check id, dpi (422), stored PDF (404), then page (400). A bad dpi on an unknown
// check therefore gives 422, and page 0 on an unknown check gives 404.
void handle_page(App &app, const httplib::Request &req, httplib::Response &res) {
  const std::string check_id = services::_safe_check_id(req.matches[1].str());
  const int dpi = dpi_of(req);
  services::CheckStore &store = app.store();
  const fs::path pdf = stored_pdf(store, check_id, "check not found");
  const int page = page_of(req.matches[2].str());
  // For example, check "abc", page 3 and dpi 110 give "abc_p3_d110.png", so each dpi has its own
  // cache file.
  const fs::path cache =
      store.dir() / (check_id + "_p" + std::to_string(page) + "_d" + std::to_string(dpi) + ".png");
  if (auto cached = read_file(cache)) {
    send_png(res, std::move(*cached), "private, max-age=3600");
    return;
  }
  // The worker writes straight to the cache path, so a successful render also fills the cache.
  const auto result = services::call_in_subprocess(
      "page_images", "render_page", Json::array({pdf.string(), page, dpi, cache.string()}),
      kImageWorkerTimeout);
  if (!result.ok()) {
    throw ServiceError(500, "page rendering failed: " + result.error.value_or(result.status));
  }
  // The message uses a 0-based index, so page 3 is reported as "page index 2"; last_index shows -1
  // when the worker did not give it.
  if (json_member(result.result, "out_of_range") == true) {
    throw ServiceError(404, "page index " + std::to_string(page - 1) + " out of range (0.." +
                                std::to_string(result.result.value("last_index", -1)) + ")");
  }
  auto png = read_file(cache);
  // Both the written flag and a readable file are required before anything is sent.
  if (json_member(result.result, "written") != true || !png) {
    throw ServiceError(500,
                       "page rendering failed: " + result.result.value("error", std::string()));
  }
  send_png(res, std::move(*png), "private, max-age=3600");
}

void handle_page_image(App &app, const httplib::Request &req, httplib::Response &res) {
  const std::string check_id = services::_safe_check_id(req.matches[1].str());
  const std::string name = req.matches[3].str();
  const auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '.' ||
           c == '_' || c == '-';
  };
  // The name becomes part of a cache file name, so it is held to at most 64 letters, digits, dots,
  // underscores or hyphens, with no separators; the route also admits an empty name so that it
  // gets this 400.
  if (name.empty() || name.size() > 64 || !std::all_of(name.begin(), name.end(), allowed)) {
    throw ServiceError(400, "invalid xobject name");
  }
  services::CheckStore &store = app.store();
  const fs::path pdf = stored_pdf(store, check_id, "check not found");
  const int page = page_of(req.matches[2].str());
  // For example, page 2 and name "Im1" give "<check_id>_p2_img_Im1_imgbg.png".
  const fs::path cache =
      store.dir() / (check_id + "_p" + std::to_string(page) + "_img_" + name + "_imgbg.png");
  if (auto cached = read_file(cache)) {
    send_png(res, std::move(*cached), "private, max-age=3600");
    return;
  }
  const auto result = services::call_in_subprocess(
      "page_images", "page_image", Json::array({pdf.string(), page, name, cache.string()}),
      kImageWorkerTimeout);
  if (!result.ok()) {
    throw ServiceError(500, "image extraction failed: " + result.error.value_or(result.status));
  }
  // A result without a failure field counts as "none".
  const std::string failure = result.result.value("failure", std::string("none"));
  const std::string error = result.result.value("error", std::string());
  if (failure == "page_out_of_range") {
    throw ServiceError(404, "page out of range");
  }
  if (failure == "not_on_page") {
    throw ServiceError(404, "xobject not on this page");
  }
  if (failure == "decode_failed") {
    throw ServiceError(500, "image decode failed: " + error);
  }
  auto png = read_file(cache);
  // An unrecognised failure value, or a missing output file, ends as a 500.
  if (failure != "none" || !png) {
    throw ServiceError(500, "image extraction failed: " + error);
  }
  send_png(res, std::move(*png), "private, max-age=3600");
}

void handle_preview(App &app, const httplib::Request &req, httplib::Response &res,
                    const std::string &kind) {
  const std::string check_id = services::_safe_check_id(req.matches[1].str());
  const int page = page_of(req.matches[2].str());
  services::CheckStore &store = app.store();
  // The idx check comes before the PDF lookup, so a negative idx gets 400 even for an unknown
  // check; path_int clamping keeps a huge idx non-negative.
  if (kind == "figure") {
    if (path_int(req.matches[3].str()) < 0) {
      throw ServiceError(400, "idx must be >= 0");
    }
  }
  const fs::path pdf = stored_pdf(store, check_id, "PDF nicht gefunden");
  std::optional<std::string> png;
  if (kind == "figure") {
    png = worker_png(store, check_id, "figure_preview",
                     Json::array({pdf.string(), page, path_int(req.matches[3].str())}));
  } else if (kind == "structure") {
    png = worker_png(store, check_id, "structure_figure",
                     Json::array({pdf.string(), page, req.matches[3].str()}));
  } else {
    // Any kind other than "figure" or "structure" is treated as a page thumbnail.
    png = worker_png(store, check_id, "page_thumb", Json::array({pdf.string(), page}));
  }
  if (!png) {
    throw ServiceError(404, kind == "thumb" ? "Kein Page-Thumb" : "Kein Bild");
  }
  res.set_content(std::move(*png), "image/png");
  // Only structure previews get a Cache-Control header; figure and thumbnail previews are sent
  // without one.
  if (kind == "structure") {
    res.set_header("Cache-Control", "max-age=3600");
  }
}

} // namespace

void register_pages_routes(App &app) {
  app.get(
      "/api/checks/(.+)/pages/(-?\\d+)\\.png",
      {"", "/api/checks/{check_id}/pages/{page}.png", "pages", "rendered page image"},
      [&app](const httplib::Request &req, httplib::Response &res) { handle_page(app, req, res); });
  app.get("/api/checks/(.+)/pages/(-?\\d+)/images/([^/]*)",
          {"", "/api/checks/{check_id}/pages/{page}/images/{xobject_name}", "pages",
           "embedded image of a page"},
          [&app](const httplib::Request &req, httplib::Response &res) {
            handle_page_image(app, req, res);
          });
}

void register_preview_routes(App &app) {
  app.get(
      "/api/preview/figure/(.+)/_debug",
      {"", "/api/preview/figure/{check_id}/_debug", "preview", "figure-resolver diagnosis (JSON)"},
      [&app](const httplib::Request &req, httplib::Response &res) {
        // Runs the worker's diagnose_pdf on the stored PDF and passes its result on unchanged as
        // JSON.
        const std::string check_id = services::_safe_check_id(req.matches[1].str());
        const fs::path pdf = stored_pdf(app.store(), check_id, "PDF nicht gefunden");
        const auto result = services::call_in_subprocess(
            "figure_extractor", "diagnose_pdf", Json::array({pdf.string()}), kImageWorkerTimeout);
        if (!result.ok()) {
          throw ServiceError(500,
                             "Diagnose fehlgeschlagen: " + result.error.value_or(result.status));
        }
        send_json(res, result.result);
      });
  app.get(
      "/api/preview/figure/(.+)/(-?\\d+)/(-?\\d+)\\.png",
      {"", "/api/preview/figure/{check_id}/{page}/{idx}.png", "preview", "figure preview image"},
      [&app](const httplib::Request &req, httplib::Response &res) {
        handle_preview(app, req, res, "figure");
      });
  app.get("/api/preview/structure-figure/(.+)/(-?\\d+)/([^/]+)\\.png",
          {"", "/api/preview/structure-figure/{check_id}/{page}/{xobject}.png", "preview",
           "figure preview by image name"},
          [&app](const httplib::Request &req, httplib::Response &res) {
            handle_preview(app, req, res, "structure");
          });
  app.get("/api/preview/figure-page-thumb/(.+)/(-?\\d+)\\.png",
          {"", "/api/preview/figure-page-thumb/{check_id}/{page}.png", "preview",
           "page thumbnail for a figure"},
          [&app](const httplib::Request &req, httplib::Response &res) {
            handle_preview(app, req, res, "thumb");
          });
}

} // namespace zelvora::api
