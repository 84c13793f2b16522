/*
 * Tests four level-1 aids: formula candidates, reading order against page order, artifacts marked
 * correctly, and URL or e-mail text without a link. aid_node and aid_report build JSON reports
 * shaped like a structure tree summary, which feed the tag-tree checks. aid_pdf writes real PDFs
 * with optional link annotations and an optional structure tree for the checks that read the file.
 * Expected findings are spelled out as whole JSON objects, so a change to any rule id, title or
 * reason text shows up here.
 */
#include "checks/level1_aids/artifacts_correctly_marked.hpp"
#include "checks/level1_aids/formula_tag_heuristic.hpp"
#include "checks/level1_aids/reading_order_page_check.hpp"
#include "checks/level1_aids/url_text_link_check.hpp"
#include "test_support.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

// --- fixtures -------------------------------------------------------------------------------

Json aid_node(const std::string &type, const Json &page, const std::string &text,
              std::vector<Json> children = {}, Json attributes = Json::object()) {
  // Role is always null and an empty text becomes null. Children are moved into the array in the
  // order given.
  Json node = {{"structure_type", type},
               {"role", nullptr},
               {"text", text.empty() ? Json(nullptr) : Json(text)},
               {"page", page},
               {"attributes", std::move(attributes)},
               {"children", Json::array()}};
  for (Json &child : children) {
    node["children"].push_back(std::move(child));
  }
  return node;
}

// The tree goes under structure_tree_summary; each top-level key of extra_sections is then added
// beside it, replacing any section with the same name.
Json aid_report(const Json &tree, const Json &extra_sections = Json::object()) {
  Json sections = {{"structure_tree_summary", {{"available", true}, {"tree", tree}}}};
  for (const auto &[key, value] : extra_sections.items()) {
    sections[key] = value;
  }
  return {{"pdf_path", ""}, {"sections", std::move(sections)}};
}

std::string aid_stream(const std::string &data) {
  // Same layout as content_stream in the content-stream tests: /Length counts data only.
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

struct AidPage {
  std::string content;
  // Each URI becomes one link annotation on the page, in the order given.
  std::vector<std::string> uris; // link annotations with a URI action
};

// A PDF of `pages` sharing one WinAnsi Helvetica; `tree` (given the builder and the page
// object numbers) returns the structure tree root's /K, or nothing for an untagged file.
fs::path
aid_pdf(const test::TempDir &dir, const std::string &name, const std::vector<AidPage> &pages,
        const std::function<std::string(test::PdfBuilder &, const std::vector<int> &)> &tree = {},
        const std::string &root_entries = "") {
  // The catalog and page tree are reserved first, so pages can name their parent; both are filled
  // in after the pages exist.
  test::PdfBuilder b;
  const int catalog = b.add("");
  const int pages_obj = b.add("");
  const int font =
      b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  std::vector<int> page_objs;
  std::string kids;
  for (const AidPage &spec : pages) {
    const int stream = b.add(aid_stream(spec.content));
    std::string annots;
    for (const std::string &uri : spec.uris) {
      // The URI is pasted into a literal string without escaping, so a test URI must not contain
      // unbalanced parentheses or backslashes.
      annots += std::to_string(b.add("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /A << /S "
                                     "/URI /URI (" +
                                     uri + ") >> >>")) +
                " 0 R ";
    }
    const int page = b.add("<< /Type /Page /Parent " + std::to_string(pages_obj) +
                           " 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 " +
                           std::to_string(font) + " 0 R >> >> /Contents " + std::to_string(stream) +
                           " 0 R /Annots [" + annots + "] >>");
    page_objs.push_back(page);
    kids += std::to_string(page) + " 0 R ";
  }
  b.set(pages_obj,
        "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  std::string struct_root;
  // Without a tree callback the catalog gets no /MarkInfo and no /StructTreeRoot, so the file is
  // untagged.
  if (tree) {
    // The root number is reserved before the callback runs, and the elements the callback adds get
    // higher numbers.
    const int root = b.add("");
    // root_entries lands inside the StructTreeRoot dictionary, for example a /RoleMap.
    b.set(root, "<< /Type /StructTreeRoot /K " + tree(b, page_objs) + " " + root_entries + " >>");
    struct_root = " /MarkInfo << /Marked true >> /StructTreeRoot " + std::to_string(root) + " 0 R";
  }
  b.set(catalog,
        "<< /Type /Catalog /Pages " + std::to_string(pages_obj) + " 0 R" + struct_root + " >>");
  const fs::path path = dir.path() / name;
  test::write_text(path, b.build(catalog));
  return path;
}

std::string aid_line(int y, const std::string &text) {
  return "BT /F1 10 Tf 72 " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

// Marked content with MCID i showing texts[i], one line each.
std::string aid_mcid_lines(const std::vector<std::string> &texts) {
  std::string out;
  // Line i is drawn at y = 760 - 20 i, so MCID 2 sits at 720 and lines never overlap.
  for (size_t i = 0; i < texts.size(); ++i) {
    out += "/P <</MCID " + std::to_string(i) + ">> BDC " +
           aid_line(760 - 20 * static_cast<int>(i), texts[i]) + "EMC\n";
  }
  return out;
}

// --- formula candidates ---------------------------------------------------------------------

Json formula_finding(const std::string &tag, const Json &page, const std::string &excerpt,
                     int distinct, double density, const std::string &reason) {
  // Builds the full expected finding; density is given as the rounded value the check is expected
  // to report.
  return {{"rule_id", "S1-MAN-2d"},
          {"title_de", "Formel-Verdacht: Element nicht als Formula getaggt"},
          {"tag", tag},
          {"page", page},
          {"text_excerpt", excerpt},
          {"distinct_math_symbols", distinct},
          {"math_density", density},
          {"reason_de", reason},
          {"severity", "hint"},
          {"belegklasse", "vermutet"}};
}

TEST(Level1Aids, ElementRecordsFromTheTagTree) {
  const Json tree = aid_node(
      "Document", nullptr, "",
      {aid_node("P", 1, "Text", {}, {{"has_alt", true}, {"alt", "Alternative"}}),
       aid_node("Formula", 2, "",
                {aid_node("Span", "3", "x", {aid_node("Span", nullptr, "y")},
                          {{"/ActualText", "Ersatz"}, {"actual_text", "nicht genommen"}})}),
       aid_node("P", 4, "danach")});
  // The records flatten the tree depth-first, parents before their children: Document, P, Formula,
  // Span, Span, P.
  const std::vector<ElementRecord> records = element_records_from_report(aid_report(tree));
  ASSERT_EQ(records.size(), 6u);
  const auto line = [](const ElementRecord &r) {
    return r.tag + "|" + r.text + "|" + (r.page ? std::to_string(*r.page) : "null") + "|" +
           r.alt_text + "|" + r.actual_text + "|" + (r.inside_formula ? "in" : "out");
  };
  std::vector<std::string> lines;
  for (const ElementRecord &r : records) {
    lines.push_back(line(r));
  }
  // Only integer pages are kept: the string "3" and null both give null. The /ActualText attribute
  // wins over actual_text, and inside_formula marks the descendants of Formula but not Formula
  // itself.
  EXPECT_EQ(lines, (std::vector<std::string>{"Document||null|||out", "P|Text|1|Alternative||out",
                                             "Formula||2|||out", "Span|x|null||Ersatz|in",
                                             "Span|y|null|||in", "P|danach|4|||out"}));
  // A report without the section, or an empty tree, gives no records.
  EXPECT_TRUE(element_records_from_report(Json::object()).empty());
  EXPECT_TRUE(element_records_from_tree(Json::array()).empty());
}

TEST(Level1Aids, FormulaCandidates) {
  const Json alt_formel = {{"alt", "Formel des Pythagoras"}};
  const Json tree = aid_node(
      "Document", nullptr, "",
      {aid_node("P", 1, "a² + b² = c²"), aid_node("P", 2, "E = m · c²"),
       aid_node("Formula", 3, "a² + b² = c²", {aid_node("Span", 3, "E = m · c²")}),
       aid_node("P", 3, "a² + b² = c²", {}, alt_formel), aid_node("Caption", 3, "a² + b² = c²"),
       aid_node("BU_Abbildung", 3, "E = m · c²"), aid_node("P", 3, "x+y"),
       aid_node("P", 4, "  α + β ≤ γ  "),
       aid_node("Span", "5", "Die Werte α, β und γ werden im folgenden Abschnitt erklärt."),
       aid_node("P", 6, "Siehe https://beispiel.de/?a=b+c=d"),
       aid_node("P", 6, "Mail: a+b=c@amt.de"), aid_node("P", 6, "Formel in tabelle.html: a = b/c"),
       aid_node("P", 7, "Der Preis beträgt 20 € pro Person und Tag.")});
  // Expected from the tree: P on pages 1, 2 and 4 and the Span of page 5. Skipped are the Formula
  // subtree, the P with alt text, the Caption, BU_Abbildung, "x+y", the URL, the mail address, the
  // file name and the price.
  const auto candidates = find_formula_candidates(element_records_from_report(aid_report(tree)));
  std::vector<Json> found;
  for (const FormulaCandidate &c : candidates) {
    found.push_back(candidate_to_finding(c));
  }
  EXPECT_EQ(
      found,
      (std::vector<Json>{
          formula_finding("P", 1, "a² + b² = c²", 2, 0.5, "50% Math-Zeichen-Anteil"),
          formula_finding("P", 2, "E = m · c²", 1, 0.167, "Gleichungs-Muster (= mit Operatoren)"),
          formula_finding("P", 4, "α + β ≤ γ", 5, 1.0,
                          "5 unterschiedliche Math-Symbole und 100% Math-Zeichen-Anteil"),
          formula_finding("Span", nullptr,
                          "Die Werte α, β und γ werden im folgenden Abschnitt erklärt.", 3, 0.061,
                          "3 unterschiedliche Math-Symbole")}));

  // The section wraps the same findings, with available true and a count of 4.
  const Json section = s1_formula_candidates_section(element_records_from_tree(tree));
  EXPECT_EQ(section["available"], true);
  EXPECT_EQ(section["finding_count"], 4);
  EXPECT_EQ(section["findings"].size(), 4u);
  EXPECT_EQ(s1_formula_candidates_section({})["finding_count"], 0);
}

TEST(Level1Aids, FormulaExcerptAndEquationLength) {
  std::string text;
  std::string head;
  // The text is 40 repeats of the four-character "α+β ", 160 characters; head keeps 29 repeats,
  // which is 116 characters.
  for (int i = 0; i < 40; ++i) {
    text += "α+β ";
    head += i < 29 ? "α+β " : "";
  }
  // The fields are tag, text, page, alt text, actual text and inside_formula.
  const auto candidates = find_formula_candidates({{"P", text, 2, "", "", false}});
  ASSERT_EQ(candidates.size(), 1u);
  // The excerpt keeps 117 characters, which is head plus one α, and then adds "…".
  EXPECT_EQ(candidates[0].text_excerpt, head + "α…"); // 117 characters and "…"
  EXPECT_EQ(candidates[0].reason, "3 unterschiedliche Math-Symbole und 100% Math-Zeichen-Anteil");
  // An equation without further math characters counts up to 90 characters.
  const auto equation = [](size_t letters) {
    return find_formula_candidates(
               {{"P", "x = y/z " + std::string(letters, 'a'), 1, "", "", false}})
        .size();
  };
  EXPECT_EQ(equation(82), 1u);
  EXPECT_EQ(equation(83), 0u);
}

// --- reading order --------------------------------------------------------------------------

TEST(Level1Aids, ReadingOrderAgainstPageOrder) {
  // The page of each paragraph in tree order, the max_gap passed in, and the findings expected.
  struct Case {
    std::vector<int> pages;
    int max_gap;
    std::vector<Json> expected;
  };
  // The expected issue text uses "Seite" for a drop of one page and "Seiten" otherwise.
  const auto issue = [](int from, int page, int drop, const std::string &tag) {
    return "Die Lesereihenfolge springt hier von Seite " + std::to_string(from) +
           " zurück auf Seite " + std::to_string(page) + " (Rücksprung um " + std::to_string(drop) +
           (drop == 1 ? " Seite" : " Seiten") + ") – " + tag +
           " wird damit vor weiter vorne liegendem Inhalt vorgelesen.";
  };
  const auto finding = [&](int from, int page, const std::string &text) {
    // expected_page equals from_page, and gap_pages is from - page.
    return Json{{"kind", "page_order_deviation"},
                {"page", page},
                {"from_page", from},
                {"expected_page", from},
                {"gap_pages", from - page},
                {"tag", "P"},
                {"text", text},
                {"issues", Json::array({issue(from, page, from - page, "P")})}};
  };
  // A drop is reported only when it exceeds max_gap. In {1, 2, 3, 2} the drop of 1 passes with
  // max_gap 1, while in {2, 1} it is reported with max_gap 0. Paragraph i + 1 names the text, so
  // page 7 in the first case is Absatz 5.
  const std::vector<Case> cases = {
      {{1, 2, 61, 62, 7, 8}, 1, {finding(62, 7, "Absatz 5")}},
      {{1, 2, 3, 2}, 1, {}},
      {{1, 2, 3, 4}, 1, {}},
      {{5, 1, 9, 2}, 1, {finding(5, 1, "Absatz 2"), finding(9, 2, "Absatz 4")}},
      {{2, 1}, 0, {finding(2, 1, "Absatz 2")}},
  };
  for (const Case &c : cases) {
    std::vector<Json> paragraphs;
    for (size_t i = 0; i < c.pages.size(); ++i) {
      // Nodes without an integer page are not entries.
      paragraphs.push_back(aid_node(
          "Sect", nullptr, "", {aid_node("P", c.pages[i], "  Absatz " + std::to_string(i + 1))}));
      // The Sect wrapper has a null page and this Span has the string "99", so neither becomes an
      // entry.
      paragraphs.push_back(aid_node("Span", "99", ""));
    }
    const Json report = aid_report(aid_node("Document", nullptr, "", paragraphs));
    const Json found = detect_content_page_order_deviation(report, c.max_gap);
    EXPECT_EQ(found, Json(c.expected)) << c.pages.size();
    const Json section = reading_order_page_check_section(report, c.max_gap);
    EXPECT_EQ(section["available"], true);
    // finding_count matches the number of expected findings.
    EXPECT_EQ(section["finding_count"], c.expected.size());
  }

  // The type is the role when set, else the raw type; "Element" in the issue when both are
  // empty; the text is trimmed and cut at 120 characters.
  Json custom = aid_node("Absatz", 1, std::string(130, 'x'));
  custom["role"] = "P";
  // Document on page 4 followed by the P on page 1 gives a drop of 3; the " " node on page 1 after
  // it drops nothing.
  const Json tree = aid_node("Document", 4, "", {custom, aid_node(" ", 1, "")});
  const Json found = detect_content_page_order_deviation(aid_report(tree));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["tag"], "P");
  EXPECT_EQ(found[0]["text"], std::string(120, 'x'));
  EXPECT_EQ(found[0]["gap_pages"], 3);
  Json empty_type = aid_node("", 1, "");
  // A node of empty type on page 1 after page 3 keeps an empty tag, while its issue text says
  // "Element".
  const Json unnamed =
      detect_content_page_order_deviation(aid_report(aid_node("Document", 3, "", {empty_type})));
  ASSERT_EQ(unnamed.size(), 1u);
  EXPECT_EQ(unnamed[0]["tag"], "");
  EXPECT_EQ(unnamed[0]["issues"][0], issue(3, 1, 2, "Element"));

  // A report without a tree gives an empty array, and a null report still gives an available
  // section with no findings.
  EXPECT_EQ(detect_content_page_order_deviation(Json::object()), Json::array());
  EXPECT_EQ(reading_order_page_check_section(Json(nullptr)),
            Json({{"available", true}, {"finding_count", 0}, {"findings", Json::array()}}));
}

// --- artifacts ------------------------------------------------------------------------------

TEST(Level1Aids, ArtifactExcerptShortening) {
  const std::string eighty(80, 'a');
  // Whitespace runs collapse to one space and 80 characters pass unchanged. At 100 characters the
  // text keeps 48 in front and 24 at the end around " … ", and longer prose is cut at word
  // boundaries.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  kurz \n\t Text ", "kurz Text"},
      {eighty, eighty},
      {std::string(100, 'a'), std::string(48, 'a') + " … " + std::string(24, 'a')},
      {"Dieser Absatz ist als Artefakt markiert, obwohl er echten Inhalt des Berichts "
       "enthaelt und vorgelesen werden sollte.",
       "Dieser Absatz ist als Artefakt markiert, obwohl … werden sollte."},
  };
  for (const auto &[text, expected] : cases) {
    EXPECT_EQ(shorten_artifact_excerpt(text), expected) << text;
  }
}

TEST(Level1Aids, ArtifactsCorrectlyMarked) {
  test::TempDir dir;
  const auto artifact = [](const std::string &body) { return "/Artifact BMC " + body + "EMC\n"; };
  const std::string long_text = "Dieser Absatz ist als Artefakt markiert, obwohl er echten "
                                "Inhalt des Berichts enthaelt und vorgelesen werden sollte.";
  // Page 1 has two artifact regions, page 2 only tagged text, and page 3 one long artifact line.
  const fs::path path =
      aid_pdf(dir, "artifacts.pdf",
              {{artifact(aid_line(600, "Erste Zeile") + aid_line(583, "zweite Zeile")) +
                    artifact(aid_line(500, "Weiter unten")),
                {}},
               {"/P <</MCID 0>> BDC " + aid_line(600, "Getaggter Inhalt") + "EMC", {}},
               {artifact(aid_line(400, long_text)), {}}});
  // Three running-content findings go in, but only two are expected out: the blank sample is
  // skipped, the first is trimmed, and the 130-character one is shortened.
  const Json running = {{"bmuv_repeated_running_content",
                         {{"available", true},
                          {"finding_count", 3},
                          {"findings",
                           {{{"group", "jahresbericht 2024"},
                             {"sample_text", "  Jahresbericht 2024  "},
                             {"page_count", 12},
                             {"first_page", 1},
                             {"last_page", 12},
                             {"is_pagination", false},
                             {"coverage_ratio", 1.0}},
                            {{"sample_text", "   "}, {"first_page", nullptr}},
                            {{"sample_text", std::string(130, 'k')}, {"first_page", "2"}}}}}}};
  // The tree is null, so only the running-content section and the PDF drive the results.
  const Json report = aid_report(Json(nullptr), running);

  const auto finding = [](const std::string &kind, const Json &page, const std::string &excerpt,
                          const Json &detail) {
    return Json{{"rule_id", "S1-MAN-2c"},
                {"title_de", "Artefakte korrekt markiert (Verdacht)"},
                {"kind", kind},
                {"page", page},
                {"text_excerpt", excerpt},
                {"reason_de",
                 kind == "content_as_artifact"
                     ? "Auf dieser Seite ist Text als Artifact getaggt – ein Screenreader liest "
                       "ihn nicht vor. Bitte sichten, ob es echter Inhalt ist (dann "
                       "Artifact-Markierung entfernen) oder ein legitimes "
                       "Schmuck-/Wiederhol-Element."
                     : "Wiederholter Kopf-/Fußzeilen-Text ist nicht als Artifact markiert – "
                       "sollte vom Screenreader nicht vorgelesen werden."},
                {"severity", "hint"},
                {"belegklasse", "vermutet"},
                {"detail", detail}};
  };
  const Json source = {{"source", "bmuv_repeated_running_content"}};
  const std::vector<Json> artifacts = {
      finding("content_as_artifact", 1, "Erste Zeile zweite Zeile Weiter unten",
              {{"region_count", 2}, {"char_count", 37}}),
      // The region previews are cut at 60 characters; the excerpt comes from the page text.
      finding("content_as_artifact", 3,
              "Dieser Absatz ist als Artefakt markiert, obwohl … werden sollte.",
              {{"region_count", 1}, {"char_count", 60}})};
  const std::vector<Json> running_findings = {
      finding("running_content_not_artifact", 1, "Jahresbericht 2024", source),
      finding("running_content_not_artifact", nullptr, std::string(119, 'k') + "…", source)};

  const auto dicts = [](const std::vector<ArtifactFinding> &found) {
    std::vector<Json> out;
    for (const ArtifactFinding &f : found) {
      out.push_back(finding_to_dict(f));
    }
    return out;
  };
  std::vector<Json> both = artifacts;
  both.insert(both.end(), running_findings.begin(), running_findings.end());
  // File findings come first, then running-content findings.
  EXPECT_EQ(dicts(find_artifact_correctness_findings({}, report, path.string())), both);
  EXPECT_EQ(dicts(find_artifact_correctness_findings({}, Json::object(), path.string())),
            artifacts);
  // With an empty path or a missing file, only the findings from the report remain.
  EXPECT_EQ(dicts(find_artifact_correctness_findings({}, report, "")), running_findings);
  EXPECT_EQ(
      dicts(find_artifact_correctness_findings({}, report, (dir.path() / "fehlt.pdf").string())),
      running_findings);

  // The section holds the same four findings.
  const Json section = s1_artifacts_correctness_section({}, report, path.string());
  EXPECT_EQ(section["available"], true);
  EXPECT_EQ(section["finding_count"], 4);
  EXPECT_EQ(section["findings"], Json(both));

  // A clean file and a report without the section: nothing.
  const fs::path clean = aid_pdf(dir, "clean.pdf", {{aid_line(600, "Nur Text"), {}}});
  EXPECT_TRUE(find_artifact_correctness_findings({}, aid_report(nullptr), clean.string()).empty());
}

// --- URL and e-mail text without link -------------------------------------------------------

TEST(Level1Aids, UrlTextMatches) {
  // The text, the link URIs already present, and the matches expected in order.
  struct Case {
    std::string text;
    std::vector<std::string> uris;
    std::vector<UrlTextMatch> expected;
  };
  const std::vector<Case> cases = {
      {"Siehe https://www.bmuv.de.", {}, {{"url", "https://www.bmuv.de"}}},
      {"(siehe HTTP://Example.org/pfad), danach", {}, {{"url", "HTTP://Example.org/pfad"}}},
      {"Adresse http://www", {}, {}},   // the host has no dot
      {"kurz http://a.b ende", {}, {}}, // the host is shorter than 4 characters
      {"https://www.bmuv.de/klima und www.bmuv.de", {}, {{"url", "https://www.bmuv.de/klima"}}},
      {"www.bmuv.de", {"https://www.bmuv.de"}, {}},
      {"Portal www.stadt-köln.de/service.", {}, {{"url", "www.stadt-köln.de"}}},
      {"xwww.foo.de www.foo.d1 www.foo.de2 www..de", {}, {}},
      {"Web: WWW.Amt.Bund.DE;", {}, {{"url", "WWW.Amt.Bund.DE"}}},
      {"www.a..b.de und www.ab.cd..ef", {}, {{"url", "www.ab.cd"}}},
      {"Mail an max.muster+news@amt.bund.de. Danke",
       {},
       {{"email", "max.muster+news@amt.bund.de"}}},
      {"a@b.c preise@2024 .info@x.de", {}, {{"email", "info@x.de"}}},
      {"Mail: müller@bäckerei.de", {}, {{"email", "müller@bäckerei.de"}}},
      {"http://www.x.de/a info@x.de www.y.org",
       {},
       {{"url", "http://www.x.de/a"}, {"url", "www.y.org"}, {"email", "info@x.de"}}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(url_text_matches(c.text, c.uris), c.expected) << c.text;
  }
  // Long texts of near-misses are scanned in one pass each.
  std::string hostile;
  for (int i = 0; i < 50000; ++i) {
    hostile += "www.a1-";
  }
  EXPECT_TRUE(url_text_matches(hostile + "x1", {}).empty());
}

TEST(Level1Aids, LinkUriFormsAndCovering) {
  // A mailto link yields the raw URI, the percent-decoded URI without its query, and the bare
  // address.
  EXPECT_EQ(link_uri_forms("mailto:info%40bmuv.de?subject=Hallo"),
            (std::vector<std::string>{"mailto:info%40bmuv.de?subject=Hallo", "mailto:info@bmuv.de",
                                      "info@bmuv.de"}));
  // An http link yields the raw URI and the decoded form without its fragment; a plain URI yields
  // only itself.
  EXPECT_EQ(link_uri_forms("https://www.x.de/a%20b#top"),
            (std::vector<std::string>{"https://www.x.de/a%20b#top", "https://www.x.de/a b"}));
  EXPECT_EQ(link_uri_forms("https://www.x.de"), (std::vector<std::string>{"https://www.x.de"}));

  struct Case {
    UrlTextMatch match;
    std::string uri;
    bool covered;
  };
  // A URL is covered by a link to the same host, with www and case ignored, and by a link whose
  // path it extends. An e-mail is covered by a mailto or bare link to the same address.
  const std::vector<Case> cases = {
      {{"url", "https://bmuv.de/themen"}, "https://www.bmuv.de/start?x=1", true}, // same host
      {{"url", "https://bmuv.de/themen"}, "https://www.umwelt.de", false},
      {{"url", "https://www.bmuv.de/themen/klima"}, "https://www.bmuv.de/themen", true},
      {{"url", "www.müller.de"}, "http://xn--mller-kva.de/", true}, // IDN form
      {{"url", "https://WWW.Bmuv.DE"}, "https://bmuv.de", true},
      {{"url", "https://user@bmuv.de"}, "https://user@bmuv.de/x", false}, // no host with "@"
      {{"email", "info@bmuv.de"}, "mailto:info%40bmuv.de?subject=Hallo", true},
      {{"email", "info@bmuv.deWeitere"}, "mailto:info@bmuv.de", true}, // glued word
      {{"email", "1info@bmuv.de"}, "mailto:info@bmuv.de", true},       // footnote number
      {{"email", "info@bmuv.de"}, "info@bmuv.de", true},
      {{"email", "info@bmuv.de"}, "mailto:post@bmuv.de", false},
      {{"email", "info@bmuv.de"}, "https://www.bmuv.de", false},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(url_match_covered(c.match, link_uri_forms(c.uri)), c.covered)
        << c.match.match << " / " << c.uri;
  }
}

TEST(Level1Aids, UnwrappedUrlsInATaggedFile) {
  test::TempDir dir;
  // Page 1 has only tagged lines, some under Link or Figure elements. Page 2 has annotations that
  // cover every address on it. Page 3 mixes linked and unlinked lines. Page 4 repeats a page 2
  // address without that page's annotation.
  const std::vector<AidPage> pages = {
      {aid_mcid_lines({"Siehe https://www.bmuv.de/themen. Auch www.bmuv.de",
                       "Kontakt: info@bmuv.de", "Adresse http://www", "https://www.example.org",
                       "www.figure-text.de", "www.zwei.de", "und www.zwei.de"}),
       {}},
      {aid_mcid_lines({"Siehe https://bmuv.de/themen.", "Schreiben Sie an info@bmuv.de.",
                       "www.m\\374ller.de", "Mail: 1kontakt@bmuv.de"}),
       {"https://www.bmuv.de/startseite?x=1", "mailto:info%40bmuv.de?subject=Hallo",
        "http://xn--mller-kva.de/", "mailto:kontakt@bmuv.de"}},
      {aid_mcid_lines({"www.mcr-link.de", "www.offen.de", "www.im-span.de"}), {}},
      {aid_mcid_lines({"www.m\\374ller.de"}), {}}}; // without the annotation of page 2
  const fs::path path = aid_pdf(
      dir, "urls.pdf", pages,
      [](test::PdfBuilder &b, const std::vector<int> &page) {
        const auto pg = [&](int i) { return " /Pg " + std::to_string(page[i]) + " 0 R"; };
        const auto element = [&](const std::string &type, const std::string &entries) {
          return std::to_string(b.add("<< /Type /StructElem /S /" + type + entries + " >>")) +
                 " 0 R ";
        };
        std::string kids;
        // MCIDs 3 and 4 are left out here and are tagged below as a Link and a Figure, so their
        // addresses are not reported.
        for (const int mcid : {0, 1, 2, 5, 6}) {
          kids += element("P", pg(0) + " /K " + std::to_string(mcid));
        }
        kids += element("Verweis", pg(0) + " /K 3"); // role-mapped to Link
        kids += element("Figure", pg(0) + " /K [4]");
        // One P holds all four lines of page 2; they are covered by that page's annotations, not
        // by their tags.
        kids += element("P", pg(1) + " /K [0 1 2 3]");
        // A Link on page 1 whose marked-content reference names page 3.
        kids += element("Link", pg(0) + " /K << /Type /MCR" + pg(2) + " /MCID 0 >>");
        kids += element("P", pg(2) + " /K 1");
        // A Span below a Link inherits the Link's page and its being linked.
        kids += element("Link", pg(2) + " /K [" + element("Span", " /K 2") + "]");
        kids += element("P", pg(3) + " /K 0");
        // The root's /K is an array holding a single Document element.
        return "[" + element("Document", " /K [" + kids + "]") + "]";
      },
      "/RoleMap << /Verweis /Link >>");

  std::vector<Json> found;
  for (const UnwrappedUrlFinding &f : find_unwrapped_urls(path.string())) {
    found.push_back(f.to_json());
  }
  const auto finding = [](int page, const std::string &match, const std::string &kind, int mcid) {
    return Json{{"page", page}, {"match", match}, {"kind", kind}, {"mcid", mcid}};
  };
  EXPECT_EQ(found, (std::vector<Json>{
                       finding(1, "https://www.bmuv.de/themen", "url", 0),
                       finding(1, "info@bmuv.de", "email", 1), finding(1, "www.zwei.de", "url", 5),
                       finding(1, "www.zwei.de", "url", 6), finding(3, "www.offen.de", "url", 1),
                       finding(4, "www.müller.de", "url", 0)}));
  const Json section = url_text_link_findings_section(path.string());
  EXPECT_EQ(section["available"], true);
  EXPECT_EQ(section["findings"], Json(found));

  // No findings: a file without addresses, a missing file, no path.
  const fs::path clean =
      aid_pdf(dir, "clean.pdf", {{aid_mcid_lines({"Nur Text"}), {}}},
              [](test::PdfBuilder &b, const std::vector<int> &page) {
                return std::to_string(b.add("<< /Type /StructElem /S /P /Pg " +
                                            std::to_string(page[0]) + " 0 R /K 0 >>")) +
                       " 0 R";
              });
  EXPECT_TRUE(find_unwrapped_urls(clean.string()).empty());
  EXPECT_TRUE(find_unwrapped_urls((dir.path() / "fehlt.pdf").string()).empty());
  EXPECT_TRUE(find_unwrapped_urls("").empty());
  // The failed section carries the error message and the status, with available false and no
  // findings.
  EXPECT_EQ(url_text_link_failed_section("Zeitlimit überschritten", "timeout"),
            Json({{"available", false},
                  {"findings", Json::array()},
                  {"error", "Zeitlimit überschritten"},
                  {"subprocess_status", "timeout"}}));
}

// Damaged, encrypted and hostile files give findings or none, never a failure.
TEST(Level1Aids, EveryFixtureIsAValue) {
  // As in the content-stream tests, each fixture only has to pass without an exception.
  for (const fs::path &file : test::fixture_and_corpus_pdfs()) {
    const std::string path = file.string();
    EXPECT_NO_THROW({
      find_unwrapped_urls(path);
      url_text_link_findings_section(path);
      s1_artifacts_correctness_section({}, Json::object(), path);
    }) << path;
  }
  // Called once after every fixture has been checked.
  clear_url_text_link_caches();
}

} // namespace
} // namespace zelvora::services
