/*
 * Gathers the translated titles and descriptions of the level catalogue from one language's rules
 * and holds them per language, in one cache for level 1 and another for level 2. For German or an
 * empty language every lookup is an empty map, and _st2 then answers the German text it was given.
 * A load that throws also yields an empty map, so the cards fall back to German instead of
 * failing.
 */
#include "level_catalog_texts.hpp"

#include "checks/locales.hpp"
#include "util/json.hpp"
#include "util/lru_cache.hpp"
#include "util/text.hpp"

namespace zelvora::services {

namespace {

using CatalogTexts = std::map<std::string, CatalogText>;

std::string lct_trimmed(const Json &value) {
  return value.is_string() ? std::string(trim_ascii(value.get<std::string>())) : std::string();
}

// An id is recorded only when its trimmed title or trimmed description is non-empty; a later entry
// with the same id overwrites the earlier one.
void lct_record(CatalogTexts &out, const std::string &id, const Json &entry) {
  CatalogText text{lct_trimmed(json_member(entry, "title_de")),
                   lct_trimmed(json_member(entry, "description_de"))};
  if (!text.title.empty() || !text.description.empty()) {
    out[id] = std::move(text);
  }
}

CatalogTexts lct_collect(const std::string &lang, const char *level, bool with_sub_aspects) {
  CatalogTexts out;
  const auto held = get_loader().rules_of(lang);
  const Json &rules = *held;
  const Json &items = json_member(json_member(rules, "_rules_stufen"), level);
  if (!items.is_object()) {
    return out;
  }
  for (const auto &[id, entry] : items.items()) {
    // Ids beginning with group_ and entries that are not objects are skipped.
    if (id.rfind("group_", 0) == 0 || !entry.is_object()) {
      continue;
    }
    lct_record(out, id, entry);
    const Json &subs = json_member(entry, "sub_aspects");
    // Sub-aspects are gathered for level 1 only, keyed by their own ids in the same map as the
    // items.
    if (with_sub_aspects && subs.is_object()) {
      for (const auto &[sub_id, sub] : subs.items()) {
        if (sub.is_object()) {
          lct_record(out, sub_id, sub);
        }
      }
    }
  }
  return out;
}

CatalogTexts lct_cached(const std::string &lang, bool level_1) {
  if (lang.empty() || lang == "de") {
    return {};
  }
  static LruCache<std::string, CatalogTexts> level1(8);
  static LruCache<std::string, CatalogTexts> level2(8);
  try {
    auto &cache = level_1 ? level1 : level2;
    return *cache.get_or_load(lang, [&] {
      return std::make_shared<const CatalogTexts>(
          lct_collect(lang, level_1 ? "stufe_1" : "stufe_2", level_1));
    });
  } catch (const std::exception &) {
    return {};
  }
}

} // namespace

CatalogTexts _stufe1_lookup(const std::string &lang) { return lct_cached(lang, true); }

CatalogTexts _stufe2_lookup(const std::string &lang) { return lct_cached(lang, false); }

std::string _st2(const std::string &item_id, const std::string &field, const std::string &german,
                 const std::string &lang) {
  if (lang.empty() || lang == "de") {
    return german;
  }
  const CatalogTexts texts = _stufe2_lookup(lang);
  const auto it = texts.find(item_id);
  if (it == texts.end()) {
    return german;
  }
  // Any field name other than "title" reads the description.
  const std::string &text = field == "title" ? it->second.title : it->second.description;
  return text.empty() ? german : text;
}

} // namespace zelvora::services
