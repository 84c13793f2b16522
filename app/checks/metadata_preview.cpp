// The preview chain over the metadata diagnostics: candidate observations, internal rule
// candidates and the disabled rule preview, and the report sections built from them.
#include "metadata_diagnostics.hpp"

#include "mvp_diagnostic_report.hpp"
#include "util/text.hpp"

namespace zelvora::services {

namespace {

// Forwards to json_member and is used for every lookup below, including on values that may be null
// or not objects.
const Json &m(const Json &map, const char *key) { return json_member(map, key); }

// The same gate values go into every observation. With them, three of the four gates that
// build_metadata_rule_candidate_results treats as blocking are false, so its results read
// blocked_by_open_gates.
Json default_gates() {
  return {{"source_confirmed", true},           {"positive_negative_tests_available", false},
          {"false_positive_review_done", true}, {"safety_smoke_green", true},
          {"ui_text_reviewed", false},          {"manual_review_scope_defined", true},
          {"final_human_approval", false}};
}

// Static description of one candidate. id and name label the observation; kind and limitation are
// passed through; rule_id and rule_title name the rule candidate; prototype_id and prototype_title
// name the disabled prototype; label is inserted into generated messages.
struct Candidate {
  const char *id, *name, *kind, *limitation, *rule_id, *rule_title, *prototype_id, *prototype_title,
      *label;
};

// The later stages find their input by string equality on id and rule_id, so changing either
// string here also changes the join keys between stages.
const Candidate kIdentifier{"metadata.pdfua_identifier.visible",
                            "PDF/UA-Identifier visibility",
                            "metadata_presence_observation",
                            "Diese Beobachtung bewertet nicht die PDF/UA-Konformitaet.",
                            "metadata.pdfua_identifier.presence",
                            "PDF/UA-Identifier presence candidate",
                            "metadata.pdfua_identifier.presence.disabled",
                            "PDF/UA-Identifier visibility prototype",
                            "PDF/UA-Identifier"};
// Candidate for DisplayDocTitle. Its limitation text and label reach the observation, the rule
// message and the prototype preview alike.
const Candidate kDisplayTitle{"metadata.display_doc_title.visible",
                              "ViewerPreferences DisplayDocTitle visibility",
                              "metadata_boolean_observation",
                              "Diese Beobachtung bewertet nicht die Qualitaet des Dokumenttitels.",
                              "metadata.display_doc_title.true",
                              "ViewerPreferences DisplayDocTitle candidate",
                              "metadata.display_doc_title.true.disabled",
                              "ViewerPreferences DisplayDocTitle visibility prototype",
                              "DisplayDocTitle"};

// Shared shape of a candidate observation. Output level, forbidden interpretations and source
// references are the same constants for both candidates, and the gates always come from
// default_gates.
Json observation(const Candidate &c, const std::string &status, const Json &observed, bool review,
                 const std::string &text, const Json &warnings) {
  return {
      {"candidate_id", c.id},
      {"candidate_name", c.name},
      {"candidate_kind", c.kind},
      {"diagnostic_status", status},
      {"observed_value_summary", observed},
      {"allowed_output_level", "diagnostic_observation"},
      {"manual_review_recommended", review},
      {"implementation_gates", default_gates()},
      {"safe_observation_text", text},
      {"limitation_text", c.limitation},
      {"forbidden_interpretations",
       {"Keine PDF/UA-Konformitaetsaussage.", "Kein Befund.", "Keine Aussage zur Titelqualitaet."}},
      {"source_references", {"ISO 14289-1 §5", "ISO 14289-1 §7.1"}},
      {"warnings", warnings}};
}

// Decides whether a PDF/UA identifier is visible from three diagnostics sections. The branches are
// tested in order and the first match wins.
Json identifier_candidate(const Json &d) {
  const Json &summary = m(d, "metadata_summary");
  const Json &xmp = m(d, "xmp_metadata_summary");
  const Json &catalog = m(d, "catalog_metadata_summary");
  const bool in_summary = json_truthy(m(summary, "has_pdfua_identifier"));
  const bool in_xmp = json_truthy(m(xmp, "pdfua_part_present"));
  const std::string parse =
      m(xmp, "xmp_parse_status").is_string() ? m(xmp, "xmp_parse_status").get<std::string>() : "";
  const bool stream = json_truthy(m(catalog, "metadata_stream_present"));
  Json warnings = Json::array();
  std::string status;
  // Either flag is enough for visible. Failed reads outrank everything else, then a missing XMP
  // section. Example: parse status missing with the Metadata stream present reaches the missing
  // branch and gives not_visible with a warning. Parsed with a stream but no part gives
  // not_visible with no warning.
  if (in_summary || in_xmp) {
    status = "visible";
  } else if (parse == "parse_warning" || parse == "unreadable") {
    status = "not_evaluable";
    warnings.push_back("XMP-Parse-Status ist '" + parse + "'.");
  } else if (!xmp.is_object() || xmp.empty()) {
    status = "not_evaluable";
    warnings.push_back("xmp_metadata_summary fehlt; Aussage nicht belastbar.");
  } else if (parse == "parsed" && stream) {
    status = "not_visible";
  } else if (!stream) {
    status = "not_visible";
    warnings.push_back("Kein XMP-Metadaten-Stream im Catalog sichtbar.");
  } else if (parse == "missing") {
    status = "not_visible";
    warnings.push_back("XMP-Metadaten-Stream nicht lesbar/leer.");
  } else {
    status = "not_evaluable";
    warnings.push_back("XMP-/Catalog-Lage unklar.");
  }
  const Json &summary_part = m(m(summary, "pdfua_identifier"), "part");
  // The part from metadata_summary wins; the XMP section value is only the fallback.
  const Json part = summary_part.is_string() ? summary_part : m(xmp, "pdfua_part");
  bool review = status != "visible";
  std::string text;
  if (status == "visible") {
    text = part.is_string() ? "Die Metadaten-Diagnose sieht einen PDF/UA-Identifier mit part=" +
                                  part.get<std::string>() + "."
                            : "Die Metadaten-Diagnose sieht einen PDF/UA-Identifier (part wird "
                              "nicht ausgegeben).";
    // Only the strings 1 and 2 pass without comment. Any other string adds a warning and forces
    // review, while a null or non-string part is not checked here.
    if (part.is_string() && part != "1" && part != "2") {
      warnings.push_back(
          "Beobachteter PDF/UA-`part`-Wert ist nicht kanonisch; manuelle Pruefung empfohlen.");
      review = true;
    }
  } else if (status == "not_visible") {
    text = "Die Metadaten-Diagnose sieht keinen PDF/UA-Identifier.";
  } else {
    text = "Die Metadaten-Diagnose konnte den PDF/UA-Identifier nicht belastbar auswerten.";
  }
  // The two flags differ only when metadata_summary and xmp_metadata_summary disagree.
  // build_document_metadata_diagnostics fills both from the same value.
  if (in_summary != in_xmp) {
    warnings.push_back(
        "Diagnose-Eingaben sind inkonsistent: metadata_summary vs. xmp_metadata_summary.");
    review = true;
  }
  // Booleans pass through json_truthy, so missing keys read false, and an empty parse status is
  // reported as null.
  const Json observed{
      {"has_pdfua_identifier", in_summary},
      {"pdfua_part_present", in_xmp},
      {"pdfua_part", part},
      {"pdfua_conformance_present", json_truthy(m(xmp, "pdfua_conformance_present"))},
      {"xmp_parse_status", parse.empty() ? Json(nullptr) : Json(parse)},
      {"metadata_stream_present", stream}};
  return observation(kIdentifier, status, observed, review, text, warnings);
}

// DisplayDocTitle as a truth value: booleans, "true"/"1"/"yes", "false"/"0"/"no", numbers.
std::optional<bool> loose_truth(const Json &v) {
  if (v.is_boolean())
    return v.get<bool>();
  // Any non-zero number is true, so 2 or 0.5 also count. Strings outside the six words, such as
  // maybe, give nullopt.
  if (v.is_number())
    return v.get<double>() != 0;
  if (v.is_string()) {
    const std::string t = ascii_lower(trim_ascii(v.get<std::string>()));
    if (t == "true" || t == "1" || t == "yes")
      return true;
    if (t == "false" || t == "0" || t == "no")
      return false;
  }
  return std::nullopt;
}

// Decides whether DisplayDocTitle is true, testing the branches in order. The value is read
// loosely, so a boolean, a number or one of the words all work.
Json display_title_candidate(const Json &d) {
  const Json &catalog = m(d, "catalog_metadata_summary");
  const Json &consistency = m(d, "metadata_consistency_observations");
  const bool info_title = json_truthy(m(m(d, "document_info_summary"), "has_title"));
  const bool xmp_title = json_truthy(m(m(d, "xmp_metadata_summary"), "dc_title_present"));
  const bool prefs = json_truthy(m(catalog, "viewer_preferences_present"));
  const bool key = json_truthy(m(catalog, "display_doc_title_present"));
  const Json &raw = m(catalog, "display_doc_title_value");
  const auto value = loose_truth(raw);
  Json warnings = Json::array();
  std::string status;
  if (!catalog.is_object() || catalog.empty()) {
    status = "not_evaluable";
    warnings.push_back("Catalog-Diagnose nicht verfuegbar.");
  } else if (value == true) {
    status = "visible";
  } else if (key && value == false) {
    status = "not_visible";
  } else if (!prefs) {
    status = "not_visible";
    warnings.push_back("ViewerPreferences-Dictionary fehlt.");
  } else if (!key) {
    status = "not_visible";
    warnings.push_back("DisplayDocTitle-Schluessel fehlt.");
  } else if (!raw.is_null()) {
    status = "not_evaluable";
    warnings.push_back(
        "DisplayDocTitle-Wert ist nicht als Boolean interpretierbar; manuelle Pruefung empfohlen.");
  } else {
    status = "not_evaluable";
    warnings.push_back("DisplayDocTitle-Lage unklar.");
  }
  bool review = status != "visible";
  const std::string text =
      status == "visible" ? "Die Metadaten-Diagnose sieht DisplayDocTitle=true."
      : status == "not_visible"
          ? "Die Metadaten-Diagnose sieht DisplayDocTitle nicht als true."
          : "Die Metadaten-Diagnose konnte DisplayDocTitle nicht belastbar auswerten.";
  // A visible value is checked against the title sources. No title at all forces review, while a
  // title in only one source only adds a warning. A consistency flag that is explicitly false
  // contradicts the catalog and forces review; null is ignored.
  if (status == "visible") {
    if (!info_title && !xmp_title) {
      warnings.push_back("DisplayDocTitle ist true, aber keine Titel-Quelle in den Metadaten "
                         "sichtbar; manuelle Pruefung empfohlen.");
      review = true;
    } else if (info_title != xmp_title) {
      warnings.push_back("Title-Praesenz unterscheidet sich zwischen Document Info und XMP.");
    }
    if (m(consistency, "display_doc_title_enabled").is_boolean() &&
        !m(consistency, "display_doc_title_enabled").get<bool>()) {
      warnings.push_back("Konsistenzbeobachtung 'display_doc_title_enabled' widerspricht dem "
                         "Catalog-Wert; manuelle Pruefung empfohlen.");
      review = true;
    }
  }
  const Json observed{{"viewer_preferences_present", prefs},
                      {"display_doc_title_present", key},
                      {"display_doc_title_value", raw},
                      {"info_title_present", info_title},
                      {"xmp_title_present", xmp_title}};
  return observation(kDisplayTitle, status, observed, review, text, warnings);
}

} // namespace

// Input warnings are copied with a prefix, and non-strings are serialised with dump. A non-object
// input still yields two candidates: on an empty object both come out not_evaluable with review
// recommended, so the counts read 0 visible, 0 not visible, 2 not evaluable and 2 for review. ok
// is true on every path.
Json build_metadata_candidate_observations(const Json &diagnostics) {
  Json warnings = Json::array();
  if (!diagnostics.is_object()) {
    warnings.push_back("metadata_diagnostics input is missing; observations are not evaluable.");
  } else {
    for (const Json &w :
         m(diagnostics, "warnings").is_array() ? m(diagnostics, "warnings") : Json::array()) {
      warnings.push_back("metadata_diagnostics warning: " +
                         (w.is_string() ? w.get<std::string>() : w.dump()));
    }
  }
  const Json input = diagnostics.is_object() ? diagnostics : Json::object();
  // The order is fixed, identifier first, then DisplayDocTitle, and later stages list their
  // results in the same order.
  const Json candidates = {identifier_candidate(input), display_title_candidate(input)};
  int visible = 0, not_visible = 0, not_evaluable = 0, review = 0;
  for (const Json &c : candidates) {
    const std::string s = c["diagnostic_status"];
    visible += s == "visible";
    not_visible += s == "not_visible";
    not_evaluable += s == "not_evaluable";
    // get<bool> relies on observation always storing a boolean here, which both candidate builders
    // do.
    review += c["manual_review_recommended"].get<bool>();
  }
  return {{"ok", true},
          {"status", "diagnostic_preview"},
          {"candidates", candidates},
          {"summary",
           {{"candidates_total", candidates.size()},
            {"visible_count", visible},
            {"not_visible_count", not_visible},
            {"not_evaluable_count", not_evaluable},
            {"manual_review_recommended_count", review}}},
          {"diagnostic_assumptions",
           {"Candidate observations are diagnostic previews.", "No finding is produced."}},
          {"warnings", warnings}};
}

// Turns each observation into an internal rule candidate, looked up by candidate id. When several
// observations share an id the last one wins, because the loop does not stop at the first match.
Json build_metadata_rule_candidate_results(const Json &observations) {
  Json results = Json::array();
  Json warnings = Json::array();
  for (const Candidate *c : {&kIdentifier, &kDisplayTitle}) {
    Json obs;
    for (const Json &o :
         m(observations, "candidates").is_array() ? m(observations, "candidates") : Json::array()) {
      if (m(o, "candidate_id") == c->id) {
        obs = o;
      }
    }
    Json rule_warnings = Json::array();
    // The defaults cover a missing observation: not evaluable, with review required. not_evaluable
    // and unknown statuses both keep the default state, and unknown ones add a warning. An empty
    // or non-string status counts as unknown.
    std::string state = "candidate_not_evaluable";
    bool review = true;
    if (!obs.is_object()) {
      rule_warnings.push_back("Candidate observation input is missing or malformed.");
    } else {
      const std::string status = m(obs, "diagnostic_status").is_string()
                                     ? m(obs, "diagnostic_status").get<std::string>()
                                     : "";
      if (status == "visible") {
        state = "candidate_condition_met";
      } else if (status == "not_visible") {
        state = "candidate_condition_not_met";
      } else if (status != "not_evaluable") {
        rule_warnings.push_back("Unknown diagnostic_status '" + status +
                                "'; treated as not_evaluable.");
      }
      // Review is dropped only when the condition is met and the observation itself did not ask
      // for review.
      review =
          json_truthy(m(obs, "manual_review_recommended")) || state != "candidate_condition_met";
    }
    // Gates come from the observation when it holds an object there, otherwise from default_gates.
    // Entries that are not booleans are dropped.
    const Json gates = obs.is_object() && m(obs, "implementation_gates").is_object()
                           ? m(obs, "implementation_gates")
                           : default_gates();
    Json gate_status = Json::object();
    for (const auto &[k, v] : gates.items()) {
      if (v.is_boolean()) {
        gate_status[k] = v;
      }
    }
    Json blocking = Json::array();
    // Only these four gates block. source_confirmed and manual_review_scope_defined are carried in
    // gate_status but never block. A gate missing from gate_status counts as open. With the
    // default gates, three block, so readiness is blocked_by_open_gates.
    for (const char *g : {"positive_negative_tests_available", "false_positive_review_done",
                          "ui_text_reviewed", "final_human_approval"}) {
      if (!json_truthy(m(gate_status, g))) {
        blocking.push_back(g);
      }
    }
    // Gives the wording for safe_internal_message, as in "Internal preview: DisplayDocTitle
    // condition is not visible."
    const std::string visibility = state == "candidate_condition_met"       ? "visible"
                                   : state == "candidate_condition_not_met" ? "not visible"
                                                                            : "not evaluable";
    results.push_back(
        {{"rule_candidate_id", c->rule_id},
         {"candidate_source_id", c->id},
         {"title", c->rule_title},
         {"candidate_state", state},
         {"output_level", "internal_only"},
         {"readiness_state",
          blocking.empty() ? "ready_for_rule_spec_review" : "blocked_by_open_gates"},
         {"would_create_finding", false},
         {"would_require_manual_review", review},
         {"gate_status", gate_status},
         {"blocking_gates", blocking},
         {"safe_internal_message",
          std::string("Internal preview: ") + c->label + " condition is " + visibility + "."},
         {"safe_limitation", "No finding is produced. No conformance decision is made."},
         {"source_documents", {"ISO 14289-1"}},
         {"warnings", rule_warnings}});
  }
  return {{"ok", true},
          {"status", "internal_preview"},
          {"rule_candidate_scope", "metadata"},
          {"results", results},
          {"summary", {{"results_total", results.size()}}},
          {"diagnostic_assumptions", {"Internal preview only."}},
          {"warnings", warnings}};
}

// For each known candidate, finds the rule result by rule_candidate_id, with the last match
// winning, and maps its state to a prototype outcome. The prototype stays disabled and produces no
// findings, whatever the input.
Json build_metadata_disabled_rule_preview(const Json &rule_candidates) {
  Json rules = Json::array();
  int would_report = 0, would_not = 0, not_evaluable = 0, review_count = 0;
  for (const Candidate *c : {&kIdentifier, &kDisplayTitle}) {
    Json rc;
    for (const Json &r :
         m(rule_candidates, "results").is_array() ? m(rule_candidates, "results") : Json::array()) {
      if (m(r, "rule_candidate_id") == c->rule_id) {
        rc = r;
      }
    }
    Json warnings = Json::array();
    const std::string state = rc.is_object() && m(rc, "candidate_state").is_string()
                                  ? m(rc, "candidate_state").get<std::string>()
                                  : "candidate_not_evaluable";
    if (!rc.is_object()) {
      warnings.push_back("Rule candidate input is missing or malformed.");
    }
    std::string result = "not_evaluable", reason = "not_evaluable", status = "not_evaluable";
    // The mapping inverts visibility: a met condition means the prototype would not report, an
    // unmet one means it would. Example: identifier not_visible becomes
    // candidate_condition_not_met, then would_report with reason condition_not_met. A missing or
    // other state stays not_evaluable.
    if (state == "candidate_condition_met") {
      result = "would_not_report";
      reason = "condition_met";
      status = "visible";
    } else if (state == "candidate_condition_not_met") {
      result = "would_report";
      reason = "condition_not_met";
      status = "not_visible";
    }
    // Review is recommended for every outcome except would_not_report, and even then when the rule
    // candidate asked for it.
    const bool review =
        result != "would_not_report" || json_truthy(m(rc, "would_require_manual_review"));
    would_report += result == "would_report";
    would_not += result == "would_not_report";
    not_evaluable += result == "not_evaluable";
    review_count += review;
    // Only a visible status gets the positive short text; not_visible and not_evaluable share the
    // negative one.
    const std::string title = std::string(c->label) + " (Diagnose)";
    rules.push_back(
        {{"rule_prototype_id", c->prototype_id},
         {"source_candidate_id", c->id},
         {"title", c->prototype_title},
         {"enabled", false},
         {"produces_findings", false},
         {"prototype_result", result},
         {"reason_code", reason},
         {"diagnostic_status", status},
         {"candidate_state", state},
         {"message_preview",
          {{"title", title},
           {"short_text",
            status == "visible"
                ? "Die Metadaten-Diagnose sieht einen " + std::string(c->label) + "."
                : "Die Metadaten-Diagnose sieht keinen belastbaren " + std::string(c->label) + "."},
           {"detail_text", "Vorschau eines deaktivierten Regel-Prototyps."},
           {"limitation_text", c->limitation},
           {"manual_review_text", review ? "Manuelle Pruefung empfohlen." : ""}}},
         {"manual_review_recommended", review},
         {"blocking_gates",
          m(rc, "blocking_gates").is_array() ? m(rc, "blocking_gates") : Json::array()},
         {"gate_status", m(rc, "gate_status").is_object() ? m(rc, "gate_status") : Json::object()},
         {"would_create_finding", false},
         {"safety_notes", {"Disabled prototype only.", "Produces no findings of any kind."}},
         {"warnings", warnings}});
  }
  // The finding and enabled counts are fixed at zero. Per-rule warnings appear only inside each
  // rule.
  return {{"ok", true},
          {"status", "disabled_rule_preview"},
          {"enabled", false},
          {"produces_findings", false},
          {"scope", "metadata"},
          {"rules", rules},
          {"summary",
           {{"rules_total", rules.size()},
            {"would_report_count", would_report},
            {"would_not_report_count", would_not},
            {"not_evaluable_count", not_evaluable},
            {"manual_review_count", review_count},
            {"would_create_finding_count", 0},
            {"enabled_count", 0}}},
          {"diagnostic_assumptions", {"Disabled internal prototype only."}},
          {"warnings", Json::array()}};
}

// --- report sections --------------------------------------------------------------------------

Json compact_metadata_section(const Json &d) {
  // Copies the diagnostics warnings first, then the error text when it is a string, so a failed
  // run shows its reason in the section's warnings.
  Json warnings = Json::array();
  for (const Json &w : m(d, "warnings").is_array() ? m(d, "warnings") : Json::array()) {
    warnings.push_back(w);
  }
  if (m(d, "error").is_string()) {
    warnings.push_back(m(d, "error"));
  }
  Json summary = Json::object();
  // The summary stays empty for a non-object input. Presence flags are coerced to booleans, while
  // display_doc_title_enabled and mark_info_marked are copied unchanged so their null stays
  // visible.
  if (d.is_object()) {
    const Json &c = m(d, "metadata_consistency_observations");
    summary["metadata_summary"] =
        m(d, "metadata_summary").is_object() ? m(d, "metadata_summary") : Json::object();
    summary["consistency_observations"] = {
        {"info_title_present", json_truthy(m(c, "info_title_present"))},
        {"xmp_title_present", json_truthy(m(c, "xmp_title_present"))},
        {"catalog_lang_present", json_truthy(m(c, "catalog_lang_present"))},
        {"xmp_language_present", json_truthy(m(c, "xmp_language_present"))},
        {"display_doc_title_enabled", m(c, "display_doc_title_enabled")},
        {"pdfua_identifier_present", json_truthy(m(c, "pdfua_identifier_present"))},
        {"struct_tree_root_present", json_truthy(m(c, "struct_tree_root_present"))},
        {"mark_info_marked", m(c, "mark_info_marked")}};
  }
  // available follows the diagnostics' ok, so a non-object or failed input gives false.
  return {{"label", LABEL_OWN},
          {"available", json_truthy(m(d, "ok"))},
          {"summary", summary},
          {"limitations",
           {"Metadata presence is diagnostic and is not emitted as a conformance finding."}},
          {"warnings", warnings}};
}

namespace {

// The warning for missing or failed diagnostics; nothing when they are usable.
std::optional<std::string> unusable(const Json &d, const char *missing) {
  if (!d.is_object()) {
    return std::string(missing);
  }
  // A failed run gives a message that includes its error when the error is a string, otherwise a
  // generic message.
  if (!json_truthy(m(d, "ok"))) {
    return m(d, "error").is_string()
               ? "Metadaten-Diagnose fehlgeschlagen: " + m(d, "error").get<std::string>()
               : std::string("Metadaten-Diagnose fehlgeschlagen.");
  }
  return std::nullopt;
}

} // namespace

// An unusable input yields this default, unavailable section with one warning. Otherwise the
// observations are rebuilt from d and reduced to their display keys.
Json compact_candidate_observations_section(const Json &d) {
  Json section{{"label", LABEL_OWN},
               {"available", false},
               {"status", "diagnostic_preview"},
               {"summary", Json::object()},
               {"candidates", Json::array()},
               {"limitations",
                {"Metadata candidate observations are diagnostic previews and are not findings.",
                 "They do not provide a PDF/UA conformance decision."}},
               {"warnings", Json::array()}};
  if (const auto why =
          unusable(d, "Metadaten-Diagnose nicht verfuegbar; Kandidatenvorschau uebersprungen.")) {
    section["warnings"].push_back(*why);
    return section;
  }
  const Json result = build_metadata_candidate_observations(d);
  section["available"] = json_truthy(m(result, "ok"));
  // The status is replaced only by a non-empty string; otherwise the default stays.
  if (m(result, "status").is_string() && !m(result, "status").get<std::string>().empty()) {
    section["status"] = m(result, "status");
  }
  section["summary"] = m(result, "summary");
  // Each candidate keeps only the listed keys it has. Observed values, warnings and references are
  // dropped, review is coerced to a boolean, and gates are filtered to boolean entries.
  for (const Json &c : m(result, "candidates")) {
    Json reduced = Json::object();
    for (const char *key : {"candidate_id", "candidate_name", "candidate_kind", "diagnostic_status",
                            "safe_observation_text", "limitation_text"}) {
      if (c.contains(key)) {
        reduced[key] = c[key];
      }
    }
    if (c.contains("manual_review_recommended")) {
      reduced["manual_review_recommended"] = json_truthy(c["manual_review_recommended"]);
    }
    if (c.contains("implementation_gates") && c["implementation_gates"].is_object()) {
      Json gates = Json::object();
      for (const auto &[k, v] : c["implementation_gates"].items()) {
        if (v.is_boolean()) {
          gates[k] = v;
        }
      }
      reduced["implementation_gates"] = gates;
    }
    section["candidates"].push_back(reduced);
  }
  for (const Json &w : m(result, "warnings")) {
    section["warnings"].push_back(w);
  }
  return section;
}

// Uses the same unusable check as the observations section, with its own skip message.
Json compact_disabled_rule_preview_section(const Json &d) {
  Json section{{"label", LABEL_OWN},
               {"available", false},
               {"status", "disabled_rule_preview"},
               {"enabled", false},
               {"produces_findings", false},
               {"summary", Json::object()},
               {"rules", Json::array()},
               {"limitations",
                {"Disabled internal prototype only.", "No findings are produced.",
                 "No conformance decision is made."}},
               {"warnings", Json::array()}};
  if (const auto why = unusable(
          d, "Metadaten-Diagnose nicht verfuegbar; deaktivierter Rule-Prototyp uebersprungen.")) {
    section["warnings"].push_back(*why);
    return section;
  }
  // Runs the whole chain on d on each call: observations, then rule candidates, then the disabled
  // preview.
  const Json preview = build_metadata_disabled_rule_preview(
      build_metadata_rule_candidate_results(build_metadata_candidate_observations(d)));
  section["available"] = json_truthy(m(preview, "ok"));
  section["summary"] = m(preview, "summary");
  // Per-rule gates, message previews and warnings are not copied into the section.
  for (const Json &r : m(preview, "rules")) {
    Json reduced = Json::object();
    for (const char *key : {"rule_prototype_id", "title", "prototype_result", "reason_code"}) {
      if (r.contains(key)) {
        reduced[key] = r[key];
      }
    }
    // These three flags are set to false whatever the preview rule holds.
    reduced["enabled"] = false;
    reduced["produces_findings"] = false;
    reduced["would_create_finding"] = false;
    if (r.contains("manual_review_recommended")) {
      reduced["manual_review_recommended"] = json_truthy(r["manual_review_recommended"]);
    }
    section["rules"].push_back(reduced);
  }
  for (const Json &w : m(preview, "warnings")) {
    section["warnings"].push_back(w);
  }
  return section;
}

} // namespace zelvora::services
