#pragma once
// The application's message catalogs (en, zh-Hans, zh-Hant), compiled in from
// pkg/languages/catalogs. They are loaded after every other catalog and so override them.
#include "framework/errors/error.h"
#include "framework/i18n/bundle.h"

namespace velk::languages {

// The three application catalog files.
framework::i18n::LocaleFileSystem LocaleFs();

// Appends LocaleFs to the framework's outer catalogs; later calls do nothing. Must run before
// the bundle is built.
void Register();

// Process initialisation, in this order: registers the application's catalogs, builds the
// message bundle (built-in catalogs, then "languages" under the working directory, then the
// registered ones), creates the error-code dictionary with the framework's codes and adds the
// program's codes. Fails only when the built-in catalogs cannot be loaded; the process must
// not start then. May be called again (tests) to rebuild from the current working directory.
Status InitI18nAndCodes();

}  // namespace velk::languages
