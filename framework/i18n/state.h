#pragma once
// Process-wide rendering state shared by the library's own files.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/i18n/language.h"

namespace velk::framework::i18n::detail {

// The tags of a list of Accept-Language strings, in order; unparseable strings add nothing.
std::vector<LanguageTag> LocalizerTags(const std::vector<std::string>& languages);
// The tags of one Accept-Language string, shared: a value is parsed once per thread while it
// stays among the last few.
std::shared_ptr<const std::vector<LanguageTag>> ValueTags(std::string_view value);

std::shared_ptr<const std::vector<LanguageTag>> DefaultLocalizer();
void SetDefaultLocalizer(const std::vector<std::string>& languages);

}  // namespace velk::framework::i18n::detail
