/*
 * Collects document-level metadata of one PDF as presence facts and assembles them into a single
 * JSON result. build_document_metadata_diagnostics checks the path, then runs info_summary,
 * catalog_summary and xmp_summary inside pdf::with_document on the same open document. Each
 * summary returns its own object with a warnings array. The summaries are then cross-read into
 * consistency observations and a flat metadata_summary, and their warnings are merged in info,
 * catalog, XMP order. On the XMP side, the raw packet is scanned for namespace declarations before
 * pugixml parses it, and the tree is then searched for PDF/UA identifier, title, language and date
 * properties.
 */
#include "metadata_diagnostics.hpp"

#include "pdf/document.hpp"
#include "pdf/document_cache.hpp"
#include "util/scan.hpp"
#include "util/text.hpp"
#include "validator/xmp.hpp"

#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <set>

namespace zelvora::services {

namespace {

namespace fs = std::filesystem;
using pdf::Object;

// These URIs are compared with == against the namespace resolved for a node's prefix, so only
// these exact spellings match.
constexpr const char *DC_NS = "http://purl.org/dc/elements/1.1/";
constexpr const char *PDFUAID_NS = "http://www.aiim.org/pdfua/ns/id/";
constexpr const char *XMP_NS = "http://ns.adobe.com/xap/1.0/";

// Maps a known namespace URI to its usual prefix. Any other URI is returned unchanged, so
// namespaces_seen can mix short prefixes with full URIs.
std::string short_namespace(const std::string &uri) {
  static const std::map<std::string, std::string> names = {
      {DC_NS, "dc"},
      {"http://ns.adobe.com/pdf/1.3/", "pdf"},
      {XMP_NS, "xmp"},
      {"http://ns.adobe.com/xap/1.0/mm/", "xmpMM"},
      {"http://ns.adobe.com/xap/1.0/rights/", "xmpRights"},
      {PDFUAID_NS, "pdfuaid"},
      {"http://www.aiim.org/pdfa/ns/id/", "pdfaid"},
      {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", "rdf"},
      {"http://www.w3.org/XML/1998/namespace", "xml"},
      {"http://prismstandard.org/namespaces/basic/2.0/", "prism"}};
  const auto it = names.find(uri);
  return it == names.end() ? uri : it->second;
}

// These are the characters accepted in the prefix after "xmlns:". A colon, dot or non-ASCII byte
// ends the prefix, and the word_at check for =" right after it then decides whether the
// declaration is taken.
bool is_prefix_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}

// URIs of the declarations xmlns:prefix="uri" in the raw packet, before any XML parsing, so a
// packet the parser refuses still shows its namespaces. Prefixes of ASCII letters, digits, '_'
// and '-'; single-quoted declarations are not seen.
std::vector<std::string> declared_namespaces(std::string_view text) {
  static constexpr std::string_view opener = "xmlns:";
  std::vector<std::string> uris;
  // Each hit first skips past the opener. After a skipped declaration the next search starts right
  // after "xmlns:"; after a taken one it starts after the closing quote. Example: for xmlns:dc="U"
  // at offset 0, at becomes 6, the prefix ends at 8, the URI starts at 10 and close is 10 plus the
  // length of U.
  for (size_t at = text.find(opener); at != std::string_view::npos; at = text.find(opener, at)) {
    at += opener.size();
    size_t value = at;
    while (value < text.size() && is_prefix_char(text[value])) {
      ++value;
    }
    // An empty prefix also rejects xmlns:="...". Default declarations of the form xmlns="..."
    // never reach here because the opener requires the colon.
    if (value == at || !word_at(text, value, "=\"")) {
      continue;
    }
    value += 2;
    const size_t close = text.find('"', value);
    if (close == std::string_view::npos) {
      break; // no later declaration can be closed either
    }
    // The URI is kept exactly as written between the quotes; entity references in it are not
    // decoded.
    uris.emplace_back(text.substr(value, close - value));
    at = close + 1;
  }
  return uris;
}

// Texts: bytes as UTF-8 (invalid sequences replaced), trimmed; empty gives null.
Json text_of(const Object &value) {
  std::string text;
  if (value.is_string()) {
    text = value.text();
  } else if (value.is_name()) {
    text = value.name();
  } else {
    return nullptr;
  }
  // Sanitising happens before trimming, so a value of only ASCII whitespace becomes null. For
  // example, /Title ( ) leaves has_title false, while fields_present still lists Title.
  text = std::string(trim_ascii(sanitize_utf8(text)));
  return text.empty() ? Json(nullptr) : Json(text);
}

// Booleans pass through. Strings and names count only when, trimmed and lowercased, they read
// exactly true or false, so "TRUE " gives true while "1" or a number gives null.
Json truth_of(const Object &value) {
  if (value.is_bool()) {
    return *value.as_bool();
  }
  if (value.is_string() || value.is_name()) {
    const std::string t = ascii_lower(trim_ascii(value.is_string() ? value.bytes() : value.name()));
    if (t == "true")
      return true;
    if (t == "false")
      return false;
  }
  return nullptr;
}

// The kind text is used only inside warnings about entries of an unexpected type.
std::string kind_of(const Object &value) { return std::string(value.kind_name()); }

// Flags Info dictionary entries without emitting their values, except the title, whose text and
// UTF-8 length are output. Author, Subject, Keywords, Creator and Producer only set their has_ and
// _value_redacted flags. A missing dictionary keeps every default, adds a warning and leaves
// fields_present empty.
Json info_summary(const pdf::Document &doc) {
  Json s{{"has_title", false},
         {"title_length", nullptr},
         {"title_value", nullptr},
         {"has_author", false},
         {"author_value_redacted", false},
         {"has_subject", false},
         {"subject_value_redacted", false},
         {"has_keywords", false},
         {"keywords_value_redacted", false},
         {"has_creator", false},
         {"creator_value_redacted", false},
         {"has_producer", false},
         {"producer_value_redacted", false},
         {"has_creation_date", false},
         {"has_modification_date", false}};
  Json fields = Json::array();
  Json warnings = Json::array();
  const Object info = doc.trailer().get("Info");
  if (!info.is_dict()) {
    warnings.push_back("Kein Document Info Dictionary vorhanden.");
  } else {
    const Json title = text_of(info.get("Title"));
    if (title.is_string()) {
      s["has_title"] = true;
      // The length is counted on the sanitised, trimmed text, not on the raw PDF bytes.
      s["title_length"] = utf8_length(title.get<std::string>());
      s["title_value"] = title;
    }
    for (const auto &[key, name] :
         std::vector<std::pair<std::string, std::string>>{{"Author", "author"},
                                                          {"Subject", "subject"},
                                                          {"Keywords", "keywords"},
                                                          {"Creator", "creator"},
                                                          {"Producer", "producer"}}) {
      if (text_of(info.get(key)).is_string()) {
        s["has_" + name] = true;
        s[name + "_value_redacted"] = true;
      }
    }
    // Dates are checked by key presence only, without any type or format check, unlike the text
    // fields above.
    s["has_creation_date"] = info.has("CreationDate");
    s["has_modification_date"] = info.has("ModDate");
    // has_trapped is not among the defaults, so the key exists in the output only when /Trapped
    // exists.
    if (info.has("Trapped")) {
      s["has_trapped"] = true;
    }
    // Lists raw key presence in a fixed order, whatever the value type. The caller derives
    // has_info_dict from this list being non-empty, so an Info dictionary holding none of these
    // nine keys counts as absent.
    for (const char *key : {"Title", "Author", "Subject", "Keywords", "Creator", "Producer",
                            "CreationDate", "ModDate", "Trapped"}) {
      if (info.has(key)) {
        fields.push_back(key);
      }
    }
  }
  s["fields_present"] = fields;
  s["warnings"] = warnings;
  return s;
}

// catalog_lang_present follows the key alone, while catalog_lang can still be null when the value
// is not a usable text. A /MarkInfo or /ViewerPreferences that is not a dictionary leaves its
// present flag false and adds a warning naming its kind.
Json catalog_summary(const pdf::Document &doc) {
  Json s{{"catalog_lang", nullptr},
         {"catalog_lang_present", false},
         {"mark_info_present", false},
         {"mark_info_marked", nullptr},
         {"viewer_preferences_present", false},
         {"display_doc_title_present", false},
         {"display_doc_title_value", nullptr},
         {"struct_tree_root_present", false},
         {"metadata_stream_present", false}};
  Json warnings = Json::array();
  const Object catalog = doc.catalog();
  if (!catalog.is_dict()) {
    warnings.push_back("Catalog hat kein dict-Interface.");
  } else {
    if (catalog.has("Lang")) {
      s["catalog_lang_present"] = true;
      s["catalog_lang"] = text_of(catalog.get("Lang"));
    }
    if (catalog.has("MarkInfo")) {
      const Object mark = catalog.get("MarkInfo");
      if (mark.is_dict()) {
        s["mark_info_present"] = true;
        // mark_info_marked stays null when /Marked is missing or not a recognised truth value, so
        // it is tri-state: true, false or null.
        s["mark_info_marked"] = truth_of(mark.get("Marked"));
      } else {
        warnings.push_back("/MarkInfo hat unerwarteten Typ (" + kind_of(mark) + ").");
      }
    }
    if (catalog.has("ViewerPreferences")) {
      const Object prefs = catalog.get("ViewerPreferences");
      if (prefs.is_dict()) {
        s["viewer_preferences_present"] = true;
        if (prefs.has("DisplayDocTitle")) {
          s["display_doc_title_present"] = true;
          // A present DisplayDocTitle key whose value is not a truth value leaves the value null
          // while display_doc_title_present is true.
          s["display_doc_title_value"] = truth_of(prefs.get("DisplayDocTitle"));
        }
      } else {
        warnings.push_back("/ViewerPreferences hat unerwarteten Typ (" + kind_of(prefs) + ").");
      }
    }
    s["struct_tree_root_present"] = catalog.has("StructTreeRoot");
    s["metadata_stream_present"] = catalog.has("Metadata");
  }
  s["warnings"] = warnings;
  return s;
}

// The first non-empty text of a `local` element in `ns`, else such an attribute.
Json xmp_value(const pugi::xml_document &doc, const char *ns, const char *local) {
  Json attribute_value = nullptr;
  Json found = nullptr;
  // Walks the tree depth-first from the document node. Children are pushed last to first so they
  // pop in document order, which makes "first" mean first in the packet. Each pop counts a step;
  // after 200000 steps the walk stops and returns whatever it has found so far.
  std::vector<pugi::xml_node> stack{doc};
  size_t steps = 0;
  while (!stack.empty() && steps++ < 200000 && found.is_null()) {
    const pugi::xml_node node = stack.back();
    stack.pop_back();
    if (node.type() == pugi::node_element) {
      const std::string_view name = node.name();
      if (validator::xml_local_name(name) == local &&
          validator::xml_namespace_of(node, validator::xml_prefix(name)) == ns) {
        // child_value reads only the element's first text child. A value nested in child elements,
        // as in an rdf:Alt list, is therefore not seen, and the walk continues.
        const std::string text(trim_ascii(node.child_value()));
        if (!text.empty()) {
          found = text;
          break;
        }
      }
      for (const pugi::xml_attribute a : node.attributes()) {
        const std::string_view an = a.name();
        // Only prefixed attributes count, since an unprefixed attribute has no namespace. The
        // first non-empty match is kept and later ones are ignored, and it is returned only when
        // no element text matched anywhere.
        if (attribute_value.is_null() && validator::xml_local_name(an) == local &&
            !validator::xml_prefix(an).empty() &&
            validator::xml_namespace_of(node, validator::xml_prefix(an)) == ns) {
          const std::string text(trim_ascii(a.value()));
          if (!text.empty()) {
            attribute_value = text;
          }
        }
      }
    }
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
      stack.push_back(child);
    }
  }
  return found.is_null() ? attribute_value : found;
}

// Uses the same walk and step limit as xmp_value but reports mere presence. An empty element or
// attribute counts, and the first match returns at once.
bool xmp_has(const pugi::xml_document &doc, const char *ns, const char *local) {
  std::vector<pugi::xml_node> stack{doc};
  size_t steps = 0;
  while (!stack.empty() && steps++ < 200000) {
    const pugi::xml_node node = stack.back();
    stack.pop_back();
    if (node.type() == pugi::node_element) {
      const std::string_view name = node.name();
      if (validator::xml_local_name(name) == local &&
          validator::xml_namespace_of(node, validator::xml_prefix(name)) == ns) {
        return true;
      }
      for (const pugi::xml_attribute a : node.attributes()) {
        const std::string_view an = a.name();
        if (validator::xml_local_name(an) == local && !validator::xml_prefix(an).empty() &&
            validator::xml_namespace_of(node, validator::xml_prefix(an)) == ns) {
          return true;
        }
      }
    }
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
      stack.push_back(child);
    }
  }
  return false;
}

// The status starts at missing and moves to unreadable, parse_warning or parsed. An absent
// /Metadata key and an empty decoded stream both stay missing with xmp_present false.
// max_xmp_bytes is only a soft limit: a larger stream gets a warning and is still parsed, so with
// max_xmp_bytes 0 every non-empty packet warns.
Json xmp_summary(const pdf::Document &doc, size_t max_xmp_bytes) {
  Json s{{"xmp_present", false},
         {"xmp_parse_status", "missing"},
         {"namespaces_seen", Json::array()},
         {"pdfua_part_present", false},
         {"pdfua_part", nullptr},
         {"pdfua_conformance_present", false},
         {"pdfua_conformance", nullptr},
         {"dc_title_present", false},
         {"dc_title_value_redacted", false},
         {"dc_language_present", false},
         {"xmp_create_date_present", false},
         {"xmp_modify_date_present", false},
         {"raw_xmp_length", 0},
         {"raw_xmp_output", false}};
  Json warnings = Json::array();
  // Every return goes through this lambda, so the warnings array is attached on all paths; it
  // returns a copy of s.
  const auto done = [&] {
    s["warnings"] = warnings;
    return s;
  };
  const Object stream = doc.catalog().get("Metadata");
  if (!doc.catalog().has("Metadata")) {
    return done();
  }
  // When reading fails, the warning wording depends on whether /Metadata is a stream at all.
  const auto data = stream.stream_data(XMP_HARD_LIMIT_BYTES);
  if (!data) {
    s["xmp_parse_status"] = "unreadable";
    warnings.push_back(stream.is_stream()
                           ? "Metadata-Stream nicht lesbar: nicht dekodierbar oder groesser als " +
                                 std::to_string(XMP_HARD_LIMIT_BYTES) + " Bytes"
                           : "Metadata-Stream nicht lesbar: kein Stream");
    return done();
  }
  if (data->empty()) {
    return done();
  }
  if (data->size() > max_xmp_bytes) {
    warnings.push_back("raw_xmp_length (" + std::to_string(data->size()) +
                       ") ueberschreitet max_xmp_bytes (" + std::to_string(max_xmp_bytes) +
                       "); Parsing dennoch versucht.");
  }
  s["xmp_present"] = true;
  s["raw_xmp_length"] = data->size();
  // Invalid UTF-8 is replaced before both the namespace scan and the parse, so the buffer later
  // handed to pugixml as UTF-8 is already sanitised.
  const std::string text = sanitize_utf8(*data);
  std::set<std::string> namespaces;
  // Namespaces come from the raw text, so they are listed even when parsing fails below. The set
  // removes duplicates and sorts the names.
  for (const std::string &uri : declared_namespaces(text)) {
    namespaces.insert(short_namespace(uri));
  }
  s["namespaces_seen"] = std::vector<std::string>(namespaces.begin(), namespaces.end());
  // Packet wrappers removed; parsed without DOCTYPE processing or external entities.
  std::string xml = text;
  // Each pass erases one processing instruction, from its opener through the next "?>". An
  // unterminated one removes the rest of the text. The search resumes at the erase point, which
  // now holds the text that followed.
  for (size_t at = xml.find("<?xpacket"); at != std::string::npos; at = xml.find("<?xpacket", at)) {
    const size_t end = xml.find("?>", at);
    xml.erase(at, end == std::string::npos ? std::string::npos : end + 2 - at);
  }
  pugi::xml_document parsed;
  const pugi::xml_parse_result result =
      parsed.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  // A parse failure keeps the namespaces already recorded and returns before any property lookup,
  // so every property flag stays false.
  if (!result) {
    s["xmp_parse_status"] = "parse_warning";
    warnings.push_back(std::string("XMP-XML konnte nicht geparst werden: ") + result.description());
    return done();
  }
  s["xmp_parse_status"] = "parsed";
  // part and conformance are read as values, from element text or an attribute. Title, language
  // and dates are presence checks only, and dc_title_value_redacted simply mirrors title presence.
  const Json part = xmp_value(parsed, PDFUAID_NS, "part");
  s["pdfua_part_present"] = part.is_string();
  s["pdfua_part"] = part;
  const Json conformance = xmp_value(parsed, PDFUAID_NS, "conformance");
  s["pdfua_conformance_present"] = conformance.is_string();
  s["pdfua_conformance"] = conformance;
  const bool title = xmp_has(parsed, DC_NS, "title");
  s["dc_title_present"] = title;
  s["dc_title_value_redacted"] = title;
  s["dc_language_present"] = xmp_has(parsed, DC_NS, "language");
  s["xmp_create_date_present"] = xmp_has(parsed, XMP_NS, "CreateDate");
  s["xmp_modify_date_present"] = xmp_has(parsed, XMP_NS, "ModifyDate");
  return done();
}

// Returns the failure shape, with the same top-level keys as a success and each section empty, so
// readers can index sections without checking ok first.
Json empty_diagnostics(const std::string &pdf_path, const std::string &error) {
  return {{"ok", false},
          {"pdf_path", pdf_path},
          {"metadata_summary", Json::object()},
          {"document_info_summary", Json::object()},
          {"catalog_metadata_summary", Json::object()},
          {"xmp_metadata_summary", Json::object()},
          {"metadata_consistency_observations", Json::object()},
          {"diagnostic_assumptions", Json::array()},
          {"warnings", Json::array()},
          {"error", error}};
}

} // namespace

Json build_document_metadata_diagnostics(const std::string &pdf_path, size_t max_xmp_bytes) {
  std::error_code ec;
  // The error_code overload keeps filesystem errors from throwing. A missing path or one that is
  // not a regular file fails here, before any PDF parsing.
  if (!fs::is_regular_file(pdf_path, ec)) {
    return empty_diagnostics(pdf_path, "PDF-Datei nicht gefunden: " + pdf_path);
  }
  // The open document is shared with the other readers of the same worker job.
  Json info, catalog, xmp;
  // All three summaries are filled inside the callback. When with_document returns false they stay
  // unset and are never read.
  const bool opened = pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
    info = info_summary(doc);
    catalog = catalog_summary(doc);
    xmp = xmp_summary(doc, max_xmp_bytes);
  });
  if (!opened) {
    // The document is opened a second time only to recover the OpenError reason. If that attempt
    // yields no OpenError, a generic reason is used.
    auto attempt = pdf::Document::open(pdf_path);
    const auto *error = std::get_if<pdf::OpenError>(&attempt);
    return empty_diagnostics(pdf_path,
                             "PDF konnte nicht gelesen werden: " +
                                 (error ? error->reason : std::string("unbekannter Fehler")));
  }

  // These conversions to bool rely on each summary initialising these keys to booleans, which
  // holds on every path of the three builders.
  const bool info_title = info["has_title"];
  const bool xmp_title = xmp["dc_title_present"];
  const bool catalog_lang = catalog["catalog_lang_present"];
  const bool xmp_lang = xmp["dc_language_present"];
  const bool identifier = xmp["pdfua_part_present"];
  const bool struct_root = catalog["struct_tree_root_present"];
  Json observations = Json::array();
  // Adds at most one title observation, and none when neither source has a title. The two language
  // checks fire only on a mismatch, so both present or both absent adds nothing.
  if (info_title && xmp_title) {
    observations.push_back(
        "Document Info and XMP title presence are both visible for diagnostics.");
  } else if (info_title) {
    observations.push_back("Document Info title is present; XMP title presence not detected.");
  } else if (xmp_title) {
    observations.push_back("XMP title presence detected; Document Info title not present.");
  }
  if (catalog_lang && !xmp_lang) {
    observations.push_back("Catalog /Lang is present; XMP dc:language presence not detected.");
  }
  if (xmp_lang && !catalog_lang) {
    observations.push_back("XMP dc:language present; Catalog /Lang presence not detected.");
  }
  if (identifier) {
    observations.push_back("PDF/UA identifier presence detected in XMP for diagnostics.");
  }
  if (struct_root) {
    observations.push_back("StructTreeRoot presence detected in the document catalog.");
  }
  // display_doc_title_enabled is null unless the key exists, and also null when the key exists
  // without a truth value, so false here means an explicit false. The warnings array of this block
  // is always empty.
  const Json consistency{
      {"info_title_present", info_title},
      {"xmp_title_present", xmp_title},
      {"catalog_lang_present", catalog_lang},
      {"xmp_language_present", xmp_lang},
      {"display_doc_title_enabled", catalog["display_doc_title_present"].get<bool>()
                                        ? catalog["display_doc_title_value"]
                                        : Json(nullptr)},
      {"pdfua_identifier_present", identifier},
      {"struct_tree_root_present", struct_root},
      {"mark_info_marked", catalog["mark_info_marked"]},
      {"observations", observations},
      {"warnings", Json::array()}};
  Json warnings = Json::array();
  // Each summary carries a warnings key on every path, so this loop finds an array for all three.
  for (const Json *summary : {&info, &catalog, &xmp}) {
    for (const Json &w : (*summary)["warnings"]) {
      warnings.push_back(w);
    }
  }
  // has_info_dict follows fields_present, not whether the dictionary exists. title_value carries
  // the full Info title, the one Info value passed through unredacted. The pdfua_identifier source
  // is "xmp" only when a part was found.
  const Json metadata_summary{{"has_info_dict", !info["fields_present"].empty()},
                              {"has_xmp_metadata", xmp["xmp_present"]},
                              {"has_catalog_lang", catalog_lang},
                              {"catalog_lang_value", catalog["catalog_lang"]},
                              {"title_value", info["title_value"]},
                              {"has_mark_info", catalog["mark_info_present"]},
                              {"mark_info_marked", catalog["mark_info_marked"]},
                              {"has_viewer_preferences", catalog["viewer_preferences_present"]},
                              {"display_doc_title", catalog["display_doc_title_value"]},
                              {"has_struct_tree_root", struct_root},
                              {"has_pdfua_identifier", identifier},
                              {"pdfua_identifier",
                               {{"part", xmp["pdfua_part"]},
                                {"conformance", xmp["pdfua_conformance"]},
                                {"source", identifier ? Json("xmp") : Json(nullptr)},
                                {"raw_present", identifier}}},
                              {"warnings_count", warnings.size()}};
  return {
      {"ok", true},
      {"pdf_path", pdf_path},
      {"metadata_summary", metadata_summary},
      {"document_info_summary", info},
      {"catalog_metadata_summary", catalog},
      {"xmp_metadata_summary", xmp},
      {"metadata_consistency_observations", consistency},
      {"diagnostic_assumptions",
       {"Metadata values are summarized for diagnostics and are not conformance findings.",
        "Sensitive metadata values such as Author, Subject and Keywords are not emitted in full.",
        "XMP parsing is defensive and raw XMP is not included in the output."}},
      {"warnings", warnings},
      {"error", nullptr}};
}

} // namespace zelvora::services
