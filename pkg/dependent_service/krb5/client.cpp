/*
 * Implements the Kerberos user client by expanding the RPC list into a stub class, and makes it
 * either over a given connection or from settings.
 */
#include "pkg/dependent_service/krb5/client.h"

#include <utility>

#include "pkg/dependent_service/client_stub/client_stub.h"

namespace velk::dependent_service::krb5 {

namespace rpc = framework::rpc;

namespace {

VELK_DEFINE_CLIENT_STUB(KerberosUserServiceStub, KerberosUserServiceClient, "zel.svc.krb5.KerberosUserService",
                        VELK_KERBEROS_USER_RPCS)

}  // namespace

std::shared_ptr<KerberosUserServiceClient> NewKerberosUserServiceClient(rpc::ConnPtr conn) {
  return std::make_shared<KerberosUserServiceStub>(std::move(conn));
}

Result<std::shared_ptr<KerberosUserServiceClient>> NewKerberosUserServiceClient(const rpc::Config& settings) {
  // The lambda selects the ConnPtr overload, because this settings factory carries the same name.
  return rpc::NewClient<std::shared_ptr<KerberosUserServiceClient>>(
      [](rpc::ConnPtr conn) { return NewKerberosUserServiceClient(std::move(conn)); }, {}, settings);
}

}  // namespace velk::dependent_service::krb5
