/*
 * Maps (unit, function) name pairs to handlers that unpack a job's JSON args and kwargs, call the
 * PDF and check routines, and return their results as JSON. Handlers read required text and
 * integer values by position, or text by name, and throw invalid_argument when one is missing.
 * Image jobs write PNG bytes to an out_path file and answer with a "written" flag plus status
 * fields rather than the bytes. The two streaming jobs report through the emit callback and return
 * null, and find_job picks a row by a linear scan of the static table.
 */
#include "job_table.hpp"

#include "pdf/annotate.hpp"
#include "pdf/figure_extractor.hpp"
#include "pdf/outline.hpp"
#include "pdf/raster.hpp"
#include "checks/contrast_check.hpp"
#include "checks/document_probes.hpp"
#include "checks/extra_checks/content_stream_checks.hpp"
#include "checks/extra_checks/link_destinations.hpp"
#include "checks/extra_checks/structure_extras.hpp"
#include "checks/extra_checks/tagged_content_out_of_bounds.hpp"
#include "checks/figure_records.hpp"
#include "checks/structure_json.hpp"
#include "pdf/tag_tree.hpp"
#include "checks/mvp_diagnostic_report.hpp"
#include "verapdf/verapdf_runner.hpp"
#include "checks/view_lookup_cache.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <climits>
#include <optional>
#include <set>
#include <stdexcept>

namespace zelvora::services {

namespace {

// A string in kwargs under the name wins over the positional slot, and a non-string value in
// either place is ignored. For example, kwargs {"pdf_path": 5} with args ["a.pdf"] yields "a.pdf".
std::string text_arg(const Json &args, const Json &kwargs, size_t index, const char *name) {
  if (kwargs.is_object() && kwargs.contains(name) && kwargs[name].is_string()) {
    return kwargs[name].get<std::string>();
  }
  if (args.is_array() && args.size() > index && args[index].is_string()) {
    return args[index].get<std::string>();
  }
  throw std::invalid_argument(std::string("missing text argument '") + name + "'");
}

// Liveness answer; both arguments are ignored.
Json run_ping(const Json &, const Json &) { return "pong"; }

Json run_render_probe(const Json &args, const Json &kwargs) {
  return probe_pdf_health(text_arg(args, kwargs, 0, "pdf_path"));
}

// Optional numeric keyword argument; null means "no limit" where the job allows it.
std::optional<double> number_kwarg(const Json &kwargs, const char *name,
                                   std::optional<double> fallback) {
  // Absent key or non-object kwargs gives the fallback.
  if (!kwargs.is_object() || !kwargs.contains(name)) {
    return fallback;
  }
  const Json &v = kwargs[name];
  // A present key holding a non-number, JSON null included, yields nullopt rather than the
  // fallback. Callers using value_or then still get their default, while text_budget_s keeps the
  // nullopt.
  return v.is_number() ? std::optional(v.get<double>()) : std::nullopt;
}

std::string run_extract_structure_tree(const Json &args, const Json &kwargs) {
  pdf::ExtractionOptions options;
  // The double is truncated by the cast, so 3.7 becomes a depth of 3.
  options.max_depth = static_cast<int>(
      number_kwarg(kwargs, "max_depth", options.max_depth).value_or(options.max_depth));
  options.max_nodes = static_cast<int>(
      number_kwarg(kwargs, "max_nodes", options.max_nodes).value_or(options.max_nodes));
  // Assigned as an optional, so an explicit null clears the default budget instead of restoring
  // it.
  options.text_budget_s = number_kwarg(kwargs, "text_budget_s", options.text_budget_s);
  // Returns ready JSON text, which is why this handler sits in the run_raw slot of its row.
  return extraction_to_json_text(
      pdf::extract_structure_tree_from_pdf(text_arg(args, kwargs, 0, "pdf_path"), options));
}

Json run_structure_section(const Json &args, const Json &kwargs) {
  // These defaults (20 levels, 50000 nodes) are local to this job; the text budget has no default
  // here.
  return extract_structure_section(
      text_arg(args, kwargs, 0, "pdf_path"),
      static_cast<int>(number_kwarg(kwargs, "max_depth", 20).value_or(20)),
      static_cast<int>(number_kwarg(kwargs, "max_nodes", 50000).value_or(50000)),
      number_kwarg(kwargs, "text_budget_s", std::nullopt));
}

Json run_safe_verapdf(const Json &args, const Json &kwargs) {
  std::optional<std::string> keep;
  // A non-string keep_xml_at is ignored, leaving no path to keep the XML at.
  if (kwargs.is_object() && kwargs.contains("keep_xml_at") && kwargs["keep_xml_at"].is_string()) {
    keep = kwargs["keep_xml_at"].get<std::string>();
  }
  return _safe_run_verapdf(text_arg(args, kwargs, 0, "pdf_path"), keep);
}

Json run_safe_pdfua2(const Json &args, const Json &kwargs) {
  return _safe_run_pdfua2(text_arg(args, kwargs, 0, "pdf_path"));
}

Json run_build_report(const Json &args, const Json &kwargs) {
  DiagnosticOptions options;
  // Only a JSON boolean overrides the DiagnosticOptions default.
  if (kwargs.is_object() && kwargs.contains("run_verapdf") && kwargs["run_verapdf"].is_boolean()) {
    options.run_verapdf = kwargs["run_verapdf"].get<bool>();
  }
  options.max_nodes = static_cast<int>(
      number_kwarg(kwargs, "max_nodes", options.max_nodes).value_or(options.max_nodes));
  return build_mvp_diagnostic_report(text_arg(args, kwargs, 0, "pdf_path"), options);
}

// Positional only, and the value must be a JSON integer; anything else throws.
int int_arg(const Json &args, size_t index, const char *name) {
  if (args.is_array() && args.size() > index && args[index].is_number_integer()) {
    return args[index].get<int>();
  }
  throw std::invalid_argument(std::string("missing integer argument '") + name + "'");
}

// Page pictures: the PNG is written to the given file (atomically), the answer says whether
// there is one and why not.
Json png_answer(const std::optional<std::string> &png, const std::string &out_path) {
  // Without a PNG nothing is written and any existing file at out_path is left untouched.
  if (png) {
    write_file_atomic(out_path, *png);
  }
  return {{"written", png.has_value()}};
}

Json run_render_page(const Json &args, const Json &) {
  // The page jobs take positional arguments only; the empty kwargs passed to text_arg make names
  // inapplicable.
  const pdf::RenderResult r = pdf::render_page_png(
      text_arg(args, {}, 0, "pdf_path"), int_arg(args, 1, "page"), int_arg(args, 2, "dpi"));
  Json answer = png_answer(r.png, text_arg(args, {}, 3, "out_path"));
  // These fields are copied whether or not rendering succeeded.
  answer["error"] = r.error;
  answer["out_of_range"] = r.out_of_range;
  answer["last_index"] = r.last_index;
  return answer;
}

Json run_page_image(const Json &args, const Json &) {
  const pdf::ImageResult r = pdf::extract_image_png_by_name(
      text_arg(args, {}, 0, "pdf_path"), int_arg(args, 1, "page"), text_arg(args, {}, 2, "name"));
  Json answer = png_answer(r.png, text_arg(args, {}, 3, "out_path"));
  // The text is looked up by the failure enum's numeric value, so this order has to follow that
  // enum's declaration.
  static const char *kinds[] = {"none", "unreadable", "page_out_of_range", "not_on_page",
                                "decode_failed"};
  answer["failure"] = kinds[static_cast<int>(r.failure)];
  answer["error"] = r.error;
  return answer;
}

Json run_figure_preview(const Json &args, const Json &) {
  return png_answer(pdf::extract_page_image(text_arg(args, {}, 0, "pdf_path"),
                                            int_arg(args, 1, "page"), int_arg(args, 2, "index")),
                    text_arg(args, {}, 3, "out_path"));
}

// The page image of that name (extension and case ignored), by its position in the page's list.
Json run_structure_figure(const Json &args, const Json &) {
  const std::string pdf_path = text_arg(args, {}, 0, "pdf_path");
  const int page = int_arg(args, 1, "page");
  std::string wanted = text_arg(args, {}, 2, "name");
  // Only the part after the last dot is cut, so "a.b.png" becomes "a.b" and a name without a dot
  // stays whole.
  if (const size_t dot = wanted.rfind('.'); dot != std::string::npos) {
    wanted.erase(dot);
  }
  wanted = ascii_lower(wanted);
  // The index of the first matching name is passed to extract_page_image, which relies on both
  // using the same image order for the page.
  const auto names = pdf::page_image_names(pdf_path, page);
  for (size_t i = 0; i < names.size(); ++i) {
    std::string name = names[i];
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) {
      name.erase(dot);
    }
    if (ascii_lower(name) == wanted) {
      return png_answer(pdf::extract_page_image(pdf_path, page, static_cast<int>(i)),
                        text_arg(args, {}, 3, "out_path"));
    }
  }
  // No name matched: nothing is written.
  return {{"written", false}};
}

// What the self-contained tag-tree page takes from the PDF itself (args: pdf_path, out_path):
// the outline as {level, title} and, with kwargs "with_images", every page image. The image
// bytes go one after another into out_path (written only when there are any); the answer
// names each by page, name, offset and length.
Json run_structure_html_extras(const Json &args, const Json &kwargs) {
  const std::string pdf_path = text_arg(args, kwargs, 0, "pdf_path");
  const std::string out_path = text_arg(args, kwargs, 1, "out_path");
  Json bookmarks = Json::array();
  for (const pdf::OutlineEntry &entry : pdf::read_outline_entries(pdf_path)) {
    bookmarks.push_back({{"level", entry.level}, {"title", sanitize_utf8(entry.title)}});
  }
  Json images = Json::array();
  // Only a JSON true enables images; values such as 1 or "yes" do not.
  if (json_member(kwargs, "with_images") == true) {
    std::string blob;
    for (const pdf::PageImage &image : pdf::extract_all_page_images(pdf_path)) {
      // The offset is taken before the bytes are appended, so it marks each image's start: PNGs of
      // 100 and 50 bytes get offsets 0 and 100.
      images.push_back({{"page", image.page},
                        {"name", image.name},
                        {"offset", blob.size()},
                        {"length", image.png.size()}});
      blob += image.png;
    }
    // With no image bytes, no file is created at out_path.
    if (!blob.empty()) {
      write_file_atomic(out_path, blob);
    }
  }
  return {{"bookmarks", std::move(bookmarks)}, {"images", std::move(images)}};
}

Json run_page_thumb(const Json &args, const Json &) {
  return png_answer(
      pdf::render_page_thumb(text_arg(args, {}, 0, "pdf_path"), int_arg(args, 1, "page")),
      text_arg(args, {}, 2, "out_path"));
}

// A copy of the PDF (args: pdf_path, out_path) with the notes of kwargs "overview" (text) and
// "notes" (list of {page, text}); entries of another shape are skipped.
Json run_annotate(const Json &args, const Json &kwargs) {
  std::vector<pdf::PageNote> notes;
  const Json &list = json_member(kwargs, "notes");
  // A missing or non-array "notes" is treated as an empty list.
  for (const Json &note : list.is_array() ? list : Json::array()) {
    const Json &page = json_member(note, "page");
    const Json &text = json_member(note, "text");
    if (page.is_number_integer() && text.is_string()) {
      // The page is clamped to 0..INT_MAX before narrowing to int, so -3 becomes 0 and an
      // oversized number becomes INT_MAX.
      const long long number = page.get<long long>();
      notes.push_back(
          {static_cast<int>(std::clamp<long long>(number, 0, INT_MAX)), text.get<std::string>()});
    }
  }
  const Json &overview = json_member(kwargs, "overview");
  const pdf::AnnotateOutcome outcome = pdf::write_annotated_copy(
      text_arg(args, kwargs, 0, "pdf_path"), text_arg(args, kwargs, 1, "out_path"),
      overview.is_string() ? overview.get<std::string>() : std::string(), notes);
  // Indexed by the failure enum's numeric value; the order must follow that enum.
  static const char *kinds[] = {"none",       "not_found", "needs_password",
                                "unreadable", "no_pages",  "write_failed"};
  return {{"written", outcome.ok()},
          {"failure", kinds[static_cast<int>(outcome.failure)]},
          {"error", outcome.error},
          {"notes_written", outcome.notes_written},
          {"notes_left_out", outcome.notes_left_out}};
}

Json run_diagnose(const Json &args, const Json &kwargs) {
  return diagnose_pdf(text_arg(args, kwargs, 0, "pdf_path"));
}

Json run_view_lookup(const Json &args, const Json &kwargs) {
  return build_view_lookup_cache(text_arg(args, kwargs, 0, "pdf_path"),
                                 text_arg(args, kwargs, 1, "xml_path"));
}

// Converts each finding with its own to_json; an empty list gives [].
template <class Finding> Json findings_json(const std::vector<Finding> &findings) {
  Json out = Json::array();
  for (const Finding &finding : findings) {
    out.push_back(finding.to_json());
  }
  return out;
}

// The extra checks by runner key: each gives its list of finding records.
const std::vector<std::pair<std::string, std::function<Json(const std::string &, const Json &)>>> &
extra_check_functions() {
  using Run = std::function<Json(const std::string &, const Json &)>;
  // Adapts a check that takes only the path, dropping the kwargs.
  const auto records = [](auto check) -> Run {
    return [check](const std::string &path, const Json &) { return findings_json(check(path)); };
  };
  // Built once on first use; keys are matched by a linear search, and intra_doc is the only check
  // that reads kwargs.
  static const std::vector<std::pair<std::string, Run>> table = {
      {"intra_doc",
       [](const std::string &path, const Json &kwargs) {
         return findings_json(check_intra_document_destinations(
             path, json_truthy(json_member(kwargs, "with_text_context"))));
       }},
      {"toci_link_target", records(check_toci_link_targets)},
      {"toci_destination_accuracy",
       records([](const std::string &path) { return check_toci_destination_accuracy(path); })},
      {"tagged_content_out_of_bounds",
       records([](const std::string &path) { return check_tagged_content_out_of_bounds(path); })},
      {"toci_without_link", records(check_toci_without_link)},
      {"figure_placement", records(check_figure_placement_attribute)},
      {"container_in_link", records(check_container_in_link)},
      {"link_placement", records(check_link_placement)},
      {"l_in_p", records(check_l_in_p)},
      {"span_in_caption", records(check_span_in_caption)},
      {"figure_with_substructure", records(check_figure_with_substructure)},
      {"annotation_contents", records(check_annotation_contents)},
      {"note_reference", records(check_note_reference_linking)},
      {"duplicate_mcid", records(check_duplicate_mcid)},
      {"content_stream_syntax", records(check_content_stream_syntax)},
      {"form_color_without_cs", records(check_form_color_without_cs)},
      {"mcid_reference_without_content", records(check_mcid_reference_without_content)},
  };
  return table;
}

// The extra checks named in kwargs "checks", one after another in this process (they share the
// opened document, its structure walk and page passes): a start record as each begins, then its
// findings (or its error).
Json run_extra_checks_job(const Json &args, const Json &kwargs, const JobEmit &emit) {
  const std::string path = text_arg(args, kwargs, 0, "pdf_path");
  const Json &wanted = json_member(kwargs, "checks");
  // A missing or non-array "checks" runs nothing, and a key listed twice runs twice.
  for (const Json &key : wanted.is_array() ? wanted : Json::array()) {
    if (!key.is_string()) {
      continue;
    }
    const auto &table = extra_check_functions();
    const auto it =
        std::find_if(table.begin(), table.end(), [&](const auto &row) { return row.first == key; });
    // The start record is sent even for an unknown key, so each string key gets a start and then
    // exactly one record.
    emit({{"kind", "start"}, {"check", key}});
    if (it == table.end()) {
      emit({{"kind", "record"}, {"check", key}, {"error", "unbekannte Prüfung"}});
      continue;
    }
    // An exception from one check becomes its error record and the loop goes on to the next key.
    try {
      emit({{"kind", "record"}, {"check", key}, {"findings", it->second(path, kwargs)}});
    } catch (const std::exception &e) {
      emit({{"kind", "record"}, {"check", key}, {"error", e.what()}});
    }
  }
  // Results reach the caller only through emit.
  return nullptr;
}

} // namespace

Json run_diagnostic_checks_job(const Json &args, const Json &kwargs, const JobEmit &emit,
                               const std::function<void(const std::string &)> &before_check) {
  DiagnosticOptions options;
  // This job never runs veraPDF, whatever the kwargs say.
  options.run_verapdf = false;
  options.max_nodes = static_cast<int>(
      number_kwarg(kwargs, "max_nodes", options.max_nodes).value_or(options.max_nodes));
  // Non-string ids are ignored and duplicates collapse in the set.
  std::set<std::string> skip;
  if (const Json &list = json_member(kwargs, "skip"); list.is_array()) {
    for (const Json &id : list) {
      if (id.is_string()) {
        skip.insert(id.get<std::string>());
      }
    }
  }
  run_diagnostic_checks(text_arg(args, kwargs, 0, "pdf_path"), options, skip, emit, before_check);
  return nullptr;
}

const JobTable &default_job_table() {
  // Rows with a null run use their run_raw or run_stream slot instead. The diagnostic row wraps
  // the streaming job because the three-parameter StreamJobFunction cannot pass before_check,
  // which then stays null.
  static const JobTable table = {
      {"worker", "ping", run_ping},
      {"render_probe", "probe_pdf_health", run_render_probe},
      {"mvp_diagnostic_report", "_safe_run_verapdf", run_safe_verapdf},
      {"mvp_diagnostic_report", "_safe_run_pdfua2", run_safe_pdfua2},
      {"mvp_diagnostic_report", "build_mvp_diagnostic_report", run_build_report},
      {"mvp_diagnostic_report", "run_diagnostic_checks", nullptr, nullptr,
       [](const Json &args, const Json &kwargs, const JobEmit &emit) {
         return run_diagnostic_checks_job(args, kwargs, emit);
       }},
      {"mvp_diagnostic_report", "build_view_lookup_cache", run_view_lookup},
      {"page_images", "render_page", run_render_page},
      {"page_images", "page_image", run_page_image},
      {"figure_extractor", "figure_preview", run_figure_preview},
      {"figure_extractor", "structure_figure", run_structure_figure},
      {"figure_extractor", "page_thumb", run_page_thumb},
      {"figure_extractor", "structure_html_extras", run_structure_html_extras},
      {"figure_extractor", "diagnose_pdf", run_diagnose},
      {"annotated_pdf", "write_annotated_copy", run_annotate},
      {"tag_tree", "extract_structure_tree_from_pdf", nullptr, run_extract_structure_tree},
      {"structure_text_fill", "extract_structure_section", run_structure_section},
      {"extra_checks", "run_extra_checks", nullptr, nullptr, run_extra_checks_job},
      {"contrast_check", "check_pdf_contrast",
       [](const Json &args, const Json &kwargs) {
         // The dpi falls back to CONTRAST_RENDER_DPI both when absent and when not a number.
         return wcag_record(
             text_arg(args, kwargs, 0, "pdf_path"),
             number_kwarg(kwargs, "dpi", CONTRAST_RENDER_DPI).value_or(CONTRAST_RENDER_DPI));
       }},
  };
  return table;
}

const JobRow *find_job(const JobTable &table, const std::string &unit,
                       const std::string &function) {
  // With duplicate rows, the first match wins; an unknown pair gives nullptr.
  for (const auto &row : table) {
    if (row.unit == unit && row.function == function) {
      return &row;
    }
  }
  return nullptr;
}

} // namespace zelvora::services
