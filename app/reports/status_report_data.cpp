/*
 * Gathers what the one-page status report shows from a cached check report held as JSON.
 * _resolve_report_args is the entry point: it reads the validation profile, the failed validator
 * keys, the failed level-4 requirements and the WCAG fail count, counts the PDF/UA section of the
 * findings view, and calls _file_meta_for_report for the file facts and the first-page preview.
 * _classify_areas takes the failed keys and extra areas and gives a pass flag for each area listed
 * by status_area_keys. Labels come from the locale table in one of six report languages, with
 * German for any other. The preview PNG is read from a cache file in the store directory, and a
 * subprocess worker renders it only when that file is missing.
 */
#include "status_report_data.hpp"

#include "checks/locales.hpp"
#include "services/subprocess_worker.hpp"
#include "util/files.hpp"
#include "util/text.hpp"
#include "verapdf/verapdf_tier_registry.hpp"
#include "views/check_views.hpp"

#include <cstdio>
#include <ctime>

namespace zelvora::services {

namespace fs = std::filesystem;

namespace {

// Resolution used for the preview render, and also part of the cache file name, so changing it
// makes the old cached PNGs unused.
constexpr int kSrdPreviewDpi = 80;
// Time limit passed to the subprocess call that renders the preview.
constexpr double kSrdPreviewTimeout = 60.0;

// Any value that is not a JSON string (missing, null, number) reads as empty.
std::string srd_text(const Json &value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Keeps only the non-empty strings of a JSON array, in order; a value that is not an array gives
// an empty list.
std::vector<std::string> srd_texts(const Json &list) {
  std::vector<std::string> out;
  if (list.is_array()) {
    for (const Json &v : list) {
      if (v.is_string() && !v.get<std::string>().empty()) {
        out.push_back(v.get<std::string>());
      }
    }
  }
  return out;
}

// The clause of a key: the part before "::".
std::string srd_clause(const std::string &key) {
  // A key without "::" is taken whole as its clause; either way surrounding ASCII blanks are
  // trimmed.
  const size_t at = key.find("::");
  return std::string(trim_ascii(at == std::string::npos ? key : key.substr(0, at)));
}

// "7.2" matches "7.2" and "7.2.x", not "7.21".
bool srd_clause_under(const std::string &clause, const std::string &prefix) {
  // Requiring the "." after the prefix keeps "7.21.3" out of "7.2" while "7.2.3" falls under it.
  return clause == prefix || clause.rfind(prefix + ".", 0) == 0;
}

// Two digits read at `at`; -1 when they are not digits.
int srd_two(const std::string &s, size_t at) {
  // Guards against reading past the end, so callers can probe offsets of short strings without
  // checking the length first.
  if (at + 2 > s.size() || !std::isdigit(static_cast<unsigned char>(s[at])) ||
      !std::isdigit(static_cast<unsigned char>(s[at + 1]))) {
    return -1;
  }
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// "YYYY-MM-DDTHH:MM[:SS[.fff]][Z|±hh:mm]" as its wall-clock fields; nothing when malformed.
std::optional<std::tm> srd_parse_iso(const std::string &text) {
  // The fixed offsets below match the layout in the comment above; at least 16 characters are
  // needed to reach the minutes.
  const std::string s(trim_ascii(text));
  if (s.size() < 16 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != ' ') ||
      s[13] != ':') {
    return std::nullopt;
  }
  // The year is read as two two-digit halves, e.g. "20" and "25" give 20 * 100 + 25.
  const int y1 = srd_two(s, 0), y2 = srd_two(s, 2), mo = srd_two(s, 5), d = srd_two(s, 8),
            h = srd_two(s, 11), mi = srd_two(s, 14);
  // Day 31 passes here for every month; the timegm round trip further down rejects days the month
  // does not have.
  if (y1 < 0 || y2 < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 ||
      mi > 59) {
    return std::nullopt;
  }
  size_t at = 16;
  int sec = 0;
  // Seconds are optional; 60 is allowed for a leap second. Any fraction digits after "." are
  // skipped, not stored.
  if (at < s.size() && s[at] == ':') {
    sec = srd_two(s, at + 1);
    if (sec < 0 || sec > 60) {
      return std::nullopt;
    }
    at += 3;
    if (at < s.size() && s[at] == '.') {
      ++at;
      while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
        ++at;
      }
    }
  }
  // Whatever follows must be "Z" or a "+hh:mm"/"-hh:mm" offset. The offset is only checked for
  // shape and is never applied, so the time stays as written.
  if (at < s.size()) {
    const std::string zone = s.substr(at);
    const bool offset = zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') &&
                        srd_two(zone, 1) >= 0 && zone[3] == ':' && srd_two(zone, 4) >= 0;
    if (zone != "Z" && !offset) {
      return std::nullopt;
    }
  }
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0.
  tm.tm_year = y1 * 100 + y2 - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  // Normalising a copy means an invalid day shows up as a changed tm_mday (it rolls into the next
  // month) while tm keeps the fields as written.
  std::tm normalised = tm;
  if (timegm(&normalised) == -1 || normalised.tm_mday != d) {
    return std::nullopt; // 31 February and the like
  }
  // Weekday and day of year come from the normalised copy, so date formats that print weekday
  // names work.
  tm.tm_wday = normalised.tm_wday;
  tm.tm_yday = normalised.tm_yday;
  return tm;
}

// Runs the language through status_report_language, so an unknown language gets the German text.
std::string srd_t(const std::string &key, const std::string &language) {
  return t(key, status_report_language(language));
}

} // namespace

// Every report type other than "wcag" gets the PDF/UA list. Both lists are built once and returned
// by reference.
const std::vector<std::string> &status_area_keys(const std::string &report_type) {
  static const std::vector<std::string> pdfua = {"pdf_syntax",        "fonts",
                                                 "content_structure", "language",
                                                 "metadata",          "structure_elements",
                                                 "alt_descriptions",  "tables"};
  // Built from the PDF/UA list so the two stay in the same order, with contrast as the last area.
  static const std::vector<std::string> wcag = [] {
    std::vector<std::string> keys = pdfua;
    keys.push_back("contrast");
    return keys;
  }();
  return report_type == "wcag" ? wcag : pdfua;
}

// Only exact lower-case codes match; "DE" or "en-GB" fall back to "de".
std::string status_report_language(const std::string &language) {
  for (const char *known : {"de", "en", "es", "fr", "it", "nl"}) {
    if (language == known) {
      return language;
    }
  }
  return "de";
}

// The exact keys are tested first because their clause "7.1" would otherwise map them by prefix;
// 7.1::9 and 7.1::10 go to metadata instead.
std::optional<std::string> _areas_for_failed_key(const std::string &key) {
  const std::string trimmed(trim_ascii(key));
  if (trimmed == "7.1::3") {
    return "content_structure";
  }
  if (trimmed == "7.1::9" || trimmed == "7.1::10") {
    return "metadata";
  }
  // The first prefix the clause falls under wins. With the "." rule in srd_clause_under, "7.21.4"
  // maps to fonts and not to language, and "7.18.2" maps to content_structure through "7.18".
  static const std::vector<std::pair<const char *, const char *>> prefixes = {
      {"7.21", "fonts"},           {"5", "metadata"},
      {"6", "pdf_syntax"},         {"7.2", "language"},
      {"7.3", "alt_descriptions"}, {"7.4", "structure_elements"},
      {"7.5", "tables"},           {"7.18", "content_structure"},
      {"7.1", "content_structure"}};
  // For example "7.3::2" gives clause "7.3" and the area alt_descriptions. A key under none of
  // these prefixes, such as "8.1::1", marks no area.
  const std::string clause = srd_clause(trimmed);
  for (const auto &[prefix, area] : prefixes) {
    if (srd_clause_under(clause, prefix)) {
      return area;
    }
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, bool>>
_classify_areas(const std::string &report_type, bool passed,
                const std::vector<std::string> &failed_keys,
                const std::set<std::string> &extra_failed_areas) {
  // Failed level-4 requirements and the WCAG contrast area arrive here, separate from the
  // validator keys.
  std::set<std::string> failed = extra_failed_areas;
  // Failed keys only count when the report did not pass.
  if (!passed) {
    for (const std::string &key : failed_keys) {
      if (const auto area = _areas_for_failed_key(key)) {
        failed.insert(*area);
      }
    }
  }
  std::vector<std::pair<std::string, bool>> out;
  for (const std::string &area : status_area_keys(report_type)) {
    // A passed report marks every area as passed, even with extra failed areas. Example: not
    // passed, keys {"7.5::1"} and extras {"contrast"} on a WCAG report mark tables and contrast as
    // failed and the other eight as passed.
    out.emplace_back(area, passed || !failed.count(area));
  }
  return out;
}

// Zero and negative sizes both read as not specified.
std::string status_size_label(long long size_kb, const std::string &language) {
  if (size_kb <= 0) {
    return srd_t("pdf_status.not_specified", language);
  }
  // From 1024 KB on the label is megabytes with one decimal, e.g. 1536 gives "1.5 MB" and 1023
  // gives "1023 KB".
  if (size_kb >= 1024) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(size_kb) / 1024.0);
    return buffer;
  }
  return std::to_string(size_kb) + " KB";
}

std::string status_checked_at_label(const std::optional<std::string> &stored_at,
                                    const std::string &language) {
  // A missing or blank time gives the not-specified text.
  if (!stored_at || trim_ascii(*stored_at).empty()) {
    return srd_t("pdf_status.not_specified", language);
  }
  const auto tm = srd_parse_iso(*stored_at);
  // Text that is not in the accepted ISO shape is shown unchanged rather than dropped.
  if (!tm) {
    return *stored_at;
  }
  // The date format is a strftime pattern taken from the locale table, so each language formats
  // dates its own way.
  const std::string format = srd_t("pdf_status.date_fmt", language);
  char buffer[128];
  const size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &*tm);
  // strftime returns 0 when the result does not fit the 128-byte buffer or comes out empty; the
  // raw text is shown then.
  return n == 0 ? *stored_at : std::string(buffer, n);
}

StatusFileFacts _file_meta_for_report(const Json &cached, const CheckStore *store,
                                      const std::optional<std::string> &check_id,
                                      const std::string &language) {
  // The file facts are copied from the cached report; size and time are turned into labels in the
  // report language.
  const FileMeta meta = _file_meta_from_cached(cached);
  StatusFileFacts facts;
  facts.file_name = meta.file_name;
  facts.title = meta.title;
  facts.pages = meta.pages;
  facts.language = meta.language;
  facts.size_label = status_size_label(meta.size_kb, language);
  facts.checked_at_label = status_checked_at_label(meta.checked_at, language);
  // Without a store or a check id only the text facts are filled and preview_png stays empty.
  if (store && check_id) {
    const fs::path pdf = store->_pdf_path(*check_id);
    // The cache file is named after the check id, page 1 and the DPI, e.g. "<id>_p1_d80.png" in
    // the store directory.
    const fs::path cache =
        store->dir() / (*check_id + "_p1_d" + std::to_string(kSrdPreviewDpi) + ".png");
    facts.preview_png = read_file(cache);
    std::error_code ec;
    // The worker runs only when no cached PNG could be read and the stored PDF exists; the
    // error_code overload keeps a file-system error from throwing and just skips the render.
    if (!facts.preview_png && fs::is_regular_file(pdf, ec)) {
      const auto result = call_in_subprocess(
          "page_images", "render_page",
          Json::array({pdf.string(), 1, kSrdPreviewDpi, cache.string()}), kSrdPreviewTimeout);
      // The worker is expected to write the PNG to the cache path; it is read back only on
      // success, and otherwise the report has no preview.
      if (result.ok()) {
        facts.preview_png = read_file(cache);
      }
    }
  }
  return facts;
}

StatusReportArgs _resolve_report_args(const Json &cached, const CheckStore &store,
                                      const std::string &check_id, const std::string &report_type,
                                      const std::string &language) {
  StatusReportArgs args;
  args.report_type = report_type;
  // An empty language falls back to German here. A non-empty unknown language is kept as it is,
  // and the label functions map it to German.
  args.language = language.empty() ? "de" : language;
  // Any profile other than "strict" counts as basic.
  const std::string profile =
      srd_text(json_member(cached, "active_profile")) == "strict" ? "strict" : "basic";
  const Json &levels = json_member(cached, "levels");
  // Only a JSON true counts as a pass; a missing value or any other type means not passed.
  const bool pdfua_pass = json_member(levels, "overall_pdfua_pass") == true;

  // json_member along a missing path is expected to give a non-object value, so each srd_texts
  // call below then reads an empty list.
  const Json &summary =
      json_member(json_member(json_member(json_member(cached, "mvp_report"), "sections"),
                              "verapdf_external_validation"),
                  "summary");
  // Test numbers are preferred; bare clauses are used only when no test numbers are stored.
  std::vector<std::string> keys = srd_texts(json_member(summary, "failed_test_numbers"));
  if (keys.empty()) {
    keys = srd_texts(json_member(summary, "failed_clauses"));
  }
  for (const std::string &key : keys) {
    // In the basic profile, keys whose clause starts with "7.21" and keys in the strict veraPDF
    // tier are left out, so they mark no area. The plain prefix test here has no "." rule, so
    // "7.210" is dropped too.
    if (profile == "strict" || (srd_clause(key).rfind("7.21", 0) != 0 &&
                                classify_verapdf_key(key).tier != TIER_VERAPDF_STRICT)) {
      args.failed_keys.push_back(key);
    }
  }
  // Failed requirement keys of level 4 and the area each one marks as failed.
  static const std::vector<std::pair<const char *, const char *>> requirement_areas = {
      {"no_table_header_assignment_failures", "tables"},
      {"no_figure_bounding_box_failures", "structure_elements"},
      {"no_parent_tree_consistency_failures", "pdf_syntax"},
      {"struct_tree_root_present", "structure_elements"},
      {"catalog_lang_present", "language"},
      {"pdfua_identifier_present", "metadata"},
      {"display_doc_title_true", "metadata"},
      {"no_verapdf_strict_failures", "fonts"}};
  const Json &list = json_member(levels, "levels");
  if (list.is_array()) {
    for (const Json &level : list) {
      // Only level 4 is read; requirements of other levels mark no area.
      if (json_member(level, "level") != 4) {
        continue;
      }
      const Json &requirements = json_member(level, "requirements");
      // A requirements value that is not an array is treated as empty.
      for (const Json &r : requirements.is_array() ? requirements : Json::array()) {
        if (json_member(r, "status") != "failed") {
          continue;
        }
        for (const auto &[key, area] : requirement_areas) {
          // A requirement key not in the table marks nothing.
          if (json_member(r, "key") == key) {
            args.extra_failed_areas.insert(area);
          }
        }
      }
    }
  }

  // Counts cover only the findings cards of the "pdfua" section; each card is one finding type.
  try {
    const FindingsViewModel view = _build_findings(cached, store, ChecksText(args.language));
    for (const FindingsSection &section : view.sections) {
      if (section.section != "pdfua") {
        continue;
      }
      for (const FindingItem &card : section.items) {
        ++args.counts.finding_types;
        // A card with count 0 still counts as one instance, but errors and hints add the raw
        // count, so they can be lower than instances.
        args.counts.instances += card.count == 0 ? 1 : card.count;
        if (card.severity == "error") {
          args.counts.errors += card.count;
        } else if (card.severity == "hint") {
          args.counts.hints += card.count;
        }
      }
    }
  } catch (const std::exception &) {
    args.counts = {};
  }

  args.facts = _file_meta_for_report(cached, &store, check_id, args.language);
  // The WCAG report also needs the PDF/UA pass and no contrast failures. Each contrast failure
  // counts as one error instance under a single extra finding type.
  if (report_type == "wcag") {
    const Json &fails = json_member(json_member(cached, "wcag"), "fail_count");
    // A fail count that is not an integer reads as zero.
    const long long fail = fails.is_number_integer() ? fails.get<long long>() : 0;
    args.passed = fail == 0 && pdfua_pass;
    if (fail > 0) {
      ++args.counts.finding_types;
      args.counts.instances += fail;
      args.counts.errors += fail;
      args.extra_failed_areas.insert("contrast");
    }
  } else {
    // Only the PDF/UA report carries a profile label; for WCAG it stays empty.
    args.passed = pdfua_pass;
    args.profile_label = profile == "strict" ? "Streng" : "Basis";
  }
  return args;
}

} // namespace zelvora::services
