#pragma once
// What the accessibility rules need from an XMP metadata packet, read once with a size cap.
// The parser resolves no entities beyond XML's own and loads nothing from outside.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvora::validator {

inline constexpr size_t MAX_XMP_BYTES = 8u << 20;

inline constexpr const char *PDFUAID_NAMESPACE = "http://www.aiim.org/pdfua/ns/id/";
inline constexpr const char *DC_NAMESPACE = "http://purl.org/dc/elements/1.1/";

struct XmpProperty {
  std::string prefix; // as written
  std::string value;
};

struct XmpLangAlt {
  std::string property;        // qualified name as written, e.g. "dc:title"
  bool x_default_only = false; // every item is x-default
};

struct XmpPacket {
  bool parsed = false;
  bool has_pdfuaid = false; // any property of the PDF/UA identification schema
  std::optional<XmpProperty> part, amd, corr, rev;
  bool has_title = false;
  std::vector<XmpLangAlt> lang_alts;
};

XmpPacket read_xmp(std::string_view xml);

// Qualified-name helpers for readers of XML that resolve namespaces themselves.
std::string_view xml_prefix(std::string_view qname);
std::string_view xml_local_name(std::string_view qname);

} // namespace zelvora::validator

namespace pugi {
class xml_node;
}

namespace zelvora::validator {

// The namespace a prefix is bound to at `node` (the nearest declaration wins); empty if none.
std::string xml_namespace_of(const pugi::xml_node &node, std::string_view prefix);

} // namespace zelvora::validator
