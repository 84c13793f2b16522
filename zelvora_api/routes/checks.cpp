/*
 * Routes for single-PDF checks: upload by multipart stream or by local path, then progress,
 * cancel, deferred-work polls, view models and a status report PDF. Both ways of getting a PDF
 * write to store._pdf_path(check_id) through PartialFile, which fills a randomly named ".part"
 * file and renames it only on commit. Each then starts the progress record and the background
 * analysis and answers with check_id and pdf_name. Most later routes pass the id from the first
 * URL group through _safe_check_id before reading the store. Refusal texts follow the settings
 * language, with German text as the fallback.
 */
#include "app.hpp"
#include "util/files.hpp"
#include "http_util.hpp"
#include "route_groups.hpp"

#include "services/check_store.hpp"
#include "reports/export_names.hpp"
#include "reports/status_report.hpp"
#include "services/deferred_work.hpp"
#include "views/check_views.hpp"
#include "views/structure_view.hpp"
#include "services/user_settings.hpp"
#include "services/progress_store.hpp"
#include "services/service_error.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>

namespace zelvora::api {
namespace fs = std::filesystem;
using services::CheckStore;
using services::MAX_UPLOAD_BYTES;
using services::ServiceError;

namespace {

// Anything up to the next fixed segment, so that an id with a slash is refused as invalid.
const std::string kCheckIdGroup = "(.+)";

// The request language: the settings' language, German when it is empty.
services::ChecksText request_texts() { return services::ChecksText(services::settings_language()); }

// Refusal texts in the request language.
std::string upload_not_pdf() {
  return request_texts().ct("extra_check_texts.upload_not_pdf", "nur PDF-Dateien");
}
std::string upload_too_large() {
  std::string text =
      request_texts().ct("extra_check_texts.upload_too_large", "Datei ist größer als {n} Bytes");
  // Each "{n}" becomes the decimal value of MAX_UPLOAD_BYTES.
  replace_all(text, "{n}", std::to_string(MAX_UPLOAD_BYTES));
  return text;
}
std::string file_not_found() {
  return request_texts().ct("extra_check_texts.file_not_found", "Datei nicht gefunden");
}

// The answer body shared by both ways of adding a PDF.
Json upload_response(const std::string &check_id, const std::string &pdf_name) {
  Json body = Json::object();
  body["check_id"] = check_id;
  body["pdf_name"] = pdf_name;
  return body;
}

// The stored PDF is written under a temporary name and renamed only when complete, so an
// aborted or refused upload never leaves a partial <check_id>.pdf.
class PartialFile {
public:
  // The temporary name is the target's full path with a random suffix, so it lies in the same
  // folder and the rename in commit replaces the target within one filesystem.
  explicit PartialFile(fs::path target)
      : target_(std::move(target)), temp_(target_.string() + "." + random_hex(32) + ".part") {}
  PartialFile(const PartialFile &) = delete;
  PartialFile &operator=(const PartialFile &) = delete;
  // An uncommitted temporary file is removed on every exit, including exceptions.
  ~PartialFile() { discard(); }

  // O_EXCL fails rather than reuse an existing file under the temporary name.
  void open() {
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      throw std::runtime_error(std::string("Datei kann nicht angelegt werden: ") +
                               std::strerror(errno));
    }
  }
  bool is_open() const { return fd_ >= 0; }

  bool write(const char *data, size_t len) { return write_fully(fd_, data, len); }

  // The file is closed before the rename. A failed close or rename throws with errno's text and
  // leaves committed_ false, so discard later unlinks the temporary file.
  void commit() {
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!closed || ::rename(temp_.c_str(), target_.c_str()) != 0) {
      throw std::runtime_error(std::string("Datei kann nicht gespeichert werden: ") +
                               std::strerror(errno));
    }
    committed_ = true;
  }

  // Safe to call repeatedly: the descriptor is closed once, and after a commit the renamed file is
  // left alone.
  void discard() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    if (!committed_) {
      ::unlink(temp_.c_str());
    }
  }

private:
  fs::path target_;
  fs::path temp_;
  int fd_ = -1;
  bool committed_ = false;
};

// Only the first part named "file" is taken as the PDF; later "file" parts and other fields are
// read and dropped.
void handle_upload(App &app, const httplib::Request &req, httplib::Response &res,
                   const httplib::ContentReader &reader) {
  CheckStore &store = app.store();
  if (!req.is_multipart_form_data()) {
    throw ServiceError(422, missing_field_detail("body", "file"));
  }
  store._ensure_dir();
  // The id is made before the body is read so the target path is known while streaming.
  const std::string check_id = services::new_check_id();
  PartialFile file(store._pdf_path(check_id));

  enum class Refusal { none, not_pdf, too_large, write_failed };
  Refusal refusal = Refusal::none;
  bool in_file_part = false;
  bool seen_file_part = false;
  std::string filename;
  unsigned long long received = 0;

  // After a refusal the rest of the body is read and dropped (up to the library's own limit
  // on a body) before the answer goes out: a connection closed while the client is still
  // sending is reset, and the reset can swallow the answer.
  unsigned long long drained = 0;
  // Records the first refusal and deletes the partial file; reading goes on, now dropping data.
  const auto refuse_and_drain = [&](Refusal why) {
    refusal = why;
    file.discard();
  };
  const bool complete = reader(
      [&](const httplib::MultipartFormData &part) {
        // After a refusal, or once a file part was seen, no later part is written.
        in_file_part = refusal == Refusal::none && part.name == "file" && !seen_file_part;
        if (!in_file_part) {
          return true;
        }
        seen_file_part = true;
        filename = part.filename;
        // An empty filename, a plain field rather than a file, is refused as not a PDF.
        if (filename.empty() || !ends_with_ci(filename, ".pdf")) {
          refuse_and_drain(Refusal::not_pdf);
          in_file_part = false;
          return true;
        }
        file.open();
        return true;
      },
      [&](const char *data, size_t len) {
        if (refusal != Refusal::none) {
          drained += len;
          // Reading ends, with complete false, once the dropped bytes exceed this bound.
          return drained <= MAX_REQUEST_BODY_BYTES + MAX_UPLOAD_BYTES;
        }
        if (!in_file_part) {
          return true; // other form fields are read and dropped
        }
        received += len;
        // Checked before writing, so the chunk that crosses the limit is never written.
        if (received > MAX_UPLOAD_BYTES) {
          refuse_and_drain(Refusal::too_large);
          return true;
        }
        if (!file.write(data, len)) {
          refuse_and_drain(Refusal::write_failed);
          return true;
        }
        return true;
      });

  if (refusal != Refusal::none || !complete) {
    file.discard();
    res.set_header("Connection", "close"); // the rest of the body stays unread
  }
  // A recorded refusal wins over an incomplete body: a too-large file whose drain ran past the
  // bound is answered 413 with the upload text, not 400.
  switch (refusal) {
  case Refusal::not_pdf:
    throw ServiceError(400, upload_not_pdf());
  case Refusal::too_large:
    throw ServiceError(413, upload_too_large());
  case Refusal::write_failed:
    throw ServiceError(500, "Datei konnte nicht gespeichert werden");
  case Refusal::none:
    break;
  }
  if (!complete) {
    if (res.status == 413) { // the library's own limit on the whole body
      throw ServiceError(413, upload_too_large());
    }
    throw ServiceError(400, "Upload unvollständig oder fehlerhaft");
  }
  // A body with no "file" part is answered like a non-multipart request.
  if (!seen_file_part) {
    throw ServiceError(422, missing_field_detail("body", "file"));
  }
  // The analysis starts only after the PDF stands under its final name; a failed commit throws
  // before any progress is recorded.
  file.commit();

  store.progress().start(check_id);
  store.start_background_analysis(check_id, filename);
  send_json(res, upload_response(check_id, filename));
}

// Only "~" and "~/..." are expanded, and "~user" stays as written. With HOME=/home/u, "~/x.pdf"
// becomes /home/u/x.pdf. If HOME is unset, the result is a relative path.
fs::path expand_user(const std::string &path) {
  if (path == "~" || path.starts_with("~/")) {
    const char *home = std::getenv("HOME");
    return fs::path(home ? home : "") / path.substr(std::min<size_t>(2, path.size()));
  }
  return fs::path(path);
}

// Copies a local file into the store. The file is judged by what was opened, not by an earlier
// look at the path: a FIFO or device swapped in after that look must not block the request.
void copy_into_store(const fs::path &source, const fs::path &target) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging, and O_NOCTTY keeps a
  // terminal from becoming the controlling terminal.
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in < 0) {
    throw ServiceError(400, std::string("Datei nicht lesbar: ") + std::strerror(errno));
  }
  struct stat info {};
  // Anything other than a regular file is answered as not found.
  if (::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(in);
    throw ServiceError(404, file_not_found());
  }
  // The size is checked from the opened descriptor; the copy loop checks again as bytes arrive.
  if (static_cast<unsigned long long>(info.st_size) > MAX_UPLOAD_BYTES) {
    ::close(in);
    throw ServiceError(413, upload_too_large());
  }
  PartialFile out(target);
  out.open();
  char buffer[services::UPLOAD_CHUNK_BYTES];
  unsigned long long copied = 0;
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const int err = errno;
      ::close(in);
      throw ServiceError(400, std::string("Datei nicht lesbar: ") + std::strerror(err));
    }
    if (n == 0) {
      break;
    }
    copied += static_cast<unsigned long long>(n);
    if (copied > MAX_UPLOAD_BYTES) { // the file grew while it was copied
      ::close(in);
      throw ServiceError(413, upload_too_large());
    }
    // Each throw here leaves the PartialFile to delete its temporary file in its destructor.
    if (!out.write(buffer, static_cast<size_t>(n))) {
      const int err = errno;
      ::close(in);
      throw ServiceError(400, std::string("Datei nicht lesbar: ") + std::strerror(err));
    }
  }
  ::close(in);
  out.commit();
}

void handle_open_local(App &app, const httplib::Request &req, httplib::Response &res) {
  CheckStore &store = app.store();
  const Json body = json_body(req);
  // A missing field and a null field both answer 422 as missing.
  if (!body.contains("path") || body["path"].is_null()) {
    throw ServiceError(422, missing_field_detail("body", "path"));
  }
  if (!body["path"].is_string()) {
    // A non-string path gets a one-item validation error list instead of the plain text detail.
    Json error = Json::object();
    error["loc"] = Json::array({"body", "path"});
    error["msg"] = "str type expected";
    error["type"] = "type_error.str";
    throw ServiceError(422, Json::array({error}));
  }
  const std::string raw = std::string(trim_ascii(body["path"].get<std::string>()));
  // A NUL would end the path the system sees before its ".pdf".
  if (raw.empty() || !ends_with_ci(raw, ".pdf") || raw.find('\0') != std::string::npos) {
    throw ServiceError(400, upload_not_pdf());
  }
  const fs::path source = expand_user(raw);
  std::error_code ec;
  // is_regular_file follows links; any error, such as a missing file, counts as not found.
  if (!fs::is_regular_file(source, ec)) {
    throw ServiceError(404, file_not_found());
  }
  // A link counts as a PDF only when the file it leads to is named as one.
  const fs::path target = fs::canonical(source, ec);
  if (ec || !ends_with_ci(target.filename().string(), ".pdf")) {
    throw ServiceError(400, upload_not_pdf());
  }
  const auto size = fs::file_size(target, ec);
  // If the size cannot be read, the request goes on, and copy_into_store checks the size again
  // from the opened file.
  if (!ec && size > MAX_UPLOAD_BYTES) {
    throw ServiceError(413, upload_too_large());
  }
  store._ensure_dir();
  const std::string check_id = services::new_check_id();
  // The copy reads the resolved file, but the reported name is that of the path as given: a link
  // "~/docs/a.pdf" reports "a.pdf".
  copy_into_store(target, store._pdf_path(check_id));
  const std::string name = source.filename().string();
  store.progress().start(check_id);
  store.start_background_analysis(check_id, name);
  send_json(res, upload_response(check_id, name));
}

void handle_progress(App &app, const httplib::Request &req, httplib::Response &res) {
  const std::string check_id = services::_safe_check_id(req.matches[1].str());
  const services::ChecksText texts = request_texts();
  // An unknown id is answered 200 with phase "unknown" and 0 percent rather than with an error.
  if (auto record = app.store().progress().get(check_id)) {
    // The label in the request language, the record's own German label as the fallback.
    const Json &phase = json_member(*record, "phase");
    const Json &own = json_member(*record, "phase_label_de");
    // A non-string phase leaves the record's label as it is.
    if (phase.is_string()) {
      (*record)["phase_label_de"] = texts.ct("progress_phases." + phase.get<std::string>(),
                                             own.is_string() ? own.get<std::string>() : "");
    }
    send_json(res, *record);
    return;
  }
  Json unknown = Json::object();
  unknown["phase"] = "unknown";
  unknown["phase_label_de"] = texts.ct("progress_phases.unknown", "Status unbekannt");
  unknown["percent"] = 0;
  send_json(res, unknown);
}

void handle_view(App &app, const httplib::Request &req, httplib::Response &res,
                 const std::string &view) {
  const std::string check_id = services::_safe_check_id(req.matches[1].str());
  CheckStore &store = app.store();
  const Json cached = store._load_cached(check_id);
  // Any view other than overview or findings gets the structure model, always built with German
  // texts.
  if (view == "overview") {
    send_json(res, services::_build_overview(cached, store, request_texts()).to_json());
  } else if (view == "findings") {
    // The extra checks start at the latest when someone looks at the findings.
    const Json &extras = json_member(cached, "extra_recommendations");
    // A missing, non-object or empty extra_recommendations starts the deferred extras before the
    // findings are built.
    if (!extras.is_object() || extras.empty()) {
      services::start_deferred_extras(store, check_id);
    }
    send_json(res, services::_build_findings(cached, store, request_texts()).to_json());
  } else {
    send_json(res, services::_build_structure(cached, services::ChecksText("de")).to_json());
  }
}

// The one-page status report (PDF/UA-1 or WCAG 2.2 AA) as a download.
void handle_status_report(App &app, const httplib::Request &req, httplib::Response &res) {
  const std::string check_id = services::_safe_check_id(req.matches[1].str());
  // Without a type parameter the PDF/UA report is built.
  const std::string type = req.has_param("type") ? req.get_param_value("type") : "pdfua";
  if (type != "pdfua" && type != "wcag") {
    throw ServiceError(422,
                       "Unknown report type '" + type + "'; expected one of ['pdfua', 'wcag'].");
  }
  CheckStore &store = app.store();
  Json cached;
  try {
    cached = store._load_cached(check_id);
  } catch (const ServiceError &) {
    throw;
  } catch (const std::exception &e) {
    throw ServiceError(500, std::string("cache load failed: ") + e.what());
  }
  const std::string language = request_texts().lang();
  const services::StatusReportArgs args =
      services::_resolve_report_args(cached, store, check_id, type, language);
  const Json &pdf_name = json_member(cached, "pdf_name");
  // The export name is based on pdf_name when that is a non-empty string, otherwise on the check
  // id.
  const std::string source = pdf_name.is_string() && !pdf_name.get<std::string>().empty()
                                 ? pdf_name.get<std::string>()
                                 : check_id;
  const std::string name =
      services::zelvora_export_filename(source, type, "pdf", std::nullopt, language);
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.set_header("Cache-Control", "no-store");
  res.set_content(services::build_status_report_pdf(args), "application/pdf");
}

} // namespace

void register_checks_routes(App &app) {
  app.post_streaming(
      "/api/checks", {"", "/api/checks", "checks", "upload a PDF and start its analysis"},
      [&app](const httplib::Request &req, httplib::Response &res,
             const httplib::ContentReader &reader) { handle_upload(app, req, res, reader); },
      MAX_UPLOAD_BYTES + MAX_REQUEST_BODY_BYTES, upload_too_large);
  app.post("/api/checks/open-local",
           {"", "/api/checks/open-local", "checks", "analyse a PDF given by local path"},
           [&app](const httplib::Request &req, httplib::Response &res) {
             handle_open_local(app, req, res);
           });
  app.get("/api/checks/" + kCheckIdGroup + "/progress",
          {"", "/api/checks/{check_id}/progress", "checks", "analysis progress"},
          [&app](const httplib::Request &req, httplib::Response &res) {
            handle_progress(app, req, res);
          });
  app.post("/api/checks/" + kCheckIdGroup + "/cancel",
           {"", "/api/checks/{check_id}/cancel", "checks", "stop a running analysis"},
           [&app](const httplib::Request &req, httplib::Response &res) {
             send_json(res, app.store().cancel(req.matches[1].str()));
           });
  app.get("/api/checks/" + kCheckIdGroup + "/extras",
          {"", "/api/checks/{check_id}/extras", "checks", "start/poll the deferred extra checks"},
          [&app](const httplib::Request &req, httplib::Response &res) {
            send_json(res, services::extras_poll(app.store(), req.matches[1].str()));
          });
  app.get("/api/checks/" + kCheckIdGroup + "/structure-text",
          {"", "/api/checks/{check_id}/structure-text", "checks",
           "start/poll the full structure-text fill"},
          [&app](const httplib::Request &req, httplib::Response &res) {
            send_json(res, services::structure_text_poll(app.store(), req.matches[1].str()));
          });
  app.get("/api/checks/" + kCheckIdGroup + "/status-report/pdf",
          {"", "/api/checks/{check_id}/status-report/pdf", "checks",
           "status report PDF (type=pdfua|wcag)"},
          [&app](const httplib::Request &req, httplib::Response &res) {
            handle_status_report(app, req, res);
          });
  for (const auto &[view, summary] :
       std::vector<std::pair<std::string, std::string>>{{"overview", "overview view model"},
                                                        {"structure", "structure view model"},
                                                        {"findings", "findings view model"}}) {
    app.get("/api/checks/" + kCheckIdGroup + "/" + view,
            {"", "/api/checks/{check_id}/" + view, "checks", summary},
            [&app, view = view](const httplib::Request &req, httplib::Response &res) {
              handle_view(app, req, res, view);
            });
  }
}

} // namespace zelvora::api
