/*
 * Lays out a PDF findings report from a FindingsReportInput as a sequence of blocks for
 * ReportDocument. The blocks are the header with logo, a box of document facts, the compliance
 * status box, per-section metrics and tables, optional manual documentation and a closing
 * disclaimer; page decoration adds a running header and a footer. All texts come through one
 * FrTexts instance per report, which caches lookups under pdf_findings and falls back to the key
 * itself. findings_report_rows and manual_checks_from_json turn a findings view and a JSON list
 * into the row and record forms the input carries. Block widths are fixed parts of a 170 mm
 * column, and the decoration draws between 20 mm and 190 mm.
 */
#include "findings_report.hpp"

#include "checks/locales.hpp"
#include "layout.hpp"
#include "util/branding.hpp"
#include "util/bundle_paths.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace zelvora::services {

namespace {

const Color FR_TEXT = hex_color("#1a1a1a");
const Color FR_BLUE = hex_color("#003c8f");
const Color FR_MUTED = hex_color("#555555");
const Color FR_LINE = hex_color("#E5E7EB");

// The report's texts under `pdf_findings`, each looked up once (language, German, the key).
class FrTexts {
public:
  explicit FrTexts(std::string language) : language_(std::move(language)) {}

  // When t hands back the full key, no text exists and the short key is stored instead, so a
  // missing text shows as, say, "report_title". The returned reference stays valid across later
  // lookups because unordered_map does not move its elements on rehash.
  const std::string &operator()(const std::string &key) {
    auto it = cache_.find(key);
    if (it == cache_.end()) {
      const std::string full = "pdf_findings." + key;
      std::string text = t(full, language_);
      it = cache_.emplace(key, text == full ? key : text).first;
    }
    return it->second;
  }
  // A section's label or short label; the section id when the text is missing.
  std::string section(const std::string &kind, const std::string &id) {
    // Looks up, for example, "section_label_level_1". When that text is missing, the lookup
    // returns the key itself, which is detected here and replaced by the bare id "level_1".
    const std::string key = kind + "_" + id;
    const std::string &text = (*this)(key);
    return text == key ? id : text;
  }
  // Escaped for markup.
  std::string m(const std::string &key) { return markup_escape((*this)(key)); }

private:
  std::string language_;
  std::unordered_map<std::string, std::string> cache_;
};

// Product name and version from build constants; used in the subtitle, the document box, the
// disclaimer and the page decoration.
std::string fr_tool_label() {
  return std::string(APP_DISPLAY_NAME) + " " + std::string(APP_DISPLAY_VERSION);
}

// Formats today's local date with strftime. The result is empty when the format yields nothing or
// would exceed the 128-byte buffer, since strftime then returns 0.
std::string fr_today(const std::string &format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[128];
  const size_t n = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
  return n > 0 ? std::string(buffer, n) : std::string();
}

// The default tag "P" marks body text; headings pass "H1" to "H3".
Paragraph fr_para(std::string markup, TextStyle style, std::string tag = "P") {
  return Paragraph{std::move(markup), style, std::move(tag)};
}

struct FrBadge {
  std::string key;
  Color background;
  Color text;
};

// The section "extra" overrides any severity. German and English class names map to the same
// badge, and anything else gets the open badge.
FrBadge fr_badge(const std::string &section, const std::string &severity) {
  if (section == "extra") {
    return {"badge_extra", hex_color("#F3F4F6"), hex_color("#4B5563")};
  }
  if (severity == "fehler" || severity == "error") {
    return {"badge_err", hex_color("#FCE7E7"), hex_color("#8B1B1B")};
  }
  if (severity == "hinweis" || severity == "hint" || severity == "warning") {
    return {"badge_hint", hex_color("#FEF3C7"), hex_color("#92400E")};
  }
  return {"badge_open", hex_color("#E5E7EB"), hex_color("#374151")};
}

struct FrManualStatus {
  std::string key;
  Color color;
};

// An empty or unknown status is shown as open.
FrManualStatus fr_manual_status(const std::string &status) {
  if (status == "passed") {
    return {"manual_passed", hex_color("#1C5A2A")};
  }
  if (status == "failed") {
    return {"manual_failed", hex_color("#8B1B1B")};
  }
  if (status == "not_applicable") {
    return {"manual_na", hex_color("#3F4A5A")};
  }
  return {"manual_open", hex_color("#8A5300")};
}

// Treats the six C whitespace characters as blank, so an empty string is blank too.
bool fr_blank(const std::string &text) {
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
      return false;
    }
  }
  return true;
}

// Splits on LF and drops a trailing CR, so CRLF and LF input give the same lines. A final newline
// adds no empty last line, while blank inner lines are kept so the callers can turn them into
// gaps.
std::vector<std::string> fr_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

// Negative counts add nothing: counts 3, -1 and 2 sum to 5.
long long fr_sum(const std::vector<ReportRow> &rows) {
  long long sum = 0;
  for (const ReportRow &row : rows) {
    sum += std::max(0LL, row.count);
  }
  return sum;
}

Blocks fr_header(FrTexts &tx, const std::optional<std::string> &logo) {
  Blocks out;
  const double width = mm(170);
  Paragraph title =
      fr_para(tx.m("report_title"), text_style(14, 18, FR_BLUE, true, Align::right), "H1");
  Paragraph subtitle = fr_para(markup_escape(tx("created_with") + " " + fr_tool_label()),
                               text_style(9, 12, FR_MUTED, false, Align::right));
  // With a non-empty logo, the image and the titles share a two-column layout row with a 48 mm
  // logo column. Otherwise, title and subtitle stack right-aligned.
  if (logo && !logo->empty()) {
    Table row;
    row.layout_only = true;
    row.widths = {mm(48), width - mm(48)};
    row.valign = VAlign::middle;
    // The image is 44 by 10.3 mm and gets the display name as its alternative text.
    Image image{*logo, mm(44), mm(10.3), Align::left, std::string(APP_DISPLAY_NAME)};
    row.rows.push_back({Cell{{image}}, Cell{{title, subtitle}}});
    out.push_back(row);
  } else {
    out.push_back(title);
    out.push_back(subtitle);
  }
  out.push_back(Gap{6});
  out.push_back(HRule{1.0, FR_BLUE, width});
  out.push_back(Gap{10});
  return out;
}

Block fr_document_box(FrTexts &tx, const FindingsReportInput &in, const std::string &date) {
  Table box;
  box.layout_only = true;
  box.widths = {mm(82), mm(88)};
  box.background = hex_color("#F6F8FB");
  box.border_width = 0.4;
  box.border_color = hex_color("#D6DEE8");
  box.padding = {12, 12, 10, 10};
  box.valign = VAlign::top;
  const TextStyle line = text_style(9.5, 13, FR_TEXT);
  // The left column holds the upper-cased caption above the file name. The right column holds the
  // check date, the profile label with the fixed standards suffix, and the tool.
  Cell left{{fr_para(markup_escape(text_upper(tx("document"))), text_style(8.5, 11, FR_MUTED)),
             fr_para(markup_escape(in.file_name), text_style(10.5, 13, FR_TEXT, true))}};
  Cell right{
      {fr_para(markup_bold(tx.m("check_date")) + " " + markup_escape(date), line),
       fr_para(markup_bold(tx.m("profile")) + " " +
                   markup_escape(in.profile_label + " (PDF/UA-1) · ISO 14289-1 · Matterhorn 1.1"),
               line),
       fr_para(markup_bold(tx.m("tool")) + " " + markup_escape(fr_tool_label()), line)}};
  box.rows.push_back({left, right});
  return box;
}

Block fr_status_box(FrTexts &tx, std::optional<bool> compliance) {
  struct Look {
    const char *label, *text, *background, *bar, *color, *icon;
  };
  // No value picks the unknown look, true the pass look and false the fail look. Each look fixes
  // the label and text keys, the colours and the icon.
  const Look look = !compliance   ? Look{"status_pdfua_unknown_label",
                                       "status_pdfua_unknown_text",
                                       "#F3F4F6",
                                       "#6B7280",
                                       "#374151",
                                       "•"}
                    : *compliance ? Look{"status_pdfua_pass_label",
                                         "status_pdfua_pass_text",
                                         "#E6F4EA",
                                         "#2E8540",
                                         "#1C5A2A",
                                         "✓"}
                                  : Look{"status_pdfua_fail_label",
                                         "status_pdfua_fail_text",
                                         "#FDECEC",
                                         "#C0392B",
                                         "#8B1B1B",
                                         "✗"};
  const Color color = hex_color(look.color);
  Table grid;
  grid.layout_only = true;
  // An 18 mm icon column, with the text taking the rest of the 170 mm.
  grid.widths = {mm(18), mm(170) - mm(18)};
  grid.padding = {14, 14, 12, 12};
  grid.valign = VAlign::middle;
  grid.rows.push_back({Cell{{fr_para(look.icon, text_style(20, 24, color))}},
                       Cell{{fr_para(tx.m(look.label), text_style(13, 16, color, true)),
                             fr_para(tx.m(look.text), text_style(10, 13, color))}}});
  // The grid sits inside a Box that supplies the background and a bar of width 3 in the look's bar
  // colour.
  Box box;
  box.content.push_back(grid);
  box.background = hex_color(look.background);
  box.bar_width = 3;
  box.bar_color = hex_color(look.bar);
  return box;
}

// One cell per section id. rows.at throws for an id with no entry, so callers must pass only ids
// present in `rows`; build_pdf_report does.
Block fr_metrics(FrTexts &tx, const std::vector<std::string> &sections,
                 const std::map<std::string, std::vector<ReportRow>> &rows) {
  Table metrics;
  metrics.layout_only = true;
  metrics.background = hex_color("#FAFBFD");
  metrics.border_width = 0.4;
  metrics.border_color = FR_LINE;
  metrics.grid_width = 0.4;
  metrics.grid_color = FR_LINE;
  metrics.padding = edges(10);
  const TextStyle label = text_style(8.5, 11, FR_MUTED, false, Align::center);
  const TextStyle value = text_style(18, 22, FR_BLUE, true, Align::center);
  const TextStyle sub = text_style(8.5, 10, FR_MUTED, false, Align::center);
  std::vector<Cell> cells;
  for (const std::string &id : sections) {
    const std::vector<ReportRow> &list = rows.at(id);
    const auto types = static_cast<long long>(list.size());
    std::string number, subline;
    // level_1 counts check steps, that is, rows. Other sections show the location sum and a
    // subline such as "12 locations · 3 types", with the singular text when a count is 1.
    if (id == "level_1") {
      number = std::to_string(types);
      subline = tx(types == 1 ? "metric_check_step" : "metric_check_steps");
    } else {
      const long long locations = fr_sum(list);
      number = std::to_string(locations);
      subline = std::to_string(locations) + " " +
                tx(locations == 1 ? "metric_location" : "metric_locations") + " · " +
                std::to_string(types) + " " + tx(types == 1 ? "metric_type" : "metric_types_pl");
    }
    cells.push_back(Cell{{fr_para(markup_escape(tx.section("section_short", id)), label),
                          fr_para(number, value), fr_para(markup_escape(subline), sub)}});
    // Each cell gets an equal share: three sections give 170/3, about 56.7 mm each.
    metrics.widths.push_back(mm(170) / static_cast<double>(sections.size()));
  }
  metrics.rows.push_back(std::move(cells));
  return metrics;
}

Blocks fr_section(FrTexts &tx, const std::string &id, const std::vector<ReportRow> &rows) {
  Blocks out;
  TextStyle heading = text_style(12.5, 15, FR_BLUE, true);
  heading.space_before = 10;
  // Heading and count line are kept with what follows, so neither is left alone at a page bottom.
  heading.keep_with_next = true;
  out.push_back(fr_para(markup_escape(tx.section("section_label", id)), heading, "H2"));
  TextStyle count = text_style(9, 11, FR_MUTED);
  count.space_after = 4;
  count.keep_with_next = true;
  const auto types = static_cast<long long>(rows.size());
  // level_1 lists its row titles as bullets under an intro instead of a table; the early return
  // skips the table.
  if (id == "level_1") {
    out.push_back(fr_para(
        markup_escape(std::to_string(types) + " " + tx("items_label") + " " + tx("open_label")),
        count));
    TextStyle intro = text_style(9.5, 12, FR_MUTED);
    intro.space_after = 6;
    intro.keep_with_next = true;
    out.push_back(fr_para(tx.m("stufe1_step_intro"), intro));
    BulletList list;
    list.style = text_style(10, 13, FR_TEXT);
    list.style.space_after = 2;
    list.bullet = "•";
    list.bullet_indent = 2;
    list.text_indent = 12;
    for (const ReportRow &row : rows) {
      list.items.push_back(markup_escape(row.title));
    }
    out.push_back(list);
    out.push_back(Gap{12});
    return out;
  }
  out.push_back(fr_para(markup_escape(std::to_string(types) + " " + tx("finding_types") + " · " +
                                      std::to_string(fr_sum(rows)) + " " + tx("locations")),
                        count));
  Table table;
  // Badge, title and count columns of 32, 108 and 30 mm add up to the 170 mm column.
  table.widths = {mm(32), mm(108), mm(30)};
  table.row_header_column = 1;
  table.padding = edges(8);
  table.valign = VAlign::middle;
  table.border_width = 0.4;
  table.border_color = FR_LINE;
  table.row_line_width = 0.3;
  table.row_line_color = FR_LINE;
  const TextStyle title = text_style(10.5, 13, FR_TEXT, true);
  const TextStyle number = text_style(10.5, 13, FR_TEXT, true, Align::right);
  const std::string locations = " " + tx("locations");
  for (const ReportRow &row : rows) {
    const FrBadge badge = fr_badge(id, row.severity);
    Cell badge_cell{{fr_para(tx.m(badge.key), text_style(8, 10, badge.text, true, Align::center))},
                    badge.background};
    // Empty titles and zero counts show an en dash instead.
    Cell title_cell{{fr_para(row.title.empty() ? "–" : markup_escape(row.title), title)}};
    Cell count_cell{{fr_para(
        row.count == 0 ? "–" : markup_escape(std::to_string(row.count) + locations), number)}};
    table.rows.push_back({std::move(badge_cell), std::move(title_cell), std::move(count_cell)});
  }
  out.push_back(std::move(table));
  out.push_back(Gap{10});
  return out;
}

TextStyle fr_section_heading() {
  TextStyle s = text_style(12, 16, FR_BLUE, true);
  s.space_before = 16;
  s.space_after = 6;
  s.keep_with_next = true;
  return s;
}

// Each check becomes one KeepTogether group: its title (or the id when the title is empty), status
// line, sub-aspect lines and optional comment.
Blocks fr_manual_documentation(FrTexts &tx, const FindingsReportInput &in) {
  Blocks out;
  out.push_back(fr_para(tx.m("manual_section_title"), fr_section_heading(), "H2"));
  TextStyle intro = text_style(9, 12, FR_MUTED);
  intro.space_after = 8;
  out.push_back(fr_para(tx.m("manual_section_intro"), intro));
  const Color grey = hex_color("#4B5563");
  for (const ManualCheckRecord &record : in.manual_checks) {
    KeepTogether group;
    TextStyle title = text_style(10, 13, FR_TEXT, true);
    title.space_before = 6;
    group.content.push_back(
        fr_para(markup_escape(record.title.empty() ? record.id : record.title), title, "H3"));
    const FrManualStatus status = fr_manual_status(record.status);
    TextStyle status_line = text_style(9, 12, status.color);
    status_line.left_indent = 2;
    group.content.push_back(
        fr_para(markup_bold(tx.m("status_label")) + " " + tx.m(status.key), status_line));
    TextStyle aspect = text_style(9, 12, grey);
    aspect.left_indent = 14;
    for (const ManualSubAspect &sub : record.sub_aspects) {
      const FrManualStatus sub_status = fr_manual_status(sub.status);
      group.content.push_back(
          fr_para(markup_escape("– " + (sub.title.empty() ? sub.id : sub.title) + ": ") +
                      markup_colored(tx.m(sub_status.key), sub_status.color),
                  aspect));
    }
    // The comment is written one paragraph per line, and blank lines become a 3-point gap instead
    // of an empty paragraph.
    if (!fr_blank(record.comment)) {
      TextStyle label = text_style(9, 12, hex_color("#374151"), true);
      label.left_indent = 2;
      label.space_before = 2;
      group.content.push_back(fr_para(tx.m("comment_label"), label));
      TextStyle comment = text_style(9, 12, grey);
      comment.italic = true;
      comment.left_indent = 6;
      for (const std::string &line : fr_lines(record.comment)) {
        if (fr_blank(line)) {
          group.content.push_back(Gap{3});
        } else {
          group.content.push_back(fr_para(markup_escape(line), comment));
        }
      }
    }
    out.push_back(std::move(group));
  }
  // The placeholder appears when only audit notes led into this section.
  if (in.manual_checks.empty()) {
    out.push_back(fr_para(tx.m("no_manual"), text_style(10, 14, FR_TEXT)));
  }
  // Audit notes get their own H2 heading and are split the same way, with 4-point gaps for blank
  // lines.
  if (!fr_blank(in.audit_notes)) {
    out.push_back(fr_para(tx.m("audit_notes_title"), fr_section_heading(), "H2"));
    for (const std::string &line : fr_lines(in.audit_notes)) {
      if (fr_blank(line)) {
        out.push_back(Gap{4});
      } else {
        out.push_back(fr_para(markup_escape(line), text_style(10, 14, FR_TEXT)));
      }
    }
  }
  return out;
}

Block fr_disclaimer(FrTexts &tx) {
  std::string text = tx("report_disclaimer");
  // Every "{tool}" placeholder in the text is replaced before escaping.
  replace_all(text, "{tool}", fr_tool_label());
  Box box;
  box.content.push_back(fr_para(markup_escape(text), text_style(8.5, 12, FR_MUTED)));
  box.background = hex_color("#FAFBFD");
  box.border_width = 0.4;
  box.border_color = FR_LINE;
  box.padding = {12, 12, 8, 8};
  return box;
}

} // namespace

// Maps the view's severity to the class fr_badge expects. Anything other than "error" or "hint",
// such as "warning" or an empty value, becomes "noch_offen", which fr_badge shows with the open
// badge.
std::string report_severity_class(const std::string &severity) {
  if (severity == "error") {
    return "fehler";
  }
  if (severity == "hint") {
    return "hinweis";
  }
  return "noch_offen";
}

FindingsReportRows findings_report_rows(const FindingsViewModel &view,
                                        const std::set<std::string> &skip_sections) {
  FindingsReportRows out;
  for (const FindingsSection &section : view.sections) {
    // Sections in skip_sections are left out. A section id that appears again is skipped entirely,
    // so only its first occurrence contributes rows.
    if (skip_sections.count(section.section) || out.rows.count(section.section)) {
      continue;
    }
    out.section_order.push_back(section.section);
    std::vector<ReportRow> &rows = out.rows[section.section];
    for (const FindingItem &item : section.items) {
      rows.push_back({item.title, report_severity_class(item.severity), item.count});
    }
  }
  return out;
}

// Same shape as the submitted level-1 list, but statuses are kept as given rather than limited to
// known values; fr_manual_status shows unknown ones as open. A non-array list gives no records.
std::vector<ManualCheckRecord> manual_checks_from_json(const Json &list) {
  std::vector<ManualCheckRecord> out;
  if (!list.is_array()) {
    return out;
  }
  auto text = [](const Json &map, const char *key) {
    const Json &v = json_member(map, key);
    return v.is_string() ? v.get<std::string>() : std::string();
  };
  for (const Json &entry : list) {
    if (!entry.is_object()) {
      continue;
    }
    ManualCheckRecord record{
        text(entry, "id"), text(entry, "title"), text(entry, "status"), text(entry, "comment"), {}};
    const Json &subs = json_member(entry, "sub_aspects");
    if (subs.is_array()) {
      for (const Json &sub : subs) {
        if (sub.is_object()) {
          record.sub_aspects.push_back({text(sub, "id"), text(sub, "title"), text(sub, "status")});
        }
      }
    }
    out.push_back(std::move(record));
  }
  return out;
}

std::string build_pdf_report(const FindingsReportInput &in) {
  const std::string language = in.language.empty() ? "de" : in.language;
  FrTexts tx(language);
  const std::string tool = fr_tool_label();
  // An empty check_date is replaced by today's local date in the localised date_fmt.
  const std::string date = in.check_date.empty() ? fr_today(tx("date_fmt")) : in.check_date;

  PageSetup setup;
  setup.margins = {mm(20), mm(20), mm(18), mm(20)};
  DocumentInfo info{tx("title_prefix") + " – " + in.file_name,
                    std::string(APP_DISPLAY_NAME),
                    tx("pdf_subject"),
                    language,
                    true,
                    true};
  ReportDocument doc(setup, info);

  // Falls back to product_logo_png when the input has no logo; fr_header also skips an empty one.
  doc.add(fr_header(tx, in.logo_png ? in.logo_png : product_logo_png()));
  doc.add(fr_document_box(tx, in, date));
  doc.add(Gap{12});
  doc.add(fr_status_box(tx, in.compliance));
  doc.add(Gap{12});

  // Keeps each id from section_order once, and only when it has at least one row. Ids missing from
  // `rows` are dropped, which also keeps rows.at in fr_metrics and the loop below from throwing.
  std::vector<std::string> with_rows;
  for (const std::string &id : in.section_order) {
    const auto it = in.rows.find(id);
    if (it != in.rows.end() && !it->second.empty() &&
        std::find(with_rows.begin(), with_rows.end(), id) == with_rows.end()) {
      with_rows.push_back(id);
    }
  }
  if (!with_rows.empty()) {
    doc.add(fr_metrics(tx, with_rows, in.rows));
    doc.add(Gap{14});
    for (const std::string &id : with_rows) {
      doc.add(fr_section(tx, id, in.rows.at(id)));
    }
  } else {
    doc.add(fr_para(tx.m("no_findings"), text_style(10, 14, FR_TEXT)));
  }
  // Manual documentation appears only with checks or non-blank audit notes.
  if (!in.manual_checks.empty() || !fr_blank(in.audit_notes)) {
    doc.add(fr_manual_documentation(tx, in));
  }
  doc.add(Gap{18});
  doc.add(fr_disclaimer(tx));

  // The running header joins the tool, the header text and, when known, the file name. It is built
  // once and captured by value in the decoration.
  const std::string running = tool + " · " + tx("header_running") +
                              (in.file_name.empty() ? std::string() : " · " + in.file_name);
  const std::string footer_left =
      tool + " – " + tx("footer_local") + " · " + std::string(APP_HOMEPAGE);
  const std::string page_word = tx("footer_page");
  // Runs for every page. The running header and its rule start on page 2, while the footer appears
  // on every page. Positions are given as the page height minus a distance.
  doc.set_decoration([=](PageCanvas &page) {
    const double h = page.height();
    if (page.page_number() > 1) {
      page.text(markup_escape(running), text_style(8, 10, FR_MUTED), mm(20), h - mm(285));
      page.line(mm(20), h - mm(283), mm(190), h - mm(283), 0.4, FR_LINE);
    }
    const TextStyle footer = text_style(8.5, 10, FR_MUTED);
    page.text(markup_escape(footer_left), footer, mm(20), h - mm(12));
    // The page number is right-aligned at the 190 mm mark, opposite the footer text at 20 mm.
    page.text(markup_escape(page_word + " " + std::to_string(page.page_number())), footer, mm(190),
              h - mm(12), Align::right);
  });
  // Drawn, completed, stamped and given the output intent in one go.
  return doc.render();
}

} // namespace zelvora::services
