#pragma once
// Translations of the level catalogue's titles and descriptions for the cards. German gives
// empty lookups, so that the catalogue's German texts stay exactly as they are.

#include <map>
#include <string>

namespace zelvora::services {

struct CatalogText {
  std::string title;
  std::string description;
};

// Level-1 items and their sub-aspects (keyed by sub-aspect id) in the language.
std::map<std::string, CatalogText> _stufe1_lookup(const std::string &lang);
// Level-2 items in the language.
std::map<std::string, CatalogText> _stufe2_lookup(const std::string &lang);
// The field ("title" or "description") of a level-2 item in the language; the German text
// when the language is German or has no such text.
std::string _st2(const std::string &item_id, const std::string &field, const std::string &german,
                 const std::string &lang);

} // namespace zelvora::services
