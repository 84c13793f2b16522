// The findings report PDF of a check with 10 000 findings over every section, with a
// documented manual check: time to build it (median of 5 after one warm-up, in this process)
// and the process's peak memory. Budget: < 10 s and < 300 MiB. With a path as argument, the
// report is also written there (to look at it, or to validate it).
#include "reports/findings_report.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace zelvora::services;

namespace {

FindingsReportInput ten_thousand_findings() {
  FindingsReportInput in;
  in.file_name = "Langes Dokument mit vielen Befunden.pdf";
  in.section_order = {"pdfua", "wcag", "level_3", "level_2", "level_1", "strict", "extra"};
  in.compliance = false;
  in.profile_label = "Streng";
  const char *severities[] = {"fehler", "hinweis", "noch_offen"};
  for (int n = 0; n < 10000; ++n) {
    const std::string &section = in.section_order[n % in.section_order.size()];
    std::string title = "Befund " + std::to_string(n) + ": Abbildung ohne Alternativtext";
    if (n % 10 == 0) {
      title += " in einer Tabelle, deren Zellen keine Überschriften zugeordnet sind";
    }
    in.rows[section].push_back({title, severities[n % 3], n % 17});
  }
  for (int i = 0; i < 40; ++i) {
    in.manual_checks.push_back({"S1-MAN-" + std::to_string(i),
                                "Prüfschritt " + std::to_string(i),
                                i % 3 ? "passed" : "failed",
                                "Kommentar der Prüfperson\n\nZweite Zeile",
                                {{"a", "Teilaspekt A", "passed"}, {"b", "Teilaspekt B", ""}}});
  }
  in.audit_notes = "Notizen zur Prüfung\n\nZweiter Absatz";
  return in;
}

} // namespace

int main(int argc, char **argv) {
  const FindingsReportInput input = ten_thousand_findings();
  const std::string first = build_pdf_report(input); // warm-up: fonts, locale texts, the profile
  if (argc > 1) {
    std::ofstream(argv[1], std::ios::binary) << first;
  }
  size_t bytes = first.size();
  std::vector<double> seconds;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    bytes = build_pdf_report(input).size();
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  const double median = seconds[seconds.size() / 2];
  std::printf("findings report, 10000 findings: %.2f s (median of 5), %.1f MiB peak, %zu bytes\n",
              median, peak_mib, bytes);
  const bool ok = median < 10.0 && peak_mib < 300.0;
  std::printf("budget < 10 s and < 300 MiB: %s\n", ok ? "met" : "MISSED");
  return ok ? 0 : 1;
}
