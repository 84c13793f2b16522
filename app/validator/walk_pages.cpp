/*
 * Walks each distinct page once, emitting the page, its annotations with what they lead to
 * (actions, destinations, file specifications, media clips, widget fields), its form XObjects, and
 * then its content through PageContent. PageContent scans the concatenated content operators while
 * keeping a stack of open marked-content sequences and a q/Q stack of text states. Each drawing
 * operator becomes a content item whose tagged, artifact and language facts are read from that
 * stack, and text operators also report their font and glyphs. A form drawn by Do is run
 * recursively inside the current marked content, with its own resources and StructParents. Facts
 * handed to `emit` live on the stack and hold only during the call.
 */
#include "walk_internal.hpp"

#include <cmath>

namespace zelvora::validator::walking {

void Walker::pages(const std::string &doc) {
  // Pages are numbered from 1 for `page` but from 0 in the context.
  for (int p = 0; p < c_.doc.page_count(); ++p) {
    const Object page = c_.doc.page(p + 1);
    // A page object reached twice is skipped entirely, including its annotations and content.
    if (!first_visit(page, "PDPage")) {
      continue;
    }
    const std::string context =
        doc + "/pages[" + std::to_string(p) + "]" + object_id(page, "PDPage");
    emit(make("PDPage", context, page));
    // Clearing the per-page glyph keys after the page node and before its content keeps tagged
    // glyphs from being matched across pages.
    new_page();
    const Object annots = page.get("Annots");
    for (size_t i = 0; i < annots.size(); ++i) {
      annotation(page, annots.at(i), context + "/annots[" + std::to_string(i) + "]");
    }
    xobjects(page, context);
    content(page, context);
  }
}

void Walker::annotation(const Object &page, const Object &annot, const std::string &path) {
  if (!annot.is_dict()) {
    return;
  }
  const bool ua2 = c_.profile == Profile::ua2;
  // The type string is interned because node types are stored as `const char*` and must outlive
  // this local string.
  const std::string type = ua2 ? namespaced_annot_type(annot) : annot_type(annot);
  const char *type_word = intern(type);
  if (!first_visit(annot, type_word)) {
    return;
  }
  Node n = make(type_word, path + object_id(annot, type), annot);
  // `t` is the next free type slot. A UA-2 markup subtype gets its own type, then "PDMarkupAnnot",
  // then "PDAnnot"; a plain "PDAnnot" gets one type.
  size_t t = 1;
  if (ua2 && is_markup_annot(annot) && type != "PDMarkupAnnot") {
    n.types[t++] = "PDMarkupAnnot";
  }
  if (type != "PDAnnot") {
    n.types[t++] = "PDAnnot";
  }
  n.page = page;
  emit(n);
  const std::string subtype = annot.get("Subtype").name();
  if (ua2 && subtype == "Link") {
    // An /A action takes precedence over /Dest.
    if (annot.has("A")) {
      goto_actions(annot.get("A"), n.context + "/A[0]");
    } else if (annot.has("Dest")) {
      destination(annot.get("Dest"), n.context + "/Dest[0]");
    }
  }
  if (subtype == "FileAttachment") {
    file_spec(annot.get("FS"), n.context + "/FS[0]");
  } else if (subtype == "Screen") {
    actions(annot.get("A"), n.context + "/A[0]");
  } else if (subtype == "Widget") {
    // The widget's field, which the form's /Fields may fail to list.
    const Object owner = annot.has("T") || annot.has("FT") ? annot : annot.get("Parent");
    // The count starts fresh for each widget, so the field limits apply per widget.
    size_t count = 0;
    field(owner, n.context + "/formField[0]", 0, count);
  }
}

void Walker::destination(const Object &dest, const std::string &path) {
  if (!dest.is_null()) {
    emit(make("PDDestination", path, dest));
  }
}

void Walker::goto_actions(Object action, std::string path) {
  // Indirect actions already followed end the chain, so a /Next cycle stops. Only the first entry
  // of a /Next array is followed, at most kMaxActionChain (64) steps.
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < kMaxActionChain && action.is_dict(); ++i) {
    if (action.is_indirect() && !seen.insert(key_of(action)).second) {
      break;
    }
    if (action.get("S").name() == "GoTo") {
      emit(make("PDGoToAction", path + object_id(action, "PDGoToAction"), action));
    }
    const Object next = action.get("Next");
    action = next.is_array() ? next.at(0) : next;
    path += "/Next[0]";
  }
}

// Rendition actions (and those chained by /Next) lead to media clips.
void Walker::actions(Object action, std::string path) {
  // Unlike `goto_actions`, this chain keeps no visited set and ends only at the 64-step cap or at
  // a non-dictionary.
  for (int i = 0; i < kMaxActionChain && action.is_dict(); ++i) {
    if (action.get("S").name() == "Rendition") {
      rendition(action.get("R"), path + "/R[0]", 0);
    }
    const Object next = action.get("Next");
    action = next.is_array() ? next.at(0) : next;
    path += "/Next[0]";
  }
}

void Walker::rendition(const Object &r, const std::string &path, int depth) {
  // Selector renditions nest at most nine levels deep; anything deeper is ignored.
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
    // A selector's /R is either an array or a single dictionary, and the two branches below handle
    // each case.
    const Object list = r.get("R").is_array() ? r.get("R") : Object();
    for (size_t i = 0; i < list.size(); ++i) {
      rendition(list.at(i), path + "/R[" + std::to_string(i) + "]", depth + 1);
    }
    if (r.get("R").is_dict()) {
      rendition(r.get("R"), path + "/R[0]", depth + 1);
    }
  }
}

void Walker::xobjects(const Object &page, const std::string &context) {
  pdf::for_each_xobject(
      page.get("Resources"), kMaxXObjectLevels, [&](const std::string &name, const Object &x, int) {
        // Returning true keeps the enumeration going. Forms are deduplicated across pages by
        // `first_visit`.
        if (x.get("Subtype").name() == "Form" && first_visit(x, "PDXForm")) {
          emit(make("PDXForm", context + "/XObject[" + name + "]" + object_id(x, "PDXForm"), x));
        }
        return true;
      });
}

std::string Walker::page_content_data(const Object &page) {
  std::string data;
  for (const Object &part : page.get("Contents").as_list()) {
    // The total is capped at kMaxContentBytes, and each part is read only up to the budget still
    // left.
    if (data.size() >= kMaxContentBytes) {
      break;
    }
    if (auto bytes = part.stream_data(kMaxContentBytes - data.size())) {
      data += *bytes;
      // A newline between streams keeps a token at the end of one stream from merging with the
      // start of the next.
      data += '\n';
    }
  }
  return data;
}

// The content of one page (and of the forms it draws, at every invocation, in the marked
// content around the invocation).

class Walker::PageContent {
public:
  // All the work happens in the constructor, which is why `content` only builds a temporary.
  PageContent(Walker &w, const Object &page, const std::string &context)
      : w_(w), context_(context) {
    const Object first =
        page.get("Contents").as_list().empty() ? Object() : page.get("Contents").as_list().front();
    stream_path_ = context + "/contentStream[0]" + object_id(first, "PDSemanticContentStream");
    // The page's StructParents selects its parent-tree array. Form id 0 and depth 0 mark
    // page-level content.
    run(page_content_data(page), page.get("Resources"), page.get("StructParents").as_int(), 0, 0);
  }

private:
  static constexpr int kMaxFormDepth = 12;
  static constexpr size_t kMaxOperators = 50'000'000;

  // The top level is "/content[i]" and deeper levels are "/contentItem[i]", each with its MCID
  // when it has one. For example, a stack of {index 2, mcid 5} then {index 0} gives
  // ".../content[2]{mcid:5}/contentItem[0]".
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

  // This advances a counter as a side effect, so it must be called exactly once per item or
  // sequence.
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

  // Gives "12 0 obj" for an indirect element and "null" otherwise.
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
    // Tagged also requires the MCID to resolve to a dictionary in the parent tree; an MCID without
    // one counts as untagged.
    facts.tagged = tagged != nullptr && tagged->element.is_dict();
    facts.artifact = in_artifact();
    facts.lang = language();
    // `facts` is a local, so a visitor may read it only during `emit`.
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
      // In an inline dictionary a value that is not a string counts as absent; named property
      // lists are read through `string_value`.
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
      if (const auto *v = props->find("MCID"); v && v->kind == pdf::ContentOperand::Kind::integer) {
        m.mcid = std::stoll(v->text);
      }
    } else if (named_props.is_dict()) {
      m.mcid = named_props.get("MCID").as_int();
    }
    m.lang = text_of("Lang");
    actual = text_of("ActualText");
    alt = text_of("Alt");
    expansion = text_of("E");
    m.alternative = actual.has_value() || alt.has_value();
    // The MCID indexes the parent array of the page or form. A negative or out-of-range MCID
    // leaves `element` null.
    if (m.mcid && parent_array.is_array() && *m.mcid >= 0 &&
        static_cast<size_t>(*m.mcid) < parent_array.size()) {
      m.element = parent_array.at(static_cast<size_t>(*m.mcid));
    }
    // `form_` is nonzero only while an indirect form runs, so this records in the Context that the
    // form uses MCIDs.
    if (m.mcid && form_ != 0) {
      w_.c_.forms[form_].has_mcid = true;
    }
    const Marked *outer_tagged = innermost_tagged();
    const bool inside_tagged = outer_tagged != nullptr;
    // The parent key is this sequence's own element when it has an MCID, else the nearest
    // enclosing tagged element, else "null".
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
    // Read after the push, so the sequence's own /Lang counts.
    facts.lang = language();
    n.content = &facts;
    w_.emit(n);
    if (m.lang) {
      w_.lang(*m.lang, here + "/Lang[0]");
    }
    if (w_.c_.profile == Profile::ua2) {
      if (actual) {
        Node a = w_.make("CosActualText", here + "/actualText[0]");
        a.value = *actual;
        w_.emit(a);
      }
      if (alt) {
        Node a = w_.make("CosAlt", here + "/alt[0]");
        a.value = *alt;
        w_.emit(a);
      }
    }
  }

  // PDF/UA-2: an enclosing sequence, or the structure element of the innermost MCID, has
  // ActualText or Alt.
  bool alternative() const {
    // Outside PDF/UA-2 the glyph key's alternative flag stays false.
    if (w_.c_.profile != Profile::ua2) {
      return false;
    }
    if (std::any_of(stack_.begin(), stack_.end(), [](const Marked &m) { return m.alternative; })) {
      return true;
    }
    const Marked *tagged = innermost_tagged();
    return tagged && (tagged->element.has("ActualText") || tagged->element.has("Alt"));
  }

  void run(const std::string &data, const Object &resources,
           std::optional<long long> struct_parents, int form, int depth) {
    const Object xobjects = resources.get("XObject");
    const Object properties = resources.get("Properties");
    Object parent_array;
    if (struct_parents) {
      const auto &tree = w_.c_.parent_tree();
      // A StructParents value missing from the parent tree leaves `parent_array` null, so every
      // MCID here counts as untagged.
      if (const auto it = tree.find(*struct_parents); it != tree.end()) {
        parent_array = it->second;
      }
    }
    // The outer form id, stack depth and text-state depth are saved so that EMC and Q inside this
    // stream cannot pop entries of the stream that invoked it, and everything is restored at the
    // end.
    const int outer_form = form_;
    form_ = form;
    const size_t outer_depth = stack_.size();
    const size_t outer_states = text_states_.size();
    size_t operator_index = 0;
    pdf::scan_content(
        data, [&](std::string_view op, const std::vector<pdf::ContentOperand> &operands) {
          // The count spans the page and all its forms, and returning false stops the scan.
          if (++operators_ > kMaxOperators) {
            return false;
          }
          ++operator_index;
          if (op == "BDC" || op == "BMC") {
            // BMC's tag is its last operand. BDC's tag is the second-to-last, because the
            // properties come last.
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
                // A named property list is looked up in the current resources' /Properties.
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
            // In "/F1 12 Tf" the font name is the second-to-last operand and the size is the last.
            text_.font = resources.get("Font").get(operands[operands.size() - 2].text);
          } else if (op == "Tr" && !operands.empty() &&
                     operands.back().kind == pdf::ContentOperand::Kind::integer) {
            text_.rendering_mode = std::stoi(operands.back().text);
          } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
            // Text shown with no usable font still counts as a content item.
            if (text_.font.is_dict()) {
              const auto op_context = [&] {
                return stream_path_ + "/operators[" + std::to_string(operator_index) + "]";
              };
              w_.font(text_.font, text_.rendering_mode, op_context);
              const Marked *tagged = innermost_tagged();
              // Untagged content passes mcid -1, and an element that is not indirect passes 0.
              w_.glyphs(text_.font, text_.rendering_mode, op, operands, op_context,
                        tagged ? *tagged->mcid : -1,
                        tagged && tagged->element.is_indirect() ? tagged->element.objnum() : 0,
                        alternative());
            }
            item("text", true);
          } else if (op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" ||
                     op == "B*" || op == "b" || op == "b*") {
            item("path", false);
          } else if (op == "sh") {
            item("shading", false);
          } else if (op == "ID") {
            item("image", false);
          } else if (op == "Do" && !operands.empty() &&
                     operands.back().kind == pdf::ContentOperand::Kind::name) {
            const Object x = xobjects.get(operands.back().text);
            const std::string subtype = x.get("Subtype").name();
            // Image and form XObjects are handled; other subtypes add nothing.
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
    // Text states pushed by a q left unmatched in this stream are dropped.
    text_states_.resize(std::min(text_states_.size(), outer_states));
    form_ = outer_form;
  }

  void form_invoked(const Object &x, const Object &resources, int depth) {
    if (x.is_indirect()) {
      // Invocations are counted even when the form is not run below. Direct forms are not counted.
      ++w_.c_.forms[x.objnum()].invocations;
    }
    if (depth >= kMaxFormDepth ||
        (x.is_indirect() && std::count(active_.begin(), active_.end(), x.objnum()))) {
      return; // too deep, or a form that draws itself
    }
    const Object own = x.get("Resources");
    const TextState saved = text_; // a form runs in a saved graphics state
    active_.push_back(x.objnum());
    // The form uses its own /Resources when that is a dictionary and otherwise inherits the
    // caller's; its own StructParents selects its parent array.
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

void Walker::content(const Object &page, const std::string &context) {
  if (const auto number = c_.doc.page_number(page)) {
    // A page refused by the decode guard is recorded in `left_out`, and its content is not walked.
    if (const auto violation = c_.decode_guard().check_page(*number)) {
      c_.left_out.push_back(violation->message);
      return;
    }
  }
  PageContent(*this, page, context);
}

} // namespace zelvora::validator::walking
