#pragma once
// Texts that are rendered on demand in the request's language: a message ID with an optional
// default text, template data and plural count, or a combination of such texts.
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/context/context.h"

namespace velk::framework::i18n {

class TemplateValue;
using TemplateData = std::map<std::string, TemplateValue, std::less<>>;

namespace detail {
struct TextNode;
}

class LocalizedText {
 public:
  // An empty text: renders as "".
  LocalizedText();

  // Rendered for a list of language strings, each read as an Accept-Language value, best first.
  // An empty list, or one whose first string is empty, uses the default language.
  std::string Localize(const std::vector<std::string>& languages) const;
  // Rendered for the language stored under "lang" in the context.
  std::string LocalizedTextOfContext(const Context& ctx) const;
  // The text without any catalog: the default text, else the ID made into a sentence.
  std::string String() const;

  // Present only on message texts (NewLocalizedText and the framework's constructors).
  const std::string& Id() const;
  const TemplateData* Data() const;
  const std::optional<TemplateValue>& PluralCount() const;

  explicit LocalizedText(std::shared_ptr<const detail::TextNode> n) : node_(std::move(n)) {}
  const detail::TextNode* node() const { return node_.get(); }

 private:
  std::shared_ptr<const detail::TextNode> node_;
};

// A value placed into a message's template. A LocalizedText value is rendered in the same
// languages as the message that holds it before it is substituted.
class TemplateValue {
 public:
  TemplateValue(std::string s);
  TemplateValue(const char* s);
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  TemplateValue(T v) : v_(static_cast<int64_t>(v)) {}
  TemplateValue(LocalizedText t);

  const std::string* AsString() const;
  const int64_t* AsInt() const;
  const LocalizedText* AsText() const;
  // Plain text of the value (a LocalizedText gives its String()).
  std::string String() const;

 private:
  std::variant<std::string, int64_t, LocalizedText> v_;
};

// Options applied by NewLocalizedText, in the order given.
struct MessageDef {
  std::string id;
  std::string default_text;
  std::optional<TemplateData> template_data;
  std::optional<TemplateValue> plural_count;
};

struct WithDefaultText {
  std::string text;
  void operator()(MessageDef& s) const { s.default_text = text; }
};
struct WithTemplateData {
  std::string key;
  TemplateValue value;
  void operator()(MessageDef& s) const {
    if (!s.template_data) s.template_data.emplace();
    s.template_data->insert_or_assign(key, value);
  }
};
struct WithPluralCount {
  TemplateValue count;
  void operator()(MessageDef& s) const { s.plural_count = count; }
};

LocalizedText MakeLocalizedText(MessageDef message);

template <class... Opts>
LocalizedText NewLocalizedText(std::string id, Opts&&... opts) {
  MessageDef message;
  message.id = std::move(id);
  (opts(message), ...);
  return MakeLocalizedText(std::move(message));
}

// Parts rendered one after another with no separator.
LocalizedText CombinedLocalizedText(std::vector<LocalizedText> parts);
// A plain string usable as a part of a combined text; renders as itself in every language.
LocalizedText Stringer(std::string s);

// The framework's messages. Each call builds a new text.
LocalizedText Succeed();
LocalizedText ServerInternalError();
LocalizedText ServerInternalErrorWithSubCode(int64_t code);
LocalizedText DatabaseOperationError();
LocalizedText NoAccessPermissionError();
LocalizedText UnimplementedMethodError();
LocalizedText IsRequired();
LocalizedText BadRequestBecause(TemplateValue reason);
LocalizedText FileAccessError();
LocalizedText FileWriteError();

}  // namespace velk::framework::i18n
