#pragma once
// The operation declarations of every backend client interface, expanded from the RPC lists so
// that an RPC is named once. Kept apart from the stub so that a client's header stays light.
#include "framework/context/context.h"
#include "framework/errors/error.h"

// Declares one operation of a client interface.
#define VELK_DECLARE_CLIENT_RPC(rpc, Request, Reply) \
  virtual Result<Reply> rpc(const Context& ctx, const Request& request) const = 0;
