#include "tag_tree.hpp"

#include "content.hpp"
#include "document_cache.hpp"
#include "text_decode.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_set>
#include <utility>

namespace zelvora::pdf {

namespace {

using Clock = std::chrono::steady_clock;

std::string kind_of(const Object &o) { return std::string(o.kind_name()); }

// An attribute value made JSON-safe: depth and length bounded.
Json normalise_value(const Object &value, int depth) {
  switch (value.kind()) {
  case Kind::null:
    return nullptr;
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
    if (!text.empty() && text.front() == '/') {
      text.erase(0, 1);
    }
    return text;
  }
  case Kind::array: {
    if (depth >= ATTRIBUTE_VALUE_DEPTH) {
      return "<" + kind_of(value) + ">";
    }
    Json out = Json::array();
    const size_t n = value.size();
    for (size_t i = 0; i < n && i < ATTRIBUTE_LIST_LENGTH; ++i) {
      out.push_back(normalise_value(value.at(i), depth + 1));
    }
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
    Json out = Json::object();
    size_t count = 0;
    for (const std::string &key : value.keys()) {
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
  return "<" + kind_of(value) + ">";
}

// One attribute dictionary as a group (without source and class name).
Json attribute_group(const Object &dict) {
  Json group = Json::object();
  Json warnings = Json::array();
  Json owner = nullptr;
  const Object o = dict.get("O");
  if (o.is_name()) {
    owner = o.name();
  } else if (!o.is_null()) {
    warnings.push_back("/O hat ungewoehnlichen Typ (" + kind_of(o) + "); owner bleibt leer.");
  }
  Json values = Json::object();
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

Json with_source(const Json &group, const char *source, const std::string *class_name) {
  Json out = Json::object();
  out["source"] = source;
  if (class_name) {
    out["class_name"] = *class_name;
  }
  for (const auto &[k, v] : group.items()) {
    out[k] = v;
  }
  return out;
}

struct PageMapper {
  const Document *doc;
  std::optional<int> page_of(const Object &pg) const {
    if (!doc || !pg.is_dict()) {
      return std::nullopt;
    }
    return doc->page_number(pg);
  }
};

// Form-field node for an object reference, if it points at a widget or a field.
std::optional<StructureNode> form_field_node(const Object &objr, std::string node_id) {
  const Object annot = objr.get("Obj");
  if (!annot.is_dict()) {
    return std::nullopt;
  }
  const std::string subtype = annot.get("Subtype").name();
  std::optional<std::string> ft, t, tu;
  Object current = annot;
  for (int level = 0; level <= 6 && current.is_dict() && (!ft || !t || !tu); ++level) {
    if (!ft && current.get("FT").is_name()) {
      ft = current.get("FT").name();
    }
    if (!t && current.get("T").is_string()) {
      t = value_to_text(current.get("T"));
    }
    if (!tu && current.get("TU").is_string()) {
      tu = value_to_text(current.get("TU"));
    }
    current = current.get("Parent");
  }
  if (subtype != "Widget" && !ft) {
    return std::nullopt;
  }
  std::string label = "Formularfeld";
  if (ft == "Tx") {
    label = "Textfeld";
  } else if (ft == "Btn") {
    label = "Auswahlfeld (Button/Checkbox)";
  } else if (ft == "Ch") {
    label = "Auswahlliste";
  } else if (ft == "Sig") {
    label = "Signaturfeld";
  }
  StructureNode node;
  node.node_id = std::move(node_id);
  node.structure_type = "Widget";
  node.attributes = Json::object();
  node.attributes["is_form_widget"] = true;
  node.attributes["field_type"] = label;
  const std::string name = t ? strip_padding(*t) : std::string();
  const std::string user_name = tu ? strip_padding(*tu) : std::string();
  if (!name.empty()) {
    node.attributes["field_name"] = name;
  }
  if (!user_name.empty()) {
    node.attributes["alt"] = user_name;
  }
  node.attributes["has_alt"] = !user_name.empty();
  node.text = !name.empty() ? name : label;
  return node;
}

class TreeBuilder {
public:
  TreeBuilder(int max_depth, int max_nodes, const Document *doc, const RoleMap &roles,
              const Json &class_map)
      : max_depth_(max_depth), max_nodes_(max_nodes), pages_{doc}, roles_(roles),
        class_map_(class_map) {}

  BuildResult build(const Object &k) {
    BuildResult result;
    std::vector<Object> elements;
    for (const Object &kid : k.as_list()) {
      const Kid kind = classify(kid);
      if (kind == Kid::element) {
        elements.push_back(kid);
      } else if (kind == Kid::mcid || kind == Kid::mcr) {
        warnings_.push_back("MCID/MCR direkt unter /StructTreeRoot/K - ignoriert");
      } else if (kind == Kid::objr) {
        warnings_.push_back("OBJR direkt unter /StructTreeRoot/K - ignoriert");
      } else {
        warnings_.push_back("Unbekannte /K-Form direkt unter /StructTreeRoot/K - ignoriert: " +
                            kind_of(kid));
      }
    }
    if (elements.size() == 1) {
      if (auto root = build_element(elements.front(), 0, std::nullopt)) {
        result.tree = StructureTree{std::move(*root)};
      }
    } else if (elements.size() > 1) {
      StructureNode root;
      root.node_id = next_id();
      root.structure_type = "StructTreeRoot";
      ++count_;
      for (const Object &element : elements) {
        if (auto child = build_element(element, 1, root.node_id)) {
          root.korder.emplace_back('c', static_cast<int>(root.children.size()));
          root.children.push_back(std::move(*child));
        }
      }
      result.tree = StructureTree{std::move(root)};
    }
    result.node_count = count_;
    result.warnings = std::move(warnings_);
    result.stream_mcids = std::move(stream_mcids_);
    return result;
  }

private:
  enum class Kid { unknown, mcid, mcr, objr, element };

  static Kid classify(const Object &kid) {
    if (kid.is_integer()) {
      return Kid::mcid;
    }
    if (kid.is_number()) {
      return Kid::mcid; // reported as not an integer
    }
    if (!kid.is_dict()) {
      return Kid::unknown;
    }
    if (kid.has_type("MCR")) {
      return Kid::mcr;
    }
    if (kid.has_type("OBJR")) {
      return Kid::objr;
    }
    return kid.has("S") ? Kid::element : Kid::unknown;
  }

  std::string next_id() { return "n" + std::to_string(next_id_++); }

  // An element being built: its object, its node, and how far its kids are read.
  struct Frame {
    Object element;
    StructureNode *node;
    std::vector<Object> kids;
    size_t next = 0;
    int depth;
  };

  // Creates the node of one element (no kids yet); nothing when left out.
  std::optional<StructureNode> make_node(const Object &element, int depth,
                                         const std::optional<std::string> &parent_id) {
    const std::string type = clean_type_name(element.get("S").name_or_string().value_or(""));
    if (count_ >= max_nodes_) {
      warnings_.push_back("max_nodes (" + std::to_string(max_nodes_) +
                          ") erreicht; Teilbaum abgebrochen");
      return std::nullopt;
    }
    if (element.is_indirect() && !built_.insert(element.objnum()).second) {
      warnings_.push_back("Zyklus erkannt bei depth=" + std::to_string(depth) +
                          ", structure_type=" + type);
      return std::nullopt;
    }
    StructureNode node;
    node.node_id = next_id();
    node.structure_type = type;
    node.parent_id = parent_id;
    const Object pg = element.get("Pg");
    if (auto page = pages_.page_of(pg)) {
      node.page = page;
    }
    if (auto role = roles_.lookup(type)) {
      node.role = std::move(*role);
    }
    read_attributes(element, node);
    node.attributes["page_resolved"] = node.page.has_value();
    ++count_;
    return node;
  }

  std::optional<StructureNode> build_element(const Object &element, int depth,
                                             const std::optional<std::string> &parent_id) {
    auto root = make_node(element, depth, parent_id);
    if (!root) {
      return std::nullopt;
    }
    std::vector<Frame> stack;
    open_frame(stack, element, &*root, depth);
    while (!stack.empty()) {
      Frame &frame = stack.back();
      if (frame.next >= frame.kids.size()) {
        stack.pop_back();
        continue;
      }
      const Object kid = frame.kids[frame.next++];
      StructureNode &node = *frame.node;
      switch (classify(kid)) {
      case Kid::element: {
        const int child_depth = frame.depth + 1;
        auto child = make_node(kid, child_depth, node.node_id);
        if (!child) {
          break;
        }
        node.korder.emplace_back('c', static_cast<int>(node.children.size()));
        node.children.push_back(std::move(*child));
        StructureNode *child_ptr = &node.children.back();
        open_frame(stack, kid, child_ptr, child_depth); // invalidates `frame`
        break;
      }
      case Kid::mcid:
        add_mcid(node, kid, "MCID nicht als int interpretierbar: ");
        break;
      case Kid::mcr: {
        const Object mcid = kid.get("MCID");
        if (mcid.is_null()) {
          warnings_.push_back("MCR ohne /MCID gefunden - uebersprungen");
          break;
        }
        if (add_mcid(node, mcid, "MCR/MCID nicht als int interpretierbar: ")) {
          if (auto page = pages_.page_of(kid.get("Pg"))) {
            node.mcid_pages[static_cast<int>(*mcid.as_int())] = *page;
          }
          if (const Object stm = kid.get("Stm"); stm.is_stream() && stm.objnum() > 0) {
            stream_mcids_[node.node_id][static_cast<int>(*mcid.as_int())] = stm.objnum();
          }
        }
        break;
      }
      case Kid::objr:
        add_objr(node, kid);
        break;
      case Kid::unknown:
        warnings_.push_back("Unbekannte /K-Form unter structure_type='" + node.structure_type +
                            "': " + kind_of(kid));
        break;
      }
    }
    return root;
  }

  void open_frame(std::vector<Frame> &stack, const Object &element, StructureNode *node,
                  int depth) {
    if (depth + 1 > max_depth_) {
      warnings_.push_back("max_depth (" + std::to_string(max_depth_) +
                          ") ueberschritten bei depth=" + std::to_string(depth + 1) +
                          "; Teilbaum unter '" + node->structure_type + "' nicht verfolgt");
      return;
    }
    stack.push_back(Frame{element, node, element.get("K").as_list(), 0, depth});
  }

  bool add_mcid(StructureNode &node, const Object &value, const char *message) {
    if (!value.is_integer()) {
      warnings_.push_back(message + describe(value));
      return false;
    }
    const int mcid = static_cast<int>(*value.as_int());
    node.mcids.push_back(mcid);
    node.korder.emplace_back('m', mcid);
    return true;
  }

  static std::string describe(const Object &value) {
    if (auto n = value.as_number()) {
      return std::to_string(*n);
    }
    return value.name_or_string().value_or(std::string(value.kind_name()));
  }

  void add_objr(StructureNode &node, const Object &objr) {
    node.objr_refs.push_back("<OBJR>");
    if (auto field = form_field_node(objr, "n" + std::to_string(next_id_))) {
      ++next_id_;
      ++count_;
      node.children.push_back(std::move(*field));
    }
    const std::string kind = clean_type_name(node.role.value_or(node.structure_type));
    const bool has_alt = node.attributes.contains("alt") &&
                         !node.attributes["alt"].get_ref<const std::string &>().empty();
    if (kind == "Link" && !has_alt) {
      const Object contents = objr.get("Obj").get("Contents");
      if (auto text = value_to_text(contents)) {
        std::string cleaned = strip_padding(repair_byte_pairs(*text));
        if (!cleaned.empty()) {
          node.attributes["alt"] = cleaned;
          node.attributes["has_alt"] = true;
        }
      }
    }
  }

  void read_attributes(const Object &element, StructureNode &node) {
    Json &a = node.attributes;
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
      if (auto text = value.is_name() ? std::optional(value.name()) : value_to_text(value)) {
        a[key] = *text;
      } else {
        warnings_.push_back(std::string("/") + pdf_key + " hat ungewoehnlichen Typ (" +
                            kind_of(value) + ") - Wert wird nicht gespeichert.");
      }
    }
    Json groups = Json::array();
    if (present("A")) {
      const Object attrs = element.get("A");
      a["raw_a_type"] = attrs.is_null() ? Json(nullptr) : Json(kind_of(attrs));
      if (attrs.is_dict()) {
        groups.push_back(with_source(attribute_group(attrs), "direct_a", nullptr));
      } else if (attrs.is_array()) {
        for (size_t i = 0; i < attrs.size(); ++i) {
          const Object item = attrs.at(i);
          if (item.is_dict()) {
            groups.push_back(with_source(attribute_group(item), "direct_a", nullptr));
          } else if (!item.is_integer()) { // revision numbers follow their dictionaries
            warnings_.push_back("/A[" + std::to_string(i) + "] hat ungewoehnlichen Typ (" +
                                kind_of(item) + "); uebersprungen.");
          }
        }
      } else if (!attrs.is_null()) {
        warnings_.push_back("/A hat ungewoehnlichen Typ (" + kind_of(attrs) + "); uebersprungen.");
      }
    }
    std::vector<std::string> class_names;
    if (present("C")) {
      const Object c = element.get("C");
      a["raw_c_type"] = c.is_null() ? Json(nullptr) : Json(kind_of(c));
      if (auto single = c.name_or_string()) {
        const std::string name = clean_type_name(*single);
        if (!name.empty()) {
          a["class_name"] = name;
          class_names.push_back(name);
        }
      } else if (c.is_array()) {
        Json names = Json::array();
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
        warnings_.push_back("/C hat ungewoehnlichen Typ (" + kind_of(c) +
                            "); kein Klassenname gesetzt.");
      }
      bool resolved = false;
      for (const std::string &name : class_names) {
        if (!class_map_.contains(name)) {
          continue;
        }
        resolved = true;
        for (const Json &group : class_map_[name]["attributes"]) {
          groups.push_back(with_source(group, "class_map", &name));
        }
      }
      a["class_map_resolved"] = resolved;
    }
    if (!groups.empty()) {
      a["structure_attributes"] = groups;
      Json conflicts = groups.size() > 1 ? conflicts_of(groups) : Json::array();
      if (!conflicts.empty()) {
        a["structure_attribute_conflicts"] = std::move(conflicts);
      }
    }
  }

  static Json conflicts_of(const Json &groups) {
    std::vector<std::pair<Json, std::string>> order; // (owner, key) in order of appearance
    for (const Json &group : groups) {
      for (const auto &[key, value] : group["values"].items()) {
        const auto pair = std::make_pair(group["owner"], key);
        if (std::find(order.begin(), order.end(), pair) == order.end()) {
          order.push_back(pair);
        }
      }
    }
    Json conflicts = Json::array();
    for (const auto &[owner, key] : order) {
      Json sources = Json::array();
      std::vector<Json> distinct;
      for (const Json &group : groups) {
        if (group["owner"] != owner || !group["values"].contains(key)) {
          continue;
        }
        const Json &value = group["values"][key];
        sources.push_back(Json{{"source", group["source"]},
                               {"class_name", group.value("class_name", Json(nullptr))},
                               {"value", value}});
        if (std::find(distinct.begin(), distinct.end(), value) == distinct.end()) {
          distinct.push_back(value);
        }
      }
      if (sources.size() > 1 && distinct.size() > 1) {
        conflicts.push_back(Json{{"owner", owner}, {"attribute_key", key}, {"sources", sources}});
      }
    }
    return conflicts;
  }

  int max_depth_;
  int max_nodes_;
  PageMapper pages_;
  const RoleMap &roles_;
  const Json &class_map_;
  int count_ = 0;
  int next_id_ = 0;
  std::unordered_set<int> built_;
  std::vector<std::string> warnings_;
  std::map<std::string, std::map<int, int>> stream_mcids_;
};

// --- text phase ---------------------------------------------------------------------------

class TextPhase {
public:
  TextPhase(const Document &doc, std::optional<Clock::time_point> deadline,
            const std::map<std::string, std::map<int, int>> &stream_mcids)
      : doc_(doc), path_(doc.path()), page_count_(doc.page_count()), deadline_(deadline),
        stream_mcids_(stream_mcids) {}

  bool truncated() const { return truncated_; }
  std::vector<std::string> &warnings() { return warnings_; }

  void run(StructureNode &root) {
    propagate_pages(root);
    claim_figures(root);
    std::vector<StructureNode *> stack{&root};
    while (!stack.empty()) {
      StructureNode *node = stack.back();
      stack.pop_back();
      resolve(*node);
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
        stack.push_back(&*it);
      }
    }
  }

private:
  static std::string kind_of_node(const StructureNode &n) {
    return clean_type_name(n.role && !n.role->empty() ? *n.role : n.structure_type);
  }

  static void propagate_pages(StructureNode &root) {
    // Upward in post-order: a node without a page takes its first child's page.
    std::vector<std::pair<StructureNode *, bool>> stack{{&root, false}};
    while (!stack.empty()) {
      auto [node, expanded] = stack.back();
      stack.pop_back();
      if (!expanded) {
        stack.emplace_back(node, true);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
          stack.emplace_back(&*it, false);
        }
        continue;
      }
      if (!node->page) {
        for (const StructureNode &child : node->children) {
          if (child.page) {
            node->page = child.page;
            break;
          }
        }
      }
    }
    // Downward in pre-order: a node still without a page takes its parent's.
    std::vector<StructureNode *> down{&root};
    while (!down.empty()) {
      StructureNode *node = down.back();
      down.pop_back();
      for (auto &child : node->children) {
        if (!child.page) {
          child.page = node->page;
        }
        down.push_back(&child);
      }
    }
  }

  void claim_figures(const StructureNode &root) {
    walk_tree(root, [&](const StructureNode &n) {
      if (kind_of_node(n) != "Figure") {
        return true;
      }
      for (const int mcid : n.mcids) {
        const auto it = n.mcid_pages.find(mcid);
        const std::optional<int> page =
            it != n.mcid_pages.end() ? std::optional(it->second) : n.page;
        if (page) {
          claimed_.insert({*page, mcid});
        }
      }
      return true;
    });
  }

  const McidMaps &maps_for(int page) {
    if (const auto it = cache_.find(page); it != cache_.end()) {
      return it->second;
    }
    McidMaps maps;
    if (page >= 1 && page <= page_count_) {
      if (deadline_ && Clock::now() >= *deadline_) {
        truncated_ = true;
      } else if (const int content_page = content_page_of(page); content_page > 0) {
        PageContent content = reader_->read_page(content_page, deadline_);
        if (content.aborted) {
          truncated_ = true;
        } else if (content.ok) {
          maps = build_mcid_maps(content);
          for (auto &[mcid, text] : maps.text) {
            text = collapse_whitespace(text);
          }
        }
      }
    }
    return cache_.emplace(page, std::move(maps)).first->second;
  }

  // The content reader's page for a page of the object model, matched by object number: on a
  // damaged file the two libraries may repair the page list differently, and text must never
  // be attached to the wrong page. 0 when there is no such page.
  int content_page_of(int page) {
    if (!reader()) {
      return 0;
    }
    if (content_pages_.empty()) {
      for (int i = 1; i <= reader_->page_count(); ++i) {
        content_pages_.emplace(reader_->page_objnum(i), i);
      }
    }
    const int objnum = doc_.page(page).objnum();
    const auto it = content_pages_.find(objnum);
    if (objnum > 0 && it != content_pages_.end()) {
      return it->second;
    }
    if (!mismatch_reported_) {
      mismatch_reported_ = true;
      warnings_.push_back("Seitenzuordnung uneinheitlich (beschaedigte Datei?): Textauszuege fuer "
                          "betroffene Seiten nicht verfuegbar.");
    }
    return 0;
  }

  ContentReader *reader() {
    if (!reader_ && !reader_failed_) {
      std::string error;
      reader_ = ContentReader::open(path_, &error);
      if (!reader_) {
        reader_failed_ = true;
        warnings_.push_back("Text-Aufloesung fehlgeschlagen: " + error);
      }
    }
    return reader_.get();
  }

  int page_of(const StructureNode &node, int mcid) const {
    const auto it = node.mcid_pages.find(mcid);
    return it != node.mcid_pages.end() ? it->second : node.page.value_or(0);
  }

  void resolve(StructureNode &node) {
    if (node.mcids.empty()) {
      return;
    }
    const bool page_ok = node.page && *node.page >= 1 && *node.page <= page_count_;
    if (!page_ok && node.mcid_pages.empty()) {
      return;
    }
    const bool figure = kind_of_node(node) == "Figure";
    if (!node.image_xobject) {
      for (const int mcid : node.mcids) {
        const int page = page_of(node, mcid);
        const McidMaps &maps = maps_for(page);
        const auto it = maps.xobject.find(mcid);
        if (it == maps.xobject.end() || (!figure && claimed_.count({page, mcid}))) {
          continue;
        }
        node.image_xobject = it->second;
        node.misplaced_image = !figure;
        break;
      }
    }
    if (!figure) {
      attach_text(node);
    }
    node.korder.clear();
  }

  void attach_text(StructureNode &node) {
    std::vector<int> ordered = node.mcids;
    std::map<int, std::string> texts;
    std::string joined;
    const auto streams = stream_mcids_.find(node.node_id);
    for (const int mcid : ordered) {
      const McidMaps &maps = maps_for(page_of(node, mcid));
      const std::map<int, std::string> *source = &maps.text;
      if (streams != stream_mcids_.end()) {
        if (const auto form = streams->second.find(mcid); form != streams->second.end()) {
          const auto in_form = maps.form_text.find(form->second);
          static const std::map<int, std::string> none;
          source = in_form == maps.form_text.end() ? &none : &in_form->second;
        }
      }
      const auto it = source->find(mcid);
      if (it == source->end() || it->second.empty()) {
        continue;
      }
      texts[mcid] = collapse_whitespace(it->second);
      joined += (joined.empty() ? "" : " ") + texts[mcid];
    }
    joined = std::string(trim_ascii(joined));
    if (!joined.empty()) {
      node.text = is_glyph_salad(joined) ? std::nullopt : std::optional(joined);
    }
    struct Item {
      bool is_text;
      std::string text;
      int child;
    };
    std::vector<Item> items;
    for (const auto &[kind, value] : node.korder) {
      if (kind == 'm') {
        const auto it = texts.find(value);
        if (it != texts.end() && !is_glyph_salad(it->second)) {
          items.push_back({true, it->second, 0});
        }
      } else if (kind == 'c' && value >= 0 && static_cast<size_t>(value) < node.children.size()) {
        items.push_back({false, {}, value});
      }
    }
    int last_text = -1;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].is_text) {
        last_text = static_cast<int>(i);
      }
    }
    Json seq = Json::array();
    bool any_text = false, any_child = false;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].is_text) {
        seq.push_back(Json{{"t", items[i].text}});
        any_text = true;
        continue;
      }
      const StructureNode &child = node.children[static_cast<size_t>(items[i].child)];
      if (INLINE_LEVEL_TAGS.count(kind_of_node(child)) || static_cast<int>(i) < last_text) {
        seq.push_back(Json{{"c", items[i].child}});
        any_child = true;
      }
    }
    if (any_text && any_child) {
      node.content_seq = std::move(seq);
    }
  }

  const Document &doc_;
  std::string path_;
  int page_count_;
  std::optional<Clock::time_point> deadline_;
  const std::map<std::string, std::map<int, int>> &stream_mcids_;
  std::map<int, int> content_pages_; // page object number -> content reader's page
  bool mismatch_reported_ = false;
  std::unique_ptr<ContentReader> reader_;
  bool reader_failed_ = false;
  bool truncated_ = false;
  std::map<int, McidMaps> cache_;
  std::set<std::pair<int, int>> claimed_;
  std::vector<std::string> warnings_;
};

} // namespace

Json read_class_map(const Object &root, std::vector<std::string> &warnings) {
  Json out = Json::object();
  if (!root.has("ClassMap")) {
    return out;
  }
  const Object classes = root.get("ClassMap");
  if (!classes.is_dict()) {
    warnings.push_back("/ClassMap ist kein Dict (Typ: " + kind_of(classes) + "); wird ignoriert.");
    return out;
  }
  for (const std::string &raw_key : classes.keys()) {
    const std::string name = clean_type_name(raw_key);
    if (name.empty()) {
      warnings.push_back("ClassMap-Schluessel leer/ungueltig: " + raw_key);
      continue;
    }
    const Object value = classes.get(raw_key);
    Json groups = Json::array();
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
      continue;
    }
    out[name] = Json{{"raw_type", kind_of(value)}, {"attributes", std::move(groups)}};
  }
  return out;
}

BuildResult build_structure_tree_from_k(const Object &k, int max_depth, int max_nodes,
                                        const Document *doc, const RoleMap &role_map,
                                        const Json &class_map) {
  TreeBuilder builder(max_depth, max_nodes, doc, role_map, class_map);
  return builder.build(k);
}

Json build_attribute_summary(const StructureNode *root, const std::vector<std::string> &warnings) {
  int with_attrs = 0, with_direct = 0, with_class = 0, with_resolved = 0, with_placement = 0,
      with_table = 0, with_list = 0;
  std::set<std::string> owners, keys, table_keys, list_keys;
  std::vector<std::pair<std::string, int>> key_counts;
  std::map<std::string, Json> placements;
  static const std::set<std::string> kTableKeys = {"Scope", "ColSpan", "Headers", "RowSpan",
                                                   "Summary"};
  if (root) {
    walk_tree(*root, [&](const StructureNode &n) {
      const Json &a = n.attributes;
      if (a.value("class_map_resolved", false)) {
        ++with_resolved;
      }
      if (!a.contains("structure_attributes")) {
        return true;
      }
      ++with_attrs;
      bool direct = false, klass = false, placement = false, table = false, list = false;
      for (const Json &g : a["structure_attributes"]) {
        (g["source"] == "direct_a" ? direct : klass) = true;
        const std::string owner = g["owner"].is_string() ? g["owner"].get<std::string>() : "";
        if (!owner.empty()) {
          owners.insert(owner);
        }
        table = table || owner == "Table";
        list = list || owner == "List";
        for (const auto &[key, value] : g["values"].items()) {
          keys.insert(key);
          auto it = std::find_if(key_counts.begin(), key_counts.end(),
                                 [&](const auto &p) { return p.first == key; });
          if (it == key_counts.end()) {
            key_counts.emplace_back(key, 1);
          } else {
            ++it->second;
          }
          if (key == "Placement") {
            placement = true;
            if (value.is_string() || value.is_number()) {
              placements[value.is_string() ? value.get<std::string>() : value.dump()] = value;
            }
          }
          if (owner == "Table" || kTableKeys.count(key)) {
            table = true;
            table_keys.insert(key);
          }
          if (owner == "List" || key == "ListNumbering") {
            list = true;
            list_keys.insert(key);
          }
        }
      }
      with_direct += direct;
      with_class += klass;
      with_placement += placement;
      with_table += table;
      with_list += list;
      return true;
    });
  }
  std::stable_sort(key_counts.begin(), key_counts.end(),
                   [](const auto &x, const auto &y) { return x.second > y.second; });
  Json top = Json::array();
  for (size_t i = 0; i < key_counts.size() && i < 10; ++i) {
    top.push_back(Json{{"key", key_counts[i].first}, {"count", key_counts[i].second}});
  }
  Json placement_values = Json::array();
  for (const auto &[text, value] : placements) {
    placement_values.push_back(value);
  }
  Json summary = Json::object();
  summary["nodes_with_structure_attributes"] = with_attrs;
  summary["nodes_with_direct_a_attributes"] = with_direct;
  summary["nodes_with_class_map_attributes"] = with_class;
  summary["nodes_with_class_map_resolved"] = with_resolved;
  summary["owners_seen"] = owners;
  summary["attribute_keys_seen"] = keys;
  summary["top_attribute_keys"] = std::move(top);
  summary["nodes_with_placement"] = with_placement;
  summary["placement_values_seen"] = std::move(placement_values);
  summary["nodes_with_table_attributes"] = with_table;
  summary["table_attribute_keys_seen"] = table_keys;
  summary["nodes_with_list_attributes"] = with_list;
  summary["list_attribute_keys_seen"] = list_keys;
  summary["warnings_count"] = warnings.size();
  return summary;
}

Json ExtractionResult::to_json() const {
  Json out = Json::object();
  out["ok"] = ok;
  out["pdf_path"] = pdf_path;
  out["has_struct_tree_root"] = has_struct_tree_root;
  out["tree"] = tree ? node_to_json(tree->root) : Json(nullptr);
  out["node_count"] = node_count;
  out["class_map"] = class_map;
  out["attribute_summary"] = attribute_summary;
  out["warnings"] = warnings;
  out["error"] = json_or_null(error);
  if (text_truncated) {
    out["text_truncated"] = *text_truncated;
  }
  return out;
}

std::string ExtractionResult::to_json_text() const {
  std::string out;
  out.reserve(4096 + static_cast<size_t>(node_count) * 640); // about one node's text each
  out += "{\"ok\":";
  out += ok ? "true" : "false";
  out += ",\"pdf_path\":";
  append_json_string(out, pdf_path);
  out +=
      has_struct_tree_root ? ",\"has_struct_tree_root\":true" : ",\"has_struct_tree_root\":false";
  out += ",\"tree\":";
  if (tree) {
    append_node_json(out, tree->root);
  } else {
    out += "null";
  }
  out += ",\"node_count\":" + std::to_string(node_count);
  out += ",\"class_map\":" + dump_json(class_map);
  out += ",\"attribute_summary\":" + dump_json(attribute_summary);
  out += ",\"warnings\":" + dump_json(Json(warnings));
  out += ",\"error\":";
  if (error) {
    append_json_string(out, *error);
  } else {
    out += "null";
  }
  if (text_truncated) {
    out += *text_truncated ? ",\"text_truncated\":true" : ",\"text_truncated\":false";
  }
  out.push_back('}');
  return out;
}

namespace {
void extract_from_document(const Document &doc, const ExtractionOptions &options,
                           ExtractionResult &result);
} // namespace

ExtractionResult extract_structure_tree_from_pdf(const std::string &pdf_path,
                                                 const ExtractionOptions &options) {
  ExtractionResult result;
  result.pdf_path = pdf_path;
  // The document is the one the other checks of this process share.
  OpenError error;
  const bool opened = with_document_or_throw(
      pdf_path, [&](const Document &doc) { extract_from_document(doc, options, result); }, &error);
  if (!opened) {
    result.error = error.kind == OpenError::Kind::not_found
                       ? "PDF-Datei nicht gefunden: " + pdf_path
                       : "PDF konnte nicht gelesen werden: " + error.reason;
  }
  return result;
}

namespace {
void extract_from_document(const Document &doc, const ExtractionOptions &options,
                           ExtractionResult &result) {
  const Object root_ref = doc.trailer().get("Root");
  if (!root_ref.is_dict()) {
    result.error = root_ref.is_null() ? "PDF-Katalog nicht zugreifbar: /Root fehlt"
                                      : "PDF-Katalog ist kein Dictionary.";
    return;
  }
  if (!root_ref.has("StructTreeRoot")) {
    result.ok = true;
    return;
  }
  const Object str = root_ref.get("StructTreeRoot");
  if (!str.is_dict()) {
    result.error = "/StructTreeRoot ist kein Dictionary.";
    return;
  }
  result.has_struct_tree_root = true;
  if (!str.has("K")) {
    result.ok = true;
    result.warnings.push_back("StructTreeRoot ohne /K - leerer Strukturbaum");
    return;
  }
  std::vector<std::string> class_warnings;
  const RoleMap roles = RoleMap::read(str);
  result.class_map = read_class_map(str, class_warnings);
  BuildResult built = build_structure_tree_from_k(str.get("K"), options.max_depth,
                                                  options.max_nodes, &doc, roles, result.class_map);
  result.tree = std::move(built.tree);
  result.node_count = built.node_count;
  for (const std::vector<std::string> *list :
       {&roles.warnings(), &std::as_const(class_warnings), &std::as_const(built.warnings)}) {
    result.warnings.insert(result.warnings.end(), list->begin(), list->end());
  }
  std::optional<Clock::time_point> deadline;
  if (options.text_budget_s) {
    deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(std::max(0.0, *options.text_budget_s)));
  }
  if (result.tree) {
    TextPhase phase(doc, deadline, built.stream_mcids);
    try {
      phase.run(result.tree->root);
    } catch (const std::exception &e) {
      phase.warnings().push_back(std::string("Text-Aufloesung fehlgeschlagen: ") + e.what());
    }
    result.text_truncated = phase.truncated();
    result.warnings.insert(result.warnings.end(), phase.warnings().begin(), phase.warnings().end());
    if (phase.truncated()) {
      // Nothing loads the rest later: the warning must not promise it.
      result.warnings.push_back("Text-Vorschau unvollstaendig (grosses Dokument) – nicht alle "
                                "Textauszuege konnten im Zeitbudget gelesen werden.");
    }
  } else {
    result.text_truncated = false;
  }
  result.attribute_summary =
      build_attribute_summary(result.tree ? &result.tree->root : nullptr, result.warnings);
  result.ok = true;
}
} // namespace

} // namespace zelvora::pdf
