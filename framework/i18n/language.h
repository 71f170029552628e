#pragma once
// Request languages: BCP 47 tags, Accept-Language values, and the language carried by a
// request context under "lang".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/context/context.h"

namespace velk::framework::i18n {

// The context key under which handlers store the raw Accept-Language value.
inline constexpr std::string_view kLanguageKey = "lang";

struct LanguageTag {
  std::string language;  // lower case: "zh"
  std::string script;    // title case when given: "Hans"
  std::string region;    // upper case or digits when given: "TW"
  std::string text;      // canonical form of the whole tag: "zh-Hant-TW"

  // The script written or implied by the language and region ("zh-TW" -> Hant).
  std::string InferredScript() const;
};

// A well-formed BCP 47 tag ("_" is accepted as separator); case is normalised.
std::optional<LanguageTag> ParseLanguageTag(std::string_view s);

// What is read of an Accept-Language value: a client's header costs no more than this to parse.
inline constexpr size_t kAcceptLanguageMaxBytes = 1024;
inline constexpr size_t kAcceptLanguageMaxEntries = 32;

// The part of an Accept-Language value that is read: its first kAcceptLanguageMaxBytes, cut back
// to the last whole entry.
std::string_view BoundedAcceptLanguage(std::string_view value);

// Tags of an Accept-Language value, highest weight first (stable for equal weights); entries
// with weight 0 are dropped. A malformed entry or weight makes the whole value yield nothing.
// Only the bounded part of the value and its first kAcceptLanguageMaxEntries entries are read.
std::vector<LanguageTag> ParseAcceptLanguage(std::string_view value);

// Index of the best supported tag for the desired tags, or nullopt when none matches: the
// first desired tag with a supported tag of the same language and script wins; within it a
// supported tag of the same region is preferred.
std::optional<size_t> MatchLanguage(const std::vector<LanguageTag>& desired,
                                    const std::vector<LanguageTag>& supported);

// What is kept of a request's Accept-Language value: the part that is read. A value of which no
// whole entry fits is kept as "*;q=0", which names no language but, unlike an empty value, still
// chooses as the whole value would have (no tag: the catalogs' first language).
std::string KeptAcceptLanguage(std::string_view value);

// A child context that holds what is kept of `lang` (KeptAcceptLanguage) under "lang": read and
// cut once when the context is made, so that every lookup reads at most the bounded part.
Context LanguageContext(const Context& ctx, std::string_view lang);
// The string stored under "lang"; empty when none.
std::string ParseLanguage(const Context& ctx);

// Texts rendered without a language use this one from now on (English until first called).
void SetDefaultLanguage(std::string lang);

}  // namespace velk::framework::i18n
