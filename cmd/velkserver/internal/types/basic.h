/*
 * Answers the statistics route with three independent totals, each written even when it is 0; the
 * request needs no record here.
 */
#pragma once
// Records of the statistics route ("/api/v2/statisticinfo").
#include <cstdint>

#include "cmd/velkserver/internal/types/shared.h"

namespace velk::types {

struct GetStatisticInfoResponse {
  int64_t organization_count = 0;
  int64_t user_count = 0;
  int64_t terminal_count = 0;
  static constexpr auto fields =
      rec::Fields(rec::Field("organization_count", &GetStatisticInfoResponse::organization_count),
                  rec::Field("user_count", &GetStatisticInfoResponse::user_count),
                  rec::Field("terminal_count", &GetStatisticInfoResponse::terminal_count));
};

}  // namespace velk::types
