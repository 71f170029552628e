#pragma once
// What the C allocator keeps after a burst of work. glibc gives each thread that meets contention
// an arena of its own (up to eight per core) and keeps freed memory inside its arenas: after many
// handler threads each held large request bodies, the process keeps hundreds of MB it no longer
// uses. The server bounds the arenas and hands free memory back once it has gone idle.
#include <chrono>
#include <memory>
#include <thread>

namespace velk::framework::utils {

// The server's arena count: handler threads mostly wait on the database and the backends, so a
// few arenas (with glibc's per-thread caches in front) keep contention low.
inline constexpr int kServerArenas = 4;

// Call before any thread starts: at most `arenas` arenas, and large blocks (answers of a few
// hundred KB, request bodies) kept inside the arenas instead of mapped on their own or handed back
// to the kernel as soon as they are freed: otherwise each large answer faults its pages in anew,
// a tenth of the CPU of a 1,000-row list. Mapping them on their own would return them at once, but
// made a storm of 1 MB bodies two to three times slower. The idle trim below returns what the
// arenas keep once the burst is over.
void BoundAllocator(int arenas);

// Hands the allocator's free memory back to the system (malloc_trim) when the process has gone
// idle after work: wakes every `period`, and trims when the last period used less than a tenth of
// a core after one that used more. Stops when destroyed.
class IdleMemoryTrimmer {
 public:
  explicit IdleMemoryTrimmer(std::chrono::milliseconds period = std::chrono::seconds(10));
  ~IdleMemoryTrimmer();
  IdleMemoryTrimmer(const IdleMemoryTrimmer&) = delete;
  IdleMemoryTrimmer& operator=(const IdleMemoryTrimmer&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace velk::framework::utils
