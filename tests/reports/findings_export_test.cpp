/*
 * Tests the findings exports: a SHA-256 helper for hashing the stored PDF, normalisation of the
 * submitted level-1 documentation, merging its statuses into the findings view, the JSON envelope,
 * and the CSV. Fixture builders create a view with one card of each kind that the exports treat
 * differently, a cleaned documentation object, and cached analysis data. The order of use follows
 * production: normalise the documentation, write the statuses into the view, then build the
 * envelope or the CSV from the view, overview and cache.
 */
#include "reports/findings_export.hpp"
#include "test_support.hpp"
#include "util/sha256.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

// Fills only id, severity, label and title; every other field keeps its default, as the bare title
// card relies on.
FindingItem fx_card(std::string id, std::string severity, std::string label, std::string title) {
  FindingItem item;
  item.id = std::move(id);
  item.severity = std::move(severity);
  item.severity_label = std::move(label);
  item.title = std::move(title);
  return item;
}

// Only the page is required; the other location fields stay empty unless given.
FindingLocation fx_place(std::optional<int> page, std::optional<std::string> sample = {},
                         std::optional<std::string> detail = {},
                         std::optional<std::string> hint = {}) {
  FindingLocation location;
  location.page = page;
  location.font_sample = std::move(sample);
  location.detail = std::move(detail);
  location.hint = std::move(hint);
  return location;
}

// One card of each kind the rows distinguish: an automatic card whose texts need quoting and
// neutralising, a level-1 card with three places and a sub-aspect with two automatic findings,
// a level-1 card without submitted status, and a hidden card.
FindingsViewModel fx_view() {
  // The title contains the CSV separator, and the description contains quotes and a newline, so
  // both cells need quoting. The samples start with "=" and "-", so those cells need neutralising.
  FindingItem font = fx_card("ua-font", "error", "Fehler", "Schrift; nicht eingebettet");
  font.description = "Sagt \"nein\"\nzweite Zeile";
  font.repair_hint = "Schrift einbetten";
  font.count = 2;
  font.belegklasse = "wortlaut";
  font.standards = {{"ISO 14289-1", "§7.21.4.1"}, {"Matterhorn 1.1", "31-009"}};
  font.locations = {fx_place(1, "=HYPERLINK(A1)", "-1 Punkt"),
                    fx_place(std::nullopt, "Kapitel 2", std::nullopt, "Katalog")};

  // Three places give three CSV rows. Sub-aspect a has two automatic findings and so gets two rows
  // of its own, while b has none and gets no row.
  FindingItem colour = fx_card("S1-MAN-01", "open_unclassified", "Sichtprüfung", "Farbe");
  colour.repair_hint = "Farben prüfen";
  colour.count = 3;
  colour.standards = {{"WCAG 2.2", "1.4.1"}};
  colour.locations = {fx_place(2), fx_place(3), fx_place(5, std::nullopt, "Grafik")};
  colour.sub_aspects = {
      {{"id", "S1-MAN-01-a"},
       {"title_de", "Kontrast"},
       {"repair_hint_de", "Kontrast erhöhen"},
       {"auto_findings", Json::array({{{"page", 4}, {"detail", "d1"}, {"hint", nullptr}},
                                      {{"page", nullptr}, {"detail", nullptr}, {"hint", "h2"}}})}},
      {{"id", "S1-MAN-01-b"}, {"title_de", "Leer"}, {"auto_findings", Json::array()}}};

  FindingItem title = fx_card("S1-MAN-02", "open_unclassified", "Sichtprüfung", "Titel");
  FindingItem hidden = fx_card("hidden-1", "error", "Fehler", "Versteckt");
  // The hidden card has a count of 0 and goes into ignored_items, not into a section.
  hidden.count = 0;
  hidden.ignored_reason = "bekannt";
  hidden.ignored_at = "2026-05-28T10:00:00";

  FindingsViewModel view;
  view.active_profile = "strict";
  view.active_profile_label = "Streng";
  view.sections = {{"pdfua", {font}}, {"level_1", {colour, title}}};
  view.ignored_items = {hidden};
  return view;
}

OverviewViewModel fx_overview() {
  OverviewViewModel overview;
  overview.pdfua_status = "non_conform";
  overview.pdfua_status_label = "nicht konform";
  overview.active_profile = "strict";
  overview.active_profile_label = "Streng";
  overview.file_meta.file_name = "bericht.pdf";
  return overview;
}

Level1Documentation fx_documentation() {
  // The notes have surrounding whitespace, CR LF and a tab. One manual check has an id that
  // matches no card, and one sub-aspect is submitted with an empty status.
  return normalise_level1_documentation(
      {{"audit_notes", "  Erste Zeile\r\n\n  zweite\tZeile  "},
       {"manual_checks",
        Json::array({{{"id", "S1-MAN-01"},
                      {"title", "Farbe"},
                      {"status", "passed"},
                      {"comment", "Geprüft; ok"},
                      {"sub_aspects", Json::array({{{"id", "S1-MAN-01-a"}, {"status", "passed"}},
                                                   {{"id", "S1-MAN-01-b"}, {"status", ""}}})}},
                     {{"id", "nicht-vorhanden"}, {"status", "failed"}}})}});
}

const Json fx_cached = {
    {"pdf_name", "bericht.pdf"}, {"page_count", 7}, {"active_profile", "strict"}};

std::vector<std::string> fx_keys(const Json &map) {
  std::vector<std::string> keys;
  for (const auto &item : map.items()) {
    keys.push_back(item.key());
  }
  return keys;
}

// Checks fixed digests, including a long input of one million bytes.
TEST(FindingsExport, Sha256) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &[input, digest] : cases) {
    EXPECT_EQ(sha256_hex(input), digest) << input.size();
  }
  // Pieces that straddle block boundaries give the same digest as the whole.
  Sha256 pieces;
  // Pieces of 7919 bytes never line up with the 64-byte block size. After 126 full pieces, 997794
  // bytes are used, so the 127th piece holds the remaining 2206 bytes.
  for (size_t i = 0; i < 1000000; i += 7919) {
    pieces.update(std::string(std::min<size_t>(7919, 1000000 - i), 'a'));
  }
  EXPECT_EQ(pieces.hex_digest(), cases[3].second);
  // A file larger than one read block.
  test::TempDir dir;
  std::string content;
  for (int i = 0; i < 200000; ++i) {
    content.push_back(static_cast<char>((i * 131) % 251));
  }
  // 200000 bytes is more than one read block, so the file hash must join several reads.
  test::write_text(dir.path() / "gross.bin", content);
  EXPECT_EQ(sha256_file_hex(dir.path() / "gross.bin"), sha256_hex(content));
  // A missing file gives nullopt rather than a digest.
  EXPECT_EQ(sha256_file_hex(dir.path() / "fehlt.bin"), std::nullopt);
}

// Normalisation trims the notes, including a no-break space, and trims statuses. It turns a
// non-string comment into "" and drops entries that are not objects. Unknown statuses such as "ok"
// become empty, and every check gets title, comment and sub_aspects, with missing ones as empty
// values.
TEST(FindingsExport, NormalisesTheSubmittedDocumentation) {
  const Json body = {
      {"audit_notes", "\u00a0 Notiz \n"},
      {"manual_checks",
       Json::array({{{"id", "A"},
                     {"status", " failed "},
                     {"comment", 5},
                     {"sub_aspects", Json::array({{{"id", "a1"}, {"status", "ok"}}, "x"})}},
                    "kein Eintrag",
                    {{"title", "ohne Kennung"}, {"status", "not_applicable"}}})}};
  const Json expected = {
      {"audit_notes", "Notiz"},
      {"manual_checks",
       Json::array({{{"id", "A"},
                     {"title", ""},
                     {"status", "failed"},
                     {"comment", ""},
                     {"sub_aspects", Json::array({{{"id", "a1"}, {"title", ""}, {"status", ""}}})}},
                    {{"id", ""},
                     {"title", "ohne Kennung"},
                     {"status", "not_applicable"},
                     {"comment", ""},
                     {"sub_aspects", Json::array()}}})}};
  EXPECT_EQ(normalise_level1_documentation(body).to_json(), expected);
  const Json empty = {{"audit_notes", ""}, {"manual_checks", Json::array()}};
  // Null, a plain string, or a non-array manual_checks field all give empty documentation.
  for (const Json &odd : {Json(nullptr), Json("text"), Json({{"manual_checks", "A"}})}) {
    EXPECT_EQ(normalise_level1_documentation(odd).to_json(), empty) << odd.dump();
  }
}

TEST(FindingsExport, WritesSubmittedStatusesIntoTheView) {
  FindingsViewModel view = fx_view();
  const Json untouched = view.to_json();
  Level1Documentation documentation = fx_documentation();
  // A submitted check with no status for the hidden card: it receives an empty comment but no
  // status.
  documentation.manual_checks.push_back({"hidden-1", "", "", "", {}});
  write_submitted_statuses(view, documentation);

  const FindingItem &colour = view.sections[1].items[0];
  EXPECT_EQ(colour.manual_status, "passed");
  EXPECT_EQ(colour.manual_comment, "Geprüft; ok");
  EXPECT_EQ(colour.sub_aspects[0]["status"], "passed");
  // Sub-aspect b was submitted with an empty status, so no status key is written.
  EXPECT_FALSE(colour.sub_aspects[1].contains("status")); // submitted without status
  // Submitted without status: no status, an empty comment.
  EXPECT_EQ(view.ignored_items[0].manual_status, std::nullopt);
  EXPECT_EQ(view.ignored_items[0].manual_comment, "");
  // Everything else, and the check that matches no card, leaves the view as it was.
  Json now = view.to_json();
  Json before = untouched;
  // Removes exactly the fields that write_submitted_statuses set from both copies. Equality then
  // proves that nothing else changed, including S1-MAN-02 and the unmatched "nicht-vorhanden".
  for (Json *json : {&now, &before}) {
    (*json)["sections"][1]["items"][0].erase("manual_status");
    (*json)["sections"][1]["items"][0].erase("manual_comment");
    (*json)["sections"][1]["items"][0]["sub_aspects"][0].erase("status");
    (*json)["ignored_items"][0].erase("manual_comment");
  }
  EXPECT_EQ(now, before);
}

TEST(FindingsExport, JsonEnvelope) {
  test::TempDir dir;
  const std::filesystem::path pdf = dir.path() / "abc.pdf";
  test::write_text(pdf, "abc");
  FindingsViewModel view = fx_view();
  const Level1Documentation documentation = fx_documentation();
  write_submitted_statuses(view, documentation);
  const OverviewViewModel overview = fx_overview();
  const Json envelope =
      build_findings_json_envelope(fx_cached, pdf, "", &view, &overview, documentation);

  EXPECT_EQ(fx_keys(envelope),
            (std::vector<std::string>{"schema", "schema_version", "exported_at", "tool", "document",
                                      "settings", "findings", "stufe1_dokumentation"}));
  EXPECT_EQ(envelope["schema"], "zelvora-findings");
  EXPECT_EQ(envelope["schema_version"], 1);
  const std::string at = envelope["exported_at"];
  // The timestamp has a numeric UTC offset, giving a length of 25: 19 characters of date and time
  // plus, for example, "+02:00".
  ASSERT_EQ(at.size(), 25u) << at; // 2026-05-28T10:00:00+02:00
  EXPECT_EQ(at[10], 'T');
  EXPECT_TRUE(at[19] == '+' || at[19] == '-') << at;
  EXPECT_EQ(at[22], ':');
  EXPECT_EQ(fx_keys(envelope["tool"]),
            (std::vector<std::string>{"name", "version", "homepage", "data_origin"}));
  EXPECT_EQ(envelope["tool"]["name"], "zelvora-pdf");
  EXPECT_FALSE(envelope["tool"]["version"].get<std::string>().empty());
  EXPECT_EQ(envelope["tool"]["data_origin"],
            "lokal erstellt mit ZelvoraPDF, keine Datenübertragung");
  // The file name comes from the cached pdf_name, the digest is that of the stored file's bytes
  // "abc", and the page count comes from the cache.
  EXPECT_EQ(envelope["document"],
            Json({{"filename", "bericht.pdf"},
                  {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                  {"page_count", 7}}));
  EXPECT_EQ(envelope["settings"],
            Json({{"active_profile", "strict"}, {"active_profile_label", "Streng"}}));
  // Sub-aspects are left out here. The notes are trimmed only at their ends, so the inner CR LF,
  // the blank line and the tab remain.
  EXPECT_EQ(envelope["stufe1_dokumentation"],
            Json({{"audit_notes", "Erste Zeile\r\n\n  zweite\tZeile"},
                  {"manual_checks", Json::array({{{"id", "S1-MAN-01"},
                                                  {"title", "Farbe"},
                                                  {"status", "passed"},
                                                  {"comment", "Geprüft; ok"}},
                                                 {{"id", "nicht-vorhanden"},
                                                  {"title", ""},
                                                  {"status", "failed"},
                                                  {"comment", ""}}})}}));

  // The findings are the view as the interface gets it, without repair hints at any depth.
  Json expected_view = view.to_json();
  // Repair hints are removed from every card, including hidden ones, and from sub-aspects, where
  // the key is repair_hint_de.
  expected_view["sections"][0]["items"][0].erase("repair_hint");
  expected_view["sections"][1]["items"][0].erase("repair_hint");
  expected_view["sections"][1]["items"][0]["sub_aspects"][0].erase("repair_hint_de");
  for (Json *card :
       {&expected_view["sections"][1]["items"][1], &expected_view["ignored_items"][0]}) {
    card->erase("repair_hint");
  }
  EXPECT_EQ(envelope["findings"], expected_view);
  EXPECT_EQ(envelope["findings"]["sections"][1]["items"][0]["manual_status"], "passed");
  EXPECT_EQ(envelope["findings"]["sections"][1]["items"][0]["sub_aspects"][0]["status"], "passed");

  const std::string bytes = envelope_to_json_bytes(envelope);
  // Pretty-printed with two spaces, with the keys in envelope order.
  EXPECT_EQ(bytes.rfind("{\n  \"schema\": \"zelvora-findings\",\n  \"schema_version\": 1,", 0), 0u);
  EXPECT_EQ(bytes.find("repair_hint"), std::string::npos);
  EXPECT_NE(bytes.find("\"Sichtprüfung\""), std::string::npos); // not escaped
}

TEST(FindingsExport, JsonEnvelopeWithoutItsInputs) {
  test::TempDir dir;
  FindingsViewModel broken = fx_view();
  // An unknown severity makes the view unusable, so the findings come out as an empty object.
  broken.sections[0].items[0].severity = "kaputt";
  struct Case {
    const char *name;
    Json cached;
    const FindingsViewModel *view;
    Json document;
  };
  // Cached fields of the wrong type fall back: the file name is taken from the path, and
  // page_count becomes 0. A missing file gives a null digest.
  const std::vector<Case> cases = {
      {"nothing given",
       Json::object(),
       nullptr,
       {{"filename", "fehlt.pdf"}, {"sha256", nullptr}, {"page_count", 0}}},
      {"view in an unexpected form",
       {{"pdf_name", 3}, {"page_count", "7"}},
       &broken,
       {{"filename", "fehlt.pdf"}, {"sha256", nullptr}, {"page_count", 0}}},
  };
  for (const Case &c : cases) {
    // An explicit version replaces the built-in one, and "en" switches the data-origin text.
    const Json envelope = build_findings_json_envelope(c.cached, dir.path() / "fehlt.pdf", "9.9",
                                                       c.view, nullptr, std::nullopt, "en");
    EXPECT_EQ(envelope["document"], c.document) << c.name;
    EXPECT_EQ(envelope["settings"], Json({{"active_profile", "basic"}})) << c.name;
    EXPECT_EQ(envelope["findings"], Json::object()) << c.name;
    EXPECT_EQ(envelope["tool"]["version"], "9.9") << c.name;
    EXPECT_EQ(envelope["tool"]["data_origin"], "created locally with ZelvoraPDF, no data transfer");
    EXPECT_EQ(envelope["stufe1_dokumentation"],
              Json({{"audit_notes", ""}, {"manual_checks", Json::array()}}))
        << c.name;
  }
  // A folder in place of the stored PDF cannot be read either.
  EXPECT_EQ(build_findings_json_envelope(fx_cached, dir.path(), "", nullptr, nullptr,
                                         std::nullopt)["document"]["sha256"],
            nullptr);
}

TEST(FindingsExport, Csv) {
  FindingsViewModel view = fx_view();
  const Level1Documentation documentation = fx_documentation();
  write_submitted_statuses(view, documentation);
  const OverviewViewModel overview = fx_overview();
  Json cached = fx_cached;
  cached["pdf_name"] = "Bericht\r\nMai.pdf";
  const std::string csv =
      build_findings_csv_bytes(cached, "/nirgends/x.pdf", &view, &overview, "9.9", documentation);

  // A UTF-8 byte-order mark comes first; substr(3, ...) below skips those three bytes.
  ASSERT_EQ(csv.rfind("\xEF\xBB\xBF# ZelvoraPDF 9.9 – Befundliste\n", 0), 0u);
  const size_t titles = csv.find("ID;Schweregrad;");
  ASSERT_NE(titles, std::string::npos);
  const std::vector<std::string> comments = test::split(csv.substr(3, titles - 3), "\n");
  // Splitting the comment header on LF gives one trailing empty piece after six "# " lines, none
  // of which may contain a CR.
  ASSERT_EQ(comments.size(), 7u); // six lines, each ended by a line feed
  EXPECT_EQ(comments.back(), "");
  for (size_t i = 0; i + 1 < comments.size(); ++i) {
    EXPECT_EQ(comments[i].rfind("# ", 0), 0u) << comments[i];
    EXPECT_EQ(comments[i].find('\r'), std::string::npos) << comments[i];
  }
  EXPECT_EQ(comments[1], "# Quelle: https://zelvora-pdf.de");
  // The CR LF from the cached name is removed, joining the two parts.
  EXPECT_EQ(comments[3], "# Datei: BerichtMai.pdf");
  EXPECT_EQ(comments[4], "# Profil: Streng");
  // The notes are flattened onto one comment line, with each run of whitespace and line breaks
  // becoming one space.
  EXPECT_EQ(comments[5], "# Prüfnotizen: Erste Zeile zweite Zeile");

  // Cells containing ";" or a newline are quoted, and inner quotes are doubled.
  const std::string quoted_title =
      "\"Schrift; nicht eingebettet\";\"Sagt \"\"nein\"\"\nzweite Zeile\"";
  const std::string font = "ua-font;Fehler;pdfua;" + quoted_title +
                           ";wortlaut;ISO 14289-1 §7.21.4.1, Matterhorn 1.1 31-009;2;";
  // Cards without a Belegklasse show "vermutet".
  const std::string colour = "S1-MAN-01;Sichtprüfung;level_1;Farbe;;vermutet;WCAG 2.2 1.4.1;3;";
  // Sub-aspect rows join the ids with an arrow and the titles with ": ". Their count is the number
  // of automatic findings, here 2.
  const std::string aspect =
      "S1-MAN-01 → S1-MAN-01-a;Sichtprüfung;level_1;Farbe: Kontrast;;vermutet;WCAG 2.2 1.4.1;2;";
  // There is one row per place. Leading "=" and "-" get an apostrophe, and a submitted "passed"
  // shows as "erfüllt". The comment appears only on card rows, not on sub-aspect rows. An
  // unsubmitted level-1 card shows "offen", and the hidden card shows "ja" with no status. The
  // final CR LF leaves an empty last piece.
  const std::vector<std::string> expected = {
      "ID;Schweregrad;Abschnitt;Titel;Beschreibung;Belegklasse;Normbezüge;Anzahl;Seite;"
      "Textauszug;Hinweis;Detail;Ausgeblendet;Status Sichtprüfung;Kommentar Sichtprüfung",
      font + "1;'=HYPERLINK(A1);;'-1 Punkt;nein;;",
      font + ";Kapitel 2;Katalog;;nein;;",
      colour + "2;;;;nein;erfüllt;\"Geprüft; ok\"",
      colour + "3;;;;nein;erfüllt;\"Geprüft; ok\"",
      colour + "5;;;Grafik;nein;erfüllt;\"Geprüft; ok\"",
      aspect + "4;;;d1;nein;erfüllt;",
      aspect + ";;h2;;nein;erfüllt;",
      "S1-MAN-02;Sichtprüfung;level_1;Titel;;vermutet;;1;;;;;nein;offen;",
      "hidden-1;Fehler;;Versteckt;;vermutet;;0;;;;;ja;;",
      "",
  };
  EXPECT_EQ(test::split(csv.substr(titles), "\r\n"), expected);
}

TEST(FindingsExport, CsvWithoutNotesOrView) {
  // Notes that are only whitespace give no notes line. The file name is the base name of the path,
  // and without an overview the profile falls back to basic. Without a view, the CSV ends after
  // the column titles.
  const std::string csv = build_findings_csv_bytes({}, "/ablage/roh.pdf", nullptr, nullptr, "",
                                                   Level1Documentation{" \n ", {}}, "en");
  EXPECT_EQ(csv.find("# Review notes"), std::string::npos);
  EXPECT_NE(csv.find("\n# File: roh.pdf\n# Profile: basic\nID;Severity;"), std::string::npos);
  EXPECT_TRUE(csv.ends_with(";Visual review status;Visual review comment\r\n")) << csv;
}

TEST(FindingsExport, CsvSeverityLabels) {
  struct Case {
    std::string severity, label, expected;
  };
  // Errors always map to "Error". Hints map to "Hint" for an empty label or one that matches,
  // ignoring case, and otherwise keep their label. Open items map to "open" for an empty label or
  // "Noch offen", and otherwise keep their label.
  const std::vector<Case> cases = {
      {"error", "Fehler", "Error"},
      {"error", "", "Error"},
      {"hint", "HINWEIS", "Hint"},
      {"hint", "warn", "Hint"},
      {"hint", "Warnung", "Warnung"},
      {"hint", "Zusatzprüfung", "Zusatzprüfung"},
      {"open_unclassified", "", "open"},
      {"open_unclassified", "Noch offen", "open"},
      {"open_unclassified", "Sichtprüfung", "Sichtprüfung"},
  };
  for (const Case &c : cases) {
    FindingsViewModel view;
    view.sections = {{"extra", {fx_card("x", c.severity, c.label, "T")}}};
    const std::string csv =
        build_findings_csv_bytes({}, "x.pdf", &view, nullptr, "", std::nullopt, "en");
    EXPECT_NE(csv.find("\r\nx;" + c.expected + ";extra;T;"), std::string::npos) << c.label;
  }
}

} // namespace
} // namespace zelvora::services
