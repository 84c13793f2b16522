/*
 * Turns the overview and findings view models of one checked PDF into pipeline output: sarif_log
 * builds a SARIF 2.1.0 log as Json, junit_xml builds a JUnit XML string, and path_uri gives both a
 * URI for the checked file. In SARIF each finding card becomes a rule once, keyed by its id, plus
 * one result per location, with severity mapped to kind and level by ci_kind_and_level; ci_rule
 * and ci_location build those pieces. JUnit reads only the level-4 requirements of the overview
 * and decides for each one between pass, failure, note and skip. Every text that goes into the XML
 * passes through ci_xml_escape first.
 */
#include "ci_formats.hpp"

#include "levels/accessibility_levels.hpp"
#include "util/branding.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

#include <ctime>
#include <map>

namespace zelvora::cli {

namespace {

// Joins each reference as "standard ref" with ", " between them; an empty list gives an empty
// string.
std::string ci_refs(const std::vector<services::StandardRef> &refs) {
  std::string out;
  for (const services::StandardRef &ref : refs) {
    out += (out.empty() ? "" : ", ") + ref.standard + " " + ref.ref;
  }
  return out;
}

// SARIF's result kind and level for a card's severity: errors fail, hints are notes, manual
// visual checks ask for a review (level "none", as SARIF requires for that kind).
std::pair<const char *, const char *> ci_kind_and_level(const std::string &severity) {
  if (severity == "error") {
    return {"fail", "error"};
  }
  if (severity == "hint") {
    return {"fail", "note"};
  }
  // Every other severity string, an empty one included, falls to this last pair.
  return {"review", "none"};
}

// Builds the SARIF rule for a card; fullDescription and help appear only when the card has
// non-empty text for them, so absent and empty text look the same.
Json ci_rule(const services::FindingItem &card) {
  Json rule = {{"id", card.id}, {"shortDescription", {{"text", card.title}}}};
  if (card.description && !card.description->empty()) {
    rule["fullDescription"] = {{"text", *card.description}};
  }
  if (card.repair_hint && !card.repair_hint->empty()) {
    rule["help"] = {{"text", *card.repair_hint}};
  }
  Json standards = Json::array();
  for (const services::StandardRef &ref : card.standards) {
    standards.push_back(ref.standard + " " + ref.ref);
  }
  // Standards are listed as "standard ref" strings, the same form ci_refs produces; evidence
  // carries the card's belegklasse.
  rule["properties"] = {{"section", card.section},
                        {"severityLabel", card.severity_label},
                        {"evidence", card.belegklasse},
                        {"standards", standards}};
  return rule;
}

// Index 0 points at the single entry of the artifacts array that sarif_log writes; a null place
// yields only this physical location.
Json ci_location(const std::string &uri, const services::FindingLocation *place) {
  Json location = {{"physicalLocation", {{"artifactLocation", {{"uri", uri}, {"index", 0}}}}}};
  if (place == nullptr) {
    return location;
  }
  std::string text;
  // Detail, hint and font sample are trimmed and joined with " – " in that order; absent or blank
  // parts are skipped.
  for (const auto *part : {&place->detail, &place->hint, &place->font_sample}) {
    if (*part && !std::string(trim_ascii(**part)).empty()) {
      text += (text.empty() ? "" : " – ") + std::string(trim_ascii(**part));
    }
  }
  // A page becomes both a text prefix and a property: page 3 with only the detail "Bild" gives
  // "Seite 3: Bild", and page 3 alone gives "Seite 3".
  if (place->page) {
    text = "Seite " + std::to_string(*place->page) + (text.empty() ? "" : ": " + text);
    location["properties"] = {{"page", *place->page}};
  }
  // No message at all when neither a page nor any text is left.
  if (!text.empty()) {
    location["message"] = {{"text", text}};
  }
  return location;
}

// Current time in UTC for endTimeUtc; gmtime_r is the POSIX reentrant form, and the 20-character
// result fits the 32-byte buffer, so the length strftime returns covers the full text.
std::string ci_utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char buffer[32];
  const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(buffer, n);
}

// Text for XML: valid UTF-8, control characters XML 1.0 cannot hold as blanks, markup escaped.
std::string ci_xml_escape(std::string_view text) {
  std::string clean = sanitize_utf8(text);
  // Bytes below 0x20 except newline and tab, so carriage return too, become spaces; every byte of
  // a multi-byte UTF-8 sequence is 0x80 or above and stays untouched.
  for (char &c : clean) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
      c = ' ';
    }
  }
  return html_escape(clean);
}

} // namespace

std::string path_uri(const std::string &path) {
  static const char *kHex = "0123456789ABCDEF";
  std::string out = !path.empty() && path.front() == '/' ? "file://" : "";
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    // Each byte is tested on its own, so a UTF-8 letter such as ä is written as its two encoded
    // bytes, "%C3%A4".
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

// Results keep the order of sections and cards, and within a card the order of its locations.
Json sarif_log(const services::OverviewViewModel &overview,
               const services::FindingsViewModel &findings, const std::string &file,
               long long file_bytes, const std::string &profile) {
  const std::string uri = path_uri(file);
  Json rules = Json::array();
  Json results = Json::array();
  // Maps a card id to its position in rules, so the same id seen again in a later section reuses
  // the first rule and its texts.
  std::map<std::string, size_t> rule_index;
  for (const services::FindingsSection &section : findings.sections) {
    for (const services::FindingItem &card : section.items) {
      auto [at, added] = rule_index.emplace(card.id, rules.size());
      if (added) {
        rules.push_back(ci_rule(card));
      }
      const auto [kind, level] = ci_kind_and_level(card.severity);
      // Builds one result for this card at a given place; ruleIndex is the position found or added
      // just above.
      const auto result = [&, kind = kind, level = level](const services::FindingLocation *place) {
        Json r = {{"ruleId", card.id},
                  {"ruleIndex", at->second},
                  {"kind", kind},
                  {"level", level},
                  {"message", {{"text", card.title}}},
                  {"locations", Json::array({ci_location(uri, place)})}};
        r["properties"] = {{"section", section.section}, {"count", card.count}};
        return r;
      };
      // A card without locations still yields one result, pointing only at the file.
      if (card.locations.empty()) {
        results.push_back(result(nullptr));
      }
      for (const services::FindingLocation &place : card.locations) {
        results.push_back(result(&place));
      }
    }
  }
  Json artifact = {{"location", {{"uri", uri}}},
                   {"mimeType", "application/pdf"},
                   {"roles", Json::array({"analysisTarget"})}};
  // A negative size means unknown and leaves length out.
  if (file_bytes >= 0) {
    artifact["length"] = file_bytes;
  }
  // Keys are level numbers as strings; quality levels are written after level 4, so one numbered 4
  // replaces level_4's status.
  Json levels = Json::object();
  if (overview.level_4) {
    levels["4"] = overview.level_4->status;
  }
  for (const services::QualityLevel &level : overview.quality_levels) {
    levels[std::to_string(level.level)] = level.status;
  }
  Json run = {
      {"tool",
       {{"driver",
         {{"name", std::string(APP_DISPLAY_NAME)},
          {"semanticVersion", std::string(APP_DISPLAY_VERSION)},
          {"version", std::string(APP_DISPLAY_VERSION)},
          {"informationUri", std::string(APP_HOMEPAGE)},
          {"rules", rules}}}}},
      {"invocations", Json::array({{{"executionSuccessful", true}, {"endTimeUtc", ci_utc_now()}}})},
      {"artifacts", Json::array({artifact})},
      {"results", results},
      {"properties",
       {{"profile", profile},
        {"pdfuaStatus", overview.pdfua_status},
        {"pdfuaStatusLabel", overview.pdfua_status_label},
        {"levels", levels},
        {"errors", findings.error_count},
        {"hints", findings.hint_count},
        {"openVisualChecks", findings.open_count}}}};
  // The reason is added only when the overview carries one.
  if (overview.engine_unavailable_reason) {
    run["properties"]["engineUnavailableReason"] = *overview.engine_unavailable_reason;
  }
  return {{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"},
          {"version", "2.1.0"},
          {"runs", Json::array({run})}};
}

// One test case per level-4 requirement of the overview; the findings view model is not read.
std::string junit_xml(const services::OverviewViewModel &overview, const std::string &file,
                      const std::string &profile) {
  std::string cases;
  // errors is always written as 0; only failures and skipped are counted besides tests.
  long long tests = 0, failures = 0, skipped = 0;
  if (overview.level_4) {
    for (const services::LevelRequirementRow &req : overview.level_4->requirements) {
      ++tests;
      cases +=
          "    <testcase classname=\"zelvora.stufe4\" name=\"" + ci_xml_escape(req.label) + "\">\n";
      const std::string why = req.rationale.value_or("");
      const bool decisive = services::level4_requirement_decisive(req.key, profile);
      // The branch order decides the outcome: a failure needs failed, decisive and severity error
      // all at once; failed and decisive with severity "hint" falls to the note branch and passes.
      if (req.status == "passed") {
      } else if (req.status == "failed" && decisive && req.severity == "error") {
        ++failures;
        cases += "      <failure type=\"" + ci_xml_escape(req.key) + "\" message=\"" +
                 ci_xml_escape(req.status_label) + "\">" + ci_xml_escape(why) + "</failure>\n";
      } else if (req.status == "failed" || !decisive) {
        // A requirement that does not decide the level (informative, or a hint) passes with
        // its note, as it does not hold the level back.
        cases += "      <system-out>" +
                 ci_xml_escape("Hinweis (" + req.status_label + "): " + why) + "</system-out>\n";
      } else {
        // Not evaluated or waiting for a person: never a pass.
        ++skipped;
        // Reached only for a decisive requirement that neither passed nor failed, such as one not
        // evaluated.
        cases += "      <skipped message=\"nicht prüfbar: " +
                 ci_xml_escape(req.status_label + (why.empty() ? "" : " – " + why)) + "\"/>\n";
      }
      cases += "    </testcase>\n";
    }
  }
  // Adds a single skipped case, so the suite never reports zero tests.
  if (tests == 0) {
    // Without a level evaluation nothing was checked: one case says so.
    tests = 1;
    skipped = 1;
    // Its message is the engine's unavailability reason when present, else the PDF/UA status
    // label.
    cases =
        "    <testcase classname=\"zelvora.stufe4\" name=\"PDF/UA-1-Basis\">\n"
        "      <skipped message=\"nicht prüfbar: " +
        ci_xml_escape(overview.engine_unavailable_reason.value_or(overview.pdfua_status_label)) +
        "\"/>\n    </testcase>\n";
  }
  // The same count attributes go on testsuites and on its one testsuite.
  const std::string counts = " tests=\"" + std::to_string(tests) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\" skipped=\"" +
                             std::to_string(skipped) + "\"";
  // The timestamp is local time without a zone, unlike SARIF's endTimeUtc.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"" +
         ci_xml_escape(APP_DISPLAY_NAME) + "\"" + counts + ">\n  <testsuite name=\"" +
         ci_xml_escape("PDF/UA-1 Stufe 4: " + file) + "\"" + counts + " timestamp=\"" +
         local_iso_now_no_zone() +
         "\">\n    <properties>\n      <property name=\"profile\" value=\"" +
         ci_xml_escape(profile) + "\"/>\n      <property name=\"pdfua_status\" value=\"" +
         ci_xml_escape(overview.pdfua_status) + "\"/>\n    </properties>\n" + cases +
         "  </testsuite>\n</testsuites>\n";
}

} // namespace zelvora::cli
