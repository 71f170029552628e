/*
 * Checks the logger from single JSON lines up to descriptors that block or fill up. The earlier
 * tests write to a memory sink and parse its lines back, to check nesting, levels, and the cutting
 * of long values. The later ones write to real files, pipes and sockets and account for every
 * line: it arrives whole, or it is counted as dropped. The default logger, the file size limit and
 * a signal handler are process-wide, so tests that change them save the old value and put it back.
 */
#include "framework/logger/logger.h"

#include <gtest/gtest.h>

namespace lg = velk::framework::logger;

namespace {
struct SelfRendering : lg::LogValuer {
  // Returning a group makes the value appear as a nested object under the attribute's key.
  lg::Value LogValue() const override { return lg::Value::Group({lg::String("a", "1"), lg::Int("b", 2)}); }
};
}  // namespace

TEST(Logger, OneJsonObjectPerLineWithGroupsAndValuers) {
  auto sink = std::make_shared<lg::MemorySink>();
  lg::Logger l(sink, lg::Level::Debug);
  // Order matters: an attribute bound before WithGroup stays at the top level, while those given
  // in the later call go inside "g".
  auto sub = l.With({lg::String("method", "Create")}).WithGroup("g");
  sub.Warn("hello", {lg::Int("n", 3), lg::Any("cost", std::make_shared<SelfRendering>())});
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  const auto& s = lines[0];
  // Matches from the level onward, because the time before it changes with every run.
  EXPECT_NE(s.find("\"level\":\"WARN\",\"msg\":\"hello\",\"method\":\"Create\",\"g\":{\"n\":3,\"cost\":{\"a\":\"1\",\"b\":2}}}"),
            std::string::npos)
      << s;
}

TEST(Logger, LevelFilterAndNames) {
  auto sink = std::make_shared<lg::MemorySink>();
  lg::Logger l(sink, lg::Level::Info);
  l.Debug("hidden");
  l.Error("shown", {lg::Caller()});
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The path is shortened to the last directory and the file name; the match stops at the colon so
  // that moving code does not break it.
  EXPECT_NE(lines[0].find("\"caller\":\"logger/logger_test.cpp:"), std::string::npos) << lines[0];
  lg::Level lv;
  ASSERT_TRUE(lg::LevelFromName("warn", lv));
  EXPECT_EQ(static_cast<int>(lv), 4);
  EXPECT_FALSE(lg::LevelFromName("verbose", lv));
}

#include <boost/json.hpp>

#include "framework/logger/cut.h"
#include "framework/logger/operation_log.h"

namespace {

// On a broken line this records a failure and returns an empty object, so callers can go on or
// stop by testing for empty.
boost::json::object ParseLine(const std::string& line) {
  boost::system::error_code ec;
  auto v = boost::json::parse(line, ec);
  EXPECT_FALSE(ec) << line.substr(0, 200);
  return ec || !v.is_object() ? boost::json::object{} : v.as_object();
}

// Strings come back without quotes and other values as JSON text, so the number 3 reads as "3". A
// missing key gives a marker instead of an exception, which makes a failed comparison readable.
std::string Field(const boost::json::object& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return "<absent>";
  return it->value().is_string() ? std::string(it->value().as_string()) : boost::json::serialize(it->value());
}

// ListJson(2) gives ["id-0","id-1"]; the expected prefixes below rely on this form.
std::string ListJson(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) s += (i ? ",\"" : "\"") + std::string("id-") + std::to_string(i) + "\"";
  return s + "]";
}

}  // namespace

// Applies to the message as well as to attributes: whatever is cut keeps its beginning and ends
// with the original size. The line must still parse, so a raw JSON value can't simply be broken
// off in the middle.
TEST(Logger, CopiedValuesAreCutAndSayTheirLength) {
  const std::string big(300000, 'x');
  const std::string list = ListJson(6000);
  std::vector<lg::Attr> many;
  for (int i = 0; i < 2000; ++i) many.push_back(lg::String("k" + std::to_string(i), "value"));
  struct Case {
    const char* name;
    std::string msg;
    lg::Attr attr;
    size_t full;  // 0: not cut
  };
  const std::vector<Case> cases = {
      {"short string", "m", lg::String("v", "abc"), 0},
      {"big string", "m", lg::String("v", big), big.size()},
      {"big raw json", "m", lg::Raw("v", list), list.size()},
      {"big group", "m", lg::Group("v", many), 0},
      {"big message", "failed, dto:" + big, lg::String("v", "abc"), 0},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<lg::MemorySink>();
    lg::Logger l(sink, lg::Level::Debug);
    l.Error(c.msg, {c.attr});
    auto lines = sink->Lines();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    // Bounds the whole line, not just one value, so a group of 2000 short members is held back
    // too.
    EXPECT_LT(lines[0].size(), 2 * lg::kMaxValueBytes) << c.name;
    auto o = ParseLine(lines[0]);
    const std::string v = Field(o, "v");
    if (c.full != 0) {
      EXPECT_NE(v.find("...(cut, " + std::to_string(c.full) + " bytes)"), std::string::npos) << c.name << ": " << v.substr(v.size() - 40);
    }
    const std::string name = c.name;
    if (name == "short string") {
      EXPECT_EQ(v, "abc");
    }
    if (name == "big group") {
      // The rendered size of the group is not worked out here, so only the presence of the marker
      // is checked.
      EXPECT_NE(v.find("...(cut, "), std::string::npos);
    }
    if (name == "big message") {
      const std::string m = Field(o, "msg");
      EXPECT_EQ(m.rfind("failed, dto:xxx", 0), 0u);
      EXPECT_NE(m.find("...(cut, " + std::to_string(c.msg.size()) + " bytes)"), std::string::npos);
    }
  }
}

// Characters start at offsets 2, 5, 8 and so on; one starts at 4094 and covers 4094 to 4096, so a
// plain cut after 4096 bytes would keep two of its three bytes. The full size is 2 + 3000 * 3 =
// 9002.
TEST(Logger, CutNeverSplitsAUtf8Sequence) {
  // Two ASCII bytes, then three-byte characters: byte 4096 is inside one.
  std::string text = "ab";
  for (int i = 0; i < 3000; ++i) text += "\xe4\xb8\xad";
  auto sink = std::make_shared<lg::MemorySink>();
  lg::Logger l(sink, lg::Level::Info);
  l.Info("m", {lg::String("v", text)});
  // Parsing is part of the check, since Boost.JSON rejects invalid UTF-8 by default.
  const std::string v = Field(ParseLine(sink->Lines().at(0)), "v");
  EXPECT_EQ(v.find("\xef\xbf\xbd"), std::string::npos) << "a replacement character means a split sequence";
  EXPECT_NE(v.find("...(cut, 9002 bytes)"), std::string::npos);
}

// A list bound to a logger, then one line per element: the list is written once.
TEST(Logger, ABoundListIsWrittenInFullOnceThenShort) {
  const std::string list = ListJson(3000);
  auto sink = std::make_shared<lg::MemorySink>();
  lg::Logger l(sink, lg::Level::Debug);
  auto op = l.With({lg::String("method", "BatchDelete"), lg::Raw("ids", list)});
  for (int i = 0; i < 100; ++i) {
    // A logger derived per element shares what the bound list has already written.
    auto per = i % 2 ? op : op.With({lg::Int("i", i)});
    // Even rounds use a derived logger and odd ones the parent. The first full copy is therefore
    // written by a derived logger, and the parent must already be short in round 1, so the record
    // of what was written is shared in both directions.
    per.Error("delete failed, id:id-" + std::to_string(i));
  }
  auto lines = sink->Lines();
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_NE(Field(ParseLine(lines[0]), "ids").find("...(cut, " + std::to_string(list.size()) + " bytes)"),
            std::string::npos);
  // The first line goes beyond the per-value limit in total, which shows that the list got the
  // larger allowance there.
  EXPECT_GT(lines[0].size(), lg::kMaxValueBytes);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LT(lines[i].size(), 2 * lg::kRepeatedValueBytes + 200) << lines[i];
    auto o = ParseLine(lines[i]);
    EXPECT_EQ(Field(o, "method"), "BatchDelete");
    // The short copy still starts at the head of the list, so a reader can match it to the full
    // one.
    EXPECT_EQ(Field(o, "ids").rfind("[\"id-0\",\"id-1\"", 0), 0u) << lines[i];
  }
}

TEST(OperationLog, LongFieldsAreWrittenInFullOnlyOnTheFirstLine) {
  auto sink = std::make_shared<lg::MemorySink>();
  auto saved = lg::Default();
  // The operation log is given no logger and writes through the default one, so the memory sink
  // must be in place before it is constructed.
  lg::SetDefault(lg::Logger(sink, lg::Level::Debug));
  const std::string list = ListJson(3000);
  {
    velk::Context ctx;
    lg::OperationLog log(ctx, "BatchDeleteApplication", {lg::Raw("ids", list), lg::String("user", "7")});
    for (int i = 0; i < 50; ++i) log.Error("invoke DeleteApplication failed, id:id-" + std::to_string(i));
  }
  lg::SetDefault(saved);
  auto lines = sink->Lines();
  // Counted after the operation log has been destroyed: with Debug enabled, exactly 50 lines also
  // means that neither its creation nor its end writes one.
  ASSERT_EQ(lines.size(), 50u);
  EXPECT_GT(lines[0].size(), lg::kMaxValueBytes);
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LT(lines[i].size(), 2 * lg::kRepeatedValueBytes + 300) << lines[i];
    auto o = ParseLine(lines[i]);
    // Short fields are repeated unchanged on every line; only the long list shrinks.
    EXPECT_EQ(Field(o, "user"), "7");
    EXPECT_NE(Field(o, "ids").find("...(cut, " + std::to_string(list.size()) + " bytes)"), std::string::npos);
  }
}

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

namespace {

// What a line carries so that its own copy can be recognised: who wrote it, which of its lines it
// is, and fill text whose length and bytes follow from both.
std::string Fill(int thread, int i) {
  // Lengths run from 50 to 3949. Fill(0, 0) is 50 times 'a'; for Fill(0, 1), 104729 % 3900 = 3329,
  // so it is 3379 times 'b'. The checker can rebuild the expected text from the two numbers alone.
  const size_t n = 50 + static_cast<size_t>((thread * 7919 + i * 104729) % 3900);
  return std::string(n, static_cast<char>('a' + (thread + i) % 26));
}

// A value that logs a line of its own while it is being written.
struct Chatty : lg::LogValuer {
  explicit Chatty(lg::Logger l) : log(std::move(l)) {}
  lg::Value LogValue() const override {
    // Logs through the same sink from inside the rendering of another line. A sink lock held while
    // values are rendered would deadlock here, and a shared line buffer would mix the two lines.
    log.Info("rendering", {lg::String("inner", std::string(3000, 'q'))});
    return lg::Value::Str("rendered");
  }
  lg::Logger log;
};

}  // namespace

// Threads writing at once, to a file and to a pipe, with lines from 150 bytes to well past what a
// pipe keeps whole (PIPE_BUF) and a value that logs while it is written: every line arrives once,
// whole, as the one JSON object it was, and a line is in the file as soon as its call returns.
TEST(FileDescriptorSink, LinesWrittenAtOnceStayWholeAndNoneIsLost) {
  constexpr int kThreads = 8;
  constexpr int kLines = 250;
  struct Case {
    const char* name;
    bool pipe;
  };
  for (const Case c : {Case{"file", false}, Case{"pipe", true}}) {
    SCOPED_TRACE(c.name);
    int write_fd = -1;
    int read_fd = -1;
    std::string path;
    if (c.pipe) {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      read_fd = fds[0];
      write_fd = fds[1];
    } else {
      // mkstemp writes the chosen name into this array, so it can't be a string literal.
      char tmpl[] = "/tmp/logger_sink_XXXXXX";
      write_fd = mkstemp(tmpl);
      ASSERT_GE(write_fd, 0);
      path = tmpl;
      // A separate open gives the reader its own descriptor, and pread leaves file offsets alone,
      // so checking never disturbs where the sink writes.
      read_fd = open(tmpl, O_RDONLY);
      ASSERT_GE(read_fd, 0);
    }
    std::string got;
    std::thread reader;
    if (c.pipe) {
      // The pipe has to be emptied while the writers run, or they would fill it and wait. The loop
      // ends when read returns 0, once no write end is open.
      reader = std::thread([&] {
        char buf[65536];
        for (ssize_t n; (n = read(read_fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
      });
    }
    {
      // However far the reader falls behind on a loaded machine, no line is dropped.
      lg::Logger log(lg::FileDescriptorSink(write_fd, std::chrono::minutes(1)), lg::Level::Debug);
      if (!c.pipe) {
        log.Info("first");
        char buf[256];
        const ssize_t n = pread(read_fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << "the line is not in the file when the call returns";
        // The searched text is 15 bytes long, so finding it at n - 15 means it ends the file,
        // newline included.
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)).find("\"msg\":\"first\"}\n"), static_cast<size_t>(n) - 15);
      }
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          auto mine = log.With({lg::Int("t", t)});
          for (int i = 0; i < kLines; ++i) {
            std::vector<lg::Attr> attrs{lg::Int("i", i), lg::String("fill", Fill(t, i))};
            if (i % 3 == 0) attrs.push_back(lg::String("more", Fill(t + 1, i)));
            // Holds for i = 7, 57, 107, 157 and 207, five times per thread, which gives the 40
            // "rendering" lines expected at the end.
            if (i % 50 == 7) attrs.push_back(lg::Any("chatty", std::make_shared<Chatty>(mine)));
            mine.Warn("line", std::move(attrs));
          }
        });
      }
      for (auto& th : threads) th.join();
    }
    // Must come after the logger's block and before the join: the reader thread sees the end of
    // the pipe only when the write side is closed.
    close(write_fd);
    if (c.pipe) {
      reader.join();
    } else {
      // Uses the number of bytes already collected as the next offset, until nothing is left.
      for (char buf[65536]; ;) {
        const ssize_t n = pread(read_fd, buf, sizeof buf, static_cast<off_t>(got.size()));
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
      }
      unlink(path.c_str());
    }
    close(read_fd);

    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), '\n');
    std::set<std::pair<int, int>> seen;
    size_t long_lines = 0;
    size_t rendering = 0;
    size_t start = 0;
    for (size_t end; (end = got.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = got.substr(start, end - start);
      // Writes above PIPE_BUF may be interleaved by the kernel, so these are the lines that depend
      // on the sink keeping writers apart.
      if (line.size() > PIPE_BUF) ++long_lines;
      auto o = ParseLine(line);
      ASSERT_FALSE(o.empty()) << "broken line: " << line.substr(0, 300);
      const std::string msg = Field(o, "msg");
      if (msg == "first") continue;
      if (msg == "rendering") {
        EXPECT_EQ(Field(o, "inner"), std::string(3000, 'q'));
        ++rendering;
        continue;
      }
      ASSERT_EQ(msg, "line") << line.substr(0, 300);
      const int t = std::atoi(Field(o, "t").c_str());
      const int i = std::atoi(Field(o, "i").c_str());
      EXPECT_EQ(Field(o, "fill"), Fill(t, i));
      if (i % 3 == 0) { EXPECT_EQ(Field(o, "more"), Fill(t + 1, i)); }
      if (i % 50 == 7) { EXPECT_EQ(Field(o, "chatty"), "rendered"); }
      // Together with the size check below, this proves each of the 2000 pairs arrived exactly
      // once.
      EXPECT_TRUE(seen.emplace(t, i).second) << "line written twice: " << t << "/" << i;
    }
    // After the loop, start is just past the last newline, so any difference is an unfinished
    // line.
    EXPECT_EQ(start, got.size()) << "text after the last newline";
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
    EXPECT_EQ(rendering, static_cast<size_t>(kThreads * (kLines / 50)));
    EXPECT_GT(long_lines, static_cast<size_t>(kThreads * kLines / 10)) << "the case must write lines a pipe may split";
  }
}

// A thread that already logged through the default logger writes to the new one once it is replaced.
TEST(Logger, ADefaultReplacedOnOneThreadIsWhatOtherThreadsLogTo) {
  auto saved = lg::Default();
  auto first = std::make_shared<lg::MemorySink>();
  auto second = std::make_shared<lg::MemorySink>();
  lg::SetDefault(lg::Logger(first, lg::Level::Info));
  std::mutex mu;
  std::condition_variable cv;
  // Drives the two threads in turn: 1 means the other thread has logged once, 2 means the default
  // has been replaced.
  int step = 0;
  std::thread other([&] {
    // Makes this thread use the default before it changes; a copy cached per thread would send the
    // later lines to the old sink.
    lg::Default().Info("before");
    {
      std::unique_lock lk(mu);
      step = 1;
      cv.notify_all();
      cv.wait(lk, [&] { return step == 2; });
    }
    lg::Default().Info("after");
    lg::Logger().Info("after, by a logger made with the default");
  });
  {
    std::unique_lock lk(mu);
    // The predicate covers the case where the other thread signalled before this wait began.
    cv.wait(lk, [&] { return step == 1; });
    lg::SetDefault(lg::Logger(second, lg::Level::Info));
    step = 2;
    cv.notify_all();
  }
  other.join();
  // Restored only after the other thread has finished, so none of its lines can reach the saved
  // logger.
  lg::SetDefault(saved);
  ASSERT_EQ(first->Lines().size(), 1u);
  EXPECT_NE(first->Lines()[0].find("\"msg\":\"before\""), std::string::npos);
  ASSERT_EQ(second->Lines().size(), 2u);
  EXPECT_NE(second->Lines()[0].find("\"msg\":\"after\""), std::string::npos);
}

namespace {

// Everything the descriptor holds now, without waiting.
std::string Drain(int fd) {
  std::string got;
  // Non-blocking mode makes read fail once the descriptor is empty instead of waiting. The old
  // flags are put back afterwards. The write end of a pipe or socket pair has flags of its own and
  // is not affected.
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  fcntl(fd, F_SETFL, flags);
  return got;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  // Keeps an unfinished tail as a line of its own, so that a cut write shows up as a parse failure
  // instead of vanishing.
  if (start != text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

// A pipe or socket whose reader stopped: writing goes on, each line waiting at most the sink's wait
// and the later ones not at all, and lines that found no room are dropped. When the reader is back,
// the next line is preceded by one that counts them, so that kept and counted lines add up. The
// descriptor the sink was given (shared with other processes) keeps blocking.
TEST(FileDescriptorSink, AStalledReaderCostsLinesNotTime) {
  for (const bool socket : {false, true}) {
    SCOPED_TRACE(socket ? "socket" : "pipe");
    int fds[2];
    if (socket) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    } else {
      ASSERT_EQ(pipe(fds), 0);
      // Shrinks the pipe so that it fills after a few lines.
      fcntl(fds[1], F_SETPIPE_SZ, 4096);
    }
    const int read_fd = fds[0], write_fd = fds[1];
    auto sink = lg::FileDescriptorSink(write_fd, std::chrono::milliseconds(200));
    // O_NONBLOCK belongs to the open file and is seen by every process sharing it, so the sink has
    // to limit its waiting without setting it here.
    EXPECT_EQ(fcntl(write_fd, F_GETFL) & O_NONBLOCK, 0);
    lg::Logger log(sink, lg::Level::Info);

    constexpr int kLines = 3000;
    const std::string fill(180, 'f');
    auto writing = std::async(std::launch::async, [&] {
      for (int i = 0; i < kLines; ++i) log.Info("stalled", {lg::Int("i", i), lg::String("fill", fill)});
    });
    // If each of the 3000 lines waited its 200 ms, writing would take 600 seconds; finishing
    // within 20 shows that later lines give up at once.
    const bool done = writing.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(done) << "writing to a reader that stopped did not return";
    // Nobody reads until writing is done. If it did not finish in time, draining here frees the
    // writer, because the future's destructor would otherwise block on it.
    std::string got;
    while (writing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) got += Drain(read_fd);
    got += Drain(read_fd);

    // The pipe now has room again, so this call should first write the count of dropped lines and
    // then its own line.
    log.Info("back");
    got += Drain(read_fd);
    close(write_fd);
    close(read_fd);

    int kept = 0, back = 0;
    int64_t counted = 0;
    std::vector<std::string> order;
    for (const auto& line : SplitLines(got)) {
      auto o = ParseLine(line);
      ASSERT_FALSE(o.empty()) << line.substr(0, 300);
      const std::string msg = Field(o, "msg");
      order.push_back(msg);
      if (msg == "stalled") ++kept;
      else if (msg == "back") ++back;
      else if (msg == "log lines dropped") counted += std::atoll(Field(o, "count").c_str());
      else ADD_FAILURE() << line;
    }
    // After a timeout the reader did read along, so the counts below would say nothing.
    if (!done) continue;
    EXPECT_LT(kept, kLines / 2) << "the reader never stopped";
    EXPECT_EQ(back, 1);
    // Each line is either kept or counted, never both; "back" is tallied separately.
    EXPECT_EQ(kept + counted, kLines);
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[order.size() - 2], "log lines dropped");
    EXPECT_EQ(order.back(), "back");
  }
}

// A file that takes part of a line and then no more (a full disk; here the file size limit): the
// cut line gets its newline before anything else is written, so no later line is glued to it, and
// the lines lost are counted once the file takes lines again.
TEST(FileDescriptorSink, ALineCutShortIsEndedBeforeTheNextOne) {
  char tmpl[] = "/tmp/logger_cut_XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default; when it is
  // ignored, the write fails with an error the sink can handle.
  auto* old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  lg::Logger log(lg::FileDescriptorSink(fd), lg::Level::Info);
  const std::string fill(300, 'f');
  log.Info("before", {lg::String("fill", fill)});
  // The offset after one line gives that line's length, from which the limit is computed.
  const off_t first = lseek(fd, 0, SEEK_CUR);
  ASSERT_GT(first, 0);
  rlimit limit = saved;
  // For a first line of 400 bytes the limit would be 600, leaving 200 for the next one. Only the
  // soft limit is lowered, so it can be raised again without privileges.
  limit.rlim_cur = static_cast<rlim_t>(first + first / 2);  // room for half of the next line
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  // The first of these is cut partway and the other two find no room at all, yet all three count
  // as lost.
  for (int i = 0; i < 3; ++i) log.Info("full", {lg::Int("i", i), lg::String("fill", fill)});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, old_handler);
  log.Info("after");

  std::string got;
  char buf[8192];
  for (ssize_t n; (n = pread(fd, buf, sizeof buf, static_cast<off_t>(got.size()))) > 0;)
    got.append(buf, static_cast<size_t>(n));
  close(fd);
  unlink(tmpl);

  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), '\n');
  const auto lines = SplitLines(got);
  // The four are the whole first line, the cut one, the notice and the last line.
  ASSERT_EQ(lines.size(), 4u) << got;
  EXPECT_EQ(Field(ParseLine(lines[0]), "msg"), "before");
  EXPECT_EQ(lines[1].rfind("{\"time\":", 0), 0u);
  EXPECT_EQ(lines[1].find("{\"time\":", 1), std::string::npos) << "a line glued to the cut one: " << lines[1];
  // The fill comes last in the line, so the cut falls inside it and the message and number before
  // it survive.
  EXPECT_NE(lines[1].find("\"msg\":\"full\",\"i\":0,"), std::string::npos) << lines[1];
  auto notice = ParseLine(lines[2]);
  EXPECT_EQ(Field(notice, "msg"), "log lines dropped");
  EXPECT_EQ(Field(notice, "count"), "3");
  EXPECT_EQ(Field(ParseLine(lines[3]), "msg"), "after");
}
