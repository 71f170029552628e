/*
 * Walks the current stack through libbacktrace and turns it into a text report, adding the source
 * line of a frame when its file can be read. Collect fills a vector of frames, and GetCallstack
 * formats them while one process-wide SourceLines supplies the lines under its own lock.
 * Separately, two thread-local numbers give the caller an identity: the task id while it is
 * nonzero, otherwise the thread's number.
 */
#include "framework/utils/callstack.h"

#include <backtrace.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace velk::framework::utils {
namespace {

// Source files read for crash reports: at most 50, each kept 60 s, least recently used first out.
class SourceLines {
 public:
  bool Line(const std::string& path, int line, std::string& out) {
    if (line < 1) return false;
    std::lock_guard lk(mu_);
    auto now = std::chrono::steady_clock::now();
    auto it = map_.find(path);
    // Age counts from loading, not from last use, so a file in constant use is still read again
    // after 60 seconds.
    if (it != map_.end() && now - it->second->loaded > std::chrono::seconds(60)) {
      lru_.erase(it->second);
      map_.erase(it);
      it = map_.end();
    }
    if (it == map_.end()) {
      std::ifstream in(path);
      // A failed open leaves no entry, so the next request tries the file again.
      if (!in) return false;
      Entry e{path, now, {}};
      std::string l;
      while (std::getline(in, l)) e.lines.push_back(l);
      lru_.push_front(std::move(e));
      map_[path] = lru_.begin();
      if (lru_.size() > 50) {
        // The map entry goes first because its key is read from the list entry that pop_back
        // destroys.
        map_.erase(lru_.back().path);
        lru_.pop_back();
      }
      it = map_.find(path);
    } else {
      // Splicing moves the node without invalidating the iterator held in map_.
      lru_.splice(lru_.begin(), lru_, it->second);
    }
    const auto& lines = it->second->lines;
    if (static_cast<size_t>(line) > lines.size()) return false;
    out = lines[static_cast<size_t>(line) - 1];
    return true;
  }

 private:
  struct Entry {
    std::string path;
    std::chrono::steady_clock::time_point loaded;
    std::vector<std::string> lines;
  };
  std::mutex mu_;
  std::list<Entry> lru_;
  std::unordered_map<std::string, std::list<Entry>::iterator> map_;
};

SourceLines& Sources() {
  static SourceLines s;
  return s;
}

struct Frame {
  uintptr_t pc;
  std::string file;
  int line;
  std::string function;
};

int Collect(void* data, uintptr_t pc, const char* file, int line, const char* fn) {
  auto* frames = static_cast<std::vector<Frame>*>(data);
  frames->push_back({pc, file ? file : "?", line, fn ? fn : "?"});
  // A nonzero return makes libbacktrace stop, which caps a report at 64 frames.
  return frames->size() >= 64 ? 1 : 0;
}
void Ignore(void*, const char*, int) {}

backtrace_state* State() {
  static backtrace_state* st = backtrace_create_state(nullptr, 1, Ignore, nullptr);
  return st;
}

std::string Trim(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::atomic<uint64_t> g_next_thread_number{1};
thread_local uint64_t t_thread_number = 0;
thread_local uint64_t t_task_id = 0;

}  // namespace

std::string GetCallstack(std::string_view what, int skip) {
  std::string out = fmt::format("found panic:\n\t{}\ncallstack:\n", what);
  std::vector<Frame> frames;
  // Frame 0 of the collected list is this function.
  backtrace_full(State(), 0, Collect, Ignore, &frames);
  for (size_t i = static_cast<size_t>(skip < 0 ? 0 : skip); i < frames.size(); ++i) {
    const Frame& f = frames[i];
    // With skip 2 the first frame printed has i = 2 and is numbered 0.
    out += fmt::format("[ {:<2}]\t{}:{} (0x{:x})\n", static_cast<int>(i) - 2, f.file, f.line, f.pc);
    std::string src;
    if (Sources().Line(f.file, f.line, src)) out += fmt::format("\t\t\t{}: {}\n", f.function, Trim(src));
  }
  return out;
}

std::pair<uint64_t, bool> GetCoroutineId() {
  if (t_task_id != 0) return {t_task_id, true};
  // Numbers start at 1, leaving 0 to mean that none has been drawn yet.
  if (t_thread_number == 0) t_thread_number = g_next_thread_number.fetch_add(1);
  return {t_thread_number, true};
}

void SetCurrentTaskId(uint64_t id) { t_task_id = id; }

}  // namespace velk::framework::utils
