/*
 * Tests for the documentation of the check steps. They cover the row order that
 * _all_checks_with_stufe1_from_catalog builds, how each catalogue item type maps to a mechanic,
 * the English payload, the CSV and PDF renderings, and the downloadable files. Several tests
 * compare against other sources rather than fixed lists: stufe_catalog for the level items and
 * sub-aspects, and the veraPDF tier registry for how many strict rules there can be. Each test
 * builds its own rows or payload, so no state is shared and the tests can run in any order.
 */
#include "reports/check_docs.hpp"
#include "levels/level_catalog.hpp"
#include "report_pdf_checks.hpp"
#include "verapdf/verapdf_tier_registry.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace zelvora::services {
namespace {

// Collects the "id" of every JSON row whose "level" equals the given level, in input order. If no
// row matches, the result is empty.
std::vector<std::string> cd_ids_of_level(const Json &rows, int level) {
  std::vector<std::string> ids;
  for (const Json &row : rows) {
    if (row["level"] == level) {
      ids.push_back(row["id"]);
    }
  }
  return ids;
}

// The order of the catalogue, its fixed entries, the strict rules and the levels' items with
// their sub-aspects directly after them.
TEST(CheckDocs, CatalogueOrderAndRows) {
  const std::vector<TechnicalCheck> rows = _all_checks_with_stufe1_from_catalog("de");
  // More than 21 rows makes the indexing below safe: 5 fixed level-4 entries plus the 16-entry
  // optional tail come to 21, so at least one row lies between them.
  ASSERT_GT(rows.size(), 21u);
  const std::vector<std::string> fixed4 = {"S4-PDFUA", "S4-FIGBBOX", "S4-PTREE-1", "S4-WIDGET-FORM",
                                           "extra-content-stream-syntax"};
  for (size_t i = 0; i < fixed4.size(); ++i) {
    EXPECT_EQ(rows[i].id, fixed4[i]);
    EXPECT_EQ(rows[i].level, 4);
    EXPECT_EQ(rows[i].profile, "both");
    EXPECT_FALSE(rows[i].description_de.empty()) << rows[i].id;
  }
  // Only some fixed rows carry a practice note: the first has none, and the fourth has one,
  // checked below.
  EXPECT_FALSE(rows[0].dach_practice_note_de.has_value());
  EXPECT_EQ(rows[1].standards, (std::vector<std::pair<std::string, std::string>>{
                                   {"ISO 32000-1", "§14.8.5.4 (Tab. 345)"}}));
  EXPECT_EQ(rows[3].dach_practice_note_de.value_or(""),
            "wertet fehlende Widget-Verschachtelung als PDF/UA-Pflichtfehler.");

  // Levels never go up again, and level 0 closes with the sixteen optional checks.
  int previous = 4;
  for (const TechnicalCheck &row : rows) {
    // Level 0 is ranked as -1, so once a level-0 row appears the bound becomes -1 and any later
    // non-zero level fails. For example, a sequence 4, 1, 0, 1 fails on the last row, because rank
    // 1 is greater than -1.
    const int rank = row.level == 0 ? -1 : row.level;
    EXPECT_LE(rank, previous == 0 ? -1 : previous) << row.id;
    previous = row.level;
  }
  // The last 16 rows; the size assertion above guarantees they exist.
  const std::vector<TechnicalCheck> tail(rows.end() - 16, rows.end());
  EXPECT_EQ(tail.front().id, "extra-wcag-contrast");
  EXPECT_EQ(tail.back().id, "extra-mcid-reference-without-content");
  for (const TechnicalCheck &row : tail) {
    EXPECT_EQ(row.level, 0);
    EXPECT_EQ(row.profile, "optional");
    EXPECT_TRUE(row.dach_practice_note_de.has_value()) << row.id;
  }

  // Strict rules: ids from their keys, the ISO clause last, only rules that have a title.
  size_t strict = 0, registered = 0;
  // The registry counts the strict-tier rules. The catalogue keeps only those with a title, so the
  // number of strict rows cannot exceed this count.
  for (const TierClassificationEntry &entry : all_registered_entries()) {
    registered += entry.tier == TIER_VERAPDF_STRICT ? 1 : 0;
  }
  for (const TechnicalCheck &row : rows) {
    if (row.profile != "strict") {
      continue;
    }
    ++strict;
    // rfind(prefix, 0) == 0 is a starts-with test; strict ids come only from clause 6 or 7 keys.
    EXPECT_EQ(row.id.rfind("s4-strict-7-", 0) == 0 || row.id.rfind("s4-strict-6-", 0) == 0, true)
        << row.id;
    EXPECT_EQ(row.id.find_first_of(".:"), std::string::npos) << row.id;
    EXPECT_FALSE(row.title_de.empty());
    ASSERT_FALSE(row.standards.empty());
    EXPECT_EQ(row.standards.back().first, "ISO 14289-1");
  }
  EXPECT_GT(strict, 10u);
  EXPECT_LE(strict, registered);
  const auto font = std::find_if(rows.begin(), rows.end(), [](const TechnicalCheck &row) {
    return row.id == "s4-strict-7-21-3-2-1";
  });
  ASSERT_NE(font, rows.end());
  // Secondary references come first and the ISO 14289-1 clause comes last, matching the ordering
  // rule checked in the loop above.
  EXPECT_EQ(font->standards, (std::vector<std::pair<std::string, std::string>>{
                                 {"Matterhorn 1.1", "FC 31-004"}, {"ISO 14289-1", "§7.21.3.2"}}));

  // Every level-1 item with sub-aspects: the item, then each sub-aspect with "↳ ".
  for (const Json &item : stufe_catalog(1)->items) {
    const auto at = std::find_if(rows.begin(), rows.end(),
                                 [&](const TechnicalCheck &row) { return row.id == item["id"]; });
    ASSERT_NE(at, rows.end()) << item["id"];
    EXPECT_EQ(at->level, 1);
    // k starts at 1, so the first sub-aspect must sit directly after its item and the rest follow
    // without gaps.
    size_t k = 1;
    for (const Json &sub : item["sub_aspects"]) {
      // Bounds guard before dereferencing at + k, so that a catalogue with more sub-aspects than
      // remaining rows fails cleanly.
      ASSERT_LT(static_cast<size_t>(at - rows.begin()) + k, rows.size());
      const TechnicalCheck &row = *(at + static_cast<long>(k++));
      EXPECT_EQ(row.id, sub["id"]);
      EXPECT_EQ(row.title_de, "↳ " + sub["title_de"].get<std::string>());
      // Sub-aspects have only two mechanics: automated ones are prechecks, and all others are
      // manual.
      EXPECT_EQ(row.mechanic, sub["is_currently_automated"] == true ? "auto_precheck" : "manual");
      EXPECT_FALSE(row.dach_practice_note_de.has_value());
    }
  }
}

// For each item on levels 1 to 3, the mechanic follows from the automation flag first and then
// from the item type. Examples: an automated level-2 item gives "machine", a non-automated
// "auto_hint" gives "heuristic_planned", and a non-automated "dependency" gives "machine".
TEST(CheckDocs, MechanicFollowsTheItemType) {
  std::map<std::string, std::set<std::string>> by_type;
  const std::vector<TechnicalCheck> rows = _all_checks_with_stufe1_from_catalog("de");
  for (const int level : {1, 2, 3}) {
    for (const Json &item : stufe_catalog(level)->items) {
      const auto row = std::find_if(rows.begin(), rows.end(),
                                    [&](const TechnicalCheck &r) { return r.id == item["id"]; });
      ASSERT_NE(row, rows.end());
      const std::string type = item["item_type"];
      const bool automated = item["is_currently_automated"] == true;
      const std::string expected = automated ? (level == 1 ? "auto_precheck" : "machine")
                                   : type == "auto_hint" ? "heuristic_planned"
                                   : type == "auto_check" || type == "dependency" ? "machine"
                                                                                  : "manual";
      EXPECT_EQ(row->mechanic, expected) << row->id;
      by_type[type].insert(row->mechanic);
    }
  }
  // Both types must occur in the catalogue, so the "manual" and "machine" branches of the mapping
  // are really exercised.
  EXPECT_TRUE(by_type.count("manual_collector"));
  EXPECT_TRUE(by_type.count("auto_check"));
}

// English replaces the texts that the English rule texts have; the rest stays German.
TEST(CheckDocs, EnrichedRowsInEnglish) {
  const Json de = check_docs_payload("de");
  const Json en = check_docs_payload("en");
  // English changes texts only, never the set or number of rows.
  ASSERT_EQ(de["checks"].size(), en["checks"].size());
  std::map<std::string, Json> english;
  for (const Json &row : en["checks"]) {
    english[row["id"]] = row;
  }
  // The keys keep their "_de" names in English, and the payload keeps them in this exact order.
  const std::vector<std::string> keys = {"id",
                                         "level",
                                         "profile",
                                         "mechanic",
                                         "title_de",
                                         "description_de",
                                         "standards",
                                         "dach_practice_note_de",
                                         "profile_label_de",
                                         "mechanic_label_de"};
  std::vector<std::string> got;
  // Reads the keys of the first row in iteration order, so the comparison fails on any reordering.
  for (const auto &[key, value] : en["checks"][0].items()) {
    got.push_back(key);
  }
  EXPECT_EQ(got, keys);
  EXPECT_EQ(english["S1-MAN-1"]["title_de"],
            "Reading order and document outline are visually reviewed");
  EXPECT_EQ(english["S1-MAN-1a"]["title_de"],
            "↳ Reading order follows the content, also across page breaks");
  EXPECT_EQ(de["checks"][0]["profile_label_de"], "Basis und Streng");
  EXPECT_EQ(de["checks"][0]["mechanic_label_de"], "maschinell");
  // Index 1 of the German rows is S4-FIGBBOX, as pinned by the first test, so this shows that its
  // title was translated.
  EXPECT_NE(english["S4-FIGBBOX"]["title_de"], de["checks"][1]["title_de"]);
  size_t unchanged = 0;
  for (const Json &row : de["checks"]) {
    unchanged += english[row["id"]]["title_de"] == row["title_de"] ? 1 : 0;
  }
  // Fewer than half the titles may stay identical, which shows that most rows have English texts.
  EXPECT_LT(unchanged, de["checks"].size() / 2);
  ASSERT_EQ(en["pac_difference_notes"].size(), 2u);
  EXPECT_EQ(en["pac_difference_notes"][0]["id"], "note-in-p");
}

TEST(CheckDocs, CsvHasTheCheckRowsThenTheDifferenceNotes) {
  const std::string csv = check_docs_csv("de", "9.9");
  const Json payload = check_docs_payload("de");
  // The comment header ends with a bare LF, while records end with CR LF. Without a source file or
  // profile, neither comment line is written.
  EXPECT_EQ(csv.rfind("# ZelvoraPDF 9.9 – Dokumentation der Prüfschritte\n", 0), 0u);
  EXPECT_EQ(csv.find("# Datei:"), std::string::npos);
  EXPECT_EQ(csv.find("# Profil:"), std::string::npos);
  EXPECT_NE(csv.find("\nID;Stufe;Profil;Mechanik;Titel;Beschreibung;Normbezüge;"
                     "DACH-Standardprogramm\r\n"),
            std::string::npos);
  EXPECT_NE(csv.find("\r\nS4-FIGBBOX;4;Basis und Streng;maschinell;"), std::string::npos);
  // A cell made of several standard references, joined with "; ", is quoted because it contains
  // the field separator.
  EXPECT_NE(csv.find(";\"ISO 32000-2 §14.7.5.4 (Finding structure elements from content items); "
                     "ISO 32000-1 §14.7.4.4; ISO 14289-1 §7.1\";"),
            std::string::npos);
  // An empty record separates the check rows from the heading of the difference-notes section.
  EXPECT_NE(csv.find("\r\n\r\nUnterschiede zum DACH-Standardprogramm\r\nnote-in-p;—;informativ;"
                     "nicht geprüft;"),
            std::string::npos);
  size_t records = 0;
  // Counts record terminators. The expected total is the column-title line, one per check, the
  // blank line and the notes heading, and one per note; with N checks and 2 notes that is N + 5.
  for (size_t at = csv.find("\r\n"); at != std::string::npos; at = csv.find("\r\n", at + 2)) {
    ++records;
  }
  // Quoted descriptions hold no CR LF of their own.
  EXPECT_EQ(records, 1 + payload["checks"].size() + 2 + payload["pac_difference_notes"].size());
}

TEST(CheckDocs, PdfPassesOurValidatorAndCarriesTheCatalogue) {
  const std::string pdf = check_docs_pdf("de", "9.9", "16.12.2026, 14:05");
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  // The document itself must raise no PDF/UA failures in the project's own validator.
  EXPECT_EQ(test::pdfua_failures(pdf), std::vector<std::string>{});
  const std::string text = test::pdf_flat_text(pdf);
  const size_t entries = check_docs_payload("de")["checks"].size();
  for (const std::string &expected :
       {std::string("ZelvoraPDF – Dokumentation der Prüfschritte"),
        std::to_string(entries) + " Prüfschritte · ZelvoraPDF 9.9 · https://zelvora-pdf.de · " +
            "Erstellt am 16.12.2026, 14:05",
        std::string("Stufe 4 – Technische PDF/UA-1-Basis"),
        std::string("Zusätzliche Prüfungen (optional)"),
        std::string("[Basis und Streng · maschinell]"), std::string("Normbezüge: ISO 32000-1"),
        std::string("DACH-Standardprogramm: wertet fehlende Widget-Verschachtelung"),
        std::string("↳ Lesereihenfolge folgt dem Inhalt"),
        std::string("Unterschiede zum DACH-Standardprogramm"),
        std::string("Quelle: ISO 32000-2")}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  const auto opened = test::open_pdf(pdf);
  ASSERT_TRUE(opened->doc);
  // The Info dictionary title must equal the visible heading.
  EXPECT_EQ(opened->doc->trailer().get("Info").get("Title").text(),
            "ZelvoraPDF – Dokumentation der Prüfschritte");
}

TEST(CheckDocs, DownloadsAreNamedAndShaped) {
  const ReportFile json = check_docs_file("json", "de", "9.9");
  // Without a source PDF the file name uses the fallback stem, as in the export-name rules.
  EXPECT_EQ(json.filename.rfind("zelvora__zelvora-pruefschritte-", 0), 0u);
  EXPECT_EQ(json.filename.substr(json.filename.size() - 5), ".json");
  const Json parsed = Json::parse(json.bytes);
  EXPECT_EQ(parsed.begin().key(), "_meta");
  EXPECT_EQ(parsed["_meta"]["export_type"], "pruefschritte");
  EXPECT_TRUE(parsed["checks"].is_array());
  // Two-space indentation, with "_meta" as the first key.
  EXPECT_NE(json.bytes.find("\n  \"_meta\""), std::string::npos);
  EXPECT_NE(json.bytes.find("Prüfschritte"), std::string::npos); // non-ASCII kept
  // The CSV download adds no language suffix to its name even for English.
  EXPECT_EQ(check_docs_file("csv", "en", "9.9").filename.find("_EN"), std::string::npos);
  // Any format other than the known ones throws; this call also relies on a default version.
  EXPECT_THROW(check_docs_file("xml", "de"), std::invalid_argument);
}

} // namespace
} // namespace zelvora::services
