/*
 * Tests for the text helpers. decode_pdf_bytes turns raw PDF string bytes into UTF-8.
 * repair_byte_pairs undoes UTF-16 text read with the wrong byte order. format_text_excerpt
 * collapses whitespace and shortens long text, and is_glyph_salad flags text of control or symbol
 * characters. A last case checks resolve_role on a RoleMap built directly from pairs.
 */
#include "pdf/role_map.hpp"
#include "pdf/text_decode.hpp"

#include <gtest/gtest.h>

namespace zelvora::pdf {
namespace {

TEST(TextDecode, Bytes) {
  // Strings with embedded zero bytes take an explicit length, or they would end at the first zero.
  // The cases cover both byte order marks, UTF-16BE recognised without a mark, a lone high byte
  // read as Windows-1252, valid UTF-8 kept, zero bytes and spaces trimmed from both ends, and
  // empty input.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("\xFE\xFF\x00\x41\x00\x42", 6), "AB"},
      {std::string("\xFF\xFE\x41\x00\x42\x00", 6), "AB"},
      {std::string("\x00\x4B\x00\x61\x00\x74", 6), "Kat"}, // UTF-16BE without mark
      {"\xE4", "ä"},                                       // Windows-1252
      {"Gr\xC3\xB6\xC3\x9F"
       "e",
       "Größe"}, // UTF-8
      {"\x80", "€"},
      {"\x81", "\xC2\x81"}, // undefined in Windows-1252: ISO-8859-1
      {std::string("\0 Rand \0", 8), "Rand"},
      {"", ""},
  };
  for (const auto &[bytes, text] : cases) {
    EXPECT_EQ(decode_pdf_bytes(bytes), text);
  }
}

TEST(TextDecode, BytePairRepairLeavesRealCjkAlone) {
  // "Logo" as UTF-16LE read as UTF-16BE: U+4C00 U+6F00 U+6700 U+6F00.
  EXPECT_EQ(repair_byte_pairs("\xE4\xB0\x80\xE6\xBC\x80\xE6\x9C\x80\xE6\xBC\x80"), "Logo");
  const std::string japanese = "日本語のテキスト";
  // Real Japanese text must come back unchanged, so only the byte-swapped pattern is rewritten.
  EXPECT_EQ(repair_byte_pairs(japanese), japanese);
  EXPECT_EQ(repair_byte_pairs("Normaler Text"), "Normaler Text");
}

TEST(TextDecode, Excerpts) {
  EXPECT_FALSE(format_text_excerpt("  \n\t ").has_value());
  EXPECT_EQ(format_text_excerpt("  zwei\n\nZeilen  "), "zwei Zeilen");
  std::string long_text;
  for (int i = 0; i < 200; ++i) {
    long_text.push_back(static_cast<char>('a' + i % 26));
  }
  const std::string excerpt = *format_text_excerpt(long_text);
  // The 200 letters become the first 45, " … ", then the last 45: substr(155) of 200 is 45
  // characters.
  EXPECT_EQ(excerpt, long_text.substr(0, 45) + " … " + long_text.substr(155));
}

TEST(TextDecode, GlyphSalad) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Ein ganz normaler Satz.", false},
      {"abc", false},
      {"\x01\x02\x03\x04\x05\x06\x07", true},
      {"#$%^*<>|\\{}[]#$%^", true},
      {"☐☑☒☓☔☕☖☗", true},
      {"Größe 12 € und ÄÖÜ", false},
      {"日本語のテキストです", false},
  };
  for (const auto &[text, salad] : cases) {
    EXPECT_EQ(is_glyph_salad(text), salad) << text;
  }
}

TEST(RoleMap, ResolutionFollowsChainsAndStopsAtCycles) {
  // "Chain" maps to "/Titel" with a leading slash, which resolve_role must strip before following
  // Titel on to H1.
  const RoleMap map = {{"A", "B"}, {"B", "A"}, {"Titel", "H1"}, {"Chain", "/Titel"}};
  // A and B map to each other: resolution stops at B before returning to A.
  EXPECT_EQ(resolve_role("A", map), "B");
  EXPECT_EQ(resolve_role("Titel", map), "H1");
  EXPECT_EQ(resolve_role("Chain", map), "H1");
  // An unmapped name comes back trimmed of spaces and its slash.
  EXPECT_EQ(resolve_role(" /P ", map), "P");
}

} // namespace
} // namespace zelvora::pdf
