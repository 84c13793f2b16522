#include "model.hpp"

#include "pdf/content_scan.hpp"
#include "pdf/text_decode.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

namespace zelvora::validator {

namespace {

// Caps that keep a hostile file's walk bounded; real documents stay far below them.
constexpr size_t kMaxOutlineItems = 100000;
constexpr size_t kMaxFields = 100000;
constexpr int kMaxFieldDepth = 32;
constexpr size_t kMaxElements = 1000000;
constexpr int kMaxElementDepth = 1000;
constexpr size_t kMaxForms = 100000;
constexpr size_t kMaxContentBytes = 256u << 20;
constexpr int kMaxActionChain = 64;
constexpr int kMaxXObjectLevels = 17;

const std::set<std::string, std::less<>> &standard_types() {
  static const std::set<std::string, std::less<>> types = {
      "Document", "Part",    "Art",   "Sect",      "Div",     "BlockQuote", "Caption",
      "TOC",      "TOCI",    "Index", "NonStruct", "Private", "P",          "H",
      "H1",       "H2",      "H3",    "H4",        "H5",      "H6",         "L",
      "LI",       "Lbl",     "LBody", "Table",     "TR",      "TH",         "TD",
      "THead",    "TBody",   "TFoot", "Span",      "Quote",   "Note",       "Reference",
      "BibEntry", "Code",    "Link",  "Annot",     "Ruby",    "RB",         "RT",
      "RP",       "Warichu", "WT",    "WP",        "Figure",  "Formula",    "Form"};
  return types;
}

// The type word of a structure element in a context path.
std::string element_type_word(const std::string &standard) {
  if (standard.size() == 2 && standard[0] == 'H' && standard[1] >= '1' && standard[1] <= '6') {
    return "SEHn";
  }
  return standard_types().count(standard) ? "SE" + standard : "SENonStandard";
}

std::string annot_type(const Object &annot) {
  const std::string subtype = annot.get("Subtype").name();
  if (subtype == "Link" || subtype == "Widget" || subtype == "TrapNet" ||
      subtype == "PrinterMark") {
    return "PD" + subtype + "Annot";
  }
  return "PDAnnot";
}

// A text string as UTF-8 (UTF-16 with byte order mark or PDFDocEncoding).
std::optional<std::string> string_value(const Object &o) {
  return o.is_string() ? std::optional(o.text()) : std::nullopt;
}

class Walker {
public:
  Walker(Context &c, const std::function<void(const Node &)> &visit) : c_(c), visit_(visit) {}

  void run() {
    emit(make("CosDocument", "root"));
    const std::string doc = "root/document[0]";
    emit(make("PDDocument", doc, c_.catalog));
    if (c_.catalog_lang) {
      lang(*c_.catalog_lang, doc + "/Lang[0]");
    }
    pages(doc);
    metadata(doc);
    outlines(doc);
    acro_form(doc);
    oc_configs(doc);
    embedded_files(doc);
    encryption(doc);
    structure(doc);
  }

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
    n.value = value;
    emit(n);
  }

  // --- pages, annotations, XObjects, content ------------------------------------------------

  void pages(const std::string &doc) {
    for (int p = 0; p < c_.doc.page_count(); ++p) {
      const Object page = c_.doc.page(p + 1);
      if (!first_visit(page, "PDPage")) {
        continue;
      }
      const std::string context =
          doc + "/pages[" + std::to_string(p) + "]" + object_id(page, "PDPage");
      emit(make("PDPage", context, page));
      new_page();
      const Object annots = page.get("Annots");
      for (size_t i = 0; i < annots.size(); ++i) {
        annotation(page, annots.at(i), context + "/annots[" + std::to_string(i) + "]");
      }
      xobjects(page, context);
      content(page, context);
    }
  }

  void annotation(const Object &page, const Object &annot, const std::string &path) {
    if (!annot.is_dict()) {
      return;
    }
    const std::string type = annot_type(annot);
    const char *type_word = intern(type);
    if (!first_visit(annot, type_word)) {
      return;
    }
    Node n = make(type_word, path + object_id(annot, type), annot);
    if (type != "PDAnnot") {
      n.types[1] = "PDAnnot";
    }
    n.page = page;
    emit(n);
    const std::string subtype = annot.get("Subtype").name();
    if (subtype == "FileAttachment") {
      file_spec(annot.get("FS"), n.context + "/FS[0]");
    } else if (subtype == "Screen") {
      actions(annot.get("A"), n.context + "/A[0]");
    } else if (subtype == "Widget") {
      // The widget's field, which the form's /Fields may fail to list.
      const Object owner = annot.has("T") || annot.has("FT") ? annot : annot.get("Parent");
      size_t count = 0;
      field(owner, n.context + "/formField[0]", 0, count);
    }
  }

  // Rendition actions (and those chained by /Next) lead to media clips.
  void actions(Object action, std::string path) {
    for (int i = 0; i < kMaxActionChain && action.is_dict(); ++i) {
      if (action.get("S").name() == "Rendition") {
        rendition(action.get("R"), path + "/R[0]", 0);
      }
      const Object next = action.get("Next");
      action = next.is_array() ? next.at(0) : next;
      path += "/Next[0]";
    }
  }

  void rendition(const Object &r, const std::string &path, int depth) {
    if (!r.is_dict() || depth > 8) {
      return;
    }
    const std::string kind = r.get("S").name();
    if (kind == "MR") {
      const Object clip = r.get("C");
      if (clip.is_dict() && clip.get("S").name() == "MCD" && first_visit(clip, "PDMediaClip")) {
        emit(make("PDMediaClip", path + "/C[0]" + object_id(clip, "PDMediaClip"), clip));
      }
    } else if (kind == "SR") {
      const Object list = r.get("R").is_array() ? r.get("R") : Object();
      for (size_t i = 0; i < list.size(); ++i) {
        rendition(list.at(i), path + "/R[" + std::to_string(i) + "]", depth + 1);
      }
      if (r.get("R").is_dict()) {
        rendition(r.get("R"), path + "/R[0]", depth + 1);
      }
    }
  }

  void xobjects(const Object &page, const std::string &context) {
    pdf::for_each_xobject(
        page.get("Resources"), kMaxXObjectLevels,
        [&](const std::string &name, const Object &x, int) {
          if (x.get("Subtype").name() == "Form" && first_visit(x, "PDXForm")) {
            emit(make("PDXForm", context + "/XObject[" + name + "]" + object_id(x, "PDXForm"), x));
          }
          return true;
        });
  }

  static std::string page_content_data(const Object &page) {
    std::string data;
    for (const Object &part : page.get("Contents").as_list()) {
      if (data.size() >= kMaxContentBytes) {
        break;
      }
      if (auto bytes = part.stream_data(kMaxContentBytes - data.size())) {
        data += *bytes;
        data += '\n';
      }
    }
    return data;
  }

  // One open marked-content sequence.
  struct Marked {
    std::string tag;
    std::optional<long long> mcid;
    Object element;                  // the structure element its MCID belongs to
    std::optional<std::string> lang; // /Lang of its properties
    bool artifact = false;
    size_t index = 0; // position among its siblings, for the context
    size_t kids = 0;  // items inside so far
  };

  // The content of one page (and of the forms it draws, at every invocation, in the marked
  // content around the invocation).
  class PageContent {
  public:
    PageContent(Walker &w, const Object &page, const std::string &context)
        : w_(w), context_(context) {
      const Object first = page.get("Contents").as_list().empty()
                               ? Object()
                               : page.get("Contents").as_list().front();
      stream_path_ = context + "/contentStream[0]" + object_id(first, "PDSemanticContentStream");
      run(page_content_data(page), page.get("Resources"), page.get("StructParents").as_int(), 0, 0);
    }

  private:
    static constexpr int kMaxFormDepth = 12;
    static constexpr size_t kMaxOperators = 50'000'000;

    std::string path() const {
      std::string out = stream_path_;
      bool top = true;
      for (const Marked &m : stack_) {
        out += (top ? "/content[" : "/contentItem[") + std::to_string(m.index) + "]";
        if (m.mcid) {
          out += "{mcid:" + std::to_string(*m.mcid) + "}";
        }
        top = false;
      }
      return out;
    }

    size_t next_index() { return stack_.empty() ? top_items_++ : stack_.back().kids++; }

    const Marked *innermost_tagged() const {
      for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (it->mcid) {
          return &*it;
        }
      }
      return nullptr;
    }

    bool in_artifact() const {
      return std::any_of(stack_.begin(), stack_.end(), [](const Marked &m) { return m.artifact; });
    }

    // The language of content here: the innermost /Lang of a sequence, else that of the
    // structure element of the innermost tagged sequence (or its ancestors).
    std::optional<std::string> language() const {
      for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
        if (it->lang) {
          return it->lang;
        }
        if (it->mcid) {
          return w_.element_language(it->element);
        }
      }
      return std::nullopt;
    }

    static std::string key_text(const Object &element) {
      return element.is_indirect()
                 ? std::to_string(element.objnum()) + " " + std::to_string(element.gen()) + " obj"
                 : "null";
    }

    void item(const char *kind, bool text) {
      Node n = w_.make("SESimpleContentItem",
                       path() + "/contentItem[" + std::to_string(next_index()) + "]");
      n.types[1] = text ? "SETextItem" : nullptr;
      ContentFacts facts;
      facts.kind = kind;
      // Real content: the innermost MCID belongs to a structure element through the parent
      // tree (an MCID nobody claims is read by no assistive technology).
      const Marked *tagged = innermost_tagged();
      facts.tagged = tagged != nullptr && tagged->element.is_dict();
      facts.artifact = in_artifact();
      facts.lang = language();
      n.content = &facts;
      w_.emit(n);
    }

    void begin(const std::string &tag, const pdf::ContentOperand *props, const Object &named_props,
               const Object &parent_array) {
      Marked m;
      m.tag = tag;
      m.artifact = tag == "Artifact";
      m.index = next_index();
      std::optional<std::string> actual, alt, expansion;
      const auto text_of = [&](const char *key) -> std::optional<std::string> {
        if (props) {
          const auto *v = props->find(key);
          if (v && v->kind == pdf::ContentOperand::Kind::string) {
            return pdf::decode_pdf_bytes(v->text);
          }
          return std::nullopt;
        }
        return string_value(named_props.get(key));
      };
      if (props) {
        if (const auto *v = props->find("MCID");
            v && v->kind == pdf::ContentOperand::Kind::integer) {
          m.mcid = std::stoll(v->text);
        }
      } else if (named_props.is_dict()) {
        m.mcid = named_props.get("MCID").as_int();
      }
      m.lang = text_of("Lang");
      actual = text_of("ActualText");
      alt = text_of("Alt");
      expansion = text_of("E");
      if (m.mcid && parent_array.is_array() && *m.mcid >= 0 &&
          static_cast<size_t>(*m.mcid) < parent_array.size()) {
        m.element = parent_array.at(static_cast<size_t>(*m.mcid));
      }
      if (m.mcid && form_ != 0) {
        w_.c_.forms[form_].has_mcid = true;
      }
      const Marked *outer_tagged = innermost_tagged();
      const bool inside_tagged = outer_tagged != nullptr;
      const std::string parent_key = key_text(m.mcid         ? m.element
                                              : outer_tagged ? outer_tagged->element
                                                             : Object());
      const bool outer_artifact = in_artifact();
      stack_.push_back(m); // invalidates outer_tagged
      const std::string here = path();

      Node n = w_.make("SEMarkedContent", here);
      ContentFacts facts;
      facts.kind = "marked";
      facts.tag = tag;
      facts.artifact = m.artifact;
      facts.tagged = m.mcid.has_value();
      facts.inside_tagged = inside_tagged;
      facts.inside_artifact = outer_artifact;
      facts.parent_key = parent_key;
      facts.has_actual_text = actual.has_value();
      facts.has_alt = alt.has_value();
      facts.has_expansion = expansion.has_value();
      facts.lang = language();
      n.content = &facts;
      w_.emit(n);
      if (m.lang) {
        w_.lang(*m.lang, here + "/Lang[0]");
      }
    }

    void run(const std::string &data, const Object &resources,
             std::optional<long long> struct_parents, int form, int depth) {
      const Object xobjects = resources.get("XObject");
      const Object properties = resources.get("Properties");
      Object parent_array;
      if (struct_parents) {
        const auto &tree = w_.c_.parent_tree();
        if (const auto it = tree.find(*struct_parents); it != tree.end()) {
          parent_array = it->second;
        }
      }
      const int outer_form = form_;
      form_ = form;
      const size_t outer_depth = stack_.size();
      const size_t outer_states = text_states_.size();
      size_t operator_index = 0;
      pdf::scan_content(
          data, [&](std::string_view op, const std::vector<pdf::ContentOperand> &operands) {
            if (++operators_ > kMaxOperators) {
              return false;
            }
            ++operator_index;
            if (op == "BDC" || op == "BMC") {
              const size_t tag_at = op == "BMC" ? 1 : 2;
              const std::string tag =
                  operands.size() >= tag_at ? operands[operands.size() - tag_at].text : "";
              const pdf::ContentOperand *props = nullptr;
              Object named;
              if (op == "BDC" && operands.size() >= 2) {
                const auto &last = operands.back();
                if (last.kind == pdf::ContentOperand::Kind::dict) {
                  props = &last;
                } else if (last.kind == pdf::ContentOperand::Kind::name) {
                  named = properties.get(last.text);
                }
              }
              begin(tag, props, named, parent_array);
            } else if (op == "EMC") {
              if (stack_.size() > outer_depth) {
                stack_.pop_back();
              }
            } else if (op == "q") {
              text_states_.push_back(text_);
            } else if (op == "Q") {
              if (text_states_.size() > outer_states) {
                text_ = text_states_.back();
                text_states_.pop_back();
              }
            } else if (op == "Tf" && operands.size() >= 2 &&
                       operands[operands.size() - 2].kind == pdf::ContentOperand::Kind::name) {
              text_.font = resources.get("Font").get(operands[operands.size() - 2].text);
            } else if (op == "Tr" && !operands.empty() &&
                       operands.back().kind == pdf::ContentOperand::Kind::integer) {
              text_.rendering_mode = std::stoi(operands.back().text);
            } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
              if (text_.font.is_dict()) {
                const auto op_context = [&] {
                  return stream_path_ + "/operators[" + std::to_string(operator_index) + "]";
                };
                w_.font(text_.font, text_.rendering_mode, op_context);
                const Marked *tagged = innermost_tagged();
                w_.glyphs(text_.font, text_.rendering_mode, op, operands, op_context,
                          tagged ? *tagged->mcid : -1,
                          tagged && tagged->element.is_indirect() ? tagged->element.objnum() : 0);
              }
              item("text", true);
            } else if (op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" ||
                       op == "B" || op == "B*" || op == "b" || op == "b*") {
              item("path", false);
            } else if (op == "sh") {
              item("shading", false);
            } else if (op == "ID") {
              item("image", false);
            } else if (op == "Do" && !operands.empty() &&
                       operands.back().kind == pdf::ContentOperand::Kind::name) {
              const Object x = xobjects.get(operands.back().text);
              const std::string subtype = x.get("Subtype").name();
              if (subtype == "Image") {
                item("image", false);
              } else if (subtype == "Form" && x.is_stream()) {
                form_invoked(x, resources, depth);
              }
            }
            return true;
          });
      while (stack_.size() > outer_depth) {
        stack_.pop_back(); // sequences left open at the end of a stream end with it
      }
      text_states_.resize(std::min(text_states_.size(), outer_states));
      form_ = outer_form;
    }

    void form_invoked(const Object &x, const Object &resources, int depth) {
      if (x.is_indirect()) {
        ++w_.c_.forms[x.objnum()].invocations;
      }
      if (depth >= kMaxFormDepth ||
          (x.is_indirect() && std::count(active_.begin(), active_.end(), x.objnum()))) {
        return; // too deep, or a form that draws itself
      }
      const Object own = x.get("Resources");
      const TextState saved = text_; // a form runs in a saved graphics state
      active_.push_back(x.objnum());
      run(x.stream_data(kMaxContentBytes).value_or(std::string()), own.is_dict() ? own : resources,
          x.get("StructParents").as_int(), x.is_indirect() ? x.objnum() : 0, depth + 1);
      active_.pop_back();
      text_ = saved;
    }

    // The text state that the font rules need: the font set by Tf and the rendering mode.
    struct TextState {
      Object font;
      int rendering_mode = 0;
    };

    Walker &w_;
    std::string context_;
    std::string stream_path_;
    TextState text_;
    std::vector<TextState> text_states_; // saved by q, restored by Q
    std::vector<Marked> stack_;
    std::vector<int> active_;
    size_t top_items_ = 0;
    size_t operators_ = 0;
    int form_ = 0;
  };

  void content(const Object &page, const std::string &context) {
    PageContent(*this, page, context);
  }

  // --- fonts: reached through the text-showing operators that use them ------------------------

  static const char *font_type(const std::string &subtype) {
    if (subtype == "Type0") {
      return "PDType0Font";
    }
    if (subtype == "TrueType") {
      return "PDTrueTypeFont";
    }
    if (subtype == "Type1" || subtype == "MMType1") {
      return "PDType1Font";
    }
    if (subtype == "Type3") {
      return "PDType3Font";
    }
    if (subtype == "CIDFontType0" || subtype == "CIDFontType2") {
      return "PDCIDFont";
    }
    return "PDFont";
  }

  // `op_context` makes the operator's context; called only for a font not seen before.
  void font(const Object &dict, int rendering_mode,
            const std::function<std::string()> &op_context) {
    const std::string subtype = dict.get("Subtype").name();
    const char *type = font_type(subtype);
    if (!first_visit(dict, type)) {
      return;
    }
    Node n = make(type, op_context() + "/font[0]" + object_id(dict, type), dict);
    if (std::string_view(type) != "PDFont") {
      n.types[1] = "PDFont";
    }
    n.rendering_mode = rendering_mode;
    if (subtype == "Type1" || subtype == "MMType1") {
      n.font_glyphs = c_.font_glyphs(dict);
    }
    emit(n);
    if (subtype == "TrueType") {
      const Object program = dict.get("FontDescriptor").get("FontFile2");
      if (program.is_stream()) {
        Node p = make("TrueTypeFontProgram",
                      n.context + "/fontFile[0]" + object_id(program, "TrueTypeFontProgram"), dict);
        emit(p);
      }
    } else if (subtype == "Type0") {
      const Object descendants = dict.get("DescendantFonts");
      const Object cid = descendants.is_array() ? descendants.at(0) : descendants;
      if (cid.is_dict() && first_visit(cid, "PDCIDFont")) {
        Node c =
            make("PDCIDFont", n.context + "/DescendantFonts[0]" + object_id(cid, "PDCIDFont"), cid);
        c.types[1] = "PDFont";
        c.rendering_mode = rendering_mode;
        c.font_glyphs = c_.font_glyphs(dict); // read through the Type 0 font
        emit(c);
      }
      cmap(dict.get("Encoding"), n.context + "/Encoding[0]");
    }
  }

  // The glyphs a text-showing operator uses: one per font, code, rendering mode, marked-content
  // sequence and structure element, at its first use. MCIDs belong to their page, so the glyphs
  // of tagged content are told apart per page; untagged content once per document.
  void glyphs(const Object &font, int rendering_mode, std::string_view op,
              const std::vector<pdf::ContentOperand> &operands,
              const std::function<std::string()> &op_context, long long mcid, int element) {
    if (operands.empty()) {
      return;
    }
    pdf::FontGlyphs *reader = c_.font_glyphs(font);
    if (!reader) {
      return;
    }
    const pdf::ContentOperand &last = operands.back();
    shown_.clear();
    if (op == "TJ" && last.kind == pdf::ContentOperand::Kind::array) {
      for (const auto &item : last.items) {
        if (item.kind == pdf::ContentOperand::Kind::string) {
          shown_.push_back(&item.text);
        }
      }
    } else if (last.kind == pdf::ContentOperand::Kind::string) {
      shown_.push_back(&last.text);
    }
    size_t index = 0;
    auto &seen = mcid < 0 ? untagged_glyphs_ : page_glyphs_;
    for (const std::string *bytes : shown_) {
      reader->glyphs(*bytes, facts_);
      for (const pdf::GlyphFacts *g : facts_) {
        const GlyphKey key{font.objnum(), g->code, rendering_mode, mcid, element};
        if (seen.insert(key).second) {
          // Contexts are long and only a failing check reads one: made on demand.
          const std::function<std::string()> context = [&, g, index] {
            const std::string name = font.get("BaseFont").name();
            return op_context() + "/usedGlyphs[" + std::to_string(index) + "](" + name + " " +
                   name + " " + std::to_string(g->code) + " " + std::to_string(rendering_mode) +
                   " " + std::to_string(mcid < 0 ? 0 : mcid) + " " + std::to_string(element) +
                   " true)";
          };
          Node n = make("Glyph", "", font);
          n.rendering_mode = rendering_mode;
          n.glyph = g;
          n.glyph_context = &context;
          emit(n);
        }
        ++index;
      }
    }
  }

  void new_page() { page_glyphs_.clear(); }

  // The CMap of a Type 0 font: its name or embedded stream, and what the stream uses.
  void cmap(const Object &encoding, const std::string &path) {
    if (!encoding.is_name() && !encoding.is_stream()) {
      return;
    }
    if (!first_visit(encoding, "PDCMap")) {
      return;
    }
    Node n = make("PDCMap", path + object_id(encoding, "PDCMap"), encoding);
    emit(n);
    if (!encoding.is_stream()) {
      return;
    }
    emit(make("CMapFile", n.context + "/embeddedFile[0]", encoding));
    const Object use = encoding.get("UseCMap");
    if (use.is_name() || use.is_stream()) {
      emit(make("PDReferencedCMap", n.context + "/UseCMap[0]" + object_id(use, "PDReferencedCMap"),
                use));
    } else if (const auto data = encoding.stream_data(1u << 20)) {
      // "/Name usecmap" inside the program.
      if (const size_t at = data->find("usecmap"); at != std::string::npos) {
        const size_t slash = data->rfind('/', at);
        if (slash != std::string::npos) {
          std::string name = data->substr(slash + 1, at - slash - 1);
          while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) {
            name.pop_back();
          }
          Node r = make("PDReferencedCMap", n.context + "/UseCMap[0]");
          r.value = name;
          emit(r);
        }
      }
    }
  }

  // The language of a structure element: its own /Lang or the nearest ancestor's.
  std::optional<std::string> element_language(const Object &element) {
    if (!element.is_dict()) {
      return std::nullopt;
    }
    const std::pair<int, int> key{element.objnum(), element.gen()};
    if (element.is_indirect()) {
      if (const auto it = element_langs_.find(key); it != element_langs_.end()) {
        return it->second;
      }
    }
    std::optional<std::string> found;
    Object e = element;
    for (int depth = 0; depth < 1000 && e.is_dict() && !e.has_type("StructTreeRoot");
         ++depth, e = e.get("P")) {
      if (const Object lang = e.get("Lang"); lang.is_string()) {
        found = lang.text();
        break;
      }
    }
    if (element.is_indirect()) {
      element_langs_.emplace(key, found);
    }
    return found;
  }

  // --- document-level objects ------------------------------------------------------------------

  void metadata(const std::string &doc) {
    const Object stream = c_.catalog.get("Metadata");
    if (!stream.is_stream()) {
      return;
    }
    const std::string path =
        doc + "/metadata[0]" + object_id(stream, "PDMetadata") + "/XMPPackage[0]";
    c_.xmp = read_xmp(stream.stream_data(MAX_XMP_BYTES).value_or(std::string()));
    Node package = make("MainXMPPackage", path, stream);
    package.xmp = &c_.xmp;
    emit(package);
    if (c_.xmp.has_pdfuaid) {
      Node id = make("PDFUAIdentification", path + "/PDFUAIdentification[0]", stream);
      id.xmp = &c_.xmp;
      emit(id);
    }
    for (size_t i = 0; i < c_.xmp.lang_alts.size(); ++i) {
      Node alt = make("XMPLangAlt",
                      path + "/Properties[" + std::to_string(i) + "](" +
                          c_.xmp.lang_alts[i].property + ")",
                      stream);
      alt.xmp = &c_.xmp;
      alt.index = i;
      emit(alt);
    }
  }

  void outlines(const std::string &doc) {
    // Items in reading order (children after their parent), each once; a chain that loops
    // back ends there.
    std::unordered_set<int> seen;
    const auto siblings = [&](const Object &first) {
      std::vector<Object> items;
      std::unordered_set<int> chain;
      for (Object item = first; item.is_dict() && items.size() < kMaxOutlineItems;
           item = item.get("Next")) {
        if (item.is_indirect() &&
            (seen.count(item.objnum()) || !chain.insert(item.objnum()).second)) {
          break;
        }
        items.push_back(item);
      }
      return items;
    };
    std::vector<Object> stack = siblings(c_.catalog.get("Outlines").get("First"));
    std::reverse(stack.begin(), stack.end());
    size_t index = 0;
    while (!stack.empty() && index < kMaxOutlineItems) {
      const Object item = stack.back();
      stack.pop_back();
      if (item.is_indirect() && !seen.insert(item.objnum()).second) {
        continue;
      }
      emit(make("PDOutline",
                doc + "/Outlines[" + std::to_string(index++) + "]" + object_id(item, "PDOutline"),
                item));
      const std::vector<Object> kids = siblings(item.get("First"));
      stack.insert(stack.end(), kids.rbegin(), kids.rend());
    }
  }

  void acro_form(const std::string &doc) {
    const Object form = c_.catalog.get("AcroForm");
    if (!form.is_dict()) {
      return;
    }
    const std::string path = doc + "/AcroForm[0]" + object_id(form, "PDAcroForm");
    emit(make("PDAcroForm", path, form));
    const Object fields = form.get("Fields");
    size_t count = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
      field(fields.at(i), path + "/Fields[" + std::to_string(i) + "]", 0, count);
    }
  }

  void field(const Object &f, const std::string &path, int depth, size_t &count) {
    if (!f.is_dict() || depth > kMaxFieldDepth || ++count > kMaxFields ||
        !first_visit(f, "PDFormField")) {
      return;
    }
    emit(make("PDFormField", path + object_id(f, "PDFormField"), f));
    const Object kids = f.get("Kids");
    for (size_t i = 0; i < kids.size(); ++i) {
      const Object kid = kids.at(i);
      // Kids without a partial name are the field's widgets, not fields of their own.
      if (kid.is_dict() && (kid.has("T") || kid.has("FT") || kid.has("Kids"))) {
        field(kid, path + object_id(f, "PDFormField") + "/Kids[" + std::to_string(i) + "]",
              depth + 1, count);
      }
    }
  }

  void oc_configs(const std::string &doc) {
    const Object properties = c_.catalog.get("OCProperties");
    if (!properties.is_dict()) {
      return;
    }
    const std::string base = doc + "/OCProperties[0]";
    if (const Object d = properties.get("D"); d.is_dict()) {
      emit(make("PDOCConfig", base + "/D[0]", d));
    }
    const Object configs = properties.get("Configs");
    for (size_t i = 0; i < configs.size(); ++i) {
      if (const Object config = configs.at(i); config.is_dict()) {
        emit(make("PDOCConfig", base + "/Configs[" + std::to_string(i) + "]", config));
      }
    }
  }

  void file_spec(const Object &spec, const std::string &path) {
    if (spec.is_dict() && first_visit(spec, "CosFileSpecification")) {
      emit(make("CosFileSpecification", path + object_id(spec, "CosFileSpecification"), spec));
    }
  }

  void embedded_files(const std::string &doc) {
    size_t index = 0;
    pdf::for_each_name_tree_entry(
        c_.catalog.get("Names").get("EmbeddedFiles"), [&](const std::string &, const Object &spec) {
          file_spec(spec, doc + "/EmbeddedFiles[" + std::to_string(index++) + "]");
          return true;
        });
  }

  void encryption(const std::string &doc) {
    const Object encrypt = c_.doc.trailer().get("Encrypt");
    if (encrypt.is_dict()) {
      emit(make("PDEncryption", doc + "/encryption[0]", encrypt));
    }
  }

  // --- structure tree -------------------------------------------------------------------------

  // Where the role map leads a type: to the first standard type on the way (a standard type
  // stands for itself), through a loop, or nowhere.
  const pdf::StandardRole &role_facts(const std::string &raw) {
    const auto cached = roles_.find(raw);
    if (cached != roles_.end()) {
      return cached->second;
    }
    pdf::StandardRole facts = c_.roles().first_standard(
        raw, [](const std::string &name) { return standard_types().count(name) > 0; });
    return roles_.emplace(raw, std::move(facts)).first->second;
  }

  static std::string raw_type(const Object &element) {
    const auto s = element.get("S").name_or_string();
    return s ? pdf::clean_type_name(*s) : "";
  }

  static bool is_element(const Object &kid) {
    return kid.is_dict() && kid.has("S") && !kid.has_type("MCR") && !kid.has_type("OBJR");
  }

  static std::vector<Object> element_kids(const Object &owner) {
    std::vector<Object> kids;
    for (const Object &kid : owner.get("K").as_list()) {
      if (is_element(kid)) {
        kids.push_back(kid);
      }
    }
    return kids;
  }

  std::string standard_or_raw(const Object &element) {
    const std::string raw = raw_type(element);
    const pdf::StandardRole &facts = role_facts(raw);
    return facts.standard ? *facts.standard : raw;
  }

  // An attribute of the element's /A (a dictionary, or an array of dictionaries and revision
  // numbers) owned by `owner`.
  static Object attribute(const Object &element, std::string_view owner, std::string_view key) {
    for (const Object &a : element.get("A").as_list()) {
      if (a.is_dict() && a.get("O").name() == owner && a.has(key)) {
        return a.get(key);
      }
    }
    return Object();
  }

  static std::pair<int, int> key_of(const Object &o) { return {o.objnum(), o.gen()}; }

  // Lays the table's cells out on a grid (row and column spans), as the header and overlap
  // rules need it, and records the facts of every cell.
  void table_cells(const Object &table) {
    struct Cell {
      Object element;
      bool header = false;
      int row = 0, col = 0, rows = 1, cols = 1;
    };
    std::vector<std::vector<Object>> rows;
    const auto add_row = [&](const Object &tr) {
      std::vector<Object> cells;
      for (const Object &cell : element_kids(tr)) {
        const std::string type = standard_or_raw(cell);
        if (type == "TH" || type == "TD") {
          cells.push_back(cell);
        }
      }
      rows.push_back(std::move(cells));
    };
    for (const Object &kid : element_kids(table)) {
      const std::string type = standard_or_raw(kid);
      if (type == "TR") {
        add_row(kid);
      } else if (type == "THead" || type == "TBody" || type == "TFoot") {
        for (const Object &tr : element_kids(kid)) {
          if (standard_or_raw(tr) == "TR") {
            add_row(tr);
          }
        }
      }
    }
    constexpr int kMaxSpan = 1000;
    std::vector<Cell> cells;
    std::map<std::pair<int, int>, size_t> occupied; // grid slot -> first cell index
    std::set<size_t> overlapping;
    for (size_t r = 0; r < rows.size(); ++r) {
      int col = 0;
      for (const Object &element : rows[r]) {
        while (occupied.count({static_cast<int>(r), col})) {
          ++col;
        }
        Cell cell{element, standard_or_raw(element) == "TH", static_cast<int>(r), col};
        cell.rows = static_cast<int>(std::clamp<long long>(
            attribute(element, "Table", "RowSpan").as_int().value_or(1), 1, kMaxSpan));
        cell.cols = static_cast<int>(std::clamp<long long>(
            attribute(element, "Table", "ColSpan").as_int().value_or(1), 1, kMaxSpan));
        const size_t index = cells.size();
        for (int dr = 0; dr < cell.rows; ++dr) {
          for (int dc = 0; dc < cell.cols; ++dc) {
            const auto [it, inserted] =
                occupied.emplace(std::make_pair(cell.row + dr, col + dc), index);
            if (!inserted) {
              overlapping.insert(index);
              overlapping.insert(it->second);
            }
          }
        }
        col += cell.cols;
        cells.push_back(std::move(cell));
      }
    }
    std::set<std::string> header_ids;
    std::set<int> header_rows, header_cols;
    for (const Cell &cell : cells) {
      if (!cell.header) {
        continue;
      }
      if (const Object id = cell.element.get("ID"); id.is_string()) {
        header_ids.insert(id.bytes());
      }
      // A header cell serves its row or column as its Scope says; without Scope it serves
      // neither (only a TD's Headers can then name it).
      const std::string scope = attribute(cell.element, "Table", "Scope").name();
      if (scope == "Row" || scope == "Both") {
        for (int dr = 0; dr < cell.rows; ++dr) {
          header_rows.insert(cell.row + dr);
        }
      }
      if (scope == "Column" || scope == "Both") {
        for (int dc = 0; dc < cell.cols; ++dc) {
          header_cols.insert(cell.col + dc);
        }
      }
    }
    for (size_t i = 0; i < cells.size(); ++i) {
      const Cell &cell = cells[i];
      if (!cell.element.is_indirect()) {
        continue;
      }
      Context::CellFacts facts;
      facts.intersects = overlapping.count(i) > 0;
      for (int dr = 0; dr < cell.rows && !facts.header_findable; ++dr) {
        facts.header_findable = header_rows.count(cell.row + dr) > 0;
      }
      for (int dc = 0; dc < cell.cols && !facts.header_findable; ++dc) {
        facts.header_findable = header_cols.count(cell.col + dc) > 0;
      }
      const Object headers = attribute(cell.element, "Table", "Headers");
      facts.has_headers = headers.is_array() && headers.size() > 0;
      for (size_t h = 0; h < headers.size() && h < 1000; ++h) {
        const Object id = headers.at(h);
        if (id.is_string() && !header_ids.count(id.bytes())) {
          facts.unknown_headers.push_back(id.bytes());
        }
      }
      c_.cells[key_of(cell.element)] = std::move(facts);
    }
    table_shape(table, rows.size(), occupied);
  }

  // Rows that cover a different number of columns than the first row, and columns that cover
  // a different number of rows than the first column.
  void table_shape(const Object &table, size_t row_count,
                   const std::map<std::pair<int, int>, size_t> &occupied) {
    std::map<int, int> per_row, per_col;
    for (const auto &[slot, cell] : occupied) {
      if (slot.first < static_cast<int>(row_count)) {
        ++per_row[slot.first];
        ++per_col[slot.second];
      }
    }
    Context::TableShape shape;
    for (size_t r = 1; r < row_count; ++r) {
      if (per_row[static_cast<int>(r)] != per_row[0]) {
        shape.wrong_row = static_cast<int>(r);
        shape.first_row_columns = per_row[0];
        shape.wrong_row_columns = per_row[static_cast<int>(r)];
        break;
      }
    }
    for (const auto &[col, count] : per_col) {
      if (count != per_col.begin()->second) {
        shape.wrong_column = col;
        break;
      }
    }
    if (table.is_indirect()) {
      c_.tables[key_of(table)] = shape;
    }
  }

  // The structure tree, pre-order; elements are visited once each.
  void structure(const std::string &doc) {
    const Object root = c_.catalog.get("StructTreeRoot");
    if (!root.is_dict()) {
      return;
    }
    struct Item {
      Object element;
      std::string path;
      int depth;
      std::optional<std::string> parent_standard;
      std::optional<std::string> parent_lang;
    };
    const std::string root_path = doc + "/StructTreeRoot[0]" + object_id(root, "PDStructTreeRoot");
    std::vector<Item> stack;
    const auto push_kids = [&](const Object &owner, const std::string &path, int depth,
                               const std::optional<std::string> &standard,
                               const std::optional<std::string> &lang) {
      const std::vector<Object> kids = owner.get("K").as_list();
      for (size_t i = kids.size(); i-- > 0;) {
        if (is_element(kids[i])) {
          stack.push_back({kids[i], path + "/K[" + std::to_string(i) + "]", depth, standard, lang});
        }
      }
    };
    push_kids(root, root_path, 0, std::nullopt, std::nullopt);
    size_t visited = 0;
    int last_heading = 0;
    bool seen_h = false, seen_hn = false;
    while (!stack.empty() && visited < kMaxElements) {
      Item item = std::move(stack.back());
      stack.pop_back();
      if (item.depth > kMaxElementDepth || !first_visit(item.element, "PDStructElem")) {
        continue;
      }
      ++visited;
      const Object &e = item.element;
      ElementFacts facts;
      facts.raw = raw_type(e);
      const pdf::StandardRole &role = role_facts(facts.raw);
      facts.standard = role.standard;
      facts.role_cycle = role.cycle;
      facts.remapped_standard = role.remapped;
      facts.parent_standard = item.parent_standard;
      const std::vector<Object> kids = e.get("K").as_list();
      facts.kid_count = kids.size();
      for (const Object &kid : kids) {
        if (is_element(kid)) {
          facts.kid_types.push_back(standard_or_raw(kid));
        } else if (kid.is_dict() && kid.has_type("OBJR")) {
          facts.objr_kids.push_back(kid.get("Obj"));
        }
      }
      const Object own_lang = e.get("Lang");
      facts.lang = own_lang.is_string() ? std::optional(own_lang.text()) : item.parent_lang;
      facts.previous_heading_level = last_heading;
      facts.h_seen_before = seen_h;
      facts.hn_seen_before = seen_hn;

      const std::string standard = facts.standard.value_or("");
      std::string path = item.path;
      const std::string word = element_type_word(standard);
      if (e.is_indirect()) {
        path += "(" + std::to_string(e.objnum()) + " " + std::to_string(e.gen()) + " obj " + word +
                " " + facts.raw + ")";
      }
      if (standard == "Table") {
        table_cells(e);
      }
      if (standard == "Note") {
        if (const Object id = e.get("ID"); id.is_string() && !id.bytes().empty()) {
          ++c_.note_ids[id.bytes()];
        }
      }

      Node n = make(intern(word), path, e);
      size_t t = 1;
      if (standard == "TH" || standard == "TD") {
        n.types[t++] = "SETableCell";
      }
      if (word != "PDStructElem") {
        n.types[t++] = "PDStructElem";
      }
      n.element = &facts;
      emit(n);

      if (own_lang.is_string()) {
        lang(own_lang.text(), path + "/Lang[0]");
      }
      if (standard == "H") {
        seen_h = true;
      } else if (word == "SEHn") {
        seen_hn = true;
        last_heading = standard[1] - '0';
      }
      push_kids(e, path, item.depth + 1, facts.standard, facts.lang);
    }
  }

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
    bool operator==(const GlyphKey &) const = default;
  };
  struct GlyphKeyHash {
    size_t operator()(const GlyphKey &k) const {
      size_t h = std::hash<long long>()(k.mcid);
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
  std::map<std::pair<int, int>, std::optional<std::string>> element_langs_;
};

} // namespace

void walk_document(Context &context, const std::function<void(const Node &)> &visit) {
  Walker(context, visit).run();
}

} // namespace zelvora::validator
