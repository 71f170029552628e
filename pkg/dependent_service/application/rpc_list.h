/*
 * Holds the application service's calls as one X-macro list, so everything expanded from it agrees
 * on names and message types. The list applies a given macro `X` once per RPC, and two helpers
 * derive the message types from the RPC name by token pasting. Nothing is declared until some code
 * expands the list.
 */
#pragma once
// The RPCs of zel.svc.application.ApplicationService as X(Rpc, Request, Reply), in the
// service's declaration order. The client interface, its implementation and the tests are
// expanded from this one list.
#include <google/protobuf/empty.pb.h>

#include "api/torv/common/healthy.pb.h"
#include "api/torv/common/version.pb.h"
#include "api/torv/svc/application/application.pb.h"

// An RPC that takes <Rpc>Request and returns <Rpc>Response, or google.protobuf.Empty.
#define VELK_APPLICATION_RPC(X, rpc) \
  X(rpc, ::zel::svc::application::rpc##Request, ::zel::svc::application::rpc##Response)
// `BatchRemoveApplication`, for example, becomes `X(BatchRemoveApplication,
// ::zel::svc::application::BatchRemoveApplicationRequest, ::google::protobuf::Empty)`.
#define VELK_APPLICATION_RPC_TO_EMPTY(X, rpc) X(rpc, ::zel::svc::application::rpc##Request, ::google::protobuf::Empty)

// Entries have no separators between them, so `X` must end what it produces by itself. Health and
// Version are written as direct `X(...)` entries because they take Empty and answer with
// `zel::common` types, which the pasting helpers cannot form. Each line but the last needs its
// trailing backslash, or the rest falls out of the macro.
#define VELK_APPLICATION_RPCS(X)                                       \
  VELK_APPLICATION_RPC(X, CreateApplication)                           \
  VELK_APPLICATION_RPC(X, UpdateApplication)                           \
  VELK_APPLICATION_RPC(X, RemoveApplication)                           \
  VELK_APPLICATION_RPC_TO_EMPTY(X, BatchRemoveApplication)             \
  VELK_APPLICATION_RPC(X, GetApplicationById)                          \
  VELK_APPLICATION_RPC(X, GetApplicationByAppKey)                      \
  VELK_APPLICATION_RPC(X, GetApplicationByAppName)                     \
  VELK_APPLICATION_RPC(X, GetApplications)                             \
  VELK_APPLICATION_RPC(X, GetApplicationSecret)                        \
  VELK_APPLICATION_RPC(X, RefreshApplicationSecret)                    \
  VELK_APPLICATION_RPC(X, VerifyApplicationSecret)                     \
  VELK_APPLICATION_RPC(X, BatchGetApplications)                        \
  VELK_APPLICATION_RPC(X, CheckLoginCallbackAddrExists)                \
  VELK_APPLICATION_RPC_TO_EMPTY(X, SetApplicationDefaultAccess)        \
  VELK_APPLICATION_RPC_TO_EMPTY(X, AddAuthorizeApplicationAccessList)  \
  VELK_APPLICATION_RPC_TO_EMPTY(X, UpdateApplicationAccess)            \
  VELK_APPLICATION_RPC(X, GetApplicationAuthList)                      \
  VELK_APPLICATION_RPC(X, GetEntityAuthList)                           \
  VELK_APPLICATION_RPC_TO_EMPTY(X, DeleteApplicationAccessList)        \
  VELK_APPLICATION_RPC(X, GetEntityAuthAccess)                         \
  VELK_APPLICATION_RPC(X, GetEntityAllAuthAccess)                      \
  X(Health, ::google::protobuf::Empty, ::zel::common::HealthyResponse) \
  X(Version, ::google::protobuf::Empty, ::zel::common::VersionInfo)
