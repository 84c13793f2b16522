// Attributes of the tag tree: an element's flags, texts and attribute groups (its own /A and
// those its classes take from the class map), and the class map itself.

#include "tag_tree_internal.hpp"

#include "text_decode.hpp"
#include "util/text.hpp"

#include <algorithm>

namespace zelvora::pdf {

using tag_tree_internal::kind_of;

namespace {

// An attribute value as a plain value: depth and length bounded.
Value normalise_value(const Object &value, int depth) {
  // Converts by kind. Scalars keep their value, and strings are sanitised to UTF-8 with one
  // leading slash dropped. Arrays and dictionaries recurse, bounded in depth and length; anything
  // deeper, or of another kind, becomes the kind name in angle brackets.
  switch (value.kind()) {
  case Kind::null:
    return Value();
  case Kind::boolean:
    return *value.as_bool();
  case Kind::integer:
    return *value.as_int();
  case Kind::real:
    return *value.as_number();
  case Kind::name:
    return value.name();
  case Kind::string: {
    std::string text = sanitize_utf8(value.bytes());
    // Only the first slash is removed: "/Table" becomes "Table", "//x" becomes "/x".
    if (!text.empty() && text.front() == '/') {
      text.erase(0, 1);
    }
    return text;
  }
  case Kind::array: {
    // Values of a group start at depth 1, so with ATTRIBUTE_VALUE_DEPTH 3 a value array (depth 1)
    // and an array inside it (depth 2) expand, while an array one level further (depth 3) becomes
    // a placeholder.
    if (depth >= ATTRIBUTE_VALUE_DEPTH) {
      return "<" + kind_of(value) + ">";
    }
    Value out = Value::list();
    const size_t n = value.size();
    for (size_t i = 0; i < n && i < ATTRIBUTE_LIST_LENGTH; ++i) {
      out.push_back(normalise_value(value.at(i), depth + 1));
    }
    // E.g. 60 entries keep the first 50 followed by one "<truncated>" string, giving 51 items.
    if (n > ATTRIBUTE_LIST_LENGTH) {
      out.push_back("<truncated>");
    }
    return out;
  }
  case Kind::dictionary:
  case Kind::stream: {
    if (depth >= ATTRIBUTE_VALUE_DEPTH) {
      return "<" + kind_of(value) + ">";
    }
    Value out = Value::map();
    size_t count = 0;
    for (const std::string &key : value.keys()) {
      // The check runs before each key: 50 keys are copied and the 51st adds a "<truncated>" key
      // set to true instead; exactly 50 keys get no marker.
      if (count++ == ATTRIBUTE_LIST_LENGTH) {
        out["<truncated>"] = true;
        break;
      }
      out[key] = normalise_value(value.get(key), depth + 1);
    }
    return out;
  }
  case Kind::other:
    break;
  }
  // Kind::other, and any kind not handled above, ends here.
  return "<" + kind_of(value) + ">";
}

// One attribute dictionary as a group (without source and class name).
Value attribute_group(const Object &dict) {
  // The owner is /O when it is a name and null otherwise, with a warning unless /O is absent;
  // every other key goes into values, normalised from depth 1.
  Value group = Value::map();
  Value warnings = Value::list();
  Value owner;
  const Object o = dict.get("O");
  if (o.is_name()) {
    owner = o.name();
  } else if (!o.is_null()) {
    warnings.push_back("/O hat ungewoehnlichen Typ (" + kind_of(o) + "); owner bleibt leer.");
  }
  Value values = Value::map();
  for (const std::string &key : dict.keys()) {
    if (key != "O") {
      values[key] = normalise_value(dict.get(key), 1);
    }
  }
  group["owner"] = owner;
  group["values"] = std::move(values);
  group["raw_attribute_type"] = "dict";
  group["warnings"] = std::move(warnings);
  return group;
}

// The source and optional class name are inserted first, followed by every entry of the group.
Value with_source(const Value &group, const char *source, const std::string *class_name) {
  Value out = Value::map();
  out["source"] = source;
  if (class_name) {
    out["class_name"] = *class_name;
  }
  for (const auto &[k, v] : group.as_map()) {
    out[k] = v;
  }
  return out;
}

// Keys whose value differs between two groups of the same owner, with every group's value.
Value conflicts_of(const Value &groups) {
  // (owner, key) pairs are kept in order of first appearance, so conflicts come out in the order
  // the attributes were read.
  std::vector<std::pair<Value, std::string>> order; // (owner, key) in order of appearance
  for (const Value &group : groups.as_list()) {
    for (const auto &[key, value] : group["values"].as_map()) {
      const auto pair = std::make_pair(group["owner"], key);
      if (std::find(order.begin(), order.end(), pair) == order.end()) {
        order.push_back(pair);
      }
    }
  }
  Value conflicts = Value::list();
  for (const auto &[owner, key] : order) {
    Value sources = Value::list();
    std::vector<Value> distinct;
    for (const Value &group : groups.as_list()) {
      const Value *value = group["values"].find(key);
      // Only groups of the same owner that actually carry the key contribute a source.
      if (!(group["owner"] == owner) || !value) {
        continue;
      }
      Value source = Value::map();
      source["source"] = group["source"];
      source["class_name"] = group["class_name"];
      source["value"] = *value;
      sources.push_back(std::move(source));
      if (std::find(distinct.begin(), distinct.end(), *value) == distinct.end()) {
        distinct.push_back(*value);
      }
    }
    // A conflict needs at least two sources and two distinct values; e.g. one key set to "Block"
    // in /A and "Inline" in a class is reported, while the same value in both is not.
    if (sources.size() > 1 && distinct.size() > 1) {
      Value conflict = Value::map();
      conflict["owner"] = owner;
      conflict["attribute_key"] = key;
      conflict["sources"] = std::move(sources);
      conflicts.push_back(std::move(conflict));
    }
  }
  return conflicts;
}

} // namespace

namespace tag_tree_internal {

void read_element_attributes(const Object &element, StructureNode &node, const Value &class_map,
                             std::vector<std::string> &warnings) {
  Value &a = node.attributes;
  // One look at the keys instead of a lookup per flag (this runs for every element).
  const std::vector<std::string> keys = element.keys();
  const auto present = [&keys](std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  a["has_pg"] = present("Pg");
  a["has_alt"] = present("Alt");
  a["has_actual_text"] = present("ActualText");
  a["has_lang"] = present("Lang");
  a["has_attributes"] = present("A");
  a["has_class"] = present("C");
  a["page_resolved"] = false;
  // role_mapped reflects the role already stored on the node, so the role must be set before this
  // call.
  a["role_mapped"] = node.role.has_value();
  for (const auto &[key, pdf_key] : {std::pair{"alt", "Alt"},
                                     {"actual_text", "ActualText"},
                                     {"expanded_text", "E"},
                                     {"lang", "Lang"},
                                     {"id", "ID"},
                                     {"title", "T"}}) {
    if (!present(pdf_key)) {
      continue;
    }
    const Object value = element.get(pdf_key);
    // Names are taken as they are, and other values go through value_to_text. One that yields
    // nothing is warned about instead of stored, so a present key can leave its text field unset.
    if (auto text = value.is_name() ? std::optional(value.name()) : value_to_text(value)) {
      a[key] = *text;
    } else {
      warnings.push_back(std::string("/") + pdf_key + " hat ungewoehnlichen Typ (" +
                         kind_of(value) + ") - Wert wird nicht gespeichert.");
    }
  }
  Value groups = Value::list();
  if (present("A")) {
    const Object attrs = element.get("A");
    // raw_a_type records the PDF type of /A even when it cannot be used; a null /A stores a null
    // value.
    a["raw_a_type"] = attrs.is_null() ? Value() : Value(kind_of(attrs));
    if (attrs.is_dict()) {
      groups.push_back(with_source(attribute_group(attrs), "direct_a", nullptr));
    } else if (attrs.is_array()) {
      // Dictionary entries become groups in array order; integers are passed over silently, and
      // anything else is warned about with its index.
      for (size_t i = 0; i < attrs.size(); ++i) {
        const Object item = attrs.at(i);
        if (item.is_dict()) {
          groups.push_back(with_source(attribute_group(item), "direct_a", nullptr));
        } else if (!item.is_integer()) { // revision numbers follow their dictionaries
          warnings.push_back("/A[" + std::to_string(i) + "] hat ungewoehnlichen Typ (" +
                             kind_of(item) + "); uebersprungen.");
        }
      }
    } else if (!attrs.is_null()) {
      warnings.push_back("/A hat ungewoehnlichen Typ (" + kind_of(attrs) + "); uebersprungen.");
    }
  }
  std::vector<std::string> class_names;
  if (present("C")) {
    const Object c = element.get("C");
    a["raw_c_type"] = c.is_null() ? Value() : Value(kind_of(c));
    // A single name or string sets class_name, and an array sets class_names with empty names left
    // out; both feed the class-map lookup below.
    if (auto single = c.name_or_string()) {
      const std::string name = clean_type_name(*single);
      if (!name.empty()) {
        a["class_name"] = name;
        class_names.push_back(name);
      }
    } else if (c.is_array()) {
      Value names = Value::list();
      for (const Object &item : c.as_list()) {
        if (auto text = item.name_or_string()) {
          const std::string name = clean_type_name(*text);
          if (!name.empty()) {
            names.push_back(name);
            class_names.push_back(name);
          }
        }
      }
      a["class_names"] = std::move(names);
    } else if (!c.is_null()) {
      warnings.push_back("/C hat ungewoehnlichen Typ (" + kind_of(c) +
                         "); kein Klassenname gesetzt.");
    }
    bool resolved = false;
    // Names absent from the class map are skipped. class_map_resolved is true when any one was
    // found, and each found class appends its groups in order.
    for (const std::string &name : class_names) {
      const Value *entry = class_map.find(name);
      if (!entry) {
        continue;
      }
      resolved = true;
      for (const Value &group : (*entry)["attributes"].as_list()) {
        groups.push_back(with_source(group, "class_map", &name));
      }
    }
    a["class_map_resolved"] = resolved;
  }
  if (!groups.empty()) {
    // Conflicts are sought only among two or more groups, and the conflicts key is written only
    // when some exist.
    Value conflicts = groups.size() > 1 ? conflicts_of(groups) : Value::list();
    a["structure_attributes"] = std::move(groups);
    if (!conflicts.empty()) {
      a["structure_attribute_conflicts"] = std::move(conflicts);
    }
  }
}

} // namespace tag_tree_internal

Value read_class_map(const Object &root, std::vector<std::string> &warnings) {
  Value out = Value::map();
  // No /ClassMap gives an empty map without a warning; a non-dictionary one gives an empty map
  // with a warning.
  if (!root.has("ClassMap")) {
    return out;
  }
  const Object classes = root.get("ClassMap");
  if (!classes.is_dict()) {
    warnings.push_back("/ClassMap ist kein Dict (Typ: " + kind_of(classes) + "); wird ignoriert.");
    return out;
  }
  for (const std::string &raw_key : classes.keys()) {
    // Keys are cleaned with clean_type_name, and a key that cleans to empty is reported and left
    // out.
    const std::string name = clean_type_name(raw_key);
    if (name.empty()) {
      warnings.push_back("ClassMap-Schluessel leer/ungueltig: " + raw_key);
      continue;
    }
    const Object value = classes.get(raw_key);
    Value groups = Value::list();
    if (value.is_dict()) {
      groups.push_back(attribute_group(value));
    } else if (value.is_array()) {
      for (size_t i = 0; i < value.size(); ++i) {
        const Object item = value.at(i);
        if (item.is_dict()) {
          groups.push_back(attribute_group(item));
        } else {
          warnings.push_back("ClassMap[" + name + "][" + std::to_string(i) +
                             "] hat ungewoehnlichen Typ (" + kind_of(item) + "); uebersprungen.");
        }
      }
    } else {
      warnings.push_back("ClassMap[" + name + "] hat ungewoehnlichen Typ (" + kind_of(value) +
                         "); uebersprungen.");
      // A class value that is neither a dictionary nor an array gets no entry at all, while an
      // array without usable dictionaries still gets one with an empty attribute list.
      continue;
    }
    Value entry = Value::map();
    // raw_type keeps the PDF type of the class value as kind_of reports it.
    entry["raw_type"] = kind_of(value);
    entry["attributes"] = std::move(groups);
    out[name] = std::move(entry);
  }
  return out;
}

} // namespace zelvora::pdf
