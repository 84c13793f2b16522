// Pages past their decoding budget: every reader refuses them quickly and names the object.
#include "bomb_pdfs.hpp"
#include "pdf/content.hpp"
#include "pdf/decode_budget.hpp"
#include "pdf/raster.hpp"
#include "pdf/render_probe.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::pdf {
namespace {

namespace fs = std::filesystem;

// Unwraps the variant from Document::open: the document on success, nullptr when the variant holds
// the error alternative.
std::unique_ptr<Document> open_doc(const fs::path &path) {
  auto opened = Document::open(path.string());
  auto *doc = std::get_if<std::unique_ptr<Document>>(&opened);
  return doc ? std::move(*doc) : nullptr;
}

// Each generated bomb is written to a temp file. The guard, the content reader, the renderer and
// the health probe must then all refuse page 1 with one and the same message.
TEST(DecodeBudget, EveryBombIsRefusedByEveryReaderNamingItsObject) {
  test::TempDir dir;
  for (const test::BombPdf &bomb : test::bomb_pdfs()) {
    SCOPED_TRACE(bomb.name);
    const fs::path path = dir.path() / (bomb.name + ".pdf");
    test::write_text(path, bomb.bytes);
    // Every bomb stays under 400 KiB on disk, so the excess lies in what decoding would produce,
    // not in the size of the file.
    EXPECT_LT(bomb.bytes.size(), 400u * 1024);

    auto doc = open_doc(path);
    ASSERT_TRUE(doc);
    // DecodeGuard checks page 1 against the decoding budget; a violation carries the page, the
    // object number and a message.
    DecodeGuard guard(*doc);
    const auto violation = guard.check_page(1);
    ASSERT_TRUE(violation);
    EXPECT_EQ(violation->page, 1);
    EXPECT_EQ(violation->objnum, bomb.object);
    // Two message forms are accepted: one that starts with the page and the object reference, and
    // one that carries the reference in parentheses.
    EXPECT_EQ(
        violation->message.rfind("Seite 1: Objekt " + std::to_string(bomb.object) + " 0", 0) == 0 ||
            violation->message.find("(Objekt " + std::to_string(bomb.object) + " 0)") !=
                std::string::npos,
        true)
        << violation->message;
    EXPECT_NE(violation->message.find(bomb.what), std::string::npos) << violation->message;
    // Asked again (a later reader of the same page), the answer is the same.
    EXPECT_EQ(guard.check_page(1)->message, violation->message);

    std::string error;
    auto reader = ContentReader::open(path.string(), &error);
    ASSERT_TRUE(reader) << error;
    const PageContent content = reader->read_page(1);
    // The content reader flags over_budget and reuses the guard's message as its error, so every
    // reader words the refusal the same way.
    EXPECT_TRUE(content.over_budget);
    EXPECT_FALSE(content.ok);
    EXPECT_EQ(content.error, violation->message);

    // Rendering fails with the same message. The probe still finds the file loadable, lists page 1
    // as the only failed page and reports the message once as a decode warning.
    EXPECT_EQ(render_page_png(path.string(), 1, 72).error, violation->message);
    const RenderHealth health = probe_render_health(path.string());
    EXPECT_TRUE(health.loadable);
    ASSERT_EQ(health.pages_failed.size(), 1u);
    EXPECT_EQ(health.pages_failed[0].error, violation->message);
    EXPECT_EQ(health.decode_warnings, std::vector<std::string>{violation->message});
  }
}

// Real files of many producers stay far inside the budget, annotations included.
TEST(DecodeBudget, OrdinaryFilesStayWithin) {
  // Counts the pages checked across all files; p and pages advance together in the loop header.
  size_t pages = 0;
  for (const fs::path &path : test::fixture_and_corpus_pdfs()) {
    auto doc = open_doc(path);
    // Files that do not open are skipped rather than failed.
    if (!doc) {
      continue;
    }
    DecodeGuard guard(*doc);
    for (int p = 1; p <= doc->page_count(); ++p, ++pages) {
      // The streamed message is evaluated only when the expectation fails, and violation holds a
      // value exactly then.
      const auto violation = guard.check_page(p, true);
      EXPECT_FALSE(violation) << path << ": " << violation->message;
    }
  }
  // More than 20 pages must have been checked, so an empty or missing corpus cannot pass
  // unnoticed.
  EXPECT_GT(pages, 20u);
}

// Big-endian 32-bit encoding with the most significant byte first, each byte narrowed to char; for
// example, 19 gives the bytes 0, 0, 0, 19.
std::string be32(unsigned v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

TEST(DecodeBudget, CodecHeadersTellTheirSize) {
  // These are hand-built codec headers. codec_declared_pixels must read the pixel count from the
  // header alone, without decoding any image data.
  const std::string page_info = be32(0) + "\x30" + std::string(1, '\0') + "\x01" + be32(19) +
                                be32(3000) + be32(2000) + std::string(11, '\0');
  const std::string striped = be32(0) + "\x30" + std::string(1, '\0') + "\x01" + be32(19) +
                              be32(3000) + be32(0xffffffff) + std::string(11, '\0');
  const std::string region = be32(1) + "\x26" + std::string(1, '\0') + "\x01" + be32(17) +
                             be32(100) + be32(50000) + be32(0) + be32(10) + std::string(1, '\0');
  const std::string jpeg = std::string("\xff\xd8\xff\xe0\x00\x04\x00\x00\xff\xc2\x00\x0b\x08", 13) +
                           std::string("\x01\x2c\x02\x58\x01", 5); // 600 x 300, progressive
  const std::string jpx = std::string("\x00\x00\x00\x0cjP  ", 8) +
                          std::string("\xff\x4f\xff\x51\x00\x29\x00\x00", 8) + be32(5000) +
                          be32(4000) + be32(1000) + be32(0);
  // Each case pairs a filter name with raw stream bytes and the expected pixel count; 0 means that
  // no size could be read.
  const struct {
    const char *filter;
    std::string raw;
    long long pixels;
  } cases[] = {
      {"JBIG2Decode", page_info, 6'000'000},
      {"JBIG2Decode", striped, 0},                       // the height comes with the stripes
      {"JBIG2Decode", striped + region, 100LL * 50'010}, // a region reaching row 50 010
      {"JBIG2Decode", page_info.substr(0, 14), 0},       // cut inside the header
      {"DCTDecode", jpeg, 180'000},
      {"DCT", jpeg.substr(0, 12), 0},
      {"JPXDecode", jpx, 16'000'000},
      {"JPXDecode", "kein Bild", 0},
      {"FlateDecode", page_info, 0},
  };
  // Several cases share a filter, so the failure message adds the data length to tell them apart.
  // The FlateDecode row shows that the filter name, not the bytes, decides which header is read.
  for (const auto &c : cases) {
    EXPECT_EQ(codec_declared_pixels(c.filter, c.raw), c.pixels) << c.filter << " " << c.raw.size();
  }
}

} // namespace
} // namespace zelvora::pdf
