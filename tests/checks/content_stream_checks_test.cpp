#include "checks/extra_checks/content_stream_checks.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

std::string content_stream(const std::string &data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Pages, each with its content streams and resources (the inside of /Resources << >>).
struct PageSpec {
  std::vector<std::string> streams;
  std::string resources;
};

fs::path write_pages(const test::TempDir &dir, const std::string &name,
                     const std::vector<PageSpec> &pages,
                     const std::function<std::string(test::PdfBuilder &)> &shared = {}) {
  test::PdfBuilder b;
  const int cat = b.add("");
  const int tree = b.add("");
  const std::string extra = shared ? shared(b) : "";
  std::string kids;
  for (const PageSpec &spec : pages) {
    std::string contents;
    for (const std::string &data : spec.streams) {
      contents += std::to_string(b.add(content_stream(data))) + " 0 R ";
    }
    const int page = b.add("<< /Type /Page /Parent " + std::to_string(tree) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << " + spec.resources + " " +
                           extra + " >> /Contents [" + contents + "] >>");
    kids += std::to_string(page) + " 0 R ";
  }
  b.set(tree, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                  " >>");
  b.set(cat, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  const fs::path path = dir.path() / name;
  test::write_text(path, b.build(cat));
  return path;
}

TEST(ContentStreamChecks, OperatorBalancePerPage) {
  test::TempDir dir;
  const fs::path path = write_pages(
      dir, "syntax.pdf",
      {{{"/P <</MCID 0>> BDC /P <</MCID 1>> BDC EMC"}, ""},     // page 1: emc 2 against 1
       {{"q BT /F1 12 Tf (a) Tj", "ET Q"}, ""},                 // page 2: split, balanced
       {{"q q Q BT ET BT"}, ""},                                 // page 3: bt_et and q_q
       {{"/Span BMC (EMC is text, not an operator) Tj EMC"}, ""}}); // page 4: balanced
  const auto found = check_content_stream_syntax(path.string());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].to_json(),
            Json({{"page", 1}, {"issue", "emc"}, {"open_count", 2}, {"close_count", 1}}));
  EXPECT_EQ(found[1].page, 3);
  EXPECT_EQ(found[1].issue, "bt_et");
  EXPECT_EQ(found[2].issue, "q_q");
  EXPECT_EQ(found[2].open_count, 2);
  EXPECT_EQ(found[2].close_count, 1);
  EXPECT_TRUE(check_content_stream_syntax((dir.path() / "fehlt.pdf").string()).empty());
}

TEST(ContentStreamChecks, WordCountForStreamsTheTokeniserRejects) {
  const OperatorCounts n = count_operator_words("BDC /EMC (BT) 1q q EMC <ET> .Q -Q Q");
  EXPECT_EQ(n.bdc, 1);
  EXPECT_EQ(n.emc, 1);
  EXPECT_EQ(n.bt + n.et, 0);
  EXPECT_EQ(n.q, 1);
  EXPECT_EQ(n.Q, 1);
}

TEST(ContentStreamChecks, DuplicateMcidsPerPageInlineOrNamed) {
  test::TempDir dir;
  const fs::path path = write_pages(
      dir, "mcid.pdf",
      {{{"/P <</MCID 3>> BDC EMC /P <</MCID 3>> BDC EMC /P /MC0 BDC EMC /P <</MCID 1>> BDC EMC"},
        "/Properties << /MC0 << /MCID 1 >> >>"},
       {{"/P <</MCID 3>> BDC EMC"}, ""}}); // the same MCID on another page is fine
  const auto found = check_duplicate_mcid(path.string());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].to_json(), Json({{"page", 1}, {"mcid", 1}, {"count", 2}}));
  EXPECT_EQ(found[1].to_json(), Json({{"page", 1}, {"mcid", 3}, {"count", 2}}));
}

TEST(ContentStreamChecks, FormColourWithoutColourSpaceOncePerForm) {
  test::TempDir dir;
  int plain = 0;
  const fs::path path = write_pages(
      dir, "forms.pdf",
      {{{"q Q"}, ""}, {{"/Fx0 Do /Fx1 Do /Fx2 Do"}, ""}, {{"/Fx0 Do"}, ""}},
      [&](test::PdfBuilder &b) {
        const auto form = [&](const std::string &data) {
          return b.add("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Length " +
                       std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
        };
        plain = form("0 0 1 sc 0 0 10 10 re f /P0 scn 1 0 0 0 SCN");
        const int managed = form("/CS0 cs 0 0 1 sc");
        const int pattern = form("/P0 scn");
        return "/XObject << /Fx0 " + std::to_string(plain) + " 0 R /Fx1 " +
               std::to_string(managed) + " 0 R /Fx2 " + std::to_string(pattern) + " 0 R >>";
      });
  const auto found = check_form_color_without_cs(path.string());
  ASSERT_EQ(found.size(), 1u);
  // Every page shares the resources: the form is first met on page 1.
  EXPECT_EQ(found[0].to_json(), Json({{"page", 1},
                                      {"xobject_id", plain},
                                      {"op_count", 2},
                                      {"notes", Json::object()}}));
}

} // namespace
} // namespace zelvora::services
