#pragma once
// Generated at build time from pkg/languages/catalogs.
#include <vector>

#include "framework/i18n/bundle.h"

namespace velk::languages::detail {
std::vector<framework::i18n::EmbeddedFile> AppCatalogFiles();
}
