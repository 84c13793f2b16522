#include "struct_element_resolver.hpp"

#include "content_item_text_extractor.hpp"
#include "document_cache.hpp"
#include "mcid_text_resolver.hpp"
#include "role_map.hpp"
#include "struct_page_resolver.hpp"
#include "text_decode.hpp"
#include "util/scan.hpp"

#include <set>

namespace zelvora::pdf {

namespace {

// Contexts carry role and type names from the document, of any length. The patterns below are
// anchored at the context's closing ")", so the facts about its end are gathered once and each
// candidate kid is then judged in constant time after its own reference.
struct ContextEnd {
  static constexpr size_t none = std::string_view::npos;
  bool closed = false;              // the context ends with ")"
  size_t paren = none;              // the last ")" before that one
  size_t blank_before_paren = none; // the last blank before `paren`
  size_t blank = none;              // the last blank before the closing ")"

  explicit ContextEnd(std::string_view context) {
    if (context.empty() || context.back() != ')') {
      return;
    }
    closed = true;
    const size_t close = context.size() - 1;
    paren = close == 0 ? none : context.rfind(')', close - 1);
    blank = last_blank(context, close);
    blank_before_paren = paren == none ? none : last_blank(context, paren);
  }

  // Every ")" in [from, closing ")") stands before the first blank of that stretch.
  bool parens_before_blanks(size_t from) const {
    return paren == none || paren < from || blank_before_paren == none || blank_before_paren < from;
  }
  // [from, closing ")") holds a blank.
  bool blank_from(size_t from) const { return blank != none && blank >= from; }

private:
  static size_t last_blank(std::string_view text, size_t before) {
    while (before > 0) {
      if (is_blank(text[--before])) {
        return before;
      }
    }
    return none;
  }
};

// The ids of a reference head; nothing when a number does not fit an int.
std::optional<ObjectId> id_of(const ObjectRefHead &head, bool with_gen) {
  try {
    return ObjectId{std::stoi(std::string(head.num)),
                    with_gen ? std::stoi(std::string(head.gen)) : 0};
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

// The leftmost kid "K[i](N G obj ..." of a closed context whose head `fits` what follows it.
template <class Fits>
std::optional<ObjectId> first_kid_at_end(std::string_view context, bool with_gen, Fits fits) {
  const ContextEnd end(context);
  if (!end.closed) {
    return std::nullopt;
  }
  for (size_t at = context.find("K["); at != std::string_view::npos;
       at = context.find("K[", at + 1)) {
    if (const auto head = kid_ref_head_at(context, at); head && fits(end, *head)) {
      return id_of(*head, with_gen);
    }
  }
  return std::nullopt;
}

// The leftmost kid "K[i](N G obj SE<type...>)" that runs to the end of the context: after "SE"
// first a stretch without blanks, then one without ")".
std::optional<ObjectId> struct_kid_at_end(std::string_view context) {
  return first_kid_at_end(context, true, [&](const ContextEnd &end, const ObjectRefHead &head) {
    return word_at(context, head.end, "SE") && head.end + 2 < context.size() &&
           end.parens_before_blanks(head.end + 2);
  });
}

// The leftmost reference "(N G obj SEHn" followed by a blank or ")", anywhere in the context.
std::optional<ObjectId> heading_ref_anywhere(std::string_view context) {
  for (size_t at = context.find('('); at != std::string_view::npos;
       at = context.find('(', at + 1)) {
    const auto head = object_ref_head_at(context, at);
    if (!head || !word_at(context, head->end, "SEHn")) {
      continue;
    }
    const size_t after = head->end + 4;
    if (after < context.size() && (is_blank(context[after]) || context[after] == ')')) {
      return id_of(*head, true);
    }
  }
  return std::nullopt;
}

// The leftmost kid "K[i](N G obj Type rest)" that runs to the end of the context: a Type
// without blanks, at least one blank, then a rest without ")". The generation is not read.
std::optional<ObjectId> element_kid_at_end(std::string_view context) {
  return first_kid_at_end(context, false, [&](const ContextEnd &end, const ObjectRefHead &head) {
    return head.end + 1 < context.size() && end.blank_from(head.end) &&
           end.parens_before_blanks(head.end);
  });
}

// Excerpt of the texts of the element's subtree MCIDs on one page.
std::optional<std::string> excerpt_on_page(const Document &doc, const Object &element, int page) {
  const auto texts = collect_mcid_texts(doc.path(), page);
  std::string joined;
  for (const int mcid : node_mcids(element)) {
    const auto it = texts.find(mcid);
    if (it != texts.end() && !it->second.empty()) {
      joined += (joined.empty() ? "" : " ") + it->second;
    }
  }
  return format_text_excerpt(joined);
}

// Page and excerpt of an element: page by descent, texts of the subtree's MCIDs on it.
std::optional<PageAndText> page_and_text(const Document &doc, const Object &element) {
  if (!element.is_dict()) {
    return std::nullopt;
  }
  const auto page = page_1based_deep(element, doc);
  if (!page) {
    return std::nullopt;
  }
  return PageAndText{*page, excerpt_on_page(doc, element, *page)};
}

// Direct MCIDs of an element (integers and MCR kids with an integer /MCID).
std::vector<int> direct_mcids(const Object &element) {
  std::vector<int> out;
  for (const Object &kid : element.get("K").as_list()) {
    if (kid.is_integer()) {
      out.push_back(static_cast<int>(*kid.as_int()));
    } else if (kid.is_dict()) {
      if (auto mcid = kid.get("MCID").as_int()) {
        out.push_back(static_cast<int>(*mcid));
      }
    }
  }
  return out;
}

// The element's own /Pg, else that of the first direct kid with one (one level only).
std::optional<int> shallow_page(const Document &doc, const Object &element) {
  if (const Object pg = element.get("Pg"); pg.is_dict()) {
    if (auto page = doc.page_number(pg)) {
      return page;
    }
  }
  for (const Object &kid : element.get("K").as_list()) {
    if (const Object pg = kid.get("Pg"); pg.is_dict()) {
      if (auto page = doc.page_number(pg)) {
        return page;
      }
    }
  }
  return std::nullopt;
}

HeadingText heading_text_of(const Document &doc, const Object &element, size_t max_length) {
  const auto page = shallow_page(doc, element);
  const std::vector<int> mcids = direct_mcids(element);
  if (mcids.empty() || !page) {
    return {mcids.empty() ? page : std::nullopt, std::nullopt, "no_mcids"};
  }
  for (const int mcid : mcids) {
    if (auto snippet = extract_context_text_for_mcid(doc.path(), *page, mcid, max_length, 5)) {
      return {page, snippet, "ok"};
    }
  }
  return {page, std::nullopt, "no_text"};
}

} // namespace

std::optional<ObjectId> extract_struct_object_id(std::string_view context) {
  return struct_kid_at_end(context);
}

std::optional<ObjectId> extract_heading_object_id(std::string_view context) {
  return heading_ref_anywhere(context);
}

std::optional<int> extract_heading_obj_id(std::string_view context) {
  if (auto id = element_kid_at_end(context)) {
    return id->num;
  }
  return std::nullopt;
}

std::optional<int> resolve_struct_element_page(const std::string &pdf_path, int objnum, int gen) {
  std::optional<int> result;
  with_document(pdf_path, [&](const Document &doc) {
    const Object element = doc.object(objnum, gen);
    for (const Object &kid : element.get("K").as_list()) {
      if (!kid.is_dict() || !kid.has_type("OBJR")) {
        continue;
      }
      const Object widget = kid.get("Obj");
      if (!widget.is_indirect()) {
        continue;
      }
      for (int page = 1; page <= doc.page_count() && !result; ++page) {
        for (const Object &annot : doc.page(page).get("Annots").as_list()) {
          if (annot.is_indirect() && annot.objnum() == widget.objnum()) {
            result = page;
            break;
          }
        }
      }
      break;
    }
  });
  return result;
}

std::optional<int> resolve_form_tag_page_from_context(const std::string &pdf_path,
                                                      std::string_view context) {
  const auto id = extract_struct_object_id(context);
  return id ? resolve_struct_element_page(pdf_path, id->num, id->gen) : std::nullopt;
}

namespace {

std::optional<PageAndText> resolve_page_and_text(const std::string &pdf_path,
                                                 const std::optional<ObjectId> &id) {
  if (!id) {
    return std::nullopt;
  }
  std::optional<PageAndText> result;
  with_document(pdf_path, [&](const Document &doc) {
    result = page_and_text(doc, doc.object(id->num, id->gen));
  });
  return result;
}

} // namespace

std::optional<PageAndText> resolve_heading_page_and_text(const std::string &pdf_path,
                                                         std::string_view context) {
  return resolve_page_and_text(pdf_path, extract_heading_object_id(context));
}

std::optional<PageAndText> resolve_struct_page_and_text(const std::string &pdf_path,
                                                        std::string_view context) {
  return resolve_page_and_text(pdf_path, extract_struct_object_id(context));
}

std::optional<std::string> resolve_struct_text(const std::string &pdf_path, int objnum, int gen,
                                               std::optional<int> page) {
  std::optional<std::string> result;
  with_document(pdf_path, [&](const Document &doc) {
    const Object element = doc.object(objnum, gen);
    if (!element.is_dict()) {
      return;
    }
    const auto on_page = page ? page : page_1based_deep(element, doc);
    if (on_page) {
      result = excerpt_on_page(doc, element, *on_page);
    }
  });
  return result;
}

std::optional<HeadingText> resolve_heading_text(const std::string &pdf_path, int objnum,
                                                size_t max_length) {
  if (pdf_path.empty() || objnum <= 0) {
    return std::nullopt;
  }
  std::optional<HeadingText> result;
  const bool opened = with_document(pdf_path, [&](const Document &doc) {
    const Object element = doc.object(objnum, 0);
    if (!element.is_dict()) {
      result = HeadingText{std::nullopt, std::nullopt, "no_elem"};
      return;
    }
    result = heading_text_of(doc, element, max_length);
  });
  if (!opened && !result) {
    return HeadingText{std::nullopt, std::nullopt, "error"};
  }
  return result;
}

std::optional<FirstHeading> resolve_first_heading(const std::string &pdf_path, size_t max_length) {
  static const std::set<std::string> kHeadings = {"H", "H1", "H2", "H3", "H4", "H5", "H6"};
  constexpr int kHeadingRoleSteps = 5; // role map steps from a custom type to a heading
  std::optional<FirstHeading> result;
  with_document(pdf_path, [&](const Document &doc) {
    const Object root = doc.catalog().get("StructTreeRoot");
    if (!root.is_dict()) {
      return;
    }
    const RoleMap roles = RoleMap::read(root);
    std::vector<Object> stack;
    const auto kids = root.get("K").as_list();
    stack.assign(kids.rbegin(), kids.rend());
    std::set<int> seen;
    size_t visited = 0;
    while (!stack.empty() && ++visited < 200000) {
      const Object node = std::move(stack.back());
      stack.pop_back();
      if (!node.is_dict() || (node.is_indirect() && !seen.insert(node.objnum()).second)) {
        continue;
      }
      const std::string raw = clean_type_name(node.get("S").name_or_string().value_or(""));
      if (!raw.empty()) {
        const std::string resolved = roles.resolve_steps(raw, kHeadingRoleSteps);
        if (kHeadings.count(resolved)) {
          const HeadingText text = heading_text_of(doc, node, max_length);
          result = FirstHeading{text.page_1based, text.text, resolved, raw};
          return;
        }
      }
      const auto children = node.get("K").as_list();
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        stack.push_back(*it);
      }
    }
  });
  return result;
}

} // namespace zelvora::pdf
