/*
 * Reads language preferences and picks the supported language that suits them best. An
 * Accept-Language value is cut to a bounded length, split into weighted entries and parsed into
 * tags sorted by weight. Those tags are then matched against the supported list by language,
 * script and region. The context functions store the cut value under one key and read it back,
 * while SetDefaultLanguage changes the process-wide default used when no language is given.
 */
#include "framework/i18n/language.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <string_view>
#include <unordered_map>

#include "framework/i18n/state.h"

namespace velk::framework::i18n {
namespace {

// An empty string fails the test. The lambda's unsigned char parameter keeps bytes above 0x7F from
// reaching pred as negative values, which the ctype functions don't allow.
bool AllOf(std::string_view s, int (*pred)(int)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](unsigned char c) { return pred(c) != 0; });
}
bool IsAlpha(std::string_view s) { return AllOf(s, ::isalpha); }
bool IsDigit(std::string_view s) { return AllOf(s, ::isdigit); }
bool IsAlnum(std::string_view s) { return AllOf(s, ::isalnum); }

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}
std::string Title(std::string_view s) {
  std::string out = Lower(s);
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits at the first `c`; both halves trimmed.
std::pair<std::string_view, std::string_view> Split(std::string_view s, char c) {
  auto i = s.find(c);
  // Without a separator the second half is empty. ParseAcceptLanguage relies on this to end its
  // loop over entries and to see that an entry has no weight.
  if (i == std::string_view::npos) return {Trim(s), {}};
  return {Trim(s.substr(0, i)), Trim(s.substr(i + 1))};
}

// Default scripts of languages not written in Latin.
const std::unordered_map<std::string_view, std::string_view>& DefaultScripts() {
  static const std::unordered_map<std::string_view, std::string_view> m = {
      {"ru", "Cyrl"}, {"uk", "Cyrl"}, {"be", "Cyrl"}, {"bg", "Cyrl"}, {"mk", "Cyrl"}, {"sr", "Cyrl"},
      {"kk", "Cyrl"}, {"ky", "Cyrl"}, {"mn", "Cyrl"}, {"tg", "Cyrl"}, {"ar", "Arab"}, {"fa", "Arab"},
      {"ur", "Arab"}, {"ps", "Arab"}, {"ug", "Arab"}, {"he", "Hebr"}, {"yi", "Hebr"}, {"el", "Grek"},
      {"ja", "Jpan"}, {"ko", "Kore"}, {"th", "Thai"}, {"hi", "Deva"}, {"mr", "Deva"}, {"ne", "Deva"},
      {"bn", "Beng"}, {"ka", "Geor"}, {"hy", "Armn"}, {"am", "Ethi"}, {"km", "Khmr"}, {"lo", "Laoo"},
      {"my", "Mymr"}, {"si", "Sinh"}, {"ta", "Taml"}, {"te", "Telu"}, {"kn", "Knda"}, {"ml", "Mlym"},
      {"gu", "Gujr"}, {"pa", "Guru"}, {"bo", "Tibt"}, {"dv", "Thaa"},
  };
  return m;
}

}  // namespace

// A written script wins, so "sr-Latn" isn't treated as Cyrillic. For Chinese the region decides:
// "zh-HK" gives Hant, while "zh" and "zh-SG" give Hans.
std::string LanguageTag::InferredScript() const {
  if (!script.empty()) return script;
  if (language == "zh") return (region == "TW" || region == "HK" || region == "MO") ? "Hant" : "Hans";
  auto it = DefaultScripts().find(language);
  return it == DefaultScripts().end() ? "Latn" : std::string(it->second);
}

// k walks the subtags in their fixed order, and a step that finds no match leaves k for the next
// one. What no step takes reaches the extension loop, which refuses it unless it is a single
// letter or digit with subtags after it. "ZH_hant_tw" gets the text "zh-Hant-TW".
std::optional<LanguageTag> ParseLanguageTag(std::string_view s) {
  std::string norm(s);
  std::replace(norm.begin(), norm.end(), '_', '-');
  std::vector<std::string_view> parts;
  // parts holds views into norm, so norm must stay unchanged until the tag is built. Empty pieces
  // are kept, which makes "en--US" fail in the extension loop.
  std::string_view rest = norm;
  while (true) {
    auto i = rest.find('-');
    parts.push_back(rest.substr(0, i));
    if (i == std::string_view::npos) break;
    rest.remove_prefix(i + 1);
  }
  size_t k = 0;
  LanguageTag tag;
  auto& lang = parts[k];
  if (lang.size() < 2 || lang.size() > 3 || !IsAlpha(lang)) return std::nullopt;
  tag.language = Lower(lang);
  ++k;
  // Extended language subtags.
  for (int n = 0; n < 3 && k < parts.size() && parts[k].size() == 3 && IsAlpha(parts[k]); ++n) ++k;
  if (k < parts.size() && parts[k].size() == 4 && IsAlpha(parts[k])) tag.script = Title(parts[k++]);
  if (k < parts.size() && ((parts[k].size() == 2 && IsAlpha(parts[k])) || (parts[k].size() == 3 && IsDigit(parts[k]))))
    tag.region = Upper(parts[k++]);
  // The tail goes only into text. MatchLanguage compares language, script and region, so variants
  // and extensions don't affect the match.
  std::vector<std::string> tail;
  // Variants.
  while (k < parts.size() && ((parts[k].size() >= 5 && parts[k].size() <= 8 && IsAlnum(parts[k])) ||
                              (parts[k].size() == 4 && std::isdigit(static_cast<unsigned char>(parts[k][0])) &&
                               IsAlnum(parts[k])))) {
    tail.push_back(Lower(parts[k++]));
  }
  // Extensions and private use.
  while (k < parts.size()) {
    auto singleton = parts[k];
    if (singleton.size() != 1 || !IsAlnum(singleton)) return std::nullopt;
    // Private use runs to the end of the tag, and its subtags may be one character long. In other
    // extensions a single character starts the next extension instead.
    bool priv = singleton == "x" || singleton == "X";
    tail.push_back(Lower(singleton));
    ++k;
    size_t count = 0;
    while (k < parts.size() && IsAlnum(parts[k]) && parts[k].size() <= 8 &&
           (priv ? parts[k].size() >= 1 : (parts[k].size() >= 2))) {
      tail.push_back(Lower(parts[k++]));
      ++count;
    }
    if (count == 0) return std::nullopt;
    if (priv && k < parts.size()) return std::nullopt;
  }
  // Extended language subtags were stepped over without being stored, so "zh-yue-HK" gets the text
  // "zh-HK".
  tag.text = tag.language;
  if (!tag.script.empty()) tag.text += "-" + tag.script;
  if (!tag.region.empty()) tag.text += "-" + tag.region;
  for (const auto& t : tail) tag.text += "-" + t;
  return tag;
}

std::string_view BoundedAcceptLanguage(std::string_view value) {
  if (value.size() <= kAcceptLanguageMaxBytes) return value;
  // The search covers one byte past the limit, so that entries filling exactly 1024 bytes and
  // followed by a comma are kept whole.
  auto cut = value.substr(0, kAcceptLanguageMaxBytes + 1).rfind(',');
  return cut == std::string_view::npos ? std::string_view() : value.substr(0, cut);
}

std::vector<LanguageTag> ParseAcceptLanguage(std::string_view value) {
  struct Weighted {
    LanguageTag tag;
    double q;
  };
  std::vector<Weighted> out;
  value = BoundedAcceptLanguage(value);
  size_t entries = 0;
  while (!value.empty() && entries < kAcceptLanguageMaxEntries) {
    auto [entry, rest] = Split(value, ',');
    value = rest;
    if (entry.empty()) continue;
    // Entries dropped below for weight 0 still count towards the limit; blank ones, as in
    // "en,,de", don't.
    ++entries;
    auto [name, weight] = Split(entry, ';');
    std::optional<LanguageTag> tag;
    if (name == "*") {
      // "mul" holds the wildcard's place in the list, but MatchLanguage skips it, so "*" alone
      // matches nothing.
      tag = LanguageTag{"mul", "", "", "mul"};
    } else {
      tag = ParseLanguageTag(name);
    }
    if (!tag) return {};
    double q = 1.0;
    if (!weight.empty()) {
      if (weight.front() != 'q') return {};
      weight = Trim(weight.substr(1));
      if (weight.empty() || weight.front() != '=') return {};
      weight = Trim(weight.substr(1));
      auto [p, ec] = std::from_chars(weight.data(), weight.data() + weight.size(), q);
      // The number must use up the whole weight: "q=0.8x", or a second parameter after another
      // ';', empties the result.
      if (ec != std::errc() || p != weight.data() + weight.size()) return {};
      if (q <= 0) continue;
    }
    out.push_back({std::move(*tag), q});
  }
  // "en;q=0.5, fr, de;q=0.5" gives fr, en, de: the stable sort leaves en before de as the client
  // wrote them.
  std::stable_sort(out.begin(), out.end(), [](const Weighted& a, const Weighted& b) { return a.q > b.q; });
  std::vector<LanguageTag> tags;
  tags.reserve(out.size());
  for (auto& w : out) tags.push_back(std::move(w.tag));
  return tags;
}

// For the desired tag "zh-TW" and the supported tags "zh-Hans" and "zh-Hant-HK" the result is
// index 1: the inferred script Hant rules out the first, and a different region doesn't rule out
// the second.
std::optional<size_t> MatchLanguage(const std::vector<LanguageTag>& desired,
                                    const std::vector<LanguageTag>& supported) {
  for (const auto& want : desired) {
    if (want.language == "und" || want.language == "mul") continue;
    const std::string want_script = want.InferredScript();
    std::optional<size_t> best;
    for (size_t i = 0; i < supported.size(); ++i) {
      const auto& have = supported[i];
      if (have.language != want.language || have.InferredScript() != want_script) continue;
      if (!best) best = i;
      // The first match by language and script is only a fallback. An equal region replaces it and
      // ends the search.
      if (!want.region.empty() && have.region == want.region) {
        best = i;
        break;
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

std::string KeptAcceptLanguage(std::string_view value) {
  std::string_view kept = BoundedAcceptLanguage(value);
  // An empty string would make LocalizedTextOfContext use the default language. This value isn't
  // empty, yet it parses to no tags because its weight is 0.
  if (kept.empty() && !value.empty()) return "*;q=0";
  return std::string(kept);
}

Context LanguageContext(const Context& ctx, std::string_view lang) {
  return ctx.WithValue(std::string(kLanguageKey), KeptAcceptLanguage(lang));
}

std::string ParseLanguage(const Context& ctx) { return ctx.ValueOr(kLanguageKey); }

void SetDefaultLanguage(std::string lang) { detail::SetDefaultLocalizer({std::move(lang)}); }

}  // namespace velk::framework::i18n
