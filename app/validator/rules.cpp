/*
 * Defines the PDF/UA rule checks for the catalog, XMP metadata, languages, annotations, forms,
 * embedded files, encryption and form XObjects, together with the lazily filled lookups on Context
 * that they share, and builds the ordered rule table for each profile. Each check receives the
 * document-wide Context, a Node for the object under test and a Checks sink, and it reports
 * through check or fail. fail records the failure against the current rule and keeps only a
 * bounded number of messages. Context caches the parent tree, role map, glyph reader and TrueType
 * cmaps on first use, so later checks reuse them. rule_rows joins these rows with the structure,
 * font and PDF/UA-2 rows and sorts them by clause once per profile.
 */
#include "model.hpp"

#include <charconv>

#include <array>
#include <pugixml.hpp>

namespace zelvora::validator {

// --- shared facts ------------------------------------------------------------------------------

void Checks::fail(const std::string &context, const std::vector<std::optional<std::string>> &args) {
  // Every failure is counted, even when its message is not stored.
  ++outcome_->failed;
  const size_t kept = outcome_->failures.size();
  // A message is kept while this rule has fewer than cap_ stored. The shared count behind stored_
  // must also be under STORED_FAILURE_LIMIT, except that a rule whose failure list is still empty
  // may always store its first one, provided cap_ is above zero.
  if (static_cast<int>(kept) < cap_ && (*stored_ < STORED_FAILURE_LIMIT || kept == 0)) {
    // The rule's message template is filled with args, whose positions match the %1, %2
    // placeholders in the table rows below.
    outcome_->failures.push_back({context, fill_message(outcome_->rule->message, args)});
    ++*stored_;
  }
}

// Built on the first call and returned from the cache afterwards; the method is const, so
// parent_tree_ is a member that a const method can still fill.
const std::map<long long, Object> &Context::parent_tree() const {
  if (!parent_tree_) {
    // The empty map is emplaced before the walk, so a missing or empty ParentTree still counts as
    // loaded and is not walked again.
    parent_tree_.emplace();
    pdf::for_each_number_tree_entry(catalog.get("StructTreeRoot").get("ParentTree"),
                                    [&](long long key, const Object &value) {
                                      // std::map::emplace keeps the first value for a key, so a
                                      // duplicate number-tree key does not replace an earlier
                                      // entry.
                                      parent_tree_->emplace(key, value);
                                      return true;
                                    });
  }
  return *parent_tree_;
}

// Only indirect fonts can be looked up, because the reader finds fonts by object and generation
// number.
pdf::FontGlyphs *Context::font_glyphs(const Object &font) const {
  if (!font.is_indirect()) {
    return nullptr;
  }
  // The reader is opened at most once per Context. The flag is set before opening, so a failed
  // open is not retried for later fonts.
  if (!glyph_reader_tried_) {
    glyph_reader_tried_ = true;
    glyph_reader_ = pdf::FontGlyphReader::open(doc.path());
  }
  // A failed open leaves no reader, which yields nullptr for every font.
  return glyph_reader_ ? glyph_reader_->font(font.objnum(), font.gen()) : nullptr;
}

const std::optional<pdf::TrueTypeCmaps> &Context::truetype_cmaps(const Object &font) const {
  // Cached by object and generation number; fresh is true only the first time a key is seen.
  const auto [it, fresh] = truetype_cmaps_.try_emplace({font.objnum(), font.gen()});
  // A direct font is not identified by its object number, so its cmaps are read again on every
  // call instead of being taken from the slot.
  if (fresh || !font.is_indirect()) {
    // FontFile2 holds the embedded TrueType program, read with a 64 MiB limit (64 << 20 bytes). A
    // missing or unreadable stream leaves the cached value empty.
    const auto data = font.get("FontDescriptor").get("FontFile2").stream_data(64u << 20);
    it->second = data ? pdf::truetype_cmaps(*data) : std::nullopt;
  }
  return it->second;
}

// The role map is read from the structure tree root once and then reused for every annotation's
// type lookup.
const pdf::RoleMap &Context::roles() const {
  if (!roles_) {
    roles_ = pdf::RoleMap::read(catalog.get("StructTreeRoot"));
  }
  return *roles_;
}

// Finds the structure element an annotation belongs to, using its /StructParent integer as a key
// into the parent tree.
Object Context::enclosing_element(const Object &annot) const {
  const auto key = annot.get("StructParent").as_int();
  // Without an integer StructParent the annotation is not in logical structure; callers treat the
  // null Object as having no enclosing element.
  if (!key) {
    return Object();
  }
  const auto &tree = parent_tree();
  const auto it = tree.find(*key);
  // An entry that is not a dictionary, such as an array, is not a single element, so it also
  // yields a null Object.
  return it == tree.end() || !it->second.is_dict() ? Object() : it->second;
}

// For objnum 12, gen 0 and type "PDAnnot" this gives "(12 0 obj PDAnnot)". A direct object has no
// number, so it gives an empty string.
std::string object_id(const Object &o, const std::string &type) {
  if (!o.is_indirect()) {
    return "";
  }
  return "(" + std::to_string(o.objnum()) + " " + std::to_string(o.gen()) + " obj " + type + ")";
}

// A string of zero bytes counts as missing, as does any non-string value.
bool has_text(const Object &value) { return value.is_string() && !value.bytes().empty(); }

// Accepts one or more subtags of 1 to 8 characters joined by '-'. The first subtag takes only
// letters; later subtags take letters or digits.
bool is_language_tag(std::string_view value) {
  size_t i = 0;
  for (bool first = true;; first = false) {
    size_t n = 0;
    // Up to 9 characters are read so that a 9-character run can be told apart from a valid
    // 8-character subtag and rejected.
    while (i < value.size() && n < 9 &&
           (std::isalpha(static_cast<unsigned char>(value[i])) ||
            (!first && std::isdigit(static_cast<unsigned char>(value[i]))))) {
      ++i;
      ++n;
    }
    // n == 0 rejects an empty string, a leading or doubled '-', a trailing '-', and a first subtag
    // that starts with a digit.
    if (n == 0 || n > 8) {
      return false;
    }
    // Example: "en-US" reads "en", sees '-', reads "US" and returns true here. "en_US" stops at
    // '_' and fails below.
    if (i == value.size()) {
      return true;
    }
    if (value[i] != '-') {
      return false;
    }
    ++i;
  }
}

namespace {

// Renders an optional boolean for a message argument, giving "null" when the optional is empty.
std::string bool_text(std::optional<bool> value) {
  return value ? (*value ? "true" : "false") : "null";
}

std::optional<std::string> opt_text(const Object &o) {
  // Gives the string's bytes for a message argument, or no value for a non-string.
  return o.is_string() ? std::optional(o.bytes()) : std::nullopt;
}

// --- document --------------------------------------------------------------------------------

void header_line(const Context &c, const Node &n, Checks &checks) {
  // Exactly "%PDF-1.0" to "%PDF-1.7".
  const bool valid = c.header.size() == 8 && c.header.rfind("%PDF-1.", 0) == 0 &&
                     c.header[7] >= '0' && c.header[7] <= '7';
  // Example: "%PDF-1.7" passes. "%PDF-1.8" fails on the last digit, and "%PDF-1.7 " fails on the
  // length of 8. The header itself is shown as %1.
  checks.check(valid, n.context, {c.header});
}

void mark_info_marked(const Context &c, const Node &n, Checks &checks) {
  const Object mark = c.catalog.get("MarkInfo");
  const std::optional<bool> marked = mark.get("Marked").as_bool();
  // Passes only when MarkInfo is a dictionary and Marked reads as the boolean true. The arguments
  // show "true" for a present MarkInfo and the Marked value, so a missing one reaches the message
  // as no value.
  checks.check(mark.is_dict() && marked == true, n.context,
               {mark.is_dict() ? std::optional<std::string>("true") : std::nullopt,
                marked ? std::optional(bool_text(marked)) : std::nullopt});
}

void mark_info_suspects(const Context &c, const Node &n, Checks &checks) {
  // Any Suspects that does not read as the boolean true passes, including a missing one.
  checks.check(c.catalog.get("MarkInfo").get("Suspects").as_bool() != true, n.context);
}

void metadata_stream(const Context &c, const Node &n, Checks &checks) {
  const Object metadata = c.catalog.get("Metadata");
  // All three conditions must hold: /Metadata is a stream, its Type is the name Metadata and its
  // Subtype is the name XML.
  checks.check(metadata.is_stream() && metadata.get("Type").name() == "Metadata" &&
                   metadata.get("Subtype").name() == "XML",
               n.context);
}

void display_doc_title(const Context &c, const Node &n, Checks &checks) {
  const Object prefs = c.catalog.get("ViewerPreferences");
  const std::optional<bool> display = prefs.get("DisplayDocTitle").as_bool();
  // Same pattern as MarkInfo: a dictionary is required, and DisplayDocTitle must read as true.
  checks.check(prefs.is_dict() && display == true, n.context,
               {prefs.is_dict() ? std::optional<std::string>("true") : std::nullopt,
                display ? std::optional(bool_text(display)) : std::nullopt});
}

void struct_tree_root(const Context &c, const Node &n, Checks &checks) {
  // Only the key's presence is tested, not the type of its value.
  checks.check(c.catalog.has("StructTreeRoot"), n.context);
}

// --- metadata ----------------------------------------------------------------------------------

void xmp_identification(const Context &, const Node &n, Checks &checks) {
  // The flags in n.xmp come from the packet parsed for this node; this rule only reads them.
  checks.check(n.xmp->has_pdfuaid, n.context);
}

void xmp_part(const Context &, const Node &n, Checks &checks) {
  const auto &part = n.xmp->part;
  // A missing part property fails and is shown as no value. "01" or " 1" fail too, because the
  // text is compared exactly.
  checks.check(part && part->value == "1", n.context,
               {part ? std::optional(part->value) : std::nullopt});
}

void prefix_rule(const std::optional<XmpProperty> &p, const Node &n, Checks &checks) {
  // An absent property passes. A present one fails unless its prefix is exactly pdfuaid, and the
  // actual prefix is shown as %1.
  checks.check(!p || p->prefix == "pdfuaid", n.context,
               {p ? std::optional(p->prefix) : std::nullopt});
}

void xmp_part_prefix(const Context &, const Node &n, Checks &checks) {
  prefix_rule(n.xmp->part, n, checks);
}
void xmp_amd_prefix(const Context &, const Node &n, Checks &checks) {
  prefix_rule(n.xmp->amd, n, checks);
}
void xmp_corr_prefix(const Context &, const Node &n, Checks &checks) {
  prefix_rule(n.xmp->corr, n, checks);
}

void xmp_title(const Context &, const Node &n, Checks &checks) {
  checks.check(n.xmp->has_title, n.context);
}

void xmp_lang_alt(const Context &c, const Node &n, Checks &checks) {
  // n.index selects the language alternative this node stands for. An entry with only x-default
  // passes only when the catalog has a Lang to supply its language.
  checks.check(!n.xmp->lang_alts[n.index].x_default_only || c.catalog_lang.has_value(), n.context);
}

// --- languages ---------------------------------------------------------------------------------

void outline_lang(const Context &c, const Node &n, Checks &checks) {
  // Each outline item node fails alike when the catalog has no Lang; the item itself is not
  // inspected.
  checks.check(c.catalog_lang.has_value(), n.context);
}

void lang_tag(const Context &, const Node &n, Checks &checks) {
  // n.value is the Lang text; it is both tested and shown as %1.
  checks.check(is_language_tag(n.value), n.context, {n.value});
}

// The language of an annotation's text: its own /Lang, the /Lang of the element that encloses
// it (that element's own, not inherited from its ancestors), or the catalog's.
void annot_contents_lang(const Context &c, const Node &n, Checks &checks) {
  // Annotations without a string Contents have no text needing a language and are skipped.
  if (!n.object.get("Contents").is_string()) {
    return;
  }
  // The enclosing-element lookup is last, so it runs only when neither the annotation nor the
  // catalog gives a Lang.
  checks.check(n.object.get("Lang").is_string() || c.catalog_lang ||
                   c.enclosing_element(n.object).get("Lang").is_string(),
               n.context);
}

// The widget annotations of a field: the field itself when it is merged with its widget,
// and its kids without a name of their own.
std::vector<Object> field_widgets(const Object &field) {
  std::vector<Object> widgets;
  if (field.get("Subtype").name() == "Widget") {
    widgets.push_back(field);
  }
  const Object kids = field.get("Kids");
  // At most 4096 kids are examined, which bounds the work on a very large Kids array.
  for (size_t i = 0; i < kids.size() && i < 4096; ++i) {
    const Object kid = kids.at(i);
    // A kid with its own /T is a child field rather than a widget of this field, so it is left
    // out.
    if (kid.is_dict() && !kid.has("T") && kid.get("Subtype").name() == "Widget") {
      widgets.push_back(kid);
    }
  }
  return widgets;
}

void field_tu_lang(const Context &c, const Node &n, Checks &checks) {
  if (!n.object.get("TU").is_string()) {
    return;
  }
  bool known = n.object.get("Lang").is_string() || c.catalog_lang.has_value();
  for (const Object &widget : field_widgets(n.object)) {
    // Once known is true, || skips the structure lookup for the remaining widgets.
    known = known || c.enclosing_element(widget).get("Lang").is_string();
  }
  checks.check(known, n.context);
}

// --- pages and annotations -------------------------------------------------------------------

std::optional<std::array<double, 4>> rect_of(const Object &array) {
  // Fewer than four entries, or a non-number among the first four, gives no rectangle; extra
  // entries are ignored.
  if (array.size() < 4) {
    return std::nullopt;
  }
  std::array<double, 4> r{};
  for (size_t i = 0; i < 4; ++i) {
    const auto v = array.at(i).as_number();
    if (!v) {
      return std::nullopt;
    }
    r[i] = *v;
  }
  // The corners are normalised to lower-left, then upper-right: [100 50 10 5] becomes {10, 5, 100,
  // 50}.
  return std::array<double, 4>{std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]),
                               std::max(r[1], r[3])};
}

// Shown to a reader: the hidden flag (bit 2 of /F) is not set and the rectangle is not
// entirely outside the page's crop box.
bool visible_on_page(const Object &page, const Object &annot) {
  // value_or(0) treats a missing F as no flags set.
  const long long flags = annot.get("F").as_int().value_or(0);
  // Bit 2 has the value 2: F = 3 (bits 1 and 2) hides the annotation, while F = 4 does not.
  if (flags & 2) {
    return false;
  }
  // CropBox may be inherited from an ancestor page node. When that does not give an array, the
  // MediaBox is used instead.
  Object box = pdf::inherited_page_entry(page, "CropBox");
  if (!box.is_array()) {
    box = pdf::inherited_page_entry(page, "MediaBox");
  }
  const auto crop = rect_of(box);
  const auto rect = rect_of(annot.get("Rect"));
  // Without a usable box or Rect the annotation is treated as visible, so the calling rule still
  // applies.
  if (!crop || !rect) {
    return true;
  }
  // The comparisons are strict, so a rectangle that only touches the box edge counts as inside.
  // Example: with crop {0,0,612,792} and rect {700,10,720,30}, 700 > 612, so the rectangle lies
  // outside and is not shown.
  return !((*rect)[2] < (*crop)[0] || (*rect)[0] > (*crop)[2] || (*rect)[3] < (*crop)[1] ||
           (*rect)[1] > (*crop)[3]);
}

// Holds the enclosing element's type as written and as the role map resolves it. Both stay empty
// when there is no element or no /S.
struct ParentTypes {
  std::optional<std::string> raw;
  std::optional<std::string> standard;
};

ParentTypes parent_types(const Context &c, const Object &annot) {
  const Object element = c.enclosing_element(annot);
  // /S may be a name or a string; either is accepted.
  const auto s = element.get("S").name_or_string();
  if (!s) {
    return {};
  }
  const std::string raw = pdf::clean_type_name(*s);
  // standard is whatever resolve_chain gives for the cleaned name, and it may itself be empty.
  return {raw, c.roles().resolve_chain(raw)};
}

// Annotations that must sit under an element of one standard type.
void nested_under(const Context &c, const Node &n, Checks &checks, const std::string &wanted,
                  bool with_subtype) {
  // Annotations that are hidden or lie off the crop box are not checked.
  if (!visible_on_page(n.page, n.object)) {
    return;
  }
  const ParentTypes types = parent_types(c, n.object);
  std::vector<std::optional<std::string>> args;
  // The subtype comes first only for messages that have a %1 for it, which keeps raw and standard
  // at the right placeholder positions.
  if (with_subtype) {
    args.push_back(n.object.get("Subtype").name());
  }
  args.push_back(types.raw);
  args.push_back(types.standard);
  // Without an enclosing element, standard stays empty and never equals wanted, so an untagged
  // annotation fails.
  checks.check(types.standard == wanted, n.context, args);
}

void annot_nested(const Context &c, const Node &n, Checks &checks) {
  const std::string subtype = n.object.get("Subtype").name();
  // Widget, Link, PrinterMark and Popup annotations are not checked by this rule.
  if (subtype != "Widget" && subtype != "Link" && subtype != "PrinterMark" && subtype != "Popup") {
    nested_under(c, n, checks, "Annot", true);
  }
}

void annot_description(const Context &c, const Node &n, Checks &checks) {
  const std::string subtype = n.object.get("Subtype").name();
  // Widgets have their own description rule, and popups are skipped.
  if (subtype == "Widget" || subtype == "Popup" || !visible_on_page(n.page, n.object)) {
    return;
  }
  // An empty Alt describes nothing.
  const bool described =
      has_text(n.object.get("Contents")) || has_text(c.enclosing_element(n.object).get("Alt"));
  checks.check(described, n.context, {subtype});
}

void widget_description(const Context &c, const Node &n, Checks &checks) {
  if (!visible_on_page(n.page, n.object)) {
    return;
  }
  // The widget's form field: the widget itself when the two are merged (it has a partial name
  // /T, or no /Parent), else the terminal field it is a kid of (ISO 32000-1, 12.7.3.1). A kid
  // widget's own /TU describes nothing: TU belongs to the field, and it is not inherited.
  const Object parent = n.object.get("Parent");
  const bool merged = n.object.has("T") || !parent.is_dict();
  const Object field = merged ? n.object : parent;
  const bool described =
      has_text(c.enclosing_element(n.object).get("Alt")) || has_text(field.get("TU"));
  checks.check(described, n.context);
}

void widget_in_form(const Context &c, const Node &n, Checks &checks) {
  // Hidden or off-page widgets pass; the message carries only the raw and standard types, as %1
  // and %2.
  nested_under(c, n, checks, "Form", false);
}

void link_in_link(const Context &c, const Node &n, Checks &checks) {
  nested_under(c, n, checks, "Link", false);
}

void link_contents(const Context &, const Node &n, Checks &checks) {
  if (visible_on_page(n.page, n.object)) {
    // Only Contents counts here; an Alt on the enclosing element does not satisfy this rule.
    checks.check(has_text(n.object.get("Contents")), n.context);
  }
}

void printer_mark_untagged(const Context &c, const Node &n, Checks &checks) {
  if (visible_on_page(n.page, n.object)) {
    // Passes only when the parent tree gives no enclosing element for the annotation.
    checks.check(c.enclosing_element(n.object).is_null(), n.context);
  }
}

void trap_net(const Context &, const Node &n, Checks &checks) {
  if (visible_on_page(n.page, n.object)) {
    // Any visible TrapNet annotation is a failure; a hidden one passes.
    checks.fail(n.context);
  }
}

void page_tabs(const Context &, const Node &n, Checks &checks) {
  // A page without Annots has size 0 and nothing whose tab order matters.
  if (n.object.get("Annots").size() == 0) {
    return;
  }
  const Object tabs = n.object.get("Tabs");
  // Only the name S passes. A string "S" is not a name and fails, and a Tabs that is not a name is
  // shown as no value.
  checks.check(tabs.is_name() && tabs.name() == "S", n.context,
               {tabs.is_name() ? std::optional(tabs.name()) : std::nullopt});
}

void media_clip_type(const Context &, const Node &n, Checks &checks) {
  checks.check(n.object.has("CT"), n.context);
}

// Alt of a media clip: pairs of a language (may be empty) and a non-empty text.
void media_clip_alt(const Context &, const Node &n, Checks &checks) {
  const Object alt = n.object.get("Alt");
  // The array must hold whole pairs, so an array of three entries fails before the loop.
  bool ok = alt.is_array() && alt.size() > 0 && alt.size() % 2 == 0;
  for (size_t i = 0; ok && i < alt.size(); i += 2) {
    // Each even index is a language and only needs to be a string; each odd index must be
    // non-empty text.
    ok = alt.at(i).is_string() && has_text(alt.at(i + 1));
  }
  std::optional<std::string> shown;
  if (alt.is_array()) {
    std::string text = "[";
    // At most 16 entries are shown, which keeps the message short; for example, ["en", "A clip"]
    // shows as [en, A clip].
    for (size_t i = 0; i < alt.size() && i < 16; ++i) {
      text += (i ? ", " : "") + alt.at(i).bytes();
    }
    shown = text + "]";
  }
  checks.check(ok, n.context, {shown});
}

// --- forms, optional content, files, encryption, XObjects -------------------------------------

// The XFA configuration asks for dynamic rendering.
bool dynamic_xfa(const Object &xfa) {
  // Each config packet is read with a 32 MiB limit (32 << 20 bytes).
  constexpr size_t kMaxXfaBytes = 32u << 20;
  std::vector<Object> streams;
  // XFA is either a single stream or an array of alternating packet names and streams.
  if (xfa.is_stream()) {
    streams.push_back(xfa);
  } else {
    // The condition i + 1 < size stops before an odd trailing entry, so at(i + 1) always stays
    // within the array.
    for (size_t i = 0; i + 1 < xfa.size(); i += 2) {
      const auto name = xfa.at(i).name_or_string();
      if (name && *name == "config" && xfa.at(i + 1).is_stream()) {
        streams.push_back(xfa.at(i + 1));
      }
    }
  }
  for (const Object &s : streams) {
    const auto data = s.stream_data(kMaxXfaBytes);
    if (!data) {
      continue;
    }
    pugi::xml_document doc;
    // Unreadable or malformed packets are skipped rather than counted as dynamic.
    if (!doc.load_buffer(data->data(), data->size(), pugi::parse_default)) {
      continue;
    }
    // local-name() matches a dynamicRender element in any namespace.
    for (const pugi::xpath_node hit : doc.select_nodes("//*[local-name()='dynamicRender']")) {
      std::string value = hit.node().child_value();
      // If the text is all whitespace, find_first_not_of gives npos and this erase empties it. The
      // next line then finds npos, and npos + 1 wraps to 0, so it erases nothing.
      value.erase(0, value.find_first_not_of(" \t\r\n"));
      value.erase(value.find_last_not_of(" \t\r\n") + 1);
      // Only the exact word "required" counts, and the first match ends the search.
      if (value == "required") {
        return true;
      }
    }
  }
  return false;
}

void xfa_dynamic(const Context &, const Node &n, Checks &checks) {
  // A missing XFA gives no streams, so the check passes.
  checks.check(!dynamic_xfa(n.object.get("XFA")), n.context);
}

void oc_config_name(const Context &, const Node &n, Checks &checks) {
  checks.check(has_text(n.object.get("Name")), n.context);
}

void oc_config_no_as(const Context &, const Node &n, Checks &checks) {
  checks.check(!n.object.has("AS"), n.context);
}

void embedded_file_names(const Context &, const Node &n, Checks &checks) {
  // Only specifications that embed a file, that is, have EF, are checked.
  if (!n.object.has("EF")) {
    return;
  }
  const Object f = n.object.get("F");
  const Object uf = n.object.get("UF");
  // Both F and UF must be non-empty strings. They are shown as %1 and %2, with no value for a
  // non-string.
  checks.check(has_text(f) && has_text(uf), n.context, {opt_text(f), opt_text(uf)});
}

void encryption_permissions(const Context &, const Node &n, Checks &checks) {
  // Bit 10 of P, counting from 1, has the value 512.
  const auto p = n.object.get("P").as_int();
  // Example: P = 516 has 516 & 512 = 512, so the bit shows as "1" and the check passes. P = 4
  // shows "0" and fails. A missing P fails with both arguments empty.
  const std::optional<std::string> bit =
      p ? std::optional<std::string>(((*p & 512) >> 9) ? "1" : "0") : std::nullopt;
  checks.check(p && (*p & 512) != 0, n.context,
               {p ? std::optional(std::to_string(*p)) : std::nullopt, bit});
}

void reference_xobject(const Context &, const Node &n, Checks &checks) {
  checks.check(!n.object.has("Ref"), n.context);
}

void form_mcid_reuse(const Context &c, const Node &n, Checks &checks) {
  // c.forms is keyed by object number alone; a form not recorded there passes.
  const auto it = c.forms.find(n.object.objnum());
  // A form with MCIDs fails only when it was invoked more than once.
  const bool reused = it != c.forms.end() && it->second.has_mcid && it->second.invocations > 1;
  checks.check(!reused, n.context);
}

} // namespace

namespace {

// Each row pairs a definition (clause, test number, object type, tags, summary and a message with
// %n placeholders) with its check function. The order here does not matter, because rule_rows
// sorts the rows by clause.
std::vector<Row> document_rule_rows() {
  return {
      {{"5", 1, "MainXMPPackage", "metadata",
        "Main XMP packet carries the PDF/UA identification schema (pdfuaid)",
        "The document metadata stream doesn't contain PDF/UA Identification Schema"},
       xmp_identification},
      {{"5", 2, "PDFUAIdentification", "metadata", "pdfuaid:part equals 1",
        "The \"part\" property of the PDF/UA Identification Schema is %1 instead of 1 for PDF/UA-1 "
        "conforming file"},
       xmp_part},
      {{"5", 3, "PDFUAIdentification", "metadata",
        "pdfuaid:part property, if present, uses the prefix pdfuaid",
        "Property \"part\" of the PDF/UA Identification Schema has invalid namespace prefix %1"},
       xmp_part_prefix},
      {{"5", 4, "PDFUAIdentification", "metadata",
        "pdfuaid:amd property, if present, uses the prefix pdfuaid",
        "Property \"amd\" of the PDF/UA Identification Schema has invalid namespace prefix %1"},
       xmp_amd_prefix},
      {{"5", 5, "PDFUAIdentification", "metadata",
        "pdfuaid:corr property, if present, uses the prefix pdfuaid",
        "Property \"corr\" of the PDF/UA Identification Schema has invalid namespace prefix %1"},
       xmp_corr_prefix},
      {{"6.1", 1, "CosDocument", "syntax", "File header line is %PDF-1.0 ... %PDF-1.7",
        "File header %1 does not match the pattern %PDF-1.n, where 'n' is a single digit number "
        "between 0 and 7"},
       header_line},
      {{"6.2", 1, "CosDocument", "syntax", "Catalog has MarkInfo with Marked true",
        "MarkInfo dictionary is not present in the document catalog, or Marked entry is set to "
        "false or is not present in the MarkInfo dictionary (MarkInfo = %1, Marked = %2)"},
       mark_info_marked},
      {{"7.1", 4, "CosDocument", "syntax", "MarkInfo Suspects is not true",
        "Suspects entry has a value of true"},
       mark_info_suspects},
      {{"7.1", 8, "PDDocument", "metadata",
        "Catalog has a Metadata stream with Type /Metadata and Subtype /XML",
        "The document catalog dictionary doesn't contain metadata key or metadata stream "
        "dictionary does not contain either entry Type with value /Metadata or entry Subtype with "
        "value /XML"},
       metadata_stream},
      {{"7.1", 9, "MainXMPPackage", "metadata", "XMP contains dc:title",
        "Metadata stream does not contain dc:title"},
       xmp_title},
      {{"7.1", 10, "CosDocument", "syntax", "ViewerPreferences has DisplayDocTitle true",
        "ViewerPreferences dictionary is not present in the document Catalog, or DisplayDocTitle "
        "key is set to false or is not present in the ViewerPreferences dictionary "
        "(ViewerPreferences = %1, DisplayDocTitle = %2)"},
       display_doc_title},
      {{"7.1", 11, "PDDocument", "structure", "Catalog has StructTreeRoot",
        "StructTreeRoot entry is not present in the document catalog"},
       struct_tree_root},
      {{"7.2", 2, "PDOutline", "lang",
        "Reported per outline item when the catalog has no Lang (outline text has no "
        "determinable language)",
        "Natural language in the Outline entries cannot be determined"},
       outline_lang},
      {{"7.2", 24, "PDAnnot", "lang,annotation,structure",
        "Annotation with Contents has a language (annotation Lang or catalog Lang)",
        "Natural language in the Contents entry for annotations cannot be determined"},
       annot_contents_lang},
      {{"7.2", 25, "PDFormField", "structure,lang",
        "Form field with TU has a language (field Lang or catalog Lang)",
        "Natural language in the TU key for form fields cannot be determined"},
       field_tu_lang},
      {{"7.2", 29, "CosLang", "lang",
        "Every Lang value (catalog, structure element, marked-content property list) is a "
        "syntactically valid language tag",
        "Value %1 of the Lang entry is not a Language-Tag"},
       lang_tag},
      {{"7.2", 33, "XMPLangAlt", "lang,metadata",
        "XMP language alternatives that only carry x-default need a catalog Lang",
        "Natural language for document metadata cannot be determined"},
       xmp_lang_alt,
       true},
      {{"7.10", 1, "PDOCConfig", "syntax",
        "Every optional-content configuration (D and Configs) has a non-empty Name",
        "Missing or empty Name entry of the optional content configuration dictionary"},
       oc_config_name},
      {{"7.10", 2, "PDOCConfig", "syntax", "No optional-content configuration has an AS key",
        "AS key is present in the optional content configuration dictionary"},
       oc_config_no_as},
      {{"7.11", 1, "CosFileSpecification", "syntax",
        "File specification with EF has non-empty F and UF",
        "The file specification dictionary for an embedded file does not contain either F or UF "
        "key or at least one of the keys is empty (F = %1, UF = %2)"},
       embedded_file_names},
      {{"7.15", 1, "PDAcroForm", "syntax", "XFA config does not require dynamic rendering",
        "Dynamic XFA forms is present"},
       xfa_dynamic},
      {{"7.16", 1, "PDEncryption", "syntax",
        "Encrypted file: P present and bit 10 (accessibility extraction) set",
        "The file is encrypted but does not contain a P entry in its encryption dictionary or the "
        "file is encrypted and does contain a P entry, but the 10th bit position of the P entry is "
        "false (P = %1, 10th bit = %2)"},
       encryption_permissions},
      {{"7.18.1", 1, "PDAnnot", "annotation",
        "Visible, on-page annotations other than Widget/Link/PrinterMark sit under an Annot "
        "element",
        "%1 annotation is an Artifact or is nested within %2 tag (standard type = %3) instead of "
        "Annot"},
       annot_nested},
      {{"7.18.1", 2, "PDAnnot", "annotation,alt-text",
        "Visible, on-page non-Widget annotations have Contents or Alt on the enclosing element",
        "%1 annotation whose hidden flag is not set and whose rectangle is not outside the "
        "crop-box has neither Contents key nor an Alt entry in the enclosing structure element"},
       annot_description},
      {{"7.18.1", 3, "PDWidgetAnnot", "annotation,alt-text",
        "Visible, on-page widget: field has TU or the enclosing element has Alt",
        "A form field neither has TU key nor its Widget annotations have alternative descriptions "
        "(in the form of an Alt entry in the enclosing structure element)"},
       widget_description},
      {{"7.18.2", 1, "PDTrapNetAnnot", "annotation", "No visible TrapNet annotation",
        "An annotation of subtype TrapNet exists"},
       trap_net},
      {{"7.18.3", 1, "PDPage", "page", "Page with annotations has Tabs = S",
        "A page with annotation(s) contains Tabs key with value %1 instead of S"},
       page_tabs},
      {{"7.18.4", 1, "PDWidgetAnnot", "annotation",
        "Visible, on-page widget sits under a Form element",
        "A Widget annotation is an Artifact or is nested within %1 tag (standard type = %2) "
        "instead of Form"},
       widget_in_form},
      {{"7.18.5", 1, "PDLinkAnnot", "annotation",
        "Visible, on-page link annotation sits under a Link element",
        "A Link annotation is an Artifact or is nested within %1 tag (standard type = %2) instead "
        "of Link"},
       link_in_link},
      {{"7.18.5", 2, "PDLinkAnnot", "structure,annotation,alt-text",
        "Visible, on-page link annotation has non-empty Contents",
        "A link annotation does not include an alternate description in the Contents key"},
       link_contents},
      {{"7.18.6.2", 1, "PDMediaClip", "syntax", "Media clip data dictionary has CT",
        "CT key is missing from the media clip data dictionary"},
       media_clip_type},
      {{"7.18.6.2", 2, "PDMediaClip", "alt-text",
        "Media clip data dictionary has a well-formed Alt (language/text pairs, texts not empty)",
        "Alt key (value %1) is missing from the media clip data dictionary or has incorrect value"},
       media_clip_alt},
      {{"7.18.8", 1, "PDPrinterMarkAnnot", "annotation",
        "Visible PrinterMark annotation is not in the structure tree",
        "A PrinterMark annotation is included in logical structure"},
       printer_mark_untagged},
      {{"7.20", 1, "PDXForm", "syntax", "No form XObject has a Ref key (reference XObject)",
        "The document contains a reference XObject (Ref key in the form XObject dictionary)"},
       reference_xobject},
      {{"7.20", 2, "PDXForm", "syntax", "A form XObject containing MCIDs is used only once",
        "Form XObject contains MCIDs and is referenced more than once"},
       form_mcid_reuse,
       true},
  };
}

// "7.18.5" < "7.18.6.2" < "7.20": clauses compare part by part as numbers.
bool profile_order(const Row &a, const Row &b) {
  const auto parts = [](const std::string &clause) {
    std::vector<int> out;
    size_t start = 0;
    while (start <= clause.size()) {
      const size_t dot = clause.find('.', start);
      // std::stoi throws on a part that does not start with a number, so every PDF/UA-1 clause
      // must be purely numeric.
      out.push_back(std::stoi(clause.substr(start, dot - start)));
      if (dot == std::string::npos) {
        break;
      }
      start = dot + 1;
    }
    return out;
  };
  const auto pa = parts(a.def.clause), pb = parts(b.def.clause);
  // The vectors compare element by element: {7,18,5} < {7,18,6,2} because 5 < 6, and {7,18,6,2} <
  // {7,20} because 18 < 20. Equal clauses fall back to the test number.
  return pa != pb ? pa < pb : a.def.test_number < b.def.test_number;
}

// PDF/UA-2: numbered clauses by their numbers ("8.2.5.8" < "8.2.5.12"), then the Tagged-PDF
// rules, whose clauses ("Table 5. Annot-Aside") are no numbers, in the order of their table.
std::vector<int> ua2_clause_numbers(const std::string &clause) {
  std::vector<int> out;
  size_t start = 0;
  while (start < clause.size()) {
    // find gives npos for the last part, and min turns that into the clause's end.
    const size_t dot = std::min(clause.find('.', start), clause.size());
    int value = 0;
    const auto [end, error] = std::from_chars(clause.data() + start, clause.data() + dot, value);
    // An empty part, or one with anything but digits (as in "Table 5" or "8..2"), makes the whole
    // clause give an empty vector, so all such clauses compare equal and are ordered by test
    // number.
    if (error != std::errc() || end != clause.data() + dot) {
      return {};
    }
    out.push_back(value);
    // A trailing dot ends the loop, because start then reaches the clause size.
    start = dot + 1;
  }
  return out;
}

} // namespace

const std::vector<Row> &rule_rows(Profile profile) {
  // Built once, on the first call. C++ runs the initialisation of a function-local static only
  // once, even with concurrent callers, and the returned reference stays valid for the program's
  // life.
  static const std::vector<Row> ua1 = [] {
    std::vector<Row> rows = document_rule_rows();
    for (Row &row : structure_rule_rows()) {
      rows.push_back(std::move(row));
    }
    for (Row &row : font_rule_rows()) {
      rows.push_back(std::move(row));
    }
    // stable_sort keeps rows with equal clause and test number in the order they were appended.
    std::stable_sort(rows.begin(), rows.end(), profile_order);
    return rows;
  }();
  // Any profile other than ua1 gets the PDF/UA-2 rows.
  if (profile == Profile::ua1) {
    return ua1;
  }
  static const std::vector<Row> ua2 = [] {
    std::vector<Row> rows = ua2_rule_rows();
    // Only the PDF/UA-2 rows go through this sort, which uses ua2_clause_numbers.
    std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
      const auto pa = ua2_clause_numbers(a.def.clause), pb = ua2_clause_numbers(b.def.clause);
      return pa != pb ? pa < pb : a.def.test_number < b.def.test_number;
    });
    // The containment rows are appended after the sort, so they keep their own order and follow
    // every sorted row.
    for (Row &row : containment_rule_rows()) {
      rows.push_back(std::move(row));
    }
    return rows;
  }();
  return ua2;
}

} // namespace zelvora::validator
