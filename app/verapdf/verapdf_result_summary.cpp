/*
 * Turns veraPDF XML reports into a JSON summary and turns failed checks into records with short
 * German location hints. build_verapdf_result_summary loads the report from a string or a file and
 * hands it to summarize, which reads the header, sums the <details> counts and collects the failed
 * rules into capped, deduplicated lists. empty_summary produces the same core keys with parser_ok
 * false. compact_verapdf_section copies a fixed key set into a report section and decides
 * "available" from the run and the summary. parse_failed_checks_from_xml makes one record per
 * failed check, and group_by_key, first_known_page, extract_context_hint and font_name_from_hint
 * work on those records. Element and attribute lookups ignore namespaces.
 */
#include "verapdf_result_summary.hpp"

#include "util/files.hpp"
#include "util/scan.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <filesystem>
#include <pugixml.hpp>

namespace zelvora::services {

namespace {

// Both summarize and empty_summary attach these texts as diagnostic_assumptions, so every summary
// carries them.
const char *kAssumptions[] = {
    "veraPDF results are external validation results and are not reclassified as own findings.",
    "This summary omits raw description/errorMessage texts and context paths."};

// Names compared without namespace: "{uri}name" and "prefix:name" both read as "name".
std::string_view local_name(std::string_view name) {
  // The brace part is cut first, then everything up to the last colon, so "{ns}v:rule" becomes
  // "v:rule" and then "rule".
  if (const size_t brace = name.rfind('}'); brace != std::string_view::npos) {
    name.remove_prefix(brace + 1);
  }
  if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    name.remove_prefix(colon + 1);
  }
  return name;
}

// Names are tried in the given order, and the first one that matches wins, so "profileName" takes
// precedence over "profile". For each name an exact attribute is tried first, then any attribute
// whose local name matches, such as "v:clause". The value is returned untrimmed, and an attribute
// that exists but is empty still gives "".
std::optional<std::string> attr(const pugi::xml_node &node,
                                std::initializer_list<const char *> names) {
  for (const char *name : names) {
    if (const pugi::xml_attribute a = node.attribute(name)) {
      return std::string(a.value());
    }
    for (const pugi::xml_attribute a : node.attributes()) {
      if (local_name(a.name()) == name) {
        return std::string(a.value());
      }
    }
  }
  return std::nullopt;
}

// Missing or all-blank values both become nullopt, so callers only ever see non-empty trimmed
// text.
std::optional<std::string> text_value(const std::optional<std::string> &raw) {
  if (!raw) {
    return std::nullopt;
  }
  std::string t(trim_ascii(*raw));
  return t.empty() ? std::nullopt : std::optional(t);
}

// Case and surrounding blanks are ignored, so " True " gives true. Any other word, such as "y",
// gives nullopt rather than false.
std::optional<bool> bool_value(const std::optional<std::string> &raw) {
  if (!raw) {
    return std::nullopt;
  }
  const std::string t = ascii_lower(trim_ascii(*raw));
  if (t == "true" || t == "1" || t == "yes") {
    return true;
  }
  if (t == "false" || t == "0" || t == "no") {
    return false;
  }
  return std::nullopt;
}

// The whole trimmed text must be consumed: "12abc" stops after 2 of 5 characters and gives
// nullopt. Values out of range make stoll throw, which also ends in nullopt.
std::optional<long long> int_value(const std::optional<std::string> &raw) {
  if (!raw) {
    return std::nullopt;
  }
  const std::string t(trim_ascii(*raw));
  if (t.empty()) {
    return std::nullopt;
  }
  size_t used = 0;
  try {
    const long long v = std::stoll(t, &used);
    return used == t.size() ? std::optional(v) : std::nullopt;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

// The root itself is tested first, because pugixml's traverse only walks the descendants. After
// that, every descendant element whose local name matches is visited in document order, including
// matches nested inside other matches.
template <class Visit>
void for_each_named(const pugi::xml_node &root, std::string_view name, Visit &&visit) {
  struct Walker : pugi::xml_tree_walker {
    std::string_view wanted;
    Visit *fn;
    bool for_each(pugi::xml_node &node) override {
      if (node.type() == pugi::node_element && local_name(node.name()) == wanted) {
        (*fn)(node);
      }
      return true;
    }
  } walker;
  walker.wanted = name;
  walker.fn = &visit;
  if (root.type() == pugi::node_element && local_name(root.name()) == name) {
    visit(root);
  }
  // traverse is a non-const member, hence the const_cast; the walker only reads the nodes.
  const_cast<pugi::xml_node &>(root).traverse(walker);
}

// Gives the first match in document order, the root included, or a null node when nothing matches.
// The walk still runs over the whole tree.
pugi::xml_node first_named(const pugi::xml_node &root, std::string_view name) {
  pugi::xml_node found;
  for_each_named(root, name, [&](const pugi::xml_node &n) {
    if (!found) {
      found = n;
    }
  });
  return found;
}

Json nullable(const std::optional<long long> &v) { return v ? Json(*v) : Json(nullptr); }

// Keeps the values in first-seen order without duplicates. Once SUMMARY_LIST_CAP items are held,
// every later add only sets truncated, even when the value is already in the list.
struct CappedList {
  Json items = Json::array();
  bool truncated = false;
  void add(const std::string &value) {
    if (items.size() >= SUMMARY_LIST_CAP) {
      truncated = true;
      return;
    }
    if (std::find(items.begin(), items.end(), value) == items.end()) {
      items.push_back(value);
    }
  }
};

// The validation node and what it says about the job.
struct ReportHeader {
  // This stays a null node when neither element exists, and source_format then keeps "unknown".
  pugi::xml_node node;
  std::string source_format = "unknown";
  std::optional<std::string> profile, flavour, job_end_status;
  std::optional<bool> compliant;
  bool statement_present = false;
};

// A validationReport anywhere in the tree is preferred over a validationResult. When no flavour
// attribute is given, the first word of the profile is used if it contains '/' or starts with
// "pdf" in any case. For example, "PDF/UA-1 validation profile" gives "PDF/UA-1", while "Custom
// rules" leaves the flavour null.
ReportHeader read_header(const pugi::xml_node &root, Json &warnings) {
  ReportHeader h;
  h.node = first_named(root, "validationReport");
  if (h.node) {
    h.source_format = "validationReport";
  } else if ((h.node = first_named(root, "validationResult"))) {
    h.source_format = "validationResult";
  }
  // Without a validation node all other header fields stay empty, and the summary records this in
  // validation_node_present.
  if (!h.node) {
    warnings.push_back("Kein validationReport-/validationResult-Knoten gefunden.");
    return h;
  }
  h.profile = text_value(attr(h.node, {"profileName", "profile"}));
  h.compliant = bool_value(attr(h.node, {"isCompliant", "compliant"}));
  h.statement_present = text_value(attr(h.node, {"statement"})).has_value();
  h.flavour = text_value(attr(h.node, {"flavour"}));
  h.job_end_status = text_value(attr(h.node, {"jobEndStatus"}));
  if (!h.flavour && h.profile) {
    const std::string first = h.profile->substr(0, h.profile->find(' '));
    if (first.find('/') != std::string::npos || ascii_lower(first).rfind("pdf", 0) == 0) {
      h.flavour = first;
    }
  }
  return h;
}

// The counts of all <details> nodes summed: passed and failed rules, passed and failed checks.
struct DetailCounts {
  std::optional<long long> passed_rules, failed_rules, passed_checks, failed_checks;
};

// Each of the four counts is summed over every <details> element, with "passed" and "failed"
// accepted as aliases for the rule counts. A count stays nullopt when no element carries it, so an
// absent count is not turned into zero. For example, failedRules of 2 and 3 on two elements sum to
// 5.
DetailCounts sum_details(const pugi::xml_node &root, Json &warnings) {
  std::optional<long long> counts[4];
  bool any_details = false;
  for_each_named(root, "details", [&](const pugi::xml_node &d) {
    any_details = true;
    const std::optional<long long> values[4] = {int_value(attr(d, {"passedRules", "passed"})),
                                                int_value(attr(d, {"failedRules", "failed"})),
                                                int_value(attr(d, {"passedChecks"})),
                                                int_value(attr(d, {"failedChecks"}))};
    for (int i = 0; i < 4; ++i) {
      if (values[i]) {
        counts[i] = counts[i].value_or(0) + *values[i];
      }
    }
  });
  // The warning is raised only when no <details> element exists at all; elements that lack the
  // count attributes raise nothing.
  if (!any_details) {
    warnings.push_back("Kein <details>-Knoten mit Counts gefunden.");
  }
  return {counts[0], counts[1], counts[2], counts[3]};
}

// The failed rules: their clauses, keys and tags (each list capped) and the failed checks
// they count.
struct FailedRules {
  // Every failed rule raises count, even when it has no clause. A key "clause::testNumber" is
  // added only when both values are present.
  CappedList clauses, keys, tags;
  long long count = 0;
  long long checks = 0;

  void add(const pugi::xml_node &rule) {
    ++count;
    const auto clause = text_value(attr(rule, {"clause"}));
    const auto test = text_value(attr(rule, {"testNumber"}));
    if (clause) {
      clauses.add(*clause);
    }
    if (clause && test) {
      keys.add(*clause + "::" + *test);
    }
    // The tags are split on commas, trimmed, and empty pieces are dropped, so "a, ,b" adds "a" and
    // "b". The start <= size condition lets the last piece after a final comma be read.
    const std::string raw_tags = attr(rule, {"tags"}).value_or("");
    size_t start = 0;
    while (start <= raw_tags.size()) {
      const size_t comma = raw_tags.find(',', start);
      const std::string tag(trim_ascii(raw_tags.substr(start, comma - start)));
      if (!tag.empty()) {
        tags.add(tag);
      }
      if (comma == std::string::npos) {
        break;
      }
      start = comma + 1;
    }
    if (const auto failed = int_value(attr(rule, {"failedChecks"})); failed && *failed != 0) {
      checks += *failed;
    }
  }
};

// Status is compared after trimming and lower-casing, so "FAILED " also counts. The rule elements
// are found anywhere in the tree.
FailedRules failed_rules_of(const pugi::xml_node &root) {
  FailedRules failed;
  for_each_named(root, "rule", [&](const pugi::xml_node &rule) {
    if (ascii_lower(trim_ascii(attr(rule, {"status"}).value_or(""))) == "failed") {
      failed.add(rule);
    }
  });
  return failed;
}

// Keeps the first SUMMARY_WARNING_CAP warnings and appends one marker text, so a capped list has
// cap + 1 entries.
void cap_warnings(Json &warnings) {
  if (warnings.size() <= SUMMARY_WARNING_CAP) {
    return;
  }
  Json kept = Json::array();
  for (size_t i = 0; i < SUMMARY_WARNING_CAP; ++i) {
    kept.push_back(warnings[i]);
  }
  kept.push_back("Weitere Warnungen wurden abgeschnitten.");
  warnings = std::move(kept);
}

// Why a job produced no validation: veraPDF writes a taskException instead.
std::optional<std::string> task_exception(const pugi::xml_node &root) {
  // Prefers the trimmed exceptionMessage text and falls back to the type attribute. The result is
  // nullopt when there is no taskException or when both values are blank.
  const pugi::xml_node task = first_named(root, "taskException");
  if (!task) {
    return std::nullopt;
  }
  const pugi::xml_node message = first_named(task, "exceptionMessage");
  std::optional<std::string> exception =
      text_value(std::string(message ? message.text().get() : ""));
  if (!exception) {
    exception = text_value(attr(task, {"type"}));
  }
  return exception;
}

// All warnings, from the header, the details and the mismatch check, are collected before
// cap_warnings runs, so the cap applies to all of them. Note that parser_ok is true even without a
// validation node.
Json summarize(const pugi::xml_document &doc) {
  Json warnings = Json::array();
  const pugi::xml_node root = doc.document_element();
  const ReportHeader h = read_header(root, warnings);
  const DetailCounts counts = sum_details(root, warnings);
  const FailedRules failed = failed_rules_of(root);
  // For example, details giving failedRules 3 while two failed rule elements were extracted adds
  // "... (3 vs. 2).".
  if (counts.failed_rules && *counts.failed_rules != failed.count) {
    warnings.push_back(
        "details.failedRules weicht von der Anzahl der extrahierten failed-Regeln ab (" +
        std::to_string(*counts.failed_rules) + " vs. " + std::to_string(failed.count) + ").");
  }
  cap_warnings(warnings);

  Json s = Json::object();
  s["parser_ok"] = true;
  s["source_format"] = h.source_format;
  s["profile_name"] = json_or_null(h.profile);
  s["flavour"] = json_or_null(h.flavour);
  s["is_compliant"] = json_or_null(h.compliant);
  s["statement_present"] = h.statement_present;
  s["rule_counts"] =
      Json{{"passed", nullable(counts.passed_rules)}, {"failed", nullable(counts.failed_rules)}};
  s["check_counts"] =
      Json{{"passed", nullable(counts.passed_checks)}, {"failed", nullable(counts.failed_checks)}};
  s["failed_rule_count"] = failed.count;
  // The summed details failedChecks takes precedence, and the per-rule failedChecks sum is used
  // only when no details element gave that count.
  s["failed_check_count"] = counts.failed_checks ? *counts.failed_checks : failed.checks;
  s["failed_clauses"] = failed.clauses.items;
  s["failed_test_numbers"] = failed.keys.items;
  s["failed_tags"] = failed.tags.items;
  s["failed_clauses_truncated"] = failed.clauses.truncated;
  s["failed_test_numbers_truncated"] = failed.keys.truncated;
  s["failed_tags_truncated"] = failed.tags.truncated;
  s["warnings"] = std::move(warnings);
  s["diagnostic_assumptions"] = Json::array({kAssumptions[0], kAssumptions[1]});
  // Beyond the specified keys: whether the job really validated (kept out of the section).
  s["validation_node_present"] = static_cast<bool>(h.node);
  s["job_end_status"] = json_or_null(h.job_end_status);
  s["task_exception"] = json_or_null(task_exception(root));
  return s;
}

// The contexts below end in engine-written parts, but the names inside them (fonts, roles) come
// from the document and may be of any length: each is read once from its end, never
// backtracked over.

bool is_name_char(char c) {
  // ASCII letters and digits, '_' and '-'. Blanks and parentheses end a name.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

// An optional minus and at least one digit.
bool is_integer(std::string_view word) {
  // "-" alone and "" are rejected, "-12" and "007" are accepted.
  if (!word.empty() && word.front() == '-') {
    word.remove_prefix(1);
  }
  return !word.empty() && skip_digits(word, 0) == word.size();
}

// The last `count` blank-separated words of `text`, in reading order; empty when the text ends in
// a blank or has fewer words.
std::vector<std::string_view> last_words(std::string_view text, size_t count) {
  // Works backwards from the end of the text. Blanks are skipped only between words, so a trailing
  // blank or reaching the start too early gives an empty result. For example, "a b  c" with count
  // 2 gives "b" and "c", while "x)" with count 2 gives nothing.
  std::vector<std::string_view> words(count);
  size_t end = text.size();
  for (size_t i = count; i-- > 0;) {
    if (end == 0 || is_blank(text[end - 1])) {
      return {};
    }
    size_t begin = end;
    while (begin > 0 && !is_blank(text[begin - 1])) {
      --begin;
    }
    words[i] = text.substr(begin, end - begin);
    end = begin;
    while (i > 0 && end > 0 && is_blank(text[end - 1])) {
      --end;
    }
  }
  return words;
}

// "K[i](N G obj Type Name)" closing the context: the Name (ASCII letters, digits, '_', '-').
std::optional<std::string> element_name_at_end(std::string_view context) {
  // The last word must be at least one name character followed by ')'. For example, a context
  // ending in "K[0](5 0 obj PDStructElem P)" gives "P" if its "K[" head passes the check below.
  const auto words = last_words(context, 2);
  if (words.empty() || words[1].size() < 2 || words[1].back() != ')') {
    return std::nullopt;
  }
  const std::string_view name = words[1].substr(0, words[1].size() - 1);
  if (!std::all_of(name.begin(), name.end(), is_name_char)) {
    return std::nullopt;
  }
  // Some kid reference must end exactly where the Type word starts.
  const size_t type = end_of(context, words[0]) - words[0].size();
  // Each "K[" before the Type word is tried, and the name is accepted only when the head that
  // kid_ref_head_at reports there ends exactly at that offset.
  for (size_t at = context.find("K["); at < type; at = context.find("K[", at + 1)) {
    if (const auto head = kid_ref_head_at(context, at); head && head->end == type) {
      return std::string(name);
    }
  }
  return std::nullopt;
}

struct GlyphAtEnd {
  std::string font;
  std::string code;
};

// "usedGlyphs[i](Font Name Code a b c Flag)" closing the context, with four integers from Code
// on: the Font (what follows the leftmost "usedGlyphs[i](" in that word) and the Code.
std::optional<GlyphAtEnd> glyph_at_end(std::string_view context) {
  // Needs seven words: the first ends in "usedGlyphs[i](Font", then the Name, four integers and
  // "Flag)". For example, "usedGlyphs[3](Arial Arial 65 0 0 0 true)" gives font "Arial" and code
  // "65".
  const auto words = last_words(context, 7);
  if (words.empty() || words[6].size() < 2 || words[6].back() != ')') {
    return std::nullopt;
  }
  if (!std::all_of(words.begin() + 2, words.begin() + 6, is_integer)) {
    return std::nullopt;
  }
  static constexpr std::string_view opener = "usedGlyphs[";
  const size_t first_end = end_of(context, words[0]);
  // The search starts at the start of the first word and stops at its end. The leftmost
  // "usedGlyphs[" followed by at least one digit, "](" and at least one further character decides
  // the font.
  for (size_t at = context.find(opener, first_end - words[0].size()); at < first_end;
       at = context.find(opener, at + 1)) {
    const size_t close = skip_digits(context, at + opener.size());
    if (close > at + opener.size() && word_at(context, close, "](") && close + 2 < first_end) {
      return GlyphAtEnd{std::string(context.substr(close + 2, first_end - (close + 2))),
                        std::string(words[2])};
    }
  }
  return std::nullopt;
}

// `segment` without its object references "(N G obj Name)", the Name of ASCII letters, digits,
// '_', '-' and spaces (possibly empty).
std::string without_object_refs(std::string_view segment) {
  // Each '(' that starts an object-reference head (as object_ref_head_at reports it) and continues
  // with name characters up to ')' is removed through that ')'. For example, "fonts[0](7 0 obj
  // Helv)" becomes "fonts[0]". Any other '(' is kept, and the search moves on by one character.
  const auto in_name = [](char c) { return is_name_char(c) || c == ' '; };
  std::string out;
  size_t copied = 0;
  for (size_t at = segment.find('('); at != std::string_view::npos; at = segment.find('(', at)) {
    const auto head = object_ref_head_at(segment, at);
    size_t end = head ? head->end : at;
    while (head && end < segment.size() && in_name(segment[end])) {
      ++end;
    }
    if (!head || !word_at(segment, end, ")")) {
      ++at;
      continue;
    }
    out.append(segment.substr(copied, at - copied));
    // Copying resumes after the removed reference, and the next '(' is searched from there.
    copied = at = end + 1;
  }
  out.append(segment.substr(copied));
  return out;
}

} // namespace

// Has the same core keys as summarize, with counts null and lists empty. It lacks
// validation_node_present, job_end_status and task_exception. The reason becomes the only warning,
// and an empty reason gives no warning.
Json empty_summary(const std::string &reason) {
  Json s = Json::object();
  s["parser_ok"] = false;
  s["source_format"] = "unknown";
  s["profile_name"] = nullptr;
  s["flavour"] = nullptr;
  s["is_compliant"] = nullptr;
  s["statement_present"] = false;
  s["rule_counts"] = Json{{"passed", nullptr}, {"failed", nullptr}};
  s["check_counts"] = Json{{"passed", nullptr}, {"failed", nullptr}};
  s["failed_rule_count"] = 0;
  s["failed_check_count"] = 0;
  s["failed_clauses"] = Json::array();
  s["failed_test_numbers"] = Json::array();
  s["failed_tags"] = Json::array();
  s["failed_clauses_truncated"] = false;
  s["failed_test_numbers_truncated"] = false;
  s["failed_tags_truncated"] = false;
  s["warnings"] = reason.empty() ? Json::array() : Json::array({reason});
  s["diagnostic_assumptions"] = Json::array({kAssumptions[0], kAssumptions[1]});
  return s;
}

// is_xml_string decides whether xml_source is the XML text itself or a path. A path that is not a
// regular file, an unreadable file and a parse failure each give an empty_summary with its own
// German reason.
Json build_verapdf_result_summary(const std::string &xml_source, bool is_xml_string) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed;
  if (is_xml_string) {
    parsed = doc.load_string(xml_source.c_str());
  } else {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(xml_source, ec)) {
      return empty_summary("XML-Report nicht gefunden: " + xml_source);
    }
    const auto text = read_file(xml_source);
    if (!text) {
      return empty_summary("XML konnte nicht gelesen werden: " + xml_source);
    }
    parsed = doc.load_buffer(text->data(), text->size());
  }
  // A successful parse without any root element is also rejected, with "kein Wurzelelement" in
  // place of pugixml's error description.
  if (!parsed || !doc.document_element()) {
    return empty_summary(std::string("XML konnte nicht geparst werden: ") +
                         (parsed ? "kein Wurzelelement" : parsed.description()));
  }
  return summarize(doc);
}

// The section always has label, available, summary, limitations and warnings. When run is not an
// object or is empty, it comes back with available false and an empty summary.
Json compact_verapdf_section(const Json &run) {
  static const char *kKeys[] = {"parser_ok",
                                "source_format",
                                "profile_name",
                                "flavour",
                                "is_compliant",
                                "statement_present",
                                "rule_counts",
                                "check_counts",
                                "failed_rule_count",
                                "failed_check_count",
                                "failed_clauses",
                                "failed_test_numbers",
                                "failed_tags",
                                "failed_clauses_truncated",
                                "failed_test_numbers_truncated",
                                "failed_tags_truncated"};
  Json section = Json::object();
  section["label"] = "veraPDF external validation";
  section["available"] = false;
  section["summary"] = Json::object();
  section["limitations"] = Json::array(
      {"External validation status is reported as provided by veraPDF and is not reclassified as "
       "an own finding."});
  section["warnings"] = Json::array();
  if (!run.is_object() || run.empty()) {
    return section;
  }
  const Json summary = run.value("verapdf_result_summary", Json::object());
  if (!summary.is_object()) {
    section["warnings"].push_back("verapdf_result_summary ist kein Dict.");
    return section;
  }
  // Every key of kKeys is written, with null for keys the summary lacks, so the section shape does
  // not depend on the summary.
  for (const char *key : kKeys) {
    section["summary"][key] = summary.contains(key) ? summary[key] : Json(nullptr);
  }
  const bool ran = run.value("verapdf_available", false) == true;
  const bool parsed = summary.value("parser_ok", false) == true;
  // A report without a validation (a taskException, or a job that did not end normally) is
  // not "engine ran": it must not count as a validation without findings.
  const bool validated = summary.value("validation_node_present", parsed) == true;
  const Json end_status = summary.value("job_end_status", Json(nullptr));
  // A missing or non-string end status counts as normal. For example, "cancelled" makes available
  // false and adds "Validierung nicht normal beendet: cancelled" below.
  const bool ended_normally = !end_status.is_string() || end_status == "normal";
  section["available"] = ran && parsed && validated && ended_normally;
  // Which engine produced the validation, and whether it checks every rule of the profile.
  if (run.contains("engine") && run["engine"].is_object()) {
    section["engine"] = run["engine"];
  }
  if (run.contains("warnings") && run["warnings"].is_array()) {
    for (const Json &w : run["warnings"]) {
      // String warnings are copied as they are; any other JSON value is added in its serialized
      // form.
      section["warnings"].push_back(w.is_string() ? w.get<std::string>() : w.dump());
    }
  }
  // The two branches exclude each other: when the validation node is missing, only that reason is
  // reported and any end-status warning is left out.
  if (parsed && !validated) {
    const Json exception = summary.value("task_exception", Json(nullptr));
    section["warnings"].push_back(exception.is_string()
                                      ? exception.get<std::string>()
                                      : "Kein validationReport-/validationResult-Knoten gefunden.");
  } else if (parsed && !ended_normally) {
    section["warnings"].push_back("Validierung nicht normal beendet: " +
                                  end_status.get<std::string>());
  }
  return section;
}

// Returns the bracket index of the first "page" or "pages" occurrence that bracket_index_at
// accepts; other "page" hits, such as "pageLabel", are passed over. For example,
// "root/pages[2]/contentStream[0]" gives 2.
std::optional<int> page_index_of_context(const std::string &context) {
  // The first "page[N]" or "pages[N]" with N of one to nine digits.
  for (size_t at = context.find("page"); at != std::string::npos;
       at = context.find("page", at + 1)) {
    const size_t bracket = at + (word_at(context, at + 4, "s") ? 5 : 4);
    if (const auto index = bracket_index_at(context, bracket)) {
      return index;
    }
  }
  return std::nullopt;
}

// Blank or unparsable XML gives an empty vector without a warning. Here the "status" attribute
// must be named exactly and read exactly "failed", with no trimming or case folding.
std::vector<FailedCheckRecord> parse_failed_checks_from_xml(const std::string &xml) {
  std::vector<FailedCheckRecord> out;
  if (trim_ascii(xml).empty()) {
    return out;
  }
  pugi::xml_document doc;
  if (!doc.load_string(xml.c_str())) {
    return out;
  }
  for_each_named(doc.document_element(), "rule", [&](const pugi::xml_node &rule) {
    if (std::string_view(rule.attribute("status").value()) != "failed") {
      return;
    }
    FailedCheckRecord base;
    base.clause = rule.attribute("clause").value();
    base.test_number = rule.attribute("testNumber").value();
    base.rule_specification = rule.attribute("specification").value();
    const std::string tags = rule.attribute("tags").value();
    // The tags are split on spaces, tabs and line breaks, and the loop never produces an empty
    // piece.
    size_t pos = 0;
    while (pos < tags.size()) {
      const size_t start = tags.find_first_not_of(" \t\r\n", pos);
      if (start == std::string::npos) {
        break;
      }
      const size_t end = tags.find_first_of(" \t\r\n", start);
      base.rule_tags.push_back(tags.substr(start, end - start));
      pos = end == std::string::npos ? tags.size() : end;
    }
    // Each failed check anywhere below the rule becomes a copy of the rule's fields. Context and
    // errorMessage come only from the check's direct children, and a repeated child overwrites the
    // earlier one.
    for_each_named(rule, "check", [&](const pugi::xml_node &check) {
      if (check == rule || std::string_view(check.attribute("status").value()) != "failed") {
        return;
      }
      FailedCheckRecord record = base;
      for (const pugi::xml_node child : check.children()) {
        const std::string_view name = local_name(child.name());
        if (name == "context") {
          record.context = std::string(trim_ascii(child.text().get()));
        } else if (name == "errorMessage") {
          record.error_message = std::string(trim_ascii(child.text().get()));
        }
      }
      record.page_index_0based = page_index_of_context(record.context);
      out.push_back(std::move(record));
    });
  });
  return out;
}

std::vector<FailedCheckRecord> parse_failed_checks_from_file(const std::string &path) {
  const auto text = read_file(path);
  return text ? parse_failed_checks_from_xml(*text) : std::vector<FailedCheckRecord>{};
}

// Keys keep the order in which they first appear, and records keep their input order within each
// group. The lookup is a linear scan over the groups found so far.
std::vector<std::pair<std::string, std::vector<FailedCheckRecord>>>
group_by_key(const std::vector<FailedCheckRecord> &records) {
  std::vector<std::pair<std::string, std::vector<FailedCheckRecord>>> groups;
  for (const auto &record : records) {
    const std::string key = record.key();
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const auto &g) { return g.first == key; });
    if (it == groups.end()) {
      groups.emplace_back(key, std::vector<FailedCheckRecord>{record});
    } else {
      it->second.push_back(record);
    }
  }
  return groups;
}

// Returns the page_1based value of the first record in input order that has one.
std::optional<int> first_known_page(const std::vector<FailedCheckRecord> &records) {
  for (const auto &record : records) {
    if (auto page = record.page_1based()) {
      return page;
    }
  }
  return std::nullopt;
}

// Tries three things in order: a structure-element name at the end of the context, a glyph at the
// end, and finally the last path segment that is not of a skipped kind.
std::optional<std::string> extract_context_hint(const std::string &context) {
  if (context.empty()) {
    return std::nullopt;
  }
  if (auto name = element_name_at_end(context)) {
    return *name + "-Tag im Strukturbaum";
  }
  // The glyph code is the first integer after the two names (current report layout).
  if (auto glyph = glyph_at_end(context)) {
    return "Schrift " + glyph->font + ", Glyph " + glyph->code;
  }
  std::optional<std::string> last;
  size_t start = 0;
  // Splits the context on '/' and strips object references from each segment. For example,
  // "root/document[0]/pages[0]/contentStream[0]/operators[12]" gives "operators[12]". Empty
  // segments are skipped, and the result is nullopt when every segment is of a skipped kind.
  while (start <= context.size()) {
    const size_t slash = context.find('/', start);
    std::string segment =
        context.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    segment = without_object_refs(segment);
    segment = std::string(trim_ascii(segment));
    if (!segment.empty()) {
      const std::string kind = segment.substr(0, segment.find('['));
      if (kind != "root" && kind != "pages" && kind != "content" && kind != "document" &&
          kind != "contentStream") {
        last = segment;
      }
    }
    if (slash == std::string::npos) {
      break;
    }
    start = slash + 1;
  }
  return last;
}

// Tries the first "Schrift" that is followed by at least one blank and then a name, so "Schrift
// Arial, Glyph 65" gives "Arial". Occurrences like "Schriftart" are skipped and the search
// continues.
std::optional<std::string> font_name_from_hint(const std::string &hint) {
  // "Schrift", blanks, then the name up to the next blank or comma.
  static constexpr std::string_view word = "Schrift";
  for (size_t at = hint.find(word); at != std::string::npos; at = hint.find(word, at + 1)) {
    const size_t begin = skip_blanks(hint, at + word.size());
    if (begin == at + word.size()) {
      continue;
    }
    size_t end = begin;
    while (end < hint.size() && !is_blank(hint[end]) && hint[end] != ',') {
      ++end;
    }
    if (end > begin) {
      return hint.substr(begin, end - begin);
    }
  }
  // Else a closing "(...)" with no parenthesis inside and nothing but blanks after it.
  size_t close = hint.size();
  while (close > 0 && is_blank(hint[close - 1])) {
    --close;
  }
  // The parenthesis found last before the final ')' must be '(', so nested text such as "(a(b))"
  // gives nothing.
  const size_t open =
      close >= 2 && hint[close - 1] == ')' ? hint.find_last_of("()", close - 2) : std::string::npos;
  if (open != std::string::npos && hint[open] == '(') {
    std::string inner = hint.substr(open + 1, close - 2 - open);
    const size_t first = inner.find_first_not_of(" \t");
    const size_t last = inner.find_last_not_of(" \t");
    inner = first == std::string::npos ? std::string() : inner.substr(first, last - first + 1);
    std::string compact;
    for (const char c : inner) {
      if (c != '-') {
        compact.push_back(c);
      }
    }
    const bool alnum = !compact.empty() && std::all_of(compact.begin(), compact.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) != 0;
    });
    // The inner text, trimmed of spaces and tabs, is accepted if it contains '+' or is
    // alphanumeric once hyphens are removed. So "(Arial-Bold)" gives "Arial-Bold", while "(Times
    // New)" and "( )" give nothing.
    if (!inner.empty() && (inner.find('+') != std::string::npos || alnum)) {
      return inner;
    }
  }
  return std::nullopt;
}

} // namespace zelvora::services
