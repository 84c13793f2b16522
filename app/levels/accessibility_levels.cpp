/*
 * Turns a finished analysis report into a four-step level scale, where 4 is the machine-checked
 * PDF/UA baseline and 1 the best. evaluate_level_4 builds requirement rows from the validator
 * section, the tier classification of its failed keys, the level-4 scan facts, three findings
 * sections and the metadata observations. evaluate_level_3 requires level 4 and adds
 * structure-tree heuristics: list-like paragraph runs, row-width skew and the nesting section.
 * build_accessibility_levels chains 4, 3, 2 and 1, each level taking the previous evaluation. The
 * to_dict and from_dict functions write the result and read it back, with defaults for missing
 * fields.
 */
#include "accessibility_levels.hpp"

#include "levels/level_rules.hpp"
#include "util/text.hpp"
#include "verapdf/verapdf_tier_registry.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace zelvora::services {

// Emitted verbatim as `disclaimer` in every serialised report.
const char *const LEVELS_DISCLAIMER =
    "Diese 4-Stufen-Skala folgt einer Schulnoten-Logik (Stufe 4 = bestanden, Stufe 1 = sehr gut) "
    "und ist eine bewusste Projekt-Konvention von zelvora-pdf. Sie ist keine rechtliche "
    "Konformitätsaussage und ersetzt keine fachliche Prüfung. Stufe 1 erfordert manuelle "
    "Screenreader-Prüfung (z. B. NVDA) und die namentliche Nennung der Prüfperson.";

namespace {

using namespace level_rules;

// --- level 4 ------------------------------------------------------------------------------------

// A §7.2 structure test that the market checker counts as a quality finding only.
bool is_structure_quality_key(const std::string &raw) {
  // Keys take the form clause::test, with the test as one to three ASCII digits. "7.2::5" and
  // "7.2.1::26" are quality keys, while "7.2::21", "7.3::5" and "7.2::1000" are not.
  const std::string key(trim_ascii(raw));
  const size_t sep = key.find("::");
  if (sep == std::string::npos) {
    return false;
  }
  const std::string clause = key.substr(0, sep);
  if (!(clause == "7.2" || clause.rfind("7.2.", 0) == 0)) {
    return false;
  }
  const std::string test(trim_ascii(key.substr(sep + 2)));
  if (test.empty() ||
      !std::all_of(test.begin(), test.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      test.size() > 3) {
    return false;
  }
  // Leading zeros are allowed, so "7.2::007" is read as test 7.
  const int n = std::stoi(test);
  return (n >= 3 && n <= 20) || n == 26 || n == 27 || n == 28 || (n >= 36 && n <= 42);
}

// Without "::" the whole key counts as the clause, since substr with npos takes everything.
std::string clause_of(const std::string &key) { return key.substr(0, key.find("::")); }

bool is_table_header_clause(const std::string &key) {
  const std::string clause = clause_of(std::string(trim_ascii(key)));
  return clause == "7.5" || clause.rfind("7.5.", 0) == 0;
}

// Blocking keys decide the basic row under both profiles; strict keys decide only under the strict
// profile.
struct MachineFailures {
  std::vector<std::string> blockers;
  std::vector<std::string> strict;
};

MachineFailures machine_failures(const Json &vera, const Json &scan_facts) {
  const Json &summary = json_member(vera, "summary");
  std::vector<std::string> keys;
  // Test numbers are preferred; failed_clauses is read only when the first list yields no
  // non-empty string.
  for (const char *list : {"failed_test_numbers", "failed_clauses"}) {
    const Json &values = json_member(summary, list);
    if (values.is_array()) {
      for (const Json &v : values) {
        if (v.is_string() && !v.get<std::string>().empty()) {
          keys.push_back(v.get<std::string>());
        }
      }
    }
    if (!keys.empty()) {
      break;
    }
  }
  MachineFailures out;
  for (const std::string &key : keys) {
    // Only matterhorn-aligned keys can block, minus the §7.2 quality tests and the 7.5
    // table-header clauses. Strict-tier keys are collected separately, and every other tier is
    // dropped.
    const TierClassificationEntry entry = classify_verapdf_key(key);
    if (entry.tier == TIER_MATTERHORN_ALIGNED) {
      if (!is_structure_quality_key(key) && !is_table_header_clause(key)) {
        out.blockers.push_back(key);
      }
    } else if (entry.tier == TIER_VERAPDF_STRICT) {
      out.strict.push_back(key);
    }
  }
  // The two document scans (made by the analysis worker) can move blockers to strict.
  std::set<std::string> moving;
  if (is_true(json_member(scan_facts, "available"))) {
    if (is_true(json_member(scan_facts, "only_form_default_fonts_not_embedded"))) {
      moving.insert("7.21.4.1");
    }
    if (is_true(json_member(scan_facts, "only_annotations_without_description"))) {
      moving.insert("7.18.1");
    }
  }
  std::vector<std::string> kept;
  for (const std::string &key : out.blockers) {
    if (moving.count(clause_of(key))) {
      // A moved key that is already in strict is not added twice.
      if (std::find(out.strict.begin(), out.strict.end(), key) == out.strict.end()) {
        out.strict.push_back(key);
      }
    } else {
      kept.push_back(key);
    }
  }
  // Only the unmoved blockers remain blocking.
  out.blockers = std::move(kept);
  return out;
}

// Rows 5 to 7: a findings section; missing passes, unavailable fails.
LevelRequirement findings_row(const Json &report, const char *name, const char *key,
                              const char *label, const char *source, const char *unavailable,
                              const char *with_findings) {
  const Json &s = section(report, name);
  // Missing is tested on sections[name] itself, so a report without the section passes the row
  // instead of failing it.
  const bool missing = !json_member(json_member(report, "sections"), name).is_object();
  if (missing) {
    return requirement(key, label, REQ_PASS, source);
  }
  // Only an explicit available false fails as unavailable; an absent flag is read as available.
  if (is_false(json_member(s, "available"))) {
    return requirement(key, label, REQ_FAIL, source, unavailable);
  }
  const Json &findings = json_member(s, "findings");
  // A non-empty array or object counts as findings; any other type counts as none.
  const bool any = findings.is_array()    ? !findings.empty()
                   : findings.is_object() ? !findings.empty()
                                          : false;
  return any ? requirement(key, label, REQ_FAIL, source, with_findings)
             : requirement(key, label, REQ_PASS, source);
}

// --- level 3 ------------------------------------------------------------------------------------

bool is_table_type(const std::string &type) {
  // list_like_runs skips everything below a node of these types.
  static const std::set<std::string> types = {"TD", "TH", "TR", "TBody", "TFoot", "THead", "Table"};
  return types.count(type) > 0;
}

bool is_white(char32_t c) {
  // This is a fixed list; unlike unicode_text::is_space, it leaves out U+001C..U+001F.
  return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' ||
         c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

// Returns bullet, dash, star, numbered_dot or numbered_paren for the marker that opens the trimmed
// text, or nothing.
std::optional<std::string> list_marker(const std::string &raw) {
  std::u32string t = utf8_to_u32(raw);
  size_t b = 0, e = t.size();
  while (b < e && is_white(t[b])) {
    ++b;
  }
  while (e > b && is_white(t[e - 1])) {
    --e;
  }
  t = t.substr(b, e - b);
  // An empty or all-white text has no marker.
  if (t.empty()) {
    return std::nullopt;
  }
  // After the marker: at least one white space, then a non-space character.
  const auto followed = [&](size_t at) {
    size_t i = at;
    while (i < t.size() && is_white(t[i])) {
      ++i;
    }
    return i > at && i < t.size();
  };
  size_t i = 0;
  while (i < t.size() && is_white(t[i])) {
    ++i;
  }
  if (i >= t.size()) {
    return std::nullopt;
  }
  static const std::u32string bullets = U"\u2022\u25E6\u2043\u25AA\u25B8\u25B9\u25CB\u25CF\u2219";
  // The checks run in the order bullet, dash, star, numbering. Each needs white space and then
  // more text after the marker, so "-5" or a lone bullet is no marker.
  if (bullets.find(t[i]) != std::u32string::npos && followed(i + 1)) {
    return "bullet";
  }
  if ((t[i] == U'\u2013' || t[i] == U'\u2014' || t[i] == U'-') && followed(i + 1)) {
    return "dash";
  }
  if (t[i] == U'*' && followed(i + 1)) {
    return "star";
  }
  // Every length the three numbering forms allow, each tried with both terminators.
  std::vector<size_t> ends;
  // Collects the possible marker ends: up to three ASCII digits, one ASCII letter, and up to four
  // of i, v and x in either case. "iv. x" yields ends 1, 1 and 2, and end 2 then matches the dot.
  size_t d = i;
  while (d < t.size() && d - i < 3 && t[d] >= U'0' && t[d] <= U'9') {
    ends.push_back(++d);
  }
  if ((t[i] >= U'a' && t[i] <= U'z') || (t[i] >= U'A' && t[i] <= U'Z')) {
    ends.push_back(i + 1);
  }
  static const std::u32string roman = U"ivxIVX";
  size_t r = i;
  while (r < t.size() && r - i < 4 && roman.find(t[r]) != std::u32string::npos) {
    ends.push_back(++r);
  }
  // The dot is tried for every end before the parenthesis, so when both would match the result is
  // numbered_dot. "2024 Bericht" has digit ends 1 to 3 but no terminator after any of them, and
  // gets no marker.
  for (const char32_t terminator : {U'.', U')'}) {
    for (const size_t end : ends) {
      if (end < t.size() && t[end] == terminator && followed(end + 1)) {
        return terminator == U'.' ? "numbered_dot" : "numbered_paren";
      }
    }
  }
  return std::nullopt;
}

// Collects runs of four or more sibling P elements whose texts open with the same kind of list
// marker.
std::vector<ListLikeRun> list_like_runs(const Json &tree) {
  std::vector<ListLikeRun> runs;
  if (!tree.is_object()) {
    return runs;
  }
  // Depth-first over an explicit stack; kids are pushed in reverse so they are popped in document
  // order.
  std::vector<const Json *> stack{&tree};
  while (!stack.empty()) {
    const Json *node = stack.back();
    stack.pop_back();
    if (is_table_type(node_type(*node))) {
      continue; // its children are not scanned
    }
    std::optional<ListLikeRun> current;
    const auto close = [&] {
      // A run is reported only from four paragraphs on; a shorter run is dropped when it closes.
      if (current && current->length >= 4) {
        runs.push_back(*current);
      }
      current.reset();
    };
    const Json &kids = children_of(*node);
    for (const Json &kid : kids) {
      // Runs are built only from the direct kids of one node. A non-P kid, a P without a marker or
      // a P with another marker ends the current run, so P bullet, P bullet, P bullet, P dash, P
      // bullet yields no run.
      if (node_type(kid) != "P") {
        close();
        continue;
      }
      const Json &text = json_member(kid, "text");
      // A non-string text has no marker and closes the run.
      const auto marker = text.is_string() ? list_marker(text.get<std::string>()) : std::nullopt;
      if (!marker) {
        close();
      } else if (current && current->marker == *marker) {
        ++current->length;
      } else {
        close();
        const auto page = int_value(json_member(kid, "page"));
        // A run starts at length 1 and keeps the page and up to 80 characters of its first
        // paragraph; a blank text leaves the sample empty.
        current = ListLikeRun{
            1, *marker, page ? std::optional<int>(static_cast<int>(*page)) : std::nullopt,
            first_n_chars(trimmed(text).empty() ? std::string() : text.get<std::string>(), 80)};
      }
    }
    // Closes a run that reaches the last kid.
    close();
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (it->is_object()) {
        stack.push_back(&*it);
      }
    }
  }
  return runs;
}

namespace {

// Returns the first value of `name` that is at least 1 across the structure attribute groups, read
// from a number or from a string of up to nine ASCII digits. Zero, negatives and other forms fall
// through, and the default is 1. So a ColSpan "3" gives 3, and "0" gives 1 unless a later group
// has a valid value.
long long span_of(const Json &cell, const char *name) {
  const Json &groups = json_member(json_member(cell, "attributes"), "structure_attributes");
  if (groups.is_array()) {
    for (const Json &group : groups) {
      const Json &value = json_member(json_member(group, "values"), name);
      std::optional<long long> n;
      if (value.is_number_integer() || value.is_number_float()) {
        n = int_value(value);
      } else if (value.is_string()) {
        const std::string s(trim_ascii(value.get<std::string>()));
        if (!s.empty() && s.size() < 10 &&
            std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          n = std::stoll(s);
        }
      }
      if (n && *n >= 1) {
        return *n;
      }
    }
  }
  return 1;
}

} // namespace

// Reports each table of two or more rows whose rows differ in width, counting column spans and the
// columns that row spans carry down from rows above.
std::vector<SkewedTable> skewed_tables(const Json &tree) {
  std::vector<SkewedTable> out;
  if (!tree.is_object()) {
    return out;
  }
  std::vector<const Json *> stack{&tree};
  while (!stack.empty()) {
    const Json *node = stack.back();
    stack.pop_back();
    const Json &kids = children_of(*node);
    // Kids are pushed before the type test, so tables nested inside cells are examined too.
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      if (it->is_object()) {
        stack.push_back(&*it);
      }
    }
    if (node_type(*node) != "Table") {
      continue;
    }
    std::vector<const Json *> rows;
    // Rows are the direct TR kids plus the TR kids of THead, TBody or TFoot, one level down only.
    for (const Json &kid : kids) {
      const std::string type = node_type(kid);
      if (type == "TR") {
        rows.push_back(&kid);
      } else if (type == "THead" || type == "TBody" || type == "TFoot") {
        for (const Json &tr : children_of(kid)) {
          if (node_type(tr) == "TR") {
            rows.push_back(&tr);
          }
        }
      }
    }
    // A table needs two rows before widths can differ.
    if (rows.size() < 2) {
      continue;
    }
    std::vector<std::pair<long long, long long>> carried; // columns, rows still covered
    std::set<long long> widths;
    for (const Json *row : rows) {
      long long width = 0;
      std::vector<std::pair<long long, long long>> own;
      for (const Json &cell : children_of(*row)) {
        const std::string type = node_type(cell);
        if (type != "TD" && type != "TH") {
          continue;
        }
        // Each TD or TH adds its ColSpan to the row width; other kids are ignored.
        const long long cols = span_of(cell, "ColSpan");
        width += cols;
        const long long span = span_of(cell, "RowSpan");
        if (span > 1) {
          own.emplace_back(cols, span - 1);
        }
      }
      // Cells spanning down from earlier rows add their columns before their counters drop. This
      // row's own spans join only afterwards, so they count from the next row on.
      for (const auto &c : carried) {
        width += c.first;
      }
      std::vector<std::pair<long long, long long>> next;
      for (auto c : carried) {
        if (--c.second > 0) {
          next.push_back(c);
        }
      }
      next.insert(next.end(), own.begin(), own.end());
      carried = std::move(next);
      widths.insert(width);
    }
    // Row 1 holds a TD with RowSpan 2 and one TD (width 2); row 2 holds one TD plus the carried
    // column (width 2), so there is no skew. With two TDs in row 2, the widths {2, 3} are reported
    // sorted, together with the row count.
    if (widths.size() > 1) {
      out.push_back({static_cast<long long>(rows.size()),
                     std::vector<long long>(widths.begin(), widths.end()), first_page(*node)});
    }
  }
  return out;
}

namespace {

void check_profile(const std::string &profile) {
  // Only the two named profiles are accepted; anything else throws std::invalid_argument.
  if (profile != PROFILE_BASIC && profile != PROFILE_STRICT) {
    throw std::invalid_argument("Unknown profile '" + profile +
                                "'; expected one of ('basic', 'strict')");
  }
}

} // namespace

const std::vector<std::string> &profiles_valid() {
  static const std::vector<std::string> profiles = {PROFILE_BASIC, PROFILE_STRICT};
  return profiles;
}

std::string profile_label_de(const std::string &profile) {
  // Unknown values are returned unchanged, as in req_status_label_de.
  return profile == PROFILE_BASIC ? "Basis" : profile == PROFILE_STRICT ? "Streng" : profile;
}

std::string req_status_label_de(const std::string &status) {
  if (status == REQ_PASS)
    return "erfüllt";
  if (status == REQ_FAIL)
    return "nicht erfüllt";
  if (status == REQ_NEEDS_MANUAL)
    return "manuelle Prüfung erforderlich";
  if (status == REQ_NOT_EVALUATED)
    return "nicht ausgewertet";
  return status;
}

// Adds the German status label next to the raw status and writes an absent rationale as null.
Json LevelRequirement::to_dict() const {
  return Json{{"key", key},
              {"label_de", label_de},
              {"is_automatable", is_automatable},
              {"status", status},
              {"status_label_de", req_status_label_de(status)},
              {"source_check", source_check},
              {"rationale", rationale ? Json(*rationale) : Json(nullptr)},
              {"severity", severity}};
}

Json LevelEvaluation::to_dict() const {
  Json reqs = Json::array();
  for (const auto &r : requirements) {
    reqs.push_back(r.to_dict());
  }
  return Json{{"level", level},
              {"name_de", name_de},
              {"short_label_de", short_label_de},
              {"requirements", reqs},
              {"achieved", achieved},
              {"achievable_automatically", achievable_automatically},
              {"next_step_hint_de", next_step_hint_de}};
}

Json AccessibilityLevelsReport::to_dict() const {
  Json list = Json::array();
  for (const auto &l : levels) {
    list.push_back(l.to_dict());
  }
  Json out{{"levels", list},
           {"overall_pdfua_pass", overall_pdfua_pass},
           {"highest_level_achieved",
            highest_level_achieved ? Json(*highest_level_achieved) : Json(nullptr)},
           {"draft_status", LEVELS_DRAFT_STATUS},
           {"version", LEVELS_VERSION},
           {"disclaimer", LEVELS_DISCLAIMER},
           {"active_profile", active_profile},
           {"active_profile_label_de", profile_label_de(active_profile)}};
  // The alternative-profile key is written only when one was evaluated.
  if (level_4_alternative_profile) {
    out["level_4_alternative_profile"] = level_4_alternative_profile->to_dict();
  }
  return out;
}

namespace {

// Falls back for a non-string or an empty string.
std::string nonempty_text(const Json &value, const std::string &fallback) {
  return value.is_string() && !value.get_ref<const std::string &>().empty()
             ? value.get<std::string>()
             : fallback;
}

LevelRequirement requirement_from_dict(const Json &r) {
  LevelRequirement req;
  req.key = nonempty_text(json_member(r, "key"), "");
  req.label_de = nonempty_text(json_member(r, "label_de"), req.key);
  // Comparing with != false makes a missing or null flag count as true; only an explicit false
  // clears it.
  req.is_automatable = json_member(r, "is_automatable") != false;
  req.status = nonempty_text(json_member(r, "status"), REQ_NOT_EVALUATED);
  req.source_check = nonempty_text(json_member(r, "source_check"), "");
  // Only a string rationale is kept; anything else becomes empty.
  const Json &why = json_member(r, "rationale");
  req.rationale = why.is_string() ? std::optional(why.get<std::string>()) : std::nullopt;
  // Any severity other than the hint constant is read as an error.
  req.severity =
      json_member(r, "severity") == REQ_SEVERITY_HINT ? REQ_SEVERITY_HINT : REQ_SEVERITY_ERROR;
  return req;
}

LevelEvaluation evaluation_from_dict(const Json &entry) {
  LevelEvaluation e;
  const Json &number = json_member(entry, "level");
  // A non-integer level becomes 0. achieved needs an explicit true, while achievable_automatically
  // stays true unless it is an explicit false.
  e.level = number.is_number_integer() ? number.get<int>() : 0;
  e.name_de = nonempty_text(json_member(entry, "name_de"), "");
  e.short_label_de = nonempty_text(json_member(entry, "short_label_de"), e.name_de);
  const Json &reqs = json_member(entry, "requirements");
  // A missing or non-array requirements list yields no rows.
  for (const Json &r : reqs.is_array() ? reqs : Json::array()) {
    e.requirements.push_back(requirement_from_dict(r));
  }
  e.achieved = json_member(entry, "achieved") == true;
  e.achievable_automatically = json_member(entry, "achievable_automatically") != false;
  e.next_step_hint_de = nonempty_text(json_member(entry, "next_step_hint_de"), "");
  return e;
}

} // namespace

AccessibilityLevelsReport AccessibilityLevelsReport::from_dict(const Json &record) {
  AccessibilityLevelsReport out;
  const Json &levels = json_member(record, "levels");
  // Likewise, levels that are missing or not an array give an empty list.
  for (const Json &entry : levels.is_array() ? levels : Json::array()) {
    out.levels.push_back(evaluation_from_dict(entry));
  }
  out.overall_pdfua_pass = json_member(record, "overall_pdfua_pass") == true;
  const Json &highest = json_member(record, "highest_level_achieved");
  // Only an integer is kept; otherwise highest_level_achieved stays empty.
  if (highest.is_number_integer()) {
    out.highest_level_achieved = highest.get<int>();
  }
  out.active_profile = nonempty_text(json_member(record, "active_profile"), "");
  if (const Json &alt = json_member(record, "level_4_alternative_profile"); alt.is_object()) {
    out.level_4_alternative_profile = evaluation_from_dict(alt);
  }
  return out;
}

bool level4_requirement_decisive(const std::string &key, const std::string &profile) {
  // Rows outside this set, such as verapdf_is_compliant, never affect achieved; the strict profile
  // adds the strict-failures row.
  static const std::set<std::string> decisive_basic = {"verapdf_engine_ran",
                                                       "no_matterhorn_aligned_failures",
                                                       "no_table_header_assignment_failures",
                                                       "no_figure_bounding_box_failures",
                                                       "no_parent_tree_consistency_failures",
                                                       "struct_tree_root_present",
                                                       "catalog_lang_present",
                                                       "pdfua_identifier_present",
                                                       "display_doc_title_true"};
  return decisive_basic.count(key) > 0 ||
         (profile == PROFILE_STRICT && key == "no_verapdf_strict_failures");
}

LevelEvaluation evaluate_level_4(const Json &report, const std::string &profile) {
  check_profile(profile);
  // The profile label appears in both names, as Basis or Streng.
  const std::string label = profile_label_de(profile);
  LevelEvaluation e;
  e.level = 4;
  e.name_de = "Stufe 4 – PDF/UA-1 nach Profil " + label + " (maschinell)";
  e.short_label_de = "PDF/UA-1-" + label + " (ohne Sicht- und Logik-Prüfung)";
  e.next_step_hint_de = "hint_level4_not_achieved";

  const Json &vera = section(report, "verapdf_external_validation");
  // A validation by an engine that does not yet implement every rule of the profile is no
  // PDF/UA verdict: the engine counts as not having run.
  const Json &engine = json_member(vera, "engine");
  // Incomplete needs an engine object with complete set to false; an absent engine or flag leaves
  // the run complete.
  const bool incomplete = engine.is_object() && is_false(json_member(engine, "complete"));
  const bool ran = is_true(json_member(vera, "available")) && !incomplete;
  std::string ran_rationale =
      "Ohne laufende Prüf-Engine gibt es schlichtweg keine PDF/UA-Befunde – das ist NICHT "
      "konform, sondern nicht prüfbar. Bitte Java 11+ und die Prüf-Engine auf dem Zielsystem "
      "installieren.";
  // The rationale is chosen in three steps. First comes the missing-engine text. Then the
  // incomplete-engine text, when the engine ran but is incomplete. Last the page text, when
  // pages_left_out is a non-empty array whose first entry is a string; that entry is quoted, and
  // the count covers all entries.
  if (incomplete && is_true(json_member(vera, "available"))) {
    const Json &version = json_member(engine, "version");
    ran_rationale =
        "Die eingebaute Prüf-Engine" +
        (version.is_string() ? " (" + version.get<std::string>() + ")" : std::string()) +
        " prüft noch nicht alle Regeln des PDF/UA-1-Profils. Eine unvollständige Prüfung ist "
        "kein PDF/UA-Nachweis – das Ergebnis ist NICHT konform, sondern nicht vollständig "
        "prüfbar. Für Stufe 4 bitte veraPDF (mit Java 11+) installieren.";
    // Pages that the engine left out (past their decoding budget) are the reason, not the
    // engine's rules.
    if (const Json &left_out = json_member(engine, "pages_left_out");
        left_out.is_array() && !left_out.empty() && left_out[0].is_string()) {
      ran_rationale =
          "Die Prüf-Engine konnte " +
          std::string(left_out.size() == 1 ? "eine Seite"
                                           : std::to_string(left_out.size()) + " Seiten") +
          " nicht auswerten: " + left_out[0].get<std::string>() +
          " Eine unvollständige Prüfung ist kein PDF/UA-Nachweis – das Ergebnis ist "
          "NICHT konform, sondern nicht vollständig prüfbar.";
    }
  }
  // The engine row fails both when nothing ran and when an incomplete engine ran.
  e.requirements.push_back(
      requirement("verapdf_engine_ran", "Maschinelle Prüf-Engine konnte ausgeführt werden",
                  pass_if(ran), "verapdf_external_validation.available", ran_rationale));
  const Json &compliant = json_member(json_member(vera, "summary"), "is_compliant");
  // A non-boolean is_compliant is not evaluated rather than failed.
  e.requirements.push_back(requirement(
      "verapdf_is_compliant", "Externer Validator meldet ‚bestanden' (informativ)",
      compliant.is_boolean() ? pass_if(compliant.get<bool>()) : REQ_NOT_EVALUATED,
      "verapdf_external_validation.is_compliant",
      "Externer Validierungsstatus aus veraPDF. Information; die Konformitäts-Entscheidung "
      "erfolgt über die profil-spezifischen Anforderungen unten."));
  // Blockers decide the basic row and strict keys the strict row; the moves from the scan facts
  // have already been applied.
  const MachineFailures failures = machine_failures(vera, section(report, "level4_scan_facts"));
  e.requirements.push_back(requirement(
      "no_matterhorn_aligned_failures", "Keine maschinellen Befunde im Profil Basis",
      pass_if(failures.blockers.empty()), "verapdf_severity_tier_classification.matterhorn_aligned",
      "Befunde dieser Kategorie sind in der im DACH-Raum verbreiteten Konvention ebenfalls "
      "relevant; sie sind in beiden Profilen (Basis und Streng) blockierend."));
  e.requirements.push_back(requirement(
      "no_verapdf_strict_failures",
      "Keine zusätzlichen maschinellen Befunde im Profil Streng (Font-/Unicode-Strenge §7.21.x)",
      pass_if(failures.strict.empty()), "verapdf_severity_tier_classification.verapdf_strict",
      "Zusätzliche Font-/Unicode-Anforderungen aus dem veraPDF-Validation-Profil. Im Profil Basis "
      "informativ, im Profil Streng blockierend."));
  // Each findings row passes on a missing section. It fails with the unavailable text when the
  // section says it is unavailable, and with the findings text when any finding exists.
  e.requirements.push_back(findings_row(
      report, "table_header_findings", "no_table_header_assignment_failures",
      "Keine Tabellen-Kopfzellen ohne Zuordnung (Matterhorn FC 15-005)",
      "table_header_findings.findings",
      "Die Prüfung der Tabellen-Kopfzellen konnte nicht ausgeführt werden "
      "(Detektor-Fehler/Timeout) – das Ergebnis ist NICHT konform, sondern nicht prüfbar.",
      "Kopfzellen ohne /Scope-Attribut und ohne /Headers-Verweis von Datenzellen sind ein "
      "PDF/UA-Pflichtfehler (Matterhorn FC 15-005). Sichtbar im PDF/UA-Tab unter 'Zuweisungen "
      "von Kopfzellen'."));
  e.requirements.push_back(findings_row(
      report, "figure_bbox_findings", "no_figure_bounding_box_failures",
      "Alle Figure-Elemente haben einen Begrenzungsrahmen (/BBox)", "figure_bbox_findings.findings",
      "Die Figure-/BBox-Prüfung konnte nicht ausgeführt werden (Detektor-Fehler/Timeout) – das "
      "Ergebnis ist NICHT konform, sondern nicht prüfbar.",
      "Ein Figure-Strukturelement ohne Begrenzungsrahmen (/BBox-Layout-Attribut, ISO 32000-1 "
      "§14.8.5.4) lässt sich räumlich nicht verorten – Reflow/Zoom und die Zuordnung des "
      "Alt-Texts brechen. Auf PAC-Niveau ein PDF/UA-Fehler (strenger als die "
      "veraPDF/Matterhorn-Baseline), blockierend in beiden Profilen."));
  e.requirements.push_back(findings_row(
      report, "parent_tree_findings", "no_parent_tree_consistency_failures",
      "ParentTree konsistent (vorwärts == rückwärts)", "parent_tree_findings.findings",
      "Die ParentTree-Konsistenzprüfung konnte nicht ausgeführt werden (Detektor-Fehler/Timeout) "
      "– das Ergebnis ist NICHT konform, sondern nicht prüfbar.",
      "Der StructParentTree (Rückwärts-Zuordnung Inhalt→Struktur) muss mit dem Strukturbaum "
      "übereinstimmen (ISO 32000-2 §14.7.5.4; Number-Tree §7.9.7; Tab. 359). Abweichungen meldet "
      "das DACH-Standardprogramm als 'inkonsistenter Eintrag', die veraPDF-Baseline erkennt sie "
      "nicht. Blockierend in beiden Profilen."));
  // All four metadata rows read the same observations object; the document-title row reads
  // display_doc_title_enabled under a different requirement key.
  const Json &observations = json_member(
      json_member(section(report, "metadata_diagnostics"), "summary"), "consistency_observations");
  // Only an explicit true passes, so a missing observations object fails every metadata row.
  const auto observed = [&](const char *key) { return is_true(json_member(observations, key)); };
  e.requirements.push_back(
      requirement("struct_tree_root_present", "StructTreeRoot vorhanden",
                  pass_if(observed("struct_tree_root_present")),
                  "metadata_diagnostics.consistency.struct_tree_root_present"));
  e.requirements.push_back(requirement("catalog_lang_present", "Catalog /Lang ist gesetzt",
                                       pass_if(observed("catalog_lang_present")),
                                       "metadata_diagnostics.consistency.catalog_lang_present"));
  e.requirements.push_back(
      requirement("pdfua_identifier_present", "PDF/UA-Identifier in XMP-Metadaten",
                  pass_if(observed("pdfua_identifier_present")),
                  "metadata_diagnostics.consistency.pdfua_identifier_present"));
  e.requirements.push_back(
      requirement("display_doc_title_true", "ViewerPreferences /DisplayDocTitle = true",
                  pass_if(observed("display_doc_title_enabled")),
                  "metadata_diagnostics.consistency.display_doc_title_enabled"));
  // The level is achieved when every decisive row passes, so a failing strict row blocks only
  // under the strict profile.
  e.achieved = std::all_of(e.requirements.begin(), e.requirements.end(), [&](const auto &r) {
    return !level4_requirement_decisive(r.key, profile) || r.status == REQ_PASS;
  });
  return e;
}

namespace {

// Judged on the root's effective type (a custom root tag mapped to Document passes); the
// rationale names the type as written.
LevelRequirement root_requirement(const Json &summary, const Json &tree) {
  // The role wins over the written type, so a custom root with role Document passes while the
  // rationale still names the custom type.
  const std::string root = trimmed(json_member(summary, "root_structure_type"));
  const std::string root_role = trimmed(json_member(tree, "role"));
  const std::string root_type = root_role.empty() ? root : root_role;
  // StructTreeRoot is also accepted as the effective root type.
  const bool root_ok = root_type == "Document" || root_type == "StructTreeRoot";
  return requirement(
      "root_is_document", "Strukturbaum-Wurzel ist Document", pass_if(root_ok),
      "structure_tree_summary.root_structure_type",
      root_ok ? ""
              : "Die Wurzel des Strukturbaums ist `" + (root.empty() ? std::string("?") : root) +
                    "` statt `Document` oder `StructTreeRoot`. Screenreader und Validatoren "
                    "erwarten an dieser Stelle einen Dokument-Container.");
}

LevelRequirement heading_requirement(const Json &summary) {
  const auto counts = effective_counts(summary);
  bool headings = false;
  // The presence of any heading type in the effective counts decides; has_headings is a fallback
  // only when none is counted and it is a boolean.
  for (const char *h : {"H", "H1", "H2", "H3", "H4", "H5", "H6"}) {
    headings = headings || counts.count(h);
  }
  if (!headings && json_member(summary, "has_headings").is_boolean()) {
    headings = json_member(summary, "has_headings").get<bool>();
  }
  return requirement("has_heading_structure", "Mindestens ein Heading-Tag (H/H1..H6) vorhanden",
                     pass_if(headings), "structure_tree_summary.top_structure_types",
                     "Heading-Tags sind nach BMUV-Handbuch §4.3.1 ein Grundbaustein der "
                     "Lese-/Navigations-Struktur.");
}

LevelRequirement empty_paragraph_requirement(const Json &summary) {
  const Json &empty_p = json_member(summary, "empty_p_in_body_count");
  // A negative or non-integer count reads as 0; three empty paragraphs pass and four fail.
  const long long empties =
      empty_p.is_number_integer() && empty_p.get<long long>() >= 0 ? empty_p.get<long long>() : 0;
  return requirement(
      "no_excessive_empty_p_in_body",
      "Höchstens 3 leere Absatz-Tags (P) im Fließtext (Tool-Heuristik)", pass_if(empties < 4),
      "structure_tree_summary.empty_p_in_body_count",
      "Tool-Heuristik ohne normative Quelle (BMUV/ISO regeln leere P-Tags nicht explizit); die "
      "Schwelle ist gesetzt. Aktuell " +
          std::to_string(empties) +
          " leere `<P>`-Tags im Body. Ab 4 Stueck deutet das auf oberflaechliches Tagging hin "
          "(Word-/InDesign-Export laesst leere Absaetze als leere `<P>` stehen). "
          "Tabellen-Vorfahren (TH/TD/TR/Table) sind bewusst ausgeschlossen – dort sind leere "
          "`<P>` legitim.");
}

LevelRequirement list_run_requirement(const Json &tree) {
  const std::vector<ListLikeRun> runs = list_like_runs(tree);
  std::string runs_text;
  if (!runs.empty()) {
    std::vector<std::string> parts;
    // Only the first three runs are described, but the count covers all of them; a part reads like
    // "5× bullet ab Seite 2 (...)".
    for (size_t i = 0; i < runs.size() && i < 3; ++i) {
      const ListLikeRun &r = runs[i];
      parts.push_back(std::to_string(r.length) + "× " + r.marker + " ab Seite " +
                      (r.first_page ? std::to_string(*r.first_page) : std::string("?")) + " (" +
                      quote_sample(r.sample_text) + ")");
    }
    runs_text = std::to_string(runs.size()) +
                " Lauf/Laeufe mit 4+ aufeinanderfolgenden P-Tags mit konsistentem Listen-Marker: " +
                join(parts, "; ") + ". ";
  }
  return requirement(
      "no_list_like_p_runs",
      "Keine sichtbaren Listen in einfachen P-Tags (Bullet/Strich/Nummerierung)",
      pass_if(runs.empty()), "structure_tree_summary.tree",
      runs_text + "Aufzaehlungen sollten als L/LI-Strukturen getaggt werden, nicht als P-Tags mit "
                  "Bullet-Zeichen. Tabellen sind ausgenommen – dort sind Marker im P-Tag "
                  "legitim.");
}

LevelRequirement table_skew_requirement(const Json &tree) {
  const std::vector<SkewedTable> skewed = skewed_tables(tree);
  std::string skew_text;
  if (!skewed.empty()) {
    std::vector<std::string> parts;
    // Likewise, at most three tables are described, each by its row count and its distinct widths.
    for (size_t i = 0; i < skewed.size() && i < 3; ++i) {
      std::vector<std::string> widths;
      for (const long long w : skewed[i].widths) {
        widths.push_back(std::to_string(w));
      }
      parts.push_back(std::to_string(skewed[i].tr_count) + " Zeilen, Cell-Counts [" +
                      join(widths, ", ") + "]");
    }
    skew_text = std::to_string(skewed.size()) +
                " Tabelle(n) mit unterschiedlicher Spaltenzahl pro Zeile: " + join(parts, "; ") +
                ". ";
  }
  return requirement(
      "no_table_row_cell_skew",
      "Tabellen-Zeilen haben einheitliche Spaltenzahl (kein TR mit ungleich vielen TD/TH)",
      pass_if(skewed.empty()), "structure_tree_summary.tree",
      skew_text +
          "Das DACH-Standardprogramm meldet solche Tabellen ueblicherweise als Strukturwarnung.");
}

LevelRequirement nesting_requirement(const Json &report) {
  const Json &nesting = section(report, "tag_nesting_validation");
  // A missing count reads as 0, and only an explicit available false fails, so a report without
  // the nesting section passes this row.
  const auto violations = int_value(json_member(nesting, "violation_count")).value_or(0);
  return requirement(
      "tag_nesting_valid", "Tag-Schachtelung folgt der Eltern-Kind-Matrix (ISO 32000-2 Annex L)",
      pass_if(violations == 0 && !is_false(json_member(nesting, "available"))),
      "tag_nesting_validation.violation_count",
      "ISO 32000-2:2020 Annex L definiert, welches Struktur-element Kind welches Eltern-Tags sein "
      "darf. Unzulässige Schachtelungen (z. B. TH/TD außerhalb TR, Lbl/LBody außerhalb LI, "
      "Heading in Heading) sind ein Tagging-Fehler. V1 prüft die deterministischen Regeln; "
      "Custom-Tags werden via RoleMap aufgelöst. Matterhorn-Protocol 1.1 (CP09/CP14/CP15) dient "
      "nur als PAC/DACH-Querverweis.");
}

} // namespace

LevelEvaluation evaluate_level_3(const Json &report, const std::string &profile) {
  // This overload evaluates level 4 first, with the given profile.
  return evaluate_level_3(report, evaluate_level_4(report, profile));
}

// Takes an already computed level-4 evaluation, so build_accessibility_levels evaluates level 4
// only once.
LevelEvaluation evaluate_level_3(const Json &report, const LevelEvaluation &level4_evaluation) {
  LevelEvaluation e;
  e.level = 3;
  e.name_de = "Stufe 3 – Grundlegende Taggingstruktur (maschinell)";
  e.short_label_de = "Grundlegende Taggingstruktur (maschinell)";
  const bool level4 = level4_evaluation.achieved;
  const Json &structure = section(report, "structure_tree_summary");
  const Json &summary = json_member(structure, "summary");
  const Json &tree = json_member(structure, "tree");
  // All eight rows must pass, level 4 included, so level 3 can never be achieved without level 4.
  e.requirements = {
      requirement("level_4_achieved", "Stufe 4 (PDF/UA-1) ist erreicht", pass_if(level4),
                  "level_4.achieved",
                  "Stufe 3 setzt Stufe 4 hierarchisch voraus: ohne technische Basis keine "
                  "strukturelle Bewertung."),
      requirement("structure_tree_extracted", "Strukturbaum konnte ausgewertet werden",
                  pass_if(is_true(json_member(structure, "available"))),
                  "structure_tree_summary.available"),
      root_requirement(summary, tree),
      heading_requirement(summary),
      empty_paragraph_requirement(summary),
      list_run_requirement(tree),
      table_skew_requirement(tree),
      nesting_requirement(report),
  };
  // Every row needs REQ_PASS; a not-evaluated or manual status fails just as REQ_FAIL does.
  e.achieved = std::all_of(e.requirements.begin(), e.requirements.end(),
                           [](const auto &r) { return r.status == REQ_PASS; });
  // The hint names a level-4 gap before any level-3 result.
  e.next_step_hint_de = !level4      ? "hint_level4_required"
                        : e.achieved ? "hint_level3_ok"
                                     : "hint_level3_fail";
  return e;
}

// check_profile runs first, so an unknown profile throws before any evaluation.
AccessibilityLevelsReport build_accessibility_levels(const Json &report,
                                                     const Json &manual_confirmations,
                                                     const std::string &profile,
                                                     bool include_alternative_profile) {
  check_profile(profile);
  AccessibilityLevelsReport out;
  out.active_profile = profile;
  // Order matters: each level is evaluated from the previous evaluation, and level 1 also from the
  // manual confirmations.
  LevelEvaluation level4 = evaluate_level_4(report, profile);
  LevelEvaluation level3 = evaluate_level_3(report, level4);
  LevelEvaluation level2 = evaluate_level_2(report, level3);
  LevelEvaluation level1 = evaluate_level_1(level2, manual_confirmations);
  out.levels = {level4, level3, level2, level1};
  if (include_alternative_profile) {
    // The alternative is always the other of the two profiles.
    out.level_4_alternative_profile =
        evaluate_level_4(report, profile == PROFILE_BASIC ? PROFILE_STRICT : PROFILE_BASIC);
  }
  // The overall PDF/UA verdict is level 4 alone, under the active profile.
  out.overall_pdfua_pass = level4.achieved;
  for (const LevelEvaluation &l : out.levels) {
    // Lower numbers are better, so the smallest achieved level wins. With levels 4 and 3 achieved
    // the result is 3; with none achieved it stays empty.
    if (l.achieved && (!out.highest_level_achieved || l.level < *out.highest_level_achieved)) {
      out.highest_level_achieved = l.level;
    }
  }
  return out;
}

} // namespace zelvora::services
