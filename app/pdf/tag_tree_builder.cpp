// Building the tag tree from the structure tree root's /K: nodes with roles, pages, MCIDs,
// object references and form-field nodes, bounded in depth and count (no text yet).

#include "tag_tree_internal.hpp"

#include "text_decode.hpp"

#include <unordered_set>

namespace zelvora::pdf {

namespace {

using tag_tree_internal::kind_of;
using tag_tree_internal::read_element_attributes;

// Turns a /Pg object into a 1-based page number through the document. Without a document, or when
// /Pg is not a dictionary, there is no page, and the node stays page-less.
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
  // The annotation is the OBJR's /Obj. Anything that is not a dictionary yields no node.
  const Object annot = objr.get("Obj");
  if (!annot.is_dict()) {
    return std::nullopt;
  }
  const std::string subtype = annot.get("Subtype").name();
  std::optional<std::string> ft, t, tu;
  Object current = annot;
  // Walks up the /Parent chain for at most seven levels (0 to 6) and keeps the nearest FT, T and
  // TU it finds, since field values may be inherited. It stops early once all three are known or
  // the chain reaches a non-dictionary. Example: a widget without FT whose parent has /FT /Tx gets
  // ft "Tx".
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
  // A node is made only for a Widget annotation or for anything with a field type somewhere in the
  // chain. A Link annotation without FT gives no node.
  if (subtype != "Widget" && !ft) {
    return std::nullopt;
  }
  // The labels are user-facing German text. A missing or unlisted FT keeps the generic label.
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
  // The form node gets no parent_id, page, role, MCIDs or korder entry.
  StructureNode node;
  node.node_id = std::move(node_id);
  node.structure_type = "Widget";
  node.attributes = Value::map();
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
  // has_alt is true exactly when TU gives non-empty text after strip_padding.
  node.attributes["has_alt"] = !user_name.empty();
  // Falls back to the field-type label, so the node text is never empty.
  node.text = !name.empty() ? name : label;
  return node;
}

// Builds one tree per instance. build moves warnings_ and stream_mcids_ out, while count_,
// next_id_ and built_ keep their values. A second build on the same instance would therefore
// continue the ids and still treat the first run's objects as already built.
class TreeBuilder {
public:
  TreeBuilder(int max_depth, int max_nodes, const Document *doc, const RoleMap &roles,
              const Value &class_map)
      : max_depth_(max_depth), max_nodes_(max_nodes), pages_{doc}, roles_(roles),
        class_map_(class_map) {}

  // Only element dictionaries at the top level become nodes. Bare MCIDs, MCRs, OBJRs and unknown
  // kids there are dropped with a warning.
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
    // One element becomes the root itself at depth 0. Several are hung at depth 1 under a
    // synthetic StructTreeRoot. With none, result.tree stays empty and node_count is 0.
    if (elements.size() == 1) {
      if (auto root = build_element(elements.front(), 0, std::nullopt)) {
        result.tree = StructureTree{std::move(*root)};
      }
    } else if (elements.size() > 1) {
      // Nothing has been numbered yet, so the synthetic root gets id "n0". It counts toward
      // node_count.
      StructureNode root;
      root.node_id = next_id();
      root.structure_type = "StructTreeRoot";
      ++count_;
      for (const Object &element : elements) {
        // The 'c' entry stores the index the child is about to take. Elements that were left out
        // add no entry, so the indices have no gaps.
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

  // Any number counts as an MCID so that add_mcid can warn about non-integers. Dictionaries are
  // checked for /Type MCR and OBJR before /S, so a dictionary with both /Type /OBJR and /S counts
  // as OBJR. A dictionary with neither is unknown.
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

  // Produces ids "n0", "n1", ... in order of creation. add_objr takes from the same counter for
  // form-field nodes.
  std::string next_id() { return "n" + std::to_string(next_id_++); }

  // An element being built: its object, its node, and how far its kids are read.
  struct Frame {
    Object element;
    // Points into the parent's children vector, or into the root optional. Only the node of the
    // top frame ever gains children, and by then the frames of its earlier children have been
    // popped. So a reallocation never leaves a live frame with a dangling pointer.
    StructureNode *node;
    std::vector<Object> kids;
    size_t next = 0;
    int depth;
  };

  // Creates the node of one element (no kids yet); nothing when left out.
  std::optional<StructureNode> make_node(const Object &element, int depth,
                                         const std::optional<std::string> &parent_id) {
    const std::string type = clean_type_name(element.get("S").name_or_string().value_or(""));
    // Once max_nodes nodes exist, each further element is dropped with its own warning. Its
    // subtree is never opened.
    if (count_ >= max_nodes_) {
      warnings_.push_back("max_nodes (" + std::to_string(max_nodes_) +
                          ") erreicht; Teilbaum abgebrochen");
      return std::nullopt;
    }
    // Indirect elements are remembered by object number. A second visit, whether from a cycle or
    // from an element shared by two parents, is dropped with a warning. Direct dictionaries are
    // not tracked.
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
    // Runs after the role is set, as read_element_attributes expects.
    read_element_attributes(element, node, class_map_, warnings_);
    node.attributes["page_resolved"] = node.page.has_value();
    // The count rises only after every check has passed.
    ++count_;
    return node;
  }

  // Depth-first with an explicit Frame stack instead of recursion, so a deep /K nesting cannot
  // exhaust the call stack. Kids are handled in /K order, and each child's subtree is finished
  // before its next sibling.
  std::optional<StructureNode> build_element(const Object &element, int depth,
                                             const std::optional<std::string> &parent_id) {
    auto root = make_node(element, depth, parent_id);
    if (!root) {
      return std::nullopt;
    }
    std::vector<Frame> stack;
    // The pointer into the optional stays valid because root is not moved until it is returned.
    open_frame(stack, element, &*root, depth);
    while (!stack.empty()) {
      Frame &frame = stack.back();
      if (frame.next >= frame.kids.size()) {
        stack.pop_back();
        continue;
      }
      // Copied, and next advanced, before open_frame can grow the stack and invalidate `frame`.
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
        // Breaking right after this keeps the dangling `frame` from being used. The next pass
        // continues with the child's frame on top.
        open_frame(stack, kid, child_ptr, child_depth); // invalidates `frame`
        break;
      }
      case Kid::mcid:
        add_mcid(node, kid, "MCID nicht als int interpretierbar: ");
        break;
      case Kid::mcr: {
        // An MCR must carry /MCID. Example: MCID 3 with /Pg on page 5 records mcid_pages[3] = 5,
        // which in the text phase overrides the node's own page for that MCID.
        const Object mcid = kid.get("MCID");
        if (mcid.is_null()) {
          warnings_.push_back("MCR ohne /MCID gefunden - uebersprungen");
          break;
        }
        if (add_mcid(node, mcid, "MCR/MCID nicht als int interpretierbar: ")) {
          if (auto page = pages_.page_of(kid.get("Pg"))) {
            node.mcid_pages[static_cast<int>(*mcid.as_int())] = *page;
          }
          // /Stm names the stream that holds the content. The node id → MCID → stream object
          // number entry lets the text phase look the MCID up in that form's text rather than the
          // page's. Only indirect streams (objnum > 0) are recorded.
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

  // With max_depth 3, an element at depth 2 has its kids read (they sit at depth 3). An element at
  // depth 3 keeps its node, but its /K is not followed.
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

  // Returns whether the value was accepted, so the MCR case records pages and streams only for
  // valid MCIDs. A 'm' entry holds the MCID itself, while a 'c' entry holds a child index.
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

  // Numbers print through std::to_string (2.5 → "2.500000"), names and strings print as their
  // text, and anything else prints as its kind name.
  static std::string describe(const Object &value) {
    if (auto n = value.as_number()) {
      return std::to_string(*n);
    }
    return value.name_or_string().value_or(std::string(value.kind_name()));
  }

  // Every OBJR adds a "<OBJR>" placeholder to objr_refs, whatever it points at.
  void add_objr(StructureNode &node, const Object &objr) {
    node.objr_refs.push_back("<OBJR>");
    // The id is built from next_id_ before the increment, matching next_id(). The field node is
    // appended without a korder entry, without the max_nodes check and without a frame.
    if (auto field = form_field_node(objr, "n" + std::to_string(next_id_))) {
      ++next_id_;
      ++count_;
      node.children.push_back(std::move(*field));
    }
    // Uses the role when one is set, otherwise the structure type. A Link without a non-empty alt
    // takes its annotation's /Contents as alt, cleaned by repair_byte_pairs and strip_padding. An
    // empty result leaves alt as it was.
    const std::string kind = clean_type_name(node.role.value_or(node.structure_type));
    const Value *alt = node.attributes.find("alt");
    const bool has_alt = alt && !alt->as_text().empty();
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

  int max_depth_;
  int max_nodes_;
  PageMapper pages_;
  const RoleMap &roles_;
  const Value &class_map_;
  // Counts every node, including the synthetic root and form-field nodes.
  int count_ = 0;
  int next_id_ = 0;
  // Object numbers of the indirect elements already built, used for cycle detection.
  std::unordered_set<int> built_;
  std::vector<std::string> warnings_;
  std::map<std::string, std::map<int, int>> stream_mcids_;
};

} // namespace

BuildResult build_structure_tree_from_k(const Object &k, int max_depth, int max_nodes,
                                        const Document *doc, const RoleMap &role_map,
                                        const Value &class_map) {
  // Each call uses a fresh builder, so counters, ids and the cycle set start empty.
  TreeBuilder builder(max_depth, max_nodes, doc, role_map, class_map);
  return builder.build(k);
}

} // namespace zelvora::pdf
