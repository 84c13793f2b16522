/*
 * Builds the table of structure-tree and marked-content rules; each Row pairs a rule's clause,
 * number, object type, tags, description and message with a check. Checks read facts already
 * gathered on the node: element facts such as standard type, kid types, parent type and heading
 * flags, or content facts for marked content. Other facts come from the Context: table-cell and
 * table-shape maps keyed by object and generation number, Note ID counts and the catalog Lang.
 * Factories that capture a list, flag or member pointer let one function serve many rows. A check
 * that returns without calling Checks records neither a pass nor a fail.
 */
#include "model.hpp"

#include <algorithm>

namespace zelvora::validator {

namespace {

using Args = std::vector<std::optional<std::string>>;

// Returns its argument unchanged; parent_is uses it to put the optional parent type into the
// message arguments, where a missing parent stays nullopt.
std::optional<std::string> opt(const std::optional<std::string> &value) { return value; }

// --- role map and element dictionaries --------------------------------------------------------

// A type whose role map loops never reaches a standard type: it fails here as well as in the
// cycle rule.
void not_mapped(const Context &, const Node &n, Checks &checks) {
  // The raw type is reported; an element passes once its role map resolves to any standard type.
  checks.check(n.element->standard.has_value(), n.context, {n.element->raw});
}

void circular_mapping(const Context &, const Node &n, Checks &checks) {
  // Any element whose type lies on a role-map loop fails, and its raw type names it in the
  // message.
  checks.check(!n.element->role_cycle, n.context, {n.element->raw});
}

void standard_remapped(const Context &, const Node &n, Checks &checks) {
  // remapped_standard holds the remapped standard type when there is one, so it serves both as the
  // failure test and as the message argument.
  checks.check(!n.element->remapped_standard, n.context, {n.element->remapped_standard});
}

// Only the presence of P is tested, not what it refers to.
void parent_entry(const Context &, const Node &n, Checks &checks) {
  checks.check(n.object.has("P"), n.context);
}

// --- allowed parents and kids -------------------------------------------------------------------

RuleCheck parent_is(std::vector<std::string> allowed) {
  // The captured list is searched for the parent's standard type; an element without a standard
  // parent type fails, with an absent argument.
  return [allowed = std::move(allowed)](const Context &, const Node &n, Checks &checks) {
    const auto &parent = n.element->parent_standard;
    checks.check(parent && std::find(allowed.begin(), allowed.end(), *parent) != allowed.end(),
                 n.context, {opt(parent)});
  };
}

// Says where a single Caption kid is exempt from the allowed-kids test: nowhere, only as the first
// kid, or as the first or the last.
enum class CaptionAt { nowhere, first, first_or_last };

// The kid types outside `allowed`, comma separated, as the message names them. One Caption is
// allowed where `caption` says (a second one is always wrong).
RuleCheck kids_among(std::vector<std::string> allowed, CaptionAt caption = CaptionAt::nowhere) {
  return [allowed = std::move(allowed), caption](const Context &, const Node &n, Checks &checks) {
    const auto &kids = n.element->kid_types;
    // Index of the one exempt Caption. A first-kid Caption wins even where the last is allowed
    // too: Table kids Caption, TR, Caption exempt index 0 and report the last Caption.
    std::optional<size_t> caption_ok;
    if (caption != CaptionAt::nowhere && !kids.empty()) {
      if (kids.front() == "Caption") {
        caption_ok = 0;
      } else if (caption == CaptionAt::first_or_last && kids.back() == "Caption") {
        caption_ok = kids.size() - 1;
      }
    }
    std::string wrong;
    for (size_t i = 0; i < kids.size(); ++i) {
      // An empty optional never equals an index, so with no exempt Caption every kid is tested.
      // Wrong types are joined in kid order with duplicates kept: TR kids TH, Span, P, Span give
      // Span,P,Span.
      if (i != caption_ok && std::find(allowed.begin(), allowed.end(), kids[i]) == allowed.end()) {
        wrong += (wrong.empty() ? "" : ",") + kids[i];
      }
    }
    // An empty list means a pass; otherwise the list fills %1 of the message.
    checks.check(wrong.empty(), n.context, {wrong});
  };
}

// Counts exact matches of type in the element's kid_types.
long long count_kids(const Node &n, const std::string &type) {
  return std::count(n.element->kid_types.begin(), n.element->kid_types.end(), type);
}

// Fails when type occurs two or more times among the kids; zero or one passes.
RuleCheck at_most_one(std::string type) {
  return [type = std::move(type)](const Context &, const Node &n, Checks &checks) {
    checks.check(count_kids(n, type) <= 1, n.context);
  };
}

RuleCheck needs_body_with(std::string type) {
  return [type = std::move(type)](const Context &, const Node &n, Checks &checks) {
    // Passes when the given kid type is absent or at least one TBody kid exists; e.g. a Table with
    // only THead and TR kids fails.
    checks.check(count_kids(n, type) == 0 || count_kids(n, "TBody") > 0, n.context);
  };
}

// A Caption only at the allowed ends; the message gives the 1-based position of the first
// Caption elsewhere.
RuleCheck caption_position(bool last_allowed) {
  return [last_allowed](const Context &, const Node &n, Checks &checks) {
    const auto &kids = n.element->kid_types;
    // Starting at index 1 always allows the first kid, and with last_allowed the final kid is
    // allowed too. Only the first misplaced Caption is reported: kids TR, Caption, TR fail with 2.
    for (size_t i = 1; i < kids.size(); ++i) {
      if (kids[i] == "Caption" && !(last_allowed && i + 1 == kids.size())) {
        checks.fail(n.context, {std::to_string(i + 1)});
        return;
      }
    }
    checks.pass();
  };
}

void one_caption(const Context &, const Node &n, Checks &checks) {
  // The count goes into the message, e.g. 3 gives contains 3 Caption elements.
  const long long captions = count_kids(n, "Caption");
  checks.check(captions <= 1, n.context, {std::to_string(captions)});
}

// --- tables
// ---------------------------------------------------------------------------------------

const Context::CellFacts *cell(const Context &c, const Node &n) {
  // Cell facts are keyed by object and generation number, so a direct element has none, and the
  // rules using them record nothing for it.
  if (!n.object.is_indirect()) {
    return nullptr;
  }
  const auto it = c.cells.find({n.object.objnum(), n.object.gen()});
  return it == c.cells.end() ? nullptr : &it->second;
}

// Does the same lookup as cell, but in the table-shape map.
const Context::TableShape *shape(const Context &c, const Node &n) {
  if (!n.object.is_indirect()) {
    return nullptr;
  }
  const auto it = c.tables.find({n.object.objnum(), n.object.gen()});
  return it == c.tables.end() ? nullptr : &it->second;
}

void cell_overlap(const Context &c, const Node &n, Checks &checks) {
  if (const auto *facts = cell(c, n)) {
    // An element with no entry in the cell map records no result at all.
    checks.check(!facts->intersects, n.context);
  }
}

void column_rows(const Context &c, const Node &n, Checks &checks) {
  if (const auto *s = shape(c, n)) {
    // wrong_column is negative when every column agrees. Otherwise its 0-based index is shown
    // 1-based: index 2 is reported as column 3 against column 1.
    checks.check(s->wrong_column < 0, n.context, {std::to_string(s->wrong_column + 1)});
  }
}

void row_columns(const Context &c, const Node &n, Checks &checks) {
  if (const auto *s = shape(c, n)) {
    // Follows the same convention as column_rows, for rows: a wrong_row of 4 is reported as row 5.
    checks.check(s->wrong_row < 0, n.context, {std::to_string(s->wrong_row + 1)});
  }
}

void row_columns_with_spans(const Context &c, const Node &n, Checks &checks) {
  if (const auto *s = shape(c, n)) {
    // Makes the same test as row_columns, adding the first row's column count for %2 and the wrong
    // row's count for %3. Rules 42 and 43 therefore fail on the same tables.
    checks.check(s->wrong_row < 0, n.context,
                 {std::to_string(s->wrong_row + 1), std::to_string(s->first_row_columns),
                  std::to_string(s->wrong_row_columns)});
  }
}

// An empty cell (no content, such as a table's top-left corner) needs no header.
void cell_headers(const Context &c, const Node &n, Checks &checks) {
  // Returns without recording anything, so an empty cell neither passes nor fails.
  if (n.element->kid_count == 0) {
    return;
  }
  if (const auto *facts = cell(c, n)) {
    // An explicit Headers entry or a header found by the table algorithm is enough.
    checks.check(facts->has_headers || facts->header_findable, n.context);
  }
}

void cell_header_ids(const Context &c, const Node &n, Checks &checks) {
  if (const auto *facts = cell(c, n)) {
    std::string unknown;
    // Unknown IDs are joined with commas in stored order; with none, the check passes.
    for (const std::string &id : facts->unknown_headers) {
      unknown += (unknown.empty() ? "" : ",") + id;
    }
    checks.check(unknown.empty(), n.context, {unknown});
  }
}

// --- language, alternative texts, headings, notes, forms ----------------------------------------

RuleCheck text_language(std::string key) {
  return [key = std::move(key)](const Context &c, const Node &n, Checks &checks) {
    // Only a string-valued entry is judged, and without one nothing is recorded. A language on the
    // element or in the catalog is enough.
    if (n.object.get(key).is_string()) {
      checks.check(n.element->lang || c.catalog_lang, n.context);
    }
  };
}

void alternative(const Context &, const Node &n, Checks &checks) {
  // Alt must satisfy has_text, but any string ActualText is accepted.
  checks.check(has_text(n.object.get("Alt")) || n.object.get("ActualText").is_string(), n.context);
}

void heading_order(const Context &, const Node &n, Checks &checks) {
  // Expects the element's standard type to be set and to be H followed by a digit. Only the
  // character after H is read, so the level comes out between 0 and 9.
  const std::string &type = *n.element->standard;
  const int level = type[1] - '0';
  // The level may rise by at most one over the previous heading. After H1, an H3 fails and reports
  // 2, the level skipped; dropping to any lower level passes.
  checks.check(level <= n.element->previous_heading_level + 1, n.context,
               {std::to_string(level - 1)});
}

void one_h_kid(const Context &, const Node &n, Checks &checks) {
  // Counts only kids typed exactly H; numbered headings are not counted.
  checks.check(count_kids(n, "H") <= 1, n.context);
}

void h_without_hn(const Context &, const Node &n, Checks &checks) {
  // Fails an H when the element facts say a numbered heading came before it; hn_without_h applies
  // the same test the other way round.
  checks.check(!n.element->hn_seen_before, n.context);
}

void hn_without_h(const Context &, const Node &n, Checks &checks) {
  checks.check(!n.element->h_seen_before, n.context);
}

void note_id(const Context &, const Node &n, Checks &checks) {
  // ID must satisfy has_text, so an absent ID fails.
  checks.check(has_text(n.object.get("ID")), n.context);
}

// Deferred: every Note whose ID another Note shares.
void note_id_unique(const Context &c, const Node &n, Checks &checks) {
  // Notes without a usable ID are left to note_id and record nothing here. note_ids maps ID bytes
  // to the number of Notes carrying them, so it must be complete before this runs. A count of 2 or
  // more fails every Note sharing that ID.
  const Object id = n.object.get("ID");
  if (!has_text(id)) {
    return;
  }
  const auto it = c.note_ids.find(id.bytes());
  checks.check(it == c.note_ids.end() || it->second <= 1, n.context, {id.bytes()});
}

// A Form element without a Role attribute holds exactly one kid: its widget annotation.
void form_widget(const Context &, const Node &n, Checks &checks) {
  // Any attribute dictionary in A with a Role key exempts the element at once.
  for (const Object &a : n.object.get("A").as_list()) {
    if (a.is_dict() && a.has("Role")) {
      checks.pass();
      return;
    }
  }
  const auto &objr = n.element->objr_kids;
  // Needs exactly one kid in total, that kid an object reference whose Subtype is Widget. E.g. a
  // Widget reference plus a marked-content kid fails on kid_count.
  checks.check(n.element->kid_count == 1 && objr.size() == 1 &&
                   objr.front().get("Subtype").name() == "Widget",
               n.context);
}

// --- content -------------------------------------------------------------------------------------

void artifact_in_tagged(const Context &, const Node &n, Checks &checks) {
  const ContentFacts &f = *n.content;
  // An Artifact sequence fails only when it sits inside tagged content; parent_key names the
  // enclosing structure element in the message.
  checks.check(!(f.artifact && f.inside_tagged), n.context, {f.parent_key});
}

void tagged_in_artifact(const Context &, const Node &n, Checks &checks) {
  const ContentFacts &f = *n.content;
  // Mirrors artifact_in_tagged: tagged content fails only inside an Artifact sequence.
  checks.check(!(f.tagged && f.inside_artifact), n.context, {f.parent_key});
}

void real_or_artifact(const Context &, const Node &n, Checks &checks) {
  // A content item must carry at least one of the two marks; one carrying both passes here and is
  // judged by the nesting rules.
  checks.check(n.content->tagged || n.content->artifact, n.context);
}

RuleCheck span_language(bool ContentFacts::*has) {
  // The member pointer chooses which ContentFacts flag (ActualText, Alt or E present) triggers the
  // test, so one factory serves rules 30 to 32. Only Span sequences are judged, and others record
  // nothing.
  return [has](const Context &c, const Node &n, Checks &checks) {
    const ContentFacts &f = *n.content;
    if (f.tag == "Span" && f.*has) {
      checks.check(f.lang || c.catalog_lang, n.context);
    }
  };
}

// Text a reader speaks (not artifacts) needs a language.
void text_item_language(const Context &c, const Node &n, Checks &checks) {
  // Artifacts record nothing; any other text item needs its own Lang or the catalog's.
  if (!n.content->artifact) {
    checks.check(n.content->lang || c.catalog_lang, n.context);
  }
}

} // namespace

// The allowed lists given to kids_among never name Caption: a Caption is accepted only through the
// CaptionAt argument. Figure and Formula share alternative, and L and TOC share
// caption_position(false). The trailing true on the Note uniqueness row is the only third field
// set in this table.
std::vector<Row> structure_rule_rows() {
  return {
      {{"7.1", 1, "SEMarkedContent", "artifact",
        "No Artifact marked-content sequence nested inside tagged (MCID) content",
        "Content marked as Artifact is present inside tagged content (parent struct element %1)"},
       artifact_in_tagged},
      {{"7.1", 2, "SEMarkedContent", "artifact",
        "No tagged (MCID) content nested inside an Artifact sequence",
        "Tagged content (parent struct element %1) is present inside content marked as Artifact"},
       tagged_in_artifact},
      {{"7.1", 3, "SESimpleContentItem", "artifact",
        "Every content item (text, path, image, shading, form) is either inside an Artifact or "
        "belongs to a structure element",
        "Content is neither marked as Artifact nor tagged as real content"},
       real_or_artifact},
      {{"7.2", 30, "SEMarkedContent", "lang,alt-text",
        "Span marked content with ActualText has a language (own, inherited or catalog)",
        "Natural language for text in ActualText attribute in Span Marked Content cannot be "
        "determined"},
       span_language(&ContentFacts::has_actual_text)},
      {{"7.2", 31, "SEMarkedContent", "lang,alt-text",
        "Span marked content with Alt has a language",
        "Natural language for text in Alt attribute in Span Marked Content cannot be determined"},
       span_language(&ContentFacts::has_alt)},
      {{"7.2", 32, "SEMarkedContent", "lang,alt-text", "Span marked content with E has a language",
        "Natural language for text in E attribute in Span Marked Content cannot be determined"},
       span_language(&ContentFacts::has_expansion)},
      {{"7.2", 34, "SETextItem", "lang,text",
        "Every text item has a language (from marked content/structure element Lang or catalog "
        "Lang)",
        "Natural language for text in page content cannot be determined"},
       text_item_language},
      {{"7.1", 5, "SENonStandard", "structure",
        "Every non-standard structure type reaches a standard type through the RoleMap",
        "Non-standard structure type %1 is not mapped to a standard type"},
       not_mapped},
      {{"7.1", 6, "PDStructElem", "structure", "RoleMap has no cycle for the element's type",
        "A circular mapping exists for %1 structure type"},
       circular_mapping},
      {{"7.1", 7, "PDStructElem", "structure",
        "Standard structure types are not remapped in the RoleMap", "Standard type %1 is remapped"},
       standard_remapped},
      {{"7.1", 12, "PDStructElem", "structure",
        "Every structure element dictionary has a P (parent) entry",
        "A structure element dictionary does not contain the P (parent) entry"},
       parent_entry},
      {{"7.2", 3, "SETable", "structure,table",
        "Table kids are only TR, THead, TBody, TFoot, Caption",
        "Table element contains %1 element(s) instead of TR, THead, TBode, TFoot or Caption"},
       kids_among({"TR", "THead", "TBody", "TFoot"}, CaptionAt::first_or_last)},
      {{"7.2", 4, "SETR", "structure,table", "TR's parent is Table, THead, TBody or TFoot",
        "TR element contained in %1 instead of Table, THead, TBody or TFoot element"},
       parent_is({"Table", "THead", "TBody", "TFoot"})},
      {{"7.2", 5, "SETHead", "structure,table", "THead's parent is Table",
        "THead element contained in %1 instead of Table element"},
       parent_is({"Table"})},
      {{"7.2", 6, "SETBody", "structure,table", "TBody's parent is Table",
        "TBody element contained in %1 instead of Table element"},
       parent_is({"Table"})},
      {{"7.2", 7, "SETFoot", "structure,table", "TFoot's parent is Table",
        "TFoot element contained in %1 instead of Table element"},
       parent_is({"Table"})},
      {{"7.2", 8, "SETH", "structure,table", "TH's parent is TR",
        "TH element contained in %1 instead of TR element"},
       parent_is({"TR"})},
      {{"7.2", 9, "SETD", "structure,table", "TD's parent is TR",
        "TD element contained in %1 instead of TR element"},
       parent_is({"TR"})},
      {{"7.2", 10, "SETR", "structure,table", "TR kids are only TH and TD",
        "TR element contains %1 element(s) instead of TH or TD"},
       kids_among({"TH", "TD"})},
      {{"7.2", 11, "SETable", "structure,table", "Table has at most one THead",
        "Table element contains more than one THead kid"},
       at_most_one("THead")},
      {{"7.2", 12, "SETable", "structure,table", "Table has at most one TFoot",
        "Table element contains more than one TFoot kid"},
       at_most_one("TFoot")},
      {{"7.2", 13, "SETable", "structure,table", "Table with TFoot also has TBody",
        "Table element contains TFoot kid, but does not contain TBody kids"},
       needs_body_with("TFoot")},
      {{"7.2", 14, "SETable", "structure,table", "Table with THead also has TBody",
        "Table element contains THead kid, but does not contain TBody kids"},
       needs_body_with("THead")},
      {{"7.2", 15, "SETableCell", "structure,table",
        "Table cells (after RowSpan/ColSpan) do not overlap",
        "Table cell has intersection with other cells"},
       cell_overlap},
      {{"7.2", 16, "SETable", "structure,table", "Caption in a Table only as first or last kid",
        "Table element contains Caption as its %1 child instead of first or last one"},
       caption_position(true)},
      {{"7.2", 17, "SELI", "structure,list", "LI's parent is L",
        "LI element contained in %1 instead of L element"},
       parent_is({"L"})},
      {{"7.2", 18, "SELBody", "structure,list", "LBody's parent is LI",
        "LBody element contained in %1 instead of LI element"},
       parent_is({"LI"})},
      {{"7.2", 19, "SEL", "structure,list", "L kids are only L, LI, Caption",
        "L element contains %1 element(s) instead of L, LI or Caption"},
       kids_among({"L", "LI"}, CaptionAt::first)},
      {{"7.2", 20, "SELI", "structure,list", "LI kids are only Lbl and LBody",
        "LI element contains %1 element(s) instead of Lbl or LBody"},
       kids_among({"Lbl", "LBody"})},
      {{"7.2", 21, "PDStructElem", "structure,lang",
        "Element with ActualText has a language (own Lang, parent's Lang or catalog Lang)",
        "Natural language for text in ActualText attribute cannot be determined"},
       text_language("ActualText")},
      {{"7.2", 22, "PDStructElem", "structure,lang",
        "Element with Alt has a language (own/parent/catalog)",
        "Natural language for text in Alt attribute cannot be determined"},
       text_language("Alt")},
      {{"7.2", 23, "PDStructElem", "structure,lang",
        "Element with E (expansion) has a language (own/parent/catalog)",
        "Natural language for text in E attribute cannot be determined"},
       text_language("E")},
      {{"7.2", 26, "SETOCI", "structure,toc", "TOCI's parent is TOC",
        "TOCI element contained in %1 instead of TOC element"},
       parent_is({"TOC"})},
      {{"7.2", 27, "SETOC", "structure,toc", "TOC kids are only TOC, TOCI, Caption",
        "TOC element contains %1 element(s) instead of TOC, TOCI or Caption"},
       kids_among({"TOC", "TOCI"}, CaptionAt::first)},
      {{"7.2", 28, "SETOC", "structure,toc", "Caption in a TOC only as first kid",
        "TOC element contains Caption as its %1 child instead of first one"},
       caption_position(false)},
      {{"7.2", 36, "SETHead", "structure,table", "THead kids are only TR",
        "THead element contains %1 element(s) instead of TR"},
       kids_among({"TR"})},
      {{"7.2", 37, "SETBody", "structure,table", "TBody kids are only TR",
        "TBody element contains %1 element(s) instead of TR"},
       kids_among({"TR"})},
      {{"7.2", 38, "SETFoot", "structure,table", "TFoot kids are only TR",
        "TFoot element contains %1 element(s) instead of TR"},
       kids_among({"TR"})},
      {{"7.2", 39, "SETable", "structure,table", "Table has at most one Caption",
        "Table element contains %1 Caption elements instead of one"},
       one_caption},
      {{"7.2", 40, "SEL", "structure,list", "Caption in an L only as first kid",
        "L element contains Caption as its %1 child instead of first one"},
       caption_position(false)},
      {{"7.2", 41, "SETable", "structure,table",
        "All table columns cover the same number of rows (RowSpan taken into account)",
        "Table columns 1 and %1 span different number of rows"},
       column_rows},
      {{"7.2", 42, "SETable", "structure,table",
        "All table rows cover the same number of columns (ColSpan)",
        "Table rows 1 and %1 span different number of columns"},
       row_columns},
      {{"7.2", 43, "SETable", "structure,table",
        "All table rows cover the same number of columns (ColSpan), with the span figures",
        "Table rows 1 and %1 span different number of columns (%2 and %3 respectively)"},
       row_columns_with_spans},
      {{"7.3", 1, "SEFigure", "alt-text,structure,figure",
        "Figure has non-empty Alt or has ActualText",
        "Figure structure element neither has an alternate description nor a replacement text"},
       alternative},
      {{"7.4.2", 1, "SEHn", "structure,heading",
        "Numbered headings start at H1 and never skip a level going down",
        "Heading level %1 is skipped in a descending sequence of header levels"},
       heading_order},
      {{"7.4.4", 1, "PDStructElem", "structure,heading", "A structure node has at most one H kid",
        "A node contains more than one H tag"},
       one_h_kid},
      {{"7.4.4", 2, "SEH", "structure,heading", "H is not used in a document that also uses H1-H6",
        "Document uses both H and H# tags"},
       h_without_hn},
      {{"7.4.4", 3, "SEHn", "structure,heading",
        "H1-H6 are not used in a document that also uses H", "Document uses both H and H# tags"},
       hn_without_h},
      {{"7.5", 1, "SETD", "structure,table",
        "Each TD has a header: Headers attribute or determinable by the table algorithm",
        "TD does not contain Headers attribute, and Headers for this table cell cannot be "
        "determined algorithmically"},
       cell_headers},
      {{"7.5", 2, "SETD", "structure,table", "TD Headers entries reference existing TH IDs",
        "TD references undefined Header(s) %1, and Headers for this table cell cannot be "
        "determined algorithmically"},
       cell_header_ids},
      {{"7.7", 1, "SEFormula", "structure,alt-text", "Formula has non-empty Alt or has ActualText",
        "Formula structure element neither has an alternate description nor a replacement text"},
       alternative},
      {{"7.9", 1, "SENote", "structure,note", "Note has a non-empty ID",
        "ID key of the Note tag is not present"},
       note_id},
      {{"7.9", 2, "SENote", "structure,note", "Note IDs are unique",
        "ID key %1 of the Note tag is non-unique"},
       note_id_unique,
       true},
      {{"7.18.4", 2, "SEForm", "structure",
        "Form element without Role attribute has exactly one kid: the widget OBJR",
        "The Form element omits a Role attribute and doesn't have only one child identifying the "
        "widget annotation"},
       form_widget},
  };
}

} // namespace zelvora::validator
