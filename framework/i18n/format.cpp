/*
 * Turns a count into a plural category and fills named placeholders in message text. PluralFormOf
 * first reduces the count to plural operands, then applies the language's rule to them.
 * ExecuteTemplate scans its text once from left to right and copies literals and values into a new
 * string. Both return nullopt for input they can't read, and the message renderer in
 * localized_text.cpp then falls back to the plain text.
 */
#include "framework/i18n/format.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <unordered_set>

namespace velk::framework::i18n::detail {
namespace {

// CLDR plural operands: n absolute value, i integer digits, v number of visible fraction
// digits, f visible fraction digits, t those digits without trailing zeros.
struct Operands {
  double n = 0;
  uint64_t i = 0;
  int v = 0;
  uint64_t f = 0;
  uint64_t t = 0;
};

// A string count keeps its visible fraction: "1.50" gives i=1, v=2, f=50, t=5 and n=1.5, while the
// integer 1 leaves v, f and t at 0. A count that holds a LocalizedText gives nullopt.
std::optional<Operands> OperandsOf(const TemplateValue& count) {
  Operands op;
  if (const int64_t* x = count.AsInt()) {
    // Negating after the cast to unsigned keeps the lowest int64_t well defined: its magnitude,
    // 2^63, doesn't fit in int64_t.
    op.i = *x < 0 ? 0 - static_cast<uint64_t>(*x) : static_cast<uint64_t>(*x);
    op.n = static_cast<double>(op.i);
    return op;
  }
  const std::string* s = count.AsString();
  if (s == nullptr) return std::nullopt;
  std::string_view text = *s;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  auto dot = text.find('.');
  std::string_view int_part = text.substr(0, dot);
  std::string_view frac_part = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  // At most 18 digits per part keeps i and f below 10^18, so the sums below can't overflow
  // uint64_t. The empty check refuses ".5" and a lone sign.
  if (int_part.empty() || int_part.size() > 18 || frac_part.size() > 18) return std::nullopt;
  if (dot != std::string_view::npos && frac_part.empty()) return std::nullopt;
  for (char c : int_part)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  for (char c : frac_part)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  for (char c : int_part) op.i = op.i * 10 + static_cast<uint64_t>(c - '0');
  op.v = static_cast<int>(frac_part.size());
  for (char c : frac_part) op.f = op.f * 10 + static_cast<uint64_t>(c - '0');
  // Zero has to stop the loop that strips trailing zeros: 0 % 10 is 0, so "1.00" would otherwise
  // never leave it.
  op.t = op.f;
  while (op.t != 0 && op.t % 10 == 0) op.t /= 10;
  op.n = static_cast<double>(op.i) + (op.v == 0 ? 0.0 : static_cast<double>(op.f) / std::pow(10.0, op.v));
  return op;
}

bool In(const std::unordered_set<std::string_view>& set, std::string_view lang) { return set.contains(lang); }

PluralForm Category(std::string_view lang, const Operands& o) {
  static const std::unordered_set<std::string_view> one_i1_v0 = {
      "en", "de", "nl", "sv", "it", "ca", "fi", "et", "gl", "fy", "sw", "ur", "ia", "io", "ji", "lij", "sc", "scn", "yi", "ast"};
  static const std::unordered_set<std::string_view> one_i01 = {"fr", "ff", "hy", "kab", "pt"};
  static const std::unordered_set<std::string_view> one_n1 = {"es", "el", "hu", "tr", "nb", "nn", "no", "bg", "sq", "ka", "az", "eu"};
  static const std::unordered_set<std::string_view> east_slavic = {"ru", "uk", "be"};
  static const std::unordered_set<std::string_view> czech = {"cs", "sk"};
  const uint64_t i10 = o.i % 10, i100 = o.i % 100;
  // "1" is One here, but "1.0" is Other because its v is 1.
  if (In(one_i1_v0, lang)) return o.i == 1 && o.v == 0 ? PluralForm::One : PluralForm::Other;
  // Only the integer digits count, so 0, 1 and "1.5" are all One.
  if (In(one_i01, lang)) return o.i <= 1 ? PluralForm::One : PluralForm::Other;
  if (In(one_n1, lang)) return o.n == 1 ? PluralForm::One : PluralForm::Other;
  if (In(east_slavic, lang)) {
    if (o.v != 0) return PluralForm::Other;
    // The last digit decides unless the number ends in 11 to 14: 21 is One and 22 is Few, but 11
    // and 12 are Many.
    if (i10 == 1 && i100 != 11) return PluralForm::One;
    if (i10 >= 2 && i10 <= 4 && (i100 < 12 || i100 > 14)) return PluralForm::Few;
    return PluralForm::Many;
  }
  if (lang == "pl") {
    if (o.v != 0) return PluralForm::Other;
    // Unlike the rule above, only 1 itself is One, so 21 falls through to Many.
    if (o.i == 1) return PluralForm::One;
    if (i10 >= 2 && i10 <= 4 && (i100 < 12 || i100 > 14)) return PluralForm::Few;
    return PluralForm::Many;
  }
  if (In(czech, lang)) {
    if (o.v != 0) return PluralForm::Many;
    if (o.i == 1) return PluralForm::One;
    if (o.i >= 2 && o.i <= 4) return PluralForm::Few;
    return PluralForm::Other;
  }
  // zh, ja, ko and every language without a rule here have the one form "other".
  return PluralForm::Other;
}

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdent(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<PluralForm> PluralFormOf(std::string_view language, const TemplateValue& count) {
  auto op = OperandsOf(count);
  if (!op) return std::nullopt;
  return Category(language, *op);
}

std::optional<std::string> ExecuteTemplate(std::string_view text, const RenderedData* data) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t pos = 0;
  while (true) {
    size_t open = text.find("{{", pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      return out;
    }
    std::string_view literal = text.substr(pos, open - pos);
    size_t close = text.find("}}", open + 2);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view action = text.substr(open + 2, close - open - 2);
    // "{{- " and " -}}" trim the white space next to the action.
    bool trim_left = action.size() >= 2 && action[0] == '-' && IsSpace(action[1]);
    bool trim_right = action.size() >= 2 && action[action.size() - 1] == '-' && IsSpace(action[action.size() - 2]);
    // Only the literal since the last action is trimmed, so white space at the end of an inserted
    // value stays.
    if (trim_left) {
      action.remove_prefix(2);
      while (!literal.empty() && IsSpace(literal.back())) literal.remove_suffix(1);
    }
    if (trim_right) action.remove_suffix(2);
    out.append(literal);
    while (!action.empty() && IsSpace(action.front())) action.remove_prefix(1);
    while (!action.empty() && IsSpace(action.back())) action.remove_suffix(1);
    // The action must be a dot and one identifier: "{{.Name}}" passes, while "{{Name}}", "{{.1}}"
    // and "{{.a.b}}" fail the whole template and drop the output built so far.
    if (action.size() < 2 || action[0] != '.' || !IsIdentStart(action[1])) return std::nullopt;
    std::string_view name = action.substr(1);
    for (char c : name)
      if (!IsIdent(c)) return std::nullopt;
    // A pointer tells a missing name from an empty value: the first prints the marker, the second
    // prints nothing.
    const std::string* value = nullptr;
    if (data != nullptr) {
      auto it = data->find(name);
      if (it != data->end()) value = &it->second;
    }
    out.append(value != nullptr ? *value : std::string("<no value>"));
    pos = close + 2;
    if (trim_right) {
      while (pos < text.size() && IsSpace(text[pos])) ++pos;
    }
  }
}

}  // namespace velk::framework::i18n::detail
