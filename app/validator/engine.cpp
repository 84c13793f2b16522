/*
 * Runs the rule tables over an opened document and turns the result into exit codes and an XML
 * report. validate_pdf opens the file and classifies an open error as encrypted or a parse
 * failure. Otherwise it hands the document to run_rules, which pairs each row with a RuleOutcome
 * and a Checks, walks the document, sends each visited object to the rows keyed by its types, and
 * runs deferred rows after the walk. Exceptions during the run become out_of_memory or failed
 * outcomes, whose rule lists are then emptied. write_report_xml works from the outcome alone.
 */
#include "engine.hpp"

#include "model.hpp"
#include "util/branding.hpp"

#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <sys/stat.h>

namespace zelvora::validator {

namespace {

// Reads at most 64 bytes, stopping at the first CR, LF or end of file; a file that cannot be
// opened yields an empty string. The result becomes Context::header.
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

std::string engine_version(Profile profile) {
  // Counts implemented rows against the profile's declared total, e.g. all 106 of PDF/UA-1 append
  // " (106 von 106 Regeln)".
  std::string text(APP_TOOL_LABEL);
  text += " (" + std::to_string(rule_table(profile).size()) + " von " +
          std::to_string(profile_rule_count(profile)) + " Regeln)";
  return text;
}

// Takes the default profile's table, PDF/UA-1, and compares its size with PROFILE_RULE_COUNT.
bool engine_complete() { return static_cast<int>(rule_table().size()) >= PROFILE_RULE_COUNT; }

const char *profile_name(Profile profile) {
  return profile == Profile::ua2 ? UA2_PROFILE_NAME : PROFILE_NAME;
}

int profile_rule_count(Profile profile) {
  return profile == Profile::ua2 ? UA2_PROFILE_RULE_COUNT : PROFILE_RULE_COUNT;
}

// Copies only the definitions out of the rows. Each profile's copy is built on its first request
// and kept in a function-local static, so the returned reference stays valid. The PDF/UA-2 copy is
// built only once that profile is asked for.
const std::vector<RuleDef> &rule_table(Profile profile) {
  const auto defs_of = [](Profile p) {
    std::vector<RuleDef> out;
    for (const Row &row : rule_rows(p)) {
      out.push_back(row.def);
    }
    return out;
  };
  static const std::vector<RuleDef> ua1 = defs_of(Profile::ua1);
  if (profile == Profile::ua1) {
    return ua1;
  }
  static const std::vector<RuleDef> ua2 = defs_of(Profile::ua2);
  return ua2;
}

std::string fill_message(const std::string &message,
                         const std::vector<std::optional<std::string>> &args) {
  std::string out;
  // Scans left to right, and a '%' followed by digits takes the whole digit run as a 1-based
  // argument index. For example, "%1 of %12" with two arguments gives the first argument, " of ",
  // then "null", because 12 is out of range. An empty argument and %0 also give "null". A '%' that
  // is not followed by a digit is copied unchanged.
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
      // Sets i to the last digit so that the loop's ++i lands on the first character after the
      // index.
      i = j - 1;
      continue;
    }
    out.push_back(message[i]);
  }
  return out;
}

// Only a completed validation can be compliant, and only when no rule recorded a failure. Passes
// are not required, so an empty rule list counts as compliant.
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
  // Error kinds decide the code before compliance is looked at.
  switch (kind) {
  case Kind::parse_failed:
    return 7;
  case Kind::encrypted:
    return 8;
  case Kind::out_of_memory:
    return 3;
  case Kind::failed:
    return 9;
  case Kind::validated:
    break;
  }
  return compliant() ? 0 : 1;
}

namespace {

void run_rules(const Document &doc, const std::string &pdf_path, const ValidateOptions &options,
               ValidationOutcome &outcome) {
  // The context holds the document-wide facts that every rule reads; the catalog's /Lang is copied
  // only when it is a string.
  Context context(doc, first_line(pdf_path));
  context.profile = options.profile;
  if (const Object lang = context.catalog.get("Lang"); lang.is_string()) {
    context.catalog_lang = lang.text();
  }

  const std::vector<Row> &rows = rule_rows(options.profile);
  // Row i owns outcome.rules[i] and checks[i]. The reserve must come first because each Checks
  // keeps a pointer to outcome.rules.back(), and a reallocation during the loop would leave
  // earlier Checks pointing at freed storage.
  outcome.rules.reserve(rows.size());
  std::vector<Checks> checks;
  checks.reserve(rows.size());
  // Shared by every Checks, so the STORED_FAILURE_LIMIT is counted over all rules together.
  long long stored = 0;
  // Maps an object type to the row indices that check it, in profile order. The transparent
  // std::less<> lets dispatch look up a string_view without building a string.
  std::map<std::string, std::vector<size_t>, std::less<>> by_type;
  for (size_t i = 0; i < rows.size(); ++i) {
    outcome.rules.push_back(RuleOutcome{&rows[i].def});
    checks.emplace_back(outcome.rules.back(), options.max_failures_displayed, stored);
    by_type[rows[i].def.object_type].push_back(i);
  }
  // Deferred rules see their objects after the walk, when document-wide facts are complete.
  std::vector<std::pair<size_t, Node>> deferred;
  const auto dispatch = [&](const char *type, const Node &node) {
    const auto it = by_type.find(std::string_view(type));
    // An object type no row is written for is ignored.
    if (it == by_type.end()) {
      return;
    }
    for (const size_t i : it->second) {
      if (rows[i].deferred) {
        // Per-element facts live only during the walk; deferred rules read the object.
        Node kept = node;
        kept.element = nullptr;
        kept.namespaced = nullptr;
        deferred.emplace_back(i, std::move(kept));
      } else {
        rows[i].check(context, node, checks[i]);
      }
    }
  };
  walk_document(context, [&](const Node &node) {
    // A node carries up to four types, its own and more general ones, and empty slots are null. A
    // link annotation thus reaches both the link rows and the general annotation rows.
    for (const char *type : node.types) {
      if (type) {
        dispatch(type, node);
      }
    }
  });
  // Deferred rows run in the order the walk queued them, after every immediate check has finished.
  for (const auto &[i, node] : deferred) {
    rows[i].check(context, node, checks[i]);
  }
  // Moved out because the context is destroyed when this function returns.
  outcome.left_out = std::move(context.left_out);
}

} // namespace

ValidationOutcome validate_pdf(const std::string &pdf_path, const ValidateOptions &options) {
  ValidationOutcome outcome;
  outcome.pdf_path = pdf_path;
  outcome.profile = options.profile;
  // File size is taken before opening and stays 0 when stat fails.
  struct stat st {};
  if (::stat(pdf_path.c_str(), &st) == 0) {
    outcome.file_size = st.st_size;
  }
  auto opened = Document::open(pdf_path);
  if (auto *error = std::get_if<pdf::OpenError>(&opened)) {
    // Only a password request counts as encrypted; every other open error is a parse failure.
    outcome.kind = error->kind == pdf::OpenError::Kind::needs_password
                       ? ValidationOutcome::Kind::encrypted
                       : ValidationOutcome::Kind::parse_failed;
    outcome.exception_message = error->reason;
    return outcome;
  }
  try {
    run_rules(*std::get<std::unique_ptr<Document>>(opened), pdf_path, options, outcome);
  } catch (const std::bad_alloc &) {
    outcome.kind = ValidationOutcome::Kind::out_of_memory;
    outcome.exception_message = "Die Speichergrenze wurde beim Prüfen überschritten.";
  } catch (const std::exception &e) {
    outcome.kind = ValidationOutcome::Kind::failed;
    outcome.exception_message = std::string("Die Prüfung ist fehlgeschlagen: ") + e.what();
  }
  if (outcome.kind != ValidationOutcome::Kind::validated) {
    // Partial results of an interrupted run are dropped, so failure outcomes carry no rules.
    outcome.rules.clear();
  }
  return outcome;
}

// Opens the file on its own, apart from validate_pdf. An open error, a missing or non-stream
// /Metadata, or any exception while reading yields nothing. The stream is read up to
// MAX_XMP_BYTES, and when stream_data gives nothing an empty text is parsed.
std::optional<std::string> declared_pdfua_part(const std::string &pdf_path) {
  auto opened = Document::open(pdf_path);
  auto *doc = std::get_if<std::unique_ptr<Document>>(&opened);
  if (!doc) {
    return std::nullopt;
  }
  try {
    const Object stream = (*doc)->catalog().get("Metadata");
    if (!stream.is_stream()) {
      return std::nullopt;
    }
    const XmpPacket xmp = read_xmp(stream.stream_data(MAX_XMP_BYTES).value_or(std::string()));
    return xmp.part ? std::optional(xmp.part->value) : std::nullopt;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

std::string write_report_xml(const ValidationOutcome &outcome) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "utf-8";
  pugi::xml_node report = doc.append_child("report");
  pugi::xml_node build = report.append_child("buildInformation").append_child("releaseDetails");
  build.append_attribute("id") = "zelvora-validator";
  build.append_attribute("version") = std::string(APP_DISPLAY_VERSION).c_str();
  pugi::xml_node job = report.append_child("jobs").append_child("job");
  pugi::xml_node item = job.append_child("item");
  item.append_attribute("size") = static_cast<long long>(outcome.file_size);
  item.append_child("name").text() = outcome.pdf_path.c_str();
  if (outcome.kind != ValidationOutcome::Kind::validated) {
    pugi::xml_node task = job.append_child("taskException");
    // Both out_of_memory and failed are written as VALIDATE.
    task.append_attribute("type") =
        outcome.kind == ValidationOutcome::Kind::encrypted      ? "ENCRYPTION"
        : outcome.kind == ValidationOutcome::Kind::parse_failed ? "PARSE"
                                                                : "VALIDATE";
    task.append_attribute("isExecuted") = "true";
    task.append_attribute("isSuccess") = "false";
    task.append_child("exceptionMessage").text() = outcome.exception_message.c_str();
  } else {
    pugi::xml_node validation = job.append_child("validationReport");
    validation.append_attribute("jobEndStatus") = "normal";
    validation.append_attribute("profileName") = profile_name(outcome.profile);
    validation.append_attribute("statement") =
        outcome.compliant() ? "PDF file is compliant with Validation Profile requirements."
                            : "PDF file is not compliant with Validation Profile requirements.";
    validation.append_attribute("isCompliant") = outcome.compliant() ? "true" : "false";
    // Totals over the implemented rules only: a rule with at least one failed check counts once in
    // failed_rules.
    long long failed_rules = 0, passed_checks = 0, failed_checks = 0;
    for (const RuleOutcome &r : outcome.rules) {
      failed_rules += r.failed > 0 ? 1 : 0;
      passed_checks += r.passed;
      failed_checks += r.failed;
    }
    pugi::xml_node details = validation.append_child("details");
    // Taken from the profile's declared count, not from outcome.rules, so rules without a row
    // count as passed. For example, 1689 with 3 failing rules gives 1686.
    details.append_attribute("passedRules") = profile_rule_count(outcome.profile) - failed_rules;
    details.append_attribute("failedRules") = failed_rules;
    details.append_attribute("passedChecks") = passed_checks;
    details.append_attribute("failedChecks") = failed_checks;
    // Only failed rules are listed, each with the failures it kept up to the display cap, while
    // failedChecks gives the full count.
    for (const RuleOutcome &r : outcome.rules) {
      if (r.failed == 0) {
        continue;
      }
      pugi::xml_node rule = details.append_child("rule");
      rule.append_attribute("specification") = r.rule->specification.c_str();
      rule.append_attribute("clause") = r.rule->clause.c_str();
      rule.append_attribute("testNumber") = r.rule->test_number;
      rule.append_attribute("status") = "failed";
      rule.append_attribute("failedChecks") = r.failed;
      // The tags attribute is left out when a rule has none.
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
  // Written with two-space indentation and UTF-8 encoding into a string instead of a file.
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

} // namespace zelvora::validator
