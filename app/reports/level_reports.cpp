/*
 * Builds the PDF level reports as bytes: build_level_report_pdf renders one analysed level from a
 * cached analysis entry, and build_level1_report_pdf renders the manually documented level 1
 * checks. Both fill a ReportDocument block by block (header, meta, status, metrics, details, basis
 * note) with texts from the pdf_level locale keys, set the footer decoration and render. The
 * request-facing functions level_report_for_check and level1_report_for_request load the cached
 * analysis from CheckStore, read user settings and the optional logo, and return the bytes with an
 * export file name. level1_report_for_request first rejects, with a 422 ServiceError,
 * documentation that lacks mandatory steps of the configured profile. JPEG logos are decoded with
 * stb_image and re-encoded as PNG through cairo before they reach the layout.
 */
#include "level_reports.hpp"

#include "checks/locales.hpp"
#include "levels/level_catalog.hpp"
#include "levels/manual_check_profiles.hpp"
#include "reports/export_names.hpp"
#include "reports/layout.hpp"
#include "reports/status_report.hpp"
#include "services/service_error.hpp"
#include "services/user_settings.hpp"
#include "util/branding.hpp"
#include "util/text.hpp"

#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace zelvora::services {

namespace {

// Palette shared by both report builders and their helpers below.
const Color kLrNavy = hex_color("#011e3f");
const Color kLrMuted = hex_color("#5F6975");
const Color kLrText = hex_color("#1a1a1a");
const Color kLrGrid = hex_color("#E5E7EB");
const Color kLrMetricsBg = hex_color("#FAFBFD");

// Locale text under `pdf_level` (language, then German, then the key itself).
std::string lr_text(const std::string &key, const std::string &lang) {
  // Prefixes the key, so callers pass the short name: "date_fmt" is looked up as
  // "pdf_level.date_fmt".
  return t("pdf_level." + key, lang);
}

// Takes the text by value and returns the edited copy, so calls nest: a template with {n} and
// {label} goes through two calls, as in lr_stage_summary.
std::string lr_with(std::string text, const std::string &placeholder, const std::string &value) {
  replace_all(text, placeholder, value);
  return text;
}

// Any non-string JSON value, including numbers and null, yields an empty string, so callers test
// emptiness instead of type.
std::string lr_string(const Json &value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Today (local time) in the date format of the level reports.
std::string lr_today(const std::string &lang) {
  // The strftime pattern comes from the locale, so each language formats the date its own way.
  const std::string format = lr_text("date_fmt", lang);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[128];
  // strftime returns 0 when the result does not fit in the 128-byte buffer or is empty; both cases
  // give an empty string rather than partial text.
  const size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
  return n > 0 ? std::string(buffer, n) : std::string();
}

std::string lr_tool_label(const std::string &tool_version) {
  return std::string(APP_DISPLAY_NAME) + " " + display_version(tool_version);
}

// Both report builders take the status report's page setup.
PageSetup lr_page_setup() { return _status_page_setup(); }

// Three equal cells over 180 mm with a label above a large value.
Block lr_metrics(const std::vector<std::pair<std::string, long long>> &cells, double padding) {
  // A single-row layout table; each cell gets 180 mm divided by the number of cells, so three
  // cells are 60 mm each. An empty list adds no widths and one row without cells.
  Table row;
  row.layout_only = true;
  row.background = kLrMetricsBg;
  row.border_width = 0.4;
  row.border_color = kLrGrid;
  row.grid_width = 0.4;
  row.grid_color = kLrGrid;
  row.padding = Edges{4, 4, padding, padding};
  std::vector<Cell> out;
  for (const auto &[label, value] : cells) {
    row.widths.push_back(mm(180) / static_cast<double>(cells.size()));
    out.push_back(
        Cell{{Paragraph{markup_escape(label), text_style(7.5, 9, kLrMuted, false, Align::center)},
              Paragraph{markup_escape(std::to_string(value)),
                        text_style(14, 17, kLrNavy, true, Align::center)}}});
  }
  row.rows = {std::move(out)};
  return row;
}

struct LrBadge {
  std::string key;
  Color background;
  Color text;
};

// Maps an analysis status to a locale key and badge colours; any other value, including an empty
// status, falls back to the unclear badge.
LrBadge lr_badge(const std::string &status) {
  if (status == "passed") {
    return {"badge_passed", hex_color("#E6F4EA"), hex_color("#1C5A2A")};
  }
  if (status == "failed") {
    return {"badge_failed", hex_color("#FCE7E7"), hex_color("#8B1B1B")};
  }
  if (status == "needs_manual_confirmation") {
    return {"badge_manual", hex_color("#FEF3C7"), hex_color("#92400E")};
  }
  return {"badge_unclear", hex_color("#E5E7EB"), hex_color("#374151")};
}

// A locale text when the locale files have the key, else nothing.
std::optional<std::string> lr_locale(const std::string &key, const std::string &lang) {
  // A result equal to the key is taken as a missing entry, which lets callers fall back to other
  // labels.
  const std::string value = t(key, lang);
  if (value == key) {
    return std::nullopt;
  }
  return value;
}

// Two columns of 32 mm and 148 mm (180 mm together): a coloured status badge, and the requirement
// label with the rationale below it for failed requirements only.
Block lr_requirements_table(const Json &requirements, const std::string &lang) {
  Table table;
  table.layout_only = true;
  table.widths = {mm(32), mm(148)};
  table.padding = Edges{5, 5, 4, 4};
  table.valign = VAlign::middle;
  table.border_width = 0.4;
  table.border_color = kLrGrid;
  table.row_line_width = 0.3;
  table.row_line_color = kLrGrid;
  for (const Json &req : requirements) {
    // Non-object entries are skipped, the same filter build_level_report_pdf uses for its counts,
    // so the row count equals the total shown in the metrics.
    if (!req.is_object()) {
      continue;
    }
    const std::string status = lr_string(json_member(req, "status"));
    const std::string key = lr_string(json_member(req, "key"));
    const LrBadge badge = lr_badge(status);
    std::string label;
    // Label order: the locale text under requirement_labels.<key>, then label_de from the entry,
    // then the raw key; an empty key skips the locale lookup. For example, key "x" without a
    // locale entry and with an empty label_de shows "x".
    if (auto loc = key.empty() ? std::nullopt : lr_locale("requirement_labels." + key, lang)) {
      label = *loc;
    } else if (!lr_string(json_member(req, "label_de")).empty()) {
      label = lr_string(json_member(req, "label_de"));
    } else {
      label = key;
    }
    Cell badge_cell{{Paragraph{markup_escape(lr_text(badge.key, lang)),
                               text_style(7.5, 9, badge.text, true, Align::center)}}};
    badge_cell.background = badge.background;
    Blocks text = {Paragraph{markup_escape(label), text_style(9, 11, kLrText, true)}};
    const std::string rationale = lr_string(json_member(req, "rationale"));
    // trim_ascii keeps whitespace-only rationales out; passed or unclear requirements never show
    // one.
    if (status == "failed" && !trim_ascii(rationale).empty()) {
      text.push_back(Paragraph{markup_escape(rationale), text_style(7.5, 10, kLrMuted)});
    }
    table.rows.push_back({std::move(badge_cell), Cell{std::move(text)}});
  }
  return table;
}

} // namespace

std::string build_level_report_pdf(const Json &level_entry, int level, const StatusFileFacts &facts,
                                   const std::string &reviewer_name, const std::string &language,
                                   const std::string &tool_version) {
  // An empty language falls back to "de" for every lookup below.
  const std::string lang = language.empty() ? "de" : language;
  const std::string n = std::to_string(level);
  const LevelIntro intro = get_intro(level, lang);
  DocumentInfo info;
  info.title = lr_with(lr_text("pdf_title_ln", lang), "{n}", n);
  const std::string author(trim_ascii(reviewer_name));
  // A blank reviewer name gives the document author a fixed tool name instead of an empty field.
  info.author = author.empty() ? "zelvora-pdf" : author;
  info.language = lang;
  ReportDocument doc(lr_page_setup(), info);

  StatusFileFacts meta = facts;
  // The check date falls back to today only when the facts carry none.
  if (meta.checked_at_label.empty()) {
    meta.checked_at_label = lr_today(lang);
  }
  // achieved is compared against JSON true, so only a true value selects the achieved texts.
  const bool achieved = json_member(level_entry, "achieved") == true;
  const Json &requirements = json_member(level_entry, "requirements");
  long long total = 0, passed = 0, failed = 0;
  // Counts only object entries; a missing or non-array requirements member leaves total at 0,
  // which later selects the no_requirements paragraph. Statuses other than passed and failed add
  // to total only, so 5 entries with 3 passed and 1 failed show 5, 3 and 1.
  if (requirements.is_array()) {
    for (const Json &req : requirements) {
      if (!req.is_object()) {
        continue;
      }
      ++total;
      const std::string status = lr_string(json_member(req, "status"));
      passed += status == "passed" ? 1 : 0;
      failed += status == "failed" ? 1 : 0;
    }
  }

  // Blocks are added in page order; the Gap blocks separate the sections vertically.
  doc.add(_header(lr_text("created_with", lang) + " " + lr_tool_label(tool_version),
                  lr_with(lr_text("levelN_report_title", lang), "{n}", n), lang));
  doc.add(Gap{4});
  doc.add(_meta_block(meta, intro.title_de + " · " + lr_text("levelN_profile_suffix", lang), lang));
  doc.add(Gap{5});
  doc.add(_status_block(
      achieved,
      lr_with(lr_text(achieved ? "levelN_achieved" : "levelN_not_achieved", lang), "{n}", n),
      intro.short_label_de + ". " +
          lr_text(achieved ? "levelN_achieved_body" : "levelN_not_achieved_body", lang),
      ""));
  doc.add(Gap{5});
  doc.add(lr_metrics({{lr_text("metrics_req", lang), total},
                      {lr_text("metrics_passed", lang), passed},
                      {lr_text("metrics_failed", lang), failed}},
                     7));
  doc.add(Gap{6});
  TextStyle heading = text_style(10.5, 13, kLrNavy, true);
  heading.keep_with_next = true;
  heading.space_after = 4;
  doc.add(Paragraph{markup_escape(lr_text("requirements_title", lang)), heading, "H2"});
  const TextStyle body = text_style(8.5, 11, kLrText);
  // lr_requirements_table is reached only when total > 0, which implies requirements is an array.
  if (total == 0) {
    doc.add(Paragraph{markup_escape(lr_text("no_requirements", lang)), body});
  } else {
    doc.add(lr_requirements_table(requirements, lang));
  }
  // The hint value is a key looked up under level_hints, not under pdf_level, and appears only for
  // levels that were not achieved.
  const std::string hint_key = lr_string(json_member(level_entry, "next_step_hint_de"));
  if (!achieved && !hint_key.empty()) {
    doc.add(Gap{8});
    doc.add(Paragraph{markup_bold(markup_escape(lr_text("next_step", lang))) + " " +
                          markup_escape(t("level_hints." + hint_key, lang)),
                      body});
  }
  doc.add(Gap{10});
  doc.add(_hint_box(markup_escape(get_basis_note(lang)), lang));
  doc.add(Gap{8});
  doc.set_decoration(_footer(tool_version, lang));
  return doc.render();
}

// failed counts both failed checks and failed sub-aspects, while total and documented count
// sub-aspects only; a sub-aspect is documented when its trimmed status is non-empty. For example,
// one failed check with one failed and one blank sub-aspect gives total 2, documented 1, failed 2.
Level1Counts level1_counts(const Level1Documentation &documentation) {
  Level1Counts c;
  for (const Level1CheckRecord &check : documentation.manual_checks) {
    if (trim_ascii(check.status) == "failed") {
      ++c.failed;
    }
    for (const Level1SubAspectRecord &sub : check.sub_aspects) {
      ++c.total;
      const std::string status(trim_ascii(sub.status));
      c.documented += status.empty() ? 0 : 1;
      c.failed += status == "failed" ? 1 : 0;
    }
  }
  return c;
}

namespace {

struct LrStatusLook {
  std::string mark;
  std::string label_key;
  Color color;
};

// Statuses are trimmed first; anything not passed, failed or not_applicable, including blank,
// shows as unchecked.
LrStatusLook lr_status_look(const std::string &raw) {
  const std::string status(trim_ascii(raw));
  if (status == "passed") {
    return {"✓", "status_label_passed", hex_color("#1F6B2A")};
  }
  if (status == "failed") {
    return {"✗", "status_label_failed", hex_color("#A02C2C")};
  }
  if (status == "not_applicable") {
    return {"–", "status_label_na", hex_color("#4D586A")};
  }
  return {"☐", "status_label_unchecked", hex_color("#6B7280")};
}

// Removes only the first matching prefix, and only at the start of the id: "S1-HINT-07" becomes
// "07", while other ids stay unchanged.
std::string lr_strip_prefix(const std::string &id) {
  for (const std::string prefix : {"S1-MAN-", "S1-HINT-"}) {
    if (id.rfind(prefix, 0) == 0) {
      return id.substr(prefix.size());
    }
  }
  return id;
}

// One check as a block: a title line with status mark and default level, a coloured status line, a
// bullet list of sub-aspects, the comment line by line, then a gap, all returned as one
// KeepTogether block.
Block lr_check_group(const Level1CheckRecord &check, const std::string &lang) {
  const LrStatusLook look = lr_status_look(check.status);
  // A non-breaking space joins the mark to the title; the check id is used when the title is
  // empty.
  std::string line = look.mark + "\u00a0" + (check.title.empty() ? check.id : check.title);
  std::optional<std::string> level;
  // A lookup that throws leaves level empty; an empty optional compares unequal to all three
  // strings, so no level suffix is added.
  try {
    level = level_default_of_item(check.id);
  } catch (const std::exception &) {
  }
  if (level == "mandatory" || level == "recommended" || level == "optional") {
    line += " (" + lr_text("level_label_" + *level, lang) + ")";
  }
  Blocks group;
  TextStyle title = text_style(10, 14, kLrText);
  title.left_indent = 14;
  group.push_back(Paragraph{markup_escape(line), title});
  TextStyle status = text_style(9, 11, look.color);
  status.left_indent = 14;
  group.push_back(
      Paragraph{markup_bold("Status: ") + markup_escape(lr_text(look.label_key, lang)), status});
  if (!check.sub_aspects.empty()) {
    std::vector<std::string> items;
    for (const Level1SubAspectRecord &sub : check.sub_aspects) {
      const LrStatusLook sub_look = lr_status_look(sub.status);
      // Untitled sub-aspects are named by a locale fallback plus the id without its S1 prefix.
      const std::string name =
          sub.title.empty() ? lr_text("sub_aspect_fallback", lang) + " " + lr_strip_prefix(sub.id)
                            : sub.title;
      items.push_back(markup_escape(name) + " – " +
                      markup_italic(markup_colored(markup_escape(lr_text(sub_look.label_key, lang)),
                                                   sub_look.color)));
    }
    BulletList list;
    list.items = std::move(items);
    list.style = text_style(8.5, 11, hex_color("#4B5563"));
    list.bullet_indent = 20;
    list.text_indent = 28;
    group.push_back(std::move(list));
  }
  if (!trim_ascii(check.comment).empty()) {
    TextStyle label = text_style(9, 11, hex_color("#374151"), true);
    label.left_indent = 14;
    group.push_back(Paragraph{markup_escape(lr_text("comment_label", lang)), label});
    TextStyle text = text_style(9, 11, hex_color("#4B5563"));
    text.italic = true;
    text.left_indent = 18;
    // The comment is split at newlines; blank lines become small gaps, so paragraphs written by
    // the reviewer stay separate.
    std::istringstream lines(check.comment);
    std::string comment_line;
    while (std::getline(lines, comment_line)) {
      if (trim_ascii(comment_line).empty()) {
        group.push_back(Gap{3});
      } else {
        group.push_back(Paragraph{markup_escape(comment_line), text});
      }
    }
  }
  group.push_back(Gap{4});
  return KeepTogether{std::move(group)};
}

// Summary table with 95 mm and 85 mm columns: the PDF/UA result, then levels 3 and 2. The table is
// returned inside a Block, and the caller can append further rows to it.
Block lr_stage_summary(const Json &summary, const std::string &lang) {
  Table table;
  table.layout_only = true;
  table.widths = {mm(95), mm(180) - mm(95)};
  table.background = hex_color("#FBFCFE");
  table.border_width = 0.5;
  table.border_color = hex_color("#D6DEE8");
  table.row_line_width = 0.3;
  table.row_line_color = hex_color("#E5E9F0");
  table.padding = Edges{12, 12, 6, 6};
  const Color key_color = hex_color("#33415C");
  const auto row = [&](const std::string &key, const std::string &value, Color color) {
    table.rows.push_back({Cell{{Paragraph{markup_escape(key), text_style(9, 11, key_color)}}},
                          Cell{{Paragraph{markup_escape(value), text_style(9, 11, color, true)}}}});
  };
  const Color yes = hex_color("#1C5A2A"), no = hex_color("#8B1B1B"), none = hex_color("#6B7280");
  const bool pdfua = json_member(summary, "pdfua_pass") == true;
  row(lr_text("pdfua_label", lang), lr_text(pdfua ? "yes" : "no", lang), pdfua ? yes : no);
  // A level whose value is not boolean (missing or null) shows a grey dash instead of achieved or
  // not achieved.
  for (int level : {3, 2}) {
    std::string key = lr_with(lr_text("level_suffix", lang), "{n}", std::to_string(level));
    key = lr_with(key, "{label}", get_intro(level, lang).short_label_de);
    const Json &value = json_member(summary, ("level" + std::to_string(level)).c_str());
    if (value.is_boolean()) {
      row(key, lr_text(value.get<bool>() ? "achieved" : "not_achieved", lang),
          value.get<bool>() ? yes : no);
    } else {
      row(key, "–", none);
    }
  }
  return table;
}

} // namespace

// Builds the level 1 report from the reviewer's documentation. Unlike build_level_report_pdf, it
// adds reviewer details, an optional logo, the stage summary, check groups per category, custom
// checks and audit notes.
std::string build_level1_report_pdf(const Level1ReportArgs &args, const std::string &tool_version) {
  const std::string lang = args.language.empty() ? "de" : args.language;
  const LevelIntro intro = get_intro(1, lang);
  DocumentInfo info;
  info.title = lr_text("pdf_title_l1", lang);
  const std::string author(trim_ascii(args.reviewer_name));
  // A "–" author is treated as blank too, since level1_report_for_request passes that dash when no
  // reviewer name is set.
  info.author = author.empty() || author == "–" ? "zelvora-pdf" : author;
  info.language = lang;
  ReportDocument doc(lr_page_setup(), info);

  StatusFileFacts meta = args.facts;
  if (meta.checked_at_label.empty()) {
    meta.checked_at_label = lr_today(lang);
  }
  // The counts drive the status block, the summary row for level 1 and the metrics row.
  const Level1Counts counts = level1_counts(args.documentation);

  doc.add(_header(lr_text("created_with", lang) + " " + lr_tool_label(tool_version),
                  lr_text("level1_report_title", lang), lang));
  doc.add(Gap{6});
  doc.add(_meta_block(meta, intro.title_de + " · " + lr_text("level1_profile_suffix", lang), lang));
  doc.add(Gap{8});
  TextStyle description = text_style(10, 14, hex_color("#2B3340"));
  description.space_before = 4;
  description.space_after = 10;
  doc.add(Paragraph{markup_escape(intro.description_de), description});

  // The reviewer.
  std::vector<std::string> lines;
  // Each label is escaped before it is bolded; the values appended after it are escaped
  // separately.
  const auto bold = [&](const std::string &key) {
    return markup_bold(markup_escape(lr_text(key, lang)));
  };
  lines.push_back(bold("reviewer_name") + markup_escape(args.reviewer_name));
  if (!args.reviewer_organization.empty()) {
    lines.push_back(bold("reviewer_org") + markup_escape(args.reviewer_organization));
  }
  if (!args.reviewer_email.empty()) {
    lines.push_back(bold("reviewer_email") + markup_escape(args.reviewer_email));
  }
  // The date line always shows today's date, independent of the check date in meta.
  lines.push_back(bold("reviewer_date") + markup_escape(lr_today(lang)));
  std::string joined;
  for (const std::string &line : lines) {
    joined += (joined.empty() ? "" : "\n") + line;
  }
  const Paragraph reviewer{joined, text_style(10, 13, hex_color("#5A6476"))};
  doc.add(Gap{6});
  // With a logo, the reviewer text and a 55 mm image sit side by side in a layout row of 108 mm
  // plus 72 mm; without one, the paragraph stands alone.
  if (args.logo_png) {
    Table row;
    row.layout_only = true;
    row.widths = {mm(108), mm(180) - mm(108)};
    row.valign = VAlign::middle;
    row.rows = {
        {Cell{{reviewer}}, Cell{{Image{*args.logo_png, mm(55), mm(55), Align::right, ""}}}}};
    doc.add(std::move(row));
  } else {
    doc.add(reviewer);
  }

  // The status of the documentation.
  doc.add(Gap{10});
  // Three outcomes: complete with no failures, complete with failures (total and failed filled
  // into the body), or incomplete.
  if (counts.complete() && counts.failed == 0) {
    doc.add(_status_block(true, lr_text("level1_documented", lang), lr_text("level1_ok_body", lang),
                          ""));
  } else if (counts.complete()) {
    std::string body =
        lr_with(lr_text("level1_issues_body", lang), "{n}", std::to_string(counts.total));
    doc.add(_status_block(false, lr_text("level1_documented_issues", lang),
                          lr_with(body, "{f}", std::to_string(counts.failed)), ""));
  } else {
    // The missing count is total minus documented, clamped at zero: 5 sub-aspects with 3
    // documented give 2.
    std::string body = lr_with(lr_text("level1_open_body", lang), "{missing}",
                               std::to_string(std::max(0LL, counts.total - counts.documented)));
    doc.add(_status_block(false, lr_text("level1_open", lang),
                          lr_with(body, "{n}", std::to_string(counts.total)), ""));
  }
  doc.add(Gap{8});

  if (args.stage_summary) {
    doc.add(Gap{8});
    TextStyle heading = text_style(10, 13, hex_color("#33415C"), true);
    heading.keep_with_next = true;
    heading.space_after = 4;
    doc.add(Paragraph{markup_escape(lr_text("overview_title", lang)), heading, "H2"});
    Block table = lr_stage_summary(*args.stage_summary, lang);
    // std::get relies on lr_stage_summary returning a Table inside the Block and would throw
    // bad_variant_access otherwise. The level 1 row is added here because it comes from the
    // current documentation, not from the cache.
    Table &t1 = std::get<Table>(table.value);
    std::string key = lr_with(lr_text("level_suffix", lang), "{n}", "1");
    key = lr_with(key, "{label}", intro.short_label_de) + " " + lr_text("this_report", lang);
    t1.rows.push_back(
        {Cell{{Paragraph{markup_escape(key), text_style(9, 11, hex_color("#33415C"))}}},
         Cell{{Paragraph{markup_escape(lr_text(counts.complete() ? "documented" : "open", lang)),
                         text_style(9, 11,
                                    counts.complete() ? hex_color("#1C5A2A") : hex_color("#8B1B1B"),
                                    true)}}}});
    doc.add(std::move(table));
    doc.add(Gap{8});
  }

  doc.add(lr_metrics({{lr_text("metrics_checks", lang), counts.total},
                      {lr_text("metrics_documented", lang), counts.documented},
                      {lr_text("metrics_issues", lang), counts.failed}},
                     10));

  TextStyle detail = text_style(12, 16, kLrNavy, true);
  detail.space_before = 12;
  detail.space_after = 4;
  detail.keep_with_next = true;
  doc.add(Paragraph{markup_escape(lr_text("detail_title", lang)), detail, "H2"});
  const auto &checks = args.documentation.manual_checks;
  if (checks.empty()) {
    doc.add(Paragraph{markup_escape(lr_text("no_checks", lang)), text_style(8.5, 11, kLrText)});
  } else {
    // Group by category, in the order of the category list; unknown categories after them
    // (named by their id), checks without a category last.
    std::vector<std::pair<std::string, std::string>> order; // id, name
    // A failing category list leaves order empty, so every categorised check is then grouped under
    // its category id.
    try {
      for (const Json &category : list_categories()) {
        order.emplace_back(lr_string(json_member(category, "id")),
                           lr_string(json_member(category, "name_de")));
      }
    } catch (const std::exception &) {
    }
    // One optional category per check, aligned by index with checks; a throwing lookup leaves it
    // empty, which sends the check to the final group.
    std::vector<std::optional<std::string>> category_of(checks.size());
    for (size_t i = 0; i < checks.size(); ++i) {
      try {
        category_of[i] = category_of_item(checks[i].id);
      } catch (const std::exception &) {
      }
      // Unknown categories are appended once, with their id as the name, in the order in which
      // their first check appears.
      if (category_of[i] && std::none_of(order.begin(), order.end(), [&](const auto &entry) {
            return entry.first == *category_of[i];
          })) {
        order.emplace_back(*category_of[i], *category_of[i]);
      }
    }
    TextStyle group_heading = text_style(10, 13, kLrText, true);
    group_heading.space_before = 10;
    group_heading.keep_with_next = true;
    // Walks all checks for one category and adds the H3 heading only before the first match, so
    // categories without checks produce no heading. std::nullopt matches uncategorised checks.
    const auto emit = [&](const std::string &name, const std::optional<std::string> &id) {
      bool any = false;
      for (size_t i = 0; i < checks.size(); ++i) {
        if (category_of[i] != id) {
          continue;
        }
        if (!any) {
          doc.add(Paragraph{markup_escape(name), group_heading, "H3"});
          any = true;
        }
        doc.add(lr_check_group(checks[i], lang));
      }
    };
    for (const auto &[id, name] : order) {
      emit(name.empty() ? id : name, id);
    }
    // Uncategorised checks come last, under the other_category label.
    emit(lr_text("other_category", lang), std::nullopt);
  }

  const TextStyle paragraph = text_style(10, 13, kLrText);
  TextStyle section = text_style(10.5, 13, kLrNavy, true);
  section.keep_with_next = true;
  section.space_before = 10;
  section.space_after = 4;
  if (!args.custom_checks.empty()) {
    doc.add(Paragraph{markup_escape(lr_text("custom_title", lang)), section, "H2"});
    for (const std::string &text : args.custom_checks) {
      doc.add(Paragraph{markup_escape("✓ " + text), paragraph});
    }
  }
  // Notes are split into lines like check comments; blank lines become gaps.
  if (!trim_ascii(args.documentation.audit_notes).empty()) {
    doc.add(Gap{12});
    doc.add(Paragraph{markup_escape(lr_text("notes_title", lang)), section, "H2"});
    std::istringstream notes(args.documentation.audit_notes);
    std::string line;
    while (std::getline(notes, line)) {
      if (trim_ascii(line).empty()) {
        doc.add(Gap{4});
      } else {
        doc.add(Paragraph{markup_escape(line), paragraph});
      }
    }
  }
  doc.add(Gap{20});
  doc.add(Paragraph{markup_escape(lr_text("signature", lang)), paragraph});
  doc.add(Gap{10});
  doc.add(_hint_box(markup_escape(get_basis_note(lang)), lang));
  doc.add(Gap{8});
  doc.set_decoration(_footer(tool_version, lang));
  return doc.render();
}

namespace {

// cairo write callback: appends each chunk to the std::string passed as closure and always reports
// success.
cairo_status_t lr_png_sink(void *closure, const unsigned char *data, unsigned int length) {
  static_cast<std::string *>(closure)->append(reinterpret_cast<const char *>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string lr_lower(std::string text) {
  for (char &ch : text) {
    // Casting to unsigned char keeps bytes above 127 valid arguments for std::tolower.
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return text;
}

// Case-sensitive; level_logo_png lowers the name first.
bool lr_ends_with(const std::string &text, const std::string &end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// JPEG bytes decoded and written as PNG; empty when they cannot be read.
std::string lr_jpeg_to_png(const std::string &jpeg) {
  // Rejects empty input, and input larger than four times LOGO_MAX_BYTES, before decoding.
  if (jpeg.empty() || jpeg.size() > LOGO_MAX_BYTES * 4) {
    return {};
  }
  int width = 0, height = 0, channels = 0;
  // Requests 4 channels, so stb_image returns RGBA rows of width * 4 bytes whatever the source
  // had.
  unsigned char *pixels =
      stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(jpeg.data()),
                            static_cast<int>(jpeg.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) {
    return {};
  }
  std::string png;
  // Images wider or taller than 8000 pixels are not converted and yield an empty string.
  if (width > 0 && height > 0 && width <= 8000 && height <= 8000) {
    // RGB24 stores each pixel as a 32-bit value with red in bits 16-23, green in bits 8-15 and
    // blue in bits 0-7, and leaves the top byte unused; the alpha channel of the decoded pixels is
    // dropped.
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
      // Flushing before writing pixel memory directly, and marking it dirty afterwards, is how
      // cairo expects direct access to an image surface.
      cairo_surface_flush(surface);
      unsigned char *data = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      for (int y = 0; y < height; ++y) {
        // Rows are addressed by cairo's stride, which can exceed width * 4, while source rows are
        // packed at width * 4 bytes; row 2 of a 10-pixel-wide image starts 80 bytes into the
        // source.
        auto *row = reinterpret_cast<uint32_t *>(data + static_cast<size_t>(y) * stride);
        const unsigned char *src = pixels + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < width; ++x) {
          row[x] = 0xFF000000u | (uint32_t(src[4 * x]) << 16) | (uint32_t(src[4 * x + 1]) << 8) |
                   uint32_t(src[4 * x + 2]);
        }
      }
      cairo_surface_mark_dirty(surface);
      // A failed PNG write clears the partial output, so callers see empty bytes.
      if (cairo_surface_write_to_png_stream(surface, lr_png_sink, &png) != CAIRO_STATUS_SUCCESS) {
        png.clear();
      }
    }
    // The surface is destroyed on both paths, and the stb pixels are freed after it.
    cairo_surface_destroy(surface);
  }
  stbi_image_free(pixels);
  return png;
}

// A trimmed string setting; missing or non-string values give an empty string.
std::string lr_setting(const Json &settings, const char *key) {
  return std::string(trim_ascii(lr_string(json_member(settings, key))));
}

// Unreadable settings are treated as an empty object, so every setting reads as empty and the
// reports still build.
Json lr_settings() {
  try {
    return load_settings();
  } catch (const std::exception &) {
    return Json::object();
  }
}

std::string lr_source_name(const Json &cached, const std::string &fallback) {
  const std::string name = lr_string(json_member(cached, "pdf_name"));
  return name.empty() ? fallback : name;
}

// File facts for the report. If _file_meta_for_report throws, a minimal set is used instead: the
// fallback name, plus the cached page count, or 0 pages when that count is not an integer.
StatusFileFacts lr_facts(const Json &cached, CheckStore *store,
                         const std::optional<std::string> &check_id, const std::string &fallback,
                         const std::string &lang) {
  try {
    StatusFileFacts facts = _file_meta_for_report(cached, store, check_id, lang);
    if (facts.file_name.empty()) {
      facts.file_name = fallback;
    }
    return facts;
  } catch (const std::exception &) {
    StatusFileFacts facts;
    facts.file_name = fallback;
    const Json &pages = json_member(cached, "page_count");
    facts.pages = pages.is_number_integer() ? pages.get<long long>() : 0;
    return facts;
  }
}

} // namespace

// Returns PNG bytes for a logo file name. The extension is checked case-insensitively ("Logo.JPG"
// counts as JPEG), the path is resolved through logo_file, and the whole file is read. PNG bytes
// are passed on as read; JPEG bytes are converted. Any failure along the way gives nothing, and
// the report is then built without a logo.
std::optional<std::string> level_logo_png(const std::string &logo_filename) {
  const std::string lower = lr_lower(logo_filename);
  const bool png = lr_ends_with(lower, ".png");
  const bool jpeg = lr_ends_with(lower, ".jpg") || lr_ends_with(lower, ".jpeg");
  if (!png && !jpeg) {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> path;
  try {
    path = logo_file(logo_filename);
  } catch (const std::exception &) {
  }
  if (!path) {
    return std::nullopt;
  }
  std::ifstream in(*path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) {
    return std::nullopt;
  }
  if (jpeg) {
    bytes = lr_jpeg_to_png(bytes);
    if (bytes.empty()) {
      return std::nullopt;
    }
  }
  return bytes;
}

LevelReportFile level_report_for_check(CheckStore &store, const std::string &raw_check_id,
                                       int level, const std::string &language) {
  // The raw id goes through _safe_check_id before the store is touched.
  const std::string check_id = _safe_check_id(raw_check_id);
  const Json cached = store._load_cached(check_id);
  const Json &record = json_member(cached, "levels");
  const Json &entries = json_member(record, "levels");
  const Json *entry = nullptr;
  // Takes the first entry whose level is an integer equal to the requested one; a missing levels
  // array means no entry.
  if (entries.is_array()) {
    for (const Json &candidate : entries) {
      const Json &n = json_member(candidate, "level");
      if (n.is_number_integer() && n.get<long long>() == level) {
        entry = &candidate;
        break;
      }
    }
  }
  // No matching entry yields a 404 ServiceError.
  if (entry == nullptr) {
    throw ServiceError(404,
                       "Stufe " + std::to_string(level) + " nicht im gecachten Analyse-Ergebnis.");
  }
  const std::string name = lr_string(json_member(cached, "pdf_name"));
  // The facts fall back to a dash for the file name, while the export file name below falls back
  // to the check id.
  const StatusFileFacts facts =
      lr_facts(cached, &store, check_id, name.empty() ? "–" : name, language);
  const Json settings = lr_settings();
  LevelReportFile file;
  file.bytes =
      build_level_report_pdf(*entry, level, facts, lr_setting(settings, "reviewer_name"), language);
  file.filename =
      zelvora_export_filename(lr_source_name(cached, check_id), "stufe" + std::to_string(level),
                              "pdf", std::nullopt, language);
  return file;
}

LevelReportFile level1_report_for_request(CheckStore &store, const Json &body,
                                          const std::string &language) {
  // The check id is checked before anything touches the store; an empty one counts as none.
  std::optional<std::string> check_id;
  // Only a non-empty string check_id is used; values of other types count as none.
  const Json &raw_id = json_member(body, "check_id");
  if (raw_id.is_string() && !raw_id.get_ref<const std::string &>().empty()) {
    check_id = _safe_check_id(raw_id.get<std::string>());
  }
  const Json settings = lr_settings();
  const std::string profile_setting = lr_string(json_member(settings, "manual_check_profile"));
  // An empty profile setting means the bmuv profile.
  const std::string profile = profile_setting.empty() ? "bmuv" : profile_setting;

  // Mandatory steps of the profile.
  std::vector<Json> mandatory;
  try {
    // The three built-in profiles filter their level 1 items by SEVERITY_PFLICHT; any other
    // profile name goes to mandatory_items_for_profile. If either throws, the list is cleared and
    // no step is required.
    if (profile == "bmuv" || profile == "basic" || profile == "extended") {
      for (const Json &item : items_for_profile(1, profile)) {
        if (json_member(item, "severity") == SEVERITY_PFLICHT) {
          mandatory.push_back(item);
        }
      }
    } else {
      mandatory = mandatory_items_for_profile(profile);
    }
  } catch (const std::exception &) {
    mandatory.clear();
  }
  Level1Documentation documentation = normalise_level1_documentation(body);
  std::set<std::string> documented;
  // A check counts as documented only with a trimmed status of failed, passed or not_applicable;
  // blank or other values do not.
  for (const Level1CheckRecord &check : documentation.manual_checks) {
    const std::string status(trim_ascii(check.status));
    if (status == "failed" || status == "passed" || status == "not_applicable") {
      documented.insert(check.id);
    }
  }
  Json missing_ids = Json::array(), missing_titles = Json::array();
  // Mandatory items whose id is not documented are collected with their title, which falls back to
  // title_de.
  for (const Json &item : mandatory) {
    const std::string id = lr_string(json_member(item, "id"));
    if (documented.count(id) != 0) {
      continue;
    }
    missing_ids.push_back(id);
    std::string title = lr_string(json_member(item, "title"));
    if (title.empty()) {
      title = lr_string(json_member(item, "title_de"));
    }
    missing_titles.push_back(title);
  }
  // Any missing step rejects the whole request with a 422 error that lists the ids and titles;
  // nothing is rendered.
  if (!missing_ids.empty()) {
    throw ServiceError(
        422, Json{{"code", "mandatory_checks_missing"},
                  {"message", "Profil '" + profile_setting + "' verlangt " +
                                  std::to_string(mandatory.size()) +
                                  " Pflicht-Pruefschritte; davon fehlen " +
                                  std::to_string(missing_ids.size()) + " in der Dokumentation."},
                  {"missing_ids", missing_ids},
                  {"missing_titles", missing_titles}});
  }

  Level1ReportArgs args;
  args.language = language;
  args.documentation = std::move(documentation);
  const Json &custom = json_member(body, "custom_checks");
  if (custom.is_array()) {
    // Only entries with non-empty text are kept, in request order.
    for (const Json &entry : custom) {
      const std::string text = lr_string(json_member(entry, "text"));
      if (!text.empty()) {
        args.custom_checks.push_back(text);
      }
    }
  }
  const std::string reviewer = lr_setting(settings, "reviewer_name");
  // A dash marks an unset reviewer name; build_level1_report_pdf then uses the tool name as the
  // author.
  args.reviewer_name = reviewer.empty() ? "–" : reviewer;
  args.reviewer_organization = lr_setting(settings, "reviewer_organization");
  args.reviewer_email = lr_setting(settings, "reviewer_email");
  args.logo_png = level_logo_png(lr_string(json_member(settings, "logo_filename")));

  std::optional<Json> cached;
  if (check_id) {
    // A failing cache load is ignored; the report then has no stage summary, and its facts carry
    // only the file name.
    try {
      cached = store._load_cached(*check_id);
    } catch (const std::exception &) {
    }
  }
  // Without a name in the request: the checked document's own name, never a sample name.
  const Json &pdf_name_value = json_member(body, "pdf_name");
  // File name order: the trimmed request value, then the cached pdf_name, then the fixed
  // "dokument.pdf".
  std::string pdf_name =
      pdf_name_value.is_string() ? std::string(trim_ascii(pdf_name_value.get<std::string>())) : "";
  if (pdf_name.empty() && cached) {
    pdf_name = lr_string(json_member(*cached, "pdf_name"));
  }
  if (pdf_name.empty()) {
    pdf_name = "dokument.pdf";
  }
  args.facts.file_name = pdf_name;
  if (check_id) {
    if (cached) {
      Json summary = Json::object();
      summary["pdfua_pass"] =
          json_member(json_member(*cached, "levels"), "overall_pdfua_pass") == true;
      // A level's achieved value stays null when the cache has no entry for it, and
      // lr_stage_summary shows null as a dash for levels 3 and 2.
      for (int level : {3, 2, 1}) {
        Json achieved = nullptr;
        const Json &entries = json_member(json_member(*cached, "levels"), "levels");
        if (entries.is_array()) {
          for (const Json &entry : entries) {
            if (json_member(entry, "level") == level) {
              achieved = json_member(entry, "achieved") == true;
              break;
            }
          }
        }
        summary["level" + std::to_string(level)] = achieved;
      }
      args.stage_summary = summary;
      // With a cached analysis, the facts are rebuilt from it, with pdf_name as the fallback file
      // name.
      args.facts = lr_facts(*cached, &store, check_id, pdf_name, language);
    }
  }
  LevelReportFile file;
  file.bytes = build_level1_report_pdf(args);
  // The export name is built from the resolved pdf_name, so it matches the name shown in the
  // report.
  file.filename = zelvora_export_filename(pdf_name, "stufe1", "pdf", std::nullopt, language);
  return file;
}

} // namespace zelvora::services
