/*
 * Accepts a multipart batch of PDFs plus an output folder, spools each PDF into its own file in
 * the check store's folder, checks the folder, and hands the spooled files to a background batch
 * run. The handler also serves a macOS folder chooser and batch progress lookups. handle_batch
 * drives the ContentReader with two callbacks: the header callback decides what each part is, and
 * the data callback appends folder text or writes file bytes through BaSpool. A refusal is only
 * recorded while the body is still read to its end. Once the body is complete, the conditions are
 * checked in a fixed order. release() then moves the spool files into the job submitted to
 * store.tasks().
 */
#include "app.hpp"
#include "util/files.hpp"
#include "http_util.hpp"
#include "route_groups.hpp"

#include "reports/batch_run.hpp"
#include "services/check_store.hpp"
#include "services/service_error.hpp"
#include "util/process.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zelvora::api {
namespace fs = std::filesystem;
using services::MAX_BATCH_FILES;
using services::MAX_UPLOAD_BYTES;
using services::ServiceError;

namespace {

// The folder text is a path, not a document: anything longer is no folder.
constexpr size_t kBaMaxFolderBytes = 16384;

// The uploaded files on disk, one spool file each in the store folder, removed unless the
// run takes them over.
class BaSpool {
public:
  // The client's file name paired with its spool path; the name is what the run gets, while the
  // path on disk is random.
  struct Entry {
    std::string name;
    fs::path path;
  };

  explicit BaSpool(fs::path dir) : dir_(std::move(dir)) {}
  // Copying is deleted because two copies would each unlink the same files in their destructors.
  BaSpool(const BaSpool &) = delete;
  BaSpool &operator=(const BaSpool &) = delete;
  // Any exit by exception therefore deletes every spool file not yet released.
  ~BaSpool() { discard(); }

  // Only one descriptor is open at a time, since the previous file is closed first. The random
  // 32-hex name with O_EXCL fails rather than reuse an existing file, and 0600 limits access to
  // the owner. The entry is recorded only after the open succeeds, so a failed open leaves nothing
  // to unlink.
  void open(const std::string &name) {
    close_current();
    Entry entry{name, dir_ / ("batch-" + random_hex(32) + ".spool")};
    fd_ = ::open(entry.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      throw ServiceError(500,
                         std::string("Datei kann nicht angelegt werden: ") + std::strerror(errno));
    }
    entries_.push_back(std::move(entry));
  }

  // Writes to the file opened last; the result of write_fully is passed through unchanged.
  bool write(const char *data, size_t len) { return write_fully(fd_, data, len); }

  // Closes the file being written; false when the close fails (the bytes may be lost).
  bool close_current() {
    // With no file open, because none was opened or it is already closed, nothing can be lost.
    if (fd_ < 0) {
      return true;
    }
    const bool ok = ::close(fd_) == 0;
    // Reset whether or not close succeeded, so the same descriptor is never closed twice.
    fd_ = -1;
    return ok;
  }

  // Unlink errors are ignored. Clearing the list makes a later discard, such as the destructor's,
  // a no-op.
  void discard() {
    close_current();
    for (const Entry &entry : entries_) {
      ::unlink(entry.path.c_str());
    }
    entries_.clear();
  }

  // The files for the run, which removes them from now on.
  std::vector<Entry> release() {
    // Leaves entries_ empty, so neither a later discard nor the destructor removes the released
    // files.
    close_current();
    return std::exchange(entries_, {});
  }

private:
  fs::path dir_;
  std::vector<Entry> entries_;
  // -1 means no file is open.
  int fd_ = -1;
};

// Why a file of the request is refused; the first such file decides the answer.
struct BaFileRefusal {
  int status = 400;
  std::string detail;
};

// Creates, writes two bytes to, closes and unlinks a probe file; each step must succeed, or the
// folder counts as not writable.
void ba_write_test(const fs::path &folder, const std::string &sent) {
  const fs::path probe = folder / ".zelvora_write_test";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  if (ok) {
    ok = ::write(fd, "ok", 2) == 2;
    // Close and unlink sit before `&& ok`, so they still run after an earlier step failed and the
    // probe does not stay behind.
    ok = ::close(fd) == 0 && ok;
    ok = ::unlink(probe.c_str()) == 0 && ok;
  }
  if (!ok) {
    throw ServiceError(400, "Ausgabeordner nicht beschreibbar: " + sent);
  }
}

// The folder checks in their order; the canonical folder.
fs::path ba_output_folder(const std::string &sent) {
  // Surrounding ASCII whitespace is trimmed, and a relative path is refused before any filesystem
  // access.
  const fs::path given(std::string(trim_ascii(sent)));
  if (!given.is_absolute()) {
    throw ServiceError(400, "Ausgabeordner muss ein absoluter Pfad sein: " + sent);
  }
  std::error_code ec;
  // canonical resolves links and "..", and it fails when the path does not exist; later checks and
  // the run use this resolved folder.
  const fs::path folder = fs::canonical(given, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    throw ServiceError(400, "Ausgabeordner nicht gefunden: " + sent);
  }
  // The write test runs on the resolved folder, while the error names the folder as sent.
  ba_write_test(folder, sent);
  return folder;
}

void handle_batch(App &app, const httplib::Request &req, httplib::Response &res,
                  const httplib::ContentReader &reader) {
  services::CheckStore &store = app.store();
  if (!req.is_multipart_form_data()) {
    res.set_header("Connection", "close"); // the body stays unread
    throw ServiceError(400, "Keine Dateien uebertragen.");
  }
  // The store folder must exist before the spool creates files in it.
  store._ensure_dir();
  BaSpool spool(store.dir());

  size_t file_count = 0;
  std::vector<std::string> names;
  std::optional<BaFileRefusal> file_refusal;
  bool write_failed = false;
  std::optional<std::string> output_dir;
  enum class Part { other, file, folder };
  Part part = Part::other;
  // file_bytes counts the current file only; body_bytes counts every chunk of the whole body.
  unsigned long long file_bytes = 0;
  unsigned long long body_bytes = 0;
  std::string current_name;

  // Once the answer is sure to be a refusal nothing more is kept: the rest of the body is
  // read and dropped, so that the answer is not lost to a reset connection.
  const auto refusal_certain = [&] {
    return file_count > MAX_BATCH_FILES || file_refusal.has_value() || write_failed;
  };
  const bool complete = reader(
      [&](const httplib::MultipartFormData &header) {
        // Each header resets the part to other, so the data of an unrecognised field is read and
        // dropped.
        part = Part::other;
        if (header.name == "output_dir") {
          part = Part::folder;
          // value_or("") marks the field as present even when its text stays empty; a repeated
          // output_dir part appends to the text already gathered.
          output_dir = output_dir.value_or("");
          return true;
        }
        if (header.name != "files") {
          return true;
        }
        // Counted even after a refusal, so a batch over the limit is still reported by its count.
        ++file_count;
        if (refusal_certain()) {
          // Once the answer is a refusal, spooled files are deleted at once, and no further file
          // is opened.
          spool.discard();
          return true;
        }
        // The name must end in ".pdf" regardless of case, and an empty filename is refused. This
        // point is only reached while no refusal is held, so the first refused file decides the
        // message.
        if (header.filename.empty() || !ends_with_ci(header.filename, ".pdf")) {
          file_refusal = BaFileRefusal{400, "Nur PDF-Dateien erlaubt: '" + header.filename + "'"};
          spool.discard();
          return true;
        }
        current_name = header.filename;
        names.push_back(header.filename);
        // names and spool entries are pushed in the same order, so the i-th name belongs to the
        // i-th spool file.
        spool.open(header.filename);
        part = Part::file;
        file_bytes = 0;
        return true;
      },
      [&](const char *data, size_t len) {
        body_bytes += len;
        // Returning false stops the reader, so complete is false and the request is answered with
        // 413 below.
        if (body_bytes > MAX_BATCH_BODY_BYTES) {
          return false; // a chunked body beyond any batch
        }
        if (part == Part::folder) {
          // Folder text is capped at kBaMaxFolderBytes: with 16380 bytes held and a 10-byte chunk,
          // only 4 bytes are appended, and the min keeps the subtraction from going below zero.
          if (output_dir->size() + len > kBaMaxFolderBytes) {
            output_dir->append(data,
                               kBaMaxFolderBytes - std::min(kBaMaxFolderBytes, output_dir->size()));
          } else {
            output_dir->append(data, len);
          }
          return true;
        }
        if (part != Part::file || refusal_certain()) {
          return true;
        }
        file_bytes += len;
        // Checked before writing, so the chunk that crosses the limit is never written to disk.
        if (file_bytes > MAX_UPLOAD_BYTES) {
          file_refusal =
              BaFileRefusal{413, "'" + current_name + "': Datei zu gross (max. 100 MB)."};
          spool.discard();
          return true;
        }
        // One failed write refuses the whole request and deletes all spooled files.
        if (!spool.write(data, len)) {
          write_failed = true;
          spool.discard();
        }
        return true;
      });
  // Closes the last file; a failed close counts as a write failure, since its bytes may be lost.
  if (!spool.close_current()) {
    write_failed = true;
  }
  if (!complete) {
    spool.discard();
    res.set_header("Connection", "close");
    // Status 413 may already have been set on the response before this point; either that or the
    // handler's own byte count makes the answer 413.
    if (res.status == 413 || body_bytes > MAX_BATCH_BODY_BYTES) {
      throw ServiceError(413, "Anfrage zu groß");
    }
    throw ServiceError(400, "Upload unvollständig oder fehlerhaft");
  }

  // The order of checks decides the answer: count, then missing folder, then folder checks, then
  // refused file, then write failure, so a bad folder is reported before a bad file.
  if (file_count == 0) {
    throw ServiceError(400, "Keine Dateien uebertragen.");
  }
  if (file_count > MAX_BATCH_FILES) {
    throw ServiceError(400, "Maximal 15 Dateien pro Stapel.");
  }
  // An absent field is 422, while a present but empty one reaches ba_output_folder and fails the
  // absolute-path check.
  if (!output_dir) {
    throw ServiceError(422, missing_field_detail("body", "output_dir"));
  }
  const fs::path folder = ba_output_folder(*output_dir);
  if (file_refusal) {
    throw ServiceError(file_refusal->status, file_refusal->detail);
  }
  if (write_failed) {
    throw ServiceError(500, "Datei konnte nicht gespeichert werden");
  }

  services::BatchJob job;
  job.batch_id = services::batch_store().create(names);
  job.output_dir = folder;
  job.output_dir_as_sent = *output_dir;
  // From here the job owns the spool files, and the spool's destructor deletes nothing.
  for (BaSpool::Entry &entry : spool.release()) {
    job.files.push_back({std::move(entry.name), std::move(entry.path)});
  }
  Json body = Json::object();
  body["batch_id"] = job.batch_id;
  body["file_count"] = job.files.size();
  // The job is moved into the task, and the answer goes out without waiting for the run.
  store.tasks().submit(
      [&store, job = std::move(job)] { services::run_batch(store, services::batch_store(), job); });
  send_json(res, body);
}

// A start failure is 500. A timeout, an abnormal end or a non-zero exit, as when the user cancels
// the dialog, all give a null path with cancelled true. Otherwise the trimmed output is the path.
// Other platforms always get 422.
void handle_pick_folder(httplib::Response &res) {
#ifdef __APPLE__
  // macOS: the system's folder chooser through its scripting facility.
  ProcessSpec spec;
  spec.argv = {"osascript", "-e",
               "POSIX path of (choose folder with prompt \"Ausgabeordner fuer die "
               "Stapelverarbeitung:\")"};
  spec.timeout = std::chrono::seconds(120);
  const ProcessOutcome outcome = run_process(spec);
  if (!outcome.started) {
    throw ServiceError(500, outcome.start_error);
  }
  Json body = Json::object();
  if (outcome.timed_out || !outcome.exited || outcome.exit_code != 0) {
    body["path"] = nullptr;
    body["cancelled"] = true;
  } else {
    body["path"] = std::string(trim_ascii(outcome.out));
    body["cancelled"] = false;
  }
  send_json(res, body);
#else
  (void)res;
  throw ServiceError(422, "Ordnerauswahl-Dialog nur unter macOS verfuegbar.");
#endif
}

void handle_batch_progress(const std::string &batch_id, httplib::Response &res) {
  // Unknown ids are 404.
  if (auto record = services::batch_store().progress(batch_id)) {
    send_json(res, *record);
    return;
  }
  throw ServiceError(404, "Stapelauftrag nicht gefunden.");
}

} // namespace

void register_batch_routes(App &app) {
  // MAX_BATCH_BODY_BYTES is handed to post_streaming along with the handler.
  app.post_streaming(
      "/api/batch", {"", "/api/batch", "batch", "start a batch run"},
      [&app](const httplib::Request &req, httplib::Response &res,
             const httplib::ContentReader &reader) { handle_batch(app, req, res, reader); },
      MAX_BATCH_BODY_BYTES);
  app.get("/api/batch/pick-folder",
          {"", "/api/batch/pick-folder", "batch", "open the native folder chooser"},
          [](const httplib::Request &, httplib::Response &res) { handle_pick_folder(res); });
  // [^/]+ keeps an id containing a slash from matching this route.
  app.get("/api/batch/([^/]+)/progress",
          {"", "/api/batch/{batch_id}/progress", "batch", "progress of a batch run"},
          [](const httplib::Request &req, httplib::Response &res) {
            handle_batch_progress(req.matches[1].str(), res);
          });
}

} // namespace zelvora::api
