/*
 * Turns a findings view, the cached report facts and the reviewer's level-1 documentation into
 * export data: a JSON envelope and a ";"-separated CSV. normalise_level1_documentation cleans a
 * submitted body into a Level1Documentation, and write_submitted_statuses copies its statuses and
 * comments into the view's cards. The two builders then read the view, the cache map and the
 * documentation without changing them. The CSV builder writes the comment header and a localised
 * title row, then hands one card at a time to FeRowWriter, which emits one record per location
 * plus one per sub-aspect auto finding. Text lookups use the language "de" when none is given.
 */
#include "findings_export.hpp"

#include "reports/csv_writer.hpp"

#include "checks/locales.hpp"
#include "checks/unicode_text.hpp"
#include "export_names.hpp"
#include "util/branding.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

#include <unordered_map>

namespace zelvora::services {

namespace {

// The only status values accepted from submissions. fe_status and manual_status compare against
// them exactly, so "Passed" or "ok" count as unknown.
const std::vector<std::string> kFeManualStatuses = {"passed", "failed", "not_applicable"};

// Locale key suffixes for the CSV title row, in column order. Every record written by
// FeRowWriter::card has the same 15 cells in this order, so a new column has to be added in both
// places.
const std::vector<std::string> kFeColumns = {
    "col_id",      "col_severity",  "col_section", "col_title",  "col_desc",
    "col_belegkl", "col_standards", "col_count",   "col_page",   "col_sample",
    "col_hint",    "col_detail",    "col_ignored", "col_man_st", "col_man_cm"};

// Any non-string value (number, null, missing member) becomes empty, so callers can read mistyped
// input without checking types first.
std::string fe_text(const Json &value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// ASCII whitespace is trimmed before matching, so " passed " is kept as "passed". Any other value
// becomes empty, meaning not yet checked.
std::string fe_status(const Json &value) {
  const std::string status(trim_ascii(fe_text(value)));
  for (const std::string &known : kFeManualStatuses) {
    if (status == known) {
      return status;
    }
  }
  return {};
}

std::string fe_locale(const std::string &key, const std::string &language) {
  return t(key, language.empty() ? "de" : language);
}

// The report's `pdf_name`, else the stored PDF's file name.
std::string fe_file_name(const Json &cached, const std::filesystem::path &pdf_path) {
  const std::string name = fe_text(json_member(cached, "pdf_name"));
  return name.empty() ? pdf_path.filename().string() : name;
}

// A missing, non-string or empty active_profile reads as "basic".
std::string fe_profile(const Json &cached) {
  const std::string profile = fe_text(json_member(cached, "active_profile"));
  return profile.empty() ? "basic" : profile;
}

// Only an integer page_count counts; a float, string or missing value gives 0.
long long fe_page_count(const Json &cached) {
  const Json &pages = json_member(cached, "page_count");
  return pages.is_number_integer() ? pages.get<long long>() : 0;
}

// Every key `repair_hint` and `repair_hint_de`, at any depth.
void fe_drop_repair_hints(Json &root) {
  // Walks depth first with an explicit stack instead of recursion, so nesting depth does not grow
  // the call stack. A node's keys are erased before its children's addresses are taken, and its
  // container is not changed afterwards, which keeps the stacked pointers valid.
  std::vector<Json *> stack = {&root};
  while (!stack.empty()) {
    Json *node = stack.back();
    stack.pop_back();
    if (node->is_object()) {
      node->erase("repair_hint");
      node->erase("repair_hint_de");
      for (auto &[key, child] : node->items()) {
        // Only objects and arrays are pushed; scalars cannot hold the keys.
        if (child.is_structured()) {
          stack.push_back(&child);
        }
      }
    } else if (node->is_array()) {
      for (Json &child : *node) {
        if (child.is_structured()) {
          stack.push_back(&child);
        }
      }
    }
  }
}

std::string fe_severity_label(const FindingItem &card, const std::string &language) {
  // An explicit severity_label wins over the raw severity. Matching is ASCII case-insensitive, so
  // "Fehler" and "ERROR" both give the error text.
  const std::string label = card.severity_label.empty() ? card.severity : card.severity_label;
  const std::string lower = ascii_lower(label);
  if (lower == "error" || lower == "fehler") {
    return fe_locale("findings_export.sev_error", language);
  }
  if (lower == "hint" || lower == "hinweis" || lower == "warning" || lower == "warn") {
    return fe_locale("findings_export.sev_hint", language);
  }
  // This is a substring test, so a label such as "noch_offen" maps to the open text. A label that
  // fits none of the three groups is written unchanged.
  if (lower.find("offen") != std::string::npos || lower.find("open") != std::string::npos) {
    return fe_locale("findings_export.sev_open", language);
  }
  return label;
}

// Joins each reference as "standard ref", with ", " between references. For example, {"A", "7.1"}
// and {"", "M1"} give "A 7.1, M1". The space is inserted only when both parts are non-empty, and
// references with both parts empty are skipped, so no stray separators appear.
std::string fe_standards(const FindingItem &card) {
  std::string out;
  for (const StandardRef &ref : card.standards) {
    std::string one = ref.standard;
    if (!one.empty() && !ref.ref.empty()) {
      one += ' ';
    }
    one += ref.ref;
    if (one.empty()) {
      continue;
    }
    if (!out.empty()) {
      out += ", ";
    }
    out += one;
  }
  return out;
}

std::string fe_page(const std::optional<int> &page) {
  // A missing page and page 0 both give an empty cell.
  return page && *page != 0 ? std::to_string(*page) : std::string();
}

std::string fe_page(const Json &page) {
  // JSON form of the same rule: integers other than 0 are printed, while floats, strings and null
  // give an empty cell.
  if (page.is_number_unsigned() || page.is_number_integer()) {
    const long long value = page.get<long long>();
    return value != 0 ? std::to_string(value) : std::string();
  }
  return {};
}

// Writes the rows of the cards of one section (or of the hidden cards, `hidden`).
class FeRowWriter {
public:
  // Builds the id-to-comment map once per export. A later check with the same id overrides an
  // earlier one. The yes/no texts are also looked up only once.
  FeRowWriter(std::string &out, const std::optional<Level1Documentation> &documentation,
              const std::string &language)
      : out_(out), language_(language) {
    if (documentation) {
      for (const Level1CheckRecord &check : documentation->manual_checks) {
        comments_[check.id] = check.comment;
      }
    }
    yes_ = fe_locale("findings_export.yes", language);
    no_ = fe_locale("findings_export.no", language);
  }

  void card(const FindingItem &card, const std::string &section, bool hidden) {
    // A card counts as manual when it sits in level_1 or its id starts with "S1-" (rfind at
    // position 0 is a prefix test). Only manual cards get status and comment cells.
    const bool manual = section == "level_1" || card.id.rfind("S1-", 0) == 0;
    const std::string severity = fe_severity_label(card, language_);
    const std::string standards = fe_standards(card);
    const std::string status = manual ? manual_status(card) : std::string();
    const std::string comment = manual ? submitted_comment(card) : std::string();
    // Hidden cards keep an empty section cell and show the "yes" text in the ignored column.
    const std::string shown_section = hidden ? std::string() : section;
    // Shared writer for the card's own rows; only page, sample, hint and detail vary per location.
    const auto row = [&](const std::string &page, const std::string &sample,
                         const std::string &hint, const std::string &detail) {
      csv_append_record(out_, {card.id, severity, shown_section, card.title,
                               card.description.value_or(""), card.belegklasse, standards,
                               std::to_string(card.count), page, sample, hint, detail,
                               hidden ? yes_ : no_, status, comment});
    };
    for (const FindingLocation &location : card.locations) {
      row(fe_page(location.page), location.font_sample.value_or(""), location.hint.value_or(""),
          location.detail.value_or(""));
    }
    // A card without locations still gets one row with empty location cells, so every card appears
    // at least once.
    if (card.locations.empty()) {
      row("", "", "", "");
    }
    // Each sub-aspect's auto_findings become extra rows with the id "card-id → aspect-id" and a
    // count equal to the number of those findings. For example, three findings under aspect "a" of
    // card "X" give three rows "X → a" with count 3. A sub-aspect without an auto_findings array
    // adds nothing.
    for (const Json &aspect : card.sub_aspects) {
      const Json &found = json_member(aspect, "auto_findings");
      if (!found.is_array()) {
        continue;
      }
      const std::string id = card.id + " → " + fe_text(json_member(aspect, "id"));
      const std::string title = card.title + ": " + fe_text(json_member(aspect, "title_de"));
      const std::string count = std::to_string(found.size());
      for (const Json &finding : found) {
        // Sub-aspect rows always show "no" as ignored and an empty comment, even under hidden
        // cards. Their status cell repeats the card's status.
        csv_append_record(out_, {id, severity, shown_section, title, "", card.belegklasse,
                                 standards, count, fe_page(json_member(finding, "page")), "",
                                 fe_text(json_member(finding, "hint")),
                                 fe_text(json_member(finding, "detail")), no_, status, ""});
      }
    }
  }

private:
  // A known status is shown through its own key, such as findings_export.passed. An absent or
  // unknown status shows the open text.
  std::string manual_status(const FindingItem &card) const {
    const std::string status = card.manual_status.value_or("");
    for (const std::string &known : kFeManualStatuses) {
      if (status == known) {
        return fe_locale("findings_export." + known, language_);
      }
    }
    return fe_locale("findings_export.status_open", language_);
  }

  // The comment submitted for the card, else the one written into it.
  std::string submitted_comment(const FindingItem &card) const {
    // The submitted map is consulted first, so a submitted empty comment still replaces the card's
    // own comment.
    const auto found = comments_.find(card.id);
    return found != comments_.end() ? found->second : card.manual_comment.value_or("");
  }

  // Reference members: the writer appends into the caller's string and reads the caller's
  // language, so both must outlive it.
  std::string &out_;
  const std::string &language_;
  std::unordered_map<std::string, std::string> comments_;
  std::string yes_;
  std::string no_;
};

} // namespace

// Writes every field, sub-aspects included, in the same shape that normalise_level1_documentation
// reads, keeping the input order.
Json Level1Documentation::to_json() const {
  Json checks = Json::array();
  for (const Level1CheckRecord &check : manual_checks) {
    Json aspects = Json::array();
    for (const Level1SubAspectRecord &aspect : check.sub_aspects) {
      aspects.push_back({{"id", aspect.id}, {"title", aspect.title}, {"status", aspect.status}});
    }
    checks.push_back({{"id", check.id},
                      {"title", check.title},
                      {"status", check.status},
                      {"comment", check.comment},
                      {"sub_aspects", std::move(aspects)}});
  }
  return {{"audit_notes", audit_notes}, {"manual_checks", std::move(checks)}};
}

Level1Documentation normalise_level1_documentation(const Json &body) {
  Level1Documentation documentation;
  // A non-string audit_notes becomes empty before trimming. A non-array manual_checks yields a
  // documentation with notes only.
  documentation.audit_notes = unicode_text::trim(fe_text(json_member(body, "audit_notes")));
  const Json &checks = json_member(body, "manual_checks");
  if (!checks.is_array()) {
    return documentation;
  }
  for (const Json &entry : checks) {
    if (!entry.is_object()) {
      continue;
    }
    // Id, title and comment are kept as given, untrimmed; only the status passes through
    // fe_status. Entries with duplicate ids stay separate.
    Level1CheckRecord check{fe_text(json_member(entry, "id")),
                            fe_text(json_member(entry, "title")),
                            fe_status(json_member(entry, "status")),
                            fe_text(json_member(entry, "comment")),
                            {}};
    const Json &aspects = json_member(entry, "sub_aspects");
    if (aspects.is_array()) {
      for (const Json &aspect : aspects) {
        if (aspect.is_object()) {
          check.sub_aspects.push_back({fe_text(json_member(aspect, "id")),
                                       fe_text(json_member(aspect, "title")),
                                       fe_status(json_member(aspect, "status"))});
        }
      }
    }
    documentation.manual_checks.push_back(std::move(check));
  }
  return documentation;
}

// An id index is built first, so each card needs only one lookup. The stored pointers point into
// `documentation`, which must not change while apply runs.
void write_submitted_statuses(FindingsViewModel &view, const Level1Documentation &documentation) {
  // A check submitted twice: the later entry holds.
  std::unordered_map<std::string, const Level1CheckRecord *> submitted;
  for (const Level1CheckRecord &check : documentation.manual_checks) {
    submitted[check.id] = &check;
  }
  const auto apply = [&](FindingItem &card) {
    const auto found = submitted.find(card.id);
    if (found == submitted.end()) {
      return;
    }
    const Level1CheckRecord &check = *found->second;
    // An empty submitted status clears any status the card had. The comment is overwritten even
    // when the submitted one is empty.
    card.manual_status =
        check.status.empty() ? std::nullopt : std::optional<std::string>(check.status);
    card.manual_comment = check.comment;
    // Without submitted sub-aspects, the card's own sub-aspect statuses stay as they are.
    if (check.sub_aspects.empty()) {
      return;
    }
    std::unordered_map<std::string, std::string> statuses;
    for (const Level1SubAspectRecord &aspect : check.sub_aspects) {
      // Sub-aspects submitted without a status are left out, so they do not overwrite the status
      // the card already holds for that aspect.
      if (!aspect.status.empty()) {
        statuses[aspect.id] = aspect.status;
      }
    }
    for (Json &aspect : card.sub_aspects) {
      const auto status = statuses.find(fe_text(json_member(aspect, "id")));
      // Only object entries are changed; they are matched on the text of their id.
      if (aspect.is_object() && status != statuses.end()) {
        aspect["status"] = status->second;
      }
    }
  };
  for (FindingsSection &section : view.sections) {
    for (FindingItem &card : section.items) {
      apply(card);
    }
  }
  // Hidden cards receive the same treatment as section cards.
  for (FindingItem &card : view.ignored_items) {
    apply(card);
  }
}

// The document digest is computed from the file at pdf_path, not taken from the cache. The view is
// serialised and stripped of repair hints before it is placed in the envelope.
Json build_findings_json_envelope(const Json &cached, const std::filesystem::path &pdf_path,
                                  const std::string &tool_version,
                                  const FindingsViewModel *findings,
                                  const OverviewViewModel *overview,
                                  const std::optional<Level1Documentation> &documentation,
                                  const std::string &language) {
  // Stays JSON null when sha256_file_hex returns no value.
  Json sha = nullptr;
  if (const std::optional<std::string> digest = sha256_file_hex(pdf_path)) {
    sha = *digest;
  }
  Json settings = {{"active_profile", fe_profile(cached)}};
  if (overview) {
    settings["active_profile_label"] = overview->active_profile_label;
  }
  Json view = Json::object();
  if (findings) {
    // A ViewModelError during serialisation leaves `findings` as an empty object instead of
    // failing the export; other exceptions propagate.
    try {
      view = findings->to_json();
      fe_drop_repair_hints(view);
    } catch (const ViewModelError &) {
      view = Json::object();
    }
  }
  Json checks = Json::array();
  std::string notes;
  // Unlike Level1Documentation::to_json, the envelope lists the checks without their sub-aspects.
  if (documentation) {
    notes = documentation->audit_notes;
    for (const Level1CheckRecord &check : documentation->manual_checks) {
      checks.push_back({{"id", check.id},
                        {"title", check.title},
                        {"status", check.status},
                        {"comment", check.comment}});
    }
  }
  Json envelope = Json::object();
  envelope["schema"] = "zelvora-findings";
  envelope["schema_version"] = 1;
  envelope["exported_at"] = local_iso_now();
  envelope["tool"] = {{"name", "zelvora-pdf"},
                      {"version", display_version(tool_version)},
                      {"homepage", std::string(APP_HOMEPAGE)},
                      {"data_origin", fe_locale("export_meta.data_origin", language)}};
  envelope["document"] = {{"filename", fe_file_name(cached, pdf_path)},
                          {"sha256", sha},
                          {"page_count", fe_page_count(cached)}};
  envelope["settings"] = std::move(settings);
  envelope["findings"] = std::move(view);
  envelope["stufe1_dokumentation"] = {{"audit_notes", notes}, {"manual_checks", std::move(checks)}};
  return envelope;
}

std::string envelope_to_json_bytes(const Json &envelope) { return dump_json(envelope, 2); }

std::string build_findings_csv_bytes(const Json &cached, const std::filesystem::path &pdf_path,
                                     const FindingsViewModel *findings,
                                     const OverviewViewModel *overview,
                                     const std::string &tool_version,
                                     const std::optional<Level1Documentation> &documentation,
                                     const std::string &language) {
  // The profile prefers the overview's non-empty label, otherwise the cache's active_profile,
  // which defaults to "basic".
  const std::string profile = overview && !overview->active_profile_label.empty()
                                  ? overview->active_profile_label
                                  : fe_profile(cached);
  // Starts with the UTF-8 byte-order mark so spreadsheet programs detect the encoding.
  std::string out = "\xEF\xBB\xBF";
  out += zelvora_csv_header_comment("befunde", csv_single_line(fe_file_name(cached, pdf_path)),
                                    tool_version, csv_single_line(profile), language);
  if (documentation) {
    // Audit notes go through collapse_space and are written as one comment line, only when
    // something remains.
    const std::string notes = unicode_text::collapse_space(documentation->audit_notes);
    if (!notes.empty()) {
      out += csv_comment_line(fe_locale("export_meta.notes", language) + ": " + notes);
    }
  }
  // The title row follows kFeColumns, in the same order as the record cells.
  std::vector<std::string> titles;
  for (const std::string &column : kFeColumns) {
    titles.push_back(fe_locale("findings_export." + column, language));
  }
  csv_append_record(out, titles);
  if (findings) {
    // Section cards come first in view order, then all hidden cards with an empty section. Without
    // a view, the CSV holds only the header and the title row.
    FeRowWriter rows(out, documentation, language);
    for (const FindingsSection &section : findings->sections) {
      for (const FindingItem &card : section.items) {
        rows.card(card, section.section, false);
      }
    }
    for (const FindingItem &card : findings->ignored_items) {
      rows.card(card, "", true);
    }
  }
  // Texts from documents may hold broken UTF-8; the file is always valid UTF-8.
  return sanitize_utf8(out);
}

} // namespace zelvora::services
