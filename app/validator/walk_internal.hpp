#pragma once
// The walk of a document for the rule engine, shared by the files that visit one family of
// objects each: walk.cpp (the document and its document-level objects), walk_pages.cpp
// (pages, annotations, XObjects, content), walk_fonts.cpp (fonts, glyphs, CMaps) and
// walk_structure.cpp (the structure tree and tables).

#include "model.hpp"
#include "pdf/content_scan.hpp"
#include "pdf/text_decode.hpp"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace zelvora::validator::walking {

// Caps that keep a hostile file's walk bounded; real documents stay far below them.
inline constexpr size_t kMaxOutlineItems = 100000;
inline constexpr size_t kMaxFields = 100000;
inline constexpr int kMaxFieldDepth = 32;
inline constexpr size_t kMaxElements = 1000000;
inline constexpr int kMaxElementDepth = 1000;
inline constexpr size_t kMaxForms = 100000;
inline constexpr size_t kMaxContentBytes = 256u << 20;
inline constexpr int kMaxActionChain = 64;
inline constexpr int kMaxXObjectLevels = 17;

const std::set<std::string, std::less<>> &standard_types();
// The type word of a structure element in a context path.
std::string element_type_word(const std::string &standard);
std::string annot_type(const Object &annot);
bool is_markup_annot(const Object &annot);
std::string namespaced_annot_type(const Object &annot);
// A text string as UTF-8 (UTF-16 with byte order mark or PDFDocEncoding).
std::optional<std::string> string_value(const Object &o);

class Walker {
public:
  Walker(Context &c, const std::function<void(const Node &)> &visit) : c_(c), visit_(visit) {}

  void run();

private:
  Node make(const char *type, std::string context, Object object = Object()) {
    Node n;
    n.types[0] = type;
    n.context = std::move(context);
    n.object = std::move(object);
    return n;
  }

  void emit(const Node &n) { visit_(n); }

  // False when the indirect object was visited before as this type.
  bool first_visit(const Object &o, const char *type) {
    if (!o.is_indirect()) {
      return true;
    }
    return seen_.emplace(o.objnum(), o.gen(), type).second;
  }

  void lang(const std::string &value, const std::string &context) {
    Node n = make("CosLang", context);
    if (c_.profile == Profile::ua2) {
      n.types[1] = "CosTextString"; // a language is a text string too
    }
    n.value = value;
    emit(n);
  }

  // PDF/UA-2: a destination, and the GoTo actions of an action chain (/Next followed).
  void destination(const Object &dest, const std::string &path);
  void goto_actions(Object action, std::string path);

  // --- pages, annotations, XObjects, content ------------------------------------------------

  void pages(const std::string &doc);

  void annotation(const Object &page, const Object &annot, const std::string &path);

  // Rendition actions (and those chained by /Next) lead to media clips.
  void actions(Object action, std::string path);

  void rendition(const Object &r, const std::string &path, int depth);

  void xobjects(const Object &page, const std::string &context);

  static std::string page_content_data(const Object &page);

  // One open marked-content sequence.
  struct Marked {
    std::string tag;
    std::optional<long long> mcid;
    Object element;                  // the structure element its MCID belongs to
    std::optional<std::string> lang; // /Lang of its properties
    bool artifact = false;
    bool alternative = false; // its properties have ActualText or Alt
    size_t index = 0;         // position among its siblings, for the context
    size_t kids = 0;          // items inside so far
  };

  // The content of one page (and of the forms it draws, at every invocation, in the marked
  // content around the invocation).
  class PageContent;

  void content(const Object &page, const std::string &context);

  // --- fonts: reached through the text-showing operators that use them ------------------------

  static const char *font_type(const std::string &subtype);

  // `op_context` makes the operator's context; called only for a font not seen before.
  void font(const Object &dict, int rendering_mode, const std::function<std::string()> &op_context);

  // The glyphs a text-showing operator uses: one per font, code, rendering mode, marked-content
  // sequence and structure element, at its first use. MCIDs belong to their page, so the glyphs
  // of tagged content are told apart per page; untagged content once per document.
  void glyphs(const Object &font, int rendering_mode, std::string_view op,
              const std::vector<pdf::ContentOperand> &operands,
              const std::function<std::string()> &op_context, long long mcid, int element,
              bool alternative);

  void new_page() { page_glyphs_.clear(); }

  // The CMap of a Type 0 font: its name or embedded stream, and what the stream uses.
  void cmap(const Object &encoding, const std::string &path);

  // The language of a structure element: its own /Lang or the nearest ancestor's.
  std::optional<std::string> element_language(const Object &element);

  // --- document-level objects ------------------------------------------------------------------

  void metadata(const std::string &doc);

  void outlines(const std::string &doc);

  void acro_form(const std::string &doc);

  void field(const Object &f, const std::string &path, int depth, size_t &count);

  void oc_configs(const std::string &doc);

  void file_spec(const Object &spec, const std::string &path);

  void embedded_files(const std::string &doc);

  void encryption(const std::string &doc);

  // --- structure tree -------------------------------------------------------------------------

  // Where the role map leads a type: to the first standard type on the way (a standard type
  // stands for itself), through a loop, or nowhere.
  const pdf::StandardRole &role_facts(const std::string &raw);

  static std::string raw_type(const Object &element);

  static bool is_element(const Object &kid);

  static std::vector<Object> element_kids(const Object &owner);

  std::string standard_or_raw(const Object &element);

  // PDF/UA-2: the way of an element's type through the namespaces, and the name of the
  // standard type reached ("MathML" for a MathML type).
  const pdf::NamespacedRole &namespaced_role(const Object &element);
  std::optional<std::string> namespaced_standard(const Object &element);
  // The kids as the PDF/UA-2 rules see them (Div, Part and NonStruct replaced by their kids).
  void namespaced_kids(const Object &owner, NamespaceFacts &facts);

  // An attribute of the element's /A (a dictionary, or an array of dictionaries and revision
  // numbers) owned by `owner`.
  static Object attribute(const Object &element, std::string_view owner, std::string_view key);

  static std::pair<int, int> key_of(const Object &o) { return {o.objnum(), o.gen()}; }

  // Lays the table's cells out on a grid (row and column spans), as the header and overlap
  // rules need it, and records the facts of every cell.
  void table_cells(const Object &table);

  // Rows that cover a different number of columns than the first row, and columns that cover
  // a different number of rows than the first column.
  void table_shape(const Object &table, size_t row_count,
                   const std::map<std::pair<int, int>, size_t> &occupied);

  // The structure tree, pre-order; elements are visited once each.
  void structure(const std::string &doc);

  const char *intern(const std::string &type) { return type_names_.insert(type).first->c_str(); }

  Context &c_;
  const std::function<void(const Node &)> &visit_;
  std::set<std::tuple<int, int, std::string>> seen_;
  std::set<std::string> type_names_;
  struct GlyphKey {
    int font;
    unsigned code;
    int mode;
    long long mcid;
    int element;
    bool alternative; // PDF/UA-2 only; always false for PDF/UA-1
    bool operator==(const GlyphKey &) const = default;
  };
  struct GlyphKeyHash {
    size_t operator()(const GlyphKey &k) const {
      size_t h = std::hash<long long>()(k.mcid) ^ (k.alternative ? 0x9e3779b9u : 0u);
      for (const long long part :
           {static_cast<long long>(k.font), static_cast<long long>(k.code),
            static_cast<long long>(k.mode), static_cast<long long>(k.element)}) {
        h = h * 1000003u ^ std::hash<long long>()(part);
      }
      return h;
    }
  };
  std::unordered_set<GlyphKey, GlyphKeyHash> page_glyphs_, untagged_glyphs_;
  std::vector<const std::string *> shown_;
  std::vector<const pdf::GlyphFacts *> facts_;
  std::map<std::string, pdf::StandardRole> roles_;
  std::map<std::pair<std::string, std::string>, pdf::NamespacedRole> namespaced_roles_;
  std::map<std::pair<int, int>, std::optional<std::string>> element_langs_;
};

} // namespace zelvora::validator::walking
