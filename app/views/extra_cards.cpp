/*
 * Builds the finding cards for the merged extra_recommendations record and for violated
 * tag-nesting rules in the cached report. _extra_recommendation_items creates one CardContext,
 * lets each enabled section append its cards in a fixed order (internal links, notes, structure
 * conventions, content streams, annotations), and then runs the list through
 * _apply_extra_verdicts. That step drops listed ids unless the card is an error, and puts verdict
 * blocks on hint cards in place of their description and standards. _tag_nesting_items groups
 * violations by rule id and builds one error card per group. _detect_pdfua_part reads the declared
 * PDF/UA part, which decides whether link and note cards are errors.
 */
#include "extra_cards.hpp"

#include "extra_card_support.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <tuple>

namespace zelvora::services {

namespace extra_cards {

namespace {

// Every text key shares this prefix; ct falls back to the German text when a key has no
// translation.
std::string xc_key(const char *name) { return std::string("extra_check_texts.") + name; }

// ---- internal link destinations ----

// "Link „…“ → Seite 4: „…“" for one link that targets a page instead of a structure element.
FindingLocation intra_doc_location(const Json &f) {
  // Blankness is tested on the trimmed text, but the untrimmed text is what gets quoted.
  const std::string link_text = member_text(f, "link_text");
  const std::string source =
      trim_ascii(link_text).empty() ? "Link (Text nicht extrahierbar)" : "Link „" + link_text + "“";
  const std::string target_page = member_text(f, "target_page");
  std::string target = "Sprungziel nicht aufgelöst";
  // For example, target_page 4 with the preview "Kapitel 2" gives "Seite 4: „Kapitel 2“". Without
  // a preview the page is still named.
  if (!target_page.empty()) {
    const std::string preview = member_text(f, "target_text_preview");
    target = trim_ascii(preview).empty() ? "Seite " + target_page + " (kein Textauszug verfügbar)"
                                         : "Seite " + target_page + ": „" + preview + "“";
  }
  FindingLocation place;
  place.page = page_of(f);
  place.detail = source + " → " + target;
  // excerpt gives nothing for blank link text, so the sample then stays empty.
  place.font_sample = excerpt(link_text);
  return place;
}

// Sorted by page and link text.
std::vector<const Json *> by_page_and_link_text(std::vector<const Json *> findings) {
  // The stable sort keeps the record order for links with the same page and text. Link text is
  // compared as plain strings.
  std::stable_sort(findings.begin(), findings.end(), [](const Json *a, const Json *b) {
    return std::make_tuple(page_of(*a).value_or(0), member_text(*a, "link_text")) <
           std::make_tuple(page_of(*b).value_or(0), member_text(*b, "link_text"));
  });
  return findings;
}

// Sorts the findings into at most two cards: table-of-contents links, where is_in_toc is exactly
// true, and all other links.
void add_intra_doc_cards(const Json &findings, const CardContext &c,
                         std::vector<FindingItem> &out) {
  std::vector<const Json *> body, toc;
  for (const Json &f : findings) {
    if (!page_of(f)) {
      continue; // a link that is on no page cannot be shown
    }
    (json_member(f, "is_in_toc") == true ? toc : body).push_back(&f);
  }
  // Both cards share their count, standard, repair hint and sorted locations. not_in_dach is true
  // unless the document declares PDF/UA-2.
  const auto common = [&](FindingItem &card, const std::vector<const Json *> &places) {
    card.count = static_cast<long long>(places.size());
    card.standards = {{"ISO 14289-2:2024", "§8.8"}};
    card.repair_hint = c.texts.ct(
        xc_key("intra_doc_repair_hint"),
        "Sprungziel als Structure Destination setzen (Link-Annotation mit /A → /D, dessen erstes "
        "Array-Element auf ein Strukturelement zeigt) oder alternativ /Ref am "
        "Quell-Strukturelement auf das Ziel-Tag setzen.");
    card.not_in_dach = !c.pdfua2;
    for (const Json *f : by_page_and_link_text(places)) {
      card.locations.push_back(intra_doc_location(*f));
    }
  };
  // Only under PDF/UA-2 does the body card become an error with the "wortlaut" class; otherwise it
  // keeps the hint defaults from c.card.
  if (!body.empty()) {
    FindingItem card = c.card("extra-intra-doc-body");
    std::string explainer;
    if (c.pdfua2) {
      card.severity = "error";
      card.severity_label = c.error_label;
      card.belegklasse = "wortlaut";
      explainer = c.texts.ct(xc_key("intra_doc_ua2_explainer"),
                             "Dieses Dokument deklariert PDF/UA-2. ISO 14289-2 §8.8 fordert dort "
                             "zwingend Structure Destinations für interne Sprungziele – Page "
                             "Destinations sind verboten.");
    } else {
      explainer = c.texts.ct(
          xc_key("intra_doc_ua1_explainer"),
          "Diese Prüfung führt nur ZelvoraPDF durch – das DACH-Standardprogramm (PAC) zeigt sie "
          "bei PDF/UA-1 nicht. Bei PDF/UA-1 (ISO 14289-1 §7.9) ist es nicht normiert und ändert "
          "den Konformitäts-Status nicht; bei PDF/UA-2 wäre es ein Fehler nach §8.8.");
    }
    // The singular title is used only for exactly one link.
    card.title = body.size() == 1
                     ? c.texts.ct(xc_key("intra_doc_body_title_singular"),
                                  "Interner Link im Hauptteil verweist auf das falsche Ziel")
                     : c.texts.ct(xc_key("intra_doc_body_title"),
                                  "Interne Links im Hauptteil verweisen auf das falsche Ziel");
    card.description =
        c.texts.ct(xc_key("intra_doc_body_description"),
                   "Interne Querverweis-Links im Hauptteil zeigen mit einer Page Destination "
                   "(Seite + Koordinaten) statt mit einer Structure Destination (Tag im "
                   "Strukturbaum). Screenreader landen am Seitenanfang statt am Ziel-Tag.") +
        " " + explainer;
    common(card, body);
    out.push_back(std::move(card));
  }
  // The table-of-contents card stays a hint even under PDF/UA-2; only its description names that
  // case.
  if (!toc.empty()) {
    FindingItem card = c.card("extra-intra-doc-toc");
    card.title = fill(c.texts.ct(xc_key("intra_doc_toc_title"),
                                 "Inhaltsverzeichnis: {n} Links zeigen auf Seiten statt "
                                 "Strukturelemente"),
                      {{"{n}", std::to_string(toc.size())}});
    card.description = c.texts.ct(
        xc_key("intra_doc_toc_description"),
        "Im Inhaltsverzeichnis (TOC/TOCI) zeigen die Links mit Page Destinations statt mit "
        "Structure Destinations. Bei PDF/UA-1 (ISO 14289-1) ist das tolerabel und entspricht der "
        "DACH-Konvention für Inhaltsverzeichnisse; bei PDF/UA-2 ist es ein Fehler nach §8.8.");
    common(card, toc);
    out.push_back(std::move(card));
  }
}

// ---- footnotes ----

void add_note_cards(const Json &findings, const CardContext &c, std::vector<FindingItem> &out) {
  // Problem codes in the order they first occur.
  std::vector<std::pair<std::string, std::vector<const Json *>>> groups;
  // The map gives each problem code its slot in `groups`, so cards follow the order in which codes
  // first occur rather than alphabetical order.
  std::map<std::string, size_t> index;
  for (const Json &f : findings) {
    // A finding without a code counts as a missing reference.
    const std::string code = member_text(f, "problem_code", "note_without_reference");
    const auto [at, added] = index.emplace(code, groups.size());
    if (added) {
      groups.push_back({code, {}});
    }
    groups[at->second].second.push_back(&f);
  }
  // The explainer, description, repair hint and location hint are looked up once and shared by all
  // note cards.
  const std::string explainer =
      c.pdfua2
          ? c.texts.ct(xc_key("note_ua2_explainer"),
                       "Dieses Dokument deklariert PDF/UA-2. ISO 14289-2 §8.2.5.14 fordert "
                       "dort einen /Ref-Eintrag pro Note-Reference; bei interaktiver "
                       "Verlinkung zusätzlich eine Link-Annotation mit Structure Destination.")
          : c.texts.ct(xc_key("note_ua1_explainer"),
                       "ISO 14289-1 §7.9 regelt für PDF/UA-1 nur das Note-Tagging und die "
                       "ID-Pflicht – die Marker-Body-Verlinkung ist dort nicht normiert. Diese "
                       "Prüfung ist daher nicht-normativ und ändert den Konformitäts-Status "
                       "nicht.");
  const std::string description =
      c.texts.ct(xc_key("note_description"),
                 "Eine Fußnote oder Endnote ist im Strukturbaum nicht über ein Reference-Tag mit "
                 "dem Marker im Fließtext verknüpft. Hilfsmittel können dann zwischen Marker und "
                 "Notentext nicht navigieren.") +
      " " + explainer;
  const std::string repair = c.texts.ct(
      xc_key("note_repair_hint"),
      "Im Tag-Baum die Note-Tags mit eindeutigen /ID-Werten versehen und die Reference-Tags im "
      "Text über /Ref auf das passende Note-Tag verweisen lassen. Im Ursprungsprogramm möglichst "
      "direkt die korrekte Fußnoten-Funktion verwenden statt manuell formatierter Hochzahlen.");
  const std::string hint = c.texts.ct(
      xc_key("note_location_hint"), "Hinweis: Marker im Text via /Ref auf das Note-Tag verweisen.");
  for (const auto &[code, notes] : groups) {
    // The id carries the code, for example "extra-note-note_without_id".
    FindingItem card = c.card("extra-note-" + code);
    // Under PDF/UA-2 every note card becomes an error, whatever its code.
    if (c.pdfua2) {
      card.severity = "error";
      card.severity_label = c.error_label;
      card.belegklasse = "wortlaut";
    }
    // Any code other than note_without_id gets the titles and detail for a missing reference.
    const bool without_id = code == "note_without_id";
    card.count = static_cast<long long>(notes.size());
    card.title =
        without_id
            ? c.texts.extra_title(card.count, xc_key("note_without_id_title_one"),
                                  xc_key("note_without_id_title_many"),
                                  "{n} Fußnote ohne ID-Attribut", "{n} Fußnoten ohne ID-Attribut")
            : c.texts.extra_title(card.count, xc_key("note_without_ref_title_one"),
                                  xc_key("note_without_ref_title_many"),
                                  "{n} Fußnote ohne nachweisbaren Verweis im Text",
                                  "{n} Fußnoten ohne nachweisbaren Verweis im Text");
    card.description = description;
    card.repair_hint = repair;
    card.standards = {{"DACH-Standardprogramm", "Qualitäts-Tab (Warnung)"},
                      {"ISO 14289-1:2014", "§7.9"},
                      {"ISO 14289-2:2024", "§8.2.5.14"}};
    for (const Json *f : notes) {
      // For example, "Note „fn1“: Note-Tag ohne /ID-Eintrag.".
      const std::string note = "Note „" + member_text(*f, "note_id", "(ohne ID)") + "“: ";
      FindingLocation place =
          c.location(*f, note + (without_id ? "Note-Tag ohne /ID-Eintrag."
                                            : "kein Reference-Tag verweist per /Ref auf diese "
                                              "Note."));
      place.hint = hint;
      // The preview stored in the finding comes first, so the note tree is walked only when some
      // preview is blank.
      place.font_sample = excerpt(member_text(*f, "note_text_preview"));
      if (!place.font_sample) {
        if (const auto text = c.element_text(*f)) {
          place.font_sample = excerpt(*text);
        }
      }
      card.locations.push_back(std::move(place));
    }
    out.push_back(std::move(card));
  }
}

// ---- annotations without a description ----

void add_annotation_card(const Json &findings, const CardContext &c,
                         std::vector<FindingItem> &out) {
  // One card collects every finding. It keeps the hint severity but shows the warning label, and
  // its title is always German.
  FindingItem card = c.card("extra-annotation-contents");
  card.severity_label = c.texts.ct("severity_labels.warning", "Warnung");
  card.belegklasse = "funktion";
  card.standards = {{"ISO 14289-1", "§7.18.1"}};
  card.count = static_cast<long long>(findings.size());
  card.title =
      std::to_string(card.count) + (card.count == 1 ? " Anmerkung ohne /Contents-Beschreibung"
                                                    : " Anmerkungen ohne /Contents-Beschreibung");
  std::set<int> pages;
  std::set<std::string> subtypes;
  for (const Json &f : findings) {
    // Only findings with a valid page add to the page count or get an annotation text lookup.
    const std::optional<int> page = page_of(f);
    const std::string subtype = member_text(f, "subtype", "unknown");
    // The displayed index ("?" when missing) is separate from the numeric index used for the
    // lookup, which falls back to -1.
    const std::string index = member_text(f, "annot_index", "?");
    subtypes.insert(subtype);
    std::optional<std::string> text;
    if (page) {
      pages.insert(*page);
      text = c.annotation_text(*page, member_int(f, "annot_index", -1));
    }
    FindingLocation place;
    place.page = page;
    place.detail = subtype + "-Anmerkung #" + index + (text ? ": „" + *text + "“" : "");
    if (text) {
      place.font_sample = excerpt(*text);
    }
    card.locations.push_back(std::move(place));
  }
  std::string types;
  // For example, the subtypes {"Link", "Popup"} become "Link, Popup"; repeated subtypes appear
  // once.
  for (const std::string &subtype : subtypes) { // a set: sorted
    types += (types.empty() ? "" : ", ") + subtype;
  }
  // The singular form is used only for exactly one page; when no finding has a page, the plural
  // form reads "0 Seiten".
  const std::string page_text = pages.size() == 1
                                    ? c.texts.ct(xc_key("plural_pages_one"), "1 Seite")
                                    : fill(c.texts.ct(xc_key("plural_pages_many"), "{n} Seiten"),
                                           {{"{n}", std::to_string(pages.size())}});
  card.description = fill(
      c.texts.ct(xc_key("annotation_contents_description"),
                 "Insgesamt {n} {noun} auf {pages} (Typen: {types}) haben keinen lesbaren "
                 "/Contents-Text. Screenreader haben dann nichts vorzulesen, wenn der Nutzer die "
                 "Anmerkung erreicht."),
      {{"{n}", std::to_string(card.count)},
       {"{noun}", card.count == 1 ? c.texts.ct(xc_key("annotation_noun_one"), "Anmerkung")
                                  : c.texts.ct(xc_key("annotation_noun_many"), "Anmerkungen")},
       {"{pages}", page_text},
       {"{types}", types}});
  card.repair_hint = c.texts.ct(xc_key("annotation_contents_repair_hint"),
                                "Im Tag-Editor / Acrobat-Eigenschaftsfenster den /Contents-Eintrag "
                                "mit aussagekräftigem Text füllen.");
  out.push_back(std::move(card));
}

// ---- tag nesting ----

FindingItem tag_nesting_card(const std::string &rule_id, const std::vector<const Json *> &group,
                             const ChecksText &texts) {
  // The caller creates each group through push_back, so it is never empty. The standard, reference
  // and texts all come from the group's first violation.
  const Json &first = *group.front();
  const std::string standard = member_text(first, "source_standard", "ISO 32000-2:2020 Annex L");
  const std::string ref =
      member_text(first, "source_ref", "Annex L (Eltern-Kind-Containment-Matrix)");
  // rfind from position 0 is a prefix test, so "ISO 32000-2:2020 Annex L" counts as Annex L. Any
  // other standard gets the Matterhorn sentence and is named by itself in the hints.
  const bool annex_l = standard.rfind("ISO 32000-2", 0) == 0;
  const std::string hint_label = annex_l ? "ISO 32000-2 Annex L" : standard;
  const std::string sentence =
      annex_l ? " ISO 32000-2:2020 Annex L definiert die zulässige Eltern-Kind-Verschachtelung; "
                "diese Kombination ist dort nicht erlaubt."
              : " Matterhorn-Protocol 1.1 listet diese Verschachtelung als Tagging-Fehler.";
  FindingItem card;
  card.id = "tag-nesting-" + rule_id;
  card.severity = "error";
  // These cards are built without a CardContext, so the label is resolved here.
  card.severity_label = texts.ct("severity_labels.error", "Fehler");
  card.section = "";
  card.belegklasse = "wortlaut";
  const std::string description = member_text(first, "description_de");
  // When there is no title, the rule description stands in, and after that a fixed text.
  card.title = member_text(first, "title_de",
                           description.empty() ? "Tag-Verschachtelungs-Fehler" : description);
  // Without a rule text the added sentence stands alone, without its leading blank.
  card.description = std::string(trim_ascii(description + sentence));
  card.repair_hint = member_text(first, "repair_de");
  card.count = static_cast<long long>(group.size());
  card.standards = {{standard, ref}};
  for (const Json *v : group) {
    const std::string tag = member_text(*v, "tag");
    const std::string role = member_text(*v, "tag_role");
    // For example, the tag "Kapitel" with the role "H1" is shown as "Kapitel (RoleMap → H1)". A
    // role equal to the tag is not repeated.
    const std::string shown =
        !role.empty() && role != tag ? tag + " (RoleMap → " + role + ")" : tag;
    FindingLocation place;
    place.page = page_of(*v);
    place.detail = shown + " steht direkt unter " +
                   member_text(*v, "parent_tag", "(kein Eltern-Tag)") +
                   ". Pfad: " + member_text(*v, "structure_path");
    place.hint = hint_label;
    // The sample is set only for non-blank text and is stored untrimmed.
    if (std::string text = member_text(*v, "element_text"); trimmed(text)) {
      place.font_sample = std::move(text);
    }
    card.locations.push_back(std::move(place));
  }
  return card;
}

} // namespace

} // namespace extra_cards

// Two sources are tried in order: metadata_summary.pdfua_identifier.part, then
// xmp_metadata_summary.pdfua_part. The first whose trimmed text is exactly "1" or "2" wins.
// Because value_text is used, a number 2 or 2.0 also counts, while "3" or "UA-2" are skipped.
std::optional<std::string> _detect_pdfua_part(const Json &cached) {
  const Json &summary =
      json_member(json_member(json_member(json_member(cached, "mvp_report"), "sections"),
                              "metadata_diagnostics"),
                  "summary");
  for (const Json *part :
       {&json_member(json_member(json_member(summary, "metadata_summary"), "pdfua_identifier"),
                     "part"),
        &json_member(json_member(summary, "xmp_metadata_summary"), "pdfua_part")}) {
    const std::string text(trim_ascii(extra_cards::value_text(*part)));
    if (text == "1" || text == "2") {
      return text;
    }
  }
  return std::nullopt;
}

// The sections are added in a fixed order, and that order is the order of the cards. The verdict
// step keeps it.
std::vector<FindingItem> _extra_recommendation_items(const Json &cached, const ChecksText &texts) {
  const Json &extras = json_member(cached, "extra_recommendations");
  if (!extras.is_object() || extras.empty()) {
    return {}; // the background extra checks have not reported yet
  }
  const extra_cards::CardContext c(cached, texts);
  std::vector<FindingItem> cards;
  if (const Json *findings = extra_cards::section_findings(extras, "intra_document_destinations")) {
    extra_cards::add_intra_doc_cards(*findings, c, cards);
  }
  if (const Json *findings = extra_cards::section_findings(extras, "note_reference_linking")) {
    extra_cards::add_note_cards(*findings, c, cards);
  }
  extra_cards::add_structure_convention_cards(extras, c, cards);
  extra_cards::add_content_stream_cards(extras, c, cards);
  if (const Json *findings = extra_cards::section_findings(extras, "annotation_contents")) {
    extra_cards::add_annotation_card(*findings, c, cards);
  }
  // Only these extra cards go through the verdict step; tag-nesting cards do not.
  return _apply_extra_verdicts(std::move(cards), texts);
}

// Non-object entries are skipped. Violations without a rule id share the group "tag_nesting". The
// map makes cards come out in ascending rule-id order.
std::vector<FindingItem> _tag_nesting_items(const Json &cached, const ChecksText &texts) {
  const Json &violations =
      json_member(json_member(json_member(json_member(cached, "mvp_report"), "sections"),
                              "tag_nesting_validation"),
                  "violations");
  if (!violations.is_array()) {
    return {};
  }
  std::map<std::string, std::vector<const Json *>> groups; // ascending rule id
  for (const Json &v : violations) {
    if (v.is_object()) {
      groups[extra_cards::member_text(v, "rule_id", "tag_nesting")].push_back(&v);
    }
  }
  std::vector<FindingItem> cards;
  for (const auto &[rule_id, group] : groups) {
    cards.push_back(extra_cards::tag_nesting_card(rule_id, group, texts));
  }
  return cards;
}

// A card whose id is on the dropped list survives only as an error. A non-dropped card gets its
// verdict block only while it is still a hint, so cards raised to errors keep their description
// and standards.
std::vector<FindingItem> _apply_extra_verdicts(std::vector<FindingItem> cards,
                                               const ChecksText &texts) {
  const std::vector<std::string> &dropped = dropped_extra_ids();
  std::vector<FindingItem> kept;
  kept.reserve(cards.size());
  for (FindingItem &card : cards) {
    if (std::find(dropped.begin(), dropped.end(), card.id) != dropped.end()) {
      if (card.severity == "error") {
        kept.push_back(std::move(card));
      }
      continue;
    }
    try {
      const ExtraVerdict *verdict = lookup_extra_verdict(card.id);
      if (verdict && card.severity == "hint") {
        ExtraCheckVerdict block;
        // Only the ExtraVerdictTexts base part of the block is assigned; the rest of
        // ExtraCheckVerdict keeps its defaults.
        static_cast<ExtraVerdictTexts &>(block) = verdict->texts(texts.lang());
        card.extra_verdict = std::move(block);
        card.description.reset();
        card.standards.clear();
      }
    } catch (const std::exception &e) {
      std::cerr << "Bewertung der Zusatzprüfung " << card.id
                << " konnte nicht angehängt werden: " << e.what() << '\n';
    }
    kept.push_back(std::move(card));
  }
  return kept;
}

} // namespace zelvora::services
