// The rules of the PDF/UA-2 profile. Where a rule is the same as one of PDF/UA-1 (same test,
// same message), that rule's check is used; the others are written here. The containment rules
// of Tagged PDF are in rules_containment.cpp.
#include "model.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <map>
#include <pugixml.hpp>
#include <set>

namespace zelvora::validator {

namespace {

using Args = std::vector<std::optional<std::string>>;

// One row of the rule table: plain C strings, so the whole table can be a constexpr array;
// ua2_rule_rows turns each row into a RuleDef.
struct Ua2Def {
  // ua2_check looks the full id up as written; ua2_rule_rows splits it at the first "::" into the
  // clause text and an integer test number.
  const char *id; // "clause::test"
  const char *object_type;
  // A comma-separated list of tags, such as "structure,table".
  const char *tags;
  const char *description;
  // Placeholders %1, %2 … are filled, in order, from the Args a check passes to checks.check or
  // checks.fail; a nullopt argument stands for a missing value.
  const char *message;
};

// Row order here is the order of the rows ua2_rule_rows returns; a row whose id gets no check from
// ua2_check is dropped without notice, so adding a row here needs a matching entry in one of the
// two maps of ua2_check.
constexpr Ua2Def kUa2Defs[] = {
    {"5::1", "MainXMPPackage", "metadata",
     "Main XMP packet carries the PDF/UA identification schema (pdfuaid)",
     "The document metadata stream doesn't contain PDF/UA Identification Schema"},
    {"5::2", "PDFUAIdentification", "metadata",
     "pdfuaid:part equals 2 (a missing part is null and fails)",
     "The \"part\" property of the PDF/UA Identification Schema is %1 instead of 2 for PDF/UA-2 "
     "conforming file"},
    {"5::3", "PDFUAIdentification", "metadata", "pdfuaid:part, if present, uses the prefix pdfuaid",
     "Property \"part\" of the PDF/UA Identification Schema has invalid namespace prefix %1"},
    {"5::4", "PDFUAIdentification", "metadata", "pdfuaid:rev, if present, uses the prefix pdfuaid",
     "Property \"rev\" of the PDF/UA Identification Schema has invalid namespace prefix %1"},
    {"5::5", "PDFUAIdentification", "metadata",
     "pdfuaid:rev is a four-digit year; a missing rev fails too",
     "The value of \"pdfuaid:rev\" (%1) is not the four digit year"},
    {"6.2::1", "CosDocument", "syntax", "Catalog has MarkInfo with Marked true",
     "MarkInfo dictionary is not present in the document catalog, or Marked entry is set to false "
     "or is not present in the MarkInfo dictionary (MarkInfo = %1, Marked = %2)"},
    {"8.2.1::1", "PDDocument", "structure", "Catalog has StructTreeRoot",
     "StructTreeRoot entry is not present in the document catalog"},
    {"8.2.1::2", "PDStructElem", "structure", "Every structure element dictionary has P",
     "A structure element dictionary does not contain the P (parent) entry"},
    {"8.2.2::1", "SESimpleContentItem", "artifact",
     "Every content item (text, path, image, shading, form) lies in an Artifact marked-content "
     "sequence or belongs (MCID) to an element whose P chain reaches the StructTreeRoot",
     "Content is neither marked as Artifact nor tagged as real content"},
    {"8.2.4::1", "SENonStandard", "structure",
     "Every structure type resolves to a standard type of the PDF 1.7, PDF 2.0 or MathML namespace "
     "(RoleMapNS for elements with a namespace, RoleMap otherwise)",
     "Non-standard structure type %1 is not mapped to a standard type"},
    {"8.2.4::2", "PDStructElem", "structure",
     "No mapping cycle from the element's type: a RoleMap cycle, or a RoleMapNS chain coming back "
     "to the same type in a namespace already passed",
     "A circular mapping exists for %1 structure type"},
    {"8.2.4::3", "PDStructElem", "structure",
     "Following RoleMapNS from the element's namespace, the way never comes back into a namespace "
     "it passed with another type",
     "Structure type %1 is role mapped to other structure type in the same namespace"},
    {"8.2.4::4", "SENonStandard", "structure",
     "A type that is standard in its namespace is not mapped to a way without a standard type",
     "The standard structure type %1 is remapped to a non-standard type"},
    {"8.2.5.2::1", "PDStructTreeRoot", "structure",
     "Tree-root kids, with Div/Part/NonStruct replaced by their kids and kids of no standard type "
     "dropped, are exactly one Document",
     "The structure tree root contains %1 element(s) instead of a single Document structure "
     "element"},
    {"8.2.5.2::2", "PDStructTreeRoot", "structure",
     "If ::1 holds, the resolved standard type of that Document is in the PDF 2.0 namespace "
     "http://iso.org/pdf2/ssn (no NS = PDF 1.7 NS fails)",
     "The structure tree root contains a single Document structure element, but this element is "
     "not within the PDF 2.0 namespace (namespace URI = %1)"},
    {"8.2.5.8::1", "SETOCI", "structure,toc",
     "A TOCI or one of its descendant elements has a Ref key",
     "TOCI in the TOC does not contain the Ref entry, neither directly on the TOCI structure "
     "element itself nor on its descendant structure elements"},
    {"8.2.5.12::1", "SEH", "structure,heading", "Every element of standard type H fails",
     "Document uses H structure type"},
    {"8.2.5.14::1", "SENote", "structure,note",
     "Every element of standard type Note (PDF 1.7 NS) fails", "Document uses Note structure type"},
    {"8.2.5.14::2", "SEFENote", "structure,note",
     "Every element whose Ref names this FENote is named in the FENote's Ref",
     "Ref entry in the FENote does not reference structure elements with object numbers %1, while "
     "these structure elements reference this FENote"},
    {"8.2.5.14::3", "SEFENote", "structure,note",
     "Every element named in the FENote's Ref names the FENote in its own Ref",
     "Ref entry in the FENote reference structure elements with object numbers %1, while these "
     "structure elements do not reference this FENote"},
    {"8.2.5.14::4", "SEFENote", "structure,note",
     "NoteType attribute (owner FENote, from A or the class map; absent = None) is Footnote, "
     "Endnote or None",
     "NoteType attribute of the FENote structure element has value %1 instead of Footnote, Endnote "
     "or None"},
    {"8.2.5.20::1", "PDLinkAnnot", "annotation,structure",
     "Every link annotation's enclosing element (StructParent → ParentTree) has standard type Link "
     "or Reference; untagged, Artifact, hidden and off-CropBox links all fail",
     "A Link annotation is an Artifact or is nested within %1 tag (standard type = %2) instead of "
     "Link or Reference"},
    {"8.2.5.20::2", "PDLinkAnnot", "annotation",
     "Links under the same enclosing element do not target different structure destinations (only "
     "links whose target is a structure destination take part; the later link fails)",
     "Struct element %1 contains Link annotations %1 and %2 that target different locations"},
    {"8.2.5.23::1", "SERuby", "structure",
     "Ruby kids (Div/Part/NonStruct flattened) are exactly RB,RT or RB,RP,RT,RP",
     "The Ruby structure element has invalid sequence of children: %1"},
    {"8.2.5.24::1", "SEWarichu", "structure", "Warichu kids are exactly WP,WT,WP",
     "The Warichu structure element has invalid sequence of children: %1"},
    {"8.2.5.25::1", "SEL", "structure,list",
     "If an LI among the L's kids has an Lbl kid, the ListNumbering attribute (owner List; "
     "inherited from ancestors; absent = None) is not None",
     "List items contain Lbl structure elements, but the ListNumbering attribute is not present on "
     "the respective L structure element or it has value None"},
    {"8.2.5.25::2", "SELI", "structure,list",
     "LI has no content item (MCID, MCR or OBJR) as kid, also not through Div/Part/NonStruct kids",
     "The LI structure element contains real content as its direct child instead of enclosing it "
     "into Lbl or LBody structure elements"},
    {"8.2.5.26::1", "SETableCell", "structure,table",
     "Table cells (after RowSpan/ColSpan) do not overlap",
     "Table cell has intersection with other cells"},
    {"8.2.5.26::2", "SETable", "structure,table",
     "All columns cover the same number of rows; in addition no RowSpan crosses a "
     "THead/TBody/TFoot boundary",
     "Columns 1 and %1 span different number of rows in table, or within one of row groupings "
     "formed by THead, TBody and TFoot structure elements"},
    {"8.2.5.26::3", "SETable", "structure,table",
     "All rows cover the same number of columns (variant without the span figures)",
     "Table rows 1 and %1 span different number of columns"},
    {"8.2.5.26::4", "SETable", "structure,table",
     "All rows cover the same number of columns (variant naming both span figures)",
     "Table rows 1 and %1 span different number of columns (%2 and %3 respectively)"},
    {"8.2.5.26::5", "SETD", "structure,table",
     "Each TD has Headers or header cells found by the table algorithm",
     "TD does not contain Headers attribute, and Headers for this table cell cannot be determined "
     "algorithmically"},
    {"8.2.5.26::6", "SETD", "structure,table", "TD Headers reference existing TH IDs",
     "TD references undefined Header(s) %1, and Headers for this table cell cannot be determined "
     "algorithmically"},
    {"8.2.5.27::1", "PDStructElem", "structure,caption",
     "In any element, a Caption in the flattened kid list is only first or last",
     "Structure element %1 contains Caption as its %2 child instead of first or last one"},
    {"8.2.5.28.2::1", "SEFigure", "structure,figure,alt-text",
     "Figure has an Alt or an ActualText key (empty values pass)",
     "Figure structure element neither has an alternate description nor a replacement text"},
    {"8.2.5.29::1", "SEMathMLStructElem", "structure",
     "An element of the MathML namespace has as parent (Div/Part/NonStruct skipped) a Formula or "
     "another MathML element (reported as \"MathML\")",
     "The math structure type is nested within %1 tag instead of Formula"},
    {"8.4.3::1", "Glyph", "text,alt-text",
     "A glyph of real content that maps to a Unicode PUA code point has ActualText or Alt on an "
     "enclosing marked-content sequence or on its structure element",
     "Real content maps to Unicode PUA values, but ActualText and Alt entry are not present"},
    {"8.4.3::2", "CosActualText", "alt-text",
     "ActualText strings of elements and of marked-content property lists (real content) contain "
     "no PUA code point (U+E000–F8FF, U+F0000–FFFFD, U+100000–10FFFD)",
     "The ActualText entry contains Unicode PUA (Private Use Area) code points"},
    {"8.4.3::3", "CosAlt", "alt-text",
     "Alt strings contain no PUA code point (U+E000–F8FF, U+F0000–FFFFD, U+100000–10FFFD)",
     "The Alt entry contains Unicode PUA (Private Use Area) code points"},
    {"8.4.4::1", "PDDocument", "lang",
     "Catalog Lang exists and is a string (empty values are caught by 8.4.4::2)",
     "Catalog dictionary does not contain Lang entry"},
    {"8.4.4::2", "CosLang", "lang",
     "Every Lang (catalog, element, annotation, form field, marked-content property list) matches "
     "/^[a-zA-Z]{1,8}(-[a-zA-Z0-9]{1,8})*$/",
     "Value %1 of the Lang entry is not a Language-Tag"},
    {"8.4.5.3.1::1", "PDType0Font", "font",
     "Type 0 font with a non-Identity CMap: CIDSystemInfo of CIDFont and CMap agree (Registry, "
     "Ordering, Supplement <=)",
     "CIDSystemInfo entries the CIDFont and CMap dictionaries of a Type 0 font are not compatible "
     "(CIDSystemInfo Ordering = %1, CMap Ordering = %2, CIDSystemInfo Registry = %3, CMap Registry "
     "= %4, CIDSystemInfo Supplement = %5, CMap Supplement = %6)"},
    {"8.4.5.3.2::1", "PDCIDFont", "font", "Embedded CIDFontType2 has CIDToGIDMap",
     "A Type 2 CIDFont dictionary has missing or invalid CIDToGIDMap entry"},
    {"8.4.5.4::1", "PDCMap", "font",
     "Non-predefined CMaps are embedded (61 names, same list as UA-1)",
     "A non-standard CMap %1 is not embedded"},
    {"8.4.5.4::2", "CMapFile", "font",
     "Embedded CMap: WMode in dictionary equals WMode in the stream",
     "WMode entry (value %1) in the embedded CMap and in the CMap dictionary (value %2) are not "
     "identical"},
    {"8.4.5.4::3", "PDReferencedCMap", "font",
     "A CMap uses (usecmap/UseCMap) only predefined CMaps",
     "A CMap references another non-standard CMap %1"},
    {"8.4.5.5.1::1", "PDFont", "font",
     "Fonts used for rendering (not only Tr 3) are embedded (Type 3, Type 0 exempt)",
     "The font program is not embedded"},
    {"8.4.5.5.1::2", "Glyph", "font", "Each rendered glyph exists in the embedded program",
     "Not all glyphs referenced for rendering are present in the embedded font program"},
    {"8.4.5.6::1", "Glyph", "font", "Widths and program widths agree (±1 unit) for rendered glyphs",
     "Glyph width %1 in the embedded font program is not consistent with the Widths entry of the "
     "font dictionary (value %2)"},
    {"8.4.5.7::1", "TrueTypeFontProgram", "font",
     "Non-symbolic TrueType program has a (3,1) or a (1,0) cmap subtable",
     "The embedded font program for a non-symbolic TrueType font does not contain Microsoft Symbol "
     "(3,1 – Platform ID=3, Encoding ID=1) or the Mac Roman (1,0 – Platform ID=1, Encoding ID=0) "
     "encoding"},
    {"8.4.5.7::2", "PDTrueTypeFont", "font",
     "Non-symbolic TrueType: MacRoman/WinAnsi encoding; Differences only AGL names and (3,1) cmap",
     "A non-symbolic TrueType font encoding does not define a correct mapping to the Adobe Glyph "
     "List (Encoding = %1, Encoding entry contains a Differences = %2, Differences are Unicode "
     "compliant = %3)"},
    {"8.4.5.7::3", "PDTrueTypeFont", "font", "Symbolic TrueType font has no Encoding",
     "A symbolic TrueType font specifies an Encoding entry in its dictionary"},
    {"8.4.5.7::4", "TrueTypeFontProgram", "font",
     "Symbolic TrueType program has a (3,0) or a (1,0) cmap subtable",
     "The embedded font program for a symbolic TrueType font does not contain Microsoft Symbol "
     "(3,0 – Platform ID=3, Encoding ID=0) or the Mac Roman (1,0 – Platform ID=1, Encoding ID=0) "
     "encoding"},
    {"8.4.5.8::1", "Glyph", "font",
     "Every rendered glyph maps to Unicode (ToUnicode or standard encodings/AGL)",
     "The glyph can not be mapped to Unicode"},
    {"8.4.5.8::2", "Glyph", "font", "Glyph Unicode values are not U+0000, U+FEFF, U+FFFE",
     "The glyph has Unicode value 0, U+FEFF or U+FFFE, which is invalid by Unicode standard"},
    {"8.4.5.9::1", "Glyph", "font", "No text-showing operator references .notdef",
     "The document contains a reference to the .notdef glyph"},
    {"8.6::1", "CosTextString", "text",
     "Outline item titles and all Lang values (the model's text strings) contain no PUA code point",
     "Text string intended to be human readable uses Unicode PUA"},
    {"8.7::1", "PDOCConfig", "syntax",
     "Only when OCProperties/Configs holds a dictionary: every OC configuration (D and Configs) "
     "has a non-empty Name",
     "Missing or empty Name entry of the optional content configuration dictionary"},
    {"8.7::2", "PDOCConfig", "syntax", "No OC configuration has AS",
     "AS key is present in the optional content configuration dictionary"},
    {"8.8::1", "PDDestination", "syntax",
     "Destinations of outline items and links (Dest, if no A) and an array OpenAction are "
     "structure destinations: names resolved (name → catalog Dests, string → Names/Dests; "
     "unresolved fails); a dictionary needs SD; an array's first element needs an S key",
     "Destination in Outline item, OpenAction or Link annotation is not a structure destination"},
    {"8.8::2", "PDGoToAction", "syntax",
     "Every GoTo action has SD, or a D that is a name/string resolving to a structure destination; "
     "a D array fails even if it starts with an element",
     "Destination in GoTo action is not a structure destination"},
    {"8.9.2.2::1", "PDAnnot", "annotation,artifact",
     "An annotation with Invisible (F bit 1) that is in the tree (StructParent → element) sits "
     "inside an Artifact element (enclosing element or an ancestor)",
     "An invisible annotation is included in logical structure with tag %1 (standard type = %2, "
     "Invisible = %3)"},
    {"8.9.2.2::2", "PDAnnot", "annotation,artifact",
     "An annotation with NoView (bit 6) set and ToggleNoView (bit 9) clear that is in the tree "
     "sits inside an Artifact element",
     "A no-view annotation is included in logical structure with tag %1 (standard type = %2, "
     "NoView = %3, ToggleNoView = %4)"},
    {"8.9.2.3::1", "PDMarkupAnnot", "annotation,structure",
     "Markup annotations (Text, FreeText, Line, Square, Circle, Polygon, PolyLine, Highlight, "
     "Underline, Squiggly, StrikeOut, Caret, Ink, Stamp, FileAttachment, Redact) have an enclosing "
     "element of standard type Annot; untagged/hidden/off-page fail",
     "A Markup annotation is an Artifact or is nested within %1 tag (standard type = %2) instead "
     "of Annot"},
    {"8.9.2.3::2", "PDMarkupAnnot", "annotation,alt-text",
     "RC and Contents both present: the text of RC (XML, all text nodes joined) equals Contents "
     "exactly; an RC that does not parse fails",
     "A Markup annotation contains Contents and RC entries with non-equivalent textual values (RC "
     "= %1, Contents = %2)"},
    {"8.9.2.4.7::1", "PDRubberStampAnnot", "annotation,alt-text",
     "Stamp annotation has Name or Contents",
     "Rubber stamp annotation contains neither Name nor Contents entry"},
    {"8.9.2.4.8::1", "PDInkAnnot", "annotation,alt-text", "Ink annotation has Contents",
     "Ink annotation does not contain Contents entry"},
    {"8.9.2.4.9::1", "PDPopupAnnot", "annotation,artifact",
     "Popup annotation is not in the tree (Artifact element not accepted)",
     "A Popup annotation is included in logical structure with tag %1 (standard type = %2)"},
    {"8.9.2.4.10::1", "PDFileAttachmentAnnot", "annotation,syntax",
     "FileAttachment with FS: its file specification has AFRelationship",
     "The file specification dictionary referenced by a file attachment annotation does not "
     "include AFRelationship entry"},
    {"8.9.2.4.11::1", "PDSoundAnnot", "annotation", "Every Sound annotation fails",
     "An annotation of subtype Sound exists"},
    {"8.9.2.4.11::2", "PDMovieAnnot", "annotation", "Every Movie annotation fails",
     "An annotation of subtype Movie exists"},
    {"8.9.2.4.12::1", "PDScreenAnnot", "annotation,alt-text", "Screen annotation has Contents",
     "Screen annotation does not contain Contents entry"},
    {"8.9.2.4.13::1", "PDWidgetAnnot", "annotation,artifact",
     "Widget whose Rect has zero width and zero height is untagged or inside an Artifact element",
     "A Widget annotation of zero height and width is not marked as an Artifact (structure tag = "
     "%1, standard type = %2)"},
    {"8.9.2.4.14::1", "PDPrinterMarkAnnot", "annotation,artifact",
     "PrinterMark is untagged or inside an Artifact element",
     "A PrinterMark annotation is included in logical structure with tag %1 (standard type = %2)"},
    {"8.9.2.4.15::1", "PDTrapNetAnnot", "annotation", "Every TrapNet annotation fails",
     "An annotation of subtype TrapNet exists"},
    {"8.9.2.4.16::1", "PDWatermarkAnnot", "annotation,structure",
     "Watermark that is tagged and not inside an Artifact element has enclosing element Annot",
     "A Watermark annotation is nested within %1 tag (standard type = %2) instead of Annot"},
    {"8.9.2.4.19::1", "PD3DAnnot", "annotation,alt-text", "3D annotation has Contents",
     "3D annotation does not contain Contents entry"},
    {"8.9.2.4.19::2", "PDRichMediaAnnot", "annotation,alt-text",
     "RichMedia annotation has Contents", "RichMedia annotation does not contain Contents entry"},
    {"8.9.3.3::1", "PDPage", "page,annotation", "Page with annotations has Tabs A, W or S",
     "A page with annotation(s) contains Tabs key with value %1 instead of A, W or S"},
    {"8.9.4.2::1", "PDAnnot", "alt-text,annotation",
     "Annotation with Contents whose enclosing element has Alt: both strings identical",
     "Both Contents and Alt entries are present for the annotation, but they are not identical "
     "(Contents = %1, Alt = %2)"},
    {"8.10.1::1", "PDWidgetAnnot", "annotation,structure,artifact",
     "Tagged widget has enclosing element Form or sits inside an Artifact element; untagged "
     "widgets pass",
     "A Widget annotation is nested within %1 tag (standard type = %2) instead of Form or "
     "Artifact"},
    {"8.10.1::2", "SEForm", "annotation,structure",
     "Form element has at most one OBJR kid pointing to a Widget",
     "A Form structure element contains %1 widget annotations"},
    {"8.10.1::3", "PDAcroForm", "syntax", "AcroForm has no XFA key", "XFA form is present"},
    {"8.10.2.3::1", "PDWidgetAnnot", "annotation,alt-text",
     "Widget has Contents, or its enclosing element has an Lbl kid that has kids",
     "Widget annotation contains neither label nor Contents entry"},
    {"8.10.2.3::2", "PDWidgetAnnot", "annotation,alt-text", "Widget with AA has Contents",
     "Widget annotation dictionary contains an AA entry, but does not contain the Contents entry"},
    {"8.10.3.3::1", "PDTextField", "alt-text,text",
     "Text field with RV has V, and the text of RV (XML text nodes joined) equals V (string or "
     "stream) exactly",
     "Text field contains RV entry, but no V entry or they are not textually equivalent (RV = %1, "
     "V = %2)"},
    {"8.10.3.5::1", "SEGraphicContentItem", "alt-text",
     "A graphic in the appearance of a signature has alternative text",
     "A portion of the appearance of a signature is represented by a graphic, but alternative text "
     "is not provided for that graphic"},
    {"8.11.1::1", "MainXMPPackage", "metadata", "XMP contains dc:title",
     "Metadata stream does not contain dc:title"},
    {"8.11.1::2", "PDDocument", "metadata",
     "Catalog Metadata stream with Type /Metadata and Subtype /XML",
     "The document catalog dictionary doesn't contain metadata key or metadata stream dictionary "
     "does not contain either entry Type with value /Metadata or entry Subtype with value /XML"},
    {"8.11.2::1", "CosDocument", "syntax", "ViewerPreferences DisplayDocTitle true",
     "ViewerPreferences dictionary is not present in the document Catalog, or DisplayDocTitle key "
     "is set to false or is not present in the ViewerPreferences dictionary (ViewerPreferences = "
     "%1, DisplayDocTitle = %2)"},
    {"8.14.1::1", "CosFileSpecification", "syntax",
     "File specifications in the Names/EmbeddedFiles tree have Desc",
     "The file specification dictionary for an embedded file does not contain Desc key"},
};

// Object key used in messages: an indirect object gives "12 0 obj"; a direct object, which has no
// number, gives "null".
std::string ua_key(const Object &o) {
  return o.is_indirect() ? std::to_string(o.objnum()) + " " + std::to_string(o.gen()) + " obj"
                         : "null";
}

// (object number, generation) key for sets and maps; only meaningful for indirect objects, so
// callers test is_indirect first.
std::pair<int, int> ua_pair(const Object &o) { return {o.objnum(), o.gen()}; }

// A code point of the Private Use Areas.
bool is_pua(char32_t c) {
  // The BMP area U+E000–U+F8FF and the two supplementary areas of planes 15 and 16; the last two
  // code points of each of those planes are noncharacters and lie outside the ranges.
  return (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF0000 && c <= 0xFFFFD) ||
         (c >= 0x100000 && c <= 0x10FFFD);
}

// Decodes the UTF-8 to code points and stops at the first PUA one; an empty string has none and
// gives false.
bool has_pua(std::string_view utf8) {
  for (const char32_t c : utf8_to_u32(utf8)) {
    if (is_pua(c)) {
      return true;
    }
  }
  return false;
}

// The separator goes before every item but the first, e.g. {"RB","RT"} gives "RB,RT"; an empty
// vector gives "", which messages then show as an empty list.
std::string join(const std::vector<std::string> &items, const char *separator = ",") {
  std::string out;
  for (const std::string &item : items) {
    out += (out.empty() ? "" : separator) + item;
  }
  return out;
}

// An attribute of an element owned by `owner`: from /A (a dictionary or an array of
// dictionaries and revision numbers), else from the classes of /C through the class map.
Object owned_attribute(const Context &c, const Object &element, std::string_view owner,
                       std::string_view key) {
  // as_list lets /A be one dictionary or an array; revision numbers in the array are not
  // dictionaries and are skipped. The first dictionary with the right owner and the key wins, and
  // /A is searched before any class.
  for (const Object &a : element.get("A").as_list()) {
    if (a.is_dict() && a.get("O").name() == owner && a.has(key)) {
      return a.get(key);
    }
  }
  // Class map entries may likewise be one attribute dictionary or an array of them, which as_list
  // covers.
  const Object class_map = c.catalog.get("StructTreeRoot").get("ClassMap");
  for (const Object &name : element.get("C").as_list()) {
    // Revision numbers that follow class names in /C are skipped.
    if (!name.is_name()) {
      continue;
    }
    for (const Object &a : class_map.get(name.name()).as_list()) {
      if (a.is_dict() && a.get("O").name() == owner && a.has(key)) {
        return a.get(key);
      }
    }
  }
  // A null object means no such attribute; ua2_note_type reads that as None, ua2_list_numbering as
  // "keep looking up".
  return Object();
}

// The enclosing element of an annotation: its /S as written and the standard type it reaches.
struct Enclosing {
  // Whatever c.enclosing_element returns for the annotation; anything that is not a dictionary
  // means the annotation is untagged.
  Object element;
  // Both stay nullopt when the element has no name or string /S; standard is also nullopt when the
  // type reaches no standard type, so a comparison such as standard == "Link" then fails.
  std::optional<std::string> raw, standard;
  // Only the element's type is tested: an element dictionary lacking /S still counts as tagged,
  // though raw and standard are empty.
  bool tagged() const { return element.is_dict(); }
};

// Fills an Enclosing in one call so every annotation rule reports the same two message arguments,
// %1 the written tag and %2 its standard type.
Enclosing enclosing(const Context &c, const Object &annot) {
  Enclosing e;
  e.element = c.enclosing_element(annot);
  // A missing or non-name, non-string /S leaves raw and standard unset while element may still be
  // a dictionary.
  if (const auto s = e.element.get("S").name_or_string()) {
    e.raw = pdf::clean_type_name(*s);
    e.standard = c.namespaced_standard(e.element);
  }
  return e;
}

// --- metadata ------------------------------------------------------------------------------------

void ua2_part(const Context &, const Node &n, Checks &checks) {
  // A missing part fails with a null argument; the value is compared as a string, so "2" passes
  // while "2.0" or " 2" fail.
  const auto &part = n.xmp->part;
  checks.check(part && part->value == "2", n.context,
               {part ? std::optional(part->value) : std::nullopt});
}

// A missing rev passes; only a present rev with another prefix fails, and the prefix is reported.
void ua2_rev_prefix(const Context &, const Node &n, Checks &checks) {
  const auto &rev = n.xmp->rev;
  checks.check(!rev || rev->prefix == "pdfuaid", n.context,
               {rev ? std::optional(rev->prefix) : std::nullopt});
}

// Exactly four ASCII digits: "2024" passes, "24", "20a4" and "02024" fail; a missing rev fails
// with a null argument.
void ua2_rev_year(const Context &, const Node &n, Checks &checks) {
  const auto &rev = n.xmp->rev;
  const bool year = rev && rev->value.size() == 4 &&
                    std::all_of(rev->value.begin(), rev->value.end(),
                                [](char ch) { return ch >= '0' && ch <= '9'; });
  checks.check(year, n.context, {rev ? std::optional(rev->value) : std::nullopt});
}

// --- structure types -----------------------------------------------------------------------------

void ua2_not_mapped(const Context &, const Node &n, Checks &checks) {
  // Tests the element's own type in its own namespace, not where its mapping leads; only a failure
  // is recorded, nothing when the type is standard there.
  const pdf::NamespacedRole &role = n.namespaced->role;
  if (!pdf::is_standard_in_namespace(role.own.type, role.own.ns)) {
    checks.fail(n.context, {role.own.qualified()});
  }
}

// The cycle flag is worked out by the role resolver; the rule only reports it, naming the
// element's own type with its namespace.
void ua2_cycle(const Context &, const Node &n, Checks &checks) {
  checks.check(!n.namespaced->role.cycle, n.context, {n.namespaced->role.own.qualified()});
}

void ua2_same_namespace(const Context &, const Node &n, Checks &checks) {
  // Holds the type at which the mapping came back into a namespace it had passed; its qualified
  // name fills %1.
  const auto &same = n.namespaced->role.same_namespace;
  checks.check(!same, n.context, {same ? std::optional(same->qualified()) : std::nullopt});
}

void ua2_standard_remapped(const Context &, const Node &n, Checks &checks) {
  const pdf::NamespacedRole &role = n.namespaced->role;
  // The mirror of ua2_not_mapped: a failure when the own type is standard in its namespace, and no
  // result otherwise.
  if (pdf::is_standard_in_namespace(role.own.type, role.own.ns)) {
    checks.fail(n.context, {role.own.qualified()});
  }
}

void ua2_root_document(const Context &, const Node &n, Checks &checks) {
  // kid_standard_types is the flattened list of the root's kids; the rule holds only for exactly
  // {"Document"}. Two Documents give "Document,Document", no kids give "".
  const auto &kids = n.namespaced->kid_standard_types;
  checks.check(kids.size() == 1 && kids.front() == "Document", n.context, {join(kids)});
}

void ua2_root_document_namespace(const Context &, const Node &n, Checks &checks) {
  const auto &kids = n.namespaced->kid_standard_types;
  if (kids.size() != 1 || kids.front() != "Document") {
    return;
  }
  // kid_namespaces runs parallel to kid_standard_types, so its front is the namespace of that
  // single Document; it must be non-empty whenever the type list has one entry.
  const std::string &ns = n.namespaced->kid_namespaces.front();
  checks.check(ns == pdf::NS_PDF_2_0, n.context, {ns});
}

// A TOCI, or an element below it, has /Ref.
void ua2_toci_ref(const Context &, const Node &n, Checks &checks) {
  // Depth-first walk over the TOCI and its descendant structure elements, with an explicit stack
  // instead of recursion.
  std::vector<Object> stack{n.object};
  // Keeps an indirect element that is reachable twice, or through a cycle in /K, from being walked
  // again; direct objects have no key and are not tracked.
  std::set<std::pair<int, int>> seen;
  bool found = false;
  // Ends when a /Ref is found, the subtree is done, or after 100000 pops; a walk cut off by the
  // cap with no /Ref found fails.
  for (size_t steps = 0; !stack.empty() && !found && steps < 100000; ++steps) {
    const Object e = std::move(stack.back());
    stack.pop_back();
    if (e.is_indirect() && !seen.insert(ua_pair(e)).second) {
      continue;
    }
    // Kids of the element that has /Ref are still pushed, but the loop condition ends the walk
    // before any of them is visited.
    found = e.has("Ref");
    for (const Object &kid : e.get("K").as_list()) {
      // Only structure elements are followed: dictionaries with /S that are neither MCR nor OBJR;
      // integer MCIDs are not dictionaries and drop out.
      if (kid.is_dict() && kid.has("S") && !kid.has_type("MCR") && !kid.has_type("OBJR")) {
        stack.push_back(kid);
      }
    }
  }
  checks.check(found, n.context);
}

// For rules where the node itself is the failure (H, Note, Sound, Movie, TrapNet): being visited
// is enough to fail.
void ua2_always_fails(const Context &, const Node &n, Checks &checks) { checks.fail(n.context); }

// Generation numbers are dropped for the message, e.g. {(12,0),(15,0)} gives "12,15".
std::string object_numbers(const std::vector<std::pair<int, int>> &keys) {
  std::vector<std::string> numbers;
  for (const auto &k : keys) {
    numbers.push_back(std::to_string(k.first));
  }
  return join(numbers);
}

// Elements whose /Ref names this FENote, but which the FENote's /Ref leaves out.
void ua2_fenote_orphans(const Context &c, const Node &n, Checks &checks) {
  // A direct FENote has no key that another element's /Ref could match, so there is no result.
  if (!n.object.is_indirect()) {
    return;
  }
  const auto self = ua_pair(n.object);
  // c.refs maps each element key to the keys its /Ref names; own is end() when the FENote itself
  // is not recorded, and then every element naming it is an orphan.
  const auto own = c.refs.find(self);
  std::vector<std::pair<int, int>> orphans;
  // Every recorded element is scanned; the FENote naming itself does not count. std::count serves
  // as a membership test here.
  for (const auto &[element, refs] : c.refs) {
    if (element != self && std::count(refs.begin(), refs.end(), self) &&
        (own == c.refs.end() || !std::count(own->second.begin(), own->second.end(), element))) {
      orphans.push_back(element);
    }
  }
  checks.check(orphans.empty(), n.context, {object_numbers(orphans)});
}

// Elements the FENote's /Ref names, whose own /Ref does not name the FENote.
void ua2_fenote_ghosts(const Context &c, const Node &n, Checks &checks) {
  if (!n.object.is_indirect()) {
    return;
  }
  const auto self = ua_pair(n.object);
  std::vector<std::pair<int, int>> ghosts;
  // Direct entries in the FENote's /Ref are skipped, as they have no key to look up.
  for (const Object &ref : n.object.get("Ref").as_list()) {
    if (!ref.is_indirect()) {
      continue;
    }
    const auto it = c.refs.find(ua_pair(ref));
    // An element missing from c.refs counts as a ghost just like one whose /Ref leaves the FENote
    // out.
    if (it == c.refs.end() || !std::count(it->second.begin(), it->second.end(), self)) {
      ghosts.push_back(ua_pair(ref));
    }
  }
  checks.check(ghosts.empty(), n.context, {object_numbers(ghosts)});
}

void ua2_note_type(const Context &c, const Node &n, Checks &checks) {
  const Object type = owned_attribute(c, n.object, "FENote", "NoteType");
  // A name keeps its text, absence (null) counts as "None", and any other type becomes "", which
  // fails and is reported with a null argument.
  const std::string value = type.is_name() ? type.name() : type.is_null() ? "None" : "";
  checks.check(value == "Footnote" || value == "Endnote" || value == "None", n.context,
               {type.is_name() ? std::optional(type.name()) : std::nullopt});
}

// Makes a check that needs the flattened kid list to equal one of the allowed sequences exactly,
// in order and length: for Ruby, {"RB","RT","RP"} fails and is reported as "RB,RT,RP".
RuleCheck ua2_kid_sequence(std::vector<std::vector<std::string>> allowed) {
  return [allowed = std::move(allowed)](const Context &, const Node &n, Checks &checks) {
    const auto &kids = n.namespaced->kid_standard_types;
    checks.check(std::find(allowed.begin(), allowed.end(), kids) != allowed.end(), n.context,
                 {join(kids)});
  };
}

// A list whose items use Lbl has a ListNumbering other than None (own or inherited).
void ua2_list_numbering(const Context &c, const Node &n, Checks &checks) {
  // Only LI kids of the L and Lbl kids of those LIs are looked at, both by namespaced standard
  // type; an Lbl deeper down does not count. Elements without a standard type give nullopt and
  // match neither.
  bool labels = false;
  for (const Object &kid : n.object.get("K").as_list()) {
    if (!kid.is_dict() || !kid.has("S") || c.namespaced_standard(kid) != "LI") {
      continue;
    }
    for (const Object &grand : kid.get("K").as_list()) {
      if (grand.is_dict() && grand.has("S") && c.namespaced_standard(grand) == "Lbl") {
        labels = true;
      }
    }
  }
  // A list without labels gives no result at all.
  if (!labels) {
    return;
  }
  // Walks from the L itself up the /P chain, at most 1000 steps, stopping at the tree root or a
  // non-dictionary. The nearest ListNumbering name wins, so an explicit None on the L hides a
  // value further up. There is no seen set; the depth cap bounds a /P cycle.
  std::string numbering = "None";
  Object e = n.object;
  for (int depth = 0; depth < 1000 && e.is_dict() && !e.has_type("StructTreeRoot");
       ++depth, e = e.get("P")) {
    if (const Object v = owned_attribute(c, e, "List", "ListNumbering"); v.is_name()) {
      numbering = v.name();
      break;
    }
  }
  checks.check(numbering != "None", n.context);
}

void ua2_li_content(const Context &, const Node &n, Checks &checks) {
  // has_content_items already takes in kids reached through Div, Part and NonStruct.
  checks.check(!n.namespaced->has_content_items, n.context);
}

void ua2_caption_position(const Context &, const Node &n, Checks &checks) {
  const auto &kids = n.namespaced->kid_standard_types;
  bool misplaced = false;
  // Only interior positions, 1 to size−2, are tested, so lists of fewer than three kids always
  // pass; {"Caption","P","Caption"} passes, {"P","Caption","P"} fails.
  for (size_t i = 1; i + 1 < kids.size(); ++i) {
    misplaced = misplaced || kids[i] == "Caption";
  }
  if (!misplaced) {
    // The pass is recorded explicitly because this branch does not go through checks.check.
    checks.pass();
    return;
  }
  // Searching from index 1 finds the interior Caption, since one exists before the last position;
  // the reported position is 1-based, so index 1 gives "2".
  const auto first = std::find(kids.begin() + 1, kids.end(), "Caption");
  checks.fail(n.context, {ua_key(n.object), std::to_string(first - kids.begin() + 1)});
}

void ua2_figure_alternative(const Context &, const Node &n, Checks &checks) {
  // Only presence is tested: an empty Alt or ActualText string passes.
  checks.check(n.object.has("Alt") || n.object.has("ActualText"), n.context);
}

void ua2_math_parent(const Context &, const Node &n, Checks &checks) {
  // namespaced_standard reports every MathML-namespace type as "MathML", so a single comparison
  // covers all MathML parents.
  const auto &parent = n.namespaced->parent_standard;
  checks.check(parent == "Formula" || parent == "MathML", n.context, {parent});
}

// Columns cover different numbers of rows, or a row span crosses from one row group (THead,
// TBody, TFoot) into the next.
void ua2_table_row_spans(const Context &c, const Node &n, Checks &checks) {
  // Direct tables and tables without a recorded shape give no result; c.tables is keyed by the
  // table element's object key.
  const auto it = n.object.is_indirect() ? c.tables.find(ua_pair(n.object)) : c.tables.end();
  if (it == c.tables.end()) {
    return;
  }
  const Context::TableShape &s = it->second;
  // A column with a different row count is reported in preference to a row group crossing; −1 in
  // both means the table passes.
  const int column = s.wrong_column >= 0 ? s.wrong_column : s.group_crossing_column;
  // %1 is 1-based: wrong_column 2 gives "3", matching "Columns 1 and %1".
  checks.check(column < 0, n.context, {std::to_string(column + 1)});
}

// --- text ---------------------------------------------------------------------------------------

void ua2_glyph_pua(const Context &, const Node &n, Checks &checks) {
  // Glyphs without a Unicode mapping, or whose mapping has no PUA code point, give no result.
  const auto &unicode = n.glyph->unicode;
  if (!unicode || std::none_of(unicode->begin(), unicode->end(), is_pua)) {
    return;
  }
  // glyph_context is dereferenced and called only here, so the context is built only when a result
  // is recorded.
  checks.check(n.glyph_alternative, (*n.glyph_context)());
}

void ua2_no_pua(const Context &, const Node &n, Checks &checks) {
  // Shared by the ActualText, Alt and text-string rules: n.value holds the string's text.
  checks.check(!has_pua(n.value), n.context);
}

void ua2_catalog_lang(const Context &c, const Node &n, Checks &checks) {
  // Only the type is tested; an empty Lang string passes here and is left to rule 8.4.4::2.
  checks.check(c.catalog.get("Lang").is_string(), n.context);
}

// --- optional content, destinations, actions ----------------------------------------------------

void ua2_oc_name(const Context &c, const Node &n, Checks &checks) {
  // When c.oc_configs is false, OC configurations give no result at all.
  if (c.oc_configs) {
    checks.check(has_text(n.object.get("Name")), n.context);
  }
}

// A destination given by name (catalog /Dests) or by string (the /Dests name tree), resolved;
// a null object when it resolves to nothing.
Object resolved_destination(const Context &c, const Object &dest) {
  // Target found for a name or string; it stays null when the lookup fails.
  Object target;
  if (dest.is_name()) {
    // A name is looked up as a key of the catalog's /Dests dictionary.
    target = c.catalog.get("Dests").get(dest.name());
  } else if (dest.is_string()) {
    // A string is matched byte for byte against the keys of the Names/Dests name tree; the
    // callback returns false to stop at the first match.
    const std::string wanted = dest.bytes();
    pdf::for_each_name_tree_entry(c.catalog.get("Names").get("Dests"),
                                  [&](const std::string &name, const Object &value) {
                                    if (name == wanted) {
                                      target = value;
                                      return false;
                                    }
                                    return true;
                                  });
  } else {
    // Arrays and dictionaries, and any other type, come back unchanged; only names and strings are
    // resolved.
    return dest;
  }
  // A named destination may be a dictionary with /D.
  return target.is_dict() && !target.has("SD") && target.has("D") ? target.get("D") : target;
}

// The structure element a destination leads to: a dictionary's /SD, or an array starting with
// a structure element; a null object when it leads to none.
Object structure_target(const Context &c, const Object &dest) {
  // After resolving, a dictionary is replaced by its /SD, while an array is tested as it is.
  const Object resolved = resolved_destination(c, dest);
  Object array = resolved;
  if (resolved.is_dict()) {
    array = resolved.get("SD");
  }
  // A structure destination starts with a structure element, a dictionary with /S; a page
  // destination starts with a page dictionary, which has none, and gives null.
  if (array.is_array() && array.size() > 0 && array.at(0).is_dict() && array.at(0).has("S")) {
    return array.at(0);
  }
  return Object();
}

void ua2_struct_destination(const Context &c, const Node &n, Checks &checks) {
  // Shared by outline items, links and an array OpenAction: resolution failures and page
  // destinations alike fail.
  checks.check(!structure_target(c, n.object).is_null(), n.context);
}

void ua2_goto_struct_destination(const Context &c, const Node &n, Checks &checks) {
  const Object sd = n.object.get("SD");
  const Object d = n.object.get("D");
  // Any non-empty SD array is accepted without testing its first element; D passes only as a name
  // or string that resolves to a structure destination, so an explicit D array fails.
  const bool ok = (sd.is_array() && sd.size() > 0) ||
                  ((d.is_name() || d.is_string()) && !structure_target(c, d).is_null());
  checks.check(ok, n.context);
}

// The structure element a link leads to, when it leads to one.
Object link_structure_target(const Context &c, const Object &annot) {
  // An action takes precedence over /Dest; a non-GoTo action means the link leads to no structure
  // element.
  const Object action = annot.get("A");
  if (action.is_dict()) {
    if (action.get("S").name() != "GoTo") {
      return Object();
    }
    const Object sd = action.get("SD");
    // Unlike structure_target, the first SD element only needs to be a dictionary, not to have /S.
    if (sd.is_array() && sd.size() > 0 && sd.at(0).is_dict()) {
      return sd.at(0);
    }
    return structure_target(c, action.get("D"));
  }
  return annot.has("Dest") ? structure_target(c, annot.get("Dest")) : Object();
}

// --- annotations --------------------------------------------------------------------------------

Args enclosing_args(const Enclosing &e) { return {e.raw, e.standard}; }

void ua2_link_enclosing(const Context &c, const Node &n, Checks &checks) {
  // Untagged links have no standard type and fail, as do links whose enclosing element is an
  // Artifact.
  const Enclosing e = enclosing(c, n.object);
  checks.check(e.standard == "Link" || e.standard == "Reference", n.context, enclosing_args(e));
}

void ua2_link_targets(const Context &c, const Node &n, Checks &checks) {
  const Enclosing e = enclosing(c, n.object);
  const Object target = link_structure_target(c, n.object);
  // Only links with an indirect enclosing element and an indirect structure target take part;
  // others give no result.
  if (!e.element.is_indirect() || !target.is_indirect()) {
    return;
  }
  // c.link_targets is shared across calls: the first link visited under an element records its
  // target, later links pass only with the same one. Which of two links fails therefore depends on
  // the order in which links are visited.
  const auto [it, fresh] = c.link_targets.emplace(ua_pair(e.element), ua_pair(target));
  const std::string element = ua_key(e.element);
  checks.check(fresh || it->second == ua_pair(target), n.context,
               {element, ua_key(n.object), element});
}

// A missing or non-integer /F counts as no flags set.
long long annot_flags(const Object &annot) { return annot.get("F").as_int().value_or(0); }

// "0" or "1" for the flag at this bit, counted from 0; nullopt when /F is not an integer, so the
// message shows null.
std::optional<std::string> flag_bit(const Object &annot, int bit) {
  if (!annot.get("F").as_int()) {
    return std::nullopt;
  }
  return std::to_string((annot_flags(annot) >> bit) & 1);
}

void ua2_invisible(const Context &c, const Node &n, Checks &checks) {
  // Value 1 is the Invisible flag (bit 1 in the PDF numbering). Annotations without it, and
  // untagged ones, give no result.
  if (!(annot_flags(n.object) & 1)) {
    return;
  }
  const Enclosing e = enclosing(c, n.object);
  if (e.tagged()) {
    checks.check(c.inside_artifact_element(e.element), n.context,
                 {e.raw, e.standard, flag_bit(n.object, 0)});
  }
}

void ua2_no_view(const Context &c, const Node &n, Checks &checks) {
  const long long f = annot_flags(n.object);
  // 32 is NoView (bit 6) and 256 is ToggleNoView (bit 9): F = 32 is checked, F = 288 is skipped.
  if (!(f & 32) || (f & 256)) {
    return;
  }
  const Enclosing e = enclosing(c, n.object);
  if (e.tagged()) {
    checks.check(c.inside_artifact_element(e.element), n.context,
                 {e.raw, e.standard, flag_bit(n.object, 5), flag_bit(n.object, 8)});
  }
}

// Makes a check that needs the enclosing element's standard type to equal wanted; untagged
// annotations fail because their standard type is nullopt.
RuleCheck ua2_enclosed_by(std::string wanted) {
  return [wanted = std::move(wanted)](const Context &c, const Node &n, Checks &checks) {
    const Enclosing e = enclosing(c, n.object);
    checks.check(e.standard == wanted, n.context, enclosing_args(e));
  };
}

// The text of rich text (XHTML): every text node, in order.
std::optional<std::string> rich_text(const std::string &xml) {
  pugi::xml_document doc;
  // parse_ws_pcdata keeps whitespace-only text nodes, so the spaces between tags count in the
  // comparison; XML that does not parse gives nullopt.
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata)) {
    return std::nullopt;
  }
  std::string text;
  // Pre-order walk; kids are pushed in reverse so the first child is popped first, giving document
  // order: "<p>a<b>b</b>c</p>" yields "abc".
  std::vector<pugi::xml_node> stack{doc};
  while (!stack.empty()) {
    const pugi::xml_node node = stack.back();
    stack.pop_back();
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      text += node.value();
    }
    std::vector<pugi::xml_node> kids(node.begin(), node.end());
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
  return text;
}

// A string gives its text; a stream gives its data capped at 1u << 20 = 1048576 bytes; any other
// type gives nullopt.
std::optional<std::string> text_or_stream(const Object &o) {
  if (o.is_string()) {
    return o.text();
  }
  if (o.is_stream()) {
    return o.stream_data(1u << 20);
  }
  return std::nullopt;
}

void ua2_rich_contents(const Context &, const Node &n, Checks &checks) {
  const auto rc = text_or_stream(n.object.get("RC"));
  const Object contents = n.object.get("Contents");
  // Both entries must be present, with Contents a string, for a result; otherwise the annotation
  // is skipped.
  if (!rc || !contents.is_string()) {
    return;
  }
  const auto text = rich_text(*rc);
  // An RC that does not parse fails; the raw RC, not its extracted text, is reported as %1.
  checks.check(text && *text == contents.text(), n.context, {*rc, contents.text()});
}

// Makes a check that passes when the object has at least one of the keys; values, empty or not,
// are not inspected.
RuleCheck ua2_has_any(std::vector<std::string> keys) {
  return [keys = std::move(keys)](const Context &, const Node &n, Checks &checks) {
    checks.check(std::any_of(keys.begin(), keys.end(),
                             [&](const std::string &k) { return n.object.has(k); }),
                 n.context);
  };
}

void ua2_popup_untagged(const Context &c, const Node &n, Checks &checks) {
  const Enclosing e = enclosing(c, n.object);
  // Any tagged popup fails, even one inside an Artifact element.
  checks.check(!e.tagged(), n.context, enclosing_args(e));
}

void ua2_attachment_relationship(const Context &, const Node &n, Checks &checks) {
  const Object fs = n.object.get("FS");
  // Only a dictionary /FS is checked; a string file specification or no /FS gives no result.
  if (fs.is_dict()) {
    checks.check(fs.has("AFRelationship"), n.context);
  }
}

void ua2_untagged_or_artifact(const Context &c, const Node &n, Checks &checks) {
  const Enclosing e = enclosing(c, n.object);
  // Shared by PrinterMark and by zero-size widgets.
  checks.check(!e.tagged() || c.inside_artifact_element(e.element), n.context, enclosing_args(e));
}

void ua2_zero_size_widget(const Context &c, const Node &n, Checks &checks) {
  const Object rect = n.object.get("Rect");
  // A Rect with fewer than four entries gives no result.
  if (rect.size() < 4) {
    return;
  }
  // Non-numeric entries count as 0. The test is exact: [10 10 10 10] is checked, while [0 0 0.5 0]
  // is not; an inverted Rect such as [10 0 0 10] gives −10 and is not zero.
  const double width = rect.at(2).as_number().value_or(0) - rect.at(0).as_number().value_or(0);
  const double height = rect.at(3).as_number().value_or(0) - rect.at(1).as_number().value_or(0);
  if (width == 0 && height == 0) {
    ua2_untagged_or_artifact(c, n, checks);
  }
}

void ua2_watermark(const Context &c, const Node &n, Checks &checks) {
  const Enclosing e = enclosing(c, n.object);
  // Untagged watermarks and those inside an Artifact element give no result.
  if (e.tagged() && !c.inside_artifact_element(e.element)) {
    checks.check(e.standard == "Annot", n.context, enclosing_args(e));
  }
}

void ua2_page_tabs(const Context &, const Node &n, Checks &checks) {
  // Pages whose /Annots has size zero give no result.
  if (n.object.get("Annots").size() == 0) {
    return;
  }
  const Object tabs = n.object.get("Tabs");
  // A missing or non-name Tabs becomes "", which fails with a null argument.
  const std::string value = tabs.is_name() ? tabs.name() : "";
  checks.check(value == "A" || value == "W" || value == "S", n.context,
               {tabs.is_name() ? std::optional(value) : std::nullopt});
}

void ua2_contents_alt(const Context &c, const Node &n, Checks &checks) {
  const Object contents = n.object.get("Contents");
  // Alt is read from the enclosing element itself, not from its ancestors.
  const Object alt = c.enclosing_element(n.object).get("Alt");
  // Both must be strings for a result; the comparison is exact, without trimming.
  if (contents.is_string() && alt.is_string()) {
    checks.check(contents.text() == alt.text(), n.context, {contents.text(), alt.text()});
  }
}

void ua2_widget_enclosing(const Context &c, const Node &n, Checks &checks) {
  const Enclosing e = enclosing(c, n.object);
  // Untagged widgets give no result; a tagged one passes under Form or inside an Artifact element.
  if (e.tagged()) {
    checks.check(e.standard == "Form" || c.inside_artifact_element(e.element), n.context,
                 enclosing_args(e));
  }
}

void ua2_form_widgets(const Context &, const Node &n, Checks &checks) {
  long long widgets = 0;
  // Only direct OBJR kids of the Form count, and only those whose /Obj has Subtype Widget; three
  // such kids fail and report "3".
  for (const Object &kid : n.object.get("K").as_list()) {
    if (kid.is_dict() && kid.has_type("OBJR") && kid.get("Obj").get("Subtype").name() == "Widget") {
      ++widgets;
    }
  }
  checks.check(widgets <= 1, n.context, {std::to_string(widgets)});
}

void ua2_no_xfa(const Context &, const Node &n, Checks &checks) {
  checks.check(!n.object.has("XFA"), n.context);
}

// A widget has /Contents, or its enclosing element has an Lbl kid with kids of its own.
void ua2_widget_label(const Context &c, const Node &n, Checks &checks) {
  // Contents alone is enough; otherwise the enclosing element's Lbl kids are tried until one has a
  // non-empty /K. The !label guard keeps a later Lbl from undoing an earlier success.
  bool label = n.object.has("Contents");
  for (const Object &kid : c.enclosing_element(n.object).get("K").as_list()) {
    if (!label && kid.is_dict() && kid.has("S") && c.namespaced_standard(kid) == "Lbl") {
      label = !kid.get("K").as_list().empty();
    }
  }
  checks.check(label, n.context);
}

void ua2_widget_actions(const Context &, const Node &n, Checks &checks) {
  // Widgets without AA give no result.
  if (n.object.has("AA")) {
    checks.check(n.object.has("Contents"), n.context);
  }
}

void ua2_text_field_rich(const Context &, const Node &n, Checks &checks) {
  const auto rv = text_or_stream(n.object.get("RV"));
  // A field without RV gives no result.
  if (!rv) {
    return;
  }
  const auto v = text_or_stream(n.object.get("V"));
  const auto text = rich_text(*rv);
  // Fails when V is missing, RV does not parse, or the texts differ; V may be a string or a
  // stream.
  checks.check(v && text && *text == *v, n.context, {*rv, v});
}

void ua2_graphic_in_signature(const Context &, const Node &n, Checks &checks) {
  // A node without content information fails.
  checks.check(n.content && n.content->has_alt, n.context);
}

// --- fonts --------------------------------------------------------------------------------------

bool symbolic_font(const Object &font) {
  // Flag value 4 is the Symbolic bit (bit 3) of the font descriptor; missing Flags count as
  // non-symbolic.
  return (font.get("FontDescriptor").get("Flags").as_int().value_or(0) & 4) != 0;
}

// Makes one check for each kind: symbolic programs need (3,0) or (1,0), non-symbolic ones (3,1) or
// (1,0).
RuleCheck ua2_truetype_cmaps(bool symbolic) {
  return [symbolic](const Context &c, const Node &n, Checks &checks) {
    const auto &cmaps = c.truetype_cmaps(n.object);
    // Fonts of the other kind, and programs whose cmap subtables are unknown, are recorded as
    // passes.
    if (symbolic_font(n.object) != symbolic || !cmaps) {
      checks.pass();
      return;
    }
    checks.check((symbolic ? cmaps->has_3_0 : cmaps->has_3_1) || cmaps->has_1_0, n.context);
  };
}

// --- embedded files -----------------------------------------------------------------------------

void ua2_embedded_description(const Context &c, const Node &n, Checks &checks) {
  // n.value "EmbeddedFiles" marks a specification reached through that tree; otherwise membership
  // is looked up in the cached set. Other file specifications give no result.
  if (n.value == "EmbeddedFiles" || c.embedded_file_spec(n.object)) {
    checks.check(n.object.has("Desc"), n.context);
  }
}

// The check of a rule by its id.
RuleCheck ua2_check(const std::string &id) {
  // Rules that PDF/UA-1 has as well, under their PDF/UA-1 ids.
  static const std::map<std::string, std::string> same = {{"5::1", "5::1"},
                                                          {"5::3", "5::3"},
                                                          {"6.2::1", "6.2::1"},
                                                          {"8.2.1::1", "7.1::11"},
                                                          {"8.2.1::2", "7.1::12"},
                                                          {"8.2.2::1", "7.1::3"},
                                                          {"8.2.5.26::1", "7.2::15"},
                                                          {"8.2.5.26::3", "7.2::42"},
                                                          {"8.2.5.26::4", "7.2::43"},
                                                          {"8.2.5.26::5", "7.5::1"},
                                                          {"8.2.5.26::6", "7.5::2"},
                                                          {"8.4.4::2", "7.2::29"},
                                                          {"8.4.5.3.1::1", "7.21.3.1::1"},
                                                          {"8.4.5.3.2::1", "7.21.3.2::1"},
                                                          {"8.4.5.4::1", "7.21.3.3::1"},
                                                          {"8.4.5.4::2", "7.21.3.3::2"},
                                                          {"8.4.5.4::3", "7.21.3.3::3"},
                                                          {"8.4.5.5.1::1", "7.21.4.1::1"},
                                                          {"8.4.5.5.1::2", "7.21.4.1::2"},
                                                          {"8.4.5.6::1", "7.21.5::1"},
                                                          {"8.4.5.7::2", "7.21.6::2"},
                                                          {"8.4.5.7::3", "7.21.6::3"},
                                                          {"8.4.5.8::1", "7.21.7::1"},
                                                          {"8.4.5.8::2", "7.21.7::2"},
                                                          {"8.4.5.9::1", "7.21.8::1"},
                                                          {"8.7::2", "7.10::2"},
                                                          {"8.11.1::1", "7.1::9"},
                                                          {"8.11.1::2", "7.1::8"},
                                                          {"8.11.2::1", "7.1::10"}};
  // A shared id is mapped to its PDF/UA-1 id, e.g. "8.2.1::1" to "7.1::11", and that row's check
  // is reused, keeping test and message identical. If PDF/UA-1 has no such row, nullptr is
  // returned and the row is dropped.
  if (const auto it = same.find(id); it != same.end()) {
    // rule_rows is called and scanned in full for each shared id looked up.
    for (const Row &row : rule_rows(Profile::ua1)) {
      if (row.def.clause + "::" + std::to_string(row.def.test_number) == it->second) {
        return row.check;
      }
    }
    return nullptr;
  }
  // Built once, on the first call; the factories run then, and their closures live as long as the
  // map.
  static const std::map<std::string, RuleCheck> own = {
      {"5::2", ua2_part},
      {"5::4", ua2_rev_prefix},
      {"5::5", ua2_rev_year},
      {"8.2.4::1", ua2_not_mapped},
      {"8.2.4::2", ua2_cycle},
      {"8.2.4::3", ua2_same_namespace},
      {"8.2.4::4", ua2_standard_remapped},
      {"8.2.5.2::1", ua2_root_document},
      {"8.2.5.2::2", ua2_root_document_namespace},
      {"8.2.5.8::1", ua2_toci_ref},
      {"8.2.5.12::1", ua2_always_fails},
      {"8.2.5.14::1", ua2_always_fails},
      {"8.2.5.14::2", ua2_fenote_orphans},
      {"8.2.5.14::3", ua2_fenote_ghosts},
      {"8.2.5.14::4", ua2_note_type},
      {"8.2.5.20::1", ua2_link_enclosing},
      {"8.2.5.20::2", ua2_link_targets},
      {"8.2.5.23::1", ua2_kid_sequence({{"RB", "RT"}, {"RB", "RP", "RT", "RP"}})},
      {"8.2.5.24::1", ua2_kid_sequence({{"WP", "WT", "WP"}})},
      {"8.2.5.25::1", ua2_list_numbering},
      {"8.2.5.25::2", ua2_li_content},
      {"8.2.5.26::2", ua2_table_row_spans},
      {"8.2.5.27::1", ua2_caption_position},
      {"8.2.5.28.2::1", ua2_figure_alternative},
      {"8.2.5.29::1", ua2_math_parent},
      {"8.4.3::1", ua2_glyph_pua},
      {"8.4.3::2", ua2_no_pua},
      {"8.4.3::3", ua2_no_pua},
      {"8.4.4::1", ua2_catalog_lang},
      {"8.4.5.7::1", ua2_truetype_cmaps(false)},
      {"8.4.5.7::4", ua2_truetype_cmaps(true)},
      {"8.6::1", ua2_no_pua},
      {"8.7::1", ua2_oc_name},
      {"8.8::1", ua2_struct_destination},
      {"8.8::2", ua2_goto_struct_destination},
      {"8.9.2.2::1", ua2_invisible},
      {"8.9.2.2::2", ua2_no_view},
      {"8.9.2.3::1", ua2_enclosed_by("Annot")},
      {"8.9.2.3::2", ua2_rich_contents},
      {"8.9.2.4.7::1", ua2_has_any({"Name", "Contents"})},
      {"8.9.2.4.8::1", ua2_has_any({"Contents"})},
      {"8.9.2.4.9::1", ua2_popup_untagged},
      {"8.9.2.4.10::1", ua2_attachment_relationship},
      {"8.9.2.4.11::1", ua2_always_fails},
      {"8.9.2.4.11::2", ua2_always_fails},
      {"8.9.2.4.12::1", ua2_has_any({"Contents"})},
      {"8.9.2.4.13::1", ua2_zero_size_widget},
      {"8.9.2.4.14::1", ua2_untagged_or_artifact},
      {"8.9.2.4.15::1", ua2_always_fails},
      {"8.9.2.4.16::1", ua2_watermark},
      {"8.9.2.4.19::1", ua2_has_any({"Contents"})},
      {"8.9.2.4.19::2", ua2_has_any({"Contents"})},
      {"8.9.3.3::1", ua2_page_tabs},
      {"8.9.4.2::1", ua2_contents_alt},
      {"8.10.1::1", ua2_widget_enclosing},
      {"8.10.1::2", ua2_form_widgets},
      {"8.10.1::3", ua2_no_xfa},
      {"8.10.2.3::1", ua2_widget_label},
      {"8.10.2.3::2", ua2_widget_actions},
      {"8.10.3.3::1", ua2_text_field_rich},
      {"8.10.3.5::1", ua2_graphic_in_signature},
      {"8.14.1::1", ua2_embedded_description},
  };
  // An id in neither map gives nullptr, which ua2_rule_rows drops.
  const auto it = own.find(id);
  return it == own.end() ? nullptr : it->second;
}

} // namespace

// Elements without a name or string /S, or whose type resolves to no standard type, give nullopt.
std::optional<std::string> Context::namespaced_standard(const Object &element) const {
  const auto s = element.get("S").name_or_string();
  if (!s) {
    return std::nullopt;
  }
  // /NS chooses between RoleMapNS resolution and the plain RoleMap, inside the role resolver.
  const pdf::NamespacedRole role = roles().in_namespaces(*s, element.get("NS"));
  if (!role.standard) {
    return std::nullopt;
  }
  // Every MathML type collapses to "MathML"; other types are returned without their namespace, so
  // the PDF 1.7 and PDF 2.0 types of one name compare equal.
  return role.standard->ns == pdf::NS_MATHML ? std::string("MathML") : role.standard->type;
}

// Starts with the element itself and follows /P for at most 1000 steps, stopping at the tree root,
// at a non-dictionary, or at an indirect element seen before; true at the first element whose
// standard type is Artifact.
bool Context::inside_artifact_element(const Object &element) const {
  std::set<std::pair<int, int>> seen;
  Object e = element;
  for (int depth = 0; depth < 1000 && e.is_dict() && !e.has_type("StructTreeRoot");
       ++depth, e = e.get("P")) {
    if (e.is_indirect() && !seen.insert(ua_pair(e)).second) {
      break;
    }
    if (namespaced_standard(e) == "Artifact") {
      return true;
    }
  }
  return false;
}

// The first call walks the EmbeddedFiles name tree once and caches the keys of its indirect values
// in embedded_specs_; later calls only look up the key. The cache is never rebuilt.
bool Context::embedded_file_spec(const Object &spec) const {
  if (!embedded_specs_) {
    embedded_specs_.emplace();
    pdf::for_each_name_tree_entry(catalog.get("Names").get("EmbeddedFiles"),
                                  [&](const std::string &, const Object &value) {
                                    // Direct values have no key, so a direct file specification is
                                    // never found by this lookup.
                                    if (value.is_indirect()) {
                                      embedded_specs_->insert(ua_pair(value));
                                    }
                                    return true;
                                  });
  }
  return spec.is_indirect() && embedded_specs_->count(ua_pair(spec)) > 0;
}

std::vector<Row> ua2_rule_rows() {
  std::vector<Row> rows;
  for (const Ua2Def &d : kUa2Defs) {
    const std::string id = d.id;
    const size_t sep = id.find("::");
    RuleCheck check = ua2_check(id);
    // Rows without a check are left out instead of being kept with an empty one.
    if (!check) {
      continue;
    }
    RuleDef def{id.substr(0, sep), std::stoi(id.substr(sep + 2)),
                d.object_type,     d.tags,
                d.description,     d.message,
                UA2_SPECIFICATION};
    // Only the two FENote rules are deferred; both read c.refs, which spans other elements than
    // the one visited.
    const bool deferred = id == "8.2.5.14::2" || id == "8.2.5.14::3";
    rows.push_back({std::move(def), std::move(check), deferred});
  }
  return rows;
}

} // namespace zelvora::validator
