/*
 * Post-processes a PDF report held in memory with qpdf so that it carries tagging, accessibility
 * and archival metadata. finish_tagged_report opens the bytes and, if asked, wraps untagged
 * painting on each page in artifact marked content. It then fills alt text, boxes and header
 * scopes into the structure tree in visiting order, gives link annotations text and pages a tab
 * order, adds missing CIDToGIDMap entries, and sets catalog, information and XMP metadata. It may
 * also add an sRGB output intent, and writes with a deterministic ID. Any exception returns the
 * input unchanged. The smaller entry points apply only the provenance stamp or only the output
 * intent, and the sRGB profile is built once with lcms.
 */
#include "report_finishing.hpp"

#include "util/branding.hpp"
#include "util/text.hpp"

#include <lcms2.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <set>

namespace zelvora::pdf {

namespace {

// Sentinel meaning "no offset" or "no index" in the content scanners below.
constexpr size_t RF_NONE = static_cast<size_t>(-1);
// Caps for the structure walk: our own reports stay far below them.
constexpr size_t RF_MAX_ELEMENTS = 2000000;
// Elements at this depth are still visited, but their children are not pushed.
constexpr int RF_MAX_DEPTH = 256;

// Warnings are suppressed. Unreadable input makes qpdf throw, and every public caller catches that
// and returns the original bytes.
std::unique_ptr<QPDF> rf_open(const std::string &pdf) {
  auto q = std::make_unique<QPDF>();
  q->setSuppressWarnings(true);
  q->processMemoryFile("report", pdf.data(), pdf.size());
  return q;
}

// A deterministic ID makes identical input produce identical bytes. Object streams are generated
// only by the full finishing step.
std::string rf_write(QPDF &q, bool object_streams) {
  QPDFWriter w(q);
  w.setOutputMemory();
  if (object_streams) {
    w.setObjectStreamMode(qpdf_o_generate);
  }
  w.setDeterministicID(true);
  w.write();
  const std::shared_ptr<Buffer> buffer = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char *>(buffer->getBuffer()), buffer->getSize());
}

std::string rf_tool_label() {
  return APP_TOOL_LABEL.empty() ? std::string("ZelvoraPDF") : std::string(APP_TOOL_LABEL);
}

// --- artifacts ---------------------------------------------------------------------------------

struct RfOp {
  size_t start; // first byte of the operation's first operand (or of the operator)
  std::string name;
};

// qpdf reports each token in order, and operands arrive before their operator. The first token
// after an operator records where the next operation starts. For "0 0 m" that start is the offset
// of the first "0"; for "BT" it is the offset of BT itself.
class RfOpCollector : public QPDFObjectHandle::ParserCallbacks {
public:
  std::vector<RfOp> ops;

  void handleObject(QPDFObjectHandle object, size_t offset, size_t) override {
    if (operand_start_ == RF_NONE) {
      operand_start_ = offset;
    }
    if (object.isOperator()) {
      ops.push_back({operand_start_, object.getOperatorValue()});
      operand_start_ = RF_NONE;
    }
  }
  // Operands left without an operator at the end are dropped, since ops is only appended on
  // operators.
  void handleEOF() override {}

private:
  size_t operand_start_ = RF_NONE;
};

// Operators that put something on the page (a content item in the sense of ISO 14289-1 7.1).
bool rf_paints(const std::string &op) {
  static const std::set<std::string> painting = {"S",  "s",  "f",  "F", "f*", "B",  "B*", "b",
                                                 "b*", "Tj", "TJ", "'", "\"", "Do", "sh", "BI"};
  return painting.count(op) > 0;
}

bool rf_marks(const std::string &op) { return op == "BMC" || op == "BDC" || op == "EMC"; }

bool rf_builds_path(const std::string &op) {
  return op == "m" || op == "l" || op == "c" || op == "v" || op == "y" || op == "h" || op == "re";
}

// Includes "n", which ends a path without painting, so its path start is cleared without opening a
// run.
bool rf_ends_path(const std::string &op) {
  static const std::set<std::string> ends = {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*", "n"};
  return ends.count(op) > 0;
}

// The content with every run of painting outside marked content wrapped in /Artifact BMC … EMC;
// nothing when no such run exists. A run begins before the path object it paints (marked content
// may not interrupt a path) and never crosses the border of a text object that holds marked
// content of its own.
std::optional<std::string> rf_wrap_untagged(const std::string &data, const std::vector<RfOp> &ops) {
  // First pass: flag each BT whose text object contains BMC, BDC or EMC, so the second pass can
  // avoid wrapping across it.
  std::vector<bool> text_object_marked(ops.size(), false);
  size_t open_bt = RF_NONE;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].name == "BT") {
      open_bt = i;
    } else if (ops[i].name == "ET") {
      open_bt = RF_NONE;
    } else if (open_bt != RF_NONE && rf_marks(ops[i].name)) {
      text_object_marked[open_bt] = true;
    }
  }
  std::string out;
  out.reserve(data.size() + 256);
  size_t copied = 0;
  bool changed = false;
  // Copies untouched bytes up to `at`, then the inserted text. Clamping to `copied` keeps output
  // in order: an insertion point earlier than the last one lands right after it instead of
  // duplicating bytes.
  auto insert = [&](size_t at, const char *text) {
    at = std::max(at, copied);
    out.append(data, copied, at - copied);
    out += text;
    copied = at;
    changed = true;
  };
  // Nesting depth of marked content; a stray EMC cannot push it below zero. Only operators at
  // depth 0 can start or extend a run.
  int depth = 0;
  bool in_text = false, run = false, run_in_text = false;
  size_t path_start = RF_NONE;
  for (size_t i = 0; i < ops.size(); ++i) {
    const RfOp &op = ops[i];
    // Remembers where the current path began, so the artifact tag goes before "m" or "re" and not
    // between path construction and its painting operator.
    if (rf_builds_path(op.name) && path_start == RF_NONE) {
      path_start = op.start;
    }
    // Opening marked content ends a run, since runs cover only content outside marked content.
    if (op.name == "BMC" || op.name == "BDC") {
      if (run) {
        insert(op.start, "\nEMC\n");
        run = false;
      }
      ++depth;
    } else if (op.name == "EMC") {
      depth = depth > 0 ? depth - 1 : 0;
    } else if (depth == 0) {
      // A run begun inside a text object closes at its ET. A run begun outside text may continue
      // through unmarked text objects but closes before a BT flagged in the first pass.
      const bool leaves_text = op.name == "ET" && run_in_text;
      const bool enters_marked_text = op.name == "BT" && text_object_marked[i];
      if (run && (leaves_text || enters_marked_text)) {
        insert(op.start, "\nEMC\n");
        run = false;
      }
      if (!run && rf_paints(op.name)) {
        const bool paints_path = rf_ends_path(op.name) && path_start != RF_NONE;
        // Example: for "0 0 m 10 10 l S" the tag is inserted before the first "0", not before "S".
        insert(paints_path ? path_start : op.start, "\n/Artifact BMC\n");
        run = true;
        run_in_text = in_text;
      }
    }
    if (rf_ends_path(op.name)) {
      path_start = RF_NONE;
    }
    if (op.name == "BT") {
      in_text = true;
    } else if (op.name == "ET") {
      in_text = false;
    }
  }
  // Copies the remaining bytes and closes a run still open at the end of the content.
  out.append(data, copied, std::string::npos);
  if (run) {
    out += "\nEMC\n";
    changed = true;
  }
  // Nothing when no tag was inserted, so untouched pages keep their original /Contents.
  return changed ? std::optional(std::move(out)) : std::nullopt;
}

std::string rf_stream_bytes(QPDFObjectHandle stream) {
  // Decoded at qpdf's generalized level. Data it cannot decode throws, which the per-page catch in
  // finish_tagged_report absorbs.
  const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char *>(data->getBuffer()), data->getSize());
}

void rf_mark_page_artifacts(QPDF &q, QPDFObjectHandle page) {
  // An array of streams is joined with a newline after each part, so tokens at part boundaries
  // cannot merge. Non-stream entries are skipped, and a page whose /Contents is neither a stream
  // nor an array is left alone.
  QPDFObjectHandle contents = page.getKey("/Contents");
  std::string data;
  if (contents.isStream()) {
    data = rf_stream_bytes(contents);
  } else if (contents.isArray()) {
    for (int i = 0; i < contents.getArrayNItems(); ++i) {
      if (QPDFObjectHandle part = contents.getArrayItem(i); part.isStream()) {
        data += rf_stream_bytes(part);
        data += '\n';
      }
    }
  } else {
    return;
  }
  // A new stream holds the joined bytes for parsing. It replaces the page's /Contents, as one
  // stream even where there was an array, only when wrapping changed something.
  QPDFObjectHandle combined = QPDFObjectHandle::newStream(&q, data);
  RfOpCollector collector;
  QPDFObjectHandle::parseContentStream(combined, &collector);
  if (auto wrapped = rf_wrap_untagged(data, collector.ops)) {
    combined.replaceStreamData(*wrapped, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    page.replaceKey("/Contents", combined);
  }
}

// --- structure ---------------------------------------------------------------------------------

// Sets key = value in the attribute object of `owner` (/Layout, /Table) of an element,
// keeping the attribute objects of other owners.
void rf_set_attribute(QPDFObjectHandle element, const std::string &owner, const std::string &key,
                      QPDFObjectHandle value) {
  // /A may be one dictionary, an array of them, or absent. An owned entry is updated in place;
  // otherwise a fresh owned dictionary is appended to an array, paired with a single foreign
  // dictionary in a new array, or set as the only /A.
  QPDFObjectHandle a = element.getKey("/A");
  auto owned = [&](QPDFObjectHandle dict) {
    return dict.isDictionary() && dict.getKey("/O").isName() &&
           dict.getKey("/O").getName() == owner;
  };
  if (owned(a)) {
    a.replaceKey(key, value);
    return;
  }
  QPDFObjectHandle fresh = QPDFObjectHandle::newDictionary();
  fresh.replaceKey("/O", QPDFObjectHandle::newName(owner));
  fresh.replaceKey(key, value);
  if (a.isArray()) {
    for (int i = 0; i < a.getArrayNItems(); ++i) {
      if (owned(a.getArrayItem(i))) {
        a.getArrayItem(i).replaceKey(key, value);
        return;
      }
    }
    a.appendItem(fresh);
    return;
  }
  if (a.isDictionary()) {
    QPDFObjectHandle both = QPDFObjectHandle::newArray();
    both.appendItem(a);
    both.appendItem(fresh);
    element.replaceKey("/A", both);
    return;
  }
  element.replaceKey("/A", fresh);
}

// Depth-first walk from StructTreeRoot. Kids are pushed in reverse so they are popped in document
// order, which is what matches the n-th /Figure and /TH to the n-th entry of options. The seen set
// stops revisits of indirect elements, and the visit and depth caps bound the work.
void rf_complete_structure(QPDF &q, const ReportFinishOptions &options) {
  QPDFObjectHandle root = q.getRoot().getKey("/StructTreeRoot");
  if (!root.isDictionary()) {
    return;
  }
  struct Item {
    QPDFObjectHandle object;
    int depth;
  };
  std::vector<Item> stack;
  auto push_kids = [&](QPDFObjectHandle parent, int depth) {
    QPDFObjectHandle kids = parent.getKey("/K");
    if (kids.isArray()) {
      for (int i = kids.getArrayNItems() - 1; i >= 0; --i) {
        stack.push_back({kids.getArrayItem(i), depth});
      }
    } else if (kids.isDictionary()) {
      stack.push_back({kids, depth});
    }
  };
  push_kids(root, 1);
  std::set<QPDFObjGen> seen;
  size_t figures = 0, headers = 0, visited = 0;
  while (!stack.empty() && visited < RF_MAX_ELEMENTS) {
    Item item = stack.back();
    stack.pop_back();
    QPDFObjectHandle element = item.object;
    // Integer kids and dictionaries without a /S name are skipped without counting toward the
    // visit cap.
    if (!element.isDictionary() || !element.getKey("/S").isName()) {
      continue; // a marked-content or object reference
    }
    if (element.isIndirect() && !seen.insert(element.getObjGen()).second) {
      continue;
    }
    ++visited;
    const std::string type = element.getKey("/S").getName();
    if (type == "/Figure") {
      // Figures beyond the options list are still counted but left untouched, and an empty alt
      // keeps any /Alt already present.
      if (figures < options.figures.size()) {
        const FigureFacts &facts = options.figures[figures];
        if (!facts.alt.empty()) {
          element.replaceKey("/Alt", QPDFObjectHandle::newUnicodeString(sanitize_utf8(facts.alt)));
        }
        if (facts.bbox) {
          QPDFObjectHandle box = QPDFObjectHandle::newArray();
          for (const double v : *facts.bbox) {
            // Coordinates written with two decimal places.
            box.appendItem(QPDFObjectHandle::newReal(v, 2));
          }
          rf_set_attribute(element, "/Layout", "/BBox", box);
        }
      }
      ++figures;
    } else if (type == "/TH") {
      // Missing or unrecognised scopes become Column; for example "Both" yields /Both, and "row"
      // in lower case yields /Column.
      std::string scope = headers < options.header_scopes.size() ? options.header_scopes[headers]
                                                                 : std::string("Column");
      if (scope != "Row" && scope != "Both") {
        scope = "Column";
      }
      rf_set_attribute(element, "/Table", "/Scope", QPDFObjectHandle::newName("/" + scope));
      ++headers;
    }
    if (item.depth < RF_MAX_DEPTH) {
      push_kids(element, item.depth + 1);
    }
  }
}

// Links are numbered across all pages in page order. Every /Link consumes an index even when it
// keeps its existing /Contents, so later links stay matched to their entries.
void rf_complete_annotations(QPDF &q, const ReportFinishOptions &options) {
  size_t links = 0;
  for (QPDFObjectHandle page : q.getAllPages()) {
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (!annots.isArray() || annots.getArrayNItems() == 0) {
      continue;
    }
    // Pages with at least one annotation get structure tab order, whether or not any annotation is
    // a link.
    page.replaceKey("/Tabs", QPDFObjectHandle::newName("/S"));
    for (int i = 0; i < annots.getArrayNItems(); ++i) {
      QPDFObjectHandle annot = annots.getArrayItem(i);
      if (!annot.isDictionary() || !annot.getKey("/Subtype").isName() ||
          annot.getKey("/Subtype").getName() != "/Link") {
        continue;
      }
      std::string text = links < options.link_contents.size() ? options.link_contents[links] : "";
      ++links;
      QPDFObjectHandle existing = annot.getKey("/Contents");
      if (existing.isString() && !existing.getUTF8Value().empty()) {
        continue;
      }
      if (text.empty()) {
        QPDFObjectHandle uri = annot.getKey("/A").getKey("/URI");
        // Without given text, the URI of the link's action is used, or just "Link" when there is
        // none.
        text = uri.isString() ? "Link: " + uri.getStringValue() : "Link";
      }
      annot.replaceKey("/Contents", QPDFObjectHandle::newUnicodeString(sanitize_utf8(text)));
    }
  }
}

// cairo leaves /CIDToGIDMap out of its CID TrueType subsets (the default is Identity), while
// ISO 14289-1 7.21.3.2 asks for the entry on every embedded CIDFontType2. The fonts are found
// through the resources of the pages and of the form XObjects they use.
void rf_complete_fonts(QPDF &q) {
  // Worklist of resource dictionaries, seeded with each page's /Resources; form XObjects add their
  // own resources as they are found.
  std::vector<QPDFObjectHandle> resources;
  for (QPDFObjectHandle page : q.getAllPages()) {
    resources.push_back(page.getKey("/Resources"));
  }
  std::set<QPDFObjGen> seen;
  auto first_visit = [&](QPDFObjectHandle object) {
    // Direct objects have no object number, so they always count as a first visit; indirect ones
    // pass only once.
    return !object.isIndirect() || seen.insert(object.getObjGen()).second;
  };
  while (!resources.empty() && seen.size() < RF_MAX_ELEMENTS) {
    QPDFObjectHandle r = resources.back();
    resources.pop_back();
    if (!r.isDictionary() || !first_visit(r)) {
      continue;
    }
    QPDFObjectHandle fonts = r.getKey("/Font");
    for (const std::string &key :
         fonts.isDictionary() ? fonts.getKeys() : std::set<std::string>{}) {
      QPDFObjectHandle descendants = fonts.getKey(key).getKey("/DescendantFonts");
      for (int i = 0; descendants.isArray() && i < descendants.getArrayNItems(); ++i) {
        QPDFObjectHandle cid = descendants.getArrayItem(i);
        QPDFObjectHandle subtype = cid.getKey("/Subtype");
        if (cid.isDictionary() && subtype.isName() && subtype.getName() == "/CIDFontType2" &&
            !cid.hasKey("/CIDToGIDMap")) {
          cid.replaceKey("/CIDToGIDMap", QPDFObjectHandle::newName("/Identity"));
        }
      }
    }
    QPDFObjectHandle xobjects = r.getKey("/XObject");
    for (const std::string &key :
         xobjects.isDictionary() ? xobjects.getKeys() : std::set<std::string>{}) {
      QPDFObjectHandle form = xobjects.getKey(key);
      if (form.isStream() && first_visit(form)) {
        resources.push_back(form.getDict().getKey("/Resources"));
      }
    }
  }
}

// --- metadata ----------------------------------------------------------------------------------

// Text for XML: valid UTF-8, no control characters, &, <, >, " and ' as entities.
std::string rf_xml(std::string_view text) {
  // Sanitised first so that multi-byte sequences pass through the loop byte by byte intact.
  // Control bytes other than tab, LF and CR become spaces, because XML 1.0 does not allow them;
  // for example "a<b" becomes "a&lt;b".
  const std::string clean = sanitize_utf8(text);
  std::string out;
  out.reserve(clean.size());
  for (const char c : clean) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += ' ';
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '\'') {
      out += "&apos;";
    } else {
      out += c;
    }
  }
  return out;
}

// The packet repeats the document information: title, author, subject, producer, creator,
// keywords (whatever the information dictionary holds once the other steps are done).
std::string rf_xmp(const ReportFinishOptions &options, QPDFObjectHandle info) {
  // Reads the information dictionary after it has been updated; a missing or non-string entry
  // yields empty text, and its element is omitted.
  auto entry = [&](const char *key) {
    QPDFObjectHandle value = info.getKey(key);
    return value.isString() ? rf_xml(value.getUTF8Value()) : std::string();
  };
  std::string x;
  x += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  x += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n";
  x += " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
  x += "  <rdf:Description rdf:about=\"\"\n";
  x += "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n";
  x += "    xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\"\n";
  x += "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n";
  x += "    xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\">\n";
  x += "   <dc:format>application/pdf</dc:format>\n";
  // The title element is always written, even for an empty title, while author, subject and
  // language appear only when set.
  x += "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + rf_xml(options.title) +
       "</rdf:li></rdf:Alt></dc:title>\n";
  if (!options.author.empty()) {
    x += "   <dc:creator><rdf:Seq><rdf:li>" + rf_xml(options.author) +
         "</rdf:li></rdf:Seq></dc:creator>\n";
  }
  if (!options.subject.empty()) {
    x += "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + rf_xml(options.subject) +
         "</rdf:li></rdf:Alt></dc:description>\n";
  }
  if (!options.language.empty()) {
    x += "   <dc:language><rdf:Bag><rdf:li>" + rf_xml(options.language) +
         "</rdf:li></rdf:Bag></dc:language>\n";
  }
  if (const std::string producer = entry("/Producer"); !producer.empty()) {
    x += "   <pdf:Producer>" + producer + "</pdf:Producer>\n";
  }
  if (const std::string keywords = entry("/Keywords"); !keywords.empty()) {
    x += "   <pdf:Keywords>" + keywords + "</pdf:Keywords>\n";
  }
  if (const std::string creator = entry("/Creator"); !creator.empty()) {
    x += "   <xmp:CreatorTool>" + creator + "</xmp:CreatorTool>\n";
  }
  // Declares conformance to PDF/UA part 1.
  x += "   <pdfuaid:part>1</pdfuaid:part>\n";
  x += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
  // Room for editors that rewrite the packet in place.
  x += std::string(1024, ' ');
  // Closing packet marker; the padding before it lies inside the packet.
  x += "\n<?xpacket end=\"w\"?>";
  return x;
}

// Creates an indirect information dictionary when the trailer lacks one, so both stamping and
// catalog completion write to the same object.
QPDFObjectHandle rf_info(QPDF &q) {
  QPDFObjectHandle trailer = q.getTrailer();
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (!info.isDictionary()) {
    info = q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    trailer.replaceKey("/Info", info);
  }
  return info;
}

void rf_set_text(QPDFObjectHandle dict, const std::string &key, const std::string &value) {
  dict.replaceKey(key, QPDFObjectHandle::newUnicodeString(sanitize_utf8(value)));
}

// Overwrites any existing Producer, Creator and Keywords. The origin text goes both into Keywords
// and into a custom key.
void rf_stamp_provenance(QPDF &q) {
  QPDFObjectHandle info = rf_info(q);
  rf_set_text(info, "/Producer", rf_tool_label());
  rf_set_text(info, "/Creator", rf_tool_label());
  rf_set_text(info, "/Keywords", provenance_origin_text());
  rf_set_text(info, "/ZelvoraOrigin", provenance_origin_text());
}

// Order matters: the information dictionary is filled and stamped before the XMP packet is built,
// so the packet repeats the final values. Any existing /Metadata is replaced.
void rf_complete_catalog(QPDF &q, const ReportFinishOptions &options) {
  QPDFObjectHandle catalog = q.getRoot();
  if (!options.language.empty()) {
    rf_set_text(catalog, "/Lang", options.language);
  }
  QPDFObjectHandle mark_info = catalog.getKey("/MarkInfo");
  if (!mark_info.isDictionary()) {
    mark_info = QPDFObjectHandle::newDictionary();
    catalog.replaceKey("/MarkInfo", mark_info);
  }
  mark_info.replaceKey("/Marked", QPDFObjectHandle::newBool(true));
  QPDFObjectHandle preferences = catalog.getKey("/ViewerPreferences");
  if (!preferences.isDictionary()) {
    preferences = QPDFObjectHandle::newDictionary();
    catalog.replaceKey("/ViewerPreferences", preferences);
  }
  preferences.replaceKey("/DisplayDocTitle", QPDFObjectHandle::newBool(true));

  QPDFObjectHandle info = rf_info(q);
  rf_set_text(info, "/Title", options.title);
  if (!options.author.empty()) {
    rf_set_text(info, "/Author", options.author);
  }
  if (!options.subject.empty()) {
    rf_set_text(info, "/Subject", options.subject);
  }
  if (options.provenance_stamp) {
    rf_stamp_provenance(q);
  }
  QPDFObjectHandle metadata = QPDFObjectHandle::newStream(&q, rf_xmp(options, info));
  metadata.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
  metadata.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
  catalog.replaceKey("/Metadata", metadata);
}

// False when the document needs no intent (it has one) or the profile cannot be made.
bool rf_add_output_intent(QPDF &q) {
  // An empty profile or a non-empty /OutputIntents array ends here. A missing, empty or non-array
  // /OutputIntents is replaced by a new array.
  const std::string &icc = srgb_icc_profile();
  QPDFObjectHandle catalog = q.getRoot();
  QPDFObjectHandle existing = catalog.getKey("/OutputIntents");
  if (icc.empty() || (existing.isArray() && existing.getArrayNItems() > 0)) {
    return false;
  }
  QPDFObjectHandle profile = QPDFObjectHandle::newStream(&q, icc);
  // /N 3 gives the profile's three RGB components.
  profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(3));
  profile.getDict().replaceKey("/Alternate", QPDFObjectHandle::newName("/DeviceRGB"));
  QPDFObjectHandle intent = QPDFObjectHandle::newDictionary();
  intent.replaceKey("/Type", QPDFObjectHandle::newName("/OutputIntent"));
  intent.replaceKey("/S", QPDFObjectHandle::newName("/GTS_PDFA1"));
  intent.replaceKey("/OutputConditionIdentifier", QPDFObjectHandle::newString("sRGB"));
  intent.replaceKey("/Info", QPDFObjectHandle::newString("sRGB IEC61966-2.1"));
  intent.replaceKey("/DestOutputProfile", profile);
  QPDFObjectHandle intents = QPDFObjectHandle::newArray();
  intents.appendItem(q.makeIndirectObject(intent));
  catalog.replaceKey("/OutputIntents", intents);
  return true;
}

} // namespace

// Empty input comes back as is. Each page's artifact marking has its own try, so one unreadable
// page does not stop the rest, while a failure in any later step returns the original bytes.
std::string finish_tagged_report(const std::string &pdf, const ReportFinishOptions &options) {
  if (pdf.empty()) {
    return pdf;
  }
  try {
    auto q = rf_open(pdf);
    if (options.mark_untagged_as_artifact) {
      for (QPDFObjectHandle page : q->getAllPages()) {
        try {
          rf_mark_page_artifacts(*q, page);
        } catch (const std::exception &) {
          // content that cannot be read stays as it is
        }
      }
    }
    rf_complete_structure(*q, options);
    rf_complete_annotations(*q, options);
    rf_complete_fonts(*q);
    rf_complete_catalog(*q, options);
    if (options.srgb_output_intent) {
      // The result is ignored: an existing intent or an empty profile simply leaves the document
      // without a new one.
      rf_add_output_intent(*q);
    }
    return rf_write(*q, true);
  } catch (const std::exception &) {
    return pdf;
  }
}

// Built from the tool label and APP_HOMEPAGE; used for both the Keywords entry and the custom
// origin key.
std::string provenance_origin_text() {
  return rf_tool_label() + " · lokal erstellter Prüfbericht, keine Datenübertragung · " +
         std::string(APP_HOMEPAGE);
}

// Rewrites without object streams and changes only the information dictionary.
std::string add_provenance_metadata(const std::string &pdf) {
  if (pdf.empty()) {
    return pdf;
  }
  try {
    auto q = rf_open(pdf);
    rf_stamp_provenance(*q);
    return rf_write(*q, false);
  } catch (const std::exception &) {
    return pdf;
  }
}

// A function-local static, so the profile is built on first use and then shared. It stays empty
// when lcms cannot create or save the profile, which makes both intent paths skip.
const std::string &srgb_icc_profile() {
  static const std::string profile = [] {
    std::string out;
    cmsHPROFILE handle = cmsCreate_sRGBProfile();
    if (handle == nullptr) {
      return out;
    }
    // Version 2: what PDF 1.4 readers and PDF/A-1 output intents understand.
    cmsSetProfileVersion(handle, 2.1);
    cmsUInt32Number size = 0;
    // The first save with a null buffer only reports the needed size; the second writes into the
    // buffer of that size.
    if (cmsSaveProfileToMem(handle, nullptr, &size) && size > 0) {
      out.resize(size);
      if (!cmsSaveProfileToMem(handle, out.data(), &size)) {
        out.clear();
      } else {
        // Trims to the size actually written.
        out.resize(size);
      }
    }
    cmsCloseProfile(handle);
    return out;
  }();
  return profile;
}

// When no intent is added, the original bytes are returned without a rewrite.
std::string add_srgb_output_intent(const std::string &pdf) {
  if (pdf.empty()) {
    return pdf;
  }
  try {
    auto q = rf_open(pdf);
    if (!rf_add_output_intent(*q)) {
      return pdf;
    }
    return rf_write(*q, false);
  } catch (const std::exception &) {
    return pdf;
  }
}

} // namespace zelvora::pdf
