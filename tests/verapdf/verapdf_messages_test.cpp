/*
 * Tests the veraPDF message helpers against fixed inputs. Error messages are translated into
 * German by matching known fragments, and a message is classified into a record with a title and a
 * repair hint. Rule records are turned into lookup keys, and a YAML description file is read
 * leniently. The shipped German descriptions are checked to cover every rule in the engine's rule
 * table, each with all its text fields filled.
 */
#include "util/bundle_paths.hpp"
#include "verapdf/verapdf_messages.hpp"
#include "test_support.hpp"
#include "validator/engine.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

// The all-caps case gets the same German as the mixed-case one, so matching ignores letter case.
// The Lang case holds a varying value ("xx1") and still translates, so a known fragment inside a
// longer message is enough. Text matching no fragment comes back unchanged.
TEST(VerapdfMessages, FragmentsTranslateInTableOrder) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Heading Levels shall not be skipped",
       "Eine Überschriften-Ebene wurde übersprungen (z. B. H1 → H3)."},
      {"HEADING LEVELS SHALL NOT BE SKIPPED",
       "Eine Überschriften-Ebene wurde übersprungen (z. B. H1 → H3)."},
      // The longer fragment stands before the shorter one it contains.
      {"Link annotation is an Artifact or is nested within null tag (standard type = null) "
       "instead of Annot",
       "Eine Anmerkung ist als Artefakt markiert oder unter einem unklaren Tag eingeordnet statt "
       "unter einem Annot-Element."},
      {"Table element contains P element(s) instead of TR, THead, TBode, TFoot or Caption",
       "Im Tabellen-Tag (Table) stehen nicht erlaubte Kindelemente – zulässig sind TR, THead, "
       "TBody, TFoot oder Caption."},
      {"Value xx1 of the Lang entry is not a Language-Tag",
       "Der Lang-Eintrag enthält keinen gültigen Sprachcode (BCP-47-Language-Tag)."},
      {"Something the table does not know", "Something the table does not know"},
      {"", ""},
  };
  for (const auto &[message, german] : cases) {
    EXPECT_EQ(translate_verapdf_error_message(message), german) << message;
  }
  // A message that is absent (nullopt) stays absent instead of becoming a string.
  EXPECT_EQ(translate_verapdf_error_message(std::nullopt), std::nullopt);
}

// For value W the Tabs sub-case title replaces the general title and names the value found. With
// value null no entry matches at all, and the result is a Json null, just as for a missing
// message.
TEST(VerapdfMessages, SubCaseOverridesReplaceTheTitle) {
  const Json hit = classify_verapdf_error_message(
      "A page with annotation(s) contains Tabs key with value W instead of S");
  EXPECT_EQ(hit["title"], "Tab-Reihenfolge der Anmerkungen falsch (W statt S)");
  EXPECT_TRUE(hit.contains("repair_hint"));
  EXPECT_TRUE(classify_verapdf_error_message(
                  "A page with annotation(s) contains Tabs key with value null instead of S")
                  .is_null());
  EXPECT_TRUE(classify_verapdf_error_message(std::nullopt).is_null());
}

// The key is clause::testNumber, whether testNumber is a string or a number. An empty testNumber
// falls back to ruleId. A lone clause is trimmed and used as it is, and raw_id is used when there
// is no clause. A record with none of these gives "unknown::unknown".
TEST(VerapdfMessages, KeysFromRuleRecords) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"clause", "7.1"}, {"testNumber", "3"}}, "7.1::3"},
      {{{"clause", "7.1"}, {"testNumber", 3}}, "7.1::3"},
      {{{"clause", "7.1"}, {"testNumber", ""}, {"ruleId", "R-1"}}, "R-1"},
      {{{"clause", " 7.2 "}}, "7.2"},
      {{{"raw_id", "x"}}, "x"},
      {Json::object(), "unknown::unknown"},
  };
  for (const auto &[record, key] : cases) {
    EXPECT_EQ(extract_verapdf_key(record), key) << record.dump();
  }
}

// The YAML file covers the lenient paths. The short_de spans two lines with extra blanks, the
// scope "global" and the belegklasse "sicher" are values the reader does not keep, and "7.2::2"
// maps to a plain string instead of a mapping.
TEST(VerapdfMessages, DescriptionFileIsReadLeniently) {
  test::TempDir dir;
  test::write_text(dir.path() / "d.yaml", R"(translations:
  "7.1::3":
    short_de: "  Inhalt   nicht
      getaggt "
    scope: global
    belegklasse: sicher
  "7.18.3::1":
    short_de: Tabs
    scope: document
    belegklasse: funktion
  "7.2::2": nur ein Text
)");
  const VerapdfDescriptions d = read_verapdf_descriptions(dir.path() / "d.yaml");
  // Only two entries survive because the string-valued "7.2::2" is skipped. Whitespace in short_de
  // is collapsed and trimmed, "global" becomes "local", and "sicher" is cleared to empty.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.at("7.1::3").short_de, "Inhalt nicht getaggt");
  EXPECT_EQ(d.at("7.1::3").scope, "local");
  EXPECT_EQ(d.at("7.1::3").belegklasse, "");
  EXPECT_EQ(d.at("7.1::3").repair_hint_de, "");
  EXPECT_EQ(d.at("7.18.3::1").scope, "document");
  EXPECT_EQ(d.at("7.18.3::1").belegklasse, "funktion");
  // A missing file, broken YAML and a translations list instead of a mapping all give an empty map
  // rather than an error.
  EXPECT_TRUE(read_verapdf_descriptions(dir.path() / "missing.yaml").empty());
  test::write_text(dir.path() / "bad.yaml", "translations: [a, b\n");
  EXPECT_TRUE(read_verapdf_descriptions(dir.path() / "bad.yaml").empty());
  test::write_text(dir.path() / "list.yaml", "translations: [a, b]\n");
  EXPECT_TRUE(read_verapdf_descriptions(dir.path() / "list.yaml").empty());
}

// The shipped file describes every rule of the profile the engine knows, in full.
TEST(VerapdfMessages, ShippedDescriptionsCoverTheRules) {
  // The loaded set must hold exactly one entry per profile rule. Each rule's key, built as
  // clause::test_number, must resolve to a description with non-empty short text, description,
  // repair hint and belegklasse.
  const VerapdfDescriptions &all = load_verapdf_descriptions_de();
  EXPECT_EQ(all.size(), static_cast<size_t>(validator::PROFILE_RULE_COUNT));
  for (const validator::RuleDef &rule : validator::rule_table()) {
    const std::string key = rule.clause + "::" + std::to_string(rule.test_number);
    const auto d = get_description(key);
    ASSERT_TRUE(d) << key;
    EXPECT_FALSE(d->short_de.empty()) << key;
    EXPECT_FALSE(d->description_de.empty()) << key;
    EXPECT_FALSE(d->repair_hint_de.empty()) << key;
    EXPECT_FALSE(d->belegklasse.empty()) << key;
  }
  // A key that is not in the set gives an empty optional.
  EXPECT_FALSE(get_description("99::1"));
}

} // namespace
} // namespace zelvora::services
