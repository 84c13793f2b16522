#include "engine.hpp"

#include "pdf/document.hpp"
#include "pdf/role_map.hpp"

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <pugixml.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace zelvora::validator {

namespace {

using pdf::Document;
using pdf::Object;

std::string bool_text(std::optional<bool> value) {
  return value ? (*value ? "true" : "false") : "null";
}

// Collects the checks of one rule; failures beyond the display cap are only counted.
class Checks {
public:
  Checks(RuleOutcome &outcome, int cap) : outcome_(outcome), cap_(cap) {}
  void pass() { ++outcome_.passed; }
  void fail(const std::string &context, const std::vector<std::optional<std::string>> &args = {}) {
    ++outcome_.failed;
    if (static_cast<int>(outcome_.failures.size()) < cap_) {
      outcome_.failures.push_back({context, fill_message(outcome_.rule->message, args)});
    }
  }
  void check(bool ok, const std::string &context,
             const std::vector<std::optional<std::string>> &args = {}) {
    ok ? pass() : fail(context, args);
  }

private:
  RuleOutcome &outcome_;
  int cap_;
};

struct Context {
  const Document &doc;
  std::string header; // first line of the file
  // Parent tree entries (struct parent key -> value), read once on first use.
  mutable std::optional<std::map<long long, Object>> parent_tree;
  mutable std::optional<pdf::RoleMap> roles;
};

using RuleCheck = std::function<void(const Context &, Checks &)>;

// Document-level rules: the COS document ("root") and the PD document ("root/document[0]").
void header_line(const Context &c, Checks &checks) {
  static const std::regex pattern(R"(%PDF-1\.[0-7])");
  checks.check(std::regex_match(c.header, pattern), "root", {c.header});
}

void mark_info_marked(const Context &c, Checks &checks) {
  const Object mark = c.doc.catalog().get("MarkInfo");
  const std::optional<bool> marked = mark.get("Marked").as_bool();
  checks.check(mark.is_dict() && marked == true, "root",
               {mark.is_dict() ? std::optional<std::string>("true") : std::nullopt,
                marked ? std::optional(bool_text(marked)) : std::nullopt});
}

void mark_info_suspects(const Context &c, Checks &checks) {
  checks.check(c.doc.catalog().get("MarkInfo").get("Suspects").as_bool() != true, "root");
}

void metadata_stream(const Context &c, Checks &checks) {
  const Object metadata = c.doc.catalog().get("Metadata");
  checks.check(metadata.is_stream() && metadata.get("Type").name() == "Metadata" &&
                   metadata.get("Subtype").name() == "XML",
               "root/document[0]");
}

void display_doc_title(const Context &c, Checks &checks) {
  const Object prefs = c.doc.catalog().get("ViewerPreferences");
  const std::optional<bool> display = prefs.get("DisplayDocTitle").as_bool();
  checks.check(prefs.is_dict() && display == true, "root",
               {prefs.is_dict() ? std::optional<std::string>("true") : std::nullopt,
                display ? std::optional(bool_text(display)) : std::nullopt});
}

void struct_tree_root(const Context &c, Checks &checks) {
  checks.check(c.doc.catalog().has("StructTreeRoot"), "root/document[0]");
}

// --- pages and annotations --------------------------------------------------------------

std::string object_id(const Object &o, const std::string &type) {
  if (!o.is_indirect()) {
    return "";
  }
  return "(" + std::to_string(o.objnum()) + " " + std::to_string(o.gen()) + " obj " + type + ")";
}

std::string page_context(const Context &c, int index) {
  return "root/document[0]/pages[" + std::to_string(index) + "]" +
         object_id(c.doc.page(index + 1), "PDPage");
}

std::string annot_type(const Object &annot) {
  const std::string subtype = annot.get("Subtype").name();
  if (subtype == "Link" || subtype == "Widget" || subtype == "TrapNet" ||
      subtype == "PrinterMark") {
    return "PD" + subtype + "Annot";
  }
  return "PDAnnot";
}

// A page attribute that may be inherited from the page tree (depth bounded).
Object inherited(const Object &page, std::string_view key) {
  Object node = page;
  for (int depth = 0; depth < 32 && node.is_dict(); ++depth, node = node.get("Parent")) {
    if (node.has(key)) {
      return node.get(key);
    }
  }
  return Object();
}

std::optional<std::array<double, 4>> rect_of(const Object &array) {
  if (array.size() < 4) {
    return std::nullopt;
  }
  std::array<double, 4> r{};
  for (size_t i = 0; i < 4; ++i) {
    const auto v = array.at(i).as_number();
    if (!v) {
      return std::nullopt;
    }
    r[i] = *v;
  }
  return std::array<double, 4>{std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]),
                               std::max(r[1], r[3])};
}

// Shown to a reader: the hidden flag (bit 2 of /F) is not set and the rectangle is not
// entirely outside the page's crop box.
bool visible_on_page(const Object &page, const Object &annot) {
  const long long flags = annot.get("F").as_int().value_or(0);
  if (flags & 2) {
    return false;
  }
  Object box = inherited(page, "CropBox");
  if (!box.is_array()) {
    box = inherited(page, "MediaBox");
  }
  const auto crop = rect_of(box);
  const auto rect = rect_of(annot.get("Rect"));
  if (!crop || !rect) {
    return true;
  }
  return !((*rect)[2] < (*crop)[0] || (*rect)[0] > (*crop)[2] || (*rect)[3] < (*crop)[1] ||
           (*rect)[1] > (*crop)[3]);
}

template <class Visit> void for_each_annotation(const Context &c, Visit &&visit) {
  for (int p = 0; p < c.doc.page_count(); ++p) {
    const Object page = c.doc.page(p + 1);
    const Object annots = page.get("Annots");
    for (size_t i = 0; i < annots.size(); ++i) {
      const Object annot = annots.at(i);
      if (!annot.is_dict()) {
        continue;
      }
      const std::string type = annot_type(annot);
      visit(page, annot,
            page_context(c, p) + "/annots[" + std::to_string(i) + "]" + object_id(annot, type));
    }
  }
}

const std::map<long long, Object> &parent_tree(const Context &c) {
  if (!c.parent_tree) {
    c.parent_tree.emplace();
    pdf::for_each_number_tree_entry(c.doc.catalog().get("StructTreeRoot").get("ParentTree"),
                                    [&](long long key, const Object &value) {
                                      c.parent_tree->emplace(key, value);
                                      return true;
                                    });
  }
  return *c.parent_tree;
}

const pdf::RoleMap &roles(const Context &c) {
  if (!c.roles) {
    c.roles = pdf::read_role_map(c.doc.catalog().get("StructTreeRoot"));
  }
  return *c.roles;
}

// The structure element an annotation belongs to (through /StructParent and the parent tree).
Object enclosing_element(const Context &c, const Object &annot) {
  const auto key = annot.get("StructParent").as_int();
  if (!key) {
    return Object();
  }
  const auto &tree = parent_tree(c);
  const auto it = tree.find(*key);
  return it == tree.end() || !it->second.is_dict() ? Object() : it->second;
}

struct ParentTypes {
  std::optional<std::string> raw;
  std::optional<std::string> standard;
};

ParentTypes parent_types(const Context &c, const Object &annot) {
  const Object element = enclosing_element(c, annot);
  const auto s = element.get("S").name_or_string();
  if (!s) {
    return {};
  }
  const std::string raw = pdf::clean_type_name(*s);
  return {raw, pdf::resolve_role(raw, roles(c))};
}

bool has_text(const Object &value) { return value.is_string() && !value.bytes().empty(); }

// Annotations that must sit under an element of one standard type (7.18.1::1, 7.18.4::1,
// 7.18.5::1): visible, on-page annotations of the given subtypes.
void nested_under(const Context &c, Checks &checks,
                  const std::function<bool(const std::string &)> &applies,
                  const std::string &wanted, bool with_subtype) {
  for_each_annotation(c, [&](const Object &page, const Object &annot, const std::string &context) {
    const std::string subtype = annot.get("Subtype").name();
    if (!applies(subtype) || !visible_on_page(page, annot)) {
      return;
    }
    const ParentTypes types = parent_types(c, annot);
    std::vector<std::optional<std::string>> args;
    if (with_subtype) {
      args.push_back(subtype);
    }
    args.push_back(types.raw);
    args.push_back(types.standard);
    checks.check(types.standard == wanted, context, args);
  });
}

bool is_plain_annotation(const std::string &subtype) {
  return subtype != "Widget" && subtype != "Link" && subtype != "PrinterMark" && subtype != "Popup";
}

void annot_nested(const Context &c, Checks &checks) {
  nested_under(c, checks, is_plain_annotation, "Annot", true);
}

void annot_description(const Context &c, Checks &checks) {
  for_each_annotation(c, [&](const Object &page, const Object &annot, const std::string &context) {
    const std::string subtype = annot.get("Subtype").name();
    if (subtype == "Widget" || subtype == "Popup" || !visible_on_page(page, annot)) {
      return;
    }
    // An empty Alt describes nothing.
    const bool described =
        has_text(annot.get("Contents")) || has_text(enclosing_element(c, annot).get("Alt"));
    checks.check(described, context, {subtype});
  });
}

void widget_description(const Context &c, Checks &checks) {
  for_each_annotation(c, [&](const Object &page, const Object &annot, const std::string &context) {
    if (annot.get("Subtype").name() != "Widget" || !visible_on_page(page, annot)) {
      return;
    }
    bool described = has_text(enclosing_element(c, annot).get("Alt"));
    Object field = annot;
    for (int level = 0; level <= 6 && field.is_dict() && !described;
         ++level, field = field.get("Parent")) {
      described = has_text(field.get("TU"));
    }
    checks.check(described, context);
  });
}

void widget_in_form(const Context &c, Checks &checks) {
  nested_under(
      c, checks, [](const std::string &s) { return s == "Widget"; }, "Form", false);
}

void link_in_link(const Context &c, Checks &checks) {
  nested_under(
      c, checks, [](const std::string &s) { return s == "Link"; }, "Link", false);
}

void printer_mark_untagged(const Context &c, Checks &checks) {
  for_each_annotation(c, [&](const Object &page, const Object &annot, const std::string &context) {
    if (annot.get("Subtype").name() == "PrinterMark" && visible_on_page(page, annot)) {
      checks.check(enclosing_element(c, annot).is_null(), context);
    }
  });
}

// --- other document objects -----------------------------------------------------------------

void encryption_permissions(const Context &c, Checks &checks) {
  const Object encrypt = c.doc.trailer().get("Encrypt");
  if (!encrypt.is_dict()) {
    return;
  }
  const auto p = encrypt.get("P").as_int();
  const std::optional<std::string> bit =
      p ? std::optional<std::string>(((*p & 512) >> 9) ? "1" : "0") : std::nullopt;
  checks.check(p && (*p & 512) != 0, "root/document[0]/encryption[0]",
               {p ? std::optional(std::to_string(*p)) : std::nullopt, bit});
}

// The optional-content configurations: the default (D) and every one in Configs.
template <class Visit> void for_each_oc_config(const Context &c, Visit &&visit) {
  const Object properties = c.doc.catalog().get("OCProperties");
  if (!properties.is_dict()) {
    return;
  }
  const std::string base = "root/document[0]/OCProperties[0]";
  if (const Object d = properties.get("D"); d.is_dict()) {
    visit(d, base + "/D[0]");
  }
  const Object configs = properties.get("Configs");
  for (size_t i = 0; i < configs.size(); ++i) {
    if (const Object config = configs.at(i); config.is_dict()) {
      visit(config, base + "/Configs[" + std::to_string(i) + "]");
    }
  }
}

void oc_config_name(const Context &c, Checks &checks) {
  for_each_oc_config(c, [&](const Object &config, const std::string &context) {
    checks.check(has_text(config.get("Name")), context);
  });
}

void oc_config_no_as(const Context &c, Checks &checks) {
  for_each_oc_config(c, [&](const Object &config, const std::string &context) {
    checks.check(!config.has("AS"), context);
  });
}

// File specifications of embedded files: the EmbeddedFiles name tree and file attachment
// annotations.
void embedded_file_names(const Context &c, Checks &checks) {
  const auto judge = [&](const Object &spec, const std::string &context) {
    if (!spec.is_dict() || !spec.has("EF")) {
      return;
    }
    const Object f = spec.get("F");
    const Object uf = spec.get("UF");
    const auto text = [](const Object &o) {
      return o.is_string() ? std::optional(o.bytes()) : std::nullopt;
    };
    checks.check(has_text(f) && has_text(uf), context, {text(f), text(uf)});
  };
  size_t index = 0;
  pdf::for_each_name_tree_entry(c.doc.catalog().get("Names").get("EmbeddedFiles"),
                                [&](const std::string &, const Object &spec) {
                                  judge(spec, "root/document[0]/EmbeddedFiles[" +
                                                  std::to_string(index++) + "]" +
                                                  object_id(spec, "CosFileSpecification"));
                                  return true;
                                });
  for_each_annotation(c, [&](const Object &, const Object &annot, const std::string &context) {
    if (annot.get("Subtype").name() == "FileAttachment") {
      const Object spec = annot.get("FS");
      judge(spec, context + "/FS[0]" + object_id(spec, "CosFileSpecification"));
    }
  });
}

// Form XObjects of the pages' resources (and nested ones), each once in the document.
void reference_xobjects(const Context &c, Checks &checks) {
  constexpr int kNestingLevels = 17;
  std::set<int> checked;
  for (int p = 0; p < c.doc.page_count(); ++p) {
    pdf::for_each_xobject(c.doc.page(p + 1).get("Resources"), kNestingLevels,
                          [&](const std::string &name, const Object &x, int) {
                            if (x.get("Subtype").name() == "Form" &&
                                (!x.is_indirect() || checked.insert(x.objnum()).second)) {
                              checks.check(!x.has("Ref"), page_context(c, p) + "/XObject[" + name +
                                                              "]" + object_id(x, "PDXForm"));
                            }
                            return true;
                          });
  }
}

void page_tabs(const Context &c, Checks &checks) {
  for (int p = 0; p < c.doc.page_count(); ++p) {
    const Object page = c.doc.page(p + 1);
    if (page.get("Annots").size() == 0) {
      continue;
    }
    const Object tabs = page.get("Tabs");
    checks.check(tabs.is_name() && tabs.name() == "S", page_context(c, p),
                 {tabs.is_name() ? std::optional(tabs.name()) : std::nullopt});
  }
}

void trap_net(const Context &c, Checks &checks) {
  for_each_annotation(c, [&](const Object &page, const Object &annot, const std::string &context) {
    if (annot.get("Subtype").name() == "TrapNet" && visible_on_page(page, annot)) {
      checks.fail(context);
    }
  });
}

void link_contents(const Context &c, Checks &checks) {
  for_each_annotation(c, [&](const Object &page, const Object &annot, const std::string &context) {
    if (annot.get("Subtype").name() != "Link" || !visible_on_page(page, annot)) {
      return;
    }
    const Object contents = annot.get("Contents");
    checks.check(contents.is_string() && !contents.bytes().empty(), context);
  });
}

struct Row {
  RuleDef def;
  RuleCheck check;
};

const std::vector<Row> &rows() {
  static const std::vector<Row> table = {
      {{"6.1", 1, "CosDocument", "syntax", "File header line is %PDF-1.0 ... %PDF-1.7",
        "File header %1 does not match the pattern %PDF-1.n, where 'n' is a single digit number "
        "between 0 and 7"},
       header_line},
      {{"6.2", 1, "CosDocument", "syntax", "Catalog has MarkInfo with Marked true",
        "MarkInfo dictionary is not present in the document catalog, or Marked entry is set to "
        "false or is not present in the MarkInfo dictionary (MarkInfo = %1, Marked = %2)"},
       mark_info_marked},
      {{"7.1", 4, "CosDocument", "syntax", "MarkInfo Suspects is not true",
        "Suspects entry has a value of true"},
       mark_info_suspects},
      {{"7.1", 8, "PDDocument", "metadata",
        "Catalog has a Metadata stream with Type /Metadata and Subtype /XML",
        "The document catalog dictionary doesn't contain metadata key or metadata stream "
        "dictionary does not contain either entry Type with value /Metadata or entry Subtype with "
        "value /XML"},
       metadata_stream},
      {{"7.1", 10, "CosDocument", "syntax", "ViewerPreferences has DisplayDocTitle true",
        "ViewerPreferences dictionary is not present in the document Catalog, or DisplayDocTitle "
        "key is set to false or is not present in the ViewerPreferences dictionary "
        "(ViewerPreferences = %1, DisplayDocTitle = %2)"},
       display_doc_title},
      {{"7.1", 11, "PDDocument", "structure", "Catalog has StructTreeRoot",
        "StructTreeRoot entry is not present in the document catalog"},
       struct_tree_root},
      {{"7.10", 1, "PDOCConfig", "syntax",
        "Every optional-content configuration (D and Configs) has a non-empty Name",
        "Missing or empty Name entry of the optional content configuration dictionary"},
       oc_config_name},
      {{"7.10", 2, "PDOCConfig", "syntax", "No optional-content configuration has an AS key",
        "AS key is present in the optional content configuration dictionary"},
       oc_config_no_as},
      {{"7.11", 1, "CosFileSpecification", "syntax",
        "File specification with EF has non-empty F and UF",
        "The file specification dictionary for an embedded file does not contain either F or UF "
        "key "
        "or at least one of the keys is empty (F = %1, UF = %2)"},
       embedded_file_names},
      {{"7.16", 1, "PDEncryption", "syntax",
        "Encrypted file: P present and bit 10 (accessibility extraction) set",
        "The file is encrypted but does not contain a P entry in its encryption dictionary or the "
        "file is encrypted and does contain a P entry, but the 10th bit position of the P entry is "
        "false (P = %1, 10th bit = %2)"},
       encryption_permissions},
      {{"7.18.1", 1, "PDAnnot", "annotation",
        "Visible, on-page annotations other than Widget/Link/PrinterMark sit under an Annot "
        "element",
        "%1 annotation is an Artifact or is nested within %2 tag (standard type = %3) instead of "
        "Annot"},
       annot_nested},
      {{"7.18.1", 2, "PDAnnot", "annotation,alt-text",
        "Visible, on-page non-Widget annotations have Contents or Alt on the enclosing element",
        "%1 annotation whose hidden flag is not set and whose rectangle is not outside the "
        "crop-box "
        "has neither Contents key nor an Alt entry in the enclosing structure element"},
       annot_description},
      {{"7.18.1", 3, "PDWidgetAnnot", "annotation,alt-text",
        "Visible, on-page widget: field has TU or the enclosing element has Alt",
        "A form field neither has TU key nor its Widget annotations have alternative descriptions "
        "(in "
        "the form of an Alt entry in the enclosing structure element)"},
       widget_description},
      {{"7.18.2", 1, "PDTrapNetAnnot", "annotation", "No visible TrapNet annotation",
        "An annotation of subtype TrapNet exists"},
       trap_net},
      {{"7.18.3", 1, "PDPage", "page", "Page with annotations has Tabs = S",
        "A page with annotation(s) contains Tabs key with value %1 instead of S"},
       page_tabs},
      {{"7.18.4", 1, "PDWidgetAnnot", "annotation",
        "Visible, on-page widget sits under a Form element",
        "A Widget annotation is an Artifact or is nested within %1 tag (standard type = %2) "
        "instead "
        "of Form"},
       widget_in_form},
      {{"7.18.5", 1, "PDLinkAnnot", "annotation",
        "Visible, on-page link annotation sits under a Link element",
        "A Link annotation is an Artifact or is nested within %1 tag (standard type = %2) instead "
        "of "
        "Link"},
       link_in_link},
      {{"7.18.5", 2, "PDLinkAnnot", "structure,annotation,alt-text",
        "Visible, on-page link annotation has non-empty Contents",
        "A link annotation does not include an alternate description in the Contents key"},
       link_contents},
      {{"7.18.8", 1, "PDPrinterMarkAnnot", "annotation",
        "Visible PrinterMark annotation is not in the structure tree",
        "A PrinterMark annotation is included in logical structure"},
       printer_mark_untagged},
      {{"7.20", 1, "PDXForm", "syntax", "No form XObject has a Ref key (reference XObject)",
        "The document contains a reference XObject (Ref key in the form XObject dictionary)"},
       reference_xobjects},
  };
  return table;
}

std::string first_line(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  char c;
  while (line.size() < 64 && in.get(c) && c != '\n' && c != '\r') {
    line.push_back(c);
  }
  return line;
}

} // namespace

std::string engine_version() {
  return "ZelvoraPDF 2.1.3 (" + std::to_string(rule_table().size()) + " von " +
         std::to_string(PROFILE_RULE_COUNT) + " Regeln)";
}

bool engine_complete() { return static_cast<int>(rule_table().size()) >= PROFILE_RULE_COUNT; }

const std::vector<RuleDef> &rule_table() {
  static const std::vector<RuleDef> defs = [] {
    std::vector<RuleDef> out;
    for (const Row &row : rows()) {
      out.push_back(row.def);
    }
    return out;
  }();
  return defs;
}

std::string fill_message(const std::string &message,
                         const std::vector<std::optional<std::string>> &args) {
  std::string out;
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '%' && i + 1 < message.size() &&
        std::isdigit(static_cast<unsigned char>(message[i + 1]))) {
      size_t j = i + 1;
      while (j < message.size() && std::isdigit(static_cast<unsigned char>(message[j]))) {
        ++j;
      }
      const size_t index = std::stoul(message.substr(i + 1, j - i - 1));
      if (index >= 1 && index <= args.size() && args[index - 1]) {
        out += *args[index - 1];
      } else {
        out += "null";
      }
      i = j - 1;
      continue;
    }
    out.push_back(message[i]);
  }
  return out;
}

bool ValidationOutcome::compliant() const {
  if (kind != Kind::validated) {
    return false;
  }
  for (const RuleOutcome &r : rules) {
    if (r.failed > 0) {
      return false;
    }
  }
  return true;
}

int ValidationOutcome::exit_code() const {
  switch (kind) {
  case Kind::parse_failed:
    return 7;
  case Kind::encrypted:
    return 8;
  case Kind::validated:
    break;
  }
  return compliant() ? 0 : 1;
}

ValidationOutcome validate_pdf(const std::string &pdf_path, const ValidateOptions &options) {
  ValidationOutcome outcome;
  outcome.pdf_path = pdf_path;
  struct stat st {};
  if (::stat(pdf_path.c_str(), &st) == 0) {
    outcome.file_size = st.st_size;
  }
  auto opened = Document::open(pdf_path);
  if (auto *error = std::get_if<pdf::OpenError>(&opened)) {
    outcome.kind = error->kind == pdf::OpenError::Kind::needs_password
                       ? ValidationOutcome::Kind::encrypted
                       : ValidationOutcome::Kind::parse_failed;
    outcome.exception_message = error->reason;
    return outcome;
  }
  const Document &doc = *std::get<std::unique_ptr<Document>>(opened);
  const Context context{doc, first_line(pdf_path)};
  for (const Row &row : rows()) {
    RuleOutcome rule{&row.def};
    Checks checks(rule, options.max_failures_displayed);
    row.check(context, checks);
    outcome.rules.push_back(std::move(rule));
  }
  return outcome;
}

std::string write_report_xml(const ValidationOutcome &outcome) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  pugi::xml_node report = doc.append_child("report");
  pugi::xml_node build = report.append_child("buildInformation").append_child("releaseDetails");
  build.append_attribute("id") = "zelvora-validator";
  build.append_attribute("version") = "2.1.3";
  pugi::xml_node job = report.append_child("jobs").append_child("job");
  pugi::xml_node item = job.append_child("item");
  item.append_attribute("size") = static_cast<long long>(outcome.file_size);
  item.append_child("name").text() = outcome.pdf_path.c_str();
  if (outcome.kind != ValidationOutcome::Kind::validated) {
    pugi::xml_node task = job.append_child("taskException");
    task.append_attribute("type") =
        outcome.kind == ValidationOutcome::Kind::encrypted ? "ENCRYPTION" : "PARSE";
    task.append_attribute("isExecuted") = "true";
    task.append_attribute("isSuccess") = "false";
    task.append_child("exceptionMessage").text() = outcome.exception_message.c_str();
  } else {
    pugi::xml_node validation = job.append_child("validationReport");
    validation.append_attribute("jobEndStatus") = "normal";
    validation.append_attribute("profileName") = PROFILE_NAME;
    validation.append_attribute("statement") =
        outcome.compliant() ? "PDF file is compliant with Validation Profile requirements."
                            : "PDF file is not compliant with Validation Profile requirements.";
    validation.append_attribute("isCompliant") = outcome.compliant() ? "true" : "false";
    long long failed_rules = 0, passed_checks = 0, failed_checks = 0;
    for (const RuleOutcome &r : outcome.rules) {
      failed_rules += r.failed > 0 ? 1 : 0;
      passed_checks += r.passed;
      failed_checks += r.failed;
    }
    pugi::xml_node details = validation.append_child("details");
    details.append_attribute("passedRules") = PROFILE_RULE_COUNT - failed_rules;
    details.append_attribute("failedRules") = failed_rules;
    details.append_attribute("passedChecks") = passed_checks;
    details.append_attribute("failedChecks") = failed_checks;
    for (const RuleOutcome &r : outcome.rules) {
      if (r.failed == 0) {
        continue;
      }
      pugi::xml_node rule = details.append_child("rule");
      rule.append_attribute("specification") = SPECIFICATION;
      rule.append_attribute("clause") = r.rule->clause.c_str();
      rule.append_attribute("testNumber") = r.rule->test_number;
      rule.append_attribute("status") = "failed";
      rule.append_attribute("failedChecks") = r.failed;
      if (!r.rule->tags.empty()) {
        rule.append_attribute("tags") = r.rule->tags.c_str();
      }
      rule.append_child("description").text() = r.rule->description.c_str();
      rule.append_child("object").text() = r.rule->object_type.c_str();
      for (const Failure &f : r.failures) {
        pugi::xml_node check = rule.append_child("check");
        check.append_attribute("status") = "failed";
        check.append_child("context").text() = f.context.c_str();
        check.append_child("errorMessage").text() = f.message.c_str();
      }
    }
  }
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

} // namespace zelvora::validator
