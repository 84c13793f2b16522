// The three views of a check with 10 000 findings across every card producer (4 000 failed
// validator checks, the rest from the structure, level, contrast, level-1, extra-check and
// tag-nesting sections), each built from its cached report, against reading and parsing that
// report. Budget: each view (build, write as JSON) <= 3x reading and parsing the report. The
// report is the long generated document's (its structure tree is large).
#include "reports/status_report.hpp"
#include "services/analysis_run.hpp"
#include "services/background_tasks.hpp"
#include "services/check_store.hpp"
#include "views/check_views.hpp"
#include "services/progress_store.hpp"
#include "views/structure_view.hpp"
#include "services/subprocess_worker.hpp"
#include "util/files.hpp"
#include "util/json.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace zelvora;
using namespace zelvora::services;

namespace {

// No warm-up here: all `times` runs are counted, sorted, and the middle one is taken (index 2 for
// the default 5).
double median_seconds(const std::function<void()> &run, int times = 5) {
  std::vector<double> seconds;
  for (int i = 0; i < times; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

// 40 rules with `per_rule` failures each, spread over the document's pages and kinds of context.
std::string failures_xml(int pages, int per_rule) {
  // Four templates that the 40 rules cycle through; only the clause (r[0]) and the message (r[2])
  // are written, and the test number comes from rule / 4 + 1.
  const char *rules[][3] = {
      {"7.1", "3", "Content shall be marked as Artifact or tagged as real content"},
      {"7.18.1", "2",
       "An annotation (except Widget annotations or hidden annotations) shall have Contents"},
      {"7.21.4.1", "1", "The font program is not embedded"},
      {"7.2", "29", "Natural language is not appropriate"}};
  std::string xml =
      R"(<?xml version="1.0" encoding="utf-8"?><report><jobs><job><validationReport isCompliant="false"><details>)";
  int n = 0;
  // 40 rules × per_rule checks each; with per_rule 100 that gives the 4 000 failed validator
  // checks. n runs across all rules, so the pages keep cycling from one rule to the next.
  for (int rule = 0; rule < 40; ++rule) {
    const auto &r = rules[rule % 4];
    xml += std::string(R"(<rule specification="ISO 14289-1:2014" clause=")") + r[0] +
           R"(" testNumber=")" + std::to_string(rule / 4 + 1) +
           R"(" status="failed" failedChecks=")" + std::to_string(per_rule) +
           R"("><description>x</description>)";
    for (int i = 0; i < per_rule; ++i, ++n) {
      // The page index in the context path is 0-based, and its object number is 1000 + page.
      const int page = n % pages;
      std::string context = "root/document[0]/pages[" + std::to_string(page) + "](" +
                            std::to_string(1000 + page) + " 0 obj PDPage)";
      // Template 1 gets an annotation context, template 2 a font behind an operator, and the rest
      // a bare operator.
      if (rule % 4 == 1) {
        context += "/annots[" + std::to_string(i % 7) + "](9 0 obj PDAnnot)";
      } else if (rule % 4 == 2) {
        context += "/contentStream[0](7 0 obj PDContentStream)/operators[" + std::to_string(i) +
                   "]/font[0](ABCDEF+Arial-Bold)";
      } else {
        context +=
            "/contentStream[0](7 0 obj PDContentStream)/operators[" + std::to_string(i) + "]";
      }
      xml += R"(<check status="failed"><context>)" + context + "</context><errorMessage>" + r[2] +
             "</errorMessage></check>";
    }
    xml += "</rule>";
  }
  return xml + "</details></validationReport></job></jobs></report>";
}

// Raw findings for every other card producer, written into the cached report as the analysis
// and the background merge would: 6 000 in all.
void add_producer_findings(Json &report, int pages) {
  // Maps a running index to a 1-based page that cycles through the document.
  const auto page = [&](int i) { return i % pages + 1; };
  const auto list = [](int n, const std::function<Json(int)> &make) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) {
      out.push_back(make(i));
    }
    return out;
  };
  // Counts add up to 6 000: 4 405 in these sections, 1 000 contrast findings and 595 extra checks.
  Json &sections = report["mvp_report"]["sections"];
  const auto findings = [](Json items) { return Json{{"available", true}, {"findings", items}}; };
  sections["table_header_findings"] = findings(list(600, [&](int i) {
    // i / 30 and i % 30 make 20 tables of 30 header cells each.
    return Json{
        {"table_index", i / 30}, {"page", page(i)}, {"row_index", 0}, {"col_index", i % 30}};
  }));
  sections["tables_without_th_header"] = findings(list(200, [&](int i) {
    return Json{{"table_index", i}, {"page", page(i)}, {"row_count", 4}, {"sample_text", "Zelle"}};
  }));
  sections["figure_bbox_findings"] = findings(list(200, [&](int i) {
    return Json{{"page", page(i)}, {"alt_text", "Abbildung " + std::to_string(i)}};
  }));
  sections["parent_tree_findings"] = findings(list(200, [&](int i) {
    return Json{{"page", page(i)},
                {"message_de", "ParentTree-Eintrag zeigt auf das falsche Element"}};
  }));
  sections["bmuv_figure_container_check"] = findings(list(2005, [&](int i) {
    return Json{{"kind", "missing_container"},
                {"figure_page", page(i)},
                {"parent_type", "Sect"},
                {"caption_text", "Abbildung " + std::to_string(i) + ": Lageplan"},
                {"caption_position", "below"}};
  }));
  sections["bmuv_toc_link_check"] = {
      {"available", true},
      {"toc_present", true},
      {"toci_without_link", list(200, [&](int i) {
         return Json{{"page", 2}, {"text", "Kapitel " + std::to_string(i)}};
       })}};
  sections["tag_nesting_validation"] = {
      {"available", true},
      {"violations", list(500, [&](int i) {
         return Json{{"rule_id", "rule_" + std::to_string(i % 5)},
                     {"page", page(i)},
                     {"tag", "LI"},
                     {"parent_tag", "P"},
                     {"structure_path", "Document/Sect[" + std::to_string(i) + "]/P[1]/LI[1]"},
                     {"element_text", "Punkt"}};
       })}};
  sections["s1_text_extra_text"] = findings(list(500, [&](int i) {
    return Json{{"kind", "actual_text"},
                {"page", page(i)},
                {"role", "Span"},
                {"text_preview", "Original"},
                {"visible_text", "Sichtbar"}};
  }));
  // Replaces the whole "wcag" entry with 1 000 contrast findings in two grey shades.
  report["wcag"] = {{"enabled", true}, {"findings", list(1000, [&](int i) {
                                          return Json{{"fg_hex", i % 2 ? "#777777" : "#999999"},
                                                      {"bg_hex", "#FFFFFF"},
                                                      {"ratio", 3.2},
                                                      {"page", page(i)},
                                                      {"text_snippet", "Grauer Text"}};
                                        })}};
  Json extras = Json::object();
  const auto extra = [](Json items) { return Json{{"enabled", true}, {"findings", items}}; };
  extras["intra_document_destinations"] = extra(list(200, [&](int i) {
    return Json{{"page", page(i)},
                {"link_text", "siehe Kapitel"},
                {"is_in_toc", i % 2 == 0},
                {"target_page", page(i + 1)}};
  }));
  extras["l_in_p"] = extra(list(100, [&](int i) {
    return Json{{"page", page(i)}, {"element", "L"}, {"structure_path", "Document/P[1]/L[1]"}};
  }));
  extras["duplicate_mcid"] = extra(list(100, [&](int i) {
    return Json{{"page", page(i)}, {"mcid", i}, {"count", 2}};
  }));
  extras["mcid_reference_without_content"] = extra(list(100, [&](int i) {
    return Json{{"page", page(i)}, {"mcid", i}, {"tag_path", "Document/P[2]"}};
  }));
  extras["annotation_contents"] = extra(list(95, [&](int i) {
    return Json{{"page", page(i)}, {"subtype", "Link"}, {"annot_index", i}};
  }));
  report["extra_recommendations"] = extras;
}

} // namespace

// argv[0] is made absolute and the build directory is taken two levels up. When the generated long
// document is absent, the test fixture is used instead.
int main(int, char **argv) {
  const fs::path build = fs::absolute(argv[0]).parent_path().parent_path();
  fs::path pdf = build / "bench" / "long_document" / "long.pdf";
  if (!fs::is_regular_file(pdf)) {
    pdf = build.parent_path() / "tests" / "fixtures" / "tagged_report.pdf";
  }
  const fs::path home =
      fs::temp_directory_path() / ("zelvora-bench-views-" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  // Analysis runs through the separate worker binary in the build directory.
  set_worker_executable(build / "zelvora-worker");

  ProgressStore progress;
  BackgroundTasks tasks;
  CheckStore::Options options;
  options.dir = home / "uploads";
  CheckStore store(options, progress, tasks, _analyze_pdf);
  // The upload directory is created before the PDF is copied into it under the fixed id.
  store._ensure_dir();
  const std::string id = "benchviews0001";
  fs::copy_file(pdf, store._pdf_path(id));
  std::printf("analysing %s ...\n", pdf.filename().c_str());
  // Runs the real analysis, which writes the cached report. page_count defaults to 1 and is
  // clamped to at least 1, so the `% pages` steps never divide by zero.
  const Json analysed = store.analyze(id);
  const int pages = std::max(1, analysed.value("page_count", 1));
  // Replaces the validator XML with the synthetic one: 40 rules × 100 = 4 000 failures.
  write_file_atomic(store._verapdf_xml_path(id), failures_xml(pages, 100));
  {
    // The report is read, extended and written back in its own scope, so this copy is gone before
    // timing starts.
    Json report = *parse_json(*read_file(store._report_path(id)));
    add_producer_findings(report, pages);
    write_file_atomic(store._report_path(id), dump_json(report));
  }

  Json cached;
  // The baseline is reading and parsing the enlarged report, median of 5; each view is measured
  // against it.
  const double load =
      median_seconds([&] { cached = *parse_json(*read_file(store._report_path(id))); });
  const ChecksText de("de");
  struct View {
    const char *name;
    std::function<std::string()> build;
  };
  const std::vector<View> views = {
      {"overview", [&] { return dump_json(_build_overview(cached, store, de).to_json()); }},
      {"findings", [&] { return dump_json(_build_findings(cached, store, de).to_json()); }},
      {"structure", [&] { return dump_json(_build_structure(cached, de).to_json()); }},
  };
  const auto report_bytes = fs::file_size(store._report_path(id));
  std::printf("cached report %.1f MB: read and parse %.3f s\n", report_bytes / 1e6, load);
  // Built once outside the timing, only to print the card and occurrence totals.
  const Json findings = _build_findings(cached, store, de).to_json();
  std::printf("findings: %lld cards, %lld occurrences\n",
              findings["total_finding_types"].get<long long>(),
              findings["total_instances"].get<long long>());
  bool ok = true;
  for (const View &v : views) {
    size_t bytes = 0;
    const double seconds = median_seconds([&] { bytes = v.build().size(); });
    // ok stays true only if every view is within 3× the baseline.
    const double ratio = seconds / load;
    ok = ok && ratio <= 3.0;
    std::printf("%-9s %.3f s (%.1f MB), ratio %.2fx (budget <= 3x)\n", v.name, seconds, bytes / 1e6,
                ratio);
  }
  // The status report of the same check, its first-page picture already in the page cache
  // after the first run. Budget: under 1 s.
  for (const std::string type : {"pdfua", "wcag"}) {
    size_t bytes = 0;
    const double seconds = median_seconds([&] {
      // Resolving the report arguments from the cached report is inside the timed part.
      bytes = build_status_report_pdf(_resolve_report_args(cached, store, id, type, "de")).size();
    });
    ok = ok && seconds < 1.0;
    std::printf("status report %-5s %.3f s (%.0f KB) (budget < 1 s)\n", type.c_str(), seconds,
                bytes / 1e3);
  }
  // The temporary HOME is removed before the verdict is printed, whatever the result.
  fs::remove_all(home);
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
