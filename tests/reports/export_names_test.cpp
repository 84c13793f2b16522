/*
 * Tests the naming of export files and the shared metadata block and CSV comment header. The cases
 * show how a source path is reduced to a file-name stem and how type, extension and language are
 * normalised.
 */
#include "reports/export_names.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

TEST(ExportNames, FileNames) {
  struct Case {
    std::string source, type, extension, language, expected;
  };
  // Worked cases: directories are stripped for both separators; spaces and other runs of symbols
  // become single hyphens, and leading or trailing ones are dropped. An empty type falls back to
  // the findings type, an empty extension to pdf, and ".CSV" to csv. Non-German languages add an
  // upper-case suffix, and a stem with nothing usable, such as "...", takes the fallback.
  const std::vector<Case> cases = {
      {"Bericht Mai.pdf", "befunde", "pdf", "de", "Bericht-Mai__zelvora-befunde-2026-05-28.pdf"},
      {"dokument.pdf", "strukturbaum", "pdf", "en",
       "zelvora__zelvora-structure-tree-2026-05-28_EN.pdf"},
      {"C:\\Ablage\\Zelvora-PDF.pdf", "", ".CSV", "de", "zelvora__zelvora-befunde-2026-05-28.csv"},
      {"/tmp/__Öffentlich (neu)!.pdf", "wcag", "", "de",
       "ffentlich-neu__zelvora-wcag-2026-05-28.pdf"},
      {"...", "annotiert", "pdf", "fr", "zelvora__zelvora-annotiert-2026-05-28_FR.pdf"},
      {"a.b.c.pdf", "unbekannt typ", "json", "de", "a.b.c__zelvora-unbekannt-typ-2026-05-28.json"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(zelvora_export_filename(c.source, c.type, c.extension, "2026-05-28", c.language),
              c.expected)
        << c.source;
  }
}

TEST(ExportNames, MetaBlockAndCsvHeader) {
  // The extra fields overwrite same-named keys in place, so "profile" keeps its position but takes
  // the value "Streng".
  const Json meta = zelvora_meta_block("befunde", "a.pdf", "", "Basis", {{"profile", "Streng"}});
  std::vector<std::string> keys;
  for (const auto &item : meta.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"tool", "tool_version", "tool_homepage", "export_type",
                                            "export_label", "generated_at", "pdf_name", "profile",
                                            "data_origin"}));
  EXPECT_EQ(meta["profile"], "Streng");
  EXPECT_EQ(meta["export_label"], "Befundliste");
  const std::string header = zelvora_csv_header_comment("befunde", "", "9.9", "Basis");
  EXPECT_EQ(header.rfind("# ZelvoraPDF 9.9 – Befundliste\n# Quelle: https://", 0), 0u);
  EXPECT_NE(header.find("\n# Profil: Basis\n"), std::string::npos);
  EXPECT_EQ(header.find("# Datei"), std::string::npos);
  // CR and LF are removed from the file name, so it cannot start a new header line.
  EXPECT_NE(
      zelvora_csv_header_comment("befunde", "a\r\n=1+1.pdf", "", "").find("# Datei: a=1+1.pdf\n"),
      std::string::npos);
}

} // namespace
} // namespace zelvora::services
