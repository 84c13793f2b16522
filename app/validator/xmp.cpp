/*
 * Parses an XMP packet with pugixml and collects the PDF/UA identification properties, whether a
 * Dublin Core title exists, and each language alternative. read_xmp rejects oversized input,
 * parses it, then lets Reader walk every element recursively. rdf:Description elements feed their
 * attributes and child elements to property, while rdf:Alt elements are checked as language
 * alternatives. Namespaces are matched by URI, found at the nearest xmlns declaration up the tree,
 * so any prefix bound to the right URI counts.
 */
#include "xmp.hpp"

#include <pugixml.hpp>

namespace zelvora::validator {

namespace {

constexpr const char *RDF_NAMESPACE = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

std::string_view prefix_of(std::string_view qname) { return xml_prefix(qname); }
std::string_view local_of(std::string_view qname) { return xml_local_name(qname); }
std::string namespace_of(pugi::xml_node node, std::string_view prefix) {
  return xml_namespace_of(node, prefix);
}

// Matches on local name and resolved namespace URI, never on the prefix as written.
bool is(pugi::xml_node node, std::string_view name, std::string_view ns) {
  const std::string_view qname = node.name();
  return local_of(qname) == name && namespace_of(node, prefix_of(qname)) == ns;
}

class Reader {
public:
  explicit Reader(XmpPacket &out) : out_(out) {}

  void property(pugi::xml_node owner, std::string_view qname, std::string_view value) {
    const std::string ns = namespace_of(owner, prefix_of(qname));
    const std::string_view local = local_of(qname);
    if (ns == PDFUAID_NAMESPACE) {
      out_.has_pdfuaid = true;
      XmpProperty p{std::string(prefix_of(qname)), std::string(value)};
      // Only the first of each identification property is kept; later duplicates still set
      // has_pdfuaid.
      if (local == "part" && !out_.part) {
        out_.part = p;
      } else if (local == "amd" && !out_.amd) {
        out_.amd = p;
      } else if (local == "corr" && !out_.corr) {
        out_.corr = p;
      } else if (local == "rev" && !out_.rev) {
        out_.rev = p;
      }
    } else if (ns == DC_NAMESPACE && local == "title") {
      out_.has_title = true;
    }
  }

  void description(pugi::xml_node desc) {
    for (const pugi::xml_attribute a : desc.attributes()) {
      const std::string_view name = a.name();
      // Namespace declarations and rdf: and xml: attributes are syntax. Every other attribute is a
      // shorthand property.
      if (name.substr(0, 5) != "xmlns" && prefix_of(name) != "rdf" && prefix_of(name) != "xml") {
        property(desc, name, a.value());
      }
    }
    for (const pugi::xml_node child : desc.children()) {
      if (child.type() == pugi::node_element) {
        // child_value is the element's first text child. For a structured value such as rdf:Alt it
        // is empty, and only presence matters for the title.
        property(child, child.name(), child.child_value());
      }
    }
  }

  void walk(pugi::xml_node node, int depth) {
    // Nesting deeper than 64 levels is ignored, which bounds the recursion.
    if (depth > 64) {
      return;
    }
    for (const pugi::xml_node child : node.children()) {
      if (child.type() != pugi::node_element) {
        continue;
      }
      if (is(child, "Description", RDF_NAMESPACE)) {
        description(child);
      } else if (is(child, "Alt", RDF_NAMESPACE)) {
        lang_alt(child);
      }
      // Recursion goes into handled elements too, so Descriptions nested inside values are also
      // read.
      walk(child, depth + 1);
    }
  }

  void lang_alt(pugi::xml_node alt) {
    bool any = false, only_default = true;
    for (const pugi::xml_node li : alt.children()) {
      if (li.type() != pugi::node_element || !is(li, "li", RDF_NAMESPACE)) {
        continue;
      }
      const pugi::xml_attribute lang = li.attribute("xml:lang");
      if (!lang) {
        // A single li without xml:lang disqualifies the whole Alt, even after other items matched.
        return; // not a language alternative
      }
      any = true;
      only_default = only_default && std::string_view(lang.value()) == "x-default";
    }
    if (any) {
      // Stores the parent's qualified name as written, e.g. "dc:title", with only_default true
      // when every item is x-default.
      out_.lang_alts.push_back({alt.parent().name(), only_default});
    }
  }

private:
  XmpPacket &out_;
};

} // namespace

std::string_view xml_prefix(std::string_view qname) {
  const size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

std::string_view xml_local_name(std::string_view qname) {
  const size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string xml_namespace_of(const pugi::xml_node &start, std::string_view prefix) {
  // An unprefixed name looks up the default declaration xmlns.
  const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
  for (pugi::xml_node node = start; node; node = node.parent()) {
    if (const pugi::xml_attribute a = node.attribute(attribute.c_str())) {
      return a.value();
    }
  }
  return "";
}

XmpPacket read_xmp(std::string_view xml) {
  XmpPacket packet;
  // Oversized input comes back with parsed false, as if unparseable.
  if (xml.size() > MAX_XMP_BYTES) {
    return packet;
  }
  pugi::xml_document doc;
  // Default options: no DOCTYPE processing, only XML's predefined and numeric entities.
  const pugi::xml_parse_result result =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    return packet;
  }
  // parsed is set before the walk, so a well-formed packet with no relevant properties still
  // counts as parsed.
  packet.parsed = true;
  Reader(packet).walk(doc, 0);
  return packet;
}

} // namespace zelvora::validator
