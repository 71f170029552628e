#pragma once
// Commits in doubt: a COMMIT sent whose answer never came (cut at the deadline, the connection
// lost meanwhile) may still take effect on the server, late. Work that must follow a write's
// final outcome (lifting its cache fence) waits until the server's session that ran it has ended,
// which the pool brings about in the background. Where the server can no longer be told to be the
// one that ran the session (see detail::Settler), that work never runs: a fence then lapses.
#include <cstdint>
#include <functional>

namespace velk::framework::database {

// A mark of the commits in doubt this thread has met so far.
uint64_t DoubtMark();

// `fn` itself when no commit this thread ran since `mark` is in doubt; otherwise a function that
// runs `fn` once each of those has settled (at once if they have by the time it is called, else
// on the thread that settles the last of them), or never when one of them can no longer settle.
// Called on the thread that ran the commits.
std::function<void()> AfterDoubts(uint64_t mark, std::function<void()> fn);

}  // namespace velk::framework::database
