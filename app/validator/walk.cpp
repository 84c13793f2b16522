/*
 * Walks a PDF document's object graph and passes each object of interest to a visitor as a Node
 * carrying a type word and a context path such as "root/document[0]/AcroForm[0]". Walker::run
 * emits the root and document nodes, then visits pages, metadata, outlines, form fields, optional
 * content configurations, embedded files, encryption and structure in that fixed order. Small
 * helpers map structure types and annotation subtypes to the type words used in those paths. The
 * walks share the Context: they read its catalog and profile, and metadata stores the parsed XMP
 * there so emitted nodes can point at it. Count and depth limits and first_visit checks bound the
 * walk on looping or very large input.
 */
#include "walk_internal.hpp"

namespace zelvora::validator::walking {

// The set is built once, on the first call; std::less<> lets callers look up without building a
// std::string.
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
  // Checked before the set lookup, so "H3" gives "SEHn" even though H1 to H6 are listed; "H" gives
  // "SEH", and an unlisted type such as "Foo" gives "SENonStandard".
  if (standard.size() == 2 && standard[0] == 'H' && standard[1] >= '1' && standard[1] <= '6') {
    return "SEHn";
  }
  return standard_types().count(standard) ? "SE" + standard : "SENonStandard";
}

bool is_markup_annot(const Object &annot) {
  static const std::set<std::string, std::less<>> markup = {
      "Text",     "FreeText",  "Line",           "Square",   "Circle",    "Polygon",
      "PolyLine", "Highlight", "Underline",      "Squiggly", "StrikeOut", "Caret",
      "Ink",      "Stamp",     "FileAttachment", "Redact"};
  return markup.count(annot.get("Subtype").name()) > 0;
}

// PDF/UA-2 knows more annotation types than PDF/UA-1.
std::string namespaced_annot_type(const Object &annot) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {"Link", "PDLinkAnnot"},       {"Widget", "PDWidgetAnnot"},
      {"TrapNet", "PDTrapNetAnnot"}, {"PrinterMark", "PDPrinterMarkAnnot"},
      {"Popup", "PDPopupAnnot"},     {"FileAttachment", "PDFileAttachmentAnnot"},
      {"Ink", "PDInkAnnot"},         {"Stamp", "PDRubberStampAnnot"},
      {"Sound", "PDSoundAnnot"},     {"Movie", "PDMovieAnnot"},
      {"Screen", "PDScreenAnnot"},   {"Watermark", "PDWatermarkAnnot"},
      {"3D", "PD3DAnnot"},           {"RichMedia", "PDRichMediaAnnot"}};
  // The map is searched first, so FileAttachment, Ink and Stamp, which are also markup, keep their
  // own names: "Stamp" gives "PDRubberStampAnnot", "Highlight" misses the map and gives
  // "PDMarkupAnnot", and "Sound" gives "PDSoundAnnot".
  const auto it = types.find(annot.get("Subtype").name());
  if (it != types.end()) {
    return it->second;
  }
  return is_markup_annot(annot) ? "PDMarkupAnnot" : "PDAnnot";
}

std::string annot_type(const Object &annot) {
  const std::string subtype = annot.get("Subtype").name();
  // Only these four subtypes get a type of their own, e.g. "Link" gives "PDLinkAnnot"; every other
  // subtype, markup ones included, gives "PDAnnot".
  if (subtype == "Link" || subtype == "Widget" || subtype == "TrapNet" ||
      subtype == "PrinterMark") {
    return "PD" + subtype + "Annot";
  }
  return "PDAnnot";
}

// A text string as UTF-8 (UTF-16 with byte order mark or PDFDocEncoding).
std::optional<std::string> string_value(const Object &o) {
  // A non-string gives nullopt rather than an empty string, so callers can tell a missing value
  // from an empty one.
  return o.is_string() ? std::optional(o.text()) : std::nullopt;
}

void Walker::run() {
  emit(make("CosDocument", "root"));
  const std::string doc = "root/document[0]";
  emit(make("PDDocument", doc, c_.catalog));
  if (c_.catalog_lang) {
    lang(*c_.catalog_lang, doc + "/Lang[0]");
  }
  // Only PDF/UA-2 looks at /OpenAction: an array is treated as a destination, a dictionary as an
  // action.
  if (c_.profile == Profile::ua2) {
    const Object open = c_.catalog.get("OpenAction");
    if (open.is_array()) {
      destination(open, doc + "/OpenActionDestination[0]");
    } else if (open.is_dict()) {
      goto_actions(open, doc + "/OpenAction[0]");
    }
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

void Walker::metadata(const std::string &doc) {
  const Object stream = c_.catalog.get("Metadata");
  if (!stream.is_stream()) {
    return;
  }
  const std::string path =
      doc + "/metadata[0]" + object_id(stream, "PDMetadata") + "/XMPPackage[0]";
  // At most MAX_XMP_BYTES are read; unreadable data is parsed as an empty string. The result lives
  // in the context and the nodes hold a pointer to it, so it must stay alive while the visitor
  // uses them.
  c_.xmp = read_xmp(stream.stream_data(MAX_XMP_BYTES).value_or(std::string()));
  Node package = make("MainXMPPackage", path, stream);
  package.xmp = &c_.xmp;
  emit(package);
  if (c_.xmp.has_pdfuaid) {
    Node id = make("PDFUAIdentification", path + "/PDFUAIdentification[0]", stream);
    id.xmp = &c_.xmp;
    emit(id);
  }
  // Each language alternative gets its own node; its index lets a rule find the entry, and its
  // property name ends the path, e.g. "/Properties[0](P)" for property P.
  for (size_t i = 0; i < c_.xmp.lang_alts.size(); ++i) {
    Node alt =
        make("XMPLangAlt",
             path + "/Properties[" + std::to_string(i) + "](" + c_.xmp.lang_alts[i].property + ")",
             stream);
    alt.xmp = &c_.xmp;
    alt.index = i;
    emit(alt);
  }
}

void Walker::outlines(const std::string &doc) {
  // Items in reading order (children after their parent), each once; a chain that loops
  // back ends there.
  std::unordered_set<int> seen;
  // Follows /Next from the first item and stops at a non-dictionary, at kMaxOutlineItems, or at an
  // indirect item already emitted or already met in this chain. Direct items are not tracked.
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
  // Reversed so the first sibling sits at the back and is popped first.
  std::reverse(stack.begin(), stack.end());
  size_t index = 0;
  while (!stack.empty() && index < kMaxOutlineItems) {
    const Object item = stack.back();
    stack.pop_back();
    // An item can be collected in two sibling lists before either copy is emitted, so it is
    // checked again here.
    if (item.is_indirect() && !seen.insert(item.objnum()).second) {
      continue;
    }
    // The index counts emitted items across the whole tree in depth-first order: with A holding
    // kids A1 and A2, followed by sibling B, the indices are A=0, A1=1, A2=2, B=3.
    const std::string path =
        doc + "/Outlines[" + std::to_string(index++) + "]" + object_id(item, "PDOutline");
    emit(make("PDOutline", path, item));
    if (c_.profile == Profile::ua2) {
      if (const Object title = item.get("Title"); title.is_string()) {
        Node t = make("CosTextString", path + "/Title[0]", item);
        t.value = title.text();
        emit(t);
      }
      // An action takes precedence; /Dest is read only when /A is absent.
      if (item.has("A")) {
        goto_actions(item.get("A"), path + "/A[0]");
      } else if (item.has("Dest")) {
        destination(item.get("Dest"), path + "/Dest[0]");
      }
    }
    const std::vector<Object> kids = siblings(item.get("First"));
    // Kids are pushed in reverse, so the first kid is popped next, before the parent's later
    // siblings.
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
}

void Walker::acro_form(const std::string &doc) {
  const Object form = c_.catalog.get("AcroForm");
  if (!form.is_dict()) {
    return;
  }
  const std::string path = doc + "/AcroForm[0]" + object_id(form, "PDAcroForm");
  emit(make("PDAcroForm", path, form));
  const Object fields = form.get("Fields");
  // One counter is shared by all top-level fields, so kMaxFields bounds the whole tree, not each
  // branch.
  size_t count = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    field(fields.at(i), path + "/Fields[" + std::to_string(i) + "]", 0, count);
  }
}

void Walker::field(const Object &f, const std::string &path, int depth, size_t &count) {
  // The count rises only for dictionaries within the depth limit, and before first_visit, so
  // revisited fields also use up the budget.
  if (!f.is_dict() || depth > kMaxFieldDepth || ++count > kMaxFields ||
      !first_visit(f, "PDFormField")) {
    return;
  }
  Node n = make("PDFormField", path + object_id(f, "PDFormField"), f);
  // A field inherits /FT through /Parent as a page inherits its entries.
  if (c_.profile == Profile::ua2 && pdf::inherited_page_entry(f, "FT").name() == "Tx") {
    n.types[0] = "PDTextField";
    n.types[1] = "PDFormField";
  }
  emit(n);
  const Object kids = f.get("Kids");
  for (size_t i = 0; i < kids.size(); ++i) {
    const Object kid = kids.at(i);
    // Kids without a partial name are the field's widgets, not fields of their own.
    if (kid.is_dict() && (kid.has("T") || kid.has("FT") || kid.has("Kids"))) {
      // The kid's path extends this field's own path, including its object id, with /Kids[i].
      field(kid, path + object_id(f, "PDFormField") + "/Kids[" + std::to_string(i) + "]", depth + 1,
            count);
    }
  }
}

void Walker::oc_configs(const std::string &doc) {
  const Object properties = c_.catalog.get("OCProperties");
  if (!properties.is_dict()) {
    return;
  }
  const std::string base = doc + "/OCProperties[0]";
  // The flag becomes true if any /Configs entry is a dictionary and, once true, stays true.
  for (const Object &config : properties.get("Configs").as_list()) {
    c_.oc_configs = c_.oc_configs || config.is_dict();
  }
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

void Walker::file_spec(const Object &spec, const std::string &path) {
  // Only dictionaries are emitted, and first_visit keeps a specification reached twice from being
  // emitted again.
  if (spec.is_dict() && first_visit(spec, "CosFileSpecification")) {
    emit(make("CosFileSpecification", path + object_id(spec, "CosFileSpecification"), spec));
  }
}

void Walker::embedded_files(const std::string &doc) {
  size_t index = 0;
  pdf::for_each_name_tree_entry(
      c_.catalog.get("Names").get("EmbeddedFiles"), [&](const std::string &, const Object &spec) {
        // The index rises for every entry, including non-dictionaries, so path numbers follow the
        // tree order.
        const std::string path = doc + "/EmbeddedFiles[" + std::to_string(index++) + "]";
        // This branch bypasses first_visit; the value "EmbeddedFiles" records the place where the
        // direct specification was found.
        if (c_.profile == Profile::ua2 && spec.is_dict() && !spec.is_indirect()) {
          // A direct specification is met only here; the rule must know where it was met.
          Node n = make("CosFileSpecification", path, spec);
          n.value = "EmbeddedFiles";
          emit(n);
        } else {
          file_spec(spec, path);
        }
        return true;
      });
}

void Walker::encryption(const std::string &doc) {
  // /Encrypt is read from the trailer, not the catalog.
  const Object encrypt = c_.doc.trailer().get("Encrypt");
  if (encrypt.is_dict()) {
    emit(make("PDEncryption", doc + "/encryption[0]", encrypt));
  }
}

} // namespace zelvora::validator::walking

namespace zelvora::validator {

void walk_document(Context &context, const std::function<void(const Node &)> &visit) {
  // A new Walker is built for each call and given the context and visitor.
  walking::Walker(context, visit).run();
}

} // namespace zelvora::validator
