#pragma once
// The engine's inner model: the objects the walk visits, the per-document facts the rules
// share, and the collector of one rule's checks. Internal to the validator.

#include "engine.hpp"
#include "pdf/decode_budget.hpp"
#include "pdf/document.hpp"
#include "pdf/font_facts.hpp"
#include "pdf/font_glyphs.hpp"
#include "pdf/role_map.hpp"
#include "xmp.hpp"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvora::validator {

using pdf::Document;
using pdf::Object;

// Collects the checks of one rule; failures beyond the display cap are only counted.
class Checks {
public:
  // `stored` counts the failures kept over all rules: beyond STORED_FAILURE_LIMIT a rule keeps
  // only its first one, so that a document with millions of faults yields a report of bounded
  // size.
  Checks(RuleOutcome &outcome, int cap, long long &stored)
      : outcome_(&outcome), cap_(cap), stored_(&stored) {}
  void pass() { ++outcome_->passed; }
  void fail(const std::string &context, const std::vector<std::optional<std::string>> &args = {});
  void check(bool ok, const std::string &context,
             const std::vector<std::optional<std::string>> &args = {}) {
    ok ? pass() : fail(context, args);
  }

private:
  RuleOutcome *outcome_;
  int cap_;
  long long *stored_;
};

inline constexpr long long STORED_FAILURE_LIMIT = 10000;

// How often each form XObject is invoked and whether its own content carries MCIDs.
struct FormUse {
  long long invocations = 0;
  bool has_mcid = false;
};

// Facts of the whole document, read once and shared by the rules.
struct Context {
  Context(const Document &document, std::string header_line)
      : doc(document), header(std::move(header_line)), catalog(document.catalog()) {}

  const Document &doc;
  Profile profile = Profile::ua1;
  std::string header; // first line of the file
  Object catalog;
  std::optional<std::string> catalog_lang; // the catalog's /Lang when it is a string

  // Parent tree entries (struct parent key -> value), read on first use.
  const std::map<long long, Object> &parent_tree() const;
  const pdf::RoleMap &roles() const;
  // The structure element an annotation belongs to (through /StructParent); null when none.
  Object enclosing_element(const Object &annot) const;

  std::map<int, FormUse> forms; // by object number, filled by the walk's content pass
  // Pages whose content was left out because a stream is past its decoding budget, one
  // German text each.
  std::vector<std::string> left_out;
  pdf::DecodeGuard &decode_guard() const {
    if (!decode_guard_) {
      decode_guard_ = std::make_unique<pdf::DecodeGuard>(doc);
    }
    return *decode_guard_;
  }

  // The glyph facts of a font (an indirect font dictionary); null when they cannot be read.
  pdf::FontGlyphs *font_glyphs(const Object &font) const;
  // The cmap subtables of a TrueType font's embedded program, read once per font; nothing
  // without a readable program.
  const std::optional<pdf::TrueTypeCmaps> &truetype_cmaps(const Object &font) const;
  XmpPacket xmp; // the catalog's metadata, read by the walk

  // Table cells, filled when the walk reaches their table (before the cells).
  struct CellFacts {
    bool intersects = false;                  // overlaps another cell after row and column spans
    bool header_findable = false;             // a TH shares its row or column
    bool has_headers = false;                 // a non-empty Headers attribute
    std::vector<std::string> unknown_headers; // Headers entries naming no TH of the table
  };
  std::map<std::pair<int, int>, CellFacts> cells; // by object number and generation
  std::map<std::string, long long> note_ids;      // ID of every Note element, with its count
  struct TableShape {
    int wrong_row = -1; // first row (0-based) covering another number of columns than row 0
    int first_row_columns = 0, wrong_row_columns = 0;
    int wrong_column = -1;          // first column covering another number of rows than column 0
    int group_crossing_column = -1; // a cell whose row span leaves its THead, TBody or TFoot
  };
  std::map<std::pair<int, int>, TableShape> tables; // by object number and generation

  // PDF/UA-2.
  // The indirect entries of each element's /Ref, by element.
  std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> refs;
  bool oc_configs = false; // /OCProperties has a /Configs entry holding a dictionary
  // The standard type an element reaches through the namespaces ("MathML" for MathML types).
  std::optional<std::string> namespaced_standard(const Object &element) const;
  // The element itself or an ancestor has the standard type Artifact.
  bool inside_artifact_element(const Object &element) const;
  // Links with a structure destination, by enclosing element: the first target seen.
  mutable std::map<std::pair<int, int>, std::pair<int, int>> link_targets;
  // A file specification listed in the catalog's /EmbeddedFiles name tree.
  bool embedded_file_spec(const Object &spec) const;

private:
  mutable std::unique_ptr<pdf::DecodeGuard> decode_guard_;
  mutable std::unique_ptr<pdf::FontGlyphReader> glyph_reader_;
  mutable std::map<std::pair<int, int>, std::optional<pdf::TrueTypeCmaps>> truetype_cmaps_;
  mutable bool glyph_reader_tried_ = false;
  mutable std::optional<std::map<long long, Object>> parent_tree_;
  mutable std::optional<pdf::RoleMap> roles_;
  mutable std::optional<std::set<std::pair<int, int>>> embedded_specs_;
};

// A structure element as the rules see it.
struct ElementFacts {
  std::string raw;                     // /S as written
  std::optional<std::string> standard; // the standard type it is or maps to; none when neither
  bool role_cycle = false;             // the role map loops before reaching a standard type
  std::optional<std::string> remapped_standard; // a standard type on its way that is remapped
  std::optional<std::string> parent_standard;   // of the enclosing element
  std::vector<std::string> kid_types; // standard types of the kid elements (raw when none)
  size_t kid_count = 0;               // every kid: elements, content, object references
  std::vector<Object> objr_kids;      // the objects that object-reference kids point at
  std::optional<std::string> lang;    // own /Lang or the nearest ancestor's
  // Document order: what the walk had seen before this element.
  int previous_heading_level = 0; // of the last H1–H6, 0 before the first
  bool h_seen_before = false;
  bool hn_seen_before = false;
};

// How the PDF/UA-2 rules see a structure element or the structure tree root: types resolved
// through the namespaces, Div, Part and NonStruct passed through. Filled for PDF/UA-2 only.
struct NamespaceFacts {
  pdf::NamespacedRole role;            // elements: own type and the way to a standard type
  std::optional<std::string> standard; // the standard type's name; "MathML" for MathML types
  // The nearest ancestor element that is not Div, Part or NonStruct; none below the root.
  std::optional<std::string> parent_standard;
  bool root_kid = false; // a kid of the structure tree root itself
  // Kid elements' standard types, Div, Part and NonStruct replaced by their own kids; kids
  // without a standard type left out.
  std::vector<std::string> kid_standard_types;
  std::vector<std::string> kid_namespaces; // the namespace URI of each of those types
  // An MCID, a marked-content or an object reference among the kids, also through Div, Part
  // and NonStruct.
  bool has_content_items = false;
};

// A content item or a marked-content sequence of a page's content.
struct ContentFacts {
  const char *kind = "";        // "text", "path", "image", "shading", "marked"
  std::string tag;              // marked: the tag
  bool tagged = false;          // item: inside a sequence with an MCID; marked: has an MCID itself
  bool artifact = false;        // item: inside an Artifact sequence; marked: is one
  bool inside_tagged = false;   // marked: an enclosing sequence has an MCID
  bool inside_artifact = false; // marked: an enclosing sequence is an Artifact
  std::string parent_key;       // marked: "12 0 obj" of the structure element concerned
  bool has_actual_text = false, has_alt = false, has_expansion = false; // marked: properties
  std::optional<std::string> lang; // the language in force (marked content or structure)
};

// One object of the walk. `types[0]` is its object type; the further entries name more
// general types whose rules apply as well (a link annotation is an annotation, every
// structure element a PDStructElem).
struct Node {
  std::array<const char *, 4> types{};
  Object object;
  std::string context;
  Object page;                                // annotations: their page
  std::string value;                          // CosLang: the language value
  const XmpPacket *xmp = nullptr;             // XMP objects
  size_t index = 0;                           // XMPLangAlt: which alternative array
  const ElementFacts *element = nullptr;      // structure elements
  const NamespaceFacts *namespaced = nullptr; // PDF/UA-2: structure elements and the tree root
  const ContentFacts *content = nullptr;      // content items and marked content
  int rendering_mode = 0; // fonts and glyphs: the text rendering mode (Tr) of their (first) use
  pdf::FontGlyphs *font_glyphs = nullptr; // Type 1 and CID fonts: their program's facts
  const pdf::GlyphFacts *glyph = nullptr; // glyphs
  const std::function<std::string()> *glyph_context = nullptr; // glyphs: makes their context
  // PDF/UA-2 glyphs: an enclosing marked-content sequence or the structure element of its MCID
  // has ActualText or Alt.
  bool glyph_alternative = false;
};

using RuleCheck = std::function<void(const Context &, const Node &, Checks &)>;

struct Row {
  RuleDef def;
  RuleCheck check;
  bool deferred = false; // evaluated after the walk, on the objects it collected
};

// Every rule of the profile, in profile order.
const std::vector<Row> &rule_rows(Profile profile = Profile::ua1);
std::vector<Row> structure_rule_rows();
std::vector<Row> font_rule_rows();
// PDF/UA-2: its own rules and the containment rules.
std::vector<Row> ua2_rule_rows();
std::vector<Row> containment_rule_rows();

// Visits every object the rules are written for, depth first from the document, each
// indirect object once (at its first path). Fills `context.forms` on the way.
void walk_document(Context &context, const std::function<void(const Node &)> &visit);

std::string object_id(const Object &o, const std::string &type);
bool has_text(const Object &value);

} // namespace zelvora::validator
