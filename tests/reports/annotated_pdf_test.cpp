/*
 * Tests for annotated PDF copies, in three layers. build_annotation_notes turns the overview and
 * findings view models into one overview note plus per-page notes, in German or English.
 * pdf::write_annotated_copy writes those notes as annotations into a copy of a PDF, stacking them
 * in columns at the shown top-right of each page and leaving the input unchanged.
 * build_annotated_pdf runs this for a stored check through the worker and returns bytes with an
 * export file name, or throws ServiceError. Copies are read back with pdf::Document and must pass
 * `qpdf --check`.
 */
#include "pdf/annotate.hpp"
#include "pdf/document.hpp"
#include "reports/annotated_pdf.hpp"
#include "reports/export_names.hpp"
#include "services/background_tasks.hpp"
#include "services/check_store.hpp"
#include "services/progress_store.hpp"
#include "services/service_error.hpp"
#include "services/subprocess_worker.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/process.hpp"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <set>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

// --- the note texts ---

FindingItem ap_card(const std::string &id, const std::string &severity, const std::string &title,
                    long long count, std::vector<StandardRef> standards,
                    std::vector<std::optional<int>> pages) {
  // The severity doubles as its label here. Each entry of `pages` becomes one location, with a
  // nullopt giving a location without a page.
  FindingItem card;
  card.id = id;
  card.severity = severity;
  card.severity_label = severity;
  card.title = title;
  card.count = count;
  card.standards = std::move(standards);
  for (const auto &page : pages) {
    FindingLocation place;
    place.page = page;
    place.detail = "Stelle";
    card.locations.push_back(place);
  }
  return card;
}

struct ApViews {
  OverviewViewModel overview;
  FindingsViewModel findings;
};

// Five cards: one on page 3, one whose first place has no page (a later one has), one without
// places counted 7 times, one on page 40 counted 7 times, one of an unknown severity.
ApViews ap_views() {
  // Sections are keyed "pdfua" and "level_1". The counts set here feed the summary line of the
  // overview note.
  ApViews v;
  v.overview.file_meta.file_name = "bericht.pdf";
  v.overview.active_profile_label = "Basis";
  v.overview.pdfua_status_label = "PDF/UA-1:\nnicht erfüllt";
  v.findings.error_count = 2;
  v.findings.hint_count = 1;
  v.findings.open_count = 1;
  v.findings.total_finding_types = 5;
  FindingsSection pdfua{"pdfua", {}};
  pdfua.items.push_back(
      ap_card("a", "error", "Alternativtext fehlt", 1, {{"ISO 14289-1", "§7.3"}}, {3}));
  pdfua.items.push_back(ap_card("b", "error", "Sprache fehlt", 7,
                                {{"ISO 14289-1", "§7.2::34"}, {"WCAG 2.2", "3.1.1"}},
                                {std::nullopt, 2}));
  pdfua.items.push_back(ap_card("c", "hint", "Titel", 1, {}, {}));
  FindingsSection level_1{"level_1", {}};
  level_1.items.push_back(ap_card("d", "open_unclassified", "Farben prüfen", 7, {}, {40}));
  level_1.items.push_back(ap_card("e", "custom", "Sonderfall", 1, {}, {}));
  v.findings.sections = {pdfua, level_1};
  return v;
}

std::tm ap_time() {
  std::tm now{};
  // std::tm counts years from 1900 and months from 0, so this is 28 May 2026, 14:05, as the
  // expected note text shows.
  now.tm_year = 126;
  now.tm_mon = 4;
  now.tm_mday = 28;
  now.tm_hour = 14;
  now.tm_min = 5;
  return now;
}

const std::string AP_LINE = "────────────────────────────────────────";

TEST(AnnotatedPdfNotes, OverviewAndPageNotesInGerman) {
  const ApViews v = ap_views();
  // Only the first location decides where a card goes. Card b has no page there, so it joins c and
  // e in the overview, and page notes come only from a (page 3) and d (page 40). Known severities
  // get German labels, while "custom" is printed as is. A count above 1 is shown as "(7×)".
  const AnnotationNotes notes = build_annotation_notes(v.overview, v.findings, "de", ap_time());
  EXPECT_EQ(notes.overview,
            "ZelvoraPDF – Prüfergebnis\n"
            "========================================\n"
            "\n"
            "Datei        : bericht.pdf\n"
            "Profil       : Basis\n"
            "Status       : PDF/UA-1:\nnicht erfüllt\n"
            "Geprüft am   : 28.05.2026, 14:05 Uhr\n"
            "\n"
            "Befunde gesamt: 2 Fehler, 1 Hinweise, 1 offene Sichtprüfungen "
            "(5 Befund-Typen).\n"
            "\n" +
                AP_LINE +
                "\n"
                "Diese Notiz enthält die Befunde ohne Seitenbezug.\n"
                "Befunde mit Seitenbezug stehen als eigene Notiz auf ihrer Seite.\n" +
                AP_LINE +
                "\n"
                "\n"
                "1. [Fehler] Sprache fehlt  (7×)\n"
                "   Belege: ISO 14289-1 §7.2::34, WCAG 2.2 3.1.1\n"
                "\n"
                "2. [Hinweis] Titel\n"
                "\n"
                "3. [custom] Sonderfall\n");
  ASSERT_EQ(notes.page_notes.size(), 2u);
  EXPECT_EQ(notes.page_notes[0].page, 3);
  // Page notes list their references as bullets and end with a signature line. A count of 1 adds
  // no count line.
  EXPECT_EQ(notes.page_notes[0].text, "[Fehler] Alternativtext fehlt\n"
                                      "\n"
                                      "Belege:\n"
                                      "  • ISO 14289-1 §7.3\n"
                                      "\n"
                                      "– zelvora-pdf");
  EXPECT_EQ(notes.page_notes[1].page, 40); // the copy leaves out pages the document lacks
  EXPECT_EQ(notes.page_notes[1].text, "[Sichtprüfung] Farben prüfen\n"
                                      "  Anzahl: 7×\n"
                                      "\n"
                                      "– zelvora-pdf");
}

TEST(AnnotatedPdfNotes, EnglishTexts) {
  const ApViews v = ap_views();
  const AnnotationNotes notes = build_annotation_notes(v.overview, v.findings, "en", ap_time());
  // The English note uses lower-case severity labels and a "2026-05-28 14:05" date.
  EXPECT_EQ(notes.overview.rfind("ZelvoraPDF – check result\n", 0), 0u);
  for (const char *line :
       {"\nFile         : bericht.pdf\n", "\nChecked on   : 2026-05-28 14:05\n",
        "\nFindings in total: 2 errors, 1 hints, 1 open visual checks (5 finding types).\n",
        "\n1. [error] Sprache fehlt  (7×)\n   References: ISO 14289-1 §7.2::34, WCAG 2.2 3.1.1\n",
        "\n2. [hint] Titel\n"}) {
    EXPECT_NE(notes.overview.find(line), std::string::npos) << line;
  }
  ASSERT_EQ(notes.page_notes.size(), 2u);
  EXPECT_EQ(notes.page_notes[1].text, "[visual check] Farben prüfen\n  Count: 7×\n\n– zelvora-pdf");
}

// --- the copy ---

struct ApNote {
  pdf::Box rect;
  std::string text;
  std::string subtype;
};

// The annotations of each page of a written copy.
std::vector<std::vector<ApNote>> ap_read_notes(const fs::path &path) {
  // If opening fails, the EXPECT records it and an empty list comes back, so callers' size checks
  // fail rather than crash.
  auto opened = pdf::Document::open(path.string());
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<pdf::Document>>(opened));
  std::vector<std::vector<ApNote>> pages;
  if (!std::holds_alternative<std::unique_ptr<pdf::Document>>(opened)) {
    return pages;
  }
  const auto &doc = std::get<std::unique_ptr<pdf::Document>>(opened);
  for (int p = 1; p <= doc->page_count(); ++p) {
    std::vector<ApNote> notes;
    for (const pdf::Object &annot : doc->annotations(p)) {
      const pdf::Object rect = annot.get("Rect");
      // Missing Rect numbers read as -1, so a malformed rectangle fails the rectangle checks
      // instead of matching by chance.
      notes.push_back({{rect.at(0).as_number().value_or(-1), rect.at(1).as_number().value_or(-1),
                        rect.at(2).as_number().value_or(-1), rect.at(3).as_number().value_or(-1)},
                       annot.get("Contents").text(),
                       annot.get("Subtype").name()});
      if (notes.back().subtype == "Text") {
        // Every Text annotation must be written closed.
        EXPECT_EQ(annot.get("Open").as_bool(), false);
      }
    }
    pages.push_back(std::move(notes));
  }
  return pages;
}

// The exit code of `qpdf --check` (0: no errors, no warnings).
int ap_qpdf_check(const fs::path &path) {
  ProcessSpec spec;
  spec.argv = {"qpdf", "--check", path.string()};
  const ProcessOutcome outcome = run_process(spec);
  // -1 when qpdf did not exit normally, so that case never passes as a clean check.
  return outcome.exited ? outcome.exit_code : -1;
}

void ap_expect_rect(const pdf::Box &actual, const pdf::Box &expected, const std::string &what) {
  EXPECT_DOUBLE_EQ(actual.x0, expected.x0) << what;
  EXPECT_DOUBLE_EQ(actual.y0, expected.y0) << what;
  EXPECT_DOUBLE_EQ(actual.x1, expected.x1) << what;
  EXPECT_DOUBLE_EQ(actual.y1, expected.y1) << what;
}

// Each test gets a fresh temporary directory with fixed input and output paths.
class AnnotatedPdfCopy : public ::testing::Test {
protected:
  test::TempDir dir;
  fs::path in = dir.path() / "in.pdf";
  fs::path out = dir.path() / "out.pdf";
};

// A4 pages: the overview note at (25 800 65 830), six notes of page 3 one below the other at
// y = 820, 798, ..., 710; a note for page 40 of 30 is left out; texts in PDFDocEncoding where
// possible, else UTF-16BE.
TEST_F(AnnotatedPdfCopy, NotesStackOnTheirPagesAndTheOriginalStaysAsItWas) {
  // 30 pages and eight requested notes: six on page 3, one on page 40 and one on page 1. Written
  // are the overview plus seven page notes, which makes 8. Page 40 is left out, which makes 1.
  test::write_text(in, test::make_pdf(30));
  const std::string original = read_file(in).value();
  std::vector<pdf::PageNote> notes;
  for (int i = 0; i < 6; ++i) {
    notes.push_back({3, "Befund " + std::to_string(i + 1)});
  }
  notes.push_back({40, "jenseits"});
  notes.push_back({1, "Größe – Łódź"});
  const pdf::AnnotateOutcome outcome =
      pdf::write_annotated_copy(in.string(), out.string(), "Übersicht\nZeile 2", notes);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(outcome.notes_written, 8u);
  EXPECT_EQ(outcome.notes_left_out, 1u);
  // The input file must be byte for byte unchanged.
  EXPECT_EQ(read_file(in).value(), original);
  EXPECT_EQ(ap_qpdf_check(out), 0);

  const auto pages = ap_read_notes(out);
  ASSERT_EQ(pages.size(), 30u);
  ASSERT_EQ(pages[0].size(), 2u);
  // On A4 (595 × 842) the overview sits 25 from the left and 12 below the top: 40 wide, 30 high.
  // Page notes are 30 × 18 with their right edge at 590 (5 from the right) and their top at 838 (4
  // below the top).
  ap_expect_rect(pages[0][0].rect, {25, 800, 65, 830}, "overview");
  EXPECT_EQ(pages[0][0].text, "Übersicht\nZeile 2");
  EXPECT_EQ(pages[0][0].subtype, "Text");
  ap_expect_rect(pages[0][1].rect, {560, 820, 590, 838}, "page 1");
  EXPECT_EQ(pages[0][1].text, "Größe – Łódź");
  ASSERT_EQ(pages[2].size(), 6u);
  for (int i = 0; i < 6; ++i) {
    // Notes step down by 22: 18 of height plus a gap of 4. The sixth note, for i = 5, starts at y
    // = 710.
    const double y = 820 - 22 * i;
    ap_expect_rect(pages[2][i].rect, {560, y, 590, y + 18}, "page 3 note " + std::to_string(i));
    EXPECT_EQ(pages[2][i].text, "Befund " + std::to_string(i + 1));
  }
  for (size_t p = 0; p < pages.size(); ++p) {
    if (p != 0 && p != 2) {
      EXPECT_TRUE(pages[p].empty()) << "page " << p + 1;
    }
  }

  // The raw strings: "Übersicht" fits PDFDocEncoding, "Łódź" needs UTF-16BE.
  auto opened = pdf::Document::open(out.string());
  const auto &doc = std::get<std::unique_ptr<pdf::Document>>(opened);
  // The PDFDocEncoding text is expected one byte per character. The other note's raw string starts
  // with the UTF-16BE byte order mark.
  EXPECT_EQ(doc->annotations(1)[0].get("Contents").bytes(), "\xDC"
                                                            "bersicht\nZeile 2");
  EXPECT_EQ(doc->annotations(1)[1].get("Contents").bytes().rfind("\xFE\xFF", 0), 0u);
}

// 60 notes on a page whose crop box (100 150 400 550, written with its corners swapped) is
// smaller than its inherited media box and lies inside it: 18 notes to a column, four columns
// leftwards, all inside the crop box, none overlapping; the page's own annotation stays first.
TEST_F(AnnotatedPdfCopy, SixtyNotesWrapIntoColumnsInsideTheCropBox) {
  test::PdfBuilder b;
  const int catalog = b.add("<< /Type /Catalog /Pages 2 0 R >>");
  b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 595 842] >>");
  b.add("<< /Type /Page /Parent 2 0 R /CropBox [400 550 100 150] /Annots [4 0 R] >>");
  b.add("<< /Type /Annot /Subtype /Link /Rect [120 160 180 180] /Border [0 0 0] >>");
  // The crop box normalises to 100..400 × 150..550 and lies inside the 595 × 842 media box the
  // page inherits from its Pages node.
  test::write_text(in, b.build(catalog));
  std::vector<pdf::PageNote> notes;
  for (int i = 0; i < 60; ++i) {
    notes.push_back({1, "Befund " + std::to_string(i + 1)});
  }
  const pdf::AnnotateOutcome outcome =
      pdf::write_annotated_copy(in.string(), out.string(), "Übersicht", notes);
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(ap_qpdf_check(out), 0);

  const auto pages = ap_read_notes(out);
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].size(), 62u);
  EXPECT_EQ(pages[0][0].subtype, "Link");
  // Same offsets as on A4, taken from the crop box: 100 + 25 = 125 and 550 − 12 = 538 for the
  // overview; 400 − 5 = 395 and 550 − 4 = 546 for the first note.
  ap_expect_rect(pages[0][1].rect, {125, 508, 165, 538}, "overview");
  ap_expect_rect(pages[0][2].rect, {365, 528, 395, 546}, "first note");
  // The 18th note ends at 546 − 17·22 = 172 with its bottom at 154. A 19th would reach 132, below
  // the crop box bottom of 150, so it starts the next column.
  ap_expect_rect(pages[0][2 + 17].rect, {365, 528 - 17 * 22, 395, 546 - 17 * 22}, "18th note");
  ap_expect_rect(pages[0][2 + 18].rect, {329, 528, 359, 546}, "19th note");
  std::set<double> columns;
  for (size_t i = 1; i < pages[0].size(); ++i) {
    const pdf::Box &r = pages[0][i].rect;
    EXPECT_TRUE(r.x0 >= 100 && r.y0 >= 150 && r.x1 <= 400 && r.y1 <= 550) << "note " << i;
    if (i >= 2) {
      columns.insert(r.x1);
      EXPECT_EQ(pages[0][i].text, "Befund " + std::to_string(i - 1));
    }
    // Index 0, the page's own link, is left out of the overlap check.
    for (size_t j = 1; j < i; ++j) {
      const pdf::Box &o = pages[0][j].rect;
      const bool apart = r.x1 <= o.x0 || o.x1 <= r.x0 || r.y1 <= o.y0 || o.y1 <= r.y0;
      EXPECT_TRUE(apart) << "notes " << j << " and " << i << " overlap";
    }
  }
  // Columns step left by 36 (width 30 plus a gap of 6). 60 notes fill 18 + 18 + 18 + 6, which
  // makes four columns.
  EXPECT_EQ(columns, (std::set<double>{287, 323, 359, 395}));
}

// The shown top-right corner of a turned page: /Rotate 90, 180, 270 on A4.
TEST_F(AnnotatedPdfCopy, TurnedPagesGetTheirNotesAtTheShownCorners) {
  const fs::path source = test::fixture("rotated_pages.pdf");
  const pdf::AnnotateOutcome outcome = pdf::write_annotated_copy(
      source.string(), out.string(), "Übersicht", {{1, "a"}, {2, "b"}, {3, "c"}});
  ASSERT_TRUE(outcome.ok()) << outcome.error;
  EXPECT_EQ(ap_qpdf_check(out), 0);
  const auto pages = ap_read_notes(out);
  ASSERT_EQ(pages.size(), 3u);
  ASSERT_EQ(pages[0].size(), 2u);
  // With /Rotate 90 the shown top-right is the unrotated top-left. The note therefore spans 18
  // across and 30 down, 4 from the shown top (x0 = 4) and 5 from the shown right (842 − 837).
  ap_expect_rect(pages[0][0].rect, {12, 25, 42, 65}, "overview, 90");
  ap_expect_rect(pages[0][1].rect, {4, 807, 22, 837}, "note, 90");
  ASSERT_EQ(pages[1].size(), 1u);
  // With 180 the shown top-right is the unrotated bottom-left. With 270 it is the bottom-right, so
  // the note's right edge is 595 − 4 = 591.
  ap_expect_rect(pages[1][0].rect, {5, 4, 35, 22}, "note, 180");
  ASSERT_EQ(pages[2].size(), 1u);
  ap_expect_rect(pages[2][0].rect, {573, 5, 591, 35}, "note, 270");
}

// Files that cannot be annotated say why; one with permission-only encryption is annotated
// and stays encrypted.
TEST_F(AnnotatedPdfCopy, EncryptedDamagedAndEmptyFiles) {
  using Failure = pdf::AnnotateOutcome::Failure;
  test::PdfBuilder no_pages;
  const int root = no_pages.add("<< /Type /Catalog /Pages 2 0 R >>");
  no_pages.add("<< /Type /Pages /Kids [] /Count 0 >>");
  test::write_text(dir.path() / "empty.pdf", no_pages.build(root));
  test::write_text(dir.path() / "broken.pdf", "%PDF-1.7\nnichts als Rauschen\n%%EOF\n");
  // The success case comes last: the out file it leaves is what the checks after the loop inspect.
  const struct {
    fs::path path;
    Failure failure;
  } cases[] = {
      {test::fixture("password.pdf"), Failure::needs_password},
      {dir.path() / "broken.pdf", Failure::unreadable},
      {dir.path() / "empty.pdf", Failure::no_pages},
      {dir.path() / "missing.pdf", Failure::not_found},
      {test::fixture("permission_only.pdf"), Failure::none},
  };
  for (const auto &c : cases) {
    // Removing the previous output first means the existence check only sees what this case wrote.
    fs::remove(out);
    const pdf::AnnotateOutcome outcome =
        pdf::write_annotated_copy(c.path.string(), out.string(), "Übersicht", {{1, "a"}});
    EXPECT_EQ(outcome.failure, c.failure) << c.path << ": " << outcome.error;
    EXPECT_EQ(fs::exists(out), c.failure == Failure::none) << c.path;
  }
  EXPECT_EQ(ap_qpdf_check(out), 0);
  auto opened = pdf::Document::open(out.string());
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<pdf::Document>>(opened));
  const auto &doc = std::get<std::unique_ptr<pdf::Document>>(opened);
  EXPECT_TRUE(doc->is_encrypted());
  // Two annotations on page 1: the overview first, then the note "a".
  ASSERT_EQ(doc->annotations(1).size(), 2u);
  EXPECT_EQ(doc->annotations(1)[1].get("Contents").text(), "a");
}

// Every fixture and corpus file (damaged, encrypted and hostile ones among them) gives a copy
// or a reason; every copy passes `qpdf --check`, also where the original has faults.
TEST_F(AnnotatedPdfCopy, EveryFixtureAndCorpusFileGivesACopyOrAReason) {
  size_t copies = 0;
  for (const fs::path &file : test::fixture_and_corpus_pdfs()) {
    std::error_code ec;
    fs::remove(out, ec);
    const pdf::AnnotateOutcome outcome =
        pdf::write_annotated_copy(file.string(), out.string(), "Übersicht", {{1, "a"}, {2, "b"}});
    if (!outcome.ok()) {
      // Every listed path exists, so not_found is never an acceptable reason here.
      EXPECT_NE(outcome.failure, pdf::AnnotateOutcome::Failure::not_found) << file;
      continue;
    }
    ++copies;
    const auto pages = ap_read_notes(out);
    ASSERT_FALSE(pages.empty()) << file;
    EXPECT_TRUE(std::any_of(pages[0].begin(), pages[0].end(), [](const ApNote &note) {
      return note.text == "Übersicht";
    })) << file;
    EXPECT_EQ(ap_qpdf_check(out), 0) << file;
  }
  EXPECT_GT(copies, 0u);
}

// --- the service ---

class AnnotatedPdfService : public ::testing::Test {
protected:
  test::TempDir dir;
  ProgressStore progress;
  BackgroundTasks tasks;
  std::unique_ptr<CheckStore> store;
  const std::string id = "0123456789abcdef";

  // The check callback returns null, since these tests write their reports directly through
  // store_check.
  void SetUp() override {
    set_worker_executable(test::test_worker_path());
    CheckStore::Options options;
    options.dir = dir.path();
    store = std::make_unique<CheckStore>(
        options, progress, tasks,
        [](CheckStore &, const std::string &, const std::optional<std::string> &,
           const std::optional<std::string> &) -> Json { return nullptr; });
  }

  void store_check(const std::string &pdf_bytes) {
    // Puts the PDF where the store expects it for `id` and writes a minimal report beside it.
    test::write_text(store->_pdf_path(id), pdf_bytes);
    store->_write_report_atomic(id, {{"check_id", id},
                                     {"pdf_name", "Bericht Mai.pdf"},
                                     {"page_count", 3},
                                     {"active_profile", "basic"}});
  }

  // The detail of the refusal, with its status.
  std::pair<int, std::string> refusal(const std::string &language) {
    try {
      build_annotated_pdf(*store, id, language);
    } catch (const ServiceError &e) {
      // The status and detail of the ServiceError, or {200, ""} when the copy was built.
      return {e.status(), e.detail().get<std::string>()};
    }
    return {200, ""};
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    // Sorted, so the whole directory listing can be compared with one exact list.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(AnnotatedPdfService, CopyWithTheOverviewNoteAndTheExportName) {
  // Before anything is stored for the id, the service refuses with 404.
  EXPECT_EQ(refusal("de"), (std::pair<int, std::string>{404, "check not found"}));
  store_check(test::make_pdf(3));
  const std::string original = read_file(store->_pdf_path(id)).value();
  for (const std::string language : {"de", "en"}) {
    const AnnotatedPdf pdf = build_annotated_pdf(*store, id, language);
    EXPECT_EQ(pdf.filename, zelvora_export_filename("Bericht Mai.pdf", "annotiert", "pdf",
                                                    std::nullopt, language));
    // The file name's language word follows the requested language, and the space in "Bericht Mai"
    // becomes a hyphen.
    EXPECT_EQ(pdf.filename.rfind(language == "de" ? "Bericht-Mai__zelvora-annotiert-"
                                                  : "Bericht-Mai__zelvora-annotated-",
                                 0),
              0u)
        << pdf.filename;
    const fs::path copy = dir.path() / "copy.pdf";
    test::write_text(copy, pdf.bytes);
    const auto pages = ap_read_notes(copy);
    fs::remove(copy);
    ASSERT_EQ(pages.size(), 3u);
    // The report carries no findings, so page 1 holds the overview note alone.
    ASSERT_EQ(pages[0].size(), 1u);
    const std::string head =
        language == "de" ? "ZelvoraPDF – Prüfergebnis\n" : "ZelvoraPDF – check result\n";
    EXPECT_EQ(pages[0][0].text.rfind(head, 0), 0u) << pages[0][0].text;
    EXPECT_NE(pages[0][0].text.find(language == "de" ? "\nDatei        : Bericht Mai.pdf\n"
                                                     : "\nFile         : Bericht Mai.pdf\n"),
              std::string::npos);
  }
  EXPECT_EQ(read_file(store->_pdf_path(id)).value(), original);
  // Only the report and the stored PDF remain: building the copy leaves no files behind.
  EXPECT_EQ(files(), (std::vector<std::string>{id + ".json", id + ".pdf"}));
}

TEST_F(AnnotatedPdfService, EncryptedOrDamagedPdfGivesTheReasonInTheSettingsLanguage) {
  const struct {
    std::string pdf, language, detail;
  } cases[] = {
      {read_file(test::fixture("password.pdf")).value(), "de",
       "annotation failed: Die PDF-Datei ist mit einem Kennwort geschützt und kann nicht "
       "geöffnet werden."},
      {read_file(test::fixture("password.pdf")).value(), "en",
       "annotation failed: The PDF file is protected by a password and cannot be opened."},
      {"%PDF-1.7\nnichts als Rauschen\n%%EOF\n", "de",
       "annotation failed: Die PDF-Datei ist beschädigt oder nicht lesbar. ("},
      {"%PDF-1.7\nnichts als Rauschen\n%%EOF\n", "en",
       "annotation failed: The PDF file is damaged or unreadable. ("},
  };
  for (const auto &c : cases) {
    store_check(c.pdf);
    const auto [status, detail] = refusal(c.language);
    EXPECT_EQ(status, 500);
    // Only the prefix is compared. The damaged-file message goes on with a detail after the
    // opening bracket.
    EXPECT_EQ(detail.rfind(c.detail, 0), 0u) << detail;
    EXPECT_EQ(files(), (std::vector<std::string>{id + ".json", id + ".pdf"}));
  }
}

// A worker that dies while writing the copy: a 500 with the crash message, nothing left behind.
TEST_F(AnnotatedPdfService, CrashingWorkerGivesA500) {
  store_check(test::make_pdf(1));
  // The environment variable names the worker job that the test worker is to crash in, for as long
  // as `crash` lives.
  test::ScopedEnv crash("ZELVORA_TEST_CRASH_JOB", "annotated_pdf.write_annotated_copy");
  const auto [status, detail] = refusal("de");
  EXPECT_EQ(status, 500);
  // The detail is the crash message for SIGSEGV behind the usual "annotation failed: " prefix.
  EXPECT_EQ(detail, "annotation failed: " + worker_killed_message(SIGSEGV));
  EXPECT_EQ(files(), (std::vector<std::string>{id + ".json", id + ".pdf"}));
}

} // namespace
} // namespace zelvora::services
