/*
 * Exports a document's structure tree as a self-contained interactive HTML page, a JSON or CSV
 * file, or a PDF listing. structure_export_filters_from_query reads the export options from the
 * request query. filter_structure_view applies them to a copy of the tree before the JSON, CSV and
 * PDF builders walk it. For HTML, SxHtmlWriter first sizes every subtree and marks the inline
 * elements shown in their parent's text flow, then writes the list items. Large subtrees are held
 * back as inert JSON inside data scripts, and the page script inserts them on demand. It then
 * builds the show menu from the attributes it met on the way. Trees are walked with explicit
 * stacks throughout, so deep nesting does not recurse.
 */
#include "structure_export.hpp"

#include "reports/csv_writer.hpp"

#include "checks/locales.hpp"
#include "checks/unicode_text.hpp"
#include "export_names.hpp"
#include "layout.hpp"
#include "util/bundle_paths.hpp"
#include "util/branding.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "views/structure_view.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace zelvora::services {

namespace {

// Number of normalised characters compared when a bookmark title and a heading text are matched by
// prefix.
constexpr size_t kSxBookmarkPrefix = 18;
// Trees with at least this many nodes start with their collapsible groups below the root folded,
// and those groups are written as deferred data scripts.
constexpr long long kSxDeferNodes = 2000;
// When the node count is above this, the standard view folds from depth 1 instead of depth 2.
constexpr long long kSxStandardViewNodes = 400;

// An empty language reads the German texts.
std::string sx_locale(const std::string &key, const std::string &language) {
  return t(key, language.empty() ? "de" : language);
}

// Only a trimmed, case-insensitive "true" or "false" changes the value; "1", "yes" or an empty
// value keep the fallback.
bool sx_bool(const std::map<std::string, std::string> &query, const std::string &key,
             bool fallback) {
  const auto found = query.find(key);
  if (found == query.end()) {
    return fallback;
  }
  const std::string value = ascii_lower(trim_ascii(found->second));
  if (value == "true") {
    return true;
  }
  if (value == "false") {
    return false;
  }
  return fallback;
}

// Names are trimmed and lower-cased so they match attributes regardless of case. "actual_text"
// also hides the "actualtext" spelling, and blank entries are skipped.
std::set<std::string> sx_hidden_names(const StructureExportFilters &filters) {
  std::set<std::string> names;
  for (const std::string &name : filters.hide_attr) {
    const std::string lower = ascii_lower(trim_ascii(name));
    if (lower.empty()) {
      continue;
    }
    names.insert(lower);
    if (lower == "actual_text") {
      names.insert("actualtext");
    }
  }
  return names;
}

// The only tags that can take part in a parent's text flow.
bool sx_is_inline(const std::string &tag) {
  return tag == "Link" || tag == "Span" || tag == "Formula";
}

// Depth-first (pre-order) walk without recursion.
template <class Visit> void sx_walk(const StructureNode &root, Visit visit) {
  // Children are pushed in reverse so that the front child is popped first and nodes are visited
  // in document order, with the root at depth 0.
  struct Frame {
    const StructureNode *node;
    size_t depth;
  };
  std::vector<Frame> stack = {{&root, 0}};
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    visit(*frame.node, frame.depth);
    for (auto it = frame.node->children.rbegin(); it != frame.node->children.rend(); ++it) {
      stack.push_back({&*it, frame.depth + 1});
    }
  }
}

// Counts the root as well, so a lone root gives 1.
long long sx_count(const StructureNode &root) {
  long long count = 0;
  sx_walk(root, [&](const StructureNode &, size_t) { ++count; });
  return count;
}

// Reorders the local date part into day.month.year; an unexpectedly short clock string gives an
// empty date.
std::string sx_today() {
  const std::string iso = local_iso_now_no_zone(); // 2026-05-26T11:42:00
  if (iso.size() < 10) {
    return {};
  }
  return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
}

// --- HTML helpers ---

std::string sx_esc(std::string_view text) { return html_escape(sanitize_utf8(text)); }

// Markup kept as a JSON string inside a data script, read by JSON.parse when its part is opened.
// "<", ">" and "&" are written as \u escapes: the stored text holds no "<", so nothing in it can
// end the script or change how the page reads it. (A data script is read as raw text, far
// faster than the entity-decoded content of a text area.)
std::string sx_inert_json(std::string_view markup) {
  // Starts from ordinary JSON string escaping; the loop below then swaps three characters that
  // JSON would leave as they are.
  std::string json;
  append_json_escaped(json, markup);
  std::string out;
  // The reserve adds an eighth on top, room for some of the six-character escapes.
  out.reserve(json.size() + json.size() / 8);
  for (const char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Keeps the unreserved URL characters and percent-encodes every other byte in upper-case hex. A
// space becomes "%20", and each byte of a multi-byte UTF-8 character is escaped on its own.
std::string sx_url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Standard base64 with "=" padding, used for the data URIs of embedded images.
std::string sx_base64(std::string_view data) {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Exact output length: every started group of three bytes gives four characters, e.g. 4 bytes
  // give 8.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8) |
                       static_cast<unsigned char>(data[i + 2]);
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += kChars[(v >> 6) & 63];
    out += kChars[v & 63];
  }
  // One byte left over gives two characters and "=="; two bytes give three characters and "=". For
  // example "ab" encodes as "YWI=".
  if (i + 1 == data.size()) {
    const unsigned v = static_cast<unsigned char>(data[i]) << 16;
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == data.size()) {
    const unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                       (static_cast<unsigned char>(data[i + 1]) << 8);
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += kChars[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The address a Link text stands for: http, https and mailto only; a bare e-mail address
// becomes a mailto link. Empty when the text is no such address.
std::string sx_link_target(const std::string &text) {
  // Text holding whitespace, angle brackets, quotes or a backtick anywhere is never taken as an
  // address, so it can never reach an href attribute.
  const std::string trimmed(trim_ascii(text));
  if (trimmed.empty() || trimmed.find_first_of(" \t\r\n<>\"'`") != std::string::npos) {
    return {};
  }
  const std::string lower = ascii_lower(trimmed);
  if (lower.starts_with("http://") || lower.starts_with("https://") ||
      lower.starts_with("mailto:")) {
    // The text is returned with its original case; only the scheme test uses the lower-cased copy.
    return trimmed;
  }
  if (lower.starts_with("www.")) {
    return "https://" + trimmed;
  }
  const size_t at = trimmed.find('@');
  if (at != std::string::npos && at > 0 && trimmed.find(':') == std::string::npos &&
      trimmed.find('.', at) != std::string::npos &&
      trimmed.find('@', at + 1) == std::string::npos) {
    return "mailto:" + trimmed;
  }
  return {};
}

// Lower case, only 0-9, a-z, ä, ö, ü and ß kept.
std::u32string sx_normalise_title(const std::string &text) {
  // Spaces, punctuation and letters outside the listed set (such as "é") are dropped, so "2. Ziele
  // & Ergebnisse" and "2 Ziele Ergebnisse" compare equal.
  std::u32string out;
  for (const char32_t c : utf8_to_u32(text)) {
    const char32_t lower = unicode_text::lower(c);
    if ((lower >= U'0' && lower <= U'9') || (lower >= U'a' && lower <= U'z') || lower == U'ä' ||
        lower == U'ö' || lower == U'ü' || lower == U'ß') {
      out += lower;
    }
  }
  return out;
}

// Option key of the show menu for an attribute (lower-case name) of a node.
std::string sx_attr_option(const std::string &lower_name, const std::string &tag) {
  // Expects the lower-cased name. The returned key ties an attribute chip to its checkbox in the
  // show menu and to the CSS rule that hides it.
  if (lower_name == "actualtext" || lower_name == "actual_text") {
    return "actual_text";
  }
  if (lower_name == "alt") {
    // Alt has two options so that link and figure alternatives can be hidden separately.
    return tag == "Link" ? "link_alt" : "figure_alt";
  }
  if (lower_name == "rowspan" || lower_name == "colspan") {
    return "span";
  }
  if (lower_name == "title" || lower_name == "lang" || lower_name == "scope" ||
      lower_name == "headers" || lower_name == "id") {
    return lower_name;
  }
  // Other attributes get their own option, "x-" plus the name with every character other than a-z
  // and 0-9 replaced by "_". For example "list-numbering" gives "x-list_numbering".
  std::string key = "x-";
  for (const char c : lower_name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      key += c;
    } else {
      key += '_';
    }
  }
  return key;
}

// The options every page offers, before the attributes met in the tree are added. render sorts all
// of them by label, so this order does not show.
const std::vector<std::string> kSxFixedOptions = {
    "text",        "table_preview", "table_tags", "hide_spans", "images",
    "actual_text", "title",         "lang",       "figure_alt", "link_alt",
    "scope",       "headers",       "id",         "span",       "page"};

// at() throws for an unknown key; every entry of kSxFixedOptions has an entry here.
std::string sx_fixed_option_label(const std::string &key, const std::string &language) {
  static const std::map<std::string, std::string> kKeys = {{"text", "opt_text_preview"},
                                                           {"table_preview", "opt_table_preview"},
                                                           {"table_tags", "opt_tags_in_tables"},
                                                           {"hide_spans", "opt_hide_spans"},
                                                           {"images", "opt_images"},
                                                           {"actual_text", "opt_actual_text"},
                                                           {"title", "opt_title"},
                                                           {"lang", "opt_lang"},
                                                           {"figure_alt", "opt_figure_alt"},
                                                           {"link_alt", "opt_link_alt"},
                                                           {"scope", "opt_scope"},
                                                           {"headers", "opt_headers"},
                                                           {"id", "opt_id"},
                                                           {"span", "opt_span"},
                                                           {"page", "opt_page"}};
  return sx_locale("structure_tree." + kKeys.at(key), language);
}

// Takes the attribute name as met in the tree. Known names are translated; others are shown with
// their first ASCII letter in upper case, e.g. "bbox" gives "Bbox".
std::string sx_further_option_label(const std::string &name, const std::string &language) {
  const std::string lower = ascii_lower(name);
  static const std::map<std::string, std::string> kKnown = {
      {"summary", "opt_summary"}, {"abbr", "opt_abbr"},
      {"e", "opt_expansion"},     {"expansion", "opt_expansion"},
      {"role", "opt_role"},       {"placement", "opt_placement"},
      {"type", "opt_type"}};
  const auto found = kKnown.find(lower);
  if (found != kKnown.end()) {
    return sx_locale("structure_tree." + found->second, language);
  }
  std::string label = name;
  if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') {
    label[0] = static_cast<char>(label[0] - 'a' + 'A');
  }
  return label;
}

// Page styles. The zt-off-<key> classes on the body hide the pieces of an unchecked option; render
// appends one such rule for each option not covered here. content-visibility on the depth-1 items
// lets the browser skip laying out list items that are off screen.
const char *kSxStyle = R"CSS(
*{box-sizing:border-box}
li.zt-node[data-depth="1"]{content-visibility:auto;contain-intrinsic-size:auto 30px}
body{margin:0;font:14px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;background:#011e3f;color:#e5edf7}
body.zt-light{background:#f7f9fb;color:#1f2937}
header.zt-bar{position:fixed;top:0;left:0;right:0;height:46px;display:flex;align-items:center;gap:6px;padding:0 10px;background:#02284f;border-bottom:1px solid #0b3a6b;z-index:10}
body.zt-light header.zt-bar{background:#e8edf3;border-color:#cbd5e1}
body.zt-folded header.zt-bar{height:8px;overflow:hidden}
body.zt-folded header.zt-bar>*:not(.zt-grip){display:none}
header.zt-bar button,header.zt-bar summary{font:inherit;font-size:13px;padding:4px 8px;border-radius:4px;border:1px solid #3b5b80;background:transparent;color:inherit;cursor:pointer}
header.zt-bar details{position:relative}
header.zt-bar details>div{position:absolute;top:32px;left:0;min-width:240px;max-height:70vh;overflow:auto;padding:8px;background:#02284f;border:1px solid #3b5b80;border-radius:6px}
body.zt-light header.zt-bar details>div{background:#fff}
header.zt-bar label{display:block;white-space:nowrap}
.zt-grip{margin-left:auto;width:28px}
main{padding:56px 16px 16px}
#zt-bm{margin:0 0 12px;padding:8px 12px;border:1px solid #3b5b80;border-radius:6px}
#zt-bm ul{list-style:none;margin:0;padding:0}
.zt-bm-l1{padding-left:16px}.zt-bm-l2{padding-left:32px}.zt-bm-l3{padding-left:48px}.zt-bm-l4{padding-left:64px}
.zt-bm-badge{display:inline-block;font-size:11px;padding:0 4px;margin-right:6px;border-radius:3px;background:#A8341C;color:#fff}
ul.zt-tree,ul.zt-children{list-style:none;margin:0;padding-left:18px}
ul.zt-tree{padding-left:0}
.zt-row{padding:2px 0}
.zt-coll>.zt-row{cursor:pointer}
.zt-coll>.zt-row::before{content:"\25BE";display:inline-block;width:14px}
.zt-coll.zt-collapsed>.zt-row::before{content:"\25B8"}
.zt-collapsed>.zt-children{display:none}
.zt-badge{display:inline-block;font-weight:600;font-size:12px;padding:0 6px;border-radius:4px;color:#fff;margin-right:6px}
.zt-c-figure .zt-badge,.zt-badge.zt-dark-text{color:#1f2937}
.zt-attr,.zt-page,.zt-marker{display:inline-block;font-size:12px;padding:0 6px;margin-left:6px;border-radius:10px;border:1px solid #3b5b80}
.zt-marker.zt-sev-error{border-color:#D97706;color:#D97706}
.zt-marker.zt-sev-hint{border-color:#008CA8;color:#008CA8}
.zt-label{opacity:.75}
.zt-empty{opacity:.6;font-style:italic}
.zt-fig img{display:block;max-width:320px;max-height:240px;margin:4px 0}
.zt-fig.zt-misplaced img{max-width:120px;max-height:90px}
.zt-hit>.zt-row{outline:2px solid #eab308}
.zt-current>.zt-row{background:rgba(234,179,8,.25)}
a{color:#7dd3fc}body.zt-light a{color:#0369a1}
footer{padding:12px 16px;font-size:12px;opacity:.8}
.zt-off-text .zt-text{display:none}
.zt-off-images .zt-fig{display:none}
.zt-off-page .zt-page{display:none}
.zt-hide-spans li.zt-span{display:contents}
.zt-hide-spans li.zt-span>.zt-row{display:none}
.zt-hide-spans li.zt-span>ul.zt-children{display:contents}
.zt-grid-wrap{overflow:auto;margin:4px 0 6px 18px}
table.zt-grid{border-collapse:collapse;font-size:12px}
table.zt-grid td,table.zt-grid th{border:1px solid #6D28D9;padding:2px 6px;vertical-align:top;text-align:left}
table.zt-grid th{background:rgba(99,54,176,.35)}
table.zt-grid .zt-col-hover{background:rgba(234,179,8,.25)}
.zt-cell-tag{font-size:10px;font-weight:700;color:#a78bfa}
.zt-off-table_preview .zt-grid-wrap{display:none}
.zt-off-table_tags .zt-cell-tag{display:none}
.zt-mk{font-size:10px;font-weight:700;vertical-align:super;margin:0 1px}
.zt-in>.zt-attr{font-size:11px}
.zt-hide-spans .zt-in-span>.zt-mk{display:none}
.zt-flow{padding:2px 0 2px 14px}
.zt-orig{text-decoration:underline dotted}
)CSS";

// Page script. Clicking a row folds or opens it, inserting its deferred part first; materialise
// loops because inserting a part can bring further deferred parts. Theme, folded header and option
// checkboxes are kept in localStorage. The search index is built on first use, after all parts are
// inserted; Enter and Shift+Enter step through hits. Hovering a grid cell lights the whole column,
// with column positions worked out once per table from the row and column spans.
const char *kSxScript = R"JS(
(function(){
var body=document.body,tree=document.getElementById('zt-tree');
function store(k,v){try{localStorage.setItem(k,v)}catch(e){}}
function load(k){try{return localStorage.getItem(k)}catch(e){return null}}
function insertPart(el){el.insertAdjacentHTML('afterend',JSON.parse(el.textContent));el.remove();}
function materialise(root){var list=(root||document).querySelectorAll('script.zt-deferred');
 while(list.length){for(var i=0;i<list.length;i++)insertPart(list[i]);
 list=(root||document).querySelectorAll('script.zt-deferred');}}
function openNode(li){var el=li.querySelector(':scope>script.zt-deferred');if(el)insertPart(el);li.classList.remove('zt-collapsed');}
tree.addEventListener('click',function(ev){if(ev.target.closest('a'))return;var row=ev.target.closest('.zt-row');if(!row)return;var li=row.parentNode;
 if(!li.classList.contains('zt-coll'))return;if(li.classList.contains('zt-collapsed'))openNode(li);else li.classList.add('zt-collapsed');});
function expandAll(){materialise();tree.querySelectorAll('.zt-coll').forEach(function(li){li.classList.remove('zt-collapsed')});}
function standardView(){materialise();var from=+body.dataset.standardDepth;tree.querySelectorAll('.zt-coll').forEach(function(li){
 if(+li.dataset.depth>=from)li.classList.add('zt-collapsed');else li.classList.remove('zt-collapsed');});}
document.getElementById('zt-expand').onclick=expandAll;
document.getElementById('zt-collapse').onclick=function(){tree.querySelectorAll('.zt-coll').forEach(function(li){li.classList.add('zt-collapsed')});};
document.getElementById('zt-standard').onclick=standardView;
if(!tree.querySelector('script.zt-deferred'))tree.querySelectorAll('.zt-coll').forEach(function(li){li.classList.remove('zt-collapsed')});
var theme=load('zelvora-tree-theme');if(theme==='light')body.classList.add('zt-light');
document.getElementById('zt-theme').onclick=function(){body.classList.toggle('zt-light');store('zelvora-tree-theme',body.classList.contains('zt-light')?'light':'dark');};
if(load('zelvora-tree-header')==='folded')body.classList.add('zt-folded');
document.getElementById('zt-grip').onclick=function(){body.classList.toggle('zt-folded');store('zelvora-tree-header',body.classList.contains('zt-folded')?'folded':'open');};
var bmb=document.getElementById('zt-bm-btn');if(bmb)bmb.onclick=function(){var p=document.getElementById('zt-bm');p.hidden=!p.hidden;};
document.addEventListener('click',function(ev){var a=ev.target.closest('a[data-target]');if(!a)return;ev.preventDefault();materialise();
 var li=document.getElementById(a.dataset.target);if(!li)return;for(var p=li.parentNode;p&&p!==tree;p=p.parentNode){if(p.classList&&p.classList.contains('zt-collapsed'))p.classList.remove('zt-collapsed');}
 li.scrollIntoView({block:'center'});});
var view={};try{view=JSON.parse(load('zelvora-tree-view')||'{}')||{}}catch(e){view={}}
function applyOpt(cb){var k=cb.dataset.opt,on=cb.checked;if(k==='hide_spans')body.classList.toggle('zt-hide-spans',on);else body.classList.toggle('zt-off-'+k,!on);}
document.querySelectorAll('input[data-opt]').forEach(function(cb){if(Object.prototype.hasOwnProperty.call(view,cb.dataset.opt))cb.checked=!!view[cb.dataset.opt];applyOpt(cb);
 cb.onchange=function(){applyOpt(cb);view[cb.dataset.opt]=cb.checked;store('zelvora-tree-view',JSON.stringify(view));};});
var input=document.getElementById('zt-search'),count=document.getElementById('zt-count'),index=null,hits=[],pos=-1;
function buildIndex(){materialise();index=[];tree.querySelectorAll('li.zt-node').forEach(function(li){index.push([li,(li.dataset.search||'').toLowerCase()]);});}
function clearHits(){hits.forEach(function(li){li.classList.remove('zt-hit','zt-current')});hits=[];pos=-1;count.textContent='';}
function go(i){if(!hits.length)return;if(pos>=0)hits[pos].classList.remove('zt-current');pos=(i+hits.length)%hits.length;var li=hits[pos];li.classList.add('zt-current');
 for(var p=li.parentNode;p&&p!==tree;p=p.parentNode){if(p.classList&&p.classList.contains('zt-collapsed'))p.classList.remove('zt-collapsed');}
 count.textContent=(pos+1)+' / '+hits.length;li.scrollIntoView({block:'center'});}
input.addEventListener('input',function(){var q=input.value.trim().toLowerCase();clearHits();if(!q)return;if(!index)buildIndex();
 index.forEach(function(e){if(e[1].indexOf(q)>=0){e[0].classList.add('zt-hit');hits.push(e[0]);}});
 if(!hits.length){count.textContent=body.dataset.noResults;return;}go(0);});
function gridColumns(t){if(t.ztCols)return;var taken=[];for(var r=0;r<t.rows.length;r++){var row=t.rows[r],c=0;taken[r]=taken[r]||[];
 for(var i=0;i<row.cells.length;i++){var cell=row.cells[i];while(taken[r][c])c++;var cs=Math.max(1,cell.colSpan||1),rs=Math.max(1,cell.rowSpan||1);
  cell.ztFrom=c;cell.ztTo=c+cs-1;for(var y=r;y<r+rs&&y<t.rows.length;y++){taken[y]=taken[y]||[];for(var x=c;x<c+cs;x++)taken[y][x]=1;}c+=cs;}}t.ztCols=true;}
var lit=[];function unlight(){lit.forEach(function(c){c.classList.remove('zt-col-hover')});lit=[];}
document.addEventListener('mouseover',function(ev){var cell=ev.target.closest?ev.target.closest('table.zt-grid td,table.zt-grid th'):null;unlight();if(!cell)return;
 var t=cell.closest('table.zt-grid');gridColumns(t);var a=cell.ztFrom,b=cell.ztTo;
 t.querySelectorAll('td,th').forEach(function(c){if(c.ztFrom<=b&&c.ztTo>=a){c.classList.add('zt-col-hover');lit.push(c);}});});
input.addEventListener('keydown',function(ev){if(ev.key==='Enter'){ev.preventDefault();go(ev.shiftKey?pos-1:pos+1);}else if(ev.key==='Escape'){input.value='';clearHits();}});
})();
)JS";

// An ActualText replaces the element's content, except for groups, table parts, and Lbl or
// Reference elements that hold links or references.
bool sx_actual_text_replaces(const StructureNode &node) {
  // Groups and table parts always keep their children on show, even when they carry an ActualText.
  static const std::set<std::string> kKeepChildren = {
      "L",        "LI",    "Art",   "Div",   "TOC",   "Part", "Sect", "TOCI",
      "Document", "Table", "THead", "TBody", "TFoot", "TR",   "TH",   "TD"};
  if (kKeepChildren.contains(node.tag)) {
    return false;
  }
  // Lbl and Reference keep their children only when a direct child is a Link or Reference; deeper
  // ones do not count.
  if (node.tag == "Lbl" || node.tag == "Reference") {
    for (const StructureNode &child : node.children) {
      if (child.tag == "Link" || child.tag == "Reference") {
        return false;
      }
    }
  }
  // Otherwise the element is replaced only by an ActualText that is non-blank and not garbled,
  // under either spelling of the name.
  for (const NodeAttribute &attribute : node.attributes) {
    const std::string lower = ascii_lower(attribute.name);
    if ((lower == "actualtext" || lower == "actual_text") &&
        !unicode_text::trim(attribute.value).empty() && !_looks_garbled(attribute.value)) {
      return true;
    }
  }
  return false;
}

// The rows of a Table node: its TR children and those of its THead, TBody and TFoot.
std::vector<const StructureNode *> sx_table_rows(const StructureNode &table) {
  // Only TR children of the table and of its THead, TBody and TFoot count; a TR nested deeper is
  // not found, and rows stay in child order.
  std::vector<const StructureNode *> rows;
  for (const StructureNode &child : table.children) {
    if (child.tag == "TR") {
      rows.push_back(&child);
    } else if (child.tag == "THead" || child.tag == "TBody" || child.tag == "TFoot") {
      for (const StructureNode &row : child.children) {
        if (row.tag == "TR") {
          rows.push_back(&row);
        }
      }
    }
  }
  return rows;
}

// The grid preview of a Table node: its rows (TR children and those of THead, TBody, TFoot)
// with their TH and TD cells, spans kept; empty when it has none.
std::string sx_table_preview(const StructureNode &table) {
  // Rows past the 500th and cells past the 100th in a row are left out without a note.
  constexpr size_t kMaxRows = 500;
  constexpr size_t kMaxCells = 100;
  const std::vector<const StructureNode *> rows = sx_table_rows(table);
  std::string out;
  size_t shown = 0;
  for (const StructureNode *row : rows) {
    if (shown++ >= kMaxRows) {
      break;
    }
    std::string line;
    size_t cells = 0;
    for (const StructureNode &cell : row->children) {
      // Children other than TH and TD are skipped before the cell counter moves, so they do not
      // use up the cell limit.
      if ((cell.tag != "TH" && cell.tag != "TD") || cells++ >= kMaxCells) {
        continue;
      }
      const std::string element = cell.tag == "TH" ? "th" : "td";
      line += "<" + element;
      for (const NodeAttribute &attribute : cell.attributes) {
        const std::string lower = ascii_lower(attribute.name);
        const std::string value(trim_ascii(attribute.value));
        if (lower == "colspan" || lower == "rowspan") {
          // Only up to three digits pass; the value goes in unescaped because it holds digits
          // only. "2" is kept, while "1000" or "2a" are dropped.
          if (!value.empty() && value.size() <= 3 &&
              std::all_of(value.begin(), value.end(),
                          [](char c) { return c >= '0' && c <= '9'; })) {
            line += " " + lower + "=\"" + value + "\"";
          }
        } else if (lower == "headers" || lower == "scope" || lower == "id") {
          line += " data-" + lower + "=\"" + sx_esc(attribute.value) + "\"";
        }
      }
      line += "><span class=\"zt-cell-tag\">" + sx_esc(cell.tag) + "</span> ";
      // The texts of the cell, block by block on lines of their own.
      std::string text;
      // A node with usable own text adds it and its children are not visited. Example: a TD
      // holding P "a" and P "b" gives "a<br>b", while a Span would be joined with a blank.
      std::vector<const StructureNode *> stack = {&cell};
      while (!stack.empty()) {
        const StructureNode *node = stack.back();
        stack.pop_back();
        const std::string own(unicode_text::trim(node->text_preview.value_or("")));
        if (!own.empty() && !_looks_garbled(own)) {
          if (!text.empty()) {
            // The separator depends on the tag of the node being added, not on the one before it.
            text += sx_is_inline(node->tag) ? " " : "<br>";
          }
          text += sx_esc(own);
          continue;
        }
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
          stack.push_back(&*it);
        }
      }
      line += text + "</" + element + ">";
    }
    out += "<tr>" + line + "</tr>";
  }
  // Only a table without any rows gives nothing; rows without cells still add an empty <tr>.
  if (out.empty()) {
    return {};
  }
  return "<div class=\"zt-grid-wrap\"><table class=\"zt-grid\">" + out + "</table></div>";
}

// Badge colours of the page: the category colours, with darker headings, paragraphs and table
// parts so that white text stays readable.
std::string sx_badge_color(const std::string &tag) {
  // These tags use their own colours; all others take the colour of their category.
  static const std::map<std::string, std::string> kOwn = {
      {"H1", "#A8341C"}, {"H2", "#B5421A"}, {"H3", "#BC5215"}, {"H4", "#A8501A"},
      {"H5", "#8E4818"}, {"H6", "#763E18"}, {"P", "#2370B5"},  {"Table", "#6336B0"},
      {"TR", "#7C53C8"}, {"TH", "#4D278F"}, {"TD", "#7150B5"}, {"Figure", "#eab308"}};
  const auto found = kOwn.find(tag);
  return found != kOwn.end() ? found->second : _category_color(_tag_category(tag));
}

// How a piece of the text flow meets its neighbours: text runs are set apart by a blank, Span
// and Link sit directly at their neighbours (they often split a word), a Formula is set apart
// unless punctuation follows.
enum class SxPiece { none, text, glued, formula };

// Only inline elements reach this, so anything other than a Formula is glued to its neighbours.
SxPiece sx_piece_of(const StructureNode &node) {
  return node.tag == "Formula" ? SxPiece::formula : SxPiece::glued;
}

bool sx_is_punctuation(char32_t c) {
  // Marks before which a Formula gets no blank.
  static const std::u32string kMarks = U".,;:!?)]}…»«“”„’'\"%";
  return kMarks.find(c) != std::u32string::npos;
}

bool sx_is_blank(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }

char32_t sx_first_char(const std::string &text) {
  // The null character stands for an empty text, and no blank rule treats it as punctuation or a
  // blank.
  const std::u32string first = utf8_to_u32(first_n_chars(text, 1));
  return first.empty() ? U'\0' : first[0];
}

// The node's text without any blanks, for a containment test that ignores how runs were
// joined.
std::string sx_squeezed(std::string_view text) {
  // Only ASCII whitespace is removed.
  std::string out;
  for (const char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
      out += c;
    }
  }
  return out;
}

// Whether `text` already appears in the texts below `node` (a note's own text that its
// paragraphs repeat).
bool sx_text_below(const std::string &text, const StructureNode &node) {
  // An empty wanted text counts as found, so a blank own text is never added to a note.
  const std::string wanted = sx_squeezed(text);
  if (wanted.empty()) {
    return true;
  }
  std::string below;
  bool first = true;
  // The first visit is the node itself, so its own text and ActualText are left out and only its
  // descendants count.
  sx_walk(node, [&](const StructureNode &n, size_t) {
    if (!first && n.text_preview) {
      below += sx_squeezed(*n.text_preview);
    }
    for (const NodeAttribute &attribute : n.attributes) {
      const std::string lower = ascii_lower(attribute.name);
      if (!first && (lower == "actualtext" || lower == "actual_text")) {
        below += sx_squeezed(attribute.value);
      }
    }
    first = false;
  });
  // Both sides are squeezed, so "a b" below matches an own text "ab".
  return below.find(wanted) != std::string::npos;
}

// The ActualText shown for a node (not garbled, not blank), or empty.
std::string sx_actual_text(const StructureNode &node) {
  // The first ActualText that qualifies, in attribute order.
  for (const NodeAttribute &attribute : node.attributes) {
    const std::string lower = ascii_lower(attribute.name);
    if ((lower == "actualtext" || lower == "actual_text") &&
        !unicode_text::trim(attribute.value).empty() && !_looks_garbled(attribute.value)) {
      return attribute.value;
    }
  }
  return {};
}

// One entry of a node's content: a text run or a child.
struct SxItem {
  // Set for a text run; child is null then.
  std::string text;
  // Set for a child entry, with text left empty; it points into the node's children.
  const StructureNode *child = nullptr;
};

// A node's content in reading order. Notes: their children, then their own text when the
// children do not already hold it. With a stored content sequence: its text runs and children
// in stored order, children it does not name after them. Otherwise the own text, then the
// children.
std::vector<SxItem> sx_items(const StructureNode &node) {
  // The own text is trimmed, and a garbled one counts as absent.
  std::vector<SxItem> out;
  std::string own(unicode_text::trim(node.text_preview.value_or("")));
  if (_looks_garbled(own)) {
    own.clear();
  }
  // A note's children come first; its own text is added only when the children do not already
  // repeat it.
  if (node.tag == "Note" || node.tag == "FENote") {
    for (const StructureNode &child : node.children) {
      out.push_back({{}, &child});
    }
    if (!own.empty() && !sx_text_below(own, node)) {
      out.push_back({own});
    }
    return out;
  }
  // A content sequence entry is either {"t": text} or {"c": child index}.
  if (node.content_seq) {
    std::vector<bool> named(node.children.size(), false);
    for (const Json &entry : *node.content_seq) {
      const Json &text = json_member(entry, "t");
      const Json &child = json_member(entry, "c");
      if (text.is_string()) {
        const std::string run = text.get<std::string>();
        // Blank and garbled runs are skipped.
        if (!unicode_text::trim(run).empty() && !_looks_garbled(run)) {
          out.push_back({run});
        }
      } else if (child.is_number_integer() && child.get<long long>() >= 0 &&
                 child.get<long long>() < static_cast<long long>(node.children.size()) &&
                 !named[static_cast<size_t>(child.get<long long>())]) {
        // Indexes that are not integers or are out of range, and repeats of a child already named,
        // are ignored.
        const auto index = static_cast<size_t>(child.get<long long>());
        named[index] = true;
        out.push_back({{}, &node.children[index]});
      }
    }
    // Children the sequence does not name follow in their own order. Example: entries c:1 and
    // t:"x" with three children give child 1, "x", child 0, child 2.
    if (!out.empty()) {
      for (size_t i = 0; i < node.children.size(); ++i) {
        if (!named[i]) {
          out.push_back({{}, &node.children[i]});
        }
      }
      // When the sequence yields something, the own text is not used at all; an empty result falls
      // through to the plain order below.
      return out;
    }
  }
  if (!own.empty()) {
    out.push_back({own});
  }
  for (const StructureNode &child : node.children) {
    out.push_back({{}, &child});
  }
  return out;
}

// A stretch of the text flow (as HTML and as plain text), or a block child that splits it.
struct SxPart {
  // Markup of the stretch, empty for a block entry.
  std::string html;
  // The same stretch as plain text, used for link targets, blank rules and the search text.
  std::string plain;
  // Set when the entry is a block child that splits the flow; html and plain stay empty then.
  const StructureNode *block = nullptr;
};

// One checkbox of the show menu. The key becomes its data-opt value and the zt-off-<key> body
// class.
struct SxOption {
  std::string key;
  std::string label;
  bool checked = true;
};

// Writes the HTML page for one view. It keeps references to the view, filters and inputs, which
// must outlive it. render runs count_subtrees before tree_html and collects the show menu after
// it, because attribute_chip fills further_attrs_ while the rows are written.
class SxHtmlWriter {
public:
  SxHtmlWriter(const StructureViewModel &view, const StructureExportFilters &filters,
               const StructureHtmlInputs &inputs)
      : view_(view), filters_(filters), inputs_(inputs), language_(inputs.language) {}

  std::string render();

private:
  void count_subtrees();
  bool collapsible(const StructureNode &node) const;
  bool in_flow(const StructureNode &node) const { return flowing_.contains(&node); }
  std::string attribute_chip(const NodeAttribute &attribute, const std::string &tag);
  std::vector<SxPart> parts(const StructureNode &node);
  void add_piece(SxPart &flow, SxPiece &prev, SxPiece next, char32_t first) const;
  char32_t first_char_of(const StructureNode &node) const;
  void add_inline(SxPart &flow, SxPiece &prev, const StructureNode &start);
  void write_row(std::string &out, const StructureNode &node, bool show_page,
                 const SxPart *first_stretch, const std::string &flow_text, bool empty);
  std::string image_html(const StructureNode &node);
  std::string tree_html();

  // Rendered as passed; filter_structure_view is not applied here.
  const StructureViewModel &view_;
  const StructureExportFilters &filters_;
  const StructureHtmlInputs &inputs_;
  // Copied from the inputs; an empty language is turned into German by sx_locale.
  std::string language_;
  // Total node count, root included, set by count_subtrees.
  long long nodes_ = 0;
  // Size of each subtree counting the node itself, filled by count_subtrees and read by
  // collapsible.
  std::unordered_map<const StructureNode *, long long> sizes_;
  // Inline children (Link, Span, Formula) whose whole content is inline: shown in the text
  // flow of their parent instead of as list items of their own.
  std::unordered_set<const StructureNode *> flowing_;
  // Attributes with their own "x-" option, the first name met for each key; a std::map, so these
  // options come in key order.
  std::map<std::string, std::string> further_attrs_; // option key -> attribute name
};

// Inline elements nested deeper than this inside one text flow show only their own text.
constexpr size_t kSxFlowDepth = 64;
// Number of flow-text characters used as the search text of a node that has none of its own.
constexpr size_t kSxSearchFlowChars = 200;

void SxHtmlWriter::count_subtrees() {
  // Post-order with an explicit stack: a node's size is known once its children are done.
  struct Frame {
    // Node whose subtree is being counted.
    const StructureNode *node;
    // Index of the next child to descend into.
    size_t next = 0;
  };
  // Each frame stays on the stack until all its children are sized, then it is finished and
  // popped.
  std::vector<Frame> stack = {{&view_.root}};
  while (!stack.empty()) {
    Frame &top = stack.back();
    // The child's address is taken from the unchanged tree; only the stack grows here, which may
    // move `top` but not the nodes.
    if (top.next < top.node->children.size()) {
      const StructureNode *child = &top.node->children[top.next++];
      stack.push_back({child});
      continue;
    }
    long long size = 1;
    // A node without children counts as all-inline, so an empty Link or Span can flow.
    bool all_inline = true;
    for (const StructureNode &child : top.node->children) {
      size += sizes_[&child];
      all_inline = all_inline && flowing_.contains(&child);
    }
    sizes_[top.node] = size;
    // The root never flows. For example a Span whose only child is a Link with no children flows
    // with that Link, while a Span holding a P does not.
    if (top.node != &view_.root && sx_is_inline(top.node->tag) &&
        (all_inline || sx_actual_text_replaces(*top.node))) {
      flowing_.insert(top.node);
    }
    stack.pop_back();
  }
  nodes_ = sizes_[&view_.root];
}

// Only group tags can fold, and only when at least one child shows as a list item of its own.
bool SxHtmlWriter::collapsible(const StructureNode &node) const {
  static const std::set<std::string> kGroups = {"L",    "Art",  "Div",   "TOC",     "Form",
                                                "Part", "Sect", "Table", "Document"};
  if (!kGroups.contains(node.tag)) {
    return false;
  }
  const long long blocks = std::count_if(node.children.begin(), node.children.end(),
                                         [this](const StructureNode &c) { return !in_flow(c); });
  if (blocks == 0) {
    return false;
  }
  // Section-like groups fold as soon as they have a block child.
  if (node.tag == "Art" || node.tag == "Part" || node.tag == "Sect" || node.tag == "Document") {
    return true;
  }
  const auto size = sizes_.find(&node);
  // Other groups need at least three block children and eight descendants. Example: an L with
  // three LI, each holding Lbl and LBody, has nine descendants and folds.
  const long long descendants = size == sizes_.end() ? 0 : size->second - 1;
  return blocks >= 3 && descendants >= 8;
}

std::string SxHtmlWriter::attribute_chip(const NodeAttribute &attribute, const std::string &tag) {
  // Options starting with "x-" are recorded so render can offer them in the show menu.
  const std::string option = sx_attr_option(ascii_lower(attribute.name), tag);
  if (option.starts_with("x-")) {
    further_attrs_.emplace(option, attribute.name);
  }
  // A garbled value is shown as the garbled label, with the attribute name kept.
  const std::string value = _looks_garbled(attribute.value)
                                ? sx_locale("structure_tree.label_garbled", language_)
                                : attribute.value;
  // The zt-o-<option> class is what the generated CSS rule hides when the option is unchecked.
  return "<span class=\"zt-attr zt-o-" + sx_esc(option) + "\"><span class=\"zt-label\">" +
         sx_esc(attribute.name) + ":</span> " + sx_esc(value) + "</span>";
}

// Sets a blank between the flow so far and the next piece where the blank rules ask for one.
void SxHtmlWriter::add_piece(SxPart &flow, SxPiece &prev, SxPiece next, char32_t first) const {
  // prev always moves on to the next piece, even when no blank is added.
  const SxPiece before = prev;
  prev = next;
  // Nothing goes before the first piece of a flow or right after a block split.
  if (before == SxPiece::none || flow.plain.empty()) {
    return;
  }
  // Text after text gets a blank, and so does anything next to a Formula, unless the next piece
  // starts with punctuation; glued pieces (Span, Link) get none. Example: "x" then a Formula
  // starting with "a" gives "x a"; a Formula then text "." gives no blank.
  const bool blank =
      (before == SxPiece::text && next == SxPiece::text) ||
      ((before == SxPiece::formula || next == SxPiece::formula) && !sx_is_punctuation(first));
  // No blank is doubled: if the flow already ends in one, or the next piece starts with one, none
  // is added.
  if (!blank || sx_is_blank(static_cast<unsigned char>(flow.plain.back())) || sx_is_blank(first)) {
    return;
  }
  flow.html += ' ';
  flow.plain += ' ';
}

// The first character an inline element contributes to the flow (for the punctuation rule).
char32_t SxHtmlWriter::first_char_of(const StructureNode &node) const {
  // Follows the first item down, through at most kSxFlowDepth levels; when the chain runs out it
  // gives the null character, which the blank rule does not treat as punctuation.
  const StructureNode *current = &node;
  for (size_t depth = 0; depth < kSxFlowDepth; ++depth) {
    if (sx_actual_text_replaces(*current)) {
      return sx_first_char(sx_actual_text(*current));
    }
    const std::vector<SxItem> items = sx_items(*current);
    if (items.empty()) {
      return U'\0';
    }
    if (!items.front().child) {
      return sx_first_char(items.front().text);
    }
    current = items.front().child;
  }
  return U'\0';
}

// An inline element and its inline content, between start and end markers in its category
// colour; walked with an explicit stack.
void SxHtmlWriter::add_inline(SxPart &flow, SxPiece &prev, const StructureNode &start) {
  struct Frame {
    // Element being written.
    const StructureNode *node;
    // Its content, filled only when it is opened below the depth limit and its content is not
    // replaced by an ActualText.
    std::vector<SxItem> items;
    // Index of the next item to write.
    size_t next = 0;
    // Blank rules run per element, starting afresh, so an element's first piece never gets a blank
    // before it.
    SxPiece prev = SxPiece::none;
    size_t html_start = 0;  // where the element's content begins in the HTML
    size_t plain_start = 0; // and in the plain text
  };
  std::vector<Frame> stack;
  // Applies the blank rule against the enclosing flow, then writes the start marker. The n-<id>
  // span id follows the same pattern as list items, so links by id can reach inline elements too.
  const auto open = [&](const StructureNode &node, SxPiece &outer) {
    add_piece(flow, outer, sx_piece_of(node), first_char_of(node));
    const std::string color = _category_color(_tag_category(node.tag));
    flow.html += "<span class=\"zt-in zt-in-" + _tag_category(node.tag) + "\" id=\"n-" +
                 sx_esc(node.id) + "\"><span class=\"zt-mk\" style=\"color:" + color + "\">" +
                 sx_esc(node.tag) + "</span>";
    Frame frame{&node};
    frame.html_start = flow.html.size();
    frame.plain_start = flow.plain.size();
    // With an ActualText in place the items stay empty, so the children are never opened.
    if (sx_actual_text_replaces(node)) {
      const std::string actual = sx_actual_text(node);
      flow.html += "<span class=\"zt-orig\" title=\"" +
                   sx_esc(sx_locale("structure_tree.label_actual_text", language_)) + "\">" +
                   sx_esc(actual) + "</span>";
      flow.plain += actual;
    } else if (stack.size() + 1 >= kSxFlowDepth) {
      const std::string own(unicode_text::trim(node.text_preview.value_or("")));
      if (!_looks_garbled(own)) {
        flow.html += sx_esc(own);
        flow.plain += own;
      }
    } else {
      frame.items = sx_items(node);
    }
    stack.push_back(std::move(frame));
  };
  // Closes in a fixed order: the link, the attribute chips, the marker, then the end marker.
  const auto close = [&](const Frame &frame) {
    const StructureNode &node = *frame.node;
    // The plain text gathered since the element opened decides the link. The anchor wraps the
    // content only when no "<a " was written inside it already, so anchors never nest.
    if (node.tag == "Link") {
      const std::string target = sx_link_target(flow.plain.substr(frame.plain_start));
      if (!target.empty() && flow.html.find("<a ", frame.html_start) == std::string::npos) {
        flow.html.insert(frame.html_start, "<a href=\"" + sx_esc(target) +
                                               "\" rel=\"noopener noreferrer\" target=\"_blank\">");
        flow.html += "</a>";
      }
    }
    const bool replaced = sx_actual_text_replaces(node);
    for (const NodeAttribute &attribute : node.attributes) {
      const std::string lower = ascii_lower(attribute.name);
      // An ActualText that has already replaced the content is not repeated as a chip.
      if (replaced && (lower == "actualtext" || lower == "actual_text")) {
        continue;
      }
      flow.html += attribute_chip(attribute, node.tag);
    }
    if (node.marker) {
      flow.html += "<span class=\"zt-marker\">" + sx_esc(node.marker->title) + "</span>";
    }
    flow.html += "<span class=\"zt-mk\" style=\"color:" + _category_color(_tag_category(node.tag)) +
                 "\">/" + sx_esc(node.tag) + "</span></span>";
  };
  // Updates the prev of the enclosing flow, so the piece after this element is judged against it.
  open(start, prev);
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (top.next < top.items.size()) {
      const SxItem &item = top.items[top.next++];
      if (item.child) {
        open(*item.child, top.prev); // inline content is inline throughout
        continue;
      }
      // Text runs inside inline elements follow the same blank rules as those outside.
      add_piece(flow, top.prev, SxPiece::text, sx_first_char(item.text));
      flow.html += sx_esc(item.text);
      flow.plain += item.text;
      continue;
    }
    // The frame is moved out before popping because close reads it.
    const Frame done = std::move(top);
    stack.pop_back();
    close(done);
  }
}

// Example: a P with items "a", a flowing Link, a Figure and "b" gives three parts: a stretch with
// "a" and the link, the Figure block, and a stretch "b".
std::vector<SxPart> SxHtmlWriter::parts(const StructureNode &node) {
  std::vector<SxPart> out;
  if (sx_actual_text_replaces(node)) {
    return out; // the ActualText stands for the whole content
  }
  SxPart flow;
  SxPiece prev = SxPiece::none;
  for (const SxItem &item : sx_items(node)) {
    // A block child ends the current stretch and resets the blank rules, so the text after it
    // starts a fresh stretch.
    if (item.child && !in_flow(*item.child)) {
      if (!flow.html.empty()) {
        out.push_back(std::move(flow));
        flow = SxPart{};
      }
      prev = SxPiece::none;
      out.push_back({{}, {}, item.child});
      continue;
    }
    if (item.child) {
      add_inline(flow, prev, *item.child);
      continue;
    }
    add_piece(flow, prev, SxPiece::text, sx_first_char(item.text));
    flow.html += sx_esc(item.text);
    flow.plain += item.text;
  }
  if (!flow.html.empty()) {
    out.push_back(std::move(flow));
  }
  return out;
}

std::string SxHtmlWriter::image_html(const StructureNode &node) {
  // Only Figure nodes get an image or the vector label.
  if (node.tag != "Figure") {
    return {};
  }
  const std::string cls = node.misplaced_image ? "zt-fig zt-misplaced" : "zt-fig";
  std::string name = node.image_xobject.value_or("");
  // The extension after the last dot is dropped, e.g. "Im3.png" gives "Im3"; a leading dot is
  // kept.
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    name.resize(dot);
  }
  // An image needs embedding turned on, an XObject name and a page; anything else shows the vector
  // label.
  if (filters_.embed_images && !name.empty() && node.page) {
    // In embed mode the image is loaded lazily from the preview API on the same origin; check id
    // and name are URL-encoded.
    if (filters_.embed) {
      const std::string url = "/api/preview/structure-figure/" + sx_url_encode(inputs_.check_id) +
                              "/" + std::to_string(*node.page) + "/" + sx_url_encode(name) + ".png";
      return "<span class=\"" + cls + "\"><img loading=\"lazy\" alt=\"\" src=\"" + sx_esc(url) +
             "\"></span>";
    }
    // Images are looked up by page and lower-case name; a missing or empty image also gives the
    // vector label.
    const auto found = inputs_.images.find({*node.page, ascii_lower(name)});
    if (found != inputs_.images.end() && !found->second.empty()) {
      // The PNG file signature decides the MIME type; anything else is sent as JPEG.
      const bool png = found->second.starts_with("\x89PNG\r\n\x1a\n");
      return "<span class=\"" + cls + "\"><img alt=\"\" src=\"data:image/" +
             std::string(png ? "png" : "jpeg") + ";base64," + sx_base64(found->second) +
             "\"></span>";
    }
  }
  return "<span class=\"" + cls + " zt-empty\">" +
         sx_esc(sx_locale("structure_tree.label_vector", language_)) + "</span>";
}

void SxHtmlWriter::write_row(std::string &out, const StructureNode &node, bool show_page,
                             const SxPart *first_stretch, const std::string &flow_text,
                             bool empty) {
  // These attributes go into the badge, marked with data-opt so the CSS rule of their option can
  // hide them; all others become chips after the text.
  static const std::set<std::string> kBadgeAttrs = {"scope", "title", "colspan", "headers",
                                                    "rowspan"};
  std::string search = node.tag;
  out += "<div class=\"zt-row\"><span class=\"zt-badge\" style=\"background:";
  out += sx_badge_color(node.tag);
  out += "\">";
  out += sx_esc(node.tag.empty() ? "?" : node.tag);
  std::string chips;
  const std::string actual_text = sx_actual_text(node);
  std::string alt_text;
  // The last non-garbled Alt is kept for the search text.
  for (const NodeAttribute &attribute : node.attributes) {
    const std::string lower = ascii_lower(attribute.name);
    const bool garbled = _looks_garbled(attribute.value);
    if (!garbled && lower == "alt") {
      alt_text = attribute.value;
    }
    if (kBadgeAttrs.contains(lower)) {
      const std::string value =
          garbled ? sx_locale("structure_tree.label_garbled", language_) : attribute.value;
      out += " <span class=\"zt-attr-in\" data-opt=\"" + sx_esc(sx_attr_option(lower, node.tag)) +
             "\">";
      // A title shows just its value; the others show as name=value.
      out += sx_esc(lower == "title" ? value : attribute.name + "=" + value);
      out += "</span>";
      continue;
    }
    chips += attribute_chip(attribute, node.tag);
  }
  // List items, TOCs and tables carry their page inside the badge instead of as a chip.
  const bool page_in_badge = node.tag == "LI" || node.tag == "TOC" || node.tag == "Table";
  if (page_in_badge && node.page) {
    out += " " + std::to_string(*node.page);
  }
  out += "</span>";
  std::string text(unicode_text::trim(node.text_preview.value_or("")));
  if (_looks_garbled(text)) {
    text.clear();
  }
  if (!actual_text.empty()) {
    out += "<span class=\"zt-text\"><span class=\"zt-label\">" +
           sx_esc(sx_locale("structure_tree.label_actual_text", language_)) + ":</span> " +
           sx_esc(actual_text) + "</span>";
  }
  // Only the first stretch of the flow goes into the row. A Link whose stretch holds no markup
  // (sx_esc has escaped every literal "<") is wrapped in an anchor when its text is an address.
  if (first_stretch) {
    out += "<span class=\"zt-text\">";
    const std::string target =
        node.tag == "Link" && first_stretch->html.find('<') == std::string::npos
            ? sx_link_target(first_stretch->plain)
            : std::string();
    if (!target.empty()) {
      out += "<a href=\"" + sx_esc(target) + "\" rel=\"noopener noreferrer\" target=\"_blank\">" +
             first_stretch->html + "</a>";
    } else {
      out += first_stretch->html;
    }
    out += "</span>";
  }
  out += chips;
  // The page chip is left out below LI, TOC and Table, for L, and where the badge already shows
  // the page.
  if (show_page && node.page && !page_in_badge && node.tag != "L") {
    out += "<span class=\"zt-page\">S. " + std::to_string(*node.page) + "</span>";
  }
  if (node.marker) {
    std::string severity;
    // Only the letters a-z are kept for the class name, so "Error" gives zt-sev-error.
    for (const char c : ascii_lower(node.marker->severity)) {
      if (c >= 'a' && c <= 'z') {
        severity += c;
      }
    }
    // Falls back to the raw severity when there is no label.
    const std::string label =
        node.marker->severity_label.empty() ? node.marker->severity : node.marker->severity_label;
    out += "<span class=\"zt-marker zt-sev-" + severity + "\">" + sx_esc(label) + ": " +
           sx_esc(node.marker->title) + "</span>";
  }
  out += filters_.embed_images ? image_html(node) : std::string();
  // The empty label needs no parts, no ActualText and no attributes; a Figure never gets it
  // because image_html already shows a label.
  if (empty && actual_text.empty() && node.attributes.empty() && node.tag != "Figure") {
    out += "<span class=\"zt-empty\">" +
           sx_esc(sx_locale("structure_tree.label_empty", language_)) + "</span>";
  }
  out += "</div>";
  // Search text priority: ActualText, then Alt, then own text, then the start of the flow text.
  search += " " + (!actual_text.empty() ? actual_text
                   : !alt_text.empty()  ? alt_text
                   : !text.empty()      ? text
                                        : first_n_chars(flow_text, kSxSearchFlowChars));
  // The search text goes into the list item's opening tag, which the caller has left open.
  out.insert(0, " data-search=\"" + sx_esc(search) + "\">");
}

// buffers is a stack of output strings: the front one is the page tree, and each open deferred
// subtree writes into a buffer of its own until it is closed.
std::string SxHtmlWriter::tree_html() {
  struct Frame {
    const StructureNode *node;
    size_t depth;
    // Parts of the node, computed once when it is opened.
    std::vector<SxPart> parts;
    // Next part to write; it starts at 1 when the first stretch went into the row.
    size_t next = 0;
    // Whether this node's children go into a deferred data script.
    bool deferred = false;
    // Whether the children list has been opened; it is opened on the first part only.
    bool opened_children = false;
    bool below_page_group = false; // below LI, TOC or Table: no page chips
  };
  // Folding and deferring at depth 1 and below happen only in large trees.
  const bool large = nodes_ >= kSxDeferNodes;
  std::vector<std::string> buffers(1);
  std::vector<Frame> stack;
  size_t deferred_open = 0;
  const auto open = [&](const StructureNode &node, size_t depth, bool below_group) {
    const bool coll = collapsible(node);
    // A subtree is deferred only when no deferred ancestor is open, so the script never holds
    // another deferred script.
    const bool deferred = coll && large && depth >= 1 && deferred_open == 0;
    std::string &out = buffers.back();
    out += "<li id=\"n-" + sx_esc(node.id) + "\" class=\"zt-node zt-c-" + _tag_category(node.tag);
    if (node.tag == "Span") {
      out += " zt-span";
    }
    // Small trees are written unfolded; the page script also unfolds everything when no deferred
    // part exists.
    if (coll) {
      out += " zt-coll";
      if (large && depth >= 1) {
        out += " zt-collapsed";
      }
    }
    out += "\" data-depth=\"" + std::to_string(depth) + "\"";
    Frame frame{&node, depth, parts(node)};
    std::string flow_text;
    // Plain stretches joined with blanks, used only for the search text.
    for (const SxPart &part : frame.parts) {
      if (!part.block && !part.plain.empty()) {
        flow_text += (flow_text.empty() ? "" : " ") + part.plain;
      }
    }
    // A stretch before any block child becomes the row's text rather than a list item of its own.
    const bool row_stretch = !frame.parts.empty() && !frame.parts.front().block;
    std::string row;
    // The row goes into its own string because write_row puts data-search at its start, which must
    // land inside the still-open <li> tag.
    write_row(row, node, !below_group, row_stretch ? &frame.parts.front() : nullptr, flow_text,
              frame.parts.empty());
    out += row;
    // The table preview follows the row, outside the children list.
    if (node.tag == "Table") {
      out += sx_table_preview(node);
    }
    frame.next = row_stretch ? 1 : 0;
    frame.deferred = deferred;
    // Once below an LI, TOC or Table, every descendant leaves out its page chip.
    frame.below_page_group =
        below_group || node.tag == "LI" || node.tag == "TOC" || node.tag == "Table";
    // From here on the node's children are written into a new buffer.
    if (deferred) {
      ++deferred_open;
      buffers.emplace_back();
    }
    stack.push_back(std::move(frame));
  };
  open(view_.root, 0, false);
  while (!stack.empty()) {
    Frame &top = stack.back();
    if (top.next < top.parts.size()) {
      // The children list is opened only when the node has a part to write.
      if (!top.opened_children) {
        buffers.back() += "<ul class=\"zt-children\">";
        top.opened_children = true;
      }
      const SxPart &part = top.parts[top.next++];
      if (!part.block) {
        // Text after a block child continues the flow at its place.
        buffers.back() +=
            "<li class=\"zt-flow\"><span class=\"zt-text\">" + part.html + "</span></li>";
        continue;
      }
      // The child's frame goes on top, so its whole subtree is written before the parent's next
      // part.
      open(*part.block, top.depth + 1, top.below_page_group);
      continue;
    }
    if (top.opened_children) {
      buffers.back() += "</ul>";
    }
    // The children collected in the deferred buffer are written as inert JSON into the item, after
    // its row, before </li>; the script inserts them in the same place.
    if (top.deferred) {
      const std::string inner = std::move(buffers.back());
      buffers.pop_back();
      --deferred_open;
      buffers.back() += "<script type=\"text/x-zelvora-tree\" class=\"zt-deferred\">" +
                        sx_inert_json(inner) + "</script>";
    }
    buffers.back() += "</li>";
    stack.pop_back();
  }
  return "<ul class=\"zt-tree\" id=\"zt-tree\">" + buffers.front() + "</ul>";
}

std::string SxHtmlWriter::render() {
  // count_subtrees must run first: tree_html relies on the sizes and the flowing set.
  count_subtrees();
  // The tree is written before the show menu is built, because writing it fills further_attrs_.
  const std::string tree = tree_html();
  const std::string date = inputs_.created_date.empty() ? sx_today() : inputs_.created_date;

  std::vector<SxOption> options;
  const std::set<std::string> hidden = sx_hidden_names(filters_);
  std::set<std::string> hidden_options;
  // sx_attr_option would give only figure_alt for "alt", so both alt options are hidden
  // explicitly.
  for (const std::string &name : hidden) {
    if (name == "alt") {
      hidden_options.insert("figure_alt");
      hidden_options.insert("link_alt");
    } else {
      hidden_options.insert(sx_attr_option(name, ""));
    }
  }
  // Page numbers start hidden; text, images and span hiding follow the filters; every other option
  // is on unless its attribute is hidden.
  for (const std::string &key : kSxFixedOptions) {
    SxOption option{key, sx_fixed_option_label(key, language_)};
    if (key == "text") {
      option.checked = filters_.text_preview;
    } else if (key == "hide_spans") {
      option.checked = filters_.hide_spans;
    } else if (key == "page") {
      option.checked = false;
    } else if (key == "images") {
      option.checked = filters_.embed_images;
    } else {
      option.checked = !hidden_options.contains(key);
    }
    options.push_back(option);
  }
  for (const auto &[key, name] : further_attrs_) {
    options.push_back(
        {key, sx_further_option_label(name, language_), !hidden_options.contains(key)});
  }
  // Labels are compared after Unicode lower-casing; the stable sort keeps equal labels in their
  // order of insertion.
  std::stable_sort(options.begin(), options.end(), [](const SxOption &a, const SxOption &b) {
    const auto folded = [](const std::string &text) {
      std::u32string out = utf8_to_u32(text);
      for (char32_t &c : out) {
        c = unicode_text::lower(c);
      }
      return out;
    };
    return folded(a.label) < folded(b.label);
  });

  std::string css = kSxStyle;
  // One rule per option hides both its chips (zt-o-<key>) and its badge entries ([data-opt]). The
  // four skipped options use their own class or fixed rules in kSxStyle.
  for (const SxOption &option : options) {
    if (option.key == "text" || option.key == "images" || option.key == "page" ||
        option.key == "hide_spans") {
      continue;
    }
    css += ".zt-off-" + option.key + " .zt-o-" + option.key + ",.zt-off-" + option.key +
           " [data-opt=\"" + option.key + "\"]{display:none}\n";
  }

  std::string body_classes;
  // The body starts with the classes the checkboxes imply; the script then applies the choices
  // stored in localStorage.
  for (const SxOption &option : options) {
    if (option.key == "hide_spans") {
      if (option.checked) {
        body_classes += " zt-hide-spans";
      }
    } else if (!option.checked) {
      body_classes += " zt-off-" + option.key;
    }
  }

  // One entry per bookmark, at the same index, holding a heading id or nothing.
  const std::vector<std::string> links = link_structure_bookmarks(view_, inputs_.bookmarks);
  // The export links are siblings of the request path: everything up to its last "/", or nothing
  // when there is none.
  std::string base = inputs_.request_path;
  const size_t slash = base.rfind('/');
  base = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);

  const auto tr = [&](const std::string &key) {
    return sx_esc(sx_locale("structure_tree." + key, language_));
  };
  const auto ex = [&](const std::string &key) {
    return sx_esc(sx_locale("structure_export." + key, language_));
  };

  std::string out;
  out.reserve(tree.size() + 16384);
  // The policy allows no outside resources. Images may be data URIs or come from the same origin
  // (the embed-mode preview URLs), and the inline style and script may run.
  out += "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
         "img-src data: 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'\">";
  out += "<title>" + tr("html_title") + " – " + sx_esc(view_.file_name) + "</title>";
  out += "<style>" + css + "</style></head>";
  // The standard view folds from depth 2 on, on pages of more than 400 nodes from depth 1.
  const int standard_depth = nodes_ > kSxStandardViewNodes ? 1 : 2;
  // standardDepth and noResults are read by the page script.
  out += "<body class=\"zt-page" + body_classes + "\" data-nodes=\"" + std::to_string(nodes_) +
         "\" data-standard-depth=\"" + std::to_string(standard_depth) + "\" data-no-results=\"" +
         tr("search_no_results") + "\">";
  out += "<header class=\"zt-bar\">";
  out += "<button type=\"button\" id=\"zt-expand\">" + tr("expand_all") + "</button>";
  out += "<button type=\"button\" id=\"zt-collapse\">" + tr("collapse_all") + "</button>";
  out += "<button type=\"button\" id=\"zt-standard\">" + tr("standard_view") + "</button>";
  out += "<details><summary>" + tr("show_menu") + "</summary><div>";
  for (const SxOption &option : options) {
    out += "<label><input type=\"checkbox\" data-opt=\"" + sx_esc(option.key) + "\"" +
           (option.checked ? " checked" : "") + "> " + sx_esc(option.label) + "</label>";
  }
  out += "</div></details>";
  // The bookmark button and panel appear only when there are bookmarks.
  if (!inputs_.bookmarks.empty()) {
    out += "<button type=\"button\" id=\"zt-bm-btn\">" + tr("bookmarks") + "</button>";
  }
  out += "<button type=\"button\" id=\"zt-theme\">" + tr("theme_toggle") + "</button>";
  out += "<details><summary title=\"" + ex("embed_summary_title") + "\">" +
         ex("embed_summary_label") + "</summary><div>";
  const std::vector<std::pair<std::string, std::string>> exports = {{"pdf", "embed_pdf_hint"},
                                                                    {"json", "embed_json_hint"},
                                                                    {"csv", "embed_csv_hint"},
                                                                    {"html", "embed_html_hint"}};
  // Each extension holds only lower-case letters, so every character maps to its capital, e.g.
  // "csv" gives "CSV".
  for (const auto &[ext, hint] : exports) {
    std::string label = ext;
    std::transform(label.begin(), label.end(), label.begin(),
                   [](char c) { return static_cast<char>(c - 'a' + 'A'); });
    out += "<a href=\"" + sx_esc(base + "structure." + ext) + "\">" + label + "</a> <small>" +
           ex(hint) + "</small><br>";
  }
  out += "</div></details>";
  out += "<span aria-hidden=\"true\"><input type=\"search\" id=\"zt-search\" placeholder=\"" +
         tr("search_placeholder") + "\" title=\"" + tr("search_label") +
         "\"> <span id=\"zt-count\"></span></span>";
  out += "<button type=\"button\" class=\"zt-grip\" id=\"zt-grip\" title=\"" + tr("fold_header") +
         "\">≡</button>";
  out += "</header><main>";
  if (!inputs_.bookmarks.empty()) {
    size_t shown = 0;
    std::string entries;
    // Blank titles are skipped and not counted, while i keeps each bookmark aligned with its entry
    // in links.
    for (size_t i = 0; i < inputs_.bookmarks.size(); ++i) {
      const StructureBookmark &bookmark = inputs_.bookmarks[i];
      const std::string title(unicode_text::trim(bookmark.title));
      if (title.empty()) {
        continue;
      }
      ++shown;
      // The level is clamped to 0..4 and shown as H1 to H5.
      const int level = std::clamp(bookmark.level, 0, 4);
      entries += "<li class=\"zt-bm-l" + std::to_string(level) +
                 "\"><span class=\"zt-bm-badge\">H" + std::to_string(level + 1) + "</span>";
      if (i < links.size() && !links[i].empty()) {
        entries += "<a href=\"#n-" + sx_esc(links[i]) + "\" data-target=\"n-" + sx_esc(links[i]) +
                   "\">" + sx_esc(title) + "</a>";
      } else {
        entries += sx_esc(title);
      }
      entries += "</li>";
    }
    out += "<nav id=\"zt-bm\" hidden><h2>" + tr("bookmarks") + " (" + std::to_string(shown) +
           ")</h2><ul>" + entries + "</ul></nav>";
  }
  out += tree;
  out += "</main><footer>" + sx_esc(std::string(APP_TOOL_LABEL)) + " · " + tr("footer_export") +
         " · " + tr("footer_created") + " " + sx_esc(date) + " · <a href=\"" +
         sx_esc(std::string(APP_HOMEPAGE)) + "\">" + sx_esc(std::string(APP_HOMEPAGE)) +
         "</a></footer>";
  // The script comes last in the body, so every element it looks up already exists.
  out += "<script>" + std::string(kSxScript) + "</script></body></html>\n";
  return out;
}

// --- PDF listing ---

constexpr size_t kSxGridCols = 12;
// Rows beyond this many are left out of the PDF grid and named in the clip note.
constexpr size_t kSxGridRows = 50;
// A no-break space, so guides and empty cells keep their width.
const char *const kSxNbsp = "\u00A0";

// Sizes and leading are in the units of the layout's TextStyle; the colour is taken from a hex
// string.
TextStyle sx_style(double size, double leading, const char *color, bool bold = false) {
  TextStyle style;
  style.size = size;
  style.leading = leading;
  style.color = hex_color(color);
  style.bold = bold;
  return style;
}

std::string sx_colored(const std::string &markup, const char *color) {
  return markup_colored(markup, hex_color(color));
}

// One bar and a no-break space per depth level, so depth 3 gives three bars.
std::string sx_guides(size_t depth) {
  if (depth == 0) {
    return {};
  }
  std::string guides;
  for (size_t i = 0; i < depth; ++i) {
    guides += "|";
    guides += kSxNbsp;
  }
  return sx_colored(markup_escape(guides), "#CBD5E1");
}

// The node's own text, else the texts of its Span children (recursively), joined by blanks.
std::string sx_node_text(const StructureNode &node) {
  // The own text wins. Otherwise the texts of Span descendants are joined in document order,
  // reached only through a chain of Spans: any other child stops the descent.
  const std::string own(unicode_text::trim(node.text_preview.value_or("")));
  if (!own.empty()) {
    return own;
  }
  std::string joined;
  std::vector<const StructureNode *> stack;
  for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
    stack.push_back(&*it);
  }
  while (!stack.empty()) {
    const StructureNode *child = stack.back();
    stack.pop_back();
    if (child->tag != "Span") {
      continue;
    }
    const std::string text(unicode_text::trim(child->text_preview.value_or("")));
    if (!text.empty()) {
      if (!joined.empty()) {
        joined += ' ';
      }
      joined += text;
      continue;
    }
    for (auto it = child->children.rbegin(); it != child->children.rend(); ++it) {
      stack.push_back(&*it);
    }
  }
  return joined;
}

// The first non-empty text at or below the node, depth-first.
std::string sx_first_text(const StructureNode &node) {
  // Pre-order, so a node's own text wins over its children's.
  std::vector<const StructureNode *> stack = {&node};
  while (!stack.empty()) {
    const StructureNode *current = stack.back();
    stack.pop_back();
    const std::string text(unicode_text::trim(current->text_preview.value_or("")));
    if (!text.empty()) {
      return text;
    }
    for (auto it = current->children.rbegin(); it != current->children.rend(); ++it) {
      stack.push_back(&*it);
    }
  }
  return {};
}

// ActualText under either spelling uses the same label key.
std::string sx_attr_label(const std::string &name, const std::string &language) {
  std::string key = ascii_lower(name);
  if (key == "actualtext") {
    key = "actual_text";
  }
  const std::string full = "structure_export.attr_" + key;
  const std::string text = sx_locale(full, language);
  // A lookup that returns the key unchanged counts as missing, and the attribute name is shown
  // instead.
  return text == full ? name : text;
}

std::string sx_clip_text(std::string text,
                         const std::vector<std::pair<std::string, std::string>> &values) {
  for (const auto &[key, value] : values) {
    replace_all(text, "{" + key + "}", value);
  }
  return text;
}

// A Table node as a grid: nothing when it has no rows or cells.
std::optional<Blocks> sx_table_grid(const StructureNode &table, size_t depth,
                                    const std::string &language) {
  // Rows whose TH and TD cells are counted; non-cell children of a row are ignored.
  const std::vector<const StructureNode *> rows = sx_table_rows(table);
  std::vector<std::vector<const StructureNode *>> cells;
  size_t max_cols = 0;
  for (const StructureNode *row : rows) {
    std::vector<const StructureNode *> line;
    for (const StructureNode &cell : row->children) {
      if (cell.tag == "TH" || cell.tag == "TD") {
        line.push_back(&cell);
      }
    }
    max_cols = std::max(max_cols, line.size());
    cells.push_back(std::move(line));
  }
  if (rows.empty() || max_cols == 0) {
    return std::nullopt;
  }
  // Each column gets 174 mm divided by the column count, at most 40 mm. Three columns get 40 mm
  // each, twelve get 14.5 mm.
  const size_t cols = std::min(max_cols, kSxGridCols);
  const size_t shown_rows = std::min(rows.size(), kSxGridRows);
  const double available = mm(174);
  const double width = std::min(mm(40), available / static_cast<double>(cols));

  Table grid;
  grid.widths.assign(cols, width);
  // The first row heads the columns, so that every data cell has its header for readers.
  grid.header_rows = 1;
  // Padding of every cell, in the layout's units.
  grid.padding = {3, 3, 2, 2};
  grid.grid_width = 0.5;
  grid.grid_color = hex_color("#DDD6FE");
  grid.border_width = 0.5;
  grid.border_color = hex_color("#DDD6FE");
  for (size_t r = 0; r < shown_rows; ++r) {
    std::vector<Cell> line;
    for (size_t c = 0; c < cols; ++c) {
      Cell cell;
      // Short rows are padded with empty cells up to the column count.
      if (c >= cells[r].size()) {
        cell.content.push_back(Paragraph{kSxNbsp, sx_style(7, 9, "#4C1D95")});
        line.push_back(std::move(cell));
        continue;
      }
      const StructureNode &node = *cells[r][c];
      const bool header = node.tag == "TH";
      // The tag line is the cell's tag plus the distinct non-Span child tags in first-seen order,
      // e.g. "TD › P Figure".
      std::string tags = node.tag;
      std::vector<std::string> inner;
      for (const StructureNode &child : node.children) {
        if (child.tag != "Span" &&
            std::find(inner.begin(), inner.end(), child.tag) == inner.end()) {
          inner.push_back(child.tag);
        }
      }
      if (!inner.empty()) {
        tags += " › ";
        for (size_t i = 0; i < inner.size(); ++i) {
          tags += (i > 0 ? " " : "") + inner[i];
        }
      }
      const std::string text = sx_first_text(node);
      // One paragraph per cell: the tag line in small bold type, then the text.
      const std::string tag_line = "<span size=\"6144\">" +
                                   markup_bold(sx_colored(markup_escape(tags), "#6D28D9")) +
                                   "</span>";
      // An empty cell text shows a no-break space so the cell keeps its line.
      cell.content.push_back(
          Paragraph{tag_line + "\n" + (text.empty() ? std::string(kSxNbsp) : markup_escape(text)),
                    header ? sx_style(7, 9, "#2E1065", true) : sx_style(7, 9, "#4C1D95")});
      // Header cells get bold type and a shaded background.
      if (header) {
        cell.background = hex_color("#EDE9FE");
      }
      line.push_back(std::move(cell));
    }
    grid.rows.push_back(std::move(line));
  }
  Blocks out;
  out.push_back(Gap{1.5});
  out.push_back(grid);
  out.push_back(Gap{2.5});
  std::vector<std::string> clips;
  // Clip notes name the real row and column counts and the caps; several notes are joined after
  // one lead text.
  if (max_cols > cols) {
    clips.push_back(sx_clip_text(
        sx_locale("structure_export.pdf_col_clip", language),
        {{"max_cols", std::to_string(max_cols)}, {"cap", std::to_string(kSxGridCols)}}));
  }
  if (rows.size() > shown_rows) {
    clips.push_back(sx_clip_text(
        sx_locale("structure_export.pdf_row_clip", language),
        {{"len_rows", std::to_string(rows.size())}, {"cap", std::to_string(kSxGridRows)}}));
  }
  if (!clips.empty()) {
    std::string note = sx_locale("structure_export.pdf_table_clip", language);
    for (size_t i = 0; i < clips.size(); ++i) {
      note += (i == 0 ? " " : ", ") + clips[i];
    }
    TextStyle style = sx_style(7.5, 9, "#9CA3AF");
    // The note is indented with the guides of the table's child depth.
    out.push_back(Paragraph{sx_guides(depth) + markup_escape(note), style});
  }
  return out;
}

} // namespace

StructureExportFilters
structure_export_filters_from_query(const std::map<std::string, std::string> &query) {
  // Defaults: spans shown, text previews and images on, table grid and embed mode off.
  StructureExportFilters filters;
  filters.hide_spans = sx_bool(query, "hide_spans", false);
  filters.text_preview = sx_bool(query, "text_preview", true);
  filters.embed_images = sx_bool(query, "embed_images", true);
  filters.table_grid = sx_bool(query, "table_grid", false);
  filters.embed = sx_bool(query, "embed", false);
  const auto found = query.find("hide_attr");
  if (found != query.end()) {
    // hide_attr is a comma list. Each name is trimmed and lower-cased, and empty names are
    // skipped, so " Alt,,Lang " gives alt and lang.
    std::string_view rest = found->second;
    while (true) {
      const size_t comma = rest.find(',');
      const std::string name = ascii_lower(trim_ascii(rest.substr(0, comma)));
      if (!name.empty()) {
        filters.hide_attr.push_back(name);
      }
      if (comma == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(comma + 1);
    }
  }
  return filters;
}

// Looked up by exact tag; other H-number tags are handled below and everything else is generic.
std::string _tag_category(const std::string &tag) {
  static const std::map<std::string, std::string> kCategories = {{"H", "heading"},
                                                                 {"P", "paragraph"},
                                                                 {"Span", "span"},
                                                                 {"Caption", "caption"},
                                                                 {"Figure", "figure"},
                                                                 {"Table", "table"},
                                                                 {"THead", "table-group"},
                                                                 {"TBody", "table-group"},
                                                                 {"TFoot", "table-group"},
                                                                 {"TR", "table-row"},
                                                                 {"TH", "table-header"},
                                                                 {"TD", "table-cell"},
                                                                 {"L", "list"},
                                                                 {"LI", "list-item"},
                                                                 {"Lbl", "list-label"},
                                                                 {"LBody", "list-body"},
                                                                 {"Link", "link"},
                                                                 {"TOC", "toc"},
                                                                 {"TOCI", "toc-item"},
                                                                 {"BlockQuote", "quote"},
                                                                 {"Quote", "quote"},
                                                                 {"Note", "note"},
                                                                 {"Reference", "reference"},
                                                                 {"FENote", "reference"},
                                                                 {"Document", "document"},
                                                                 {"Sect", "section"},
                                                                 {"Part", "section"},
                                                                 {"Art", "section"},
                                                                 {"Div", "section"}};
  const auto found = kCategories.find(tag);
  if (found != kCategories.end()) {
    return found->second;
  }
  // Only the first six digits are read, and longer digit runs count as 6. The result is clamped to
  // 1..6, so "H12" gives heading-6 and "H0" gives heading-1.
  if (tag.size() > 1 && tag[0] == 'H' &&
      std::all_of(tag.begin() + 1, tag.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const std::string digits = tag.substr(1, 6);
    long long n = 0;
    for (const char c : digits) {
      n = n * 10 + (c - '0');
    }
    if (tag.size() > 7) {
      n = 6;
    }
    n = std::clamp(n, 1LL, 6LL);
    return "heading-" + std::to_string(n);
  }
  return "generic";
}

// Any unknown category gets the generic grey.
std::string _category_color(const std::string &category) {
  static const std::map<std::string, std::string> kColors = {
      {"heading", "#C0392B"},     {"heading-1", "#C0392B"}, {"heading-2", "#B14E16"},
      {"heading-3", "#9A6410"},   {"heading-4", "#7E6A16"}, {"heading-5", "#675A1E"},
      {"heading-6", "#574A26"},   {"paragraph", "#1D6FB8"}, {"span", "#566173"},
      {"caption", "#A21CAF"},     {"figure", "#EAB308"},    {"table", "#6D28D9"},
      {"table-group", "#6D28D9"}, {"table-row", "#7C3AED"}, {"table-header", "#5B21B6"},
      {"table-cell", "#8B5CF6"},  {"list", "#15803D"},      {"list-item", "#15803D"},
      {"list-label", "#166534"},  {"list-body", "#166534"}, {"link", "#006F85"},
      {"toc", "#0E7490"},         {"toc-item", "#1496A8"},  {"quote", "#6F4420"},
      {"note", "#78350F"},        {"reference", "#8B5A2B"}, {"document", "#0a0c10"},
      {"section", "#4b5563"},     {"generic", "#6b7280"}};
  const auto found = kColors.find(category);
  return found == kColors.end() ? "#6b7280" : found->second;
}

// Returns an unchanged copy when no attribute is hidden, spans stay and text previews stay on.
StructureViewModel filter_structure_view(const StructureViewModel &view,
                                         const StructureExportFilters &filters) {
  const std::set<std::string> hidden = sx_hidden_names(filters);
  if (hidden.empty() && !filters.hide_spans && filters.text_preview) {
    return view;
  }
  // Copies one node without its children, leaving out hidden attributes (by lower-case name) and,
  // with previews off, the text preview.
  const auto copy_shallow = [&](const StructureNode &source, StructureNode &target) {
    target.id = source.id;
    target.tag = source.tag;
    target.page = source.page;
    if (filters.text_preview) {
      target.text_preview = source.text_preview;
    }
    for (const NodeAttribute &attribute : source.attributes) {
      if (!hidden.contains(ascii_lower(attribute.name))) {
        target.attributes.push_back(attribute);
      }
    }
    target.marker = source.marker;
    target.image_xobject = source.image_xobject;
    target.misplaced_image = source.misplaced_image;
    target.content_seq = source.content_seq;
  };
  StructureViewModel out;
  out.active_profile = view.active_profile;
  out.active_profile_label = view.active_profile_label;
  out.file_name = view.file_name;
  out.nodes_with_findings = view.nodes_with_findings;
  out.truncated = view.truncated;
  out.truncated_at = view.truncated_at;
  copy_shallow(view.root, out.root);

  struct Frame {
    const StructureNode *source;
    StructureNode *target;
  };
  std::vector<Frame> stack = {{&view.root, &out.root}};
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    // The children in their place, each Span replaced by its own (filtered) children; the
    // content sequence follows the new positions.
    std::vector<const StructureNode *> effective;
    // For each source child, the new child positions it ends up at: one for an ordinary child, one
    // for each kept descendant of a Span, none for an empty Span.
    std::vector<std::vector<size_t>> positions(frame.source->children.size());
    for (size_t i = 0; i < frame.source->children.size(); ++i) {
      // Spans are flattened recursively, and the reverse push keeps document order. Example:
      // children P, Span(A, B), C give effective P, A, B, C and positions [0], [1, 2], [3].
      std::vector<const StructureNode *> pending = {&frame.source->children[i]};
      while (!pending.empty()) {
        const StructureNode *node = pending.back();
        pending.pop_back();
        if (filters.hide_spans && node->tag == "Span") {
          for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            pending.push_back(&*it);
          }
          continue;
        }
        positions[i].push_back(effective.size());
        effective.push_back(node);
      }
    }
    StructureNode &target = *frame.target;
    // Each child entry of the content sequence is replaced by one entry per new position. Text
    // entries, and child entries that are not valid indexes, are kept as they are.
    if (filters.hide_spans && target.content_seq) {
      std::vector<Json> seq;
      for (const Json &item : *target.content_seq) {
        const Json &index = json_member(item, "c");
        if (index.is_number_integer() && index.get<long long>() >= 0 &&
            static_cast<size_t>(index.get<long long>()) < positions.size()) {
          for (const size_t position : positions[index.get<size_t>()]) {
            seq.push_back(Json{{"c", position}});
          }
          continue;
        }
        seq.push_back(item);
      }
      target.content_seq = std::move(seq);
    }
    // The children are sized once before their addresses are pushed, so the pointers stay valid
    // while the stack is worked off.
    target.children.resize(effective.size());
    for (size_t i = 0; i < effective.size(); ++i) {
      copy_shallow(*effective[i], target.children[i]);
      stack.push_back({effective[i], &target.children[i]});
    }
  }
  // The node count is recounted because hidden Spans change it.
  out.total_nodes = sx_count(out.root);
  return out;
}

// Builds the name from the file name, the "strukturbaum" part, the extension and the optional
// date, with German name rules.
std::string structure_export_filename(const StructureViewModel &view, const std::string &extension,
                                      const std::optional<std::string> &date) {
  return zelvora_export_filename(view.file_name, "strukturbaum", extension, date, "de");
}

// NFKD splits accented letters into a base letter and combining marks. The non-ASCII bytes are
// then dropped and every run of other characters becomes one "-". "Bericht Ü 1.pdf" gives
// "Bericht-U-1.pdf"; if normalising fails, the cleaned UTF-8 is used as it is.
std::string structure_export_header_name(const std::string &file_name) {
  UErrorCode status = U_ZERO_ERROR;
  std::string decomposed = sanitize_utf8(file_name);
  const icu::Normalizer2 *nfkd = icu::Normalizer2::getNFKDInstance(status);
  if (U_SUCCESS(status) && nfkd) {
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(decomposed);
    const icu::UnicodeString result = nfkd->normalize(source, status);
    if (U_SUCCESS(status)) {
      decomposed.clear();
      result.toUTF8String(decomposed);
    }
  }
  std::string out;
  bool in_run = false;
  for (const char c : decomposed) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      continue; // outside ASCII: dropped
    }
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (keep) {
      out += c;
      in_run = false;
    } else if (!in_run) {
      out += '-';
      in_run = true;
    }
  }
  // Leading and trailing dashes are cut; a name with nothing left becomes "tag-tree".
  const size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) {
    return "tag-tree";
  }
  out = out.substr(first, out.find_last_not_of('-') - first + 1);
  return out.empty() ? "tag-tree" : out;
}

std::string build_structure_json_bytes(const StructureViewModel &view,
                                       const StructureExportFilters &filters,
                                       const std::string &tool_version,
                                       const std::string &language) {
  const StructureViewModel filtered = filter_structure_view(view, filters);
  Json out = Json::object();
  // The _meta block is written first, and then the fields of the filtered view are copied in
  // beside it.
  out["_meta"] = zelvora_meta_block("strukturbaum", filtered.file_name, tool_version,
                                    filtered.active_profile, Json::object(), language);
  const Json fields = filtered.to_json();
  for (const auto &[key, value] : fields.items()) {
    out[key] = value;
  }
  return dump_json(out, 2);
}

std::string build_structure_csv_bytes(const StructureViewModel &view,
                                      const StructureExportFilters &filters,
                                      const std::string &tool_version,
                                      const std::string &language) {
  const StructureViewModel filtered = filter_structure_view(view, filters);
  // The file starts with a header comment; file name and profile are made single-line for it.
  std::string out =
      zelvora_csv_header_comment("strukturbaum", csv_single_line(filtered.file_name), tool_version,
                                 csv_single_line(filtered.active_profile), language);
  std::vector<std::string> titles;
  for (const char *column : {"csv_col_path", "csv_col_tag", "csv_col_page", "csv_col_text_preview",
                             "csv_col_attributes", "csv_col_finding", "csv_col_finding_id"}) {
    titles.push_back(sx_locale(std::string("structure_export.") + column, language));
  }
  csv_append_record(out, titles);
  struct Frame {
    const StructureNode *node;
    std::string path;
  };
  // The path is XPath-like, starting from the root's tag.
  std::vector<Frame> stack = {{&filtered.root, filtered.root.tag}};
  while (!stack.empty()) {
    Frame frame = std::move(stack.back());
    stack.pop_back();
    const StructureNode &node = *frame.node;
    std::string attributes;
    for (const NodeAttribute &attribute : node.attributes) {
      if (!attributes.empty()) {
        attributes += "; ";
      }
      // Attributes are joined as "name=value; "; the CSV writer handles quoting.
      attributes += attribute.name + "=" + attribute.value;
    }
    std::string marker;
    std::string finding_id;
    if (node.marker) {
      marker = node.marker->severity + ": " + node.marker->title;
      finding_id = node.marker->finding_id.value_or("");
    }
    csv_append_record(out, {frame.path, node.tag, node.page ? std::to_string(*node.page) : "",
                            node.text_preview.value_or(""), attributes, marker, finding_id});
    std::unordered_map<std::string, size_t> seen;
    std::vector<Frame> children;
    children.reserve(node.children.size());
    for (const StructureNode &child : node.children) {
      // Siblings are counted per tag from 1: a Document with P, P, Table gives Document/P[1],
      // Document/P[2] and Document/Table[1].
      const size_t k = ++seen[child.tag];
      children.push_back({&child, frame.path + "/" + child.tag + "[" + std::to_string(k) + "]"});
    }
    // Reverse push, so the rows come out in document order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack.push_back(std::move(*it));
    }
  }
  return sanitize_utf8(out);
}

std::string build_structure_pdf_bytes(const StructureViewModel &view,
                                      const StructureExportFilters &filters,
                                      const std::string &tool_version,
                                      const StructurePdfInputs &inputs) {
  const std::string language = inputs.language.empty() ? "de" : inputs.language;
  const StructureViewModel tree = filter_structure_view(view, filters);
  const auto ex = [&](const std::string &key) {
    return sx_locale("structure_export." + key, language);
  };
  const std::string name(APP_DISPLAY_NAME);

  PageSetup setup;
  setup.margins = {mm(18), mm(18), mm(16), mm(16)};
  DocumentInfo info{name + " – " + ex("pdf_export_title"), name, "", language, true, true};
  ReportDocument doc(setup, info);

  // A logo given with the inputs is used first, then the product logo; an empty one is skipped.
  const std::optional<std::string> logo = inputs.logo_png ? inputs.logo_png : product_logo_png();
  if (logo && !logo->empty()) {
    doc.add(Image{*logo, mm(44), mm(10.3), Align::left, name});
    doc.add(Gap{8});
  }
  doc.add(Paragraph{markup_escape(name + " – " + ex("pdf_export_title") + " · " + tree.file_name),
                    sx_style(15, 18, "#1A2332", true), "H1"});

  long long nodes = 0, headings = 0, tables = 0, figures = 0;
  // Summary counts over the filtered tree: nodes, headings (categories starting with "heading"),
  // tables and figures.
  sx_walk(tree.root, [&](const StructureNode &node, size_t) {
    ++nodes;
    const std::string category = _tag_category(node.tag);
    headings += category.starts_with("heading") ? 1 : 0;
    tables += node.tag == "Table" ? 1 : 0;
    figures += category == "figure" ? 1 : 0;
  });
  const std::string profile =
      tree.active_profile_label.empty() ? tree.active_profile : tree.active_profile_label;
  const std::string created = inputs.created.empty() ? local_day_time_now() : inputs.created;
  const std::string meta =
      ex("pdf_profile") + ": " + profile + "  ·  " + std::to_string(nodes) + " " + ex("pdf_nodes") +
      " · " + std::to_string(headings) + " " + ex("pdf_headings") + " · " + std::to_string(tables) +
      " " + ex("pdf_tables") + " · " + std::to_string(figures) + " " + ex("pdf_figures") + "  ·  " +
      name + " " + display_version(tool_version) + " · " + std::string(APP_HOMEPAGE) + " · " +
      ex("pdf_created") + " " + created;
  TextStyle meta_style = sx_style(9, 12, "#5A6476");
  meta_style.space_after = 14;
  doc.add(Paragraph{markup_escape(meta), meta_style});
  if (tree.truncated) {
    std::string note = ex("pdf_truncated");
    // An unknown cut-off point is shown as "?".
    replace_all(note, "{n}", tree.truncated_at ? std::to_string(*tree.truncated_at) : "?");
    doc.add(Paragraph{markup_escape(note), sx_style(7.5, 9, "#9CA3AF")});
    doc.add(Gap{6});
  }

  TextStyle node_style = sx_style(9.5, 13, "#374151");
  node_style.space_before = 0.5;
  node_style.space_after = 0.5;
  const std::string gap = std::string(kSxNbsp) + kSxNbsp;
  struct Frame {
    const StructureNode *node;
    size_t depth;
  };
  std::vector<Frame> stack = {{&tree.root, 0}};
  while (!stack.empty()) {
    const Frame frame = stack.back();
    stack.pop_back();
    const StructureNode &node = *frame.node;
    const std::string category = _tag_category(node.tag);
    // Each node is one paragraph: the depth guides, then the tag badge in its category colour,
    // with dark text on figures.
    std::string markup = sx_guides(frame.depth);
    markup += "<span background=\"" + _category_color(category) + "\" foreground=\"" +
              std::string(category == "figure" ? "#1F2937" : "#FFFFFF") + "\"><b>" + kSxNbsp +
              markup_escape(node.tag.empty() ? "?" : node.tag) + kSxNbsp + "</b></span>";
    const std::string text = sx_node_text(node);
    std::string alt;
    for (const NodeAttribute &attribute : node.attributes) {
      if (ascii_lower(attribute.name) == "alt" && !unicode_text::trim(attribute.value).empty()) {
        alt = std::string(unicode_text::trim(attribute.value));
        break;
      }
    }
    // A Figure with a non-blank Alt shows the Alt in quotes instead of its text.
    if (node.tag == "Figure" && !alt.empty()) {
      markup += gap + sx_colored("Alt:", "#5A6476") + " " +
                sx_colored(markup_escape("“" + alt + "”"), "#1A2332");
    } else if (!text.empty()) {
      markup += gap + sx_colored(markup_escape(text), node.tag == "Figure" ? "#1A2332" : "#374151");
    }
    for (const NodeAttribute &attribute : node.attributes) {
      // id attributes and blank values are left out of the listing.
      if (ascii_lower(attribute.name) == "id" || unicode_text::trim(attribute.value).empty()) {
        continue;
      }
      markup +=
          gap +
          sx_colored(markup_escape(sx_attr_label(attribute.name, language) + ":"), "#5A6476") +
          " " + sx_colored(markup_escape(attribute.value), "#1A2332");
    }
    doc.add(Paragraph{markup, node_style});
    // A finding is listed on its own line, one level deeper, coloured by severity.
    if (node.marker) {
      const std::string severity = ascii_lower(node.marker->severity);
      const char *color = severity == "error"  ? "#D97706"
                          : severity == "hint" ? "#008CA8"
                                               : "#6B7280";
      const std::string label =
          node.marker->severity_label.empty() ? node.marker->severity : node.marker->severity_label;
      doc.add(Paragraph{sx_guides(frame.depth + 1) +
                            markup_bold(sx_colored(markup_escape(label), color)) + " " +
                            markup_escape(node.marker->title),
                        sx_style(8.5, 11, "#374151")});
    }
    // A table that gives a grid is listed as that grid and its subtree is skipped. A table without
    // rows or cells, or one whose grid throws, has its children listed as usual.
    if (node.tag == "Table") {
      std::optional<Blocks> grid;
      try {
        grid = sx_table_grid(node, frame.depth + 1, language);
      } catch (const std::exception &) {
        grid.reset(); // shown as an ordinary subtree
      }
      if (grid) {
        doc.add(std::move(*grid));
        continue;
      }
    }
    // Reverse push, so children are listed in document order.
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) {
      stack.push_back({&*it, frame.depth + 1});
    }
  }
  return doc.render();
}

std::vector<std::string> link_structure_bookmarks(const StructureViewModel &view,
                                                  const std::vector<StructureBookmark> &bookmarks) {
  struct Heading {
    std::string id;
    std::u32string text;
  };
  std::vector<Heading> headings;
  sx_walk(view.root, [&](const StructureNode &node, size_t) {
    // Only two-character tags H1 to H6 count as headings, in document order.
    if (node.tag.size() == 2 && node.tag[0] == 'H' && node.tag[1] >= '1' && node.tag[1] <= '6') {
      headings.push_back({node.id, sx_normalise_title(node.text_preview.value_or(""))});
    }
  });
  std::vector<std::string> links;
  for (const StructureBookmark &bookmark : bookmarks) {
    const std::u32string title = sx_normalise_title(bookmark.title);
    std::string link;
    if (!title.empty()) {
      const std::u32string prefix = title.substr(0, kSxBookmarkPrefix);
      for (const Heading &heading : headings) {
        if (heading.text.empty()) {
          continue;
        }
        // A match is an equal text, or one text starting with the first 18 characters of the
        // other. The first matching heading wins, and a bookmark with no match or an empty title
        // gets an empty id.
        if (heading.text == title || heading.text.starts_with(prefix) ||
            title.starts_with(heading.text.substr(0, kSxBookmarkPrefix))) {
          link = heading.id;
          break;
        }
      }
    }
    links.push_back(link);
  }
  return links;
}

std::string render_structure_tree_html(const StructureViewModel &view,
                                       const StructureExportFilters &filters,
                                       const StructureHtmlInputs &inputs) {
  // The view is rendered as passed; the filters only set the menu states, image embedding and
  // embed mode.
  SxHtmlWriter writer(view, filters, inputs);
  return writer.render();
}

} // namespace zelvora::services
