#pragma once
// Loopback ports for servers that a test starts and that bind later (a program, redis-server,
// nginx), and the check that the server answering on such a port is the test's own.
//
// A port found free by binding port 0 and closing it can be taken by anyone before the server
// binds it: the kernel hands the same range out to every socket bound to port 0 and to every
// outgoing connection, while a hundred test programs run at once. Reserved ports come from below
// the kernel's ephemeral range instead, and each is claimed through a lock file in
// /tmp/velk-test-ports that every test process on the machine honours, for as long as the process
// lives: no other test takes it meanwhile, even across a stop and restart of the server on it.
#include <sys/types.h>

#include <chrono>
#include <optional>

namespace velk::testing {

// A loopback TCP port reserved for this process until it ends; nobody listens on it now. Each call
// reserves another one. Aborts the test program when none can be found.
int ReservePort();

// The listening sockets on a local TCP port: how many there are, and how many belong to `pid`.
struct Listeners {
  int all = 0;
  int of_pid = 0;
};
Listeners ListenersOn(int port, pid_t pid);

// Waits until process `pid` (a child of this one) listens on `port` and no other process does.
//   kListening  it does;
//   kTaken      another process listens on the port as well (the caller should pick another port);
//   kExited     the child ended first (a failed bind among the reasons): its wait status is in
//               `status`, and the child is reaped;
//   kTimedOut   neither within `within`.
enum class Start { kListening, kTaken, kExited, kTimedOut };
struct StartOutcome {
  Start start;
  int status = 0;
};
StartOutcome WaitListening(pid_t pid, int port, std::chrono::milliseconds within);

}  // namespace velk::testing
