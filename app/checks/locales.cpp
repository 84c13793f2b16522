/*
 * Reads locale YAML files into JSON and serves them per language. Interface texts come from three
 * files per language, deep-merged in order; rule texts come from six files kept side by side under
 * their suffix. A file that is missing, unreadable or empty falls back to the German file of the
 * same suffix. Both results are cached per language until invalidated, and t looks a dotted key up
 * in the requested language, then German, then returns the key itself.
 */
#include "locales.hpp"

#include "util/bundle_paths.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <yaml-cpp/yaml.h>

namespace zelvora::services {

namespace {

// Order matters because deep_merge lets later files win, so "_reports" overrides "_cli" and the
// plain <lang>.yaml named by "".
const std::vector<std::string> &ui_suffixes() {
  static const std::vector<std::string> s = {"", "_cli", "_reports"};
  return s;
}

const std::vector<std::string> &rule_suffixes() {
  static const std::vector<std::string> s = {"_rules_matterhorn",  "_rules_verapdf",
                                             "_rules_verapdf_ua2", "_rules_stufen",
                                             "_rules_docs",        "_rules_checks"};
  return s;
}

// Nesting deeper than 64 levels becomes null, which bounds the recursion.
Json to_json(const YAML::Node &node, int depth = 0) {
  if (depth > 64) {
    return nullptr;
  }
  switch (node.Type()) {
  case YAML::NodeType::Map: {
    Json out = Json::object();
    for (const auto &item : node) {
      out[item.first.as<std::string>()] = to_json(item.second, depth + 1);
    }
    return out;
  }
  case YAML::NodeType::Sequence: {
    Json out = Json::array();
    for (const auto &item : node) {
      out.push_back(to_json(item, depth + 1));
    }
    return out;
  }
  case YAML::NodeType::Scalar: {
    const std::string text = node.Scalar();
    if (node.Tag() == "!") {
      return text; // quoted: always text
    }
    if (text == "true" || text == "True") {
      return true;
    }
    if (text == "false" || text == "False") {
      return false;
    }
    if (text == "null" || text == "~") {
      return nullptr;
    }
    // An optional leading minus, then digits only. Fewer than 18 characters keeps stoll from
    // overflowing, and a lone "-" is excluded. "-42" gives -42 and "007" gives 7, while "1.5" and
    // "+3" stay text.
    const bool integer = !text.empty() && text.size() < 18 &&
                         std::all_of(text.begin() + (text[0] == '-' ? 1 : 0), text.end(),
                                     [](char c) { return c >= '0' && c <= '9'; }) &&
                         text != "-";
    if (integer) {
      return std::stoll(text);
    }
    return text;
  }
  default:
    return nullptr;
  }
}

// Only object meets object recursively; anything else replaces, so lists are replaced whole, not
// joined.
void deep_merge(Json &into, const Json &from) {
  for (const auto &[key, value] : from.items()) {
    if (value.is_object() && into.contains(key) && into[key].is_object()) {
      deep_merge(into[key], value);
    } else {
      into[key] = value;
    }
  }
}

} // namespace

Json yaml_file_to_json(const std::filesystem::path &path) {
  try {
    return to_json(YAML::LoadFile(path.string()));
  } catch (const std::exception &) {
    return nullptr;
  }
}

std::vector<std::string> LocaleLoader::available_languages() const {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator(dir_, ec)) {
    const auto &p = entry.path();
    // Names with an underscore are the suffixed companion files such as de_cli.yaml. A directory
    // error goes to ec, leaving an empty list and so "de".
    if (p.extension() == ".yaml" && p.stem().string().find('_') == std::string::npos) {
      out.push_back(p.stem().string());
    }
  }
  std::sort(out.begin(), out.end());
  if (out.empty()) {
    out.push_back(FALLBACK_LANGUAGE);
  }
  return out;
}

Json LocaleLoader::load_file(const std::string &lang, const std::string &suffix) const {
  const Json own = yaml_file_to_json(dir_ / (lang + suffix + ".yaml"));
  // An empty map counts as missing. German is accepted even when empty, and an empty object
  // results when no map is found.
  if (own.is_object() && !own.empty()) {
    return own;
  }
  if (lang != FALLBACK_LANGUAGE) {
    const Json german =
        yaml_file_to_json(dir_ / (std::string(FALLBACK_LANGUAGE) + suffix + ".yaml"));
    if (german.is_object()) {
      return german;
    }
  }
  return Json::object();
}

Json LocaleLoader::ui(const std::string &lang) { return *ui_of(lang); }

// The loader runs only on a cache miss; the returned pointer keeps the texts alive even if the
// entry is evicted later.
std::shared_ptr<const Json> LocaleLoader::ui_of(const std::string &lang) {
  return ui_.get_or_load(lang, [&] {
    auto merged = std::make_shared<Json>(Json::object());
    for (const std::string &suffix : ui_suffixes()) {
      deep_merge(*merged, load_file(lang, suffix));
    }
    return merged;
  });
}

Json LocaleLoader::rules(const std::string &lang) { return *rules_of(lang); }

std::shared_ptr<const Json> LocaleLoader::rules_of(const std::string &lang) {
  return rules_.get_or_load(lang, [&] {
    auto all = std::make_shared<Json>(Json::object());
    // Every suffix becomes a key even when no file exists, holding an empty object.
    for (const std::string &suffix : rule_suffixes()) {
      (*all)[suffix] = load_file(lang, suffix);
    }
    return all;
  });
}

std::optional<std::string> LocaleLoader::rule_text(const std::string &source,
                                                   const std::string &key, const std::string &field,
                                                   const std::string &lang) {
  // Holding this pointer keeps the JSON alive while node walks through it.
  const auto all = rules_of(lang);
  const Json *node = all.get();
  // The path runs "_rules_" + source, key, field: "verapdf" selects "_rules_verapdf", and any
  // missing step gives nothing.
  for (const std::string &step : {"_rules_" + source, key, field}) {
    if (!node->is_object() || !node->contains(step)) {
      return std::nullopt;
    }
    node = &(*node)[step];
  }
  if (!node->is_string()) {
    return std::nullopt;
  }
  const std::string text(trim_ascii(node->get<std::string>()));
  return text.empty() ? std::nullopt : std::optional(text);
}

// Without a language, both caches are emptied entirely.
void LocaleLoader::invalidate(const std::optional<std::string> &lang) {
  if (lang) {
    ui_.erase(*lang);
    rules_.erase(*lang);
    return;
  }
  ui_.clear();
  rules_.clear();
}

LocaleLoader &get_loader() {
  static LocaleLoader loader(repo_root() / "locales");
  return loader;
}

std::string t(const std::string &key, const std::string &lang) {
  const size_t dot = key.find('.');
  if (dot == std::string::npos) {
    return key;
  }
  const std::string ns = key.substr(0, dot);
  const std::string sub = key.substr(dot + 1);
  for (const std::string &l : {lang, std::string(FALLBACK_LANGUAGE)}) {
    const auto held = get_loader().ui_of(l);
    const Json &texts = *held;
    if (texts.contains(ns) && texts[ns].is_object() && texts[ns].contains(sub)) {
      const Json &v = texts[ns][sub];
      if (v.is_string()) {
        return v.get<std::string>();
      }
      // Numbers and booleans come back as their dump, so 3 gives "3"; null, maps and lists fall
      // through to German.
      if (!v.is_null() && !v.is_object() && !v.is_array()) {
        return v.dump();
      }
    }
    // Stops after German, so a request for "de" is looked up only once.
    if (l == FALLBACK_LANGUAGE) {
      break;
    }
  }
  return key;
}

} // namespace zelvora::services
