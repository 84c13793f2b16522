/*
 * Registers the download of a check's PDF with a summary note of its findings, built in the user's
 * configured language.
 */
#include "app.hpp"
#include "http_util.hpp"
#include "route_groups.hpp"

#include "reports/annotated_pdf.hpp"
#include "services/check_store.hpp"
#include "services/user_settings.hpp"

namespace zelvora::api {

void send_annotated_pdf(App &app, const std::string &raw_check_id, httplib::Response &res) {
  // The captured id is passed through _safe_check_id before it is used.
  const std::string check_id = services::_safe_check_id(raw_check_id);
  services::AnnotatedPdf pdf =
      services::build_annotated_pdf(app.store(), check_id, services::settings_language());
  res.set_header("Content-Disposition", "attachment; filename=\"" + pdf.filename + "\"");
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(pdf.bytes), "application/pdf");
}

void register_annotated_routes(App &app) {
  // The group (.+) captures everything between "checks/" and "/annotated.pdf", including any
  // slashes; the doc entry gives the documented form of the path.
  app.get("/api/checks/(.+)/annotated\\.pdf",
          {"", "/api/checks/{check_id}/annotated.pdf", "annotated",
           "the PDF of the check with a summary note of the findings"},
          [&app](const httplib::Request &req, httplib::Response &res) {
            send_annotated_pdf(app, req.matches[1].str(), res);
          });
}

} // namespace zelvora::api
