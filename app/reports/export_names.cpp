/*
 * Builds the pieces every export shares: the file name, the `_meta` JSON block and the CSV header
 * lines. Each uses locale texts from `t`, and falls back to the key or to a fixed value when a
 * text is missing. File names are made of a cleaned stem, a slug, a date and a language suffix.
 * The date is today's local date unless one is given.
 */
#include "export_names.hpp"

#include "checks/locales.hpp"
#include "reports/csv_writer.hpp"
#include "util/branding.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

#include <cctype>
#include <ctime>

namespace zelvora::services {

namespace {

// The cast to unsigned char keeps std::isalnum defined for bytes above 127, which are then treated
// as unsafe.
bool en_safe(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

// Runs of other characters become one "-".
std::string en_clean(const std::string &text) {
  // Consecutive unsafe characters give a single "-", so "Bericht Mai (1)" becomes
  // "Bericht-Mai-1-", and the caller strips the trailing dash.
  std::string out;
  bool in_run = false;
  for (const char c : text) {
    if (en_safe(c)) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '-';
      in_run = true;
    }
  }
  return out;
}

std::string en_strip(const std::string &text, const std::string &chars) {
  // Trims any of `chars` from both ends; a text made only of them, or an empty one, gives an empty
  // string.
  const size_t first = text.find_first_not_of(chars);
  if (first == std::string::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

// A locale text, or nothing when the key is missing.
std::optional<std::string> en_text(const std::string &key, const std::string &language) {
  // The key counts as missing when `t` hands it back unchanged; an empty language is looked up as
  // "de".
  const std::string text = t(key, language.empty() ? "de" : language);
  return text == key ? std::nullopt : std::optional(text);
}

std::string en_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r gives the local calendar date; the 16-byte buffer holds the 10 characters of
  // YYYY-MM-DD and the terminator.
  localtime_r(&now, &local);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &local);
  return buffer;
}

std::string en_export_label(const std::string &type, const std::string &language) {
  // Without a locale label the raw type is shown.
  return en_text("export_meta." + type, language).value_or(type);
}

} // namespace

std::string display_version(const std::string &given) {
  return given.empty() ? std::string(APP_DISPLAY_VERSION) : given;
}

std::string zelvora_export_filename(const std::string &source_name, const std::string &type,
                                    const std::string &extension,
                                    const std::optional<std::string> &date,
                                    const std::string &language) {
  std::string base = source_name;
  // Both "/" and "\\" count as directory separators, and only the last extension is dropped, so
  // "scans/a.tar.gz" gives "a.tar".
  if (const size_t slash = base.find_last_of("/\\"); slash != std::string::npos) {
    base = base.substr(slash + 1);
  }
  if (const size_t dot = base.rfind('.'); dot != std::string::npos) {
    base = base.substr(0, dot);
  }
  std::string stem = en_strip(en_clean(base), "-._");
  if (stem.empty()) {
    stem = "dokument";
  }
  // An empty stem first becomes "dokument"; that, and any casing of "zelvora-pdf", then become
  // "zelvora".
  if (stem == "dokument" || ascii_lower(stem) == "zelvora-pdf") {
    stem = "zelvora";
  }
  const std::string slug_type = type.empty() ? "befunde" : type;
  // The slug is the locale text for the type (or the type itself), cleaned and stripped of outer
  // dashes only.
  std::string slug =
      en_strip(en_clean(en_text("export_slug." + slug_type, language).value_or(slug_type)), "-");
  std::string suffix;
  // German and an empty language get no suffix; "en" gives "_EN".
  if (!language.empty() && language != "de") {
    suffix = "_";
    for (const char c : language) {
      suffix += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  // Leading dots are dropped and the rest is lowercased, so ".CSV" gives "csv"; an empty or
  // all-dot extension gives "pdf".
  const size_t dots = extension.find_first_not_of('.');
  std::string ext = dots == std::string::npos ? "" : ascii_lower(extension.substr(dots));
  if (ext.empty()) {
    ext = "pdf";
  }
  // With source "scans/Bericht Mai.pdf", extension ".csv", date "2026-05-28", language "en" and no
  // slug text for the type "befunde", this gives "Bericht-Mai__zelvora-befunde-2026-05-28_EN.csv".
  return stem + "__zelvora-" + slug + "-" + date.value_or(en_today()) + suffix + "." + ext;
}

Json zelvora_meta_block(const std::string &type, const std::string &file_name,
                        const std::string &tool_version, const std::string &profile,
                        const Json &extra, const std::string &language) {
  Json meta = {{"tool", std::string(APP_DISPLAY_NAME)},
               {"tool_version", display_version(tool_version)},
               {"tool_homepage", std::string(APP_HOMEPAGE)},
               {"export_type", type},
               {"export_label", en_export_label(type, language)},
               {"generated_at", local_iso_now_no_zone()},
               {"pdf_name", file_name},
               {"profile", profile},
               {"data_origin", en_text("export_meta.data_origin", language).value_or("")}};
  // Keys of `extra` replace equal keys set above; an `extra` that is not an object is ignored.
  if (extra.is_object()) {
    for (const auto &[key, value] : extra.items()) {
      meta[key] = value;
    }
  }
  return meta;
}

std::string zelvora_csv_header_comment(const std::string &type, const std::string &file_name,
                                       const std::string &tool_version, const std::string &profile,
                                       const std::string &language) {
  const auto text = [&](const char *key) {
    // A missing label falls back to the bare key, such as "source".
    return en_text(std::string("export_meta.") + key, language).value_or(key);
  };
  std::string out = "# " + std::string(APP_DISPLAY_NAME) + " " + display_version(tool_version) +
                    " – " + en_export_label(type, language) + "\n";
  out += "# " + text("source") + ": " + std::string(APP_HOMEPAGE) + "\n";
  out +=
      "# " + text("created") + ": " + local_iso_now_no_zone() + " (" + text("data_origin") + ")\n";
  // Only the file name and the profile pass through csv_comment_line, which drops their line
  // breaks and quotes the line when needed; an empty value leaves its line out.
  if (!file_name.empty()) {
    out += csv_comment_line(text("file") + ": " + file_name);
  }
  if (!profile.empty()) {
    out += csv_comment_line(text("profile") + ": " + profile);
  }
  return out;
}

} // namespace zelvora::services
