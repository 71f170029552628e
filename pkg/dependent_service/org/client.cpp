/*
 * Turns the organization RPC list into a concrete client and offers it over an existing connection
 * or over one opened from settings.
 */
#include "pkg/dependent_service/org/client.h"

#include <utility>

#include "pkg/dependent_service/client_stub/client_stub.h"

namespace velk::dependent_service::org {

namespace rpc = framework::rpc;

namespace {

VELK_DEFINE_CLIENT_STUB(OrganizationServiceStub, OrganizationServiceClient, "zel.svc.org.OrganizationService",
                        VELK_ORGANIZATION_RPCS)

}  // namespace

std::shared_ptr<OrganizationServiceClient> NewOrganizationServiceClient(rpc::ConnPtr conn) {
  // A null connection is accepted here; the error appears later, as ServerInternalError from each
  // operation.
  return std::make_shared<OrganizationServiceStub>(std::move(conn));
}

Result<std::shared_ptr<OrganizationServiceClient>> NewOrganizationClient(const rpc::Config& settings) {
  return rpc::NewClient<std::shared_ptr<OrganizationServiceClient>>(
      [](rpc::ConnPtr conn) { return NewOrganizationServiceClient(std::move(conn)); }, {}, settings);
}

}  // namespace velk::dependent_service::org
