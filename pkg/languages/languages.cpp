/*
 * Feeds the application's compiled-in message catalogs to the framework, then builds the message
 * bundle and the error-code dictionary from them.
 */
#include "pkg/languages/languages.h"

#include <mutex>

#include "framework/errcode/error_code.h"
#include "pkg/entity/error_code.h"
#include "pkg/languages/app_catalogs.h"

namespace velk::languages {

framework::i18n::LocaleFileSystem LocaleFs() { return framework::i18n::EmbeddedLocaleFileSystem(detail::AppCatalogFiles()); }

void Register() {
  static std::once_flag once;
  // A repeated InitI18nAndCodes rebuilds the bundle without adding the catalogs twice.
  std::call_once(once, [] { framework::i18n::RegisterOuterLocaleFileSystem(LocaleFs()); });
}

Status InitI18nAndCodes() {
  Register();
  if (auto st = framework::i18n::InitBundle(); !st) return st;
  framework::errcode::InitErrCodeDictionary();
  entity::RegisterErrorCodes();
  return {};
}

}  // namespace velk::languages
