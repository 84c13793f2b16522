/*
 * Turns the failed veraPDF rules of a cached check report into finding cards.
 * _verapdf_findings_to_items gathers the report's precomputed lookups into a CardContext and reads
 * the failed rule keys with their occurrences, from the kept validator XML or else from the report
 * summary. rule_card then builds one card per key: title and severity from the curated rule
 * description, and one location per distinct occurrence. Each location's page, text sample, detail
 * and hint are looked up in view_lookup_cache, figure_index_cache and annotation_text_cache. Cards
 * whose locations are identical are merged at the end, and every user-facing text comes from
 * ChecksText with a German default.
 */
#include "verapdf_cards.hpp"

#include "checks/locales.hpp"
#include "pdf/content_item_text_extractor.hpp"
#include "pdf/figure_extractor.hpp"
#include "pdf/page_text_resolver.hpp"
#include "pdf/struct_element_resolver.hpp"
#include "util/numbers.hpp"
#include "util/scan.hpp"
#include "util/text.hpp"
#include "verapdf/verapdf_messages.hpp"
#include "verapdf/verapdf_tier_registry.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace zelvora::services {

namespace fs = std::filesystem;

namespace {

// Repair hint used when neither the message-specific texts nor the curated rule texts supply one.
constexpr const char *kDefaultRepair =
    "Den Befund anhand der Original-Prüfmeldung pro Fundstelle (siehe „Alle Fundstellen“) im "
    "Tag-Baum bzw. in Acrobat Pro Preflight lokalisieren und die betroffene Stelle korrigieren.";

// The labels are read once per report. They also serve as markers: fold_untagged_regions and
// title_untagged_card recognise untagged places by comparing hints with these exact strings.
struct Labels {
  std::string untagged_content, untagged_image, untagged_path, untagged_text, region_detail;
  explicit Labels(const ChecksText &t)
      : untagged_content(
            t.ct("extra_check_texts.untagged_labels.untagged_content", "Nicht getaggter Inhalt")),
        untagged_image(
            t.ct("extra_check_texts.untagged_labels.untagged_image", "Nicht getaggtes Bildobjekt")),
        untagged_path(
            t.ct("extra_check_texts.untagged_labels.untagged_path", "Nicht getaggtes Pfadobjekt")),
        untagged_text(
            t.ct("extra_check_texts.untagged_labels.untagged_text", "Nicht getaggter Text")),
        region_detail(t.ct("extra_check_texts.untagged_labels.generic_detail",
                           "Inhalt ist weder als Artefakt markiert noch als echter Inhalt "
                           "getaggt.")) {}
};

// Maps "" to nullopt so that the fallback chains move on to the next source.
std::optional<std::string> non_empty(const std::string &text) {
  return text.empty() ? std::nullopt : std::optional(text);
}

// An empty string counts as missing, like a non-string value.
std::optional<std::string> text_member(const Json &map, const std::string &key) {
  const Json &v = json_member(map, key.c_str());
  return v.is_string() && !v.get_ref<const std::string &>().empty()
             ? std::optional(v.get<std::string>())
             : std::nullopt;
}

std::optional<int> int_member(const Json &map, const std::string &key) {
  const Json &v = json_member(map, key.c_str());
  return v.is_number_integer() ? std::optional(v.get<int>()) : std::nullopt;
}

// The precomputed lookups of the cached report.
struct Lookups {
  // These are references into the cached report, so a Lookups must not outlive the Json it was
  // built from.
  const Json &view;        // view_lookup_cache
  const Json &figures;     // figure_index_cache
  const Json &annotations; // annotation_text_cache
  bool view_ok() const { return json_truthy(json_member(view, "available")); }
  // Did a cap of the precomputed lookups leave out places of this kind?
  bool cut(const char *kind) const {
    // A kind also counts as cut when "contexts" is listed, so ["contexts"] makes cut("pages") and
    // every other kind true.
    const Json &kinds = json_member(view, "truncated_kinds");
    if (!kinds.is_array()) {
      return false;
    }
    return std::any_of(kinds.begin(), kinds.end(),
                       [&](const Json &k) { return k == kind || k == "contexts"; });
  }
};

struct Location {
  std::optional<int> page;
  // `sample` becomes the card location's font_sample and `preview` its preview_url.
  std::optional<std::string> detail, hint, sample, preview;
};

// True when the precomputed lookups would have held this place's page or text but a cap left
// it out.
// `struct_id` and `hint` are those the caller already read from the context.
bool place_left_out_by_cap(const Lookups &lookups, const std::string &ctx,
                           const std::string &clause, const std::optional<int> &page,
                           const std::optional<pdf::ObjectId> &struct_id,
                           const std::optional<std::string> &hint) {
  // The checks run in a fixed order: structure element, heading object for 7.4.2, and then, only
  // when a page is known, the page text and the annotation text.
  const Json &view = lookups.view;
  if (!json_truthy(json_member(view, "truncated"))) {
    return false; // no cap was reached: nothing to look for
  }
  if (struct_id && lookups.cut("struct_elements") &&
      !json_member(view, "struct_elements").contains(std::to_string(struct_id->num))) {
    return true;
  }
  if (clause == "7.4.2" && lookups.cut("headings")) {
    if (const auto id = pdf::extract_heading_object_id(ctx);
        id && !json_member(view, "heading_elements").contains(std::to_string(id->num))) {
      return true;
    }
  }
  if (!page) {
    return false;
  }
  const bool page_text_clause = clause.rfind("7.21", 0) == 0 || clause.rfind("7.18.4", 0) == 0;
  if (page_text_clause && lookups.cut("pages") &&
      !json_member(view, "page_texts").contains(std::to_string(*page))) {
    return true;
  }
  // A non-empty hint is preferred over the raw context as the source of the annotation index.
  // Annotation texts are looked up under "page:index" (page 3, index 2 gives "3:2"), and only when
  // the separate annotation cache is unavailable.
  if (const auto index = pdf::parse_annots_index(hint && !hint->empty() ? *hint : ctx);
      index && lookups.cut("annotations") &&
      !json_truthy(json_member(lookups.annotations, "available")) &&
      !json_member(view, "annotation_texts")
           .contains(std::to_string(*page) + ":" + std::to_string(*index))) {
    return true;
  }
  return false;
}

// N of the first "heading level N is skipped" (H in either case) in an engine message.
std::optional<std::string> skipped_heading_level(std::string_view message) {
  // The search matches from "eading" so that both "Heading" and "heading" are found; the preceding
  // letter is checked below. For "Heading level 3 is skipped" this returns "3".
  static constexpr std::string_view words = "eading level ";
  for (size_t at = message.find(words); at != std::string_view::npos;
       at = message.find(words, at + 1)) {
    // A match at the start has no preceding letter, and a match not preceded by H or h is not a
    // heading phrase; the search continues from the next position.
    if (at == 0 || (message[at - 1] != 'H' && message[at - 1] != 'h')) {
      continue;
    }
    const size_t digits = at + words.size();
    const size_t end = skip_digits(message, digits);
    // Digits must be present and directly followed by " is skipped", otherwise the search
    // continues.
    if (end > digits && word_at(message, end, " is skipped")) {
      return std::string(message.substr(digits, end - digits));
    }
  }
  return std::nullopt;
}

} // namespace

// Starts from the German curated description. For any other language, each non-empty, trimmed text
// of that locale's _rules_verapdf entry replaces the matching field, even though the fields keep
// their _de names. A key without a German description gives nullopt in every language. A missing
// entry, or a failing locale load, leaves the German texts in place.
std::optional<VerapdfDescription> _verapdf_desc(const std::string &key, const std::string &lang) {
  auto base = get_description(key);
  if (!base || lang == "de") {
    return base;
  }
  try {
    const auto held = get_loader().rules_of(lang);
    const Json &rules = *held;
    const Json &entry = json_member(json_member(rules, "_rules_verapdf"), key.c_str());
    if (!entry.is_object()) {
      return base;
    }
    const auto take = [&](const char *field, std::string &target) {
      const Json &v = json_member(entry, field);
      if (v.is_string()) {
        std::string text(trim_ascii(v.get<std::string>()));
        if (!text.empty()) {
          target = std::move(text);
        }
      }
    };
    take("title_klartext_de", base->title_klartext_de);
    take("short_de", base->short_de);
    take("description_de", base->description_de);
    take("repair_hint_de", base->repair_hint_de);
    take("description_klartext_de", base->description_klartext_de);
    take("repair_klartext_de", base->repair_klartext_de);
  } catch (const std::exception &) {
  }
  return base;
}

std::pair<std::string, std::string>
_fallback_card_text_from_records(const std::string &key,
                                 const std::vector<FailedCheckRecord> &records,
                                 const ChecksText &texts) {
  // The clause is the key up to "::", or the whole key when there is none: "7.18.1::2" gives
  // "7.18.1".
  const std::string clause = key.substr(0, key.find("::"));
  std::string message;
  // Only the first record with a non-blank message is used. If its translation fails or is empty,
  // the generic fallback texts apply and later records are not tried.
  for (const auto &r : records) {
    if (!std::string(trim_ascii(r.error_message)).empty()) {
      try {
        message = translate_verapdf_error_message(r.error_message).value_or("");
      } catch (const std::exception &) {
        message.clear();
      }
      break;
    }
  }
  std::string title, description;
  if (!message.empty()) {
    // A message of up to 70 characters becomes the title unchanged. A longer one is cut to 69
    // characters, trailing spaces and tabs are removed, and "…" is appended, so the title never
    // exceeds 70 characters.
    if (utf8_length(message) <= 70) {
      title = message;
    } else {
      title = first_n_chars(message, 69);
      while (!title.empty() && (title.back() == ' ' || title.back() == '\t')) {
        title.pop_back();
      }
      title += "…";
    }
    description = texts.ct("extra_check_texts.pdfua_desc_with_msg",
                           "{msg} Es handelt sich um den maschinellen PDF/UA-1-Prüfpunkt "
                           "§{clause} (ISO 14289-1). Die genauen Stellen stehen unten unter "
                           "„Alle Fundstellen“.");
    replace_all(description, "{msg}", message);
  } else {
    title = texts.ct("extra_check_texts.pdfua_title_fallback",
                     "PDF/UA-Prüfpunkt §{clause} nicht erfüllt");
    description = texts.ct("extra_check_texts.pdfua_desc_fallback",
                           "Der maschinelle PDF/UA-1-Prüfpunkt §{clause} (ISO 14289-1) ist nicht "
                           "erfüllt. Die genauen Stellen stehen unten unter „Alle Fundstellen“.");
  }
  replace_all(title, "{clause}", clause);
  replace_all(description, "{clause}", clause);
  return {title, description};
}

namespace {

using RecordGroups = std::vector<std::pair<std::string, std::vector<FailedCheckRecord>>>;

// The failed rule keys with their occurrences: from the kept validator report, else (without
// occurrences) from the summary of the cached report.
RecordGroups failed_rule_groups(const Json &sections, const fs::path &xml_path,
                                const std::string &check_id) {
  // Occurrences are read from the validator XML only with a real check id (not empty, not
  // "cli-inplace") and an existing file. A parse failure falls through to the summary.
  RecordGroups groups;
  std::error_code ec;
  if (!check_id.empty() && check_id != "cli-inplace" && fs::is_regular_file(xml_path, ec)) {
    try {
      groups = group_by_key(parse_failed_checks_from_file(xml_path.string()));
    } catch (const std::exception &) {
      groups.clear();
    }
  }
  if (!groups.empty()) {
    return groups;
  }
  const Json &summary =
      json_member(json_member(sections, "verapdf_external_validation"), "summary");
  // This is a copy, so it can be replaced by failed_clauses when failed_test_numbers is missing or
  // empty. Keys from the summary carry no records and give cards without locations.
  Json keys = json_member(summary, "failed_test_numbers");
  if (!keys.is_array() || keys.empty()) {
    keys = json_member(summary, "failed_clauses");
  }
  if (keys.is_array()) {
    for (const Json &k : keys) {
      if (k.is_string()) {
        groups.emplace_back(k.get<std::string>(), std::vector<FailedCheckRecord>{});
      }
    }
  }
  return groups;
}

// One failed rule key and what its cards and locations depend on.
struct Rule {
  std::string key, clause;
  std::optional<VerapdfDescription> de;
  bool font = false, form = false, heading = false, untagged = false;

  // The flags follow the clause: font for 7.21*, form field for 7.18.4*, heading only for exactly
  // 7.4.2, untagged content only for exactly 7.1.
  Rule(const std::string &k, const std::string &lang)
      : key(k), clause(k.substr(0, k.find("::"))), de(_verapdf_desc(k, lang)),
        font(clause.rfind("7.21", 0) == 0), form(clause.rfind("7.18.4", 0) == 0),
        heading(clause == "7.4.2"), untagged(clause == "7.1") {}
};

// Everything the cards of one cached report share.
struct CardContext {
  const ChecksText &texts;
  Labels labels;
  Lookups lookups;
  std::string profile, check_id;
  // True only for the "de" locale; any other language takes the curated rule texts as occurrence
  // details.
  bool german;

  const Json &view() const { return lookups.view; }
  bool have_view() const { return lookups.view_ok(); }
};

void set_severity(FindingItem &card, const Rule &rule, const CardContext &c) {
  // If classification throws, the rule is treated as matterhorn_aligned and its card is an error.
  std::string tier = "matterhorn_aligned";
  try {
    tier = classify_verapdf_key(rule.key).tier;
  } catch (const std::exception &) {
  }
  const std::string error_label = c.texts.ct("severity_labels.error", "Fehler");
  const std::string hint_label = c.texts.ct("severity_labels.hint", "Hinweis");
  if (tier == "matterhorn_aligned") {
    card.severity = "error";
    card.severity_label = error_label;
  } else if (tier == "verapdf_strict") {
    card.severity = "error";
    card.severity_label = error_label;
    // verapdf_strict findings are errors, but only the strict profile shows them: with the strict
    // profile active the card is limited to "strict", otherwise it is flagged strict_only.
    if (c.profile == "strict") {
      card.profile_visibility = {"strict"};
    } else {
      card.strict_only = true;
    }
  } else {
    card.severity = "hint";
    card.severity_label = hint_label;
  }
  const auto &de = rule.de;
  // A curated evidence class of vermutet, marktstandard or "–" downgrades an error to a hint.
  // strict visibility set above stays in place.
  if (de &&
      (de->belegklasse == "vermutet" || de->belegklasse == "marktstandard" ||
       de->belegklasse == "–") &&
      card.severity == "error") {
    card.severity = "hint";
    card.severity_label = hint_label;
  }
}

// Text samples found while looking up an occurrence's page.
struct FoundSamples {
  std::optional<std::string> heading, struct_element;
};

// The page (and preview, and samples) of one occurrence from the precomputed lookups: form
// fields and headings by their object, figures by the figure index, any other structure
// element by its object.
FoundSamples look_up_place(Location &loc, const std::string &ctx,
                           const std::optional<pdf::ObjectId> &struct_id, const Rule &rule,
                           const CardContext &c) {
  // A page that came from the record itself is never overwritten; each lookup fills the page only
  // while it is still unknown.
  FoundSamples found;
  const Json &view = c.view();
  if (c.have_view() && !ctx.empty()) {
    if (rule.form && !loc.page && struct_id) {
      loc.page = int_member(json_member(view, "form_fields"), std::to_string(struct_id->num));
    }
    if (rule.heading) {
      if (const auto id = pdf::extract_heading_object_id(ctx)) {
        const Json &h =
            json_member(json_member(view, "heading_elements"), std::to_string(id->num).c_str());
        if (h.is_object()) {
          if (!loc.page) {
            loc.page = int_member(h, "page");
          }
          found.heading = text_member(h, "text");
        }
      }
    }
  }
  // The figure lookup depends only on the figure cache being available, not on the view cache. Its
  // index entry is [page, figure number or null].
  if (!ctx.empty()) {
    if (const auto obj = pdf::extract_object_id_from_context(ctx)) {
      const Json &figures = c.lookups.figures;
      const Json &entry = json_member(json_member(figures, "index"), std::to_string(*obj).c_str());
      if (json_truthy(json_member(figures, "available")) && entry.is_array() && entry.size() == 2 &&
          entry[0].is_number_integer() && (entry[1].is_number_integer() || entry[1].is_null())) {
        const int figure_page = entry[0].get<int>();
        if (!loc.page) {
          loc.page = figure_page;
        }
        // A null figure number gives a thumbnail of the whole page. Otherwise the figure image is
        // used: check "c1", page 4, figure 2 gives "/api/preview/figure/c1/4/2.png". The preview
        // uses the figure's page even when the location's page came from elsewhere.
        loc.preview = entry[1].is_null() ? "/api/preview/figure-page-thumb/" + c.check_id + "/" +
                                               std::to_string(figure_page) + ".png"
                                         : "/api/preview/figure/" + c.check_id + "/" +
                                               std::to_string(figure_page) + "/" +
                                               std::to_string(entry[1].get<int>()) + ".png";
      }
    }
  }
  // The structure element is the last page source. Its text is kept as a sample only when this
  // lookup is the one that supplied the page.
  if (c.have_view() && !loc.page && struct_id) {
    const Json &s =
        json_member(json_member(view, "struct_elements"), std::to_string(struct_id->num).c_str());
    if (s.is_object()) {
      loc.page = int_member(s, "page");
      found.struct_element = text_member(s, "text");
    }
  }
  return found;
}

// The text excerpt shown for an occurrence: the font's text on its page for font rules, the
// page text for form fields, else the heading's or element's text.
std::optional<std::string> sample_text(const Location &loc, const std::optional<std::string> &font,
                                       const FoundSamples &found, const Rule &rule,
                                       const CardContext &c) {
  const Json &view = c.view();
  // Font samples are keyed "page|font", for example "5|F1". Without one, the page's whole text is
  // used.
  if (rule.font && loc.page && c.have_view()) {
    std::optional<std::string> sample;
    if (font) {
      sample =
          text_member(json_member(view, "font_samples"), std::to_string(*loc.page) + "|" + *font);
    }
    return sample ? sample
                  : text_member(json_member(view, "page_texts"), std::to_string(*loc.page));
  }
  if (rule.form && loc.page && c.have_view()) {
    return text_member(json_member(view, "page_texts"), std::to_string(*loc.page));
  }
  if (rule.heading && found.heading) {
    return found.heading;
  }
  // May be nullopt when no lookup supplied a text.
  return found.struct_element;
}

// The occurrence's message in plain words, with the fixed wordings for fonts not embedded and
// links without alternative text.
std::optional<std::string> occurrence_detail(const FailedCheckRecord &r, const Rule &rule,
                                             const std::optional<std::string> &font,
                                             const CardContext &c) {
  std::optional<std::string> detail;
  try {
    detail = translate_verapdf_error_message(r.error_message);
  } catch (const std::exception &) {
    detail.reset();
  }
  // The translated engine message is German, so other languages take the curated short text, else
  // the plain-language description, when the rule has one.
  if (!c.german && rule.de) {
    if (!rule.de->short_de.empty()) {
      detail = rule.de->short_de;
    } else if (!rule.de->description_klartext_de.empty()) {
      detail = rule.de->description_klartext_de;
    }
  }
  // The check runs on the detail chosen above and names the font from the hint in the fixed
  // wording.
  if (rule.font && font && detail && detail->find("ist nicht eingebettet") != std::string::npos) {
    detail = "Die Schrift „" + *font + "“ ist nicht eingebettet.";
  }
  // The link rules get one fixed wording. For 7.18.1::3 this holds only when the detail mentions
  // an "Anmerkung".
  if (rule.key == "7.18.1::2" || rule.key == "7.18.5::2" ||
      (rule.key == "7.18.1::3" && detail && detail->find("Anmerkung") != std::string::npos)) {
    detail = "Diesem Link fehlt ein Alternativtext.";
  }
  return detail;
}

// Detail and hint of a skipped heading level: the missing level and the heading's text (or
// its tag).
void describe_skipped_heading(Location &loc, const FailedCheckRecord &r, const CardContext &c) {
  const std::optional<std::string> level = skipped_heading_level(r.error_message);
  std::optional<std::string> tag;
  // A hint of the form "<tag>-Tag im Strukturbaum" yields the bare tag name.
  if (loc.hint && loc.hint->find("-Tag im Strukturbaum") != std::string::npos) {
    std::string t = *loc.hint;
    replace_all(t, "-Tag im Strukturbaum", "");
    tag = std::string(trim_ascii(t));
  }
  std::optional<std::string> heading_text;
  if (c.have_view()) {
    const Json *h = nullptr;
    // The heading is looked up by its object id in "headings", else the document's first_heading
    // is used. It supplies the page (page_1based) only when none is known yet.
    if (const auto obj = pdf::extract_heading_obj_id(r.context)) {
      h = &json_member(json_member(c.view(), "headings"), std::to_string(*obj).c_str());
    } else {
      h = &json_member(c.view(), "first_heading");
    }
    if (h->is_object()) {
      heading_text = text_member(*h, "text");
      if (!loc.page) {
        loc.page = int_member(*h, "page_1based");
      }
    }
  }
  // This detail replaces the one occurrence_detail set. The hint is rewritten to the heading's
  // text, else to its tag, and stays as it was when neither is known.
  std::string detail;
  if (level) {
    detail = c.texts.ct("extra_check_texts.heading_seq_missing",
                        "Heading-Ebene H{lvl} fehlt in der Sequenz.");
    replace_all(detail, "{lvl}", *level);
  } else {
    detail = c.texts.ct("extra_check_texts.heading_seq_missing_generic",
                        "Eine Heading-Ebene fehlt in der Sequenz.");
  }
  if (heading_text) {
    std::string prefix = c.texts.ct("extra_check_texts.loc_text_prefix", "Text: „{t}“");
    replace_all(prefix, "{t}", *heading_text);
    detail += " " + prefix;
    loc.hint = "Heading: „" + *heading_text + "“";
  } else if (tag) {
    detail += " Tag: '" + *tag + "'";
    loc.hint = "Heading-Tag '" + *tag + "'";
  }
  loc.detail = detail;
}

// A link's or field's text in place of its annotation index.
void name_annotation(Location &loc, const CardContext &c) {
  if (!loc.hint || !loc.page) {
    return;
  }
  const auto index = pdf::parse_annots_index(*loc.hint);
  if (!index) {
    return;
  }
  // Annotations are keyed "page:index". The dedicated annotation cache is preferred when
  // available, and the view's annotation_texts are used otherwise. The hint stays unchanged when
  // no text is found.
  const std::string k = std::to_string(*loc.page) + ":" + std::to_string(*index);
  std::optional<std::string> text;
  if (json_truthy(json_member(c.lookups.annotations, "available"))) {
    text = text_member(json_member(c.lookups.annotations, "index"), k);
  } else if (c.have_view()) {
    text = text_member(json_member(c.view(), "annotation_texts"), k);
  }
  if (text) {
    loc.hint = "Link/Feld: „" + *text + "“";
  }
}

// An untagged content item named by its kind (image, path, text); the kinds found are
// collected in `content_types`.
void name_content_item(Location &loc, std::set<std::string> &content_types, const CardContext &c) {
  if (!loc.hint || loc.hint->find("contentItem") == std::string::npos) {
    return;
  }
  // Content item types are keyed "page:mcid:item". Only known types are collected for the card
  // title.
  const auto mcid = pdf::parse_mcid_from_hint(*loc.hint);
  const auto item = pdf::parse_contentitem_index_from_hint(*loc.hint);
  std::optional<std::string> type;
  if (mcid && item && loc.page && c.have_view()) {
    type = text_member(json_member(c.view(), "content_item_types"),
                       std::to_string(*loc.page) + ":" + std::to_string(*mcid) + ":" +
                           std::to_string(*item));
    if (type) {
      content_types.insert(*type);
    }
  }
  // Any hint mentioning a contentItem is always replaced by a label, the generic one when the type
  // is unknown. The sample is cleared because the raw content text is not shown for untagged
  // items.
  loc.hint = type == "image"  ? c.labels.untagged_image
             : type == "path" ? c.labels.untagged_path
             : type == "text" ? c.labels.untagged_text
                              : c.labels.untagged_content;
  loc.sample.reset();
}

// The locations of a rule's occurrences, each place once.
struct Occurrences {
  std::vector<Location> locations;
  std::set<std::string> content_types;
  long long unresolved = 0; // places a lookup cap left without page or text
};

Occurrences locate_occurrences(const std::vector<FailedCheckRecord> &records, const Rule &rule,
                               const CardContext &c) {
  Occurrences out;
  // Places are deduplicated on page, hint and raw context. The check runs after look_up_place, so
  // a page found through the lookups is part of the key. Because duplicates are skipped first,
  // each place adds to `unresolved` at most once.
  std::set<std::tuple<std::optional<int>, std::optional<std::string>, std::string>> seen;
  for (const FailedCheckRecord &r : records) {
    Location loc;
    loc.page = r.page_1based();
    loc.hint = extract_context_hint(r.context);
    const std::string &ctx = r.context;
    const auto struct_id = pdf::extract_struct_object_id(ctx);
    const FoundSamples found = look_up_place(loc, ctx, struct_id, rule, c);
    if (!seen.emplace(loc.page, loc.hint, ctx).second) {
      continue;
    }
    // The cap check needs the view cache and a context. It uses the hint before name_annotation
    // and name_content_item rewrite it.
    if (c.have_view() && !ctx.empty() &&
        place_left_out_by_cap(c.lookups, ctx, rule.clause, loc.page, struct_id, loc.hint)) {
      ++out.unresolved;
    }
    const std::optional<std::string> font = font_name_from_hint(loc.hint.value_or(""));
    loc.sample = sample_text(loc, font, found, rule, c);
    loc.detail = occurrence_detail(r, rule, font, c);
    // The heading description runs after occurrence_detail and replaces its detail.
    if (rule.heading) {
      describe_skipped_heading(loc, r, c);
    }
    name_annotation(loc, c);
    name_content_item(loc, out.content_types, c);
    out.locations.push_back(std::move(loc));
  }
  return out;
}

// The untagged text regions the analysis worker found on the pages of untagged-content
// findings, by page.
std::map<int, std::vector<std::string>> untagged_regions(const Json &view) {
  std::map<int, std::vector<std::string>> regions;
  const Json &by_page = json_member(view, "untagged_regions");
  if (!by_page.is_object()) {
    return regions;
  }
  for (const auto &[page, texts] : by_page.items()) {
    // Page keys that are not integers are skipped, and empty region texts are dropped.
    const auto number = parse_int(page);
    if (!number || !texts.is_array()) {
      continue;
    }
    for (const Json &text : texts) {
      if (text.is_string() && !text.get<std::string>().empty()) {
        regions[*number].push_back(text.get<std::string>());
      }
    }
  }
  return regions;
}

// Untagged content, folded by text regions: a page that shows its untagged text as one block
// gives one place per block instead of one per content item; pages of images and paths only,
// and pages without known regions, keep their places one by one.
void fold_untagged_regions(std::vector<Location> &locations, const Labels &labels,
                           const Json &view) {
  if (locations.empty()) {
    return;
  }
  const std::map<int, std::vector<std::string>> regions = untagged_regions(view);
  std::vector<Location> rebuilt;
  // Only pages that are known take part. When the list is rebuilt, places without a page are not
  // carried over; the list stays as it is only when nothing was rebuilt.
  std::set<int> pages;
  for (const auto &l : locations) {
    if (l.page) {
      pages.insert(*l.page);
    }
  }
  for (const int page : pages) {
    // A page counts as non-text only when every place on it is labelled as an untagged image or
    // path. Such pages, and pages without regions, keep their places one by one.
    bool non_text = true;
    for (const auto &l : locations) {
      if (l.page == page && l.hint != labels.untagged_image && l.hint != labels.untagged_path) {
        non_text = false;
      }
    }
    const auto it = regions.find(page);
    if (it != regions.end() && !it->second.empty() && !non_text) {
      for (const std::string &region : it->second) {
        // Each region becomes one place: the page, the generic region detail, the generic untagged
        // label as hint, the region text as sample, and no preview. Pages come out in ascending
        // order.
        rebuilt.push_back({page, labels.region_detail, labels.untagged_content, region, {}});
      }
    } else {
      for (const auto &l : locations) {
        if (l.page == page) {
          rebuilt.push_back(l);
        }
      }
    }
  }
  if (!rebuilt.empty()) {
    locations = std::move(rebuilt);
  }
}

// Cards of untagged content named after the one kind of content they found.
void title_untagged_card(FindingItem &card, const std::set<std::string> &content_types,
                         const Labels &labels) {
  // Any place labelled with the generic or text label, folded regions included, counts as a text
  // region.
  const bool text_region =
      std::any_of(card.locations.begin(), card.locations.end(), [&](const auto &l) {
        return l.hint == labels.untagged_content || l.hint == labels.untagged_text;
      });
  const auto only = [&](const char *type) {
    return content_types.size() == 1 && content_types.count(type);
  };
  // One kind alone (path or image) with no text region names the card after that kind. Text only,
  // or any text region, gives the generic label. Mixed kinds without a text region keep the
  // existing title.
  if (only("path") && !text_region) {
    card.title = labels.untagged_path;
  } else if (only("image") && !text_region) {
    card.title = labels.untagged_image;
  } else if (only("text") || text_region) {
    card.title = labels.untagged_content;
  }
}

// Description, repair hint and scope: the message-specific texts first, then the curated
// rule texts, then the fallback from the first message.
void set_card_texts(FindingItem &card, const Json &override_texts, const Rule &rule,
                    const std::pair<std::string, std::string> &fallback, long long unresolved,
                    const CardContext &c) {
  const auto &de = rule.de;
  // Description chain: the message-specific text, then the curated plain-language description,
  // then the curated description, then the fallback built from the first message.
  card.description = text_member(override_texts, "description");
  if (!card.description) {
    card.description = de ? non_empty(de->description_klartext_de) : std::nullopt;
  }
  if (!card.description && de) {
    card.description = non_empty(de->description_de);
  }
  if (!card.description) {
    card.description = fallback.second;
  }
  // With unresolved places, a note giving their number is appended after a blank line.
  if (unresolved > 0) {
    std::string note =
        c.texts.ct("page_labels.locations_not_resolved",
                   "Für {n} Fundstellen wurden Seite oder Textauszug nicht ermittelt: Die vorab "
                   "nachgeschlagenen Fundstellen einer Prüfung sind begrenzt.");
    replace_all(note, "{n}", std::to_string(unresolved));
    card.description = card.description ? *card.description + "\n\n" + note : note;
  }
  // Repair chain: the message-specific hint, then the curated plain-language repair text, then the
  // curated repair hint, then kDefaultRepair.
  card.repair_hint = text_member(override_texts, "repair_hint");
  if (!card.repair_hint && de) {
    card.repair_hint = non_empty(de->repair_klartext_de);
    if (!card.repair_hint) {
      card.repair_hint = non_empty(de->repair_hint_de);
    }
  }
  if (!card.repair_hint) {
    card.repair_hint = kDefaultRepair;
  }
  // The scope is "document" only when the curated description says so, and only then is its scope
  // note attached.
  card.scope = de && de->scope == "document" ? "document" : "local";
  if (card.scope == "document") {
    card.scope_note = non_empty(de->scope_note_de);
  }
}

FindingItem rule_card(size_t idx, const std::string &key,
                      const std::vector<FailedCheckRecord> &records, const CardContext &c) {
  const Rule rule(key, c.texts.lang());
  const auto fallback = _fallback_card_text_from_records(key, records, c.texts);
  FindingItem card;
  const auto &de = rule.de;
  // Title chain: the curated plain-language title, then the curated short text, then the fallback.
  // A message-specific title from the first record replaces it further below.
  card.title = de && !de->title_klartext_de.empty() ? de->title_klartext_de
               : de && !de->short_de.empty()        ? de->short_de
                                                    : fallback.first;
  set_severity(card, rule, c);

  Occurrences found = locate_occurrences(records, rule, c);
  // Only clause 7.1 is folded by text regions, before the locations are copied into the card.
  if (rule.untagged) {
    fold_untagged_regions(found.locations, c.labels, c.view());
  }
  for (const auto &l : found.locations) {
    FindingLocation place;
    place.page = l.page;
    place.font_sample = l.sample;
    place.detail = l.detail;
    place.hint = l.hint;
    place.preview_url = l.preview;
    card.locations.push_back(std::move(place));
  }
  // The count is 1 for rules known only from the summary and otherwise the number of kept
  // locations, which is at least 1.
  card.count =
      records.empty() ? 1 : std::max<long long>(1, static_cast<long long>(found.locations.size()));

  Json override_texts = nullptr;
  if (!records.empty()) {
    try {
      override_texts = classify_verapdf_error_message(records.front().error_message);
    } catch (const std::exception &) {
      override_texts = nullptr;
    }
    if (auto title = text_member(override_texts, "title")) {
      card.title = *title;
    }
  }
  // Only these three untagged-content keys are retitled, and only when content item types were
  // found.
  if ((key == "7.1::3" || key == "7.1::9" || key == "7.1::10") && !found.content_types.empty()) {
    title_untagged_card(card, found.content_types, c.labels);
  }
  set_card_texts(card, override_texts, rule, fallback, found.unresolved, c);

  // The key's ':' and '.' become '-': index 0 with key "7.1::3" gives "verapdf-0-7-1--3". The
  // standard reference keeps the key as it is, for example "§7.1::3".
  std::string id_key = key;
  std::replace(id_key.begin(), id_key.end(), ':', '-');
  std::replace(id_key.begin(), id_key.end(), '.', '-');
  card.id = "verapdf-" + std::to_string(idx) + "-" + id_key;
  card.belegklasse = "wortlaut";
  card.standards = {{"ISO 14289-1", "§" + key}};
  return card;
}

} // namespace

std::vector<FindingItem> _verapdf_findings_to_items(const Json &cached, const fs::path &xml_path,
                                                    const ChecksText &texts) {
  const Json &sections = json_member(json_member(cached, "mvp_report"), "sections");
  // The active profile defaults to "basic". A missing check id becomes "", which also keeps the
  // validator XML from being read.
  const CardContext c{
      texts,
      Labels(texts),
      Lookups{json_member(sections, "view_lookup_cache"),
              json_member(sections, "figure_index_cache"),
              json_member(sections, "annotation_text_cache")},
      json_member(cached, "active_profile").is_string()
          ? cached["active_profile"].get<std::string>()
          : "basic",
      json_member(cached, "check_id").is_string() ? cached["check_id"].get<std::string>() : "",
      texts.lang() == "de"};
  const RecordGroups groups = failed_rule_groups(sections, xml_path, c.check_id);
  std::vector<FindingItem> cards;
  for (size_t idx = 0; idx < groups.size(); ++idx) {
    cards.push_back(rule_card(idx, groups[idx].first, groups[idx].second, c));
  }
  // Merging runs only after all cards are built, so the index in each card id reflects the order
  // of the rule groups, not the merged result.
  return merge_cards_with_identical_locations(std::move(cards));
}

} // namespace zelvora::services
