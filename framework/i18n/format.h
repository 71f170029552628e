#pragma once
// Plural categories and template execution used when a message is rendered.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/i18n/bundle.h"
#include "framework/i18n/localized_text.h"

namespace velk::framework::i18n::detail {

// A-Z, and the Latin-1 upper-case range 0xC0-0xDE without the multiplication sign 0xD7.
bool IsUpperByte(unsigned char c);

using RenderedData = std::map<std::string, std::string, std::less<>>;

// The CLDR category of `count` (an integer, or a decimal number written as a string) in
// `language`; nullopt when the count is neither.
std::optional<PluralForm> PluralFormOf(std::string_view language, const TemplateValue& count);

// Fills the "{{.Name}}" actions of `text` from `data` in one pass; the filled-in values are
// never read as template text. A name without a value gives "<no value>". Any other action,
// or a malformed one, gives nullopt.
std::optional<std::string> ExecuteTemplate(std::string_view text, const RenderedData* data);

}  // namespace velk::framework::i18n::detail
