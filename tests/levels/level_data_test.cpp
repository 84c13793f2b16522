/*
 * Checks the YAML readers behind the level catalogues, structure profiles, manual check profiles,
 * locales and user settings. Each reader is tested in two ways. Hand-written files in a temporary
 * directory pin down defaults, type coercion, fallbacks and error messages. The shipped data,
 * reached through cached loaders, must hold the identifiers, languages and profiles that the rest
 * of the services refer to. Environment variables are set through ScopedEnv to send the profile
 * and settings lookups into the temporary directory, and the value is restored when the scope
 * ends.
 */
#include "levels/level_catalog.hpp"
#include "checks/locales.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <set>

namespace zelvora::services {
namespace {

namespace fs = std::filesystem;

TEST(LevelCatalog, DefaultsRequiredKeysAndOrder) {
  test::TempDir dir;
  test::write_text(dir.path() / "stufe_2.yaml", "stufe: 2\n");
  // A file that holds only the level number still loads. Schema version 1, empty lists and no
  // banner are the defaults.
  const StufeCatalog empty = read_stufe_catalog(dir.path(), 2);
  EXPECT_EQ(empty.schema_version, 1);
  EXPECT_TRUE(empty.items.empty() && empty.groups.empty() && empty.decisive_item_ids.empty());
  EXPECT_FALSE(empty.banner);

  // Level given as the string "1" is accepted. Both items with the id S1-MAN-1 are kept, so the
  // count below is 3, not 2.
  test::write_text(dir.path() / "stufe_1.yaml", R"(stufe: "1"
groups:
  - {id: bilder, title_de: Bilder}
banner: {id: B1, title_de: Stufe 2 erreicht, backend_key: level_2_achieved}
decisive_item_ids: [S1-MAN-1]
items:
  - {id: S1-MAN-1, title_de: Erster, group: bilder, severity: pflicht, item_type: manual_collector,
     profiles: [bmuv, extended], sub_aspects: null}
  - {id: S1-MAN-1, title_de: Doppelt, group: bilder, severity: hinweis, item_type: manual_single}
  - {id: S1-HINT-1, title_de: Hinweis, group: bilder, severity: hinweis, item_type: auto_hint,
     profiles: [basic], is_currently_automated: 1,
     sub_aspects: [{id: S1-HINT-1a, title_de: Teil, severity: hinweis}]}
)");
  const StufeCatalog c = read_stufe_catalog(dir.path(), 1);
  EXPECT_EQ(c.stufe, 1);
  ASSERT_EQ(c.items.size(), 3u);
  // A null sub_aspects becomes an empty array. A missing is_currently_automated becomes false, and
  // the integer 1 becomes true. Each item is stamped with its level.
  EXPECT_EQ(c.items[0]["sub_aspects"], Json::array());
  EXPECT_EQ(c.items[0]["is_currently_automated"], false);
  EXPECT_EQ(c.items[2]["is_currently_automated"], true);
  EXPECT_EQ(c.items[2]["sub_aspects"][0]["id"], "S1-HINT-1a");
  EXPECT_EQ(c.items[0]["stufe"], 1);
  // Banner fields that are left out are filled with an empty rationale and decisive false.
  EXPECT_EQ((*c.banner)["rationale_de"], "");
  EXPECT_EQ((*c.banner)["decisive"], false);

  test::write_text(dir.path() / "stufe_3.yaml",
                   "stufe: 3\nitems:\n  - {id: X, title_de: T, group: g, severity: pflicht}\n");
  EXPECT_THROW(read_stufe_catalog(dir.path(), 3), CatalogError); // item_type missing
  test::write_text(dir.path() / "stufe_4.yaml", "stufe: vier\n");
  // A level value that cannot be read as a number is rejected like a missing required key.
  EXPECT_THROW(read_stufe_catalog(dir.path(), 4), CatalogError);
  try {
    // No stufe_7.yaml exists. The error message names the full path the reader looked for.
    read_stufe_catalog(dir.path(), 7);
    FAIL();
  } catch (const CatalogError &e) {
    EXPECT_EQ(std::string(e.what()),
              "Kein Item-Katalog für Stufe 7 unter " + (dir.path() / "stufe_7.yaml").string());
  }
}

TEST(LevelCatalog, StructureProfiles) {
  test::TempDir dir;
  const fs::path file = dir.path() / "structure_profiles.yaml";
  // version 1.2 and pdf_version_target 2.0 are YAML numbers; the reader must give them back as the
  // strings "1.2" and "2.0", not the number 2.
  test::write_text(file, R"(version: 1.2
default_profile: international_20
profiles:
  de_admin: {display_name_de: Verwaltung, pdf_version_target: 1.7, description_de: "  Text  "}
  international_20:
    display_name_de: PDF 2.0
    pdf_version_target: 2.0
    is_experimental: true
    experimental_note_de: null
    conflicts:
      Part: {status: allowed}
attribute_requirements:
  TH: {required_attrs: [Scope]}
)");
  const StructureProfilesCatalog c = read_structure_profiles(file);
  EXPECT_EQ(c.version, "1.2");
  EXPECT_EQ(c.default_profile, "international_20");
  ASSERT_EQ(c.profiles.size(), 2u);
  // Profiles come back as a list in file order, and each gets its map key as id. Descriptions are
  // trimmed of surrounding spaces.
  EXPECT_EQ(c.profiles[0]["id"], "de_admin");
  EXPECT_EQ(c.profiles[0]["description_de"], "Text");
  EXPECT_EQ(c.profiles[1]["pdf_version_target"], "2.0");
  // A null note becomes an empty string. A conflict entry with no belegklasse gets "vermutet".
  EXPECT_EQ(c.profiles[1]["experimental_note_de"], "");
  EXPECT_EQ(c.profiles[1]["conflicts"]["Part"]["belegklasse"], "vermutet");
  EXPECT_EQ(c.attribute_requirements["TH"]["required_attrs"], Json::array({"Scope"}));
  // The default profile names no defined profile, so loading fails with a message listing the ids
  // that do exist.
  test::write_text(file,
                   "default_profile: x\nprofiles:\n  a: {display_name_de: A, "
                   "pdf_version_target: 1.7}\n  b: {display_name_de: B, pdf_version_target: 2}\n");
  try {
    read_structure_profiles(file);
    FAIL();
  } catch (const CatalogError &e) {
    EXPECT_STREQ(e.what(),
                 "structure_profiles.yaml: default_profile 'x' is not a defined profile (have "
                 "['a', 'b'])");
  }
}

TEST(Locales, FallBackFileByFileAndKeyByKey) {
  test::TempDir dir;
  test::write_text(dir.path() / "de.yaml", "app: {title: Prüfung, only_de: Nur deutsch}\n");
  test::write_text(dir.path() / "de_cli.yaml", "app: {title: Kommandozeile}\n");
  test::write_text(dir.path() / "de_reports.yaml", "report: {x: 1}\n");
  test::write_text(dir.path() / "en.yaml", "app: {title: Check}\n");
  test::write_text(dir.path() / "en_reports.yaml", "");
  test::write_text(dir.path() / "de_rules_verapdf.yaml", "\"7.1::3\": {title: \"  Inhalt  \"}\n");
  LocaleLoader loader(dir.path());
  // Only the plain language files count as languages; suffixed files such as de_cli.yaml do not
  // add one.
  EXPECT_EQ(loader.available_languages(), (std::vector<std::string>{"de", "en"}));
  const Json de = loader.ui("de");
  EXPECT_EQ(de["app"]["title"], "Kommandozeile"); // later file wins, maps merged
  EXPECT_EQ(de["app"]["only_de"], "Nur deutsch");
  const Json en = loader.ui("en");
  EXPECT_EQ(en["app"]["title"], "Kommandozeile"); // German cli file stands in, and wins
  EXPECT_EQ(en["report"]["x"], 1); // the empty English reports file falls back to German
  // There is no English rules file, so the German title is used, trimmed. A field that is missing
  // in every language gives nullopt rather than an empty string.
  EXPECT_EQ(loader.rule_text("verapdf", "7.1::3", "title", "en"), "Inhalt");
  EXPECT_EQ(loader.rule_text("verapdf", "7.1::3", "missing", "de"), std::nullopt);
}

} // namespace
} // namespace zelvora::services

namespace zelvora::services {
namespace {

// The shipped catalogues carry every identifier the rest of the system names.
TEST(LevelCatalog, ShippedCataloguesHoldTheFixedIdentifiers) {
  // Clears the cached catalogues so this test reads the shipped files fresh.
  reload_cache();
  std::set<std::string> level1_ids, detector_keys, confirmation_keys, groups;
  // Ids are gathered from items and their sub-aspects, and so are detector keys. Confirmation keys
  // are read from top-level items only.
  for (const Json &item : items_for_stufe(1)) {
    level1_ids.insert(item["id"].get<std::string>());
    for (const Json &sub : item["sub_aspects"]) {
      level1_ids.insert(sub["id"].get<std::string>());
      if (sub["backend_detector_key"].is_string()) {
        detector_keys.insert(sub["backend_detector_key"].get<std::string>());
      }
    }
    if (item["backend_detector_key"].is_string()) {
      detector_keys.insert(item["backend_detector_key"].get<std::string>());
    }
    if (item["backend_manual_confirmation_key"].is_string()) {
      confirmation_keys.insert(item["backend_manual_confirmation_key"].get<std::string>());
    }
  }
  for (const Json &g : load_stufe_catalog(1).groups) {
    groups.insert(g["id"].get<std::string>());
  }
  for (const char *id :
       {"pflichtpruefschritte", "layout_und_sprache", "bilder", "tabellen", "fussnoten"}) {
    EXPECT_TRUE(groups.count(id)) << id;
  }
  // The lettered sub-aspect ids are fixed by hand; the loops below add S1-MAN-1 to 6 and S1-HINT-1
  // to 9.
  std::vector<std::string> fixed = {"S1-MAN-1a", "S1-MAN-1b", "S1-MAN-1c", "S1-MAN-1d",
                                    "S1-MAN-2a", "S1-MAN-2b", "S1-MAN-2c", "S1-MAN-2d",
                                    "S1-MAN-2e", "S1-MAN-3a", "S1-MAN-3b"};
  for (int i = 1; i <= 6; ++i) {
    fixed.push_back("S1-MAN-" + std::to_string(i));
  }
  for (int i = 1; i <= 9; ++i) {
    fixed.push_back("S1-HINT-" + std::to_string(i));
  }
  for (const std::string &id : fixed) {
    EXPECT_TRUE(level1_ids.count(id)) << id;
  }
  for (const char *key :
       {"document_title_not_as_h1", "no_untagged_repeated_running_content",
        "artifacts_correctly_marked", "formula_tag_heuristic", "text_extra_text", "url_text_link",
        "content_page_order_deviation", "no_single_cell_tables", "empty_table_cells_auto",
        "heading_hierarchy_not_flat", "figure_container_order", "table_container_order",
        "footnote_in_note_tag", "reference_close_to_note", "footnote_marker_as_lbl",
        "foreign_language_passages_tagged"}) {
    EXPECT_TRUE(detector_keys.count(key)) << key;
  }
  const std::set<std::string> known_confirmations = {"manual_nvda_review_completed",
                                                     "manual_human_proofread_completed",
                                                     "manual_tag_tree_semantics_completed",
                                                     "authority_confirmation_present",
                                                     "manual_reviewer_name_given",
                                                     "manual_reading_structure_order_completed",
                                                     "manual_pdf_single_pages_completed",
                                                     "manual_bookmark_texts_meaningful_completed",
                                                     "manual_empty_table_cells_filled_completed"};
  // Every confirmation key in the catalogue must be one the backend knows. Known keys the
  // catalogue does not use are allowed.
  for (const std::string &key : confirmation_keys) {
    EXPECT_TRUE(known_confirmations.count(key)) << key;
  }
  EXPECT_FALSE(decisive_items(1).empty());
  ASSERT_TRUE(load_stufe_catalog(1).banner);
  for (const char *profile : {"bmuv", "basic", "extended"}) {
    EXPECT_FALSE(items_for_profile(1, profile).empty()) << profile;
  }
  // Levels 3 and 4 list one item per requirement of their evaluation.
  for (const auto &[level, keys] : std::vector<std::pair<int, std::vector<std::string>>>{
           {4,
            {"verapdf_engine_ran", "verapdf_is_compliant", "no_matterhorn_aligned_failures",
             "no_verapdf_strict_failures", "no_table_header_assignment_failures",
             "no_figure_bounding_box_failures", "no_parent_tree_consistency_failures",
             "struct_tree_root_present", "catalog_lang_present", "pdfua_identifier_present",
             "display_doc_title_true"}},
           {3,
            {"level_4_achieved", "structure_tree_extracted", "root_is_document",
             "has_heading_structure", "no_excessive_empty_p_in_body", "no_list_like_p_runs",
             "no_table_row_cell_skew", "tag_nesting_valid"}}}) {
    std::set<std::string> found;
    for (const Json &item : items_for_stufe(level)) {
      if (item["backend_detector_key"].is_string()) {
        found.insert(item["backend_detector_key"].get<std::string>());
      }
    }
    for (const std::string &key : keys) {
      EXPECT_TRUE(found.count(key)) << level << " " << key;
    }
  }
  EXPECT_EQ(list_structure_profile_ids(),
            (std::vector<std::string>{"de_admin", "international_17", "international_20"}));
  EXPECT_EQ(default_profile_id(), "de_admin");
  // An unknown profile id and a level outside 1 to 4 both throw std::out_of_range.
  EXPECT_THROW(get_profile("de_bund"), std::out_of_range);
  EXPECT_THROW(get_intro(5), std::out_of_range);
}

} // namespace
} // namespace zelvora::services

#include "levels/manual_check_profiles.hpp"

namespace zelvora::services {
namespace {

TEST(ManualCheckProfiles, ResolvingKeepsMandatoryItems) {
  test::TempDir dir;
  // Custom profiles are looked up in the empty temporary directory, so bmuv loads from the
  // built-in data.
  test::ScopedEnv env("ZELVORA_PROFILES_DIR", dir.path().string());
  const ManualCheckProfile bmuv = load_profile("bmuv");
  ASSERT_FALSE(bmuv.mandatory_cards().empty());
  const std::string mandatory = bmuv.mandatory_cards().front()["id"];
  test::write_text(dir.path() / "leer.yaml", "name_de: Leer\nitems: []\n");
  // A profile listing no items still ends up with items, and all of them are mandatory, since
  // mandatory items are always put back in.
  const ManualCheckProfile empty = load_profile("leer");
  EXPECT_EQ(empty.mandatory_cards().size(), empty.items.size());
  EXPECT_FALSE(empty.items.empty());
  test::write_text(dir.path() / "herab.yaml",
                   "name_de: Herab\nitems:\n  - {id: " + mandatory + ", level: optional}\n");
  try {
    load_profile("herab");
    FAIL();
  } catch (const ProfileError &e) {
    EXPECT_EQ(std::string(e.what()), "Profile attempts to demote mandatory item '" + mandatory +
                                         "' to 'optional' - that is not allowed.");
  }
  // An id that is not in the item catalogue is rejected.
  test::write_text(dir.path() / "fremd.yaml", "name_de: F\nitems: [{id: NICHT-DA}]\n");
  EXPECT_THROW(load_profile("fremd"), ProfileError);
  // A custom file named bmuv must not give the id twice in the listing.
  test::write_text(dir.path() / "bmuv.yaml", "name_de: Schatten\n");
  const auto ids = list_profile_ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "bmuv"), 1);
  // Names that climb out of the profile directory are neither loaded nor deleted.
  EXPECT_FALSE(load_custom_profile("../herab"));
  EXPECT_FALSE(delete_custom_profile("../herab"));
  EXPECT_THROW(load_profile("gibt-es-nicht"), ProfileNotFound);
}

TEST(ManualCheckProfiles, Slugs) {
  // Umlauts lose their dots and ß is dropped. Runs of other characters become one hyphen, with
  // none at either end. A name that leaves nothing falls back to "profil".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Mein BMUV+Listen 2026!", "mein-bmuv-listen-2026"},
      {"Prüfung Süd", "prufung-sud"},
      {"  --  ", "profil"},
      {"ÄÖÜ ß", "aou"},
      {"Amt-A", "amt-a"}};
  for (const auto &[text, slug] : cases) {
    EXPECT_EQ(slugify(text), slug) << text;
  }
}

} // namespace
} // namespace zelvora::services

namespace zelvora::services {
namespace {

// Collects dotted paths to every non-object value. Arrays and scalars count as leaves, and an
// empty object adds no path.
void key_paths(const Json &node, const std::string &prefix, std::set<std::string> &out) {
  if (!node.is_object()) {
    out.insert(prefix);
    return;
  }
  for (const auto &[key, value] : node.items()) {
    key_paths(value, prefix.empty() ? key : prefix + "." + key, out);
  }
}

// English is complete: every German text, rule texts included, exists in English too, so
// switching the language changes every text.
TEST(Locales, ShippedLanguagesAreComplete) {
  LocaleLoader &loader = get_loader();
  const auto languages = loader.available_languages();
  EXPECT_EQ(languages, (std::vector<std::string>{"de", "en"}));
  std::set<std::string> de_ui, en_ui, de_rules, en_rules;
  key_paths(loader.ui("de"), "", de_ui);
  key_paths(loader.ui("en"), "", en_ui);
  key_paths(loader.rules("de"), "", de_rules);
  key_paths(loader.rules("en"), "", en_rules);
  // Both languages must have the same set of key paths, for UI texts and for rule texts alike.
  EXPECT_EQ(de_ui, en_ui);
  EXPECT_EQ(de_rules, en_rules);
  EXPECT_GT(de_ui.size(), 300u);
  EXPECT_NE(loader.rule_text("verapdf", "7.1::3", "title", "de"),
            loader.rule_text("verapdf", "7.1::3", "title", "en"));
  for (int level = 1; level <= 4; ++level) {
    const LevelIntro de = get_intro(level, "de");
    const LevelIntro en = get_intro(level, "en");
    // t gives back the key itself when a text is missing, so a title equal to its key would mean
    // the text is missing.
    EXPECT_NE(de.title_de, "level_intro.level_" + std::to_string(level) + "_title");
    EXPECT_NE(de.title_de, en.title_de);
  }
  EXPECT_NE(get_basis_note("de"), "level_intro.basis_note");
  EXPECT_EQ(t("gibt.es_nicht", "en"), "gibt.es_nicht");
  EXPECT_EQ(t("ohnepunkt", "de"), "ohnepunkt");
}

} // namespace
} // namespace zelvora::services

#include "services/service_error.hpp"
#include "services/user_settings.hpp"
#include "util/files.hpp"

namespace zelvora::services {
namespace {

TEST(UserSettings, FileNamedByTheEnvironmentInKeyOrder) {
  test::TempDir dir;
  // HOME points at the temporary directory, so the ~ in the settings path expands into it.
  test::ScopedEnv home("HOME", dir.path().string());
  test::ScopedEnv path("ZELVORA_SETTINGS_PATH", "~/eigene/einstellungen.json");
  EXPECT_EQ(settings_path(), dir.path() / "eigene" / "einstellungen.json");
  // Writing one setting writes the whole settings file. The 0 is stored as false, as the check
  // below shows.
  update_setting("extra_l_in_p_enabled", 0);
  const Json file = Json::parse(read_file(settings_path()).value());
  std::vector<std::string> keys;
  for (const auto &[key, value] : file.items()) {
    keys.push_back(key);
  }
  // The file holds 30 keys, and the keys at fixed positions pin down their order.
  ASSERT_EQ(keys.size(), 30u);
  EXPECT_EQ(keys.front(), "active_profile");
  EXPECT_EQ(keys[12], "dach_pdfua_warnings_enabled");
  EXPECT_EQ(keys[28], "language");
  EXPECT_EQ(keys.back(), "version");
  EXPECT_EQ(file["extra_l_in_p_enabled"], false);
  // An unknown language and an unknown structure profile are both refused with ServiceError.
  EXPECT_THROW(update_setting("language", "xx"), ServiceError);
  EXPECT_THROW(update_setting("structure_profile", "de_bund"), ServiceError);
  // The reviewer e-mail is trimmed. The two nullopt arguments are passed as nullopt.
  EXPECT_EQ(update_reviewer(std::nullopt, " a@b.de ", std::nullopt)["reviewer_email"], "a@b.de");
}

} // namespace
} // namespace zelvora::services
