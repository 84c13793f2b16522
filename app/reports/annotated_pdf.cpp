/*
 * Builds the note texts for an annotated copy of a checked PDF and has a subprocess worker write
 * that copy. build_annotation_notes turns each findings card whose first location has a page into
 * a page note. It lists the other cards in an overview note after a header of file, profile,
 * status, time and counts. build_annotated_pdf builds the views from the cached check and has the
 * worker write to a temporary path. It then reads the file back and returns it with its export
 * name, and the temporary file is removed on every exit. Worker results map to ServiceError 404 or
 * 500.
 */
#include "annotated_pdf.hpp"

#include "checks/locales.hpp"
#include "reports/export_names.hpp"
#include "services/check_store.hpp"
#include "services/service_error.hpp"
#include "services/subprocess_worker.hpp"
#include "util/files.hpp"
#include "util/random.hpp"
#include "util/text.hpp"
#include "views/check_views.hpp"

#include <filesystem>

namespace zelvora::services {

namespace fs = std::filesystem;

namespace {

constexpr size_t AP_LABEL_WIDTH = 13;
constexpr const char *AP_RULE_EQUALS = "========================================";

// A locale text of `annotated_pdf`; the German text when neither language has the key.
std::string ap_text(const std::string &key, const std::string &language, const char *german) {
  // t returns the path itself when no locale has the key, and that triggers the German fallback.
  // An empty language is looked up as "de".
  const std::string path = "annotated_pdf." + key;
  const std::string text = t(path, language.empty() ? "de" : language);
  return text == path ? std::string(german) : text;
}

std::string ap_repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

std::string ap_join(const std::vector<std::string> &lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) {
      out += '\n';
    }
    out += lines[i];
  }
  return out;
}

// "Datei        : wert": the label padded with blanks to 13 characters.
std::string ap_labelled(const std::string &label, const std::string &value) {
  const size_t length = utf8_length(label);
  // Width counts UTF-8 characters; labels of 13 or more characters get no padding. Example:
  // "Datei" (5) gets 8 blanks.
  return label + std::string(length < AP_LABEL_WIDTH ? AP_LABEL_WIDTH - length : 0, ' ') + ": " +
         value;
}

std::string ap_format_time(const std::string &format, const std::tm &now) {
  char buffer[256];
  // strftime returns 0 when the result is empty or does not fit the 256-byte buffer. An empty or
  // failing locale format then falls back to "%Y-%m-%d %H:%M", and to an empty string if that also
  // yields nothing.
  const size_t n = format.empty() ? 0 : std::strftime(buffer, sizeof buffer, format.c_str(), &now);
  if (n > 0) {
    return std::string(buffer, n);
  }
  return std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &now) > 0 ? buffer : "";
}

struct ApTexts {
  std::string language;
  std::string get(const std::string &key, const char *german) const {
    return ap_text(key, language, german);
  }
  // Any other severity is shown as its raw key.
  std::string severity(const std::string &severity) const {
    if (severity == "error") {
      return get("sev_error", "Fehler");
    }
    if (severity == "hint") {
      return get("sev_hint", "Hinweis");
    }
    if (severity == "open_unclassified") {
      return get("sev_manual", "Sichtprüfung");
    }
    return severity;
  }
};

// Only the first location decides which page a card's note is placed on.
bool ap_has_page(const FindingItem &card) {
  return !card.locations.empty() && card.locations.front().page.has_value();
}

std::string ap_reference(const StandardRef &ref) { return ref.standard + " " + ref.ref; }

void ap_overview_card(std::vector<std::string> &lines, size_t number, const FindingItem &card,
                      const ApTexts &texts) {
  std::string head =
      std::to_string(number) + ". [" + texts.severity(card.severity) + "] " + card.title;
  if (card.count > 1) {
    head += "  (" + std::to_string(card.count) + "×)";
  }
  lines.push_back(std::move(head));
  if (!card.standards.empty()) {
    std::string refs;
    for (const StandardRef &ref : card.standards) {
      refs += (refs.empty() ? "" : ", ") + ap_reference(ref);
    }
    lines.push_back("   " + texts.get("label_references", "Belege") + ": " + refs);
  }
  // A blank line separates consecutive cards in the overview.
  lines.emplace_back();
}

std::string ap_page_note(const FindingItem &card, const ApTexts &texts) {
  std::vector<std::string> lines = {"[" + texts.severity(card.severity) + "] " + card.title};
  if (card.count > 1) {
    lines.push_back("  " + texts.get("label_count", "Anzahl") + ": " + std::to_string(card.count) +
                    "×");
  }
  if (!card.standards.empty()) {
    lines.emplace_back();
    lines.push_back(texts.get("label_references", "Belege") + ":");
    for (const StandardRef &ref : card.standards) {
      lines.push_back("  • " + ap_reference(ref));
    }
  }
  lines.emplace_back();
  lines.emplace_back("– zelvora-pdf");
  return ap_join(lines);
}

// Removes the file when it goes out of scope, whatever happened.
struct ApRemoveOnExit {
  fs::path path;
  // Uses the error_code overload so the destructor does not throw; a file that was never written
  // is ignored.
  ~ApRemoveOnExit() {
    std::error_code ec;
    fs::remove(path, ec);
  }
};

// Why the worker made no copy, in the request language.
std::string ap_failure_reason(const Json &answer, const ApTexts &texts) {
  // Either member may be absent, and then it reads as empty.
  const std::string failure = answer.value("failure", std::string());
  const std::string detail = answer.value("error", std::string());
  const auto with_detail = [&](std::string text) {
    return detail.empty() ? text : text + " (" + detail + ")";
  };
  if (failure == "needs_password") {
    return texts.get("error_encrypted",
                     "Die PDF-Datei ist mit einem Kennwort geschützt und kann nicht geöffnet "
                     "werden.");
  }
  if (failure == "no_pages") {
    return texts.get("error_no_pages", "Die PDF-Datei hat keine Seiten.");
  }
  if (failure == "write_failed") {
    return with_detail(
        texts.get("error_write", "Die Kopie mit Notizen konnte nicht geschrieben werden."));
  }
  // Any failure not named above, including none, is reported as unreadable.
  return with_detail(texts.get("error_unreadable", "Die PDF-Datei ist beschädigt oder nicht "
                                                   "lesbar."));
}

} // namespace

AnnotationNotes build_annotation_notes(const OverviewViewModel &overview,
                                       const FindingsViewModel &findings,
                                       const std::string &language, const std::tm &now) {
  const ApTexts texts{language};
  AnnotationNotes notes;
  // Holds pointers into findings, which outlives this call.
  std::vector<const FindingItem *> without_page;
  for (const FindingsSection &section : findings.sections) {
    for (const FindingItem &card : section.items) {
      if (ap_has_page(card)) {
        // The page is passed on as the card gives it, unchecked against the document.
        notes.page_notes.push_back({*card.locations.front().page, ap_page_note(card, texts)});
      } else {
        without_page.push_back(&card);
      }
    }
  }

  // Forty box-drawing characters, the same length as the forty '=' of AP_RULE_EQUALS.
  const std::string rule = ap_repeat("─", 40);
  std::vector<std::string> lines = {
      texts.get("title", "ZelvoraPDF – Prüfergebnis"),
      AP_RULE_EQUALS,
      "",
      ap_labelled(texts.get("label_file", "Datei"), overview.file_meta.file_name),
      ap_labelled(texts.get("label_profile", "Profil"), overview.active_profile_label),
      ap_labelled(texts.get("label_status", "Status"), overview.pdfua_status_label),
      ap_labelled(texts.get("label_checked_on", "Geprüft am"),
                  ap_format_time(texts.get("date_fmt", "%d.%m.%Y, %H:%M Uhr"), now)),
      "",
      texts.get("label_total_findings", "Befunde gesamt") + ": " +
          std::to_string(findings.error_count) + " " + texts.get("label_errors", "Fehler") + ", " +
          std::to_string(findings.hint_count) + " " + texts.get("label_hints", "Hinweise") + ", " +
          std::to_string(findings.open_count) + " " +
          texts.get("label_manual", "offene Sichtprüfungen") + " (" +
          std::to_string(findings.total_finding_types) + " " +
          texts.get("label_finding_types", "Befund-Typen") + ").",
      "",
      rule,
      texts.get("note_no_page", "Diese Notiz enthält die Befunde ohne Seitenbezug."),
      texts.get("note_per_finding",
                "Befunde mit Seitenbezug stehen als eigene Notiz auf ihrer Seite."),
      rule,
      ""};
  // Overview numbering counts only the cards without a page, starting at 1.
  for (size_t i = 0; i < without_page.size(); ++i) {
    ap_overview_card(lines, i + 1, *without_page[i], texts);
  }
  notes.overview = ap_join(lines);
  return notes;
}

AnnotatedPdf build_annotated_pdf(CheckStore &store, const std::string &check_id,
                                 const std::string &language) {
  // Filesystem errors go into ec, so an unreadable path counts as a missing check.
  const fs::path pdf = store._pdf_path(check_id);
  std::error_code ec;
  if (!fs::is_regular_file(pdf, ec)) {
    throw ServiceError(404, "check not found");
  }
  const Json cached = store._load_cached(check_id);
  const ChecksText checks_text(language);
  const OverviewViewModel overview = _build_overview(cached, store, checks_text);
  const FindingsViewModel findings = _build_findings(cached, store, checks_text);

  // The current local time is the time the overview note shows as "checked on".
  const std::time_t seconds = std::time(nullptr);
  std::tm now{};
  localtime_r(&seconds, &now);
  const AnnotationNotes notes = build_annotation_notes(overview, findings, language, now);
  Json page_notes = Json::array();
  for (const AnnotationPageNote &note : notes.page_notes) {
    page_notes.push_back({{"page", note.page}, {"text", note.text}});
  }

  // The random 16-hex suffix keeps concurrent exports of one check apart. The file is removed when
  // this function returns or throws.
  const ApRemoveOnExit out{store.dir() / (check_id + "." + random_hex(16) + ".annotated.pdf")};
  const SubprocessResult result = call_in_subprocess(
      "annotated_pdf", "write_annotated_copy", Json::array({pdf.string(), out.path.string()}),
      ANNOTATION_WORKER_TIMEOUT_S, {{"overview", notes.overview}, {"notes", page_notes}});
  // A failed worker call, such as a timeout or crash, becomes 500 with its error text, or its
  // status when there is none.
  if (!result.ok()) {
    throw ServiceError(500, "annotation failed: " + result.error.value_or(result.status));
  }
  if (json_member(result.result, "failure") == "not_found") {
    throw ServiceError(404, "check not found"); // removed while the copy was being made
  }
  const ApTexts texts{language};
  // Only a "written" member equal to true counts as success; absence or any other value fails with
  // the worker's reason.
  if (json_member(result.result, "written") != true) {
    throw ServiceError(500, "annotation failed: " + ap_failure_reason(result.result, texts));
  }
  // An unreadable output, even after "written", is reported with the write-failure text.
  std::optional<std::string> bytes = read_file(out.path);
  if (!bytes) {
    throw ServiceError(
        500,
        "annotation failed: " +
            texts.get("error_write", "Die Kopie mit Notizen konnte nicht geschrieben werden."));
  }
  return {std::move(*bytes), zelvora_export_filename(overview.file_meta.file_name, "annotiert",
                                                     "pdf", std::nullopt, language)};
}

} // namespace zelvora::services
