/*
 * Turns rule messages and result records into German texts and lookup keys. There are three
 * sources: a compiled-in table of fragment-to-German pairs, a fixed list of overrides with title,
 * description and repair hint, and a YAML file of per-rule descriptions loaded once on first use.
 * Messages are matched by lowercasing ASCII and searching each fragment as a substring in list
 * order, so the first hit wins. extract_verapdf_key builds the rule key that get_description looks
 * up.
 */
#include "verapdf_messages.hpp"

#include "util/bundle_paths.hpp"
#include "util/text.hpp"

#include <utility>
#include <vector>
#include <yaml-cpp/yaml.h>

namespace zelvora::services {

namespace {

const std::vector<std::pair<std::string, std::string>> &message_table() {
  // Function-local static, built once on first call; C++11 makes that initialization thread-safe.
  static const std::vector<std::pair<std::string, std::string>> table = {
#include "verapdf_message_table.inc"
  };
  return table;
}

struct Override {
  const char *fragment;
  const char *title;
  const char *description;
  const char *repair_hint;
};

// Fragments are lowercase because they are searched in a lowercased message. Their order decides
// which one wins when several match.
const Override kOverrides[] = {
    {"a form field neither has tu key nor its widget annotations have alternative descriptions",
     "Formularfeld ohne Tooltip (TU)",
     "Ein Formularfeld im PDF hat keinen Tooltip (TU-Eintrag) und auch keine "
     "Alternativbeschreibung an der Widget-Anmerkung. Screenreader können dadurch nicht ansagen, "
     "wozu das Feld dient – Nutzerinnen und Nutzer wissen nicht, was sie ausfüllen sollen.",
     "Im Quellprogramm (Word, InDesign, Acrobat Pro Formular-Editor) jedem Formularfeld einen "
     "aussagekräftigen Tooltip geben. In Acrobat Pro: Werkzeug 'Formular vorbereiten' öffnen, "
     "Feld doppelklicken → Reiter 'Allgemein' → Feld 'Tooltip' ausfüllen, z. B. 'Nachname'."},
    {"a link annotation is an artifact or is nested within null tag",
     "Link-Anmerkung nicht innerhalb eines Link-Strukturelements",
     "Eine Link-Anmerkung ist als Artefakt markiert oder steckt in einem Tag ohne Strukturtyp. "
     "Hilfsmittel erkennen sie dann nicht als Link und können sie auch nicht in der Linkliste "
     "anbieten.",
     "Im Tag-Baum prüfen, in welchem Element die Link-Anmerkung steht. Sie muss in einem "
     "<Link>-Strukturelement liegen und darf nicht als Artifact markiert sein. In Acrobat Pro: "
     "Tag-Baum öffnen, betroffenen Tag suchen, Typ auf Link setzen und Artifact-Markierung "
     "entfernen."},
    {"a page with annotation(s) contains tabs key with value w instead of s",
     "Tab-Reihenfolge der Anmerkungen falsch (W statt S)",
     "Eine Seite mit Anmerkungen (Links, Formularfelder usw.) hat den Tabs-Eintrag auf 'W' "
     "(Windows-Order) gesetzt. PDF/UA verlangt 'S' (Struktur-Reihenfolge), damit Screenreader "
     "die Anmerkungen in der logischen Reihenfolge durchgehen.",
     "In Acrobat Pro: Seitennavigationsleiste öffnen, Rechtsklick auf die betroffene Seite → "
     "'Eigenschaften' → Reiter 'Tabulator-Reihenfolge' → 'Struktur-Reihenfolge verwenden' "
     "auswählen. Falls Sammelwerkzeug verfügbar: für alle Seiten auf einmal setzen."},
};

// Only ASCII letters change; other bytes stay as they are, so fragments must match them byte for
// byte.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// White-space runs collapsed to one blank, trimmed.
std::string tidy(const std::string &text) {
  std::string out;
  bool blank = false;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      // blank is raised only once output exists, so leading white space is dropped. A trailing run
      // is never written, because the blank goes out only before the next character: "  a \n b  "
      // becomes "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) {
      out.push_back(' ');
      blank = false;
    }
    out.push_back(c);
  }
  return out;
}

std::string text_field(const YAML::Node &entry, const char *key) {
  const YAML::Node value = entry[key];
  // A missing, null or non-scalar value gives an empty string.
  if (!value || !value.IsScalar()) {
    return "";
  }
  return tidy(value.as<std::string>());
}

} // namespace

Json VerapdfDescription::to_json() const {
  return Json{{"description_en", description_en},
              {"description_de", description_de},
              {"short_de", short_de},
              {"repair_hint_de", repair_hint_de},
              {"scope_note_de", scope_note_de},
              {"title_klartext_de", title_klartext_de},
              {"description_klartext_de", description_klartext_de},
              {"repair_klartext_de", repair_klartext_de},
              {"pac_label_de", pac_label_de},
              {"matterhorn_fc_hint", matterhorn_fc_hint},
              {"scope", scope},
              {"belegklasse", belegklasse}};
}

VerapdfDescriptions read_verapdf_descriptions(const std::filesystem::path &path) {
  VerapdfDescriptions out;
  try {
    const YAML::Node root = YAML::LoadFile(path.string());
    const YAML::Node translations = root["translations"];
    if (!translations || !translations.IsMap()) {
      return out;
    }
    for (const auto &item : translations) {
      const YAML::Node &entry = item.second;
      if (!entry.IsMap() || !item.first.IsScalar()) {
        continue;
      }
      VerapdfDescription d;
      d.description_en = text_field(entry, "description_en");
      d.description_de = text_field(entry, "description_de");
      d.short_de = text_field(entry, "short_de");
      d.repair_hint_de = text_field(entry, "repair_hint_de");
      d.scope_note_de = text_field(entry, "scope_note_de");
      d.title_klartext_de = text_field(entry, "title_klartext_de");
      d.description_klartext_de = text_field(entry, "description_klartext_de");
      d.repair_klartext_de = text_field(entry, "repair_klartext_de");
      d.pac_label_de = text_field(entry, "pac_label_de");
      d.matterhorn_fc_hint = text_field(entry, "matterhorn_fc_hint");
      // Any value but "document", missing included, becomes "local".
      d.scope = text_field(entry, "scope") == "document" ? "document" : "local";
      const std::string klasse = text_field(entry, "belegklasse");
      // Only the five known classes are kept; anything else, missing included, becomes empty.
      d.belegklasse = (klasse == "–" || klasse == "funktion" || klasse == "vermutet" ||
                       klasse == "wortlaut" || klasse == "marktstandard")
                          ? klasse
                          : "";
      out[item.first.as<std::string>()] = std::move(d);
    }
  } catch (const std::exception &) {
    // Any YAML failure, such as a missing file, bad syntax or a failed conversion, yields an empty
    // map, discarding entries already read.
    return {};
  }
  return out;
}

const VerapdfDescriptions &load_verapdf_descriptions_de() {
  // Read on the first call only; if that read fails, the map stays empty for the rest of the
  // process.
  static const VerapdfDescriptions descriptions = read_verapdf_descriptions(
      repo_root() / "app" / "rules" / "profiles" / "verapdf_descriptions.de.yaml");
  return descriptions;
}

std::optional<VerapdfDescription> get_description(const std::string &rule_key) {
  const auto &all = load_verapdf_descriptions_de();
  const auto it = all.find(rule_key);
  return it == all.end() ? std::nullopt : std::optional(it->second);
}

std::optional<std::string>
translate_verapdf_error_message(const std::optional<std::string> &message) {
  if (!message || message->empty()) {
    // Null or empty input is returned as given.
    return message;
  }
  const std::string lower = lower_ascii(*message);
  for (const auto &[fragment, german] : message_table()) {
    if (lower.find(fragment) != std::string::npos) {
      // On the first matching fragment the whole message is replaced; otherwise the original, not
      // the lowercased, text is returned.
      return german;
    }
  }
  return message;
}

Json classify_verapdf_error_message(const std::optional<std::string> &message) {
  if (!message || message->empty()) {
    // JSON null signals no override, both for empty input and for no match.
    return nullptr;
  }
  const std::string lower = lower_ascii(*message);
  for (const Override &o : kOverrides) {
    if (lower.find(o.fragment) != std::string::npos) {
      return Json{
          {"title", o.title}, {"description", o.description}, {"repair_hint", o.repair_hint}};
    }
  }
  return nullptr;
}

std::string extract_verapdf_key(const Json &record) {
  const auto text = [&](const char *key) -> std::string {
    // Missing keys, null values and non-object records give empty. Non-string values are
    // serialized, so the number 3 becomes "3" before trimming.
    if (!record.is_object() || !record.contains(key) || record[key].is_null()) {
      return "";
    }
    const Json &v = record[key];
    const std::string s = v.is_string() ? v.get<std::string>() : v.dump();
    return std::string(trim_ascii(s));
  };
  const std::string clause = text("clause");
  const std::string test = text("testNumber");
  // The preferred key joins both parts: clause "7.1" with testNumber 3 gives "7.1::3".
  if (!clause.empty() && !test.empty()) {
    return clause + "::" + test;
  }
  // Otherwise the first non-empty field in this order is used, and "unknown::unknown" when none
  // has a value.
  for (const char *key : {"rule_id", "ruleId", "id", "clause", "specification", "test", "test_id",
                          "criterion", "check", "raw_id"}) {
    if (std::string value = text(key); !value.empty()) {
      return value;
    }
  }
  return "unknown::unknown";
}

} // namespace zelvora::services
