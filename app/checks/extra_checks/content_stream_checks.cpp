/*
 * Runs three per-page checks over raw content-stream tokens and builds the page facts that two of
 * them share. page_stream_facts tokenises a page's own streams once, counting the paired operators
 * and the MCIDs opened by BDC. A process-wide LRU cache, keyed by file and page, lets the syntax
 * and duplicate-MCID checks reuse that one pass. per_page walks the pages in order and swallows
 * failures page by page, so an unreadable page only drops its own findings. The form colour check
 * instead walks XObject resources recursively, with one FormColourScan shared across all pages so
 * that each indirect form is judged once.
 */
#include "content_stream_checks.hpp"
#include "content_stream_facts.hpp"

#include "pdf/content_scan.hpp"
#include "pdf/document_cache.hpp"
#include "util/file_key.hpp"
#include "util/lru_cache.hpp"

#include <map>
#include <set>

namespace zelvora::services {

namespace {

// Decode budget handed to every stream_data call in this file, equal to the core scanner's own
// limit; whenever stream_data gives nothing, the stream is skipped.
constexpr size_t kMaxStreamBytes = pdf::STREAM_DECODE_BUDGET;
// Nesting limit for forms inside forms: xobjects starts at depth 1 and returns once the depth
// passes 8, so at most eight levels of forms are scanned.
constexpr int kMaxFormDepth = 8;

// Bytes that may belong to an operator word in the fallback count are ASCII letters, digits and
// underscore; any other byte, white space and delimiters included, ends a word.
bool is_word_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Tallies only the seven paired operators and ignores every other one; the match is exact and
// case-sensitive, which is what keeps q apart from Q.
void count_operator(std::string_view op, OperatorCounts &n) {
  if (op == "BMC") {
    ++n.bmc;
  } else if (op == "BDC") {
    ++n.bdc;
  } else if (op == "EMC") {
    ++n.emc;
  } else if (op == "BT") {
    ++n.bt;
  } else if (op == "ET") {
    ++n.et;
  } else if (op == "q") {
    ++n.q;
  } else if (op == "Q") {
    ++n.Q;
  }
}

// Field-wise sum, used to fold one stream's counts into the page total.
void add(OperatorCounts &sum, const OperatorCounts &n) {
  sum.bmc += n.bmc;
  sum.bdc += n.bdc;
  sum.emc += n.emc;
  sum.bt += n.bt;
  sum.et += n.et;
  sum.q += n.q;
  sum.Q += n.Q;
}

// An MCID must be an integer token. A real, a name or any other kind gives nothing, and so does
// integer text that stoll cannot convert, for instance a value beyond the range of long long.
std::optional<long long> integer_of(const pdf::ContentOperand &operand) {
  if (operand.kind != pdf::ContentOperand::Kind::integer) {
    return std::nullopt;
  }
  try {
    return std::stoll(operand.text);
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

// The MCID of a BDC's property list: its inline dictionary, or the named entry of the page
// resources' /Properties.
std::optional<long long> mcid_of(const pdf::ContentOperand &properties,
                                 const pdf::Object &resources) {
  if (properties.kind == pdf::ContentOperand::Kind::dict) {
    const pdf::ContentOperand *mcid = properties.find("MCID");
    return mcid ? integer_of(*mcid) : std::nullopt;
  }
  if (properties.kind == pdf::ContentOperand::Kind::name) {
    // A name operand is looked up as /Properties, then that name, then /MCID; an empty as_int
    // result means the property list yields no MCID.
    const auto mcid = resources.get("Properties").get(properties.text).get("MCID").as_int();
    return mcid ? std::optional<long long>(*mcid) : std::nullopt;
  }
  return std::nullopt;
}

// Counts the paired operators of one stream's bytes and the MCIDs of its BDC operators; false
// when the tokeniser could not read the bytes to the end.
bool scan_stream_facts(std::string_view data, const pdf::Object &resources, OperatorCounts &counts,
                       std::map<long long, long long> &mcids) {
  // The callback always returns true, so the tokeniser runs as far as it can. The result is the
  // tokeniser's own, and counts and MCIDs gathered before a fault stay in the out-parameters.
  return pdf::scan_content(
      data, [&](std::string_view op, const std::vector<pdf::ContentOperand> &operands) {
        count_operator(op, counts);
        // A BDC carries a tag and a property list, with the list as the last operand; with fewer
        // than two operands there is nothing to read. Each BDC adds one to its MCID, so a count of
        // 2 means the MCID was opened twice.
        if (op == "BDC" && operands.size() >= 2) {
          if (const auto mcid = mcid_of(operands.back(), resources)) {
            ++mcids[*mcid];
          }
        }
        return true;
      });
}

} // namespace

// Builds the facts without caching from the page's /Contents list. Parts that are not streams, or
// that yield no data, are skipped.
PageStreamFacts page_stream_facts(const pdf::Object &page) {
  PageStreamFacts facts;
  const pdf::Object resources = page.get("Resources");
  std::string joined;
  int streams = 0;
  for (const pdf::Object &part : page.get("Contents").as_list()) {
    const std::optional<std::string> data =
        part.is_stream() ? part.stream_data(kMaxStreamBytes) : std::nullopt;
    if (!data) {
      continue;
    }
    // One readable stream is enough to mark the page readable, even when other streams were
    // skipped.
    facts.readable = true;
    OperatorCounts counts;
    std::map<long long, long long> mcids;
    const bool whole = scan_stream_facts(*data, resources, counts, mcids);
    // When the tokeniser stops early, this stream's partial counts are dropped and the byte-level
    // word count is used instead, so a faulty stream still contributes its BT, q, BDC and similar
    // words. Its MCIDs keep only what the partial pass found.
    add(facts.counts, whole ? counts : count_operator_words(*data));
    for (const auto &[mcid, n] : mcids) {
      facts.mcids[mcid] += n;
    }
    // The newline keeps the last token of one stream from fusing with the first token of the next
    // when the page is rescanned as a whole.
    joined += *data;
    joined.push_back('\n');
    ++streams;
  }
  // A page's content is the concatenation of its streams, which may be split between any two
  // tokens (a BDC's tag or even its property list may begin in one stream and end in the
  // next). The MCIDs come from one pass over the whole when it reads to the end; otherwise the
  // streams' own passes stand.
  if (streams > 1) {
    // Only the MCIDs of this joined pass are kept; its operator counts are discarded, because the
    // per-stream counts already cover every stream. Example: MCID 3 opened once in each of two
    // streams gives 3 → 2 either way, but a property list split across the boundary is found only
    // here.
    OperatorCounts counts;
    std::map<long long, long long> mcids;
    if (scan_stream_facts(joined, resources, counts, mcids)) {
      facts.mcids = std::move(mcids);
    }
  }
  return facts;
}

std::shared_ptr<const PageStreamFacts> page_stream_facts(const std::string &pdf_path,
                                                         int page_1based, const pdf::Object &page) {
  // Pages of the documents a worker checks: the duplicate-MCID, syntax and reference checks
  // read each page once between them.
  static auto *cache = new LruCache<std::pair<FileKey, int>, PageStreamFacts>(20000);
  // The cache is allocated once for the process and never freed. It holds up to 20000 pages, keyed
  // by the file's FileKey and the 1-based page number; the page object is used only inside this
  // call.
  return cache->get_or_load(std::pair(FileKey::of(pdf_path), page_1based), [&] {
    return std::make_shared<const PageStreamFacts>(page_stream_facts(page));
  });
}

std::optional<std::map<long long, long long>> stream_mcid_counts(const pdf::Object &stream,
                                                                 const pdf::Object &resources) {
  const std::optional<std::string> data =
      stream.is_stream() ? stream.stream_data(kMaxStreamBytes) : std::nullopt;
  if (!data) {
    return std::nullopt;
  }
  OperatorCounts counts;
  std::map<long long, long long> mcids;
  // Unlike the page pass, the tokeniser's result is ignored here, so a fault only shortens the
  // map. Nothing is returned only when the stream itself yields no data.
  scan_stream_facts(*data, resources, counts, mcids);
  return mcids;
}

namespace {

// Runs check on pages 1 to page_count in order, each call appending to out. A throw from one page
// skips only that page; a throw from opening the document ends the walk with whatever was
// collected, so findings come back in page order.
template <class Finding>
std::vector<Finding>
per_page(const std::string &pdf_path,
         const std::function<void(int, const pdf::Object &, std::vector<Finding> &)> &check) {
  std::vector<Finding> out;
  try {
    pdf::with_document(pdf_path, [&](const pdf::Document &doc) {
      for (int p = 1; p <= doc.page_count(); ++p) {
        try {
          check(p, doc.page(p), out);
        } catch (const std::exception &) {
          // an unreadable page gives no findings
        }
      }
    });
  } catch (const std::exception &) {
  }
  return out;
}

// Colour operators with 1, 3 or 4 operands, all of them numbers (a pattern name is not a
// colour value).
bool sets_colour_values(std::string_view op, const std::vector<pdf::ContentOperand> &operands) {
  if (op != "sc" && op != "scn" && op != "SC" && op != "SCN") {
    return false;
  }
  // Example: 0.2 0.4 0.6 sc counts, 0.2 0.4 0.6 rg does not (another operator), 0.5 /P0 scn does
  // not because a name is among its operands, and two numbers are refused by this size test.
  if (operands.size() != 1 && operands.size() != 3 && operands.size() != 4) {
    return false;
  }
  for (const pdf::ContentOperand &o : operands) {
    if (o.kind != pdf::ContentOperand::Kind::integer && o.kind != pdf::ContentOperand::Kind::real) {
      return false;
    }
  }
  return true;
}

// Reports form XObjects that set colour values without any cs or CS of their own, writing into a
// vector the caller owns. One instance must serve the whole document, because seen_ is what keeps
// a form from being reported twice.
class FormColourScan {
public:
  explicit FormColourScan(std::vector<FormColorNoCsFinding> &out) : out_(out) {}

  void xobjects(const pdf::Object &resources, int page, int depth) {
    if (depth > kMaxFormDepth) {
      return;
    }
    const pdf::Object dict = resources.get("XObject");
    for (const std::string &name : dict.keys()) {
      const pdf::Object x = dict.get(name);
      // Only streams can be forms. An indirect form met before, on this or an earlier page or
      // deeper inside another form, is skipped together with its subtree. Direct streams have no
      // such guard and are scanned every time they appear.
      if (!x.is_stream() || (x.is_indirect() && !seen_.insert(x.objnum()).second)) {
        continue;
      }
      // Image XObjects and anything else without /Subtype /Form are passed over and not recursed
      // into.
      if (x.get("Subtype").name_or_string().value_or("") != "Form") {
        continue;
      }
      // The form is judged before its own resources are walked, so nested forms are reported after
      // their parent.
      form(x, page);
      xobjects(x.get("Resources"), page, depth + 1);
    }
  }

private:
  void form(const pdf::Object &x, int page) {
    const auto data = x.stream_data(kMaxStreamBytes);
    if (!data) {
      return;
    }
    bool chooses_space = false;
    long long count = 0;
    pdf::scan_content(*data,
                      [&](std::string_view op, const std::vector<pdf::ContentOperand> &operands) {
                        // Any cs or CS ends the scan at once and clears the form, even when colour
                        // operators came before it.
                        if (op == "cs" || op == "CS") {
                          chooses_space = true;
                          return false;
                        }
                        count += sets_colour_values(op, operands) ? 1 : 0;
                        return true;
                      });
    if (!chooses_space && count > 0) {
      // An object number of 0 or less, as for a direct stream, is reported as no id.
      out_.push_back({page, x.objnum() > 0 ? std::optional(x.objnum()) : std::nullopt, count});
    }
  }

  std::vector<FormColorNoCsFinding> &out_;
  std::set<int> seen_; // each form once in the whole document
};

} // namespace

// Fallback count over raw bytes. Each maximal run of word bytes is one word, counted only when the
// byte before it does not place it in a name, string, hex string, array or number. Example: in q
// BT /F1 12 Tf ET Q, the words q, BT, ET and Q count, F1 is skipped after the slash, and BTx is
// never taken for BT.
OperatorCounts count_operator_words(std::string_view data) {
  OperatorCounts n;
  size_t i = 0;
  while (i < data.size()) {
    if (!is_word_byte(data[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < data.size() && is_word_byte(data[i])) {
      ++i;
    }
    // The first word of the data is treated as if a space came before it, so a leading operator is
    // counted.
    const char before = start > 0 ? data[start - 1] : ' ';
    const bool excluded = before == '/' || before == '(' || before == '<' || before == '[' ||
                          (before >= '0' && before <= '9') || before == '.' || before == '+' ||
                          before == '-';
    if (!excluded) {
      count_operator(data.substr(start, i - start), n);
    }
  }
  return n;
}

Json ContentStreamSyntaxFinding::to_json() const {
  return {
      {"page", page}, {"issue", issue}, {"open_count", open_count}, {"close_count", close_count}};
}

Json DuplicateMcidFinding::to_json() const {
  return {{"page", page}, {"mcid", mcid}, {"count", count}};
}

// xobject_id becomes null for direct forms, and notes is always an empty object.
Json FormColorNoCsFinding::to_json() const {
  return {{"page", page},
          {"xobject_id", json_or_null(xobject_id)},
          {"op_count", op_count},
          {"notes", Json::object()}};
}

std::vector<ContentStreamSyntaxFinding> check_content_stream_syntax(const std::string &pdf_path) {
  return per_page<ContentStreamSyntaxFinding>(
      pdf_path,
      [&pdf_path](int p, const pdf::Object &page, std::vector<ContentStreamSyntaxFinding> &out) {
        const PageStreamFacts &facts = *page_stream_facts(pdf_path, p, page);
        // A page with no readable stream yields nothing, rather than a comparison of zero counts.
        if (!facts.readable) {
          return;
        }
        const OperatorCounts &n = facts.counts;
        // The three balances are tested independently, so a page can yield up to three findings.
        // Example: 3 BDC and 1 BMC against 3 EMC give the finding emc with 4 opened and 3 closed.
        if (n.bmc + n.bdc != n.emc) {
          out.push_back({p, "emc", n.bmc + n.bdc, n.emc});
        }
        if (n.bt != n.et) {
          out.push_back({p, "bt_et", n.bt, n.et});
        }
        if (n.q != n.Q) {
          out.push_back({p, "q_q", n.q, n.Q});
        }
      });
}

std::vector<DuplicateMcidFinding> check_duplicate_mcid(const std::string &pdf_path) {
  return per_page<DuplicateMcidFinding>(
      pdf_path,
      [&pdf_path](int p, const pdf::Object &page, std::vector<DuplicateMcidFinding> &out) {
        for (const auto &[mcid, count] : page_stream_facts(pdf_path, p, page)->mcids) {
          // Only MCIDs opened more than once in the page's own streams are reported, one finding
          // each with its count.
          if (count > 1) {
            out.push_back({p, mcid, count});
          }
        }
      });
}

std::vector<FormColorNoCsFinding> check_form_color_without_cs(const std::string &pdf_path) {
  std::vector<FormColorNoCsFinding> out;
  FormColourScan scan(out);
  // The vector and result of per_page go unused: findings reach out through the shared scan, which
  // starts at each page's resources with depth 1.
  per_page<FormColorNoCsFinding>(
      pdf_path, [&](int p, const pdf::Object &page, std::vector<FormColorNoCsFinding> &) {
        scan.xobjects(page.get("Resources"), p, 1);
      });
  return out;
}

} // namespace zelvora::services
