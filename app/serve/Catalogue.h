#pragma once

// The texts of the browser interface that are the server's own (its sign-in page, its
// refusals), in the user's language: Portuguese (Brazil) by default, English for a locale
// that starts with "en". The module's and the report's texts are not here: they stay as they
// are. A text is found by its key; `{0}` in a text is replaced by the argument given.

#include <string>
#include <string_view>

namespace zk {

// Chooses the language for the whole process from a locale name ("pt_BR", "en_US", ""):
// English for "en..." and Portuguese otherwise. Called once, before serving.
void SetCatalogueLocale(const std::string& locale);
// "pt-BR" or "en": the language of the pages.
const char* CatalogueLanguage();

// The text of `key` in the chosen language; the key itself when the catalogue has none (a
// test checks that every key used has both).
std::string Tr(std::string_view key);
std::string Tr(std::string_view key, const std::string& arg);

// Whether the catalogue has `key` in both languages.
bool CatalogueHas(std::string_view key);

}  // namespace zk
