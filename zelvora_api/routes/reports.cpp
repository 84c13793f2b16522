// The findings of a check as a download: the report PDF, the JSON envelope and the CSV,
// directly or by export jobs with progress; and the demonstration report.

#include "app.hpp"
#include "http_util.hpp"
#include "route_groups.hpp"

#include "reports/check_docs.hpp"
#include "reports/export_names.hpp"
#include "reports/findings_downloads.hpp"
#include "reports/findings_report.hpp"
#include "reports/structure_export.hpp"
#include "reports/structure_pdf_extras.hpp"
#include "services/deferred_work.hpp"
#include "views/mock_views.hpp"
#include "views/structure_view.hpp"
#include "services/check_store.hpp"
#include "services/export_progress_store.hpp"
#include "services/service_error.hpp"
#include "services/user_settings.hpp"
#include "util/branding.hpp"
#include "util/text.hpp"

#include <functional>

namespace zelvora::api {
using services::ServiceError;

namespace {

// no-store keeps clients from caching report downloads, and the attachment disposition makes the
// browser save the file.
void rp_send_file(httplib::Response &res, services::ReportFile file) {
  res.set_header("Content-Disposition", "attachment; filename=\"" + file.filename + "\"");
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(file.bytes), file.media_type);
}

// The body of an export job: optional; its texts within the request record's limits.
Json rp_export_body(const httplib::Request &req) {
  // An empty or whitespace-only body counts as an empty object, so an export may be started
  // without a body.
  if (trim_ascii(req.body).empty()) {
    return Json::object();
  }
  const Json body = json_body(req);
  Json errors = Json::array();
  // Lengths are counted in UTF-8 characters, not bytes: 5000 "ä" pass even though they take 10000
  // bytes. Values that are not strings are skipped here, and every problem is collected into one
  // 422.
  const auto too_long = [&](const Json &value, size_t limit, const std::string &field) {
    if (value.is_string() && utf8_length(value.get<std::string>()) > limit) {
      errors.push_back(validation_error(
          "body", field, "ensure this value has at most " + std::to_string(limit) + " characters",
          "value_error.any_str.max_length"));
    }
  };
  too_long(json_member(body, "audit_notes"), 5000, "audit_notes");
  const Json &checks = json_member(body, "manual_checks");
  // A missing or null manual_checks is accepted, but an object or string gets type_error.list.
  if (!checks.is_null() && !checks.is_array()) {
    errors.push_back(
        validation_error("body", "manual_checks", "value is not a valid list", "type_error.list"));
  } else if (checks.is_array()) {
    for (const Json &check : checks) {
      too_long(json_member(check, "title"), 300, "manual_checks.title");
      too_long(json_member(check, "status"), 32, "manual_checks.status");
      too_long(json_member(check, "comment"), 2000, "manual_checks.comment");
      const Json &subs = json_member(check, "sub_aspects");
      // A sub_aspects value that is not an array is ignored rather than reported.
      if (subs.is_array()) {
        for (const Json &sub : subs) {
          too_long(json_member(sub, "title"), 300, "manual_checks.sub_aspects.title");
          too_long(json_member(sub, "status"), 32, "manual_checks.sub_aspects.status");
        }
      }
    }
  }
  if (!errors.empty()) {
    throw ServiceError(422, errors);
  }
  return body;
}

// The file is built inside this request from the cached results; the format is limited to pdf,
// json or csv by the route pattern.
void rp_direct(App &app, const httplib::Request &req, httplib::Response &res) {
  const std::string check_id = services::_safe_check_id(req.matches[1].str());
  const std::string format = req.matches[2].str();
  services::CheckStore &store = app.store();
  const Json cached = store._load_cached(check_id);
  rp_send_file(res, services::findings_report_file(cached, store, check_id, format, std::nullopt,
                                                   services::settings_language()));
}

// Fixed rows for the interface's demonstration mode.
void rp_demo(httplib::Response &res) {
  // Everything is fixed except the language, so the demonstration never touches the check store.
  services::FindingsReportInput input;
  input.file_name = "Beispielbericht.pdf";
  input.section_order = {"pdfua", "level_3", "level_1", "extra"};
  input.rows["pdfua"] = {{"Schrift nicht eingebettet", "fehler", 40},
                         {"Abbildung ohne Alternativtext", "fehler", 3},
                         {"Sprache eines Absatzes fehlt", "hinweis", 1}};
  input.rows["level_3"] = {{"Kein Überschriften-Tag (H/H1..H6) im Tag-Baum", "fehler", 1}};
  input.rows["level_1"] = {{"Lesereihenfolge und Gliederung sind sichtgeprüft", "noch_offen", 1},
                           {"Semantik des Tag-Baums ist sichtgeprüft", "noch_offen", 1}};
  input.rows["extra"] = {{"2 Figure/Note ohne /Placement-Konvention", "hinweis", 2}};
  input.compliance = false;
  input.profile_label = "Basis";
  input.language = services::settings_language();
  rp_send_file(res, {services::zelvora_export_filename(input.file_name, "befunde", "pdf",
                                                       std::nullopt, input.language),
                     "application/pdf", services::build_pdf_report(input)});
}

// What the HTML page reads from the stored PDF: its outline always, its images when asked.
using RpStructureExtras = std::function<services::StructurePdfExtras(bool with_images)>;

// A tag tree as JSON, CSV, PDF or HTML with the filters of the request.
void rp_send_structure(const httplib::Request &req, httplib::Response &res,
                       const services::StructureViewModel &view, const std::string &format,
                       const std::string &check_id, const std::string &language,
                       const RpStructureExtras &extras = nullptr) {
  // httplib keeps parameters in a multimap, and emplace never overwrites, so the first value of a
  // repeated key wins.
  std::map<std::string, std::string> query;
  for (const auto &[key, value] : req.params) {
    query.emplace(key, value);
  }
  const services::StructureExportFilters filters =
      services::structure_export_filters_from_query(query);
  const std::string version(APP_DISPLAY_VERSION);
  std::string bytes;
  std::string type;
  if (format == "json") {
    bytes = services::build_structure_json_bytes(view, filters, version, language);
    type = "application/json; charset=utf-8";
  } else if (format == "csv") {
    bytes = services::build_structure_csv_bytes(view, filters, version, language);
    type = "text/csv; charset=utf-8";
  } else if (format == "pdf") {
    services::StructurePdfInputs inputs;
    inputs.language = language;
    bytes = services::build_structure_pdf_bytes(view, filters, version, inputs);
    type = "application/pdf";
  } else {
    services::StructureHtmlInputs inputs;
    inputs.check_id = check_id;
    inputs.request_path = req.path;
    inputs.language = language;
    // No extras are given for the demonstration tree, so its HTML has no bookmarks or images.
    if (extras) {
      // Images are embedded only in the downloaded page; the embedded view loads them by URL.
      services::StructurePdfExtras read = extras(filters.embed_images && !filters.embed);
      inputs.bookmarks = std::move(read.bookmarks);
      inputs.images = std::move(read.images);
    }
    bytes = services::render_structure_tree_html(view, filters, inputs);
    type = "text/html; charset=utf-8";
  }
  const std::string name =
      services::structure_export_header_name(services::structure_export_filename(view, format));
  // Only embedded HTML is sent inline for display in a frame; every other case is an attachment.
  res.set_header("Content-Disposition",
                 std::string(filters.embed && format == "html" ? "inline" : "attachment") +
                     "; filename=\"" + name + "\"");
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(bytes), type);
}

// The tag tree of a check, once its texts are complete.
void rp_structure(App &app, const httplib::Request &req, httplib::Response &res,
                  const std::string &format) {
  const std::string check_id = services::_safe_check_id(req.matches[1].str());
  services::CheckStore &store = app.store();
  // This runs before the cached record is loaded, so the load sees whatever it filled in.
  services::ensure_structure_text_filled(store, check_id);
  const Json cached = store._load_cached(check_id);
  const std::string language = services::settings_language();
  rp_send_structure(req, res, services::_build_structure(cached, services::ChecksText(language)),
                    format, check_id, language, [&](bool with_images) {
                      return services::read_structure_pdf_extras(store._pdf_path(check_id),
                                                                 store.dir(), with_images);
                    });
}

// The demonstration tag tree in the same formats.
void rp_mock_structure(const httplib::Request &req, httplib::Response &res,
                       const std::string &format) {
  const std::string language = services::settings_language();
  // The demonstration tree always uses the "basic" profile and an empty check id.
  rp_send_structure(req, res, services::mock_structure("basic", services::ChecksText(language)),
                    format, "", language);
}

} // namespace

void register_reports_routes(App &app) {
  // Both paths serve the same demonstration report.
  for (const char *path : {"/api/report/pdf", "/api/mock/report/pdf"}) {
    app.get(path, {"", path, "reports", "demonstration findings report PDF"},
            [](const httplib::Request &, httplib::Response &res) { rp_demo(res); });
  }
  app.get(
      "/api/checks/(.+)/report/(pdf|json|csv)",
      {"", "/api/checks/{check_id}/report/{fmt}", "reports", "findings report or export"},
      [&app](const httplib::Request &req, httplib::Response &res) { rp_direct(app, req, res); });
  app.post("/api/checks/(.+)/report/([^/]+)/start",
           {"", "/api/checks/{check_id}/report/{fmt}/start", "reports", "start an export job"},
           [&app](const httplib::Request &req, httplib::Response &res) {
             const std::string check_id = services::_safe_check_id(req.matches[1].str());
             const std::string format = req.matches[2].str();
             // This route accepts any format segment, so unsupported formats are refused here with
             // 400, while the direct route only matches the three formats.
             if (format != "csv" && format != "pdf" && format != "json") {
               throw ServiceError(400, "Format '" + format + "' nicht unterstützt.");
             }
             // The body is validated before the job starts, so a 422 means no job was created.
             const Json body = rp_export_body(req);
             // Only the job id is returned; the client reads the progress route and then the
             // download route with it.
             send_json(res, Json{{"export_id", services::start_findings_export(
                                                   app.store(), check_id, format, body,
                                                   services::settings_language())}});
           });
  app.get("/api/mock/structure\\.(json|csv|pdf|html)",
          {"", "/api/mock/structure.{fmt}", "reports", "demonstration tag-tree export"},
          [](const httplib::Request &req, httplib::Response &res) {
            rp_mock_structure(req, res, req.matches[1].str());
          });
  app.get("/api/checks/(.+)/structure\\.(json|csv|pdf|html)",
          {"", "/api/checks/{check_id}/structure.{fmt}", "reports", "tag-tree export"},
          [&app](const httplib::Request &req, httplib::Response &res) {
            rp_structure(app, req, res, req.matches[2].str());
          });
  app.get("/api/exports/([^/]+)/progress",
          {"", "/api/exports/{export_id}/progress", "reports", "export job progress"},
          [](const httplib::Request &req, httplib::Response &res) {
            // An unknown export id gives 404.
            const auto record = services::export_progress_store().get(req.matches[1].str());
            if (!record) {
              throw ServiceError(404, "Export nicht gefunden.");
            }
            send_json(res, *record);
          });
  app.get("/api/exports/([^/]+)/download",
          {"", "/api/exports/{export_id}/download", "reports", "file of a finished export"},
          [](const httplib::Request &req, httplib::Response &res) {
            // A 409 is given when there is no payload, whether the job is still running or its
            // file is no longer there.
            auto payload = services::export_progress_store().get_payload(req.matches[1].str());
            if (!payload) {
              throw ServiceError(409, "Export ist noch nicht abgeschlossen oder bereits weg.");
            }
            rp_send_file(res, {payload->filename, payload->media_type, std::move(payload->bytes)});
          });
  app.get(
      "/api/docs/checks", {"", "/api/docs/checks", "reports", "documentation of the check steps"},
      [](const httplib::Request &, httplib::Response &res) {
        res.set_header("Cache-Control", "no-store");
        // The documentation is pretty-printed with an indent of 2.
        res.set_content(dump_json(services::check_docs_payload(services::settings_language()), 2),
                        "application/json");
      });
  app.get("/api/docs/checks\\.(json|csv|pdf)",
          {"", "/api/docs/checks.{fmt}", "reports", "documentation of the check steps as a file"},
          [](const httplib::Request &req, httplib::Response &res) {
            // The format is limited to json, csv or pdf by the route pattern.
            rp_send_file(res, services::check_docs_file(req.matches[1].str(),
                                                        services::settings_language(),
                                                        std::string(APP_DISPLAY_VERSION)));
          });
}

} // namespace zelvora::api
