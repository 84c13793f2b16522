/*
 * Turns the PDF/UA-2 section of a cached report (mvp_report.sections.pdfua2_validation) into
 * finding cards and an overview status. _pdfua2_findings_to_items makes one card per object in
 * failed_rules through p2_card. p2_card takes its texts from the Tagged PDF containment rule whose
 * clause matches the rule's clause, or else from the locale's _rules_verapdf_ua2 rule texts, with
 * German as the fallback language. _pdfua2_status reads the same section on its own and derives a
 * status from declared, available, the failed rule count and engine.complete. The two functions
 * share no state, and neither needs the other to run first.
 */
#include "pdfua2_cards.hpp"

#include "checks/locales.hpp"
#include "json_text.hpp"
#include "util/text.hpp"
#include "validator/containment.hpp"
#include "verapdf/verapdf_result_summary.hpp"

#include <algorithm>
#include <cctype>

namespace zelvora::services {

namespace {

// Walks the same mvp_report → sections path as report_section in the support header, so a report
// without this section reads as the null that json_member yields.
const Json &p2_section(const Json &cached) {
  return json_member(json_member(json_member(cached, "mvp_report"), "sections"),
                     "pdfua2_validation");
}

// A trimmed string field of a rule-text entry. It gives nothing when the field is not a string or
// trims to empty, so callers can fall through to the next field with value_or.
std::optional<std::string> p2_text(const Json &entry, const char *field) {
  const Json &v = json_member(entry, field);
  if (!v.is_string()) {
    return std::nullopt;
  }
  std::string text(trim_ascii(v.get<std::string>()));
  return text.empty() ? std::nullopt : std::optional(text);
}

// The texts of a rule in the request language, German where the language has none.
Json p2_rule_texts(const std::string &key, const std::string &lang) {
  // The request language is tried first, then "de". When lang is already "de", the same lookup
  // runs twice. A loader error for one language is swallowed so that the next language still gets
  // its turn.
  for (const std::string &l : {lang, std::string("de")}) {
    try {
      const auto held = get_loader().rules_of(l);
      const Json &entry = json_member(json_member(*held, "_rules_verapdf_ua2"), key.c_str());
      if (entry.is_object()) {
        return entry;
      }
    } catch (const std::exception &) {
    }
  }
  // Null when neither language has an object entry for the key. p2_text then finds no fields, and
  // the card falls back to the validator's own description or key.
  return nullptr;
}

// Title, description and repair of a containment rule, by its kind.
void p2_containment_texts(FindingItem &card, const validator::ContainmentRule &rule,
                          const ChecksText &texts) {
  using Kind = validator::ContainmentRule::Kind;
  // Maps the enum to the segment of the text key. Any kind other than the first three named kinds
  // lands on exactly_one.
  const char *kind = rule.kind == Kind::forbidden_child ? "forbidden_child"
                     : rule.kind == Kind::at_most_one   ? "at_most_one"
                     : rule.kind == Kind::no_content    ? "no_content"
                                                        : "exactly_one";
  // For example, an at_most_one rule reads pdfua2_texts.containment.at_most_one.title,
  // .description and .repair_hint.
  const std::string base = std::string("pdfua2_texts.containment.") + kind + ".";
  // Fills {parent} and {child} in each text. A parent of StructTreeRoot is shown with the
  // localized root name, not the raw element name.
  const auto fill = [&](std::string text) {
    replace_all(text, "{parent}",
                rule.parent == "StructTreeRoot"
                    ? texts.ct("pdfua2_texts.containment.root", "Strukturbaum")
                    : rule.parent);
    replace_all(text, "{child}", rule.child);
    return text;
  };
  card.title = fill(texts.ct(base + "title", "Unzulässige Verschachtelung: {parent} – {child}"));
  // Description and repair hint default to empty strings, so containment cards always have both
  // fields set, even when they are empty.
  card.description = fill(texts.ct(base + "description", ""));
  card.repair_hint = fill(texts.ct(base + "repair_hint", ""));
}

FindingItem p2_card(const Json &rule, const ChecksText &texts) {
  const std::string key = json_text_or(json_member(rule, "key"), "");
  const std::string clause = json_text_or(json_member(rule, "clause"), "");
  FindingItem card;
  // "8.2.5.12::1" -> "pdfua2-8-2-5-12-1", "Table 5. P-H::1" -> "pdfua2-Table-5-P-H-1".
  std::string id = "pdfua2-";
  // Each run of non-alphanumeric characters collapses to one hyphen. id.back() always exists
  // because id starts with the prefix, and the prefix's own hyphen absorbs a leading separator. A
  // key that ends in punctuation keeps a trailing hyphen.
  for (const char c : key) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      id.push_back(c);
    } else if (id.back() != '-') {
      id.push_back('-');
    }
  }
  card.id = id;
  // Every PDF/UA-2 card is an automated error with evidence class wortlaut, whatever the rule.
  card.severity = "error";
  card.severity_label = texts.ct("severity_labels.error", "Fehler");
  card.belegklasse = "wortlaut";
  card.is_currently_automated = true;
  // The standard the validator names for the rule (ISO 14289-2 or ISO 32005).
  const std::string standard = json_text_or(json_member(rule, "specification"), "");
  card.standards = {{standard.empty() ? "ISO 14289-2" : standard, "§" + key}};
  // A rule whose clause equals a containment rule's clause gets the shared per-kind texts; the
  // first match in the list wins.
  const auto &containment = validator::containment_rules();
  const auto tagged =
      std::find_if(containment.begin(), containment.end(),
                   [&](const validator::ContainmentRule &r) { return r.clause == clause; });
  if (tagged != containment.end()) {
    p2_containment_texts(card, *tagged, texts);
  } else {
    const Json entry = p2_rule_texts(key, texts.lang());
    // Title preference runs from the plain-language title, to the rule-text title, to the
    // validator's description, and finally to the bare key.
    card.title = p2_text(entry, "title_klartext_de")
                     .value_or(p2_text(entry, "title")
                                   .value_or(json_text_or(json_member(rule, "description"), key)));
    card.description = p2_text(entry, "description_klartext_de");
    if (!card.description) {
      card.description = p2_text(entry, "description");
    }
    card.repair_hint = p2_text(entry, "repair_klartext_de");
    if (!card.repair_hint) {
      card.repair_hint = p2_text(entry, "repair_hint");
    }
    // The scope note exists only for rules answered from the rule texts; containment cards never
    // get one.
    card.scope_note = p2_text(entry, "scope_note_de");
  }
  // Replaces an absent or empty description with the validator's own description, which may itself
  // be empty. This also covers the empty default of the containment texts, and it ensures that
  // description is set before the note below dereferences it.
  if (!card.description || card.description->empty()) {
    card.description = json_text_or(json_member(rule, "description"), "");
  }
  const Json &checks = json_member(rule, "checks");
  // A missing or non-array checks field yields a card with no locations rather than an error.
  for (const Json &check : checks.is_array() ? checks : Json::array()) {
    FindingLocation place;
    // Only an integral page is kept; any other value leaves the location without a page.
    if (const Json &page = json_member(check, "page"); page.is_number_integer()) {
      place.page = page.get<int>();
    }
    place.detail = json_text_or(json_member(check, "message"), "");
    place.hint = extract_context_hint(json_text_or(json_member(check, "context"), ""));
    card.locations.push_back(std::move(place));
  }
  const Json &failed = json_member(rule, "failed_checks");
  // The count prefers failed_checks, then the number of listed checks, and never drops below 1. A
  // rule with neither a count nor checks still counts once.
  card.count = std::max<long long>(1, failed.is_number_integer()
                                          ? failed.get<long long>()
                                          : static_cast<long long>(card.locations.size()));
  // For example, failed_checks 120 with 20 listed checks appends "Gezeigt werden die ersten 20 von
  // 120 Fundstellen." A card without any listed location gets no note.
  if (card.count > static_cast<long long>(card.locations.size()) && !card.locations.empty()) {
    std::string note = texts.ct("pdfua2_texts.more_locations",
                                "Gezeigt werden die ersten {shown} von {n} Fundstellen.");
    replace_all(note, "{shown}", std::to_string(card.locations.size()));
    replace_all(note, "{n}", std::to_string(card.count));
    card.description = *card.description + "\n\n" + note;
  }
  return card;
}

} // namespace

// Skips non-object entries of failed_rules; cards follow the report's order.
std::vector<FindingItem> _pdfua2_findings_to_items(const Json &cached, const ChecksText &texts) {
  const Json &section = p2_section(cached);
  std::vector<FindingItem> cards;
  const Json &rules = json_member(section, "failed_rules");
  for (const Json &rule : rules.is_array() ? rules : Json::array()) {
    if (rule.is_object()) {
      cards.push_back(p2_card(rule, texts));
    }
  }
  return cards;
}

std::optional<Json> _pdfua2_status(const Json &cached, const ChecksText &texts) {
  const Json &section = p2_section(cached);
  // Only a section whose declared is exactly true yields a status. A missing flag or any other
  // value returns nothing.
  if (json_member(section, "declared") != true) {
    return std::nullopt;
  }
  const Json &rules = json_member(section, "failed_rules");
  // Counts every failed_rules entry, including non-object entries that produce no card.
  const long long failed = rules.is_array() ? static_cast<long long>(rules.size()) : 0;
  const Json &engine = json_member(section, "engine");
  // A missing complete counts as complete; only an explicit false marks the run as partial.
  const bool complete = json_member(engine, "complete") != false;
  Json status = {{"failed_rule_count", failed}, {"reason", nullptr}, {"engine", engine}};
  std::string reason;
  for (const Json &w :
       json_member(section, "warnings").is_array() ? section["warnings"] : Json::array()) {
    if (w.is_string()) {
      reason += (reason.empty() ? "" : " | ") + w.get<std::string>();
    }
  }
  // Branch order decides the outcome. Unavailability wins over failures, and failures win over
  // incompleteness, so a partial run with failures still reports non_conform.
  if (json_member(section, "available") != true) {
    status["status"] = "not_checkable";
    status["status_label"] =
        texts.ct("pdfua2_texts.status_not_checkable", "PDF/UA-2: nicht prüfbar");
    status["reason"] = reason.empty()
                           ? texts.ct("pdfua2_texts.reason_no_result",
                                      "Die PDF/UA-2-Prüfung hat kein Ergebnis geliefert.")
                           : reason;
  } else if (failed > 0) {
    std::string label = failed == 1 ? texts.ct("pdfua2_texts.status_non_conform_one",
                                               "PDF/UA-2: nicht erfüllt (1 Regel verletzt)")
                                    : texts.ct("pdfua2_texts.status_non_conform",
                                               "PDF/UA-2: nicht erfüllt ({n} Regeln verletzt)");
    // Only the plural text normally holds {n}; the replacement leaves the singular text as it is.
    replace_all(label, "{n}", std::to_string(failed));
    status["status"] = "non_conform";
    status["status_label"] = label;
  } else if (!complete) {
    // Nothing failed, but pages were left out: never "conform".
    status["status"] = "not_checkable";
    status["status_label"] =
        texts.ct("pdfua2_texts.status_not_checkable", "PDF/UA-2: nicht prüfbar");
    // Unlike the unavailable branch, the reason here can stay an empty string instead of taking a
    // fallback text.
    status["reason"] = reason;
  } else {
    status["status"] = "conform";
    status["status_label"] = texts.ct("pdfua2_texts.status_conform", "PDF/UA-2: erfüllt");
  }
  return status;
}

} // namespace zelvora::services
