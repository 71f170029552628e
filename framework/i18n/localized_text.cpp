/*
 * Builds immutable text nodes and renders them for a language on demand. The public calls choose
 * the tags, from a list of strings, a context or the process default, and let the current bundle
 * match them to a catalog language. Render then walks the node tree, and a message looks up its
 * ID, picks a plural form and fills its template. Wherever that fails, the message's own plain
 * text is used, so rendering yields a string and reports no error.
 */
#include "framework/i18n/localized_text.h"

#include "framework/i18n/bundle.h"
#include "framework/i18n/format.h"
#include "framework/i18n/language.h"
#include "framework/i18n/state.h"
#include "framework/i18n/text_util.h"

namespace velk::framework::i18n {

namespace detail {
// kind tells which of the other fields is in use. The factory functions fill a node before handing
// it over as a shared pointer to const, so copies of a LocalizedText can share one node.
struct TextNode {
  enum class Kind { Message, Combined, Plain };
  Kind kind = Kind::Message;
  MessageDef message;               // Kind::Message
  std::vector<LocalizedText> parts;  // Kind::Combined
  std::string plain;                 // Kind::Plain
};
}  // namespace detail

namespace {

using detail::TextNode;

// Declared early because RenderMessage calls Render for texts nested in template data, and Render
// calls RenderMessage.
std::string Render(const TextNode* n, const CatalogLanguage* lang);

// Needs no catalog. A default text is returned as it stands, with any "{{" actions unfilled.
// Without one, the ID "FileAccessError" gives "file access error", while an ID that starts with a
// lower-case letter is returned unchanged.
std::string PlainString(const TextNode* n) {
  if (n == nullptr) return {};
  switch (n->kind) {
    case TextNode::Kind::Plain:
      return n->plain;
    case TextNode::Kind::Combined: {
      std::string out;
      for (const auto& p : n->parts) out += PlainString(p.node());
      return out;
    }
    case TextNode::Kind::Message:
      break;
  }
  const auto& m = n->message;
  if (!m.default_text.empty()) return m.default_text;
  if (!m.id.empty() && detail::IsUpperByte(static_cast<unsigned char>(m.id[0]))) return CamelCase2Sentence(m.id);
  return m.id;
}

std::string RenderMessage(const TextNode* n, const CatalogLanguage* lang) {
  const MessageDef& m = n->message;
  if (lang == nullptr) return PlainString(n);
  auto it = lang->messages.find(m.id);
  if (it == lang->messages.end()) return PlainString(n);

  // Other is the starting choice and stays in use when the catalog has no text for the computed
  // category: a Russian count of 3 asks for Few, but gets Other if Few is absent.
  const std::optional<std::string>* form = &it->second.Form(PluralForm::Other);
  if (m.plural_count) {
    auto cat = detail::PluralFormOf(lang->tag.language, *m.plural_count);
    if (!cat) return PlainString(n);
    if (it->second.Form(*cat)) form = &it->second.Form(*cat);
  }
  if (!form->has_value()) return PlainString(n);
  const std::string& text = **form;
  // Text without actions is returned before the template data are rendered, which saves the work
  // on nested texts.
  if (text.find("{{") == std::string::npos) return text;

  // The message's own data take precedence. "PluralCount" is supplied only when there are none, so
  // a message with both must add the count to its data to show it.
  std::optional<detail::RenderedData> data;
  if (m.template_data && !m.template_data->empty()) {
    data.emplace();
    for (const auto& [k, v] : *m.template_data) {
      const LocalizedText* t = v.AsText();
      // A nested text is rendered with the same lang, so it follows the language of the message
      // around it.
      data->emplace(k, t != nullptr ? Render(t->node(), lang) : v.String());
    }
  } else if (m.plural_count) {
    data.emplace();
    data->emplace("PluralCount", m.plural_count->String());
  }
  auto out = detail::ExecuteTemplate(text, data ? &*data : nullptr);
  // A malformed template falls back to the plain text as a whole; no half-filled result gets out.
  return out ? std::move(*out) : PlainString(n);
}

std::string Render(const TextNode* n, const CatalogLanguage* lang) {
  if (n == nullptr) return {};
  switch (n->kind) {
    case TextNode::Kind::Plain:
      return n->plain;
    case TextNode::Kind::Combined: {
      std::string out;
      // Parts fall back one by one, so a part without a catalog entry gives its plain text while
      // its neighbours are still translated.
      for (const auto& p : n->parts) out += Render(p.node(), lang);
      return out;
    }
    case TextNode::Kind::Message:
      break;
  }
  return RenderMessage(n, lang);
}

// Id() returns a reference, so the empty result needs an object that outlives the call.
const std::string& EmptyString() {
  static const std::string s;
  return s;
}

}  // namespace

TemplateValue::TemplateValue(std::string s) : v_(std::move(s)) {}
// s must not be null, since std::string is built from it directly.
TemplateValue::TemplateValue(const char* s) : v_(std::string(s)) {}
TemplateValue::TemplateValue(LocalizedText t) : v_(std::move(t)) {}

const std::string* TemplateValue::AsString() const { return std::get_if<std::string>(&v_); }
const int64_t* TemplateValue::AsInt() const { return std::get_if<int64_t>(&v_); }
const LocalizedText* TemplateValue::AsText() const { return std::get_if<LocalizedText>(&v_); }

std::string TemplateValue::String() const {
  if (const auto* s = AsString()) return *s;
  if (const auto* i = AsInt()) return std::to_string(*i);
  // With string and integer ruled out, the variant holds a LocalizedText, so the pointer isn't
  // null here.
  return AsText()->String();
}

LocalizedText::LocalizedText() = default;

std::string LocalizedText::Localize(const std::vector<std::string>& languages) const {
  if (!node_) return {};
  auto bundle = CurrentBundle();
  if (!bundle) return String();
  if (languages.size() == 1 && !languages.front().empty()) {
    // A single string takes the path through ValueTags, which can reuse an earlier parse; longer
    // lists go through LocalizerTags. The temporary shared pointer lives to the end of the full
    // expression, so the tags outlast Match and Render.
    return Render(node_.get(), &bundle->Match(*detail::ValueTags(languages.front())));
  }
  if (!languages.empty() && !languages.front().empty()) {
    return Render(node_.get(), &bundle->Match(detail::LocalizerTags(languages)));
  }
  return Render(node_.get(), &bundle->Match(*detail::DefaultLocalizer()));
}

std::string LocalizedText::LocalizedTextOfContext(const Context& ctx) const {
  if (!node_) return {};
  auto bundle = CurrentBundle();
  if (!bundle) return String();
  // The context holds the value as cut when it was made (LanguageContext): at most the part read.
  const std::string lang = ParseLanguage(ctx);
  if (!lang.empty()) return Render(node_.get(), &bundle->Match(*detail::ValueTags(lang)));
  return Render(node_.get(), &bundle->Match(*detail::DefaultLocalizer()));
}

std::string LocalizedText::String() const { return PlainString(node_.get()); }

const std::string& LocalizedText::Id() const {
  return node_ && node_->kind == TextNode::Kind::Message ? node_->message.id : EmptyString();
}

// The pointer leads into the shared node and is valid only while some LocalizedText still holds
// that node.
const TemplateData* LocalizedText::Data() const {
  if (!node_ || node_->kind != TextNode::Kind::Message || !node_->message.template_data) return nullptr;
  return &*node_->message.template_data;
}

const std::optional<TemplateValue>& LocalizedText::PluralCount() const {
  static const std::optional<TemplateValue> none;
  return node_ && node_->kind == TextNode::Kind::Message ? node_->message.plural_count : none;
}

LocalizedText MakeLocalizedText(MessageDef message) {
  auto n = std::make_shared<TextNode>();
  n->kind = TextNode::Kind::Message;
  n->message = std::move(message);
  return LocalizedText(std::move(n));
}

LocalizedText CombinedLocalizedText(std::vector<LocalizedText> parts) {
  auto n = std::make_shared<TextNode>();
  n->kind = TextNode::Kind::Combined;
  n->parts = std::move(parts);
  return LocalizedText(std::move(n));
}

LocalizedText Stringer(std::string s) {
  auto n = std::make_shared<TextNode>();
  n->kind = TextNode::Kind::Plain;
  n->plain = std::move(s);
  return LocalizedText(std::move(n));
}

LocalizedText Succeed() { return NewLocalizedText("Succeed", WithDefaultText{"succeed"}); }
LocalizedText ServerInternalError() { return NewLocalizedText("ServerInternalError", WithDefaultText{"server internal error"}); }
// There is no default text, so without a catalog entry this reads "server internal error with sub
// code". The number appears only where a catalog text uses "{{.code}}".
LocalizedText ServerInternalErrorWithSubCode(int64_t code) {
  return NewLocalizedText("ServerInternalErrorWithSubCode", WithTemplateData{"code", code});
}
LocalizedText DatabaseOperationError() {
  return NewLocalizedText("DatabaseOperationError", WithDefaultText{"database operation failed"});
}
LocalizedText NoAccessPermissionError() {
  return NewLocalizedText("NoAccessPermissionError", WithDefaultText{"no access permission"});
}
LocalizedText UnimplementedMethodError() {
  return NewLocalizedText("UnimplementedMethodError", WithDefaultText{"unimplemented method"});
}
// The leading space is needed because combined texts have no separator: Stringer("name") followed
// by this gives "name is required".
LocalizedText IsRequired() { return NewLocalizedText("IsRequired", WithDefaultText{" is required"}); }
LocalizedText BadRequestBecause(TemplateValue reason) {
  // The default text must be built before reason is moved into the template data below. It holds
  // the reason's plain text, while a catalog text gets the reason in its own language.
  std::string text = "bad request because: " + reason.String();
  return NewLocalizedText("BadRequestBecause", WithDefaultText{std::move(text)},
                          WithTemplateData{"reason", std::move(reason)});
}
LocalizedText FileAccessError() { return NewLocalizedText("FileAccessError", WithDefaultText{"file access error"}); }
LocalizedText FileWriteError() { return NewLocalizedText("FileWriteError", WithDefaultText{"file write error"}); }

}  // namespace velk::framework::i18n
