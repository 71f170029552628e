#pragma once
// The framework's catalog files, compiled in from framework/i18n/catalogs at build time.
#include <vector>

#include "framework/i18n/bundle.h"

namespace velk::framework::i18n::detail {
std::vector<EmbeddedFile> BuiltinCatalogFiles();
}
