/*
 * Tests the view models built from a stored check record: the structure tree, the overview page,
 * the findings cards and the file facts. The fixture creates a CheckStore over a temporary
 * directory, and its callback always returns null, so each builder works from the cached JSON a
 * test passes in. node, with_tree and level build the nested report shapes these builders read.
 */
#include "services/background_tasks.hpp"
#include "services/check_store.hpp"
#include "views/check_views.hpp"
#include "services/progress_store.hpp"
#include "views/structure_view.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

namespace zelvora::services {
namespace {

class CheckViews : public ::testing::Test {
protected:
  test::TempDir dir;
  ProgressStore progress;
  BackgroundTasks tasks;
  std::unique_ptr<CheckStore> store;
  // German texts are used by default. The English cases build ChecksText("en") in place.
  const ChecksText de{"de"};

  void SetUp() override {
    CheckStore::Options options;
    options.dir = dir.path();
    // The store is created in SetUp because its options need the path of the temporary directory.
    store = std::make_unique<CheckStore>(
        options, progress, tasks,
        [](CheckStore &, const std::string &, const std::optional<std::string> &,
           const std::optional<std::string> &) -> Json { return nullptr; });
  }
};

// Each node starts with a null role and text and page 1. Keys in extra override these defaults, so
// {"role", "H1"} replaces the null. children is assigned last, so a children key in extra is
// always replaced.
Json node(const std::string &type, Json extra = Json::object(), Json children = Json::array()) {
  Json n = {{"structure_type", type}, {"role", nullptr}, {"text", nullptr}, {"page", 1}};
  for (auto &[k, v] : extra.items()) {
    n[k] = v;
  }
  n["children"] = std::move(children);
  return n;
}

// The tree, the warnings and node_count are nested under
// mvp_report.sections.structure_tree_summary. The profile and the file name are fixed.
Json with_tree(Json tree, Json warnings = Json::array(), int node_count = 0) {
  return {{"active_profile", "strict"},
          {"pdf_name", "bericht.pdf"},
          {"mvp_report",
           {{"sections",
             {{"structure_tree_summary",
               {{"summary", {{"node_count", node_count}}},
                {"warnings", warnings},
                {"tree", tree}}}}}}}};
}

TEST_F(CheckViews, StructureNodes) {
  const std::string garbled = "\xe4\xb8\x80\xe4\xba\x8c\xe4\xb8\x89\xe5\x9b\x9b\xe4\xba\x94"
                              "\xe5\x85\xad"; // six CJK ideographs
  // The heading's role H1 wins over its own tag. The paragraph's ActualText differs from its text
  // only in case and spacing. Lang is padded with spaces. ColSpan is 1. The figure's text and Alt
  // are the same unreadable string.
  const Json tree = node(
      "Document", {},
      {node("Ueberschrift", {{"role", "H1"}, {"text", "Titel"}}),
       node("P", {{"text", "Hallo  Welt"},
                  {"attributes", {{"ActualText", "hallo welt"}, {"Lang", " de "}}}}),
       node("TD", {{"attributes",
                    {{"structure_attributes",
                      {{{"values", {{"ColSpan", 1}, {"RowSpan", 2}, {"Scope", "Row"}}}}}}}}}),
       node("Figure",
            {{"text", garbled}, {"attributes", {{"Alt", garbled}}}, {"image_xobject", "X0"}})});
  // total_nodes is 5: the root plus four children. Child ids are the parent id with the child
  // index appended.
  const StructureViewModel view = _build_structure(with_tree(tree), de);
  EXPECT_EQ(view.active_profile_label, "Streng");
  EXPECT_EQ(view.file_name, "bericht.pdf");
  EXPECT_EQ(view.total_nodes, 5);
  const auto &kids = view.root.children;
  EXPECT_EQ(view.root.id, "doc");
  EXPECT_EQ(kids[0].id, "doc-0");
  EXPECT_EQ(kids[0].tag, "H1");
  ASSERT_EQ(kids[1].attributes.size(), 1u); // ActualText equals the text: left out
  EXPECT_EQ(kids[1].attributes[0].name, "Lang");
  EXPECT_EQ(kids[1].attributes[0].value, "de");
  ASSERT_EQ(kids[2].attributes.size(), 2u); // ColSpan 1 left out
  EXPECT_EQ(kids[2].attributes[0].name, "RowSpan");
  EXPECT_EQ(kids[2].attributes[0].value, "2");
  EXPECT_EQ(kids[2].attributes[1].name, "Scope");
  EXPECT_EQ(kids[3].attributes[0].value, "⚠ Kodierung unklar");
  EXPECT_FALSE(kids[3].text_preview.has_value());
  EXPECT_EQ(kids[3].image_xobject, "X0");
  EXPECT_FALSE(view.truncated);

  // Truncation is read from the max_nodes warning, and truncated_at takes the summary's
  // node_count.
  const StructureViewModel cut = _build_structure(
      with_tree(node("Document"), {"max_nodes (50000) erreicht; Teilbaum abgebrochen"}, 50000), de);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.truncated_at, 50000);
  // A record with no report still yields one default Document root and a placeholder file name.
  const StructureViewModel none = _build_structure(Json::object(), de);
  EXPECT_EQ(none.root.tag, "Document");
  EXPECT_EQ(none.total_nodes, 1);
  EXPECT_EQ(none.file_name, "(unbenannt)");
  EXPECT_NO_THROW(none.to_json());
}

// Builds one stored quality level. The hint and label are empty unless given, and name_de is
// always empty.
Json level(int n, bool achieved, Json requirements = Json::array(), std::string hint = "",
           std::string label = "") {
  return {{"level", n},
          {"achieved", achieved},
          {"requirements", requirements},
          {"next_step_hint_de", hint},
          {"short_label_de", label},
          {"name_de", ""}};
}

// Without a diagnostic report the stored levels record decides.
TEST_F(CheckViews, OverviewFromTheStoredRecord) {
  // Four stored levels, none achieved. The failed page list mixes an entry with a page and one
  // with only an error.
  Json cached = {{"check_id", "x"},
                 {"active_profile", "basic"},
                 {"page_count", 3},
                 {"levels",
                  {{"levels",
                    {level(4, false),
                     level(3, false, {{{"key", "level_4_achieved"}, {"status", "failed"}}},
                           "hint_unbekannt", "grundlegende taggingstruktur"),
                     level(2, false, {{{"key", "level_3_achieved"}, {"status", "passed"}}}),
                     level(1, false, {{{"key", "level_2_achieved"}, {"status", "failed"}}})}}}},
                 {"wcag", {{"enabled", true}, {"fail_count", 0}}},
                 {"pdf_health",
                  {{"loadable", true},
                   {"pages_rendered", {1, 2}},
                   {"pages_failed", {{{"page", 3}}, {{"error", "x"}}}}}}};
  const OverviewViewModel view = _build_overview(cached, *store, de);
  EXPECT_EQ(view.pdfua_status, "non_conform"); // no overall_pdfua_pass
  // Four stored levels give three view levels. The first keeps level 3's hint key unchanged even
  // though no text is known for it.
  ASSERT_EQ(view.quality_levels.size(), 3u);
  EXPECT_EQ(view.quality_levels[0].status, "blocked");
  EXPECT_EQ(view.quality_levels[0].next_step_hint, "hint_unbekannt");
  EXPECT_EQ(view.quality_levels[1].status, "open");
  EXPECT_EQ(view.quality_levels[2].status, "not_documented");
  ASSERT_TRUE(view.wcag_status.has_value());
  // fail_count 0 still does not make contrast conform while the PDF/UA base is unmet, as the
  // caveat states.
  EXPECT_FALSE(view.wcag_status->conform);
  EXPECT_EQ(view.wcag_status->caveat,
            "Kontrast ist in Ordnung, aber PDF/UA-Basis ist nicht erfüllt. WCAG 2.2 AA setzt "
            "PDF/UA voraus. Kontrastprüfung zusätzlich zur PDF/UA-Prüfung. Normaltext 4,5:1, "
            "Grosstext 3:1.");
  // Only failed entries that carry a page number appear in the sample, so the error-only entry is
  // left out.
  EXPECT_EQ(view.pdf_health->sample_pages_failed, std::vector<int>{3});
  // With no validator section in the record, the engine is reported as unavailable.
  EXPECT_FALSE(view.engine_available);
  EXPECT_EQ(view.engine_unavailable_reason,
            "veraPDF-Engine ist auf diesem System nicht erreichbar.");
  EXPECT_EQ(view.file_meta.file_name, "(unbenannt)");
  EXPECT_EQ(view.file_meta.pages, 3);
  // With neither a catalog language nor XMP data, the language shows a placeholder.
  EXPECT_EQ(view.file_meta.language, "(keine Angabe)");
  EXPECT_TRUE(view.validator_engine.is_null());
  EXPECT_NO_THROW(view.to_json());
  // The same in English: the texts of the English checks strings.
  const OverviewViewModel en = _build_overview(cached, *store, ChecksText("en"));
  EXPECT_EQ(en.active_profile_label, "Basic");
  EXPECT_NE(en.quality_levels[0].description.find("Basic tagging structure"), std::string::npos);
}

// A contrast check that could not measure is "nicht prüfbar", even when level 4 is reached.
TEST_F(CheckViews, ContrastWithAnErrorIsNotCheckable) {
  // The overall PDF/UA pass is set, but the contrast section carries an error.
  const Json cached = {
      {"check_id", "x"},
      {"levels", {{"overall_pdfua_pass", true}, {"levels", Json::array()}}},
      {"wcag", {{"enabled", true}, {"fail_count", 0}, {"error", "Seite 2 fehlt"}}}};
  const OverviewViewModel view = _build_overview(cached, *store, de);
  ASSERT_TRUE(view.wcag_status.has_value());
  EXPECT_FALSE(view.wcag_status->conform);
  // The status label holds a line break between the standard and the verdict.
  EXPECT_EQ(view.wcag_status->status_label, "WCAG 2.2 AA:\nnicht prüfbar");
  EXPECT_EQ(view.wcag_status->caveat,
            "Die Kontrastprüfung konnte nicht ausgeführt werden: Seite 2 fehlt");
  const OverviewViewModel en = _build_overview(cached, *store, ChecksText("en"));
  EXPECT_EQ(en.wcag_status->status_label, "WCAG 2.2 AA:\nnot checkable");
}

// Per-table header cards replace the validator's table rules; without them the rule stays.
TEST_F(CheckViews, TableHeaderCardsReplaceTheValidatorsTableRules) {
  // The validator reports rule 7.5::1 and rule 7.2::34 as failed.
  Json cached = {{"check_id", "t1"},
                 {"active_profile", "basic"},
                 {"mvp_report",
                  {{"sections",
                    {{"verapdf_external_validation",
                      {{"available", true},
                       {"summary",
                        {{"failed_test_numbers", {"7.5::1", "7.2::34"}},
                         {"failed_clauses", Json::array()}}}}}}}}}};
  // Collects the ids of validator cards. Any id containing "-7-5-" is collapsed to "7.5" so that
  // table-rule cards can be counted whatever their suffix.
  const auto validator_ids = [&](const Json &report) {
    std::vector<std::string> ids;
    for (const FindingsSection &section : _build_findings(report, *store, de).sections) {
      for (const FindingItem &card : section.items) {
        if (card.id.rfind("verapdf-", 0) == 0) {
          ids.push_back(card.id.find("-7-5-") != std::string::npos ? "7.5" : card.id);
        }
      }
    }
    return ids;
  };
  const auto before = validator_ids(cached);
  EXPECT_EQ(std::count(before.begin(), before.end(), "7.5"), 1);
  // Adding per-table header findings removes the validator's 7.5 card. In its place comes one card
  // whose id ends in the table index 0.
  cached["mvp_report"]["sections"]["table_header_findings"] = {
      {"available", true},
      {"findings", {{{"table_index", 0}, {"page", 1}, {"row_index", 0}, {"col_index", 1}}}}};
  const auto ids = validator_ids(cached);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "7.5"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "verapdf-tablehead-cells-0"), 1);
}

TEST_F(CheckViews, FileFacts) {
  // Builds a record with the given file size and catalog language, with XMP language always marked
  // present.
  const auto meta = [](Json size, Json lang) {
    Json cached = {{"mvp_report",
                    {{"file_summary", {{"file_name", "a.pdf"}, {"file_size_bytes", size}}},
                     {"sections",
                      {{"metadata_diagnostics",
                        {{"summary",
                          {{"metadata_summary", {{"catalog_lang_value", lang}}},
                           {"consistency_observations", {{"xmp_language_present", true}}}}}}}}}}}};
    return _file_meta_from_cached(cached);
  };
  // 1536 bytes is 1.5 KB and gives 2, while 2560 bytes is 2.5 KB and also gives 2. Both fit
  // rounding halves to the even integer.
  EXPECT_EQ(meta(1536, nullptr).size_kb, 2);
  EXPECT_EQ(meta(2560, nullptr).size_kb, 2);
  EXPECT_EQ(meta(0, nullptr).size_kb, 0);
  // The catalog language is trimmed. A null catalog language falls back to the XMP note.
  EXPECT_EQ(meta(0, "  de-DE ").language, "de-DE");
  EXPECT_EQ(meta(0, nullptr).language, "XMP-Sprache vorhanden");
  EXPECT_EQ(meta(0, nullptr).file_name, "a.pdf");
}

} // namespace
} // namespace zelvora::services
