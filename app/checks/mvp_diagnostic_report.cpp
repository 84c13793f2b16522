/*
 * Builds a PDF diagnostic report as JSON by running a fixed table of checks, in table order,
 * against one file. Each check writes its sections and warnings into its own record, and each has
 * a paired failure function that writes the unavailable form of the same sections when the check
 * throws or never ran. run_diagnostic_checks walks the table and passes a start event and then a
 * timed record per check to a sink. assemble_diagnostic_report merges the records of the in-report
 * checks with the veraPDF section and lists every check's status. A single function-local static
 * cache, keyed by path, carries the file summary, metadata and tree sections forward to the level
 * detectors, which run last.
 */
#include "mvp_diagnostic_report.hpp"

#include "checks/bmuv/bmuv_heuristics.hpp"
#include "checks/level1_aids/artifacts_correctly_marked.hpp"
#include "checks/level1_aids/formula_tag_heuristic.hpp"
#include "checks/level1_aids/reading_order_page_check.hpp"
#include "checks/level1_aids/url_text_link_check.hpp"

#include "checks/extra_checks/figure_bounding_box.hpp"
#include "checks/extra_checks/text_element_with_alt.hpp"
#include "metadata_diagnostics.hpp"
#include "parent_tree_consistency.hpp"
#include "pdf/document.hpp"
#include "pdf/document_cache.hpp"
#include "pdf/figure_extractor.hpp"
#include "document_probes.hpp"
#include "figure_records.hpp"
#include "pdf/page_text_resolver.hpp"
#include "pdf/structure_model.hpp"
#include "pdf/tag_tree.hpp"
#include "structure_json.hpp"
#include "table_diagnostics.hpp"
#include "table_header_checks.hpp"
#include "tag_nesting_validator.hpp"
#include "verapdf/verapdf_result_summary.hpp"
#include "verapdf/verapdf_runner.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <sstream>

namespace zelvora::services {

namespace {

namespace fs = std::filesystem;

// Produces an ISO-8601 UTC stamp with microseconds. The fraction is the microseconds since the
// epoch modulo one million, so 1700000000123456 µs gives ".123456", and 42 µs is zero-padded to
// ".000042".
std::string utc_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
      1000000;
  std::tm tm{};
  // gmtime_r converts to UTC, which is what the fixed "+00:00" suffix written below claims.
  gmtime_r(&t, &tm);
  std::ostringstream out;
  out << std::put_time(&tm, "%Y-%m-%dT%H:%M:%S") << "." << std::setw(6) << std::setfill('0')
      << micros << "+00:00";
  return out.str();
}

// Collects existence, size and page count of the input. It uses the error_code overloads of
// std::filesystem, so problems become German warning strings rather than exceptions, and the
// unknown values stay JSON null.
Json file_summary(const std::string &pdf_path) {
  Json warnings = Json::array();
  std::error_code ec;
  // A directory or a missing path both give false here, and in that case neither the size nor the
  // page count is attempted.
  const bool exists = fs::is_regular_file(pdf_path, ec);
  Json size = nullptr;
  if (exists) {
    const auto bytes = fs::file_size(pdf_path, ec);
    if (ec) {
      warnings.push_back("Dateigroesse nicht ermittelbar: " + ec.message());
    } else {
      size = bytes;
    }
  } else {
    warnings.push_back("Eingabedatei nicht gefunden: " + pdf_path);
  }
  Json pages = nullptr;
  // The page count is only read when the file exists. When with_document reports false, pages
  // stays null and a warning is added.
  if (exists &&
      !pdf::with_document(pdf_path, [&](const pdf::Document &doc) { pages = doc.page_count(); })) {
    warnings.push_back("Seitenanzahl nicht ermittelbar.");
  }
  return {{"file_name", fs::path(pdf_path).filename().string()},
          {"file_size_bytes", size},
          {"input_exists", exists},
          {"page_count", pages},
          {"diagnostic_timestamp_utc", utc_timestamp()},
          {"warnings", warnings}};
}

} // namespace

// Turns an extraction result (ok, tree, warnings, error, node_count, has_struct_tree_root,
// text_truncated) into the report's tree section. It takes the extraction by value so the possibly
// large tree can be moved out at the end. A non-object input yields a fixed unavailable
// placeholder with zero nodes and no summary.
Json compact_structure_tree_section(Json extraction, bool include_tree,
                                    const Json *precomputed_summary) {
  Json section = Json::object();
  section["label"] = LABEL_OWN;
  if (!extraction.is_object()) {
    section["available"] = false;
    section["summary"] = {{"root_structure_type", nullptr},
                          {"node_count", 0},
                          {"tree_summary_available", false},
                          {"top_structure_types", Json::array()}};
    section["limitations"] = Json::array();
    section["warnings"] = Json::array();
    return section;
  }
  const Json &tree = json_member(extraction, "tree");
  const bool has_tree = tree.is_object();
  Json summary = Json::object();
  Json warnings = Json::array();
  // The extraction's own warnings are copied only when they form an array. An error string is
  // appended after them, so a failed extraction shows its message as the last warning.
  for (const Json &w : json_member(extraction, "warnings").is_array()
                           ? json_member(extraction, "warnings")
                           : Json::array()) {
    warnings.push_back(w);
  }
  if (json_member(extraction, "error").is_string()) {
    warnings.push_back(json_member(extraction, "error"));
  }
  Json tree_summary;
  // A summary already computed from the native tree is reused. Otherwise the JSON tree is turned
  // back into a StructureNode and summarised. If that throws, the message becomes a warning and
  // every summary-derived field below stays empty or absent.
  if (has_tree && precomputed_summary && precomputed_summary->is_object()) {
    tree_summary = *precomputed_summary;
  } else if (has_tree) {
    try {
      const pdf::StructureNode root = node_from_json(tree);
      tree_summary = summarize_tree(&root);
    } catch (const std::exception &e) {
      warnings.push_back(std::string("summarize_tree fehlgeschlagen: ") + e.what());
    }
  }
  summary["root_structure_type"] =
      tree_summary.is_object() ? tree_summary["root_structure_type"] : Json(nullptr);
  // node_count comes from the extraction, not from the tree summary; a missing or non-integer
  // value becomes 0.
  summary["node_count"] = json_member(extraction, "node_count").is_number_integer()
                              ? json_member(extraction, "node_count")
                              : Json(0);
  summary["tree_summary_available"] = tree_summary.is_object();
  Json top = Json::array();
  bool headings = false;
  if (tree_summary.is_object()) {
    // Only integer counts are ranked; non-integer entries in structure_type_counts are skipped.
    std::vector<std::pair<std::string, long long>> counts;
    for (const auto &[type, count] : tree_summary["structure_type_counts"].items()) {
      if (count.is_number_integer()) {
        counts.emplace_back(type, count.get<long long>());
      }
    }
    // Ranks by count, highest first, with ties broken by name. For example, {P:40, Span:40, H1:3}
    // ranks P, Span, H1. Only the first ten entries are kept.
    std::stable_sort(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    for (size_t i = 0; i < counts.size() && i < 10; ++i) {
      top.push_back({{"structure_type", counts[i].first}, {"count", counts[i].second}});
    }
    // Heading detection prefers effective_type_counts when it is a non-empty object and falls back
    // to the raw counts otherwise. For example, effective {H2:1} sets has_headings even if the raw
    // counts hold only Sect.
    const Json &effective = tree_summary["effective_type_counts"];
    const Json &source = effective.is_object() && !effective.empty()
                             ? effective
                             : tree_summary["structure_type_counts"];
    for (const char *h : {"H", "H1", "H2", "H3", "H4", "H5", "H6"}) {
      headings =
          headings || (source.contains(h) && source[h].is_number() && source[h].get<double>() > 0);
    }
  }
  summary["top_structure_types"] = top;
  summary["has_headings"] = headings;
  summary["has_struct_tree_root"] = json_truthy(json_member(extraction, "has_struct_tree_root"));
  // These detail fields are written only when a summary exists, so consumers see them missing
  // rather than null when summarising failed.
  if (tree_summary.is_object()) {
    summary["max_depth_observed"] = tree_summary["max_depth_observed"];
    summary["root_children_count"] = tree_summary["root_children_count"];
    summary["effective_type_counts"] = tree_summary["effective_type_counts"].is_object()
                                           ? tree_summary["effective_type_counts"]
                                           : Json::object();
    summary["heading_sequence"] = tree_summary["heading_sequence"].is_array()
                                      ? tree_summary["heading_sequence"]
                                      : Json::array();
    summary["empty_p_in_body_count"] = tree_summary["empty_p_in_body_count"];
  }
  // available mirrors the extraction's ok flag alone. An ok extraction whose summary failed is
  // still available, with tree_summary_available false.
  section["available"] = json_truthy(json_member(extraction, "ok"));
  section["summary"] = summary;
  section["limitations"] = Json::array();
  section["warnings"] = warnings;
  if (include_tree && has_tree) {
    section["tree"] = std::move(extraction["tree"]); // large: moved, never copied
  }
  // This is read after the tree was moved out, which is harmless because only the sibling key
  // text_truncated is accessed.
  section["text_truncated"] = json_truthy(json_member(extraction, "text_truncated"));
  return section;
}

namespace {

// What the checks of one worker share: the path (the open document is shared through the
// document cache) and the options.
struct CheckContext {
  // Both members are references; the context must not outlive the path and options it was built
  // from, which run_diagnostic_checks ensures by keeping it on its stack for the loop.
  const std::string &pdf_path;
  const DiagnosticOptions &options;
};

// What the level detectors reuse from the checks before them in the same worker: the file
// summary, the metadata section and the tree section of the file being checked.
struct DetectorInputs {
  // Keys the cache. The three JSON fields stay null until the matching check, or detector_report,
  // stores them.
  std::string pdf_path;
  Json file_summary = nullptr;
  Json metadata = nullptr;
  Json structure = nullptr;
};

// There is one shared instance. A call with a different path resets all three fields to null, so
// only the most recent file's inputs are kept; checking a.pdf and then b.pdf discards a.pdf's
// entries.
DetectorInputs &detector_inputs(const std::string &pdf_path) {
  static DetectorInputs inputs;
  if (inputs.pdf_path != pdf_path) {
    inputs = DetectorInputs{pdf_path};
  }
  return inputs;
}

// Each check fills its part of a record: `sections` (and `file_summary` for the first) and
// `warnings`. A check that throws gets the unavailable forms of its sections.
using CheckFunction = void (*)(const CheckContext &, Json &record);

// A failed metadata result with empty summary and observation objects and the message prefixed in
// error. It is fed to metadata_sections just like a real result, so the three metadata sections
// still get built.
Json metadata_error(const std::string &pdf_path, const std::string &message) {
  return {{"ok", false},
          {"pdf_path", pdf_path},
          {"metadata_summary", Json::object()},
          {"metadata_consistency_observations", Json::object()},
          {"warnings", Json::array()},
          {"error", "Metadaten-Diagnose fehlgeschlagen: " + message}};
}

// A failed extraction with a null tree and zero nodes. Traced through
// compact_structure_tree_section, it gives available false, no summary, and the prefixed message
// as the only warning.
Json extraction_error(const std::string &pdf_path, const std::string &message) {
  return {{"ok", false},
          {"pdf_path", pdf_path},
          {"tree", nullptr},
          {"has_struct_tree_root", false},
          {"node_count", 0},
          {"warnings", Json::array()},
          {"error", "StructureTree-Extraktion fehlgeschlagen: " + message}};
}

// Each of the three compaction builders is guarded on its own, so one throwing does not drop the
// others. A failing builder gets a labelled unavailable section, and the prefixed message is also
// appended to the record's warnings, which must already be an array.
void metadata_sections(const Json &metadata, Json &record) {
  Json &sections = record["sections"];
  const auto guarded = [&](const char *key, const char *block, auto build) {
    try {
      sections[key] = build(metadata);
    } catch (const std::exception &e) {
      record["warnings"].push_back(std::string(block) + e.what());
      sections[key] = {{"label", LABEL_OWN}, {"available", false}, {"warnings", {e.what()}}};
    }
  };
  guarded("metadata_diagnostics", "Metadata-Bausteinfehler: ", compact_metadata_section);
  guarded("metadata_candidate_observations",
          "Candidate-Observations-Bausteinfehler: ", compact_candidate_observations_section);
  guarded("metadata_disabled_rule_preview",
          "Disabled-Rule-Preview-Bausteinfehler: ", compact_disabled_rule_preview_section);
}

void check_file_summary(const CheckContext &c, Json &record) {
  record["file_summary"] = file_summary(c.pdf_path);
  // The summary is copied into the detector cache so the level detectors need not read the file
  // again.
  detector_inputs(c.pdf_path).file_summary = record["file_summary"];
}

void check_metadata(const CheckContext &c, Json &record) {
  Json metadata;
  try {
    metadata = build_document_metadata_diagnostics(c.pdf_path);
  } catch (const std::exception &e) {
    metadata = metadata_error(c.pdf_path, e.what());
  }
  metadata_sections(metadata, record);
  // Only the metadata_diagnostics section is cached, and it may be the unavailable form written by
  // the guard.
  detector_inputs(c.pdf_path).metadata = record["sections"]["metadata_diagnostics"];
}

// Extracts the tree with the short STRUCTURE_TEXT_BUDGET_S text budget and summarises the native
// tree before converting it to JSON, so the JSON form need not be parsed back. The table
// diagnostics must be computed from the JSON tree before compact_structure_tree_section moves that
// tree out of the extraction.
void check_structure_tree(const CheckContext &c, Json &record) {
  Json extraction = nullptr;
  Json tree_summary = nullptr;
  try {
    pdf::ExtractionOptions extract;
    extract.max_depth = c.options.max_depth;
    extract.max_nodes = c.options.max_nodes;
    extract.text_budget_s = STRUCTURE_TEXT_BUDGET_S;
    const pdf::ExtractionResult result = pdf::extract_structure_tree_from_pdf(c.pdf_path, extract);
    if (result.tree) {
      try {
        tree_summary = summarize_tree(&result.tree->root);
      } catch (const std::exception &) {
        tree_summary = nullptr; // summarised again from the JSON form, with its warning
      }
    }
    extraction = extraction_to_json(result);
  } catch (const std::exception &e) {
    extraction = extraction_error(c.pdf_path, e.what());
  }
  Json &sections = record["sections"];
  Json table = nullptr;
  // With include_tables off, or when table diagnostics throw, table stays null and the placeholder
  // built from an empty Json is stored instead.
  if (c.options.include_tables) {
    try {
      table = compact_table_diagnostics_section(json_member(extraction, "tree"));
    } catch (const std::exception &e) {
      record["warnings"].push_back(std::string("Table-Bausteinfehler: ") + e.what());
    }
  }
  sections["structure_tree_summary"] =
      compact_structure_tree_section(std::move(extraction), true, &tree_summary);
  // The cached copy includes the whole tree, because include_tree is true. Its text_truncated flag
  // later decides whether the detectors extract again with a longer budget.
  detector_inputs(c.pdf_path).structure = sections["structure_tree_summary"];
  sections["table_diagnostics_summary"] =
      table.is_object() ? std::move(table) : compact_table_diagnostics_section(Json());
}

void check_figure_index(const CheckContext &c, Json &record) {
  try {
    // The figure index is precomputed into the record. Any exception from building it leaves an
    // empty index marked unavailable, plus a warning.
    const Json index = figure_index_to_json(pdf::_build_figure_index(c.pdf_path));
    record["sections"]["figure_index_cache"] = {{"available", true}, {"index", index}};
  } catch (const std::exception &e) {
    record["warnings"].push_back(std::string("Figure-Index-Vorberechnung fehlgeschlagen: ") +
                                 e.what());
    record["sections"]["figure_index_cache"] = {{"available", false}, {"index", Json::object()}};
  }
}

// Runs in two passes. The first opens the document once to count each page's annotation entries;
// the second resolves the text of each entry by page and position. Texts are keyed "page:index"
// with a 1-based page and a 0-based index, so the third annotation on page 2 is "2:2". Empty or
// absent texts, and exceptions from single annotations, are skipped without a warning.
void check_annotation_texts(const CheckContext &c, Json &record) {
  try {
    Json index = Json::object();
    // Entries of each page's /Annots, non-dictionaries included: the texts are keyed by the
    // position in that array, as the validator's contexts and the annotation checks count.
    std::vector<size_t> counts;
    const bool finished = pdf::with_document(c.pdf_path, [&](const pdf::Document &doc) {
      for (int p = 1; p <= doc.page_count(); ++p) {
        counts.push_back(doc.page(p).get("Annots").size());
      }
    });
    // When the document could not be opened, the section is marked unavailable with an empty index
    // and no warning.
    if (finished) {
      size_t visited = 0;
      // visited counts every entry tried, including those without text. The cap therefore limits
      // attempts across all pages, not stored texts, and once it is reached the remaining pages
      // are not visited.
      for (int p = 1; p <= static_cast<int>(counts.size()) && visited < ANNOTATION_TEXT_CAP; ++p) {
        const size_t count = counts[p - 1];
        for (size_t i = 0; i < count && visited < ANNOTATION_TEXT_CAP; ++i, ++visited) {
          try {
            if (const auto text = pdf::resolve_annotation_text(c.pdf_path, p, static_cast<int>(i));
                text && !text->empty()) {
              index[std::to_string(p) + ":" + std::to_string(i)] = *text;
            }
          } catch (const std::exception &) {
          }
        }
      }
    }
    record["sections"]["annotation_text_cache"] = {{"available", finished}, {"index", index}};
  } catch (const std::exception &e) {
    record["warnings"].push_back(std::string("Annotation-Text-Vorberechnung fehlgeschlagen: ") +
                                 e.what());
    record["sections"]["annotation_text_cache"] = {{"available", false}, {"index", Json::object()}};
  }
}

// This and the other thin wrappers let exceptions reach run_diagnostic_checks, which replaces the
// whole record with the table row's failure form.
void check_level4_scans(const CheckContext &c, Json &record) {
  record["sections"]["level4_scan_facts"] = level4_scan_facts(c.pdf_path);
}

void check_outlines(const CheckContext &c, Json &record) {
  record["sections"]["outlines_summary"] = outlines_summary(c.pdf_path);
}

void check_tag_nesting(const CheckContext &c, Json &record) {
  // Missing or empty rule files throw: the check did not run, which is not "no violations".
  const auto rules = load_tag_nesting_rules(c.options.rules_dir);
  std::vector<std::string> warnings;
  // The validator returns its violations and collects non-fatal warnings, which are prefixed here
  // and added to the record.
  const auto violations = validate_tag_nesting(c.pdf_path, *rules, &warnings);
  for (auto &w : warnings) {
    record["warnings"].push_back("Tag-Schachtelung: " + w);
  }
  record["sections"]["tag_nesting_validation"] = tag_nesting_section(violations);
}

void check_text_alt(const CheckContext &c, Json &record) {
  record["sections"]["s1_text_extra_text"] = text_alt_section(c.pdf_path);
}

// Every section the table checks return is merged key by key, while tables_failed writes only
// table_header_findings.
void check_tables(const CheckContext &c, Json &record) {
  Json sections = table_check_sections(c.pdf_path);
  for (auto &[key, value] : sections.items()) {
    record["sections"][key] = std::move(value);
  }
}

void check_figure_bbox(const CheckContext &c, Json &record) {
  record["sections"]["figure_bbox_findings"] = figure_bbox_section(c.pdf_path);
}

void check_parent_tree(const CheckContext &c, Json &record) {
  record["sections"]["parent_tree_findings"] = parent_tree_section(c.pdf_path);
}

// What a check that could not finish leaves: its sections in their unavailable form.
struct Failure {
  // The references bind to the arguments of failed_check_record, so a Failure is only valid during
  // that call.
  const std::string &pdf_path;
  const std::string &message;
  const std::string &worker_status; // "error" or "timeout", for sections that show it
};
using FailFunction = void (*)(const Failure &, Json &record);

// Rebuilds the file summary without opening the document. Existence and size are still read from
// the filesystem, a size error gives null, and the failure message explains the missing page
// count.
void file_summary_failed(const Failure &f, Json &record) {
  std::error_code ec;
  const bool exists = fs::is_regular_file(f.pdf_path, ec);
  const auto bytes = exists ? fs::file_size(f.pdf_path, ec) : 0;
  record["file_summary"] = {{"file_name", fs::path(f.pdf_path).filename().string()},
                            {"file_size_bytes", exists && !ec ? Json(bytes) : Json(nullptr)},
                            {"input_exists", exists},
                            {"page_count", nullptr},
                            {"diagnostic_timestamp_utc", utc_timestamp()},
                            {"warnings", {"Seitenanzahl nicht ermittelbar: " + f.message}}};
}

// Reuses metadata_sections, so the three metadata sections get the same shape as when the builders
// run on a failed metadata result.
void metadata_failed(const Failure &f, Json &record) {
  metadata_sections(metadata_error(f.pdf_path, f.message), record);
}

void structure_tree_failed(const Failure &f, Json &record) {
  record["sections"]["structure_tree_summary"] =
      compact_structure_tree_section(extraction_error(f.pdf_path, f.message), true);
  record["sections"]["table_diagnostics_summary"] = compact_table_diagnostics_section(Json());
}

void figure_index_failed(const Failure &, Json &record) {
  record["sections"]["figure_index_cache"] = {{"available", false}, {"index", Json::object()}};
}

void annotation_texts_failed(const Failure &, Json &record) {
  record["sections"]["annotation_text_cache"] = {{"available", false}, {"index", Json::object()}};
}

void level4_scans_failed(const Failure &, Json &record) {
  // The two scan flags are reported as false rather than null when the scan could not run.
  record["sections"]["level4_scan_facts"] = {{"available", false},
                                             {"only_form_default_fonts_not_embedded", false},
                                             {"only_annotations_without_description", false}};
}

void tag_nesting_failed(const Failure &f, Json &record) {
  // The placeholder receives worker_status so a section can show whether the worker failed or
  // timed out.
  record["sections"]["tag_nesting_validation"] = unavailable_tag_nesting_section(f.worker_status);
}

void text_alt_failed(const Failure &, Json &record) {
  record["sections"]["s1_text_extra_text"] = {
      {"available", false}, {"finding_count", 0}, {"findings", Json::array()}};
}

// The shared failure form for sections that list findings, carrying the message as error.
void findings_failed(const char *key, const Failure &f, Json &record) {
  record["sections"][key] = {
      {"available", false}, {"findings", Json::array()}, {"error", f.message}};
}

void tables_failed(const Failure &f, Json &record) {
  findings_failed("table_header_findings", f, record);
}

void figure_bbox_failed(const Failure &f, Json &record) {
  findings_failed("figure_bbox_findings", f, record);
}

void parent_tree_failed(const Failure &f, Json &record) {
  findings_failed("parent_tree_findings", f, record);
}

void outlines_failed(const Failure &f, Json &record) {
  record["sections"]["outlines_summary"] = {{"available", false},
                                            {"has_outlines", nullptr},
                                            {"max_depth", nullptr},
                                            {"error", f.message}};
}

// --- the detectors of levels 2 and 1 --------------------------------------------------------

// The analysis gives the tree a short text budget; the detectors that judge text get the whole
// text within this time, or say that they could not judge.
constexpr double kDetectorTextBudgetS = 120.0;

// These six text-judging sections are all set to the same unavailable form. The TOC link check has
// its own shape below, and the title/H1 check is handled by the callers.
const char *const kBmuvFindingSections[] = {
    "bmuv_repeated_running_content", "bmuv_note_check",
    "bmuv_footnote_structure_check", "bmuv_figure_container_check",
    "bmuv_table_container_check",    "bmuv_language_check"};

Json unavailable_findings(const std::string &reason) {
  return {
      {"available", false}, {"finding_count", 0}, {"findings", Json::array()}, {"error", reason}};
}

// The text-judging sections, unavailable with the reason.
void text_detectors_unavailable(Json &sections, const std::string &reason) {
  for (const char *key : kBmuvFindingSections) {
    sections[key] = unavailable_findings(reason);
  }
  // The TOC link section keeps its usual keys (toc_present, toci_without_link) with empty values,
  // so readers find the same fields as in a successful run.
  sections["bmuv_toc_link_check"] = {{"available", false},
                                     {"toc_present", false},
                                     {"toci_without_link", Json::array()},
                                     {"finding_count", 0},
                                     {"error", reason}};
  sections["s1_formula_candidates"] = unavailable_findings(reason);
}

// True only for an object with a truthy text_truncated. A null or missing structure is not "cut
// short", so callers check is_object separately.
bool text_cut_short(const Json &structure) {
  return structure.is_object() && json_truthy(json_member(structure, "text_truncated"));
}

// The parts of the diagnostic report the detectors read, from the checks before (or afresh in
// a worker that did not run them), the tree with its whole text when it can be had in time (the
// report gets the whole text later, from the background fill).
Json detector_report(const CheckContext &c, Json &record, bool &full_text) {
  // Fills any missing cache entry itself, so level_detectors also works in a worker that skipped
  // the earlier checks.
  DetectorInputs &in = detector_inputs(c.pdf_path);
  if (in.file_summary.is_null()) {
    in.file_summary = file_summary(c.pdf_path);
  }
  if (in.metadata.is_null()) {
    Json metadata;
    try {
      metadata = build_document_metadata_diagnostics(c.pdf_path);
    } catch (const std::exception &e) {
      metadata = metadata_error(c.pdf_path, e.what());
    }
    // metadata_sections writes into a record, so a scratch record is used here; only its
    // metadata_diagnostics section is kept.
    Json scratch = {{"sections", Json::object()}, {"warnings", Json::array()}};
    metadata_sections(metadata, scratch);
    in.metadata = scratch["sections"]["metadata_diagnostics"];
  }
  const bool missing = !in.structure.is_object();
  // A missing tree, or one whose text hit the short budget, is extracted again with the 120 s
  // detector budget.
  if (missing || text_cut_short(in.structure)) {
    try {
      Json full = extract_structure_section(c.pdf_path, c.options.max_depth, c.options.max_nodes,
                                            kDetectorTextBudgetS);
      // A new extraction replaces the cache unless it is also truncated while an earlier tree
      // exists. A missing tree plus a truncated new one takes the new one, and a truncated cached
      // tree plus a truncated new one keeps the cached one. On an exception, the cache stays as it
      // was and a warning is recorded.
      if (missing || !text_cut_short(full)) {
        in.structure = std::move(full);
      }
    } catch (const std::exception &e) {
      record["warnings"].push_back(std::string("Strukturbaum für die Heuristiken: ") + e.what());
    }
  }
  // full_text is true only for a tree with complete text. A successful re-extraction also stays in
  // the cache for later calls on the same path.
  full_text = in.structure.is_object() && !text_cut_short(in.structure);
  // A minimal report holding just the parts the detectors read: the path, the file summary, and
  // the tree and metadata sections.
  return {{"pdf_path", c.pdf_path},
          {"file_summary", in.file_summary},
          {"sections",
           {{"structure_tree_summary", in.structure}, {"metadata_diagnostics", in.metadata}}}};
}

// Turns any std::exception from a section builder into the unavailable findings form with the
// prefixed message.
template <class Build> Json guarded_section(Build build) {
  try {
    return build();
  } catch (const std::exception &e) {
    return unavailable_findings(std::string("Prüfung fehlgeschlagen: ") + e.what());
  }
}

// bmuv_sections runs outside any guard, so if it throws, the loop replaces the record with
// level_detectors_failed. With full text, each BMUV section goes into both the record and the
// report, before element records are built from that report. Without full text, only the title/H1
// result is kept and elements stays empty for the artifact check.
void check_level_detectors(const CheckContext &c, Json &record) {
  bool full_text = false;
  Json report = detector_report(c, record, full_text);
  Json &sections = record["sections"];
  const Json bmuv = bmuv_sections(report);
  std::vector<ElementRecord> elements;
  if (full_text) {
    for (const auto &[key, section] : bmuv.items()) {
      sections[key] = section;
      report["sections"][key] = section;
    }
    // This must follow the copy into report, because the element records are read from the report
    // including the BMUV sections just added.
    elements = element_records_from_report(report);
    sections["s1_formula_candidates"] =
        guarded_section([&] { return s1_formula_candidates_section(elements); });
  } else {
    text_detectors_unavailable(sections,
                               "Der Text des Strukturbaums konnte nicht vollständig gelesen "
                               "werden (Zeitlimit) – nicht prüfbar.");
    sections["bmuv_title_h1_check"] = bmuv["bmuv_title_h1_check"];
  }
  // The reading-order and artifact checks run in both branches; each is guarded so a throw gives
  // only that section the unavailable form.
  sections["reading_order_page_check"] =
      guarded_section([&] { return reading_order_page_check_section(report, 1); });
  sections["s1_artifacts_correctness"] = guarded_section(
      [&] { return s1_artifacts_correctness_section(elements, report, c.pdf_path); });
  try {
    sections["url_text_link_findings"] = url_text_link_findings_section(c.pdf_path);
  } catch (const std::exception &e) {
    // The URL link check has its own failure form, given the message and the status "error".
    sections["url_text_link_findings"] = url_text_link_failed_section(e.what(), "error");
  }
}

// Writes each section key that the unavailable branch of check_level_detectors writes, plus
// title/H1, reading order, artifacts and URL links, all carrying the failure message. The URL
// section also gets the worker status.
void level_detectors_failed(const Failure &f, Json &record) {
  Json &sections = record["sections"];
  text_detectors_unavailable(sections, f.message);
  sections["bmuv_title_h1_check"] = {
      {"available", false}, {"finding", nullptr}, {"error", f.message}};
  sections["reading_order_page_check"] = unavailable_findings(f.message);
  sections["s1_artifacts_correctness"] = unavailable_findings(f.message);
  sections["url_text_link_findings"] = url_text_link_failed_section(f.message, f.worker_status);
}

struct CheckRow {
  const char *id;
  // run fills the record, and failed writes the unavailable forms of the same sections. Both are
  // plain function pointers, so every row is a free function.
  CheckFunction run;
  FailFunction failed;
  bool in_report; // a part of the diagnostic report; otherwise the analysis places its section
};

// In the order of the report's sections.
const std::vector<CheckRow> &check_table() {
  // The table order is both the run order and the merge order. level_detectors stays last so it
  // can reuse the cached file summary, metadata and tree, and the six in-report rows come first.
  static const std::vector<CheckRow> table = {
      {"file_summary", check_file_summary, file_summary_failed, true},
      {"metadata", check_metadata, metadata_failed, true},
      {"structure_tree", check_structure_tree, structure_tree_failed, true},
      {"figure_index", check_figure_index, figure_index_failed, true},
      {"annotation_texts", check_annotation_texts, annotation_texts_failed, true},
      {"level4_scans", check_level4_scans, level4_scans_failed, true},
      {"tag_nesting", check_tag_nesting, tag_nesting_failed, false},
      {"text_alt", check_text_alt, text_alt_failed, false},
      {"tables", check_tables, tables_failed, false},
      {"figure_bbox", check_figure_bbox, figure_bbox_failed, false},
      {"parent_tree", check_parent_tree, parent_tree_failed, false},
      {"outlines", check_outlines, outlines_failed, false},
      {"level_detectors", check_level_detectors, level_detectors_failed, false},
  };
  return table;
}

// A linear search. The comparison goes through std::string, so it compares contents, not pointers;
// an unknown id gives nullptr.
const CheckRow *find_check(const std::string &check) {
  for (const auto &row : check_table()) {
    if (row.id == check) {
      return &row;
    }
  }
  return nullptr;
}

// Starts every record as ok with no error, zero elapsed time and empty sections and warnings,
// which the check functions then fill.
Json new_record(const std::string &check) {
  return {{"kind", "record"},         {"check", check},   {"status", "ok"},
          {"error", nullptr},         {"elapsed_s", 0.0}, {"sections", Json::object()},
          {"warnings", Json::array()}};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

const std::vector<std::string> &diagnostic_check_ids() {
  // Built once, in table order, from the check table.
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto &row : check_table()) {
      out.emplace_back(row.id);
    }
    return out;
  }();
  return ids;
}

bool diagnostic_check_in_report(const std::string &check) {
  const CheckRow *row = find_check(check);
  // An unknown check id counts as not in the report.
  return row && row->in_report;
}

// Marks the record as an error and lets the row's failure function write the unavailable sections.
// For an unknown check id, only status, error and the abort warning are set.
Json failed_check_record(const std::string &check, const std::string &pdf_path,
                         const std::string &message, const std::string &worker_status) {
  Json record = new_record(check);
  record["status"] = "error";
  record["error"] = message;
  if (const CheckRow *row = find_check(check)) {
    row->failed(Failure{pdf_path, message, worker_status}, record);
  }
  record["warnings"].push_back("Prüfschritt " + check + " abgebrochen: " + message);
  return record;
}

// For each row not in skip, it emits a start event, calls the optional before_check hook, and then
// runs the check. Ids in skip that match no row have no effect.
void run_diagnostic_checks(const std::string &pdf_path, const DiagnosticOptions &options,
                           const std::set<std::string> &skip, const RecordSink &emit,
                           const std::function<void(const std::string &)> &before_check) {
  const CheckContext context{pdf_path, options};
  for (const auto &row : check_table()) {
    if (skip.count(row.id)) {
      continue;
    }
    emit({{"kind", "start"}, {"check", row.id}});
    if (before_check) {
      before_check(row.id);
    }
    const auto started = std::chrono::steady_clock::now();
    Json record = new_record(row.id);
    try {
      row.run(context, record);
    } catch (const std::exception &e) {
      // On an exception, the whole record is replaced, so sections a check wrote before throwing
      // never mix with the failure forms.
      record = failed_check_record(row.id, pdf_path, e.what());
    }
    // Elapsed time is set on both the successful and the failed record, and it includes the time
    // spent building the failure form.
    record["elapsed_s"] = seconds_since(started);
    emit(std::move(record));
  }
}

// Every table row gets an entry in diagnostic_checks. A row with no record gets a "not executed"
// failure, which is inserted into the caller's map. Only in-report rows contribute sections, the
// file summary and warnings, and a later row overwrites a section key written by an earlier one.
Json assemble_diagnostic_report(const std::string &pdf_path, std::map<std::string, Json> &records,
                                Json verapdf_section) {
  Json report_warnings = Json::array();
  Json sections = Json::object();
  sections["verapdf_external_validation"] = std::move(verapdf_section);
  Json summary = nullptr;
  Json checks = Json::array();
  for (const auto &row : check_table()) {
    auto it = records.find(row.id);
    if (it == records.end()) {
      it = records
               .emplace(row.id, failed_check_record(row.id, pdf_path,
                                                    "Prüfschritt wurde nicht ausgeführt."))
               .first;
    }
    Json &record = it->second;
    checks.push_back({{"check", row.id},
                      {"status", json_member(record, "status")},
                      {"error", json_member(record, "error")},
                      {"elapsed_s", json_member(record, "elapsed_s")}});
    if (!row.in_report) {
      continue;
    }
    if (record.contains("file_summary")) {
      // Moved, not copied, so the caller's record is left holding a moved-from value after
      // assembly.
      summary = std::move(record["file_summary"]);
    }
    if (record["sections"].is_object()) {
      for (auto &[key, value] : record["sections"].items()) {
        sections[key] = std::move(value);
      }
    }
    // The fixed not-checked and manual-review lists are added when the annotation_texts row is
    // merged, which puts them in the report exactly once.
    if (row.id == std::string("annotation_texts")) {
      sections["not_checked"] = {
          {"label", LABEL_NOT_CHECKED},
          {"items",
           {"DACH-Standardprogramm equivalence", "Manual reading order validation",
            "Full Unicode/font validation", "Full PDF syntax repair diagnosis"}}};
      sections["manual_review_required"] = {
          {"label", LABEL_MANUAL},
          {"items",
           {"Logical reading order", "Semantic correctness of headings and tables",
            "Alternative text quality", "Human interpretation of layout and content"}}};
    }
    // Warnings are gathered in table order, and a record whose warnings are not an array
    // contributes none.
    for (auto &w : record["warnings"].is_array() ? record["warnings"] : Json::array()) {
      report_warnings.push_back(std::move(w));
    }
  }

  Json report = Json::object();
  // ok stays true even when checks failed; their failures appear in diagnostic_checks and in the
  // warnings.
  report["ok"] = true;
  report["pdf_path"] = pdf_path;
  report["report_type"] = REPORT_TYPE;
  report["report_version"] = REPORT_VERSION;
  report["file_summary"] = std::move(summary);
  report["sections"] = std::move(sections);
  report["diagnostic_assumptions"] = {
      "This report combines external veraPDF results and own diagnostic observations.",
      "The report does not provide a conformance decision.",
      "The report does not replace manual accessibility review."};
  report["warnings"] = std::move(report_warnings);
  report["diagnostic_checks"] = std::move(checks);
  return report;
}

// veraPDF runs only when enabled, and a null record is compacted into its unavailable form. Only
// the in-report checks run here, so the assembly lists the analysis-only checks in
// diagnostic_checks as not executed.
Json build_mvp_diagnostic_report(const std::string &pdf_path, const DiagnosticOptions &options) {
  Json verapdf = nullptr;
  std::optional<std::string> validator_warning;
  try {
    Json record = nullptr;
    if (options.run_verapdf) {
      record = _safe_run_verapdf(pdf_path, options.keep_verapdf_xml_at);
    }
    verapdf = compact_verapdf_section(record);
  } catch (const std::exception &e) {
    validator_warning = std::string("veraPDF-Bausteinfehler: ") + e.what();
    verapdf = compact_verapdf_section(nullptr);
  }
  std::map<std::string, Json> records;
  std::set<std::string> skip; // the analysis run's own checks
  for (const auto &row : check_table()) {
    if (!row.in_report) {
      skip.insert(row.id);
    }
  }
  // The sink ignores start events and keeps records keyed by check id.
  run_diagnostic_checks(pdf_path, options, skip, [&](Json record) {
    if (record["kind"] == "record") {
      records[record["check"].get<std::string>()] = std::move(record);
    }
  });
  Json report = assemble_diagnostic_report(pdf_path, records, std::move(verapdf));
  if (validator_warning) {
    // The veraPDF warning is inserted at the front, ahead of the checks' warnings.
    report["warnings"].insert(report["warnings"].begin(), *validator_warning);
  }
  return report;
}

// Does the same extraction and summarising as check_structure_tree, with a caller-chosen text
// budget and without table diagnostics. Exceptions from the extraction propagate to the caller.
Json extract_structure_section(const std::string &pdf_path, int max_depth, int max_nodes,
                               std::optional<double> text_budget_s) {
  pdf::ExtractionOptions extract;
  extract.max_depth = max_depth;
  extract.max_nodes = max_nodes;
  extract.text_budget_s = text_budget_s;
  const pdf::ExtractionResult result = pdf::extract_structure_tree_from_pdf(pdf_path, extract);
  Json tree_summary = nullptr;
  if (result.tree) {
    try {
      tree_summary = summarize_tree(&result.tree->root);
    } catch (const std::exception &) {
      tree_summary = nullptr; // summarised again from the JSON form, with its warning
    }
  }
  return compact_structure_tree_section(extraction_to_json(result), true, &tree_summary);
}

} // namespace zelvora::services
