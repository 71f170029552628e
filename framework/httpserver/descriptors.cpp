/*
 * Lifts the process's open-descriptor limit and derives connection caps from whatever limit is
 * then in force, so a raise counts only for caps computed after it.
 */
#include "framework/httpserver/descriptors.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>

namespace velk::framework::httpserver {

int64_t RaiseDescriptorLimit() {
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  if (rl.rlim_cur != rl.rlim_max) {
    struct rlimit raised = rl;
    raised.rlim_cur = rl.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0 && rl.rlim_max == RLIM_INFINITY) {
      // An unlimited hard limit still stops at the most a process may open.
      rlim_t most = 0;
      // The comparison keeps this fallback from lowering a soft limit already above nr_open.
      if (std::ifstream("/proc/sys/fs/nr_open") >> most && most > rl.rlim_cur) {
        raised.rlim_cur = most;
        setrlimit(RLIMIT_NOFILE, &raised);
      }
    }
    // Read back because either setrlimit may have failed, leaving the old limit.
    getrlimit(RLIMIT_NOFILE, &rl);
  }
  return rl.rlim_cur == RLIM_INFINITY ? 0 : static_cast<int64_t>(rl.rlim_cur);
}

ConnCaps ConnCapsFor(int64_t max_open_conns) {
  ConnCaps caps;
  caps.open = max_open_conns > 0 ? max_open_conns : 100000;
  struct rlimit rl {};
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    // Keep descriptors for backends, logs and files.
    const int64_t reserve = std::min<int64_t>(256, static_cast<int64_t>(rl.rlim_cur) / 4);
    // A soft limit of 1024 reserves 256, so open is at most 768 and turnaways 64; a limit of 8
    // reserves 2, giving 6 and, by the clamp, 1.
    caps.open = std::min<int64_t>(caps.open, std::max<int64_t>(1, static_cast<int64_t>(rl.rlim_cur) - reserve));
    caps.turnaways = std::clamp<int64_t>(reserve / 4, 1, 64);
  }
  return caps;
}

}  // namespace velk::framework::httpserver
