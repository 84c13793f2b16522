/*
 * Sorts veraPDF rule keys of the form "clause::test" into tiers, each with German labels, a
 * rationale, a source and optional Matterhorn failure-condition ids. A static registry, built once
 * on first use and holding one entry per key, backs an exact lookup. classify_verapdf_key first
 * tries the exact key, then the clause part before "::", and finally falls back to an unknown
 * entry. Helpers join parallel clause and test lists into full keys, and
 * summarize_tier_classifications counts entries per tier in the fixed tier_order. The label
 * lookups map any unrecognized tier to the labels of the unknown tier.
 */
#include "verapdf_tier_registry.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <map>

namespace zelvora::services {

namespace {

// Each value pairs a short label (first) with a long label (second). The transparent std::less<>
// lets find take a string_view without building a std::string.
const std::map<std::string, std::pair<std::string, std::string>, std::less<>> &labels() {
  static const std::map<std::string, std::pair<std::string, std::string>, std::less<>> table = {
      {TIER_MATTERHORN_ALIGNED,
       {"DACH-Standardprogramm-äquivalent",
        "DACH-Standardprogramm-äquivalent (Matterhorn-zugeordnet, Pflicht-Befund)"}},
      {TIER_PDFUA_ONLY,
       {"PDF/UA-erweitert", "PDF/UA-erweitert (PDF/UA-1-Klausel ohne eigene Matterhorn-FC)"}},
      {TIER_VERAPDF_STRICT, {"veraPDF-Strenge", "veraPDF-Strenge (enge Norm-Auslegung)"}},
      {TIER_UNKNOWN, {"Unklassifiziert", "Unklassifiziert (fachliche Validierung erforderlich)"}},
  };
  return table;
}

// New entries default to a null failure-condition id and the status "draft".
TierClassificationEntry entry(std::string key, const char *tier, std::string rationale,
                              std::string source, std::optional<std::string> fc = std::nullopt,
                              std::string status = "draft") {
  return {std::move(key),    tier,          std::move(rationale),
          std::move(source), std::move(fc), std::move(status)};
}

// Short names that keep the registry rows readable.
const char *M = TIER_MATTERHORN_ALIGNED;
const char *S = TIER_VERAPDF_STRICT;

// The shared rationale for font rules sorted into the strict tier.
const std::string kFontStrict =
    "Enge Auslegung der Font-Anforderungen; das DACH-Standardprogramm meldet diesen Fall nicht "
    "als eigenen Pflicht-Befund.";

// Registry order; a later entry with the same key would replace an earlier one.
const std::vector<TierClassificationEntry> &registry() {
  // The lambda runs once, on the first call, and the result lives for the rest of the program.
  static const std::vector<TierClassificationEntry> entries = [] {
    std::vector<TierClassificationEntry> list = {
        entry("7.1", M,
              "Grundanforderungen an getaggte Inhalte (Artefakte, Tagging, Metadaten); Standard "
              "für alle Tests der Klausel ohne eigenen Eintrag.",
              "ISO 14289-1 §7.1; Matterhorn-Checkpoints 01, 06, 07"),
        entry("7.1::3", M,
              "Echter Inhalt gegenüber Artefakt: bündelt Pflicht-Fälle (ungetaggte Pfade und "
              "Bilder) mit einem Qualitätshinweis; zugeordnet, damit die Pflicht-Fälle nie "
              "untergehen.",
              "ISO 14289-1 §7.1; Matterhorn 01-005", "01-005"),
        entry("7.3", M, "Abbildungen brauchen einen Alternativtext.",
              "ISO 14289-1 §7.3; Matterhorn-Checkpoint 13"),
        entry("7.4", M,
              "Überschriften-Struktur; Standard für alle Tests der Klausel ohne eigenen Eintrag.",
              "ISO 14289-1 §7.4; Matterhorn 14-003", "14-003"),
        entry("7.18.6::1", M, "Medien-Annotationen brauchen eine Alternativbeschreibung.",
              "ISO 14289-1 §7.18.6; Matterhorn-Checkpoint 28"),
        entry("7.21.4.2::3", S, kFontStrict,
              "ISO 14289-1 §7.21.4.2; Vergleich mit dem "
              "DACH-Standardprogramm"),
        entry("7.5", M, "Tabellenköpfe müssen bestimmbar sein.",
              "ISO 14289-1 §7.5; Matterhorn "
              "15-005",
              "15-005"),
        entry("7.18.1", M, "Annotationen müssen getaggt und beschrieben sein.",
              "ISO 14289-1 §7.18.1; Matterhorn 28-002, 28-004", "28-002,28-004"),
        entry("7.18.4::2", M,
              "Ein Widget außerhalb eines Form-Strukturelements ist für Hilfsmittel nicht "
              "erreichbar; blockiert in beiden Profilen.",
              "ISO 14289-1 §7.18.4; Matterhorn 28-010", "28-010", "approved"),
        entry("7.18.5", M, "Links müssen im Link-Element liegen und beschrieben sein.",
              "ISO 14289-1 §7.18.5; Matterhorn 28-011, 28-012", "28-011,28-012"),
        entry("7.18.5::2", S,
              "Link ohne /Contents: das DACH-Standardprogramm akzeptiert sichtbaren Linktext im "
              "Link-Element.",
              "ISO 14289-1 §7.18.5; Matterhorn 28-012; Vergleich mit dem DACH-Standardprogramm",
              "28-012", "approved"),
        entry("7.21.4.1", M,
              "Nicht eingebettete Schriften verhindern eine verlässliche "
              "Darstellung.",
              "ISO 14289-1 §7.21.4.1; Matterhorn 31-001", "31-001"),
        entry("7.21.4.2::2", S, kFontStrict, "ISO 14289-1 §7.21.4.2 (CIDSet)"),
        entry("7.21.5::1", S, kFontStrict, "ISO 14289-1 §7.21.5 (Glyphenbreiten)"),
        entry("7.21.7", S, "Unicode-Zuordnung einzelner Glyphen; enge Auslegung der Norm.",
              "ISO 14289-1 §7.21.7; Matterhorn 31-028", "31-028"),
        entry("7.21.7::2", S, "Unicode-Werte in der ToUnicode-Tabelle; enge Auslegung der Norm.",
              "ISO 14289-1 §7.21.7; Matterhorn 31-028", "31-028"),
        entry("7.21.8::1", S, ".notdef-Glyphen im Text; enge Auslegung der Norm.",
              "ISO 14289-1 §7.21.8; Matterhorn 31-030", "31-030"),
        entry("7.21", TIER_UNKNOWN,
              "Schrift-Anforderungen allgemein: ohne eigenen Eintrag keine Einordnung.",
              "ISO 14289-1 §7.21"),
        entry("5", M, "Die PDF/UA-Kennung in den Metadaten fehlt oder ist fehlerhaft.",
              "ISO 14289-1 §5; Matterhorn 06-002", "06-002"),
        entry("6.2::1", M, "Das Dokument ist nicht als getaggt gekennzeichnet (MarkInfo).",
              "ISO 14289-1 §6.2; Matterhorn-Checkpoint 01"),
        entry("7.2", M,
              "Text und Sprache: Standard für alle Tests der Klausel ohne eigenen "
              "Eintrag.",
              "ISO 14289-1 §7.2; Matterhorn-Checkpoints 10, 11"),
        entry("7.4.2", M, "Überschriftenebenen dürfen nicht übersprungen werden.",
              "ISO 14289-1 §7.4.2; Matterhorn 14-002", "14-002"),
        entry("7.4.4", M, "Nummerierte und unnummerierte Überschriften nicht mischen.",
              "ISO 14289-1 §7.4.4; Matterhorn-Checkpoint 14"),
        entry("7.7", M, "Formeln brauchen einen Alternativtext.",
              "ISO 14289-1 §7.7; Matterhorn-Checkpoint 17"),
        entry("7.9", M, "Hinweise (Note) brauchen eine eindeutige ID.",
              "ISO 14289-1 §7.9; Matterhorn-Checkpoint 19"),
        entry("7.18.3", M, "Seiten mit Annotationen brauchen die Tab-Reihenfolge der Struktur.",
              "ISO 14289-1 §7.18.3; Matterhorn-Checkpoint 28"),
        entry("7.18.4::1", M, "Widgets müssen in einem Form-Element liegen.",
              "ISO 14289-1 §7.18.4; Matterhorn 28-010", "28-010"),
        entry("6.1::1", S, "Kopfzeile der Datei: formale Prüfung ohne Einfluss auf Hilfsmittel.",
              "ISO 14289-1 §6.1"),
        entry("7.10::1", S, "Name der Konfiguration optionaler Inhalte: formale Anforderung.",
              "ISO 14289-1 §7.10; Matterhorn 20-002", "20-002"),
        entry("7.10::2", S,
              "AS-Schlüssel in Konfigurationen optionaler Inhalte: formale "
              "Anforderung.",
              "ISO 14289-1 §7.10; Matterhorn 20-003", "20-003"),
        entry("7.11::1", S,
              "F/UF der Dateispezifikation eingebetteter Dateien: formale "
              "Anforderung.",
              "ISO 14289-1 §7.11; Matterhorn 21-001", "21-001"),
        entry("7.15::1", S,
              "Dynamische XFA-Formulare: selten und vom DACH-Standardprogramm nicht "
              "als Pflicht-Befund gemeldet.",
              "ISO 14289-1 §7.15; Matterhorn 25-001", "25-001"),
        entry("7.16::1", S, "Berechtigungsbit für Hilfsmittel bei verschlüsselten Dateien.",
              "ISO 14289-1 §7.16; Matterhorn 26-001", "26-001"),
        entry("7.18.2::1", S, "TrapNet-Annotationen: Druckvorstufe, formale Anforderung.",
              "ISO 14289-1 §7.18.2; Matterhorn 28-007", "28-007"),
        entry("7.18.6.2::1", S, "CT-Schlüssel von Mediendaten: formale Anforderung.",
              "ISO 14289-1 §7.18.6.2; Matterhorn 28-014", "28-014"),
        entry("7.18.6.2::2", S, "Alt-Schlüssel von Mediendaten: enge Auslegung der Form.",
              "ISO 14289-1 §7.18.6.2; Matterhorn 28-015", "28-015"),
        entry("7.18.8::1", S, "PrinterMark-Annotationen in der Struktur: formale Anforderung.",
              "ISO 14289-1 §7.18.8; Matterhorn 28-017", "28-017"),
        entry("7.20::1", S, "Referenz-XObjects: formale Anforderung.",
              "ISO 14289-1 §7.20; Matterhorn 30-001", "30-001"),
        entry("7.20::2", S, "Mehrfach verwendete Form-XObjects mit MCIDs: enge Auslegung.",
              "ISO 14289-1 §7.20; Matterhorn 30-002", "30-002"),
        entry("7.21.3.1::1", S, kFontStrict, "ISO 14289-1 §7.21.3.1 (CIDSystemInfo)"),
        entry("7.21.3.2::1", S, kFontStrict, "ISO 14289-1 §7.21.3.2; Matterhorn 31-004", "31-004"),
        entry("7.21.3.3::1", S, kFontStrict, "ISO 14289-1 §7.21.3.3; Matterhorn 31-006", "31-006"),
        entry("7.21.3.3::2", S, kFontStrict, "ISO 14289-1 §7.21.3.3; Matterhorn 31-007", "31-007"),
        entry("7.21.3.3::3", S, kFontStrict, "ISO 14289-1 §7.21.3.3; Matterhorn 31-008", "31-008"),
        entry("7.21.4.2::1", S, kFontStrict, "ISO 14289-1 §7.21.4.2; Matterhorn 31-015", "31-015"),
        entry("7.21.6::1", S, kFontStrict, "ISO 14289-1 §7.21.6; Matterhorn 31-018", "31-018"),
        entry("7.21.6::2", S, kFontStrict, "ISO 14289-1 §7.21.6; Matterhorn 31-020", "31-020"),
        entry("7.21.6::3", S, kFontStrict, "ISO 14289-1 §7.21.6; Matterhorn 31-024", "31-024"),
        entry("7.21.6::4", S, kFontStrict, "ISO 14289-1 §7.21.6; Matterhorn 31-026", "31-026"),
    };
    // One entry per key: a later one replaces an earlier one in place.
    std::vector<TierClassificationEntry> unique;
    // This is a linear search per entry. A duplicate key keeps the position of its first
    // occurrence but takes the later entry's data; entries are moved out of `list`, which is
    // discarded afterwards.
    for (auto &e : list) {
      auto it = std::find_if(unique.begin(), unique.end(),
                             [&](const auto &u) { return u.verapdf_key == e.verapdf_key; });
      if (it != unique.end()) {
        *it = std::move(e);
      } else {
        unique.push_back(std::move(e));
      }
    }
    return unique;
  }();
  return entries;
}

// The scan returns the first match. The pointer refers into the static vector, so it stays valid
// after the call.
const TierClassificationEntry *find(std::string_view key) {
  for (const auto &e : registry()) {
    if (e.verapdf_key == key) {
      return &e;
    }
  }
  return nullptr;
}

// The label passed in becomes the entry's verapdf_key, and the source is marked
// "default_fallback".
TierClassificationEntry unknown_entry(std::string label) {
  return entry(std::move(label), TIER_UNKNOWN,
               "Keine Klassifikation hinterlegt; per Default Stufe 0 (fachliche Validierung "
               "erforderlich).",
               "default_fallback");
}

} // namespace

// This fixes the order of the keys in summaries and in registry_metadata.
const std::vector<std::string> &tier_order() {
  static const std::vector<std::string> order = {TIER_MATTERHORN_ALIGNED, TIER_PDFUA_ONLY,
                                                 TIER_VERAPDF_STRICT, TIER_UNKNOWN};
  return order;
}

// An unknown tier falls back to the unknown label. The lookup with at cannot fail, because the
// table holds TIER_UNKNOWN.
std::string tier_short_label_de(std::string_view tier) {
  const auto it = labels().find(tier);
  return (it == labels().end() ? labels().at(TIER_UNKNOWN) : it->second).first;
}

std::string tier_label_de(std::string_view tier) {
  const auto it = labels().find(tier);
  return (it == labels().end() ? labels().at(TIER_UNKNOWN) : it->second).second;
}

// `tier_label_de` carries the short label, not the long one.
Json TierClassificationEntry::to_dict() const {
  return Json{{"verapdf_key", verapdf_key},
              {"tier", tier},
              {"tier_label_de", tier_short_label_de(tier)},
              {"rationale", rationale},
              {"source", source},
              {"matterhorn_fc_id", matterhorn_fc_id ? Json(*matterhorn_fc_id) : Json(nullptr)},
              {"validation_status", validation_status}};
}

Json TierSummary::to_dict() const {
  return Json{{"counts", counts}, {"entries_per_tier", entries_per_tier}};
}

// Surrounding ASCII whitespace is trimmed first. An empty or blank key comes back as unknown under
// the placeholder key "(leerer Schluessel)".
TierClassificationEntry classify_verapdf_key(std::string_view raw) {
  const std::string key = std::string(trim_ascii(raw));
  if (key.empty()) {
    return unknown_entry("(leerer Schluessel)");
  }
  // An exact hit returns a copy of the registry entry unchanged.
  if (const auto *hit = find(key)) {
    return *hit;
  }
  const std::string base = key.substr(0, key.find("::"));
  // When base equals the key, that key already failed the exact lookup, so it goes straight to
  // unknown.
  if (const auto *hit = find(base); hit && base != key) {
    TierClassificationEntry copy = *hit;
    copy.verapdf_key = key;
    copy.rationale += " (Prefix-Treffer ueber ``" + base + "``).";
    return copy;
  }
  return unknown_entry(key);
}

// A non-string JSON value, such as the number 5 or null, is not converted: it becomes the empty
// key, so the result is unknown.
TierClassificationEntry classify_verapdf_json_key(const Json &key) {
  return key.is_string() ? classify_verapdf_key(key.get<std::string>())
                         : classify_verapdf_key(std::string_view());
}

std::vector<TierClassificationEntry>
classify_failed_clauses_and_tests(const std::vector<std::string> &clauses,
                                  const std::vector<std::string> &keys) {
  std::vector<TierClassificationEntry> out;
  // Lists of different lengths are padded with empty strings up to the longer one.
  const size_t n = std::max(clauses.size(), keys.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string clause = i < clauses.size() ? std::string(trim_ascii(clauses[i])) : "";
    const std::string key = i < keys.size() ? std::string(trim_ascii(keys[i])) : "";
    std::string full;
    if (!clause.empty() && !key.empty()) {
      // Clause "7.1" with key "3" gives "7.1::3"; a key that already contains "::", such as
      // "7.1::3", is used as it is. Clause "7.2" with an empty key gives "7.2", and two empty
      // strings give the empty-key unknown entry.
      full = key.find("::") != std::string::npos ? key : clause + "::" + key;
    } else {
      full = !key.empty() ? key : clause;
    }
    out.push_back(classify_verapdf_key(full));
  }
  return out;
}

TierSummary summarize_tier_classifications(const std::vector<TierClassificationEntry> &entries) {
  // All four tiers appear with a count of 0 and an empty array, even when there are no entries.
  TierSummary summary{Json::object(), Json::object()};
  for (const std::string &tier : tier_order()) {
    summary.counts[tier] = 0;
    summary.entries_per_tier[tier] = Json::array();
  }
  for (const auto &e : entries) {
    // An entry whose tier has no label is counted under the unknown tier, but its own dict still
    // carries its original tier.
    const std::string tier = labels().count(e.tier) ? e.tier : TIER_UNKNOWN;
    summary.counts[tier] = summary.counts[tier].get<int>() + 1;
    summary.entries_per_tier[tier].push_back(e.to_dict());
  }
  return summary;
}

// registered_entries counts the keys left after duplicates are merged.
Json registry_metadata() {
  return Json{{"classification_status", "in_arbeit"},
              {"classification_version", "0.1-draft"},
              {"classification_disclaimer",
               "Diese Kategorisierung ist ein Entwurf, fachlich zu validieren. Sie ist keine "
               "Konformitätsaussage und ändert die Matterhorn-Mapping-Registry nicht. Bei "
               "Unklarheit gilt ‚unklassifiziert'."},
              {"registered_entries", registry().size()},
              {"tier_order", tier_order()}};
}

// Returns a copy, so callers cannot change the shared registry.
std::vector<TierClassificationEntry> all_registered_entries() { return registry(); }

} // namespace zelvora::services
