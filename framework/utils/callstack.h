#pragma once
// Reports for caught crashes of pool tasks and the number of the running task.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velk::framework::utils {

// "found panic:\n\t<what>\ncallstack:\n" then, per frame starting `skip` frames up,
// "[ %-2d]\t<file>:<line> (0x<pc>)\n" and, when the source line can be read,
// "\t\t\t<function>: <source line trimmed>\n". Frames are numbered by depth from this function
// minus 2.
std::string GetCallstack(std::string_view what, int skip);

// The number of the running task: the pool sets it while a task runs; other threads get a
// number of their own, drawn once per thread. (number, false) never happens for a live thread,
// but callers keep the pair form.
std::pair<uint64_t, bool> GetCoroutineId();
// Used by the pool around each task; 0 restores the thread's own number.
void SetCurrentTaskId(uint64_t id);

}  // namespace velk::framework::utils
