/*
 * Provides the working application service client, a stub class expanded from
 * `VELK_APPLICATION_RPCS` and private to this source. Callers hold it only through the
 * `ApplicationServiceClient` interface, either over a connection they pass in or through
 * `rpc::NewClient`, which is given the settings and a function that wraps a connection.
 */
#include "pkg/dependent_service/application/client.h"

#include <utility>

#include "pkg/dependent_service/client_stub/client_stub.h"

namespace velk::dependent_service::application {

namespace rpc = framework::rpc;

namespace {

VELK_DEFINE_CLIENT_STUB(ApplicationServiceStub, ApplicationServiceClient, "zel.svc.application.ApplicationService",
                        VELK_APPLICATION_RPCS)

}  // namespace

std::shared_ptr<ApplicationServiceClient> NewApplicationServiceClient(rpc::ConnPtr conn) {
  return std::make_shared<ApplicationServiceStub>(std::move(conn));
}

Result<std::shared_ptr<ApplicationServiceClient>> NewApplicationClient(const rpc::Config& settings) {
  return rpc::NewClient<std::shared_ptr<ApplicationServiceClient>>(
      [](rpc::ConnPtr conn) { return NewApplicationServiceClient(std::move(conn)); }, {}, settings);
}

}  // namespace velk::dependent_service::application
