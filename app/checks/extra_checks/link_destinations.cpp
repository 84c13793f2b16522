#include "link_destinations.hpp"

#include "checks/structure_check_support.hpp"
#include "link_destination_support.hpp"
#include "pdf/document_cache.hpp"
#include "pdf/struct_element_resolver.hpp"
#include "pdf/struct_page_resolver.hpp"
#include "pdf/struct_walker.hpp"
#include "pdf/text_decode.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace zelvora::services {

namespace {

constexpr size_t kLnkLinkTextChars = 80;
constexpr size_t kLnkPreviewCollectChars = 160;
constexpr size_t kLnkPreviewChars = 120;
constexpr double kLnkLinkRectMargin = 1.5;
constexpr size_t kLnkNotePreviewChars = 60;

// A structure element as a destination target: /Type /StructElem, or (the type being optional)
// a dictionary without /Type that has a structure type and a parent.
bool lnk_is_structure_element(const pdf::Object &target) {
  if (!target.is_dict()) {
    return false;
  }
  if (target.has_type("StructElem")) {
    return true;
  }
  return !target.has("Type") && target.get("S").is_name() && target.get("P").is_dict();
}

bool lnk_is_page(const pdf::Document &doc, const pdf::Object &target) {
  return target.is_dict() && (target.has_type("Page") || doc.page_number(target).has_value());
}

// Object numbers of the annotations that the table of contents holds: object references
// anywhere below a TOC or TOCI element.
std::set<int> lnk_toc_annotations(const pdf::Document &doc) {
  std::set<int> out;
  std::vector<bool> inside; // per depth of the current element's ancestors and itself
  pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
    inside.resize(static_cast<size_t>(e.depth));
    const bool in_toc =
        (!inside.empty() && inside.back()) || e.resolved_type == "TOC" || e.resolved_type == "TOCI";
    inside.push_back(in_toc);
    if (!in_toc) {
      return true;
    }
    for (const pdf::KidRef &kid : e.kids) {
      if (kid.kind != pdf::KidRef::Kind::objr) {
        continue;
      }
      if (const pdf::Object obj = kid.object.get("Obj"); obj.is_indirect()) {
        out.insert(obj.objnum());
      }
    }
    return true;
  });
  return out;
}

// The text under a link: fragments whose origin lies inside the rectangle grown by 1.5 points.
std::optional<std::string> lnk_text_in_rect(const PageTextFacts &facts,
                                            const std::array<double, 4> &rect) {
  const double x0 = std::min(rect[0], rect[2]) - kLnkLinkRectMargin;
  const double x1 = std::max(rect[0], rect[2]) + kLnkLinkRectMargin;
  const double y0 = std::min(rect[1], rect[3]) - kLnkLinkRectMargin;
  const double y1 = std::max(rect[1], rect[3]) + kLnkLinkRectMargin;
  std::vector<const TextFragment *> inside;
  for (const TextFragment &f : facts.fragments) {
    if (f.x >= x0 && f.x <= x1 && f.y >= y0 && f.y <= y1) {
      inside.push_back(&f);
    }
  }
  const std::string text = join_fragments(inside);
  if (text.empty()) {
    return std::nullopt;
  }
  return cut_text(text, kLnkLinkTextChars);
}

// The beginning of a page's text, from the first fragments up to about 160 characters.
std::optional<std::string> lnk_page_preview(const PageTextFacts &facts) {
  std::vector<const TextFragment *> head;
  size_t collected = 0;
  for (const TextFragment &f : facts.fragments) {
    if (collected >= kLnkPreviewCollectChars) {
      break;
    }
    head.push_back(&f);
    collected += utf8_length(f.text);
  }
  const std::string text = join_fragments(head);
  if (text.empty()) {
    return std::nullopt;
  }
  return cut_text(text, kLnkPreviewChars);
}

void lnk_add_text_context(const std::string &pdf_path, const std::vector<int> &objnums,
                          std::vector<IntraDocDestinationFinding> &findings) {
  PageTextCache pages(pdf_path, objnums);
  std::map<int, std::optional<std::string>> previews;
  for (IntraDocDestinationFinding &f : findings) {
    if (f.link_rect) {
      f.link_text = lnk_text_in_rect(pages.page(f.page), *f.link_rect);
    }
    if (f.target_page) {
      auto it = previews.find(*f.target_page);
      if (it == previews.end()) {
        it = previews.emplace(*f.target_page, lnk_page_preview(pages.page(*f.target_page))).first;
      }
      f.target_text_preview = it->second;
    }
  }
}

// A byte string read as Latin-1 (each byte one character); nothing when empty or no string.
std::optional<std::string> lnk_latin1_id(const pdf::Object &value) {
  if (!value.is_string() || value.bytes().empty()) {
    return std::nullopt;
  }
  std::string out;
  for (const char c : value.bytes()) {
    append_utf8(out, static_cast<unsigned char>(c));
  }
  return out;
}

// Pages with a footnote marker link: a Link annotation smaller than the marker size that has a
// destination (its own or its action's).
std::set<int> lnk_marker_link_pages(const pdf::Document &doc) {
  std::set<int> out;
  for (int p = 1; p <= doc.page_count(); ++p) {
    for (const pdf::Object &annot : doc.annotations(p)) {
      if (annot.get("Subtype").name() != "Link") {
        continue;
      }
      const auto rect = annotation_rect(annot);
      const bool has_dest = annot.has("Dest") || annot.get("A").has("D");
      if (rect && has_dest && std::abs((*rect)[2] - (*rect)[0]) < MARKER_MAX_WIDTH &&
          std::abs((*rect)[3] - (*rect)[1]) < MARKER_MAX_HEIGHT) {
        out.insert(p);
        break;
      }
    }
  }
  return out;
}

// The note's own /Pg, else the /Pg of its first direct kid that has one.
std::optional<int> lnk_note_page(const pdf::Document &doc, const pdf::Object &note) {
  if (const pdf::Object pg = note.get("Pg"); pg.is_dict()) {
    return doc.page_number(pg);
  }
  for (const pdf::Object &kid : note.get("K").as_list()) {
    if (const pdf::Object pg = kid.get("Pg"); pg.is_dict()) {
      return doc.page_number(pg);
    }
  }
  return std::nullopt;
}

// /ActualText, else /Alt, trimmed and cut to 60 characters; else the element's own text.
std::optional<std::string> lnk_note_preview(const pdf::Document &doc, const pdf::Object &note,
                                            const std::optional<int> &page) {
  for (const char *key : {"ActualText", "Alt"}) {
    if (const auto text = pdf::value_to_text(note.get(key))) {
      if (const std::string trimmed(trim_ascii(*text)); !trimmed.empty()) {
        return cut_text(trimmed, kLnkNotePreviewChars);
      }
    }
  }
  if (note.is_indirect()) {
    return pdf::resolve_struct_text(doc.path(), note.objnum(), note.gen(), page);
  }
  return pdf::node_text_excerpt(note, &doc);
}

} // namespace

Json IntraDocDestinationFinding::to_json() const {
  Json rect = nullptr;
  if (link_rect) {
    rect = Json::array({(*link_rect)[0], (*link_rect)[1], (*link_rect)[2], (*link_rect)[3]});
  }
  return {{"page", page},
          {"annotation_index", annotation_index},
          {"destination_type", destination_type},
          {"target_page", json_or_null(target_page)},
          {"target_struct_type", json_or_null(target_struct_type)},
          {"problem_code", problem_code},
          {"link_text", json_or_null(link_text)},
          {"link_rect", rect},
          {"target_text_preview", json_or_null(target_text_preview)},
          {"is_in_toc", is_in_toc},
          {"notes", Json::object()}};
}

Json NoteReferenceFinding::to_json() const {
  return {{"page", json_or_null(page)},
          {"note_id", json_or_null(note_id)},
          {"note_text_preview", json_or_null(note_text_preview)},
          {"problem_code", problem_code},
          {"obj_id", json_or_null(obj_id)},
          {"notes", Json::object()}};
}

Json TociWithoutLinkFinding::to_json() const {
  return {{"page", json_or_null(page)},       {"mcid_count", mcid_count},
          {"structure_path", structure_path}, {"text_excerpt", json_or_null(text_excerpt)},
          {"problem_code", problem_code},     {"notes", Json::object()}};
}

Json TociLinkTargetFinding::to_json() const {
  return {{"page", json_or_null(page)},
          {"dest_name", dest_name},
          {"fit_type", fit_type},
          {"toci_text", toci_text},
          {"notes", Json::object()}};
}

Json TociDestinationAccuracyFinding::to_json() const {
  return {{"page", json_or_null(page)},
          {"dest_page", json_or_null(dest_page)},
          {"dest_y", json_or_null(dest_y)},
          {"nearest_heading_y", json_or_null(nearest_heading_y)},
          {"offset", json_or_null(offset)},
          {"reason", reason},
          {"src_text", json_or_null(src_text)},
          {"dest_text", json_or_null(dest_text)},
          {"notes", Json::object()}};
}

std::vector<IntraDocDestinationFinding>
check_intra_document_destinations(const std::string &pdf_path, bool with_text_context) {
  std::vector<IntraDocDestinationFinding> out;
  std::vector<int> objnums;
  try {
    pdf::with_document_or_throw(pdf_path, [&](const pdf::Document &doc) {
      objnums = page_objnums(doc);
      const std::set<int> toc = lnk_toc_annotations(doc);
      const DestinationResolver resolver(doc);
      for (int p = 1; p <= doc.page_count(); ++p) {
        const std::vector<pdf::Object> annots = doc.page(p).get("Annots").as_list();
        for (size_t i = 0; i < annots.size(); ++i) {
          const pdf::Object &annot = annots[i];
          if (!annot.is_dict() || annot.get("Subtype").name() != "Link") {
            continue;
          }
          const LinkDestination dest = resolver.of_link(annot);
          // A PDF 2.0 GoTo action may name a structure destination beside its page one.
          if (dest.kind == LinkDestination::Kind::none ||
              lnk_is_structure_element(dest.structure.at(0))) {
            continue;
          }
          const pdf::Object target = dest.array.at(0);
          if (dest.kind == LinkDestination::Kind::resolved && lnk_is_structure_element(target)) {
            continue;
          }
          IntraDocDestinationFinding f;
          f.page = p;
          f.annotation_index = static_cast<int>(i);
          f.link_rect = annotation_rect(annot);
          f.is_in_toc = annot.is_indirect() && toc.count(annot.objnum()) > 0;
          if (dest.kind == LinkDestination::Kind::resolved && lnk_is_page(doc, target)) {
            f.destination_type = "page";
            f.target_page = doc.page_number(target);
            f.problem_code = "page_dest_should_be_structure";
          } else {
            // A name nothing resolves, an empty array, a target that is neither page nor
            // structure element: the link leads nowhere a reader can follow.
            f.destination_type = "unknown";
            f.problem_code = "destination_unresolved";
          }
          out.push_back(std::move(f));
        }
      }
    });
  } catch (...) {
    // reading errors give fewer findings
  }
  if (with_text_context && !out.empty()) {
    try {
      lnk_add_text_context(pdf_path, objnums, out);
    } catch (...) {
      // the findings stand without their texts
    }
  }
  return out;
}

std::vector<NoteReferenceFinding> check_note_reference_linking(const std::string &pdf_path) {
  std::vector<NoteReferenceFinding> out;
  try {
    pdf::with_document_or_throw(pdf_path, [&](const pdf::Document &doc) {
      std::vector<pdf::Object> notes;
      std::set<std::string> referenced;
      pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
        if (e.resolved_type == "Note" || e.resolved_type == "FENote") {
          notes.push_back(e.element);
        }
        // /Ref (ISO 32000-2) may stand on any element that refers to another, a Reference,
        // a Lbl or a Link alike.
        for (const pdf::Object &target : e.element.get("Ref").as_list()) {
          if (const auto id = lnk_latin1_id(target.get("ID"))) {
            referenced.insert(*id);
          }
        }
        return true;
      });
      if (notes.empty()) {
        return;
      }
      const std::set<int> marker_pages = lnk_marker_link_pages(doc);
      for (const pdf::Object &note : notes) {
        const std::optional<std::string> id = lnk_latin1_id(note.get("ID"));
        const std::optional<int> page = lnk_note_page(doc, note);
        if (id && (referenced.count(*id) > 0 || (page && marker_pages.count(*page) > 0))) {
          continue;
        }
        NoteReferenceFinding f;
        f.page = page;
        f.note_id = id;
        f.problem_code = id ? "note_without_reference" : "note_without_id";
        if (note.is_indirect()) {
          f.obj_id = note.objnum();
        }
        f.note_text_preview = lnk_note_preview(doc, note, page);
        out.push_back(std::move(f));
      }
    });
  } catch (...) {
    // reading errors give fewer findings
  }
  return out;
}

} // namespace zelvora::services
