#pragma once
// The RPCs of zel.svc.org.OrganizationService as X(Rpc, Request, Reply), in the service's
// declaration order; each takes <Rpc>Request and returns <Rpc>Response. The client interface,
// its implementation and the tests are expanded from this one list.
#include "api/torv/svc/org/organization.pb.h"

#define VELK_ORG_RPC(X, rpc) X(rpc, ::zel::svc::org::rpc##Request, ::zel::svc::org::rpc##Response)

#define VELK_ORGANIZATION_RPCS(X)                        \
  VELK_ORG_RPC(X, GetOrganizationById)                   \
  VELK_ORG_RPC(X, BatchGetOrganizationByOrganizationIds) \
  VELK_ORG_RPC(X, CreateOrganization)                    \
  VELK_ORG_RPC(X, BatchCreateOrganization)               \
  VELK_ORG_RPC(X, RemoveOrganization)                    \
  VELK_ORG_RPC(X, BatchRemoveOrganization)               \
  VELK_ORG_RPC(X, UpdateOrganization)                    \
  VELK_ORG_RPC(X, GetChildrenOrganizationsByLevel)       \
  VELK_ORG_RPC(X, ListOrganizationByFilter)              \
  VELK_ORG_RPC(X, OrganizationByMultiFilter)             \
  VELK_ORG_RPC(X, MoveOrganization)                      \
  VELK_ORG_RPC(X, GetAllParentOrganizationsById)         \
  VELK_ORG_RPC(X, GetTopLevelOrganization)
