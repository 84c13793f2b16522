/*
 * Checks the shared utilities against tables of inputs and expected outputs: JSON writing, parsing
 * and truthiness against the JSON library; UTF-8-aware cutting, ordering and repair; half-to-even
 * rounding; zoned timestamps; and atomic writes. In the cases shown, each bad UTF-8 byte becomes
 * one U+FFFD.
 */
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/numbers.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

#include <ctime>
#include <gtest/gtest.h>
#include <regex>
#include <tuple>

namespace zelvora {
namespace {

TEST(Json, KeepsKeyOrderAndReplacesInvalidUtf8) {
  Json value = Json::object();
  value["zeta"] = 1;
  // \xC3 opens a two-byte sequence but \x28 is '(', so only \xC3 is replaced, as is the lone \xFF.
  value["alpha"] = std::string("Bericht \xC3\x28 \xFF Ende");
  value["mitte"] = "Größe";
  const std::string text = dump_json(value);
  EXPECT_EQ(text, "{\"zeta\":1,\"alpha\":\"Bericht \xEF\xBF\xBD( \xEF\xBF\xBD Ende\","
                  "\"mitte\":\"Größe\"}");
  EXPECT_FALSE(parse_json("{broken").has_value());
}

TEST(Json, ParsesAsTheLibraryDoes) {
  // Writes forty keys from k39 down to k0, then repeats k5 at the end. This exercises key order in
  // a larger object together with a repeated key.
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) {
    wide += "\"k" + std::to_string(39 - i) + "\":" + std::to_string(i) + ",";
  }
  wide += "\"k5\":\"zuletzt\"}";
  const std::vector<std::string> cases = {
      R"({"z":1,"a":[1,2.5,-3,true,null,"x",{"b":{}}],"m":{"y":[],"x":"Größe"}})",
      R"({"z":1,"a":2,"z":3})", // a repeated key keeps its place and takes the last value
      wide,
      R"([[[]],{}])",
      R"("nur Text")",
      "18446744073709551615",
      "-0.5e3"};
  for (const auto &text : cases) {
    const auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // Compares dumps, so key order and number formatting must match as well as the values.
    EXPECT_EQ(dump_json(*parsed), dump_json(Json::parse(text))) << text;
  }
  // An empty input, a missing value, an unclosed array, trailing text and a missing colon must all
  // fail.
  for (const char *bad : {"", "{\"a\":}", "[1,2", "{} x", "{\"a\" 1}"}) {
    EXPECT_FALSE(parse_json(bad).has_value()) << bad;
  }
}

TEST(Json, DirectlyWrittenStringsParseBack) {
  const std::string raw = "Zitat \"x\" \\ Pfad\nZeile\t\x01 Größe \xFF";
  std::string out;
  append_json_string(out, raw);
  EXPECT_EQ(Json::parse(out).get<std::string>(),
            "Zitat \"x\" \\ Pfad\nZeile\t\x01 Größe \xEF\xBF\xBD");
  // Writing directly must give the same bytes as sanitizing first and then dumping.
  EXPECT_EQ(out, dump_json(Json(sanitize_utf8(raw))));
}

TEST(Json, Truthiness) {
  const std::vector<std::pair<Json, bool>> cases = {
      {nullptr, false},        {false, false},          {0, false},   {0.0, false}, {"", false},
      {Json::array(), false},  {Json::object(), false}, {true, true}, {2, true},    {"nein", true},
      {Json::array({0}), true}};
  for (const auto &[value, expected] : cases) {
    EXPECT_EQ(json_truthy(value), expected) << value.dump();
  }
}

TEST(Text, CountsCharactersNotBytes) {
  // ö and ß take two bytes each, so these four characters are six bytes.
  EXPECT_EQ(first_n_chars("Größenänderung", 4), "Größ");
  EXPECT_EQ(last_n_chars("Größenänderung", 6), "derung");
  EXPECT_EQ(first_n_chars("ab", 10), "ab");
  EXPECT_EQ(utf8_length("€uro"), 4u);
  // A truncated sequence at the cut is never emitted half.
  EXPECT_EQ(first_n_chars("a\xE2\x82", 5), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Text, NaturalOrder) {
  // Digit runs compare by value, with Im2 sorting before Im02, letters before the run decide
  // first, and runs past 64 bits must still compare.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"Im2", "Im10", true},
      {"Im10", "Im2", false},
      {"Im2", "Im2", false},
      {"Im", "Im0", true},
      {"Im2", "Im02", true},
      {"Im02", "Im2", false},
      {"Im9a", "Im9b", true},
      {"Fm1", "Im0", true},
      {"Im99999999999999999999", "Im100000000000000000000", true},
  };
  for (const auto &[a, b, less] : cases) {
    EXPECT_EQ(natural_less(a, b), less) << a << " < " << b;
  }
}

TEST(Text, SanitizeUtf8) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xC3\xA4", "\xC3\xA4"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                 // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // > U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}};
  for (const auto &[input, expected] : cases) {
    EXPECT_EQ(sanitize_utf8(input), expected);
  }
}

TEST(Numbers, RoundsHalfToEven) {
  const std::vector<std::pair<double, double>> cases = {
      {0.5, 0}, {1.5, 2}, {2.5, 2}, {127.5, 128}, {114.2857, 114}, {-2.5, -2}, {2.51, 3}};
  for (const auto &[input, expected] : cases) {
    EXPECT_EQ(round_half_even(input), expected) << input;
  }
}

TEST(Time, IsoFormsWithColonInZoneOffset) {
  test::ScopedEnv tz("TZ", "Europe/Berlin");
  ::tzset();
  const auto summer = std::chrono::system_clock::from_time_t(1779788520); // 2026-05-26 09:42 UTC
  EXPECT_EQ(local_iso_timestamp(summer), "2026-05-26T11:42:00+02:00");
  EXPECT_EQ(local_iso_timestamp_no_zone(summer), "2026-05-26T11:42:00");
  const auto winter = std::chrono::system_clock::from_time_t(1768470120); // 2026-01-15 09:42 UTC
  EXPECT_EQ(local_iso_timestamp(winter), "2026-01-15T10:42:00+01:00");
}

TEST(Files, AtomicWriteReplacesAndLeavesNoTemporary) {
  test::TempDir dir;
  const auto target = dir.path() / "bericht.json";
  write_file_atomic(target, "alt");
  write_file_atomic(target, "neu");
  EXPECT_EQ(read_file(target), "neu");
  // A single directory entry means the second write left no temporary file beside the target.
  size_t entries = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
  // A missing parent folder makes writing throw, while reading a missing file gives an empty
  // optional.
  EXPECT_THROW(write_file_atomic(dir.path() / "fehlt" / "x.json", "x"), std::runtime_error);
  EXPECT_FALSE(read_file(dir.path() / "fehlt.json").has_value());
}

} // namespace
} // namespace zelvora
