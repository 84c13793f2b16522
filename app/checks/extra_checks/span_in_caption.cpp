// A Span straight inside a Caption or a BlockQuote: the finding shows the parent's visible
// text, so that the reader sees which caption or quotation is meant.

#include "structure_extras.hpp"

#include "pdf/document_cache.hpp"
#include "pdf/mcid_text_resolver.hpp"
#include "pdf/struct_page_resolver.hpp"
#include "pdf/struct_walker.hpp"
#include "pdf/text_decode.hpp"
#include "util/text.hpp"

#include <map>
#include <set>

namespace zelvora::services {

namespace {

// How deep the page of a flagged parent is looked for below it.
constexpr int kSpanParentPageDepth = 4;

// Texts up to 109 characters stay whole; longer ones keep their first 70 and last 35.
constexpr size_t kSpanTextMax = 109;
constexpr size_t kSpanTextHead = 70;
constexpr size_t kSpanTextTail = 35;

// Where the text of a flagged parent is read: its page and the MCIDs of its subtree.
struct SpanParentSource {
  std::optional<int> page;
  std::set<int> mcids;
};

} // namespace

std::vector<SpanInCaptionFinding> check_span_in_caption(const std::string &pdf_path) {
  std::vector<SpanInCaptionFinding> out;
  std::vector<SpanParentSource> parents;
  std::vector<size_t> parent_of; // per finding, an index into `parents`
  try {
    pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
      try {
        struct Frame {
          std::string role;
          std::optional<int> page; // own /Pg, else inherited
          std::optional<int> own_page;
          pdf::Object element;
          std::optional<size_t> source; // into `parents`, once a Span below needs the text
        };
        std::vector<Frame> frames; // the ancestors of the element visited
        pdf::walk_structure_elements(doc, [&](const pdf::ElementVisit &e) {
          frames.resize(static_cast<size_t>(e.depth));
          Frame *parent = frames.empty() ? nullptr : &frames.back();
          const std::optional<int> page = e.page ? e.page : parent ? parent->page : std::nullopt;
          if (e.resolved_type == "Span" && parent &&
              (parent->role == "Caption" || parent->role == "BlockQuote")) {
            if (!parent->source) {
              SpanParentSource source;
              source.page = parent->own_page;
              if (!source.page) {
                source.page = pdf::page_1based_deep(parent->element, doc, kSpanParentPageDepth);
              }
              if (!source.page) {
                source.page = parent->page;
              }
              for (const int mcid : pdf::node_mcids(parent->element)) {
                source.mcids.insert(mcid);
              }
              parent->source = parents.size();
              parents.push_back(std::move(source));
            }
            std::string path;
            for (const Frame &f : frames) {
              if (!f.role.empty()) {
                path += f.role + "/";
              }
            }
            out.push_back(
                {page, path + "Span", "span_in_" + ascii_lower(parent->role), parent->role, ""});
            parent_of.push_back(*parent->source);
          }
          frames.push_back({e.resolved_type, page, e.page, e.element, std::nullopt});
          return true;
        });
      } catch (const std::exception &) {
        // fewer findings, never a failure
      }
    });
  } catch (const std::exception &) {
  }
  // The parents' texts, read once the shared document is released (the text reader consults
  // it itself): the non-blank texts of their MCIDs, in MCID order, joined with blanks.
  try {
    std::map<int, std::map<int, std::string>> page_texts;
    std::vector<std::string> texts(parents.size());
    for (size_t i = 0; i < parents.size(); ++i) {
      const SpanParentSource &source = parents[i];
      if (!source.page || source.mcids.empty()) {
        continue;
      }
      auto it = page_texts.find(*source.page);
      if (it == page_texts.end()) {
        it =
            page_texts.emplace(*source.page, pdf::collect_mcid_texts(pdf_path, *source.page)).first;
      }
      std::string joined;
      for (const auto &[mcid, text] : it->second) {
        if (source.mcids.count(mcid) && !pdf::collapse_whitespace(text).empty()) {
          joined += (joined.empty() ? "" : " ") + text;
        }
      }
      texts[i] =
          pdf::format_text_excerpt(joined, kSpanTextMax, kSpanTextHead, kSpanTextTail).value_or("");
    }
    for (size_t i = 0; i < out.size(); ++i) {
      out[i].parent_text = texts[parent_of[i]];
    }
  } catch (const std::exception &) {
    // the findings stay, without the parents' texts
  }
  return out;
}

} // namespace zelvora::services
