/*
 * Tests the summary built from a validator XML report, the compact report section built from that
 * summary, and the parser that turns failed checks into records. The helper report() wraps rule
 * XML in the namespaced report shape with a details count node. kTwoRules supplies two failed
 * rules and one passed rule, which the tests feed to both the summariser and the check parser to
 * show where the two read the same XML differently. Later cases cover the older result shape, list
 * caps, unreadable or unexecuted reports, and how context paths yield short hints, page indexes
 * and font names.
 */
#include "verapdf/verapdf_result_summary.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

// The default details node gives 100 passed and 2 failed rules plus 3 failed checks; the first
// test expects these counts back unchanged.
std::string
report(const std::string &rules,
       const std::string &details =
           R"(<details passedRules="100" failedRules="2" passedChecks="500" failedChecks="3"/>)") {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<report xmlns="http://www.verapdf.org/ValidationProfile"><jobs><job><item size="1"><name>a.pdf</name></item>
<validationReport jobEndStatus="normal" profileName="PDF/UA-1 validation profile" statement="PDF file is not compliant with Validation Profile requirements." isCompliant="false">)" +
         details + rules + "</validationReport></job></jobs></report>";
}

// The first failed rule has two checks: one context points at pages[4] and the other has no page.
// Its tags attribute holds two comma-separated tags. The second rule writes its status as "FAILED"
// in capitals. The passed rule must not appear in any failed list.
const std::string kTwoRules =
    R"(<rule specification="ISO 14289-1:2014" clause="7.18.1" testNumber="1" status="failed" failedChecks="2" tags="annotation,alt-text">
  <description>x</description>
  <check status="failed"><context>root/document[0]/pages[4]/annots[2](12 0 obj PDLinkAnnot)</context><errorMessage> Annotation lacks Contents </errorMessage></check>
  <check status="failed"><context>root/document[0]</context><errorMessage>second</errorMessage></check>
</rule>
<rule specification="ISO 14289-1:2014" clause="7.1" testNumber="3" status="FAILED" failedChecks="1" tags="structure">
  <check status="failed"><context>root/document[0]/pages[0](3 0 obj PDPage)/contentStream[0]/operators[7]/font[0](Helvetica)</context><errorMessage>m</errorMessage></check>
</rule>
<rule clause="7.2" testNumber="9" status="passed"/>)";

TEST(VeraPdfSummary, CurrentShapeWithNamespace) {
  // With true the first argument is read as XML text; without it, as a file path, as the not-found
  // case further down shows.
  const Json s = build_verapdf_result_summary(report(kTwoRules), true);
  EXPECT_EQ(s["parser_ok"], true);
  EXPECT_EQ(s["source_format"], "validationReport");
  EXPECT_EQ(s["profile_name"], "PDF/UA-1 validation profile");
  // The flavour is taken as the leading "PDF/UA-1" of the profile name.
  EXPECT_EQ(s["flavour"], "PDF/UA-1");
  EXPECT_EQ(s["is_compliant"], false);
  EXPECT_EQ(s["statement_present"], true);
  // The rule counts come from the details node, while failed_rule_count counts rules whose status
  // is failed in any letter case, so both failed rules give 2.
  EXPECT_EQ(s["rule_counts"], (Json{{"passed", 100}, {"failed", 2}}));
  EXPECT_EQ(s["failed_rule_count"], 2); // "FAILED" counts here
  EXPECT_EQ(s["failed_check_count"], 3);
  EXPECT_EQ(s["failed_clauses"], Json::array({"7.18.1", "7.1"}));
  EXPECT_EQ(s["failed_test_numbers"], Json::array({"7.18.1::1", "7.1::3"}));
  // The tags attribute "annotation,alt-text" is split at the comma, and the tags are listed in
  // document order.
  EXPECT_EQ(s["failed_tags"], Json::array({"annotation", "alt-text", "structure"}));
  EXPECT_TRUE(s["warnings"].empty());

  // The compact section turns verapdf_available into available and copies the summary without its
  // warnings (16 fields left). The run's own warnings stay at the top level.
  const Json section = compact_verapdf_section(Json{{"verapdf_available", true},
                                                    {"verapdf_result_summary", s},
                                                    {"warnings", Json::array({"w"})}});
  EXPECT_EQ(section["available"], true);
  EXPECT_EQ(section["summary"].size(), 16u);
  EXPECT_EQ(section["warnings"], Json::array({"w"}));
  EXPECT_FALSE(section["summary"].contains("warnings"));
}

TEST(VeraPdfSummary, CountsFlagsAndCaps) {
  // No details: the failed checks come from the rules; older shape with flavour.
  const Json old = build_verapdf_result_summary(
      R"(<validationResult flavour="PDF/UA-1" isCompliant="yes"><rule clause="7.1" status="failed" failedChecks="4"/></validationResult>)",
      true);
  EXPECT_EQ(old["source_format"], "validationResult");
  EXPECT_EQ(old["flavour"], "PDF/UA-1");
  EXPECT_EQ(old["is_compliant"], true);
  EXPECT_EQ(old["failed_check_count"], 4);
  EXPECT_EQ(old["failed_test_numbers"], Json::array()); // clause without test number
  EXPECT_EQ(old["rule_counts"]["passed"], nullptr);
  EXPECT_EQ(old["warnings"], Json::array({"Kein <details>-Knoten mit Counts gefunden."}));

  // There are 250 distinct failed clauses, c0 to c249, which is more than the cap.
  std::string many;
  for (int i = 0; i < 250; ++i) {
    many += "<rule clause=\"c" + std::to_string(i) + "\" testNumber=\"1\" status=\"failed\"/>";
  }
  const Json capped = build_verapdf_result_summary(
      report(many, "<details passedRules=\"1\"/><details passedRules=\"2\"/>"), true);
  EXPECT_EQ(capped["failed_clauses"].size(), 200u);
  EXPECT_EQ(capped["failed_clauses_truncated"], true);
  EXPECT_EQ(capped["rule_counts"], (Json{{"passed", 3}, {"failed", nullptr}}));

  // A profile name without a known flavour gives a null flavour, and an isCompliant of "maybe"
  // gives null rather than false.
  const Json odd = build_verapdf_result_summary(
      R"(<validationReport profileName="Custom profile" isCompliant="maybe"/>)", true);
  EXPECT_EQ(odd["flavour"], nullptr);
  EXPECT_EQ(odd["is_compliant"], nullptr);
}

TEST(VeraPdfSummary, UnreadableAndUnvalidatedReportsAreUnavailable) {
  // Truncated XML still yields a summary object with parser_ok false and a German parse warning,
  // instead of an exception.
  const Json broken = build_verapdf_result_summary("<report><jobs>", true);
  EXPECT_EQ(broken["parser_ok"], false);
  EXPECT_EQ(broken["warnings"][0].get<std::string>().rfind("XML konnte nicht geparst werden", 0),
            0u);
  EXPECT_EQ(build_verapdf_result_summary("/nirgends/r.xml")["warnings"][0],
            "XML-Report nicht gefunden: /nirgends/r.xml");

  // A parse failure of the validator: a taskException instead of a validation.
  const Json task = build_verapdf_result_summary(
      R"(<report><jobs><job><item size="3"><name>x.pdf</name></item><taskException type="PARSE" isExecuted="true" isSuccessful="false"><exceptionMessage>Couldn't parse stream</exceptionMessage></taskException></job></jobs></report>)",
      true);
  EXPECT_EQ(task["parser_ok"], true);
  const Json section =
      compact_verapdf_section(Json{{"verapdf_available", true}, {"verapdf_result_summary", task}});
  EXPECT_EQ(section["available"], false);
  EXPECT_EQ(section["warnings"], Json::array({"Couldn't parse stream"}));

  std::string timed_out = report(kTwoRules);
  // The 21 characters are exactly `jobEndStatus="normal"`: 12 for the name, 1 for "=", and 8 for
  // the quoted value. The attribute is swapped for a timeout status, which makes the section
  // unavailable even though the XML is otherwise unchanged.
  timed_out.replace(timed_out.find("jobEndStatus=\"normal\""), 21, "jobEndStatus=\"timeout\"");
  const Json late = build_verapdf_result_summary(timed_out, true);
  EXPECT_EQ(compact_verapdf_section(
                Json{{"verapdf_available", true}, {"verapdf_result_summary", late}})["available"],
            false);
  EXPECT_EQ(compact_verapdf_section(
                Json{{"verapdf_available", true}, {"verapdf_result_summary", broken}})["available"],
            false);
  // A null input gives an unavailable section. A summary that is not a JSON object gives a German
  // warning instead.
  EXPECT_EQ(compact_verapdf_section(nullptr)["available"], false);
  EXPECT_EQ(compact_verapdf_section(Json{{"verapdf_result_summary", 5}})["warnings"],
            Json::array({"verapdf_result_summary ist kein Dict."}));
}

TEST(VeraPdfFailedChecks, RecordsPagesAndHints) {
  // The record parser reads only rules whose status is "failed" as written, so the capitalised
  // rule adds nothing. That leaves the two checks of 7.18.1.
  const auto records = parse_failed_checks_from_xml(report(kTwoRules));
  ASSERT_EQ(records.size(), 2u); // the "FAILED" rule is not read here
  EXPECT_EQ(records[0].key(), "7.18.1::1");
  // The error message is trimmed. The page index 4 comes from pages[4], and its 1-based form is 5.
  // rule_tags keeps the tags attribute as one unsplit string.
  EXPECT_EQ(records[0].error_message, "Annotation lacks Contents");
  EXPECT_EQ(records[0].page_index_0based, 4);
  EXPECT_EQ(records[0].page_1based(), 5);
  EXPECT_EQ(records[0].rule_tags, (std::vector<std::string>{"annotation,alt-text"}));
  EXPECT_FALSE(records[1].page_index_0based.has_value());
  // The first known page skips the record without a page and returns the 1-based 5. Both records
  // share key 7.18.1::1, so they form one group.
  EXPECT_EQ(first_known_page(records), 5);
  EXPECT_EQ(group_by_key(records).size(), 1u);
  // Blank XML text and a file that cannot be read both give no records.
  EXPECT_TRUE(parse_failed_checks_from_xml("  ").empty());
  EXPECT_TRUE(parse_failed_checks_from_file("/nirgends.xml").empty());

  // A hint is usually the last path segment. An object reference "(n 0 obj Type)" is cut off it,
  // while other parenthesised text such as "(Helvetica)" stays. A structure element (SE…) with a
  // valid name becomes "<name>-Tag im Strukturbaum". usedGlyphs entries become "Schrift <font>,
  // Glyph <code>". The bare root, the document node and empty text give no hint.
  const std::vector<std::pair<std::string, std::optional<std::string>>> hints = {
      {"root/document[0]/pages[4]/annots[2](12 0 obj PDLinkAnnot)", "annots[2]"},
      {"root/document[0]/pages[0](3 0 obj PDPage)/contentStream[0]/operators[7]/font[0](Helvetica)",
       "font[0](Helvetica)"},
      {"root/document[0]/pages[2]/figure[3](Image XYZ)", "figure[3](Image XYZ)"},
      {"root/document[0]/pages[0]/contentStream[0]/content[0]/contentItem[1]", "contentItem[1]"},
      {"root/document[0]/StructTreeRoot[0]/K[11](683 0 obj SEForm Form)",
       "Form-Tag im Strukturbaum"},
      {"root/document[0]/pages[0]/usedGlyphs[26](LSWHXH+MapleMono-Regular LSWHXH+MapleMono-Regular "
       "3 0 2052489518 16 true)",
       "Schrift LSWHXH+MapleMono-Regular, Glyph 3"},
      // Object references end at the first ")", and only a name of letters, digits, '_', '-'
      // and spaces makes one.
      {"root/document[0]/pages[0]/annots[1](12 0 obj PDLink Annot)(13 0 obj X)", "annots[1]"},
      {"root/document[0]/pages[0]/figure[3](1 0 obj a.b)", "figure[3](1 0 obj a.b)"},
      {"root/document[0]/pages[0]/contentItem[0](5 0 obj\t)", "contentItem[0]"},
      {"root/K[1](5 0 obj SEP Na-me_1)", "Na-me_1-Tag im Strukturbaum"},
      {"root/K[1](5 0 obj SEP Na.me)", "K[1](5 0 obj SEP Na.me)"},
      {"root/K[11](683 0 obj SEForm Form) ", "K[11]"},
      // Glyphs: the font follows the leftmost "usedGlyphs[i](", four integers from the code on.
      {"root/pages[0]/usedGlyphs[1](usedGlyphs[2](G x 1 2 3 4 t)",
       "Schrift usedGlyphs[2](G, Glyph 1"},
      {"root/pages[0]/usedGlyphs[0](F+A F+A -3 0 0 0 true)", "Schrift F+A, Glyph -3"},
      {"root/pages[0]/usedGlyphs[2](F F 1 2 3 t)", "usedGlyphs[2](F F 1 2 3 t)"},
      {"root", std::nullopt},
      {"root/document[0]", std::nullopt},
      {"", std::nullopt},
  };
  // In the SE cases a trailing blank, or a dot in the name, stops the tag form. The glyph form
  // needs four integers, so the entry with only three stays raw.
  for (const auto &[context, hint] : hints) {
    EXPECT_EQ(extract_context_hint(context), hint) << context;
  }
}

// The page index (one to nine digits after "page[" or "pages[", the first that fits) and the
// font name of a hint (after "Schrift" and blanks, else a closing "(...)" without parentheses
// inside and with only blanks after it).
TEST(VeraPdfFailedChecks, PageIndexesAndFontNames) {
  // Each case gives the text once to both extractors, with the page and font expected from it.
  struct Case {
    std::string text;
    std::optional<int> page;
    std::optional<std::string> font;
  };
  // For pages, "pagess[2]" does not match, the ten digits of the second entry are too many, and
  // "[012]" gives 12. "[]" and "[ 1]" match nothing. For fonts, "SchriftX" is skipped and tabs
  // count as blanks before "Y". "Schrift ," has no name after the blanks, so the trailing
  // "(Arial)" is used. Nested parentheses, text after ")" and "()" give no font.
  const std::vector<Case> cases = {
      {"root/document[0]/pages[4](3 0 obj PDPage)/annots[0]", 4, std::nullopt},
      {"page[7]/font[0](Helvetica)", 7, "Helvetica"},
      {"pagess[2]/pages[1234567890]/pages[012]", 12, std::nullopt},
      {"pages[]/pages[ 1]", std::nullopt, std::nullopt},
      {"Schrift ABC+Font, Glyph 3", std::nullopt, "ABC+Font"},
      {"SchriftX Schrift\t\tY,", std::nullopt, "Y"},
      {"Schrift , (Arial)", std::nullopt, "Arial"},
      {"font[0]( Times-Bold )  ", std::nullopt, "Times-Bold"},
      {"font[0](a (b) c)", std::nullopt, std::nullopt},
      {"font[0](a) x", std::nullopt, std::nullopt},
      {"()", std::nullopt, std::nullopt},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(page_index_of_context(c.text), c.page) << c.text;
    EXPECT_EQ(font_name_from_hint(c.text), c.font) << c.text;
  }
}

} // namespace
} // namespace zelvora::services
