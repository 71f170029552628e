#pragma once
// The invalidations servers still owed when they stopped, in a table of the database they share,
// for the next start to pay (Cache::KeepDebtsIn).
#include <memory>
#include <string_view>

#include "framework/cache/cache.h"

namespace velk::framework::database {
class ExtContext;
}

namespace velk::framework::cache {

inline constexpr std::string_view kDebtTable = "cache_invalidation_owed";

std::shared_ptr<DebtStore> NewDebtTable(std::shared_ptr<database::ExtContext> db);

}  // namespace velk::framework::cache
