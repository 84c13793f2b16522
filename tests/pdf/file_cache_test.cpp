// The lookups that keep what they read per file: a file replaced under the same path (same
// size, or the same time) is read afresh, never served from what the old file gave.
#include "pdf/content_item_text_extractor.hpp"
#include "pdf/figure_extractor.hpp"
#include "pdf/mcid_text_resolver.hpp"
#include "pdf/page_text_resolver.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::pdf {
namespace {

namespace fs = std::filesystem;

// One page; MCID 0 shows `word` (three letters) inside a structure element of type `type`
// (six letters), so that both versions of the file have the same size.
std::string pdf_with(const std::string &type, const std::string &word) {
  return test::make_tagged_pdf(
      [&](test::PdfBuilder &b, int page) {
        const int element = b.add("<< /Type /StructElem /S /" + type + " /Pg " +
                                  std::to_string(page) + " 0 R /K 0 >>");
        return std::to_string(element) + " 0 R";
      },
      "BT /F1 12 Tf 72 720 Td /Span <</MCID 0>> BDC (" + word + ") Tj EMC ET");
}

struct Seen {
  std::string mcid_text;
  std::string run_text;
  size_t figures;
  bool operator==(const Seen &) const = default;
};

Seen read_all(const fs::path &file) {
  const std::string path = file.string();
  const auto texts = collect_mcid_texts(path, 1);
  const auto runs = page_runs(path, 1);
  return {texts.count(0) ? texts.at(0) : "", runs.empty() ? "" : runs.front().second,
          _build_figure_index(path).size()};
}

TEST(FileCaches, AFileReplacedUnderItsPathIsReadAfresh) {
  test::TempDir dir;
  const fs::path file = dir.path() / "ersetzt.pdf";
  test::write_text(file, pdf_with("Figure", "Alt"));
  const Seen old_file{"Alt", "Alt", 1};
  ASSERT_EQ(read_all(file), old_file);
  EXPECT_EQ(extract_content_type_for_mcid(file.string(), 1, 0), "text");
  const auto written = fs::last_write_time(file);
  const auto size = fs::file_size(file);

  // Same size, later time.
  test::write_text(file, pdf_with("Formel", "Neu"));
  ASSERT_EQ(fs::file_size(file), size);
  fs::last_write_time(file, written + std::chrono::seconds(2));
  EXPECT_EQ(read_all(file), (Seen{"Neu", "Neu", 0}));

  // Other size, same time as the first version.
  test::write_text(file, pdf_with("Figure", "Anders"));
  fs::last_write_time(file, written);
  EXPECT_EQ(read_all(file), (Seen{"Anders", "Anders", 1}));
}

} // namespace
} // namespace zelvora::pdf
