// Cards of the extra checks on tag conventions (placement, lists in paragraphs, spans in
// captions, figures with containers, table-of-contents entries, links) and on the content
// streams (duplicate and dangling MCIDs, unbalanced operators, colours without colour space).

#include "extra_card_support.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <set>

namespace zelvora::services::extra_cards {

namespace {

// Standard labels shared by the standards lists of several cards below.
constexpr const char *kDach = "DACH-Standardprogramm";
constexpr const char *kPdfuaTab = "PDF/UA-Tab (Warnung)";
constexpr const char *kQualityTab = "Qualitäts-Tab (Warnung)";

// The same prefix as the other extra-check keys, so both card files read from one group of texts.
std::string xs_key(const char *name) { return std::string("extra_check_texts.") + name; }

// The counted title of a card from its one- and many-form keys.
std::string xs_title(const CardContext &c, long long n, const char *one_key, const char *many_key,
                     const std::string &one_de, const std::string &many_de) {
  // Both keys are prefixed here; the German forms serve as fallbacks for the one and many forms
  // chosen by the count.
  return c.texts.extra_title(n, xs_key(one_key), xs_key(many_key), one_de, many_de);
}

// Counts every finding, including ones a card later skips or cannot place on a page.
long long xs_count(const Json &findings) { return static_cast<long long>(findings.size()); }

// Title forms and description of a card, each a key of the checks strings with its German text.
struct XsTexts {
  // The key fields hold bare names; xs_card and xs_title add the prefix. The _de fields are the
  // German fallbacks.
  const char *title_one_key;
  const char *title_many_key;
  std::string title_one_de;
  std::string title_many_de;
  const char *description_key;
  std::string description_de;
};

// A card counting every finding, with its counted title, description and standards.
FindingItem xs_card(const CardContext &c, const char *id, const Json &findings,
                    const XsTexts &texts, std::vector<StandardRef> standards) {
  // Starts from the section defaults and counts all findings. Locations are left for the caller to
  // add.
  FindingItem card = c.card(id);
  card.count = xs_count(findings);
  card.title = xs_title(c, card.count, texts.title_one_key, texts.title_many_key,
                        texts.title_one_de, texts.title_many_de);
  card.description = c.texts.ct(xs_key(texts.description_key), texts.description_de);
  card.standards = std::move(standards);
  return card;
}

// Both title forms use the same key and the same German text, so the title only changes in its
// number. Findings without a page still count, so the count can exceed the number of locations.
void figure_placement_card(const Json &findings, const CardContext &c,
                           std::vector<FindingItem> &out) {
  FindingItem card = c.card("extra-figure-placement-all");
  const std::string title_de = "{n} Figure/Note ohne /Placement-Konvention";
  card.count = xs_count(findings);
  card.title = xs_title(c, card.count, "figure_placement_title", "figure_placement_title", title_de,
                        title_de);
  card.description =
      c.texts.ct(xs_key("figure_placement_description"),
                 "Figure- und Note-Strukturelemente ohne /Placement-Konvention. Status-neutral, "
                 "kein Mangel.");
  card.standards = {{kDach, kPdfuaTab},
                    {"ISO 14289-2:2024", "Annex B Tab. B.1 / 8.2 (informativ, „optional“)"}};
  const std::string text_flow =
      c.texts.ct(xs_key("placement_text_flow_loc"),
                 "{tag} als direktes Kind von {parent} – Konvention: freistehendes Element "
                 "/Placement /Block");
  const std::string no_attribute =
      c.texts.ct(xs_key("placement_no_attr_loc"), "{tag}-Tag ohne /Placement-Attribut");
  for (const Json &f : findings) {
    if (!page_of(f)) {
      continue; // a placement without a page cannot be shown on one
    }
    const std::string tag = member_text(f, "structure_type", "Figure");
    const std::string parent = member_text(f, "parent_role", "?");
    FindingLocation place =
        c.location(f, member_text(f, "context") == "text_flow"
                          ? fill(text_flow, {{"{tag}", tag}, {"{parent}", parent}})
                          : fill(no_attribute, {{"{tag}", tag}}));
    // The alt-text excerpt stored in the finding comes first; the looked-up element text is used
    // only when that excerpt is blank.
    place.font_sample = excerpt(member_text(f, "alt_text_excerpt"));
    if (!place.font_sample) {
      if (const auto text = c.element_text(f)) {
        place.font_sample = excerpt(*text);
      }
    }
    card.locations.push_back(std::move(place));
  }
  // Pageless findings were skipped, so every location has a page here. The stable sort keeps the
  // record order within a page.
  std::stable_sort(
      card.locations.begin(), card.locations.end(),
      [](const FindingLocation &a, const FindingLocation &b) { return a.page < b.page; });
  out.push_back(std::move(card));
}

// A finding counts as a table only when element is exactly "Table"; everything else counts as a
// list.
void l_in_p_card(const Json &findings, const CardContext &c, std::vector<FindingItem> &out) {
  FindingItem card = c.card("extra-l-in-p-all");
  card.count = xs_count(findings);
  long long tables = 0;
  for (const Json &f : findings) {
    tables += member_text(f, "element") == "Table" ? 1 : 0;
  }
  const long long lists = card.count - tables;
  std::string what;
  // section_findings guarantees at least one finding, so tables and lists are never both zero. For
  // example, 2 tables and 1 list give "3 Listen/Tabellen als direktes Kind eines Absatzes".
  if (tables > 0 && lists > 0) {
    what = c.texts.ct(xs_key("l_in_p_lists_and_tables"), "Listen/Tabellen");
  } else if (tables > 0) {
    what = tables == 1 ? c.texts.ct(xs_key("l_in_p_table_one"), "Tabelle")
                       : c.texts.ct(xs_key("l_in_p_table_many"), "Tabellen");
  } else {
    what = lists == 1 ? c.texts.ct(xs_key("l_in_p_list_one"), "Liste")
                      : c.texts.ct(xs_key("l_in_p_list_many"), "Listen");
  }
  card.title =
      fill(c.texts.ct(xs_key("l_in_p_title"), "{n} {what} als direktes Kind eines Absatzes"),
           {{"{n}", std::to_string(card.count)}, {"{what}", what}});
  card.description =
      c.texts.ct(xs_key("l_in_p_description"),
                 "Eine Liste (L) oder Tabelle (Table) sollte semantisch eigenständig stehen, nicht "
                 "als Inline-Kind eines Absatzes (P).");
  card.standards = {{kDach, kPdfuaTab}, {"ISO 32000-2", "Annex L (formal erlaubt)"}};
  for (const Json &f : findings) {
    // Each location uses the same Table-or-list rule as the count.
    const std::string kind = member_text(f, "element") == "Table" ? "Tabelle" : "Liste";
    card.locations.push_back(
        c.location(f, kind + " unter P (Pfad: " + member_text(f, "structure_path") + ")"));
  }
  out.push_back(std::move(card));
}

void span_in_caption_card(const Json &findings, const CardContext &c,
                          std::vector<FindingItem> &out) {
  FindingItem card = c.card("extra-span-in-caption-all");
  card.count = xs_count(findings);
  // A finding without parent_type counts as a Caption here and in its location.
  std::set<std::string> parents;
  for (const Json &f : findings) {
    parents.insert(member_text(f, "parent_type", "Caption"));
  }
  std::string parent = "Caption oder BlockQuote";
  std::string annex = "Annex L (Caption/BlockQuote→Span formal erlaubt)";
  // Specific wording is used only when every parent is a Caption, or every parent is a BlockQuote.
  // A mix, or any other parent such as "Div", keeps the combined wording.
  if (parents == std::set<std::string>{"Caption"}) {
    parent = "Caption";
    annex = "Annex L (Caption→Span formal erlaubt)";
  } else if (parents == std::set<std::string>{"BlockQuote"}) {
    parent = "BlockQuote";
    annex = "Annex L (BlockQuote→Span formal erlaubt)";
  }
  // The count is filled by xs_title; {parent} is filled afterwards by fill, in both title forms.
  card.title =
      fill(xs_title(c, card.count, "span_in_caption_title_one", "span_in_caption_title_many",
                    "{n} Span als direktes Kind einer {parent}",
                    "{n} Spans als direktes Kind von {parent}"),
           {{"{parent}", parent}});
  card.description =
      fill(c.texts.ct(xs_key("span_in_caption_description"),
                      "Ein Span direkt unter einem {parent}-Tag gilt im DACH-Standardprogramm als "
                      "möglicherweise überflüssiger Wrapper – der Text sollte direkt im "
                      "übergeordneten Tag stehen. ISO 32000-2 Annex L erlaubt {parent}→Span "
                      "formal (0..n); reine Konvention, status-neutral."),
           {{"{parent}", parent}});
  // The ISO entry names the same parent wording as the title.
  card.standards = {{kDach, "PDF/UA-Tab (Warnung 2.5)"}, {"ISO 32000-2", annex}};
  for (const Json &f : findings) {
    FindingLocation place = c.location(f, "Span unter " + member_text(f, "parent_type", "Caption") +
                                              " (Pfad: " + member_text(f, "structure_path") + ")");
    // The parent's text, not the span's, is the sample, and only when it is not blank.
    place.font_sample = trimmed(member_text(f, "parent_text"));
    card.locations.push_back(std::move(place));
  }
  out.push_back(std::move(card));
}

void figure_with_substructure_card(const Json &findings, const CardContext &c,
                                   std::vector<FindingItem> &out) {
  FindingItem card =
      xs_card(c, "extra-figure-with-substr-all", findings,
              {"figure_with_substructure_title_one", "figure_with_substructure_title_many",
               "{n} Figure mit Container-Sub-Tag", "{n} Figures mit Container-Sub-Tags",
               "figure_with_substructure_description",
               "Eine Figure enthält ein Container-Strukturelement als direktes "
               "Kind. Figure-in-Figure ist ausgenommen."},
              {{kDach, kPdfuaTab}, {"Tagged PDF Best Practice", "PDF Association"}});
  // The child tag is inserted per location, with "?" when it is missing.
  const std::string detail = c.texts.ct(xs_key("figure_substr_loc"), "Figure enthält {ct}");
  for (const Json &f : findings) {
    FindingLocation place =
        c.location(f, fill(detail, {{"{ct}", member_text(f, "child_tag", "?")}}));
    // The figure's alt text is the sample when it is not blank.
    place.font_sample = trimmed(member_text(f, "figure_alt_excerpt"));
    card.locations.push_back(std::move(place));
  }
  out.push_back(std::move(card));
}

void toci_without_link_card(const Json &findings, const CardContext &c,
                            std::vector<FindingItem> &out) {
  FindingItem card = xs_card(c, "extra-toci-without-link-all", findings,
                             {"toci_without_link_title_one", "toci_without_link_title_many",
                              "{n} TOCI ohne Link-Element", "{n} TOCIs ohne Link-Element",
                              "toci_without_link_description",
                              "Inhaltsverzeichnis-Einträge (TOCI), in deren Subtree kein "
                              "Link-Tag liegt. Eintrag ist nicht klickbar."},
                             {{kDach, kQualityTab}});
  for (const Json &f : findings) {
    // When the entry has readable text, that text appears both in the detail and as the sample;
    // otherwise the structure path stands in.
    const std::optional<std::string> text = trimmed(member_text(f, "text_excerpt"));
    FindingLocation place =
        c.location(f, text ? "TOCI ohne Link – " + *text
                           : "TOCI ohne Link (Pfad: " + member_text(f, "structure_path") + ")");
    place.font_sample = text;
    card.locations.push_back(std::move(place));
  }
  out.push_back(std::move(card));
}

void toci_link_target_card(const Json &findings, const CardContext &c,
                           std::vector<FindingItem> &out) {
  FindingItem card =
      xs_card(c, "extra-toci-link-target-all", findings,
              {"toci_link_target_title_one", "toci_link_target_title_many",
               "{n} TOC-Eintrag verweist auf das falsche Ziel",
               "{n} TOC-Einträge verweisen auf das falsche Ziel", "toci_link_target_description",
               "Inhaltsverzeichnis-Einträge, deren interner Link nicht auf die "
               "Ziel-Überschrift zielt."},
              {{kDach, kQualityTab}});
  for (const Json &f : findings) {
    // Any kind other than "wrong_position" gets the whole-page wording.
    std::string detail = "Link zielt auf die ganze Seite (/Fit) statt die Überschrift";
    if (member_text(f, "kind") == "wrong_position") {
      const std::string dest_page = member_text(f, "dest_page");
      // The merge of the two TOC checks stores an offset that rounds to 0 as null.
      detail = dest_page.empty() ? "Link zielt neben die Überschrift"
                                 : "Link zielt auf Seite " + dest_page + " ~" +
                                       member_text(f, "offset", "0") + "pt neben der Überschrift";
    }
    FindingLocation place = c.location(f, detail);
    // Whole-page findings name the entry `toci_text`, position findings `src_text`.
    place.font_sample = trimmed(member_text(f, "toci_text"));
    if (!place.font_sample) {
      place.font_sample = trimmed(member_text(f, "src_text"));
    }
    card.locations.push_back(std::move(place));
  }
  out.push_back(std::move(card));
}

void container_in_link_card(const Json &findings, const CardContext &c,
                            std::vector<FindingItem> &out) {
  FindingItem card =
      xs_card(c, "extra-container-in-link-all", findings,
              {"container_in_link_title_one", "container_in_link_title_many",
               "{n} Link mit Block-Container als Sub-Tag",
               "{n} Links mit Block-Container als Sub-Tag", "container_in_link_description",
               "Ein Link-Strukturelement enthält ein Container-Strukturelement "
               "als direktes Kind."},
              {{kDach, kPdfuaTab}});
  // One location per finding, naming the child container tag and the structure path.
  for (const Json &f : findings) {
    card.locations.push_back(
        c.location(f, "Link mit " + member_text(f, "child_tag", "?") +
                          " als Sub-Tag (Pfad: " + member_text(f, "structure_path") + ")"));
  }
  out.push_back(std::move(card));
}

void link_placement_card(const Json &findings, const CardContext &c,
                         std::vector<FindingItem> &out) {
  FindingItem card =
      xs_card(c, "extra-link-placement-all", findings,
              {"link_placement_title_one", "link_placement_title_many",
               "{n} block-platzierter Link ohne /Placement",
               "{n} block-platzierte Links ohne /Placement", "link_placement_description",
               "Ein Link-Strukturelement sitzt direkt unter einem Container ohne "
               "/Placement-Attribut."},
              {{kDach, kPdfuaTab}});
  for (const Json &f : findings) {
    const std::optional<std::string> text = trimmed(member_text(f, "link_text"));
    // The tail is shared by both wordings. For example, the text "Kontakt" under Div reads "Link
    // auf Kontakt – direkt unter Div ohne /Placement (Pfad: …)".
    const std::string tail = " ohne /Placement (Pfad: " + member_text(f, "structure_path") + ")";
    const std::string parent = member_text(f, "parent_tag", "?");
    FindingLocation place =
        c.location(f, text ? "Link auf " + *text + " – direkt unter " + parent + tail
                           : "Link direkt unter " + parent + tail);
    // The link text doubles as the sample, and stays empty when it is blank.
    place.font_sample = text;
    card.locations.push_back(std::move(place));
  }
  out.push_back(std::move(card));
}

void out_of_bounds_card(const Json &findings, const CardContext &c, std::vector<FindingItem> &out) {
  FindingItem card = c.card("extra-tagged-content-out-of-bounds-all");
  card.count = xs_count(findings);
  // This title does not go through the text table, so it is always German.
  card.title = card.count == 1 ? "1 getaggter Inhalt außerhalb der Seitenbegrenzung"
                               : std::to_string(card.count) +
                                     " getaggte Inhalte außerhalb der Seitenbegrenzung";
  card.description =
      c.texts.ct(xs_key("tagged_content_oob_description"),
                 "Inhalt im Tag-Baum, dessen Ursprung außerhalb der sichtbaren Seite liegt.");
  card.standards = {{kDach, kQualityTab}};
  static const std::set<std::string> sides = {"links", "rechts", "oben", "unten"};
  for (const Json &f : findings) {
    const std::string side = member_text(f, "side");
    // Only the four known side names are quoted; any other or missing value gives just "
    // (außerhalb)".
    const std::string where = sides.count(side) ? " (" + side + " außerhalb)" : " (außerhalb)";
    const std::string preview = member_text(f, "text_preview");
    // The detail quotes at most the first 60 characters of the untrimmed preview, while the sample
    // uses the excerpt format.
    FindingLocation place = c.location(f, trimmed(preview) ? "Getaggter Text" + where + ": " +
                                                                 first_n_chars(preview, 60)
                                                           : "Getaggter Inhalt" + where);
    place.font_sample = excerpt(preview);
    card.locations.push_back(std::move(place));
  }
  out.push_back(std::move(card));
}

// Display label, opening and closing operator of a content-stream pair.
struct OperatorPair {
  // norm is the ISO 32000-2 clause cited for the pair. It is empty for an unknown issue, so such
  // findings add no standard.
  std::string label, open, close, norm;
};

// An unknown issue code is shown as its own label, with "?" for both operators.
OperatorPair operator_pair(const std::string &issue) {
  if (issue == "emc") {
    return {"BMC/BDC ↔ EMC", "BMC/BDC", "EMC", "§14.6 (Marked Content)"};
  }
  if (issue == "bt_et") {
    return {"BT ↔ ET", "BT", "ET", "§9.4 (Text-Objekte)"};
  }
  if (issue == "q_q") {
    return {"q ↔ Q", "q", "Q", "§8.4.2 (Grafik-Zustand)"};
  }
  return {issue, "?", "?", ""};
}

void duplicate_mcid_card(const Json &findings, const CardContext &c,
                         std::vector<FindingItem> &out) {
  // The singular German title is fixed text starting with "1", while the plural fills the count.
  FindingItem card = xs_card(c, "extra-duplicate-mcid-all", findings,
                             {"duplicate_mcid_title_one", "duplicate_mcid_title_many",
                              "1 doppelte MCID (Marked-Content-ID)",
                              "{n} doppelte MCID (Marked-Content-ID)", "duplicate_mcid_description",
                              "Auf mindestens einer Seite ist dieselbe MCID mehrfach vergeben."},
                             {{"ISO 32000-2", "§14.6 (Marked Content)"}});
  const std::string detail = c.texts.ct(xs_key("duplicate_mcid_loc"),
                                        "MCID {mcid} ist auf dieser Seite {count}× vergeben");
  // A missing count reads "2", the least number of times an MCID can be duplicated.
  for (const Json &f : findings) {
    card.locations.push_back(
        c.location(f, fill(detail, {{"{mcid}", member_text(f, "mcid", "?")},
                                    {"{count}", member_text(f, "count", "2")}})));
  }
  out.push_back(std::move(card));
}

void content_stream_syntax_card(const Json &findings, const CardContext &c,
                                std::vector<FindingItem> &out) {
  // This is the only card here that is always an error with the error label and the "wortlaut"
  // class, so the verdict step never gives it a block.
  FindingItem card = c.card("pdfua-warn-content-stream-syntax");
  card.severity = "error";
  card.severity_label = c.error_label;
  card.belegklasse = "wortlaut";
  card.count = xs_count(findings);
  card.title =
      xs_title(c, card.count, "content_stream_syntax_title_one", "content_stream_syntax_title_many",
               "1 unausgeglichenes Operator-Paar im Content-Stream",
               "{n} unausgeglichene Operator-Paare im Content-Stream");
  card.description = c.texts.ct(
      xs_key("content_stream_syntax_description"),
      "Mindestens ein Operator-Paar (BMC/BDC↔EMC, BT↔ET oder q↔Q) im Content-Stream ist nicht "
      "ausgeglichen. Solche unbalancierten Marked-Content- oder Zustands-Operatoren sind ein "
      "struktureller Defekt gegen die PDF-Syntax (ISO 32000-2) und sollten korrigiert werden.");
  const std::string missing =
      c.texts.ct(xs_key("content_stream_loc_missing"), "{label}: {n}× fehlender {op}-Operator");
  const std::string excess =
      c.texts.ct(xs_key("content_stream_loc_excess"),
                 "{label}: {n}× überschüssiger Schließ-Operator (kein {op})");
  std::set<std::string> norms;
  for (const Json &f : findings) {
    // A finding without an issue code is treated as a marked-content pair.
    const OperatorPair pair = operator_pair(member_text(f, "issue", "emc"));
    if (!pair.norm.empty()) {
      norms.insert(pair.norm);
    }
    const long long opened = member_int(f, "open_count", 0);
    const long long closed = member_int(f, "close_count", 0);
    // n is the size of the mismatch. For example, BT opened 3 times and closed once gives "BT ↔
    // ET: 2× fehlender ET-Operator". When closings outnumber openings, the missing opening
    // operator is named instead.
    const std::string n = std::to_string(opened > closed ? opened - closed : closed - opened);
    card.locations.push_back(c.location(
        f, opened > closed
               ? fill(missing, {{"{label}", pair.label}, {"{n}", n}, {"{op}", pair.close}})
               : fill(excess, {{"{label}", pair.label}, {"{n}", n}, {"{op}", pair.open}})));
  }
  // The standards are the distinct clauses of the pairs that occur, sorted as strings. If every
  // issue is unknown, the card lists no standard.
  for (const std::string &norm : norms) { // a set: sorted as text
    card.standards.push_back({"ISO 32000-2", norm});
  }
  out.push_back(std::move(card));
}

void form_color_card(const Json &findings, const CardContext &c, std::vector<FindingItem> &out) {
  FindingItem card = xs_card(
      c, "extra-form-color-without-cs-all", findings,
      {"form_color_without_cs_title_one", "form_color_without_cs_title_many",
       "1 Form-XObject setzt Farbe ohne Farbraum", "{n} Form-XObjects setzen Farbe ohne Farbraum",
       "form_color_without_cs_description",
       "Ein Form-XObject setzt eine Farbe mit sc/scn (bzw. SC/SCN), ohne vorher mit cs/CS einen "
       "Farbraum zu wählen. Laut ISO 32000 §8.10 erbt ein Form-XObject den Farbraum vom "
       "aufrufenden Do – die Datei ist damit gültig und wird z. B. von Adobe Acrobat korrekt "
       "dargestellt. Strenge PDF/UA-Prüfprogramme der DACH-Praxis erben den Farbraum jedoch "
       "nicht, nehmen DeviceGray (1 Komponente) an und brechen die Prüfung ab. "
       "Robustheits-/Kompatibilitätshinweis – Reparatur: Farboperator auf die selbstsetzende "
       "Kurzform (rg/g/k bzw. RG/G/K) umstellen."},
      {{"ISO 32000-2", "§8.10"}});
  const std::string detail =
      c.texts.ct(xs_key("form_color_loc"), "Form-XObject{obj}: {n}× Farboperator ohne gesetzten "
                                           "Farbraum");
  for (const Json &f : findings) {
    const std::string id = member_text(f, "xobject_id");
    // An empty xobject id leaves out the number, so the id "12" with 3 operators gives
    // "Form-XObject (#12): 3× Farboperator ohne gesetzten Farbraum".
    card.locations.push_back(
        c.location(f, fill(detail, {{"{obj}", id.empty() ? "" : " (#" + id + ")"},
                                    {"{n}", member_text(f, "op_count", "0")}})));
  }
  out.push_back(std::move(card));
}

void dangling_mcid_card(const Json &findings, const CardContext &c, std::vector<FindingItem> &out) {
  FindingItem card = c.card("extra-mcid-reference-without-content-all");
  // The label and evidence class keep the section defaults. Because the severity is "error",
  // _apply_extra_verdicts keeps this card even when its id is on the dropped list and never gives
  // it a verdict block.
  card.severity = "error"; // counted as an error, yet shown with the extra-check label
  card.count = xs_count(findings);
  card.title = xs_title(c, card.count, "mcid_reference_without_content_title_one",
                        "mcid_reference_without_content_title_many",
                        "1 Strukturverweis ohne Inhalt (tote MCID)",
                        "{n} Strukturverweise ohne Inhalt (tote MCIDs)");
  card.description = c.texts.ct(
      xs_key("mcid_reference_without_content_description"),
      "Ein Strukturelement verweist über eine Marked-Content-ID (MCID) auf Seiteninhalt, der im "
      "Content-Stream gar nicht existiert – der Tag zeigt ins Leere. Für Vorlese-Software bricht "
      "die Lesereihenfolge an dieser Stelle; der behauptete Inhalt fehlt. veraPDF und die "
      "Stufen-Prüfung erkennen das nicht; das DACH-Strukturprüfprogramm meldet „In der "
      "PDF-Datei wurde eine falsche Struktur gefunden.“ und stoppt die Vorschau pro totem "
      "Verweis. Häufigste Ursache: seitenübergreifende Absätze, deren Fortsetzung auf der "
      "Folgeseite als nackte MCID statt als /MCR mit eigenem /Pg getaggt ist – die blanke MCID "
      "wird gegen die Startseite aufgelöst und zeigt dort ins Leere. Reparatur: die betroffenen "
      "Verweise auf /MCR mit korrektem /Pg umstellen.");
  card.standards = {{"ISO 32000-2", "§14.7"}};
  const std::string detail = c.texts.ct(xs_key("mcid_reference_without_content_loc"),
                                        "{path} · MCID {mcid} nicht im Content-Stream der Seite");
  for (const Json &f : findings) {
    card.locations.push_back(
        c.location(f, fill(detail, {{"{path}", member_text(f, "tag_path")},
                                    {"{mcid}", member_text(f, "mcid", "?")}})));
  }
  out.push_back(std::move(card));
}

using CardMaker = void (*)(const Json &, const CardContext &, std::vector<FindingItem> &);

// A maker runs only for a section that is enabled and has findings, in the vector's order, which
// becomes the order of the cards.
void add_cards_of(const std::vector<std::pair<const char *, CardMaker>> &makers, const Json &extras,
                  const CardContext &c, std::vector<FindingItem> &out) {
  for (const auto &[section, make] : makers) {
    if (const Json *findings = section_findings(extras, section)) {
      make(*findings, c, out);
    }
  }
}

} // namespace

// Each pair maps a section key of the record to the card it builds; the list order is the card
// order.
void add_structure_convention_cards(const Json &extras, const CardContext &c,
                                    std::vector<FindingItem> &out) {
  add_cards_of({{"figure_placement_attribute", figure_placement_card},
                {"l_in_p", l_in_p_card},
                {"span_in_caption", span_in_caption_card},
                {"figure_with_substructure", figure_with_substructure_card},
                {"toci_without_link", toci_without_link_card},
                {"toci_link_target", toci_link_target_card},
                {"container_in_link", container_in_link_card},
                {"link_placement", link_placement_card},
                {"tagged_content_out_of_bounds", out_of_bounds_card}},
               extras, c, out);
}

// The content-stream cards come after the structure-convention cards and before the annotation
// card, as _extra_recommendation_items calls them.
void add_content_stream_cards(const Json &extras, const CardContext &c,
                              std::vector<FindingItem> &out) {
  add_cards_of({{"duplicate_mcid", duplicate_mcid_card},
                {"content_stream_syntax", content_stream_syntax_card},
                {"form_color_without_cs", form_color_card},
                {"mcid_reference_without_content", dangling_mcid_card}},
               extras, c, out);
}

} // namespace zelvora::services::extra_cards
