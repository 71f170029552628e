#pragma once
// The process's limit on open descriptors, and the connection caps the server takes under it.
#include <cstdint>

namespace velk::framework::httpserver {

// Raises the process's soft limit on open descriptors to its hard limit, as servers do at start:
// the soft limit a service is given (often 1024) would cap its connections far below what the
// system allows it. Returns the soft limit in force after (0: none).
int64_t RaiseDescriptorLimit();

// The caps under the descriptor limit in force: open connections, given the setting (0: 100000),
// with a reserve of descriptors left for backends, logs and files; and connections over that cap
// held at once while their refusals go out, from the reserve.
struct ConnCaps {
  int64_t open = 1;
  int64_t turnaways = 64;
};
ConnCaps ConnCapsFor(int64_t max_open_conns);

}  // namespace velk::framework::httpserver
