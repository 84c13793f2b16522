/*
 * Runs six checks on a stored PDF, each through extras_run. extras_run opens the document, hands
 * it to a check body and keeps whatever findings were made before an exception. Five bodies walk
 * the structure tree with walk_structure_elements, and four of them keep a per-depth stack: it is
 * resized to the visit's depth, then the current element is pushed, so its back is always the
 * parent. check_annotation_contents instead scans each page's /Annots. The fixed role sets decide
 * which parent and child pairs are flagged. Each to_json writes one finding record.
 */
#include "structure_extras.hpp"

#include "pdf/document_cache.hpp"
#include "pdf/role_map.hpp"
#include "pdf/struct_page_resolver.hpp"
#include "pdf/struct_walker.hpp"
#include "pdf/text_decode.hpp"
#include "checks/structure_check_support.hpp"
#include "util/text.hpp"

#include <functional>
#include <set>

namespace zelvora::services {

namespace {

// Annotation kinds that are never read out on their own: a Popup shows its parent's text,
// printer's marks, trap networks and watermarks are not content.
const std::set<std::string> &undescribed_annotation_subtypes() {
  static const std::set<std::string> subtypes = {"Popup", "PrinterMark", "TrapNet", "Watermark"};
  return subtypes;
}

// Grouping roles that a Link must not have as direct child elements; each kid's /S is resolved
// through the whole role-map chain before the lookup.
const std::set<std::string> &forbidden_link_children() {
  static const std::set<std::string> roles = {"Div", "Part", "Sect"};
  return roles;
}

// Inline tags in which a figure or note is part of the running text by construction.
const std::set<std::string> &genuine_inline_parents() {
  static const std::set<std::string> roles = {"Em",   "Lbl",   "Code",   "Link",
                                              "Span", "Quote", "Strong", "Reference"};
  return roles;
}

// When a collected Figure or Note has one of these parents, its context is "text_flow" and its
// problem code ends in "_in_text_flow".
const std::set<std::string> &text_flow_parents() {
  static const std::set<std::string> roles = {"H", "P", "H1", "H2", "H3", "H4", "H5", "H6"};
  return roles;
}

// Container roles that a Figure must not have as direct child elements; each one found gives its
// own finding.
const std::set<std::string> &forbidden_figure_children() {
  static const std::set<std::string> roles = {"Art",   "Div",      "Part",      "Sect",
                                              "Aside", "Document", "BlockQuote"};
  return roles;
}

// Block-level parents under which a Link needs a Placement attribute, given directly or through
// its classes.
const std::set<std::string> &link_block_containers() {
  static const std::set<std::string> roles = {"TD",       "TH",        "Art",       "Div",
                                              "Part",     "Sect",      "Aside",     "Caption",
                                              "Document", "NonStruct", "BlockQuote"};
  return roles;
}

// Runs `body` on the opened document; an unreadable file gives nothing, a reading fault part
// way keeps the findings made before it.
template <class Finding>
std::vector<Finding>
extras_run(const std::string &pdf_path,
           const std::function<void(const pdf::Document &, std::vector<Finding> &)> &body) {
  std::vector<Finding> out;
  try {
    pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
      // The inner catch keeps `out` as it was filled up to the fault. The outer catch covers a
      // file that cannot be opened, which leaves `out` empty.
      try {
        body(doc, out);
      } catch (const std::exception &) {
        // fewer findings, never a failure
      }
    });
  } catch (const std::exception &) {
  }
  return out;
}

pdf::RoleMap extras_role_map(const pdf::Document &doc) {
  return pdf::RoleMap::read(doc.catalog().get("StructTreeRoot"));
}

pdf::Object extras_class_map(const pdf::Document &doc) {
  return doc.catalog().get("StructTreeRoot").get("ClassMap");
}

// The role of a structure element that is a kid: its /S through the whole role-map chain.
std::string extras_kid_role(const pdf::RoleMap &roles, const pdf::Object &kid) {
  return roles.resolve_chain(pdf::clean_type_name(kid.get("S").name_or_string().value_or("")));
}

// A Placement counts when it is set in the element's own layout attributes or through one of its
// classes in the /ClassMap.
bool extras_has_placement(const pdf::Object &element, const pdf::Object &class_map) {
  return has_layout_attribute(element, "Placement") ||
         has_class_attribute(element, class_map, "Placement");
}

// The first non-blank of /Alt and /ActualText, trimmed; longer than 60 characters: the first
// 57 and "...".
std::optional<std::string> extras_alt_excerpt(const pdf::Object &element) {
  for (const char *key : {"Alt", "ActualText"}) {
    const pdf::Object value = element.get(key);
    if (!value.is_string()) {
      continue;
    }
    std::string text = pdf::strip_padding(value.text());
    if (text.empty()) {
      continue;
    }
    if (utf8_length(text) > 60) {
      return first_n_chars(text, 57) + "...";
    }
    return text;
  }
  return std::nullopt;
}

// A text value with something other than white space, whatever its encoding (UTF-16 with a
// byte order mark, UTF-8, else a single-byte encoding).
bool extras_non_blank(const pdf::Object &value) {
  return value.is_string() && !pdf::strip_padding(pdf::decode_pdf_bytes(value.bytes())).empty();
}

// Accepts only an array of exactly four numbers. Any non-number gives nothing rather than a
// partial rect, so the record's rect is written as null.
std::optional<std::vector<double>> extras_rect(const pdf::Object &rect) {
  if (!rect.is_array() || rect.size() != 4) {
    return std::nullopt;
  }
  std::vector<double> out;
  for (size_t i = 0; i < 4; ++i) {
    const auto n = rect.at(i).as_number();
    if (!n) {
      return std::nullopt;
    }
    out.push_back(*n);
  }
  return out;
}

// The URI of the action of the annotation behind the element's first object reference that
// has one, trimmed.
std::optional<std::string> extras_link_uri(const pdf::ElementVisit &e) {
  // Object references whose URI is not a string or is blank after trimming are skipped, so a later
  // reference can still supply the URI.
  for (const pdf::KidRef &kid : e.kids) {
    if (kid.kind != pdf::KidRef::Kind::objr) {
      continue;
    }
    const pdf::Object uri = kid.object.get("Obj").get("A").get("URI");
    if (!uri.is_string()) {
      continue;
    }
    if (std::string text = pdf::strip_padding(uri.text()); !text.empty()) {
      return text;
    }
  }
  return std::nullopt;
}

// An element with object number 0 or below gives no id, so obj_id is written as null.
std::optional<int> extras_obj_id(const pdf::Object &element) {
  return element.objnum() > 0 ? std::optional<int>(element.objnum()) : std::nullopt;
}

} // namespace

Json AnnotationContentsFinding::to_json() const {
  return {{"page", page},
          {"annot_index", annot_index},
          {"subtype", subtype},
          {"rect", json_or_null(rect)},
          {"problem_code", problem_code},
          {"notes", Json::object()}};
}

Json ContainerInLinkFinding::to_json() const {
  return {{"page", json_or_null(page)},
          {"child_tag", child_tag},
          {"structure_path", structure_path},
          {"problem_code", problem_code},
          {"notes", Json::object()}};
}

Json FigurePlacementFinding::to_json() const {
  return {{"page", json_or_null(page)},
          {"alt_text_excerpt", json_or_null(alt_text_excerpt)},
          {"structure_type", structure_type},
          {"parent_role", parent_role},
          {"context", context},
          {"problem_code", problem_code},
          {"obj_id", json_or_null(obj_id)},
          {"notes", Json::object()}};
}

Json FigureSubstructureFinding::to_json() const {
  return {{"page", json_or_null(page)},
          {"child_tag", child_tag},
          {"figure_alt_excerpt", json_or_null(figure_alt_excerpt)},
          {"problem_code", problem_code},
          {"notes", Json::object()}};
}

Json LinPFinding::to_json() const {
  return {{"page", json_or_null(page)},
          {"structure_path", structure_path},
          {"element", element},
          {"problem_code", problem_code},
          {"notes", Json::object()}};
}

Json LinkPlacementFinding::to_json() const {
  return {{"page", json_or_null(page)},
          {"element_tag", element_tag},
          {"parent_tag", parent_tag},
          {"structure_path", structure_path},
          {"link_text", json_or_null(link_text)},
          {"problem_code", problem_code},
          {"notes", Json::object()}};
}

// Unlike the other records, this one carries no problem_code and no notes object.
Json DanglingMcidFinding::to_json() const {
  return {{"page", json_or_null(page)},
          {"mcid", mcid},
          {"struct_type", struct_type},
          {"tag_path", tag_path}};
}

Json SpanInCaptionFinding::to_json() const {
  return {{"page", json_or_null(page)},   {"structure_path", structure_path},
          {"problem_code", problem_code}, {"parent_type", parent_type},
          {"parent_text", parent_text},   {"notes", Json::object()}};
}

std::vector<AnnotationContentsFinding> check_annotation_contents(const std::string &pdf_path) {
  return extras_run<AnnotationContentsFinding>(
      pdf_path, [](const pdf::Document &doc, std::vector<AnnotationContentsFinding> &out) {
        for (int p = 1; p <= doc.page_count(); ++p) {
          // Each page is read in its own try, so a damaged page loses only its own annotations.
          try {
            // The page's own list, not the document's filtered one: the index is the position
            // in /Annots, entries that are not dictionaries counted too.
            const std::vector<pdf::Object> annots = doc.page(p).get("Annots").as_list();
            for (size_t i = 0; i < annots.size(); ++i) {
              const pdf::Object &annot = annots[i];
              if (!annot.is_dict()) {
                continue;
              }
              std::string subtype =
                  pdf::clean_type_name(annot.get("Subtype").name_or_string().value_or(""));
              if (undescribed_annotation_subtypes().count(subtype)) {
                continue;
              }
              // Any one non-blank /Contents, /TU or /Alt is enough to skip the annotation. They
              // are tested in that order, and the first hit ends the test.
              if (extras_non_blank(annot.get("Contents")) || extras_non_blank(annot.get("TU")) ||
                  extras_non_blank(annot.get("Alt"))) {
                continue;
              }
              AnnotationContentsFinding f;
              f.page = p;
              f.annot_index = static_cast<int>(i);
              // A missing or empty /Subtype is reported as "unknown" so that the field is never
              // blank.
              f.subtype = subtype.empty() ? "unknown" : subtype;
              f.rect = extras_rect(annot.get("Rect"));
              out.push_back(std::move(f));
            }
          } catch (const std::exception &) {
            // an unreadable page gives no findings
          }
        }
      });
}

std::vector<ContainerInLinkFinding> check_container_in_link(const std::string &pdf_path) {
  return extras_run<ContainerInLinkFinding>(
      pdf_path, [](const pdf::Document &doc, std::vector<ContainerInLinkFinding> &out) {
        const pdf::RoleMap roles = extras_role_map(doc);
        std::vector<std::string> paths; // "/"-prefixed role path per depth
        pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
          paths.resize(static_cast<size_t>(e.depth));
          // The path joins the resolved types of all ancestors and the element, each with a
          // leading "/". For example, a Link at depth 2 under Document and P gives
          // "/Document/P/Link".
          const std::string path = (paths.empty() ? "" : paths.back()) + "/" + e.resolved_type;
          paths.push_back(path);
          if (e.resolved_type != "Link") {
            return true;
          }
          // An empty outer optional means the Link's page has not been looked up yet. It is looked
          // up at most once per Link, and only when a forbidden kid has no page of its own. The
          // inner optional stays empty when the Link has no page either.
          std::optional<std::optional<int>> link_page;
          for (const pdf::KidRef &kid : e.kids) {
            if (kid.kind != pdf::KidRef::Kind::element) {
              continue;
            }
            const std::string role = extras_kid_role(roles, kid.object);
            if (!forbidden_link_children().count(role)) {
              continue;
            }
            std::optional<int> page = pdf::page_1based_deep(kid.object, doc);
            if (!page) {
              if (!link_page) {
                link_page = pdf::page_1based_deep(e.element, doc);
              }
              page = *link_page;
            }
            // One finding per forbidden kid; for example, a Sect kid gives the path
            // "/Document/Link/Sect".
            out.push_back({page, role, path + "/" + role});
          }
          return true;
        });
      });
}

std::vector<FigurePlacementFinding> check_figure_placement_attribute(const std::string &pdf_path) {
  return extras_run<FigurePlacementFinding>(
      pdf_path, [](const pdf::Document &doc, std::vector<FigurePlacementFinding> &out) {
        const pdf::Object class_map = extras_class_map(doc);
        std::vector<std::string> roles; // role per depth
        pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
          roles.resize(static_cast<size_t>(e.depth));
          const std::string parent = roles.empty() ? "" : roles.back();
          roles.push_back(e.resolved_type);
          const std::string &type = e.resolved_type;
          // A Figure or Note is collected unless its direct parent is inline; a Reference is
          // collected only directly under a Caption. A top-level element has the parent "", which
          // is not inline, so it is collected.
          const bool collected =
              ((type == "Figure" || type == "Note") && !genuine_inline_parents().count(parent)) ||
              (type == "Reference" && parent == "Caption");
          if (!collected || extras_has_placement(e.element, class_map)) {
            return true;
          }
          FigurePlacementFinding f;
          f.page = pdf::page_1based_deep(e.element, doc);
          f.alt_text_excerpt = extras_alt_excerpt(e.element);
          f.structure_type = type;
          f.parent_role = parent;
          const bool in_text = text_flow_parents().count(parent) > 0;
          f.context = in_text ? "text_flow" : "block";
          // For example, a Figure under P gives "figure_in_text_flow", while a Figure under Sect
          // without Placement gives "figure_without_placement".
          f.problem_code = ascii_lower(type) + (in_text ? "_in_text_flow" : "_without_placement");
          f.obj_id = extras_obj_id(e.element);
          out.push_back(std::move(f));
          return true;
        });
      });
}

std::vector<FigureSubstructureFinding> check_figure_with_substructure(const std::string &pdf_path) {
  return extras_run<FigureSubstructureFinding>(
      pdf_path, [](const pdf::Document &doc, std::vector<FigureSubstructureFinding> &out) {
        const pdf::RoleMap roles = extras_role_map(doc);
        pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
          if (e.resolved_type != "Figure") {
            return true;
          }
          // The Figure's own page, else that of its first direct kid naming one.
          std::optional<int> page = e.page;
          // A kid whose /Pg does not resolve to a page number leaves `page` empty, so the loop
          // goes on to the next kid.
          for (size_t i = 0; !page && i < e.kids.size(); ++i) {
            if (const pdf::Object pg = e.kids[i].object.get("Pg"); pg.is_dict()) {
              page = doc.page_number(pg);
            }
          }
          for (const pdf::KidRef &kid : e.kids) {
            if (kid.kind != pdf::KidRef::Kind::element) {
              continue;
            }
            const std::string role = extras_kid_role(roles, kid.object);
            if (forbidden_figure_children().count(role)) {
              // Each forbidden kid gives its own finding, so a Figure with two Sect kids gives two
              // findings with the same page and excerpt.
              out.push_back({page, role, extras_alt_excerpt(e.element)});
            }
          }
          return true;
        });
      });
}

std::vector<LinPFinding> check_l_in_p(const std::string &pdf_path) {
  return extras_run<LinPFinding>(pdf_path, [](const pdf::Document &doc,
                                              std::vector<LinPFinding> &out) {
    struct Frame {
      std::string role;
      std::optional<int> page;
    };
    std::vector<Frame> frames; // the ancestors of the element visited, root side first
    pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
      frames.resize(static_cast<size_t>(e.depth));
      const Frame *parent = frames.empty() ? nullptr : &frames.back();
      // The element's own /Pg, else the nearest ancestor's page carried in its frame.
      const std::optional<int> page = e.page ? e.page : parent ? parent->page : std::nullopt;
      // Only a direct P parent counts; a list inside a Span inside a P is not flagged.
      if ((e.resolved_type == "L" || e.resolved_type == "Table") && parent && parent->role == "P") {
        std::string path;
        // The path lists the ancestor roles without a leading slash and skips empty ones. For
        // example, L under Document and P gives "Document/P/L".
        for (const Frame &f : frames) {
          if (!f.role.empty()) {
            path += f.role + "/";
          }
        }
        out.push_back({page, path + e.resolved_type, e.resolved_type});
      }
      frames.push_back({e.resolved_type, page});
      return true;
    });
  });
}

std::vector<LinkPlacementFinding> check_link_placement(const std::string &pdf_path) {
  return extras_run<LinkPlacementFinding>(pdf_path, [](const pdf::Document &doc,
                                                       std::vector<LinkPlacementFinding> &out) {
    const pdf::Object class_map = extras_class_map(doc);
    struct Frame {
      std::string role; // an element without a role passes its parent's on
      std::string path;
    };
    std::vector<Frame> frames;
    pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
      frames.resize(static_cast<size_t>(e.depth));
      const std::string parent_role = frames.empty() ? "" : frames.back().role;
      const std::string path = (frames.empty() ? "" : frames.back().path) + "/" + e.resolved_type;
      // An element with no resolved type stores its parent's role. A Link under such an element
      // inside TD is therefore still judged against TD.
      frames.push_back({e.resolved_type.empty() ? parent_role : e.resolved_type, path});
      // A finding needs a Link whose parent role, inherited where needed, is a block container and
      // that has no Placement.
      if (e.resolved_type != "Link" || !link_block_containers().count(parent_role) ||
          extras_has_placement(e.element, class_map)) {
        return true;
      }
      LinkPlacementFinding f;
      f.page = pdf::page_1based_deep(e.element, doc);
      f.parent_tag = parent_role;
      f.structure_path = path;
      // link_text holds the first non-blank URI of the Link's object references, not the text
      // shown on the page, and is null when there is none.
      f.link_text = extras_link_uri(e);
      out.push_back(std::move(f));
      return true;
    });
  });
}

} // namespace zelvora::services
