#pragma once
// Batch outcomes and coded errors as the API writes them.
#include <optional>

#include "cmd/velkserver/internal/types/shared.h"
#include "framework/context/context.h"
#include "framework/errors/error.h"
#include "pkg/entity/batch_resp.h"

namespace velk::apiconvert {

// No error, or the success code itself: nothing. Otherwise the first program code in the chain
// (the server-internal code when there is none) with its English text and its text in the
// request's language.
std::optional<types::ErrorMessage> EntityError2ApiErrorMessage(const Context& ctx, const Error& err);

// Nothing for a batch without failures, so a fully successful batch answers "response": null.
// Failures are listed in the result's key order; "successes" is never filled.
std::optional<types::CommonBatchResponse> EntityBatchError2API(const Context& ctx, const entity::BatchResp* batch);

}  // namespace velk::apiconvert
