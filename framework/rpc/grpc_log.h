#pragma once
// gRPC's own log lines (transport errors, GOAWAYs, its traces) go through the process's default
// structured logger, as one JSON line each, instead of plain text on standard error.
namespace velk::framework::rpc {

// Installs the routing once for the process; later calls do nothing. gRPC's own verbosity
// setting still decides which of its lines are made (errors only unless GRPC_VERBOSITY says more).
void RouteGrpcLog();

}  // namespace velk::framework::rpc
