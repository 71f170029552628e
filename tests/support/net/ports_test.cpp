// The ports tests start servers on, and the check that a server answering there is the test's own.
#include "tests/support/net/ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using velk::testing::ListenersOn;
using velk::testing::ReservePort;
using velk::testing::Start;
using velk::testing::WaitListening;
using namespace std::chrono_literals;

// A socket listening on 127.0.0.1:port, shared with other processes of this user when `share`.
int Listen(int port, bool share) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  if (share) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A child that listens on `port` (or, with port 0, does nothing) until it is killed.
pid_t Child(int port, bool share) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (port != 0 && Listen(port, share) < 0) ::_exit(3);
    ::pause();
    ::_exit(0);
  }
  return pid;
}

void End(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The kernel never hands a reserved port to a socket bound to port 0, and no two test processes
// reserve the same one, so a server may bind it seconds later, or again after a restart.
TEST(ReservedPorts, AreOutsideTheKernelsPicksAndNeverShared) {
  int low = 0, high = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  ASSERT_GT(high, low);

  // The other process holds its ports (its reservations end with it) until this one has all of its own.
  int out[2], done[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t other = ::fork();
  if (other == 0) {
    ::close(out[0]);
    ::close(done[1]);
    for (int i = 0; i < 200; ++i) {
      const int p = ReservePort();
      if (::write(out[1], &p, sizeof p) != sizeof p) ::_exit(1);
    }
    ::close(out[1]);
    char c;
    (void)::read(done[0], &c, 1);
    ::_exit(0);
  }
  ::close(out[1]);
  ::close(done[0]);
  std::set<int> mine;
  for (int i = 0; i < 200; ++i) mine.insert(ReservePort());
  EXPECT_EQ(mine.size(), 200u) << "a port reserved twice in one process";
  int p = 0, theirs = 0;
  while (::read(out[0], &p, sizeof p) == sizeof p) {
    ++theirs;
    EXPECT_EQ(mine.count(p), 0u) << "port " << p << " reserved by two processes";
  }
  ::close(out[0]);
  ::close(done[1]);
  int status = 0;
  ::waitpid(other, &status, 0);
  EXPECT_EQ(theirs, 200);
  for (int port : mine) {
    EXPECT_TRUE(port < low || port > high) << port << " lies in the ephemeral range " << low << "-" << high;
    EXPECT_EQ(ListenersOn(port, ::getpid()).all, 0) << port;
  }
  for (int i = 0; i < 1000; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    EXPECT_EQ(mine.count(ntohs(a.sin_port)), 0u) << "the kernel picked reserved port " << ntohs(a.sin_port);
  }
}

// A server counts as started only when its own process listens on the port and no other does:
// another process sharing the port (SO_REUSEPORT) or holding it is reported, as is a server that
// ended first.
TEST(WaitListening, TellsTheProcessesOwnListenerFromAnothers) {
  const int port = ReservePort();
  const pid_t alone = Child(port, true);
  EXPECT_EQ(WaitListening(alone, port, 20s).start, Start::kListening);
  const auto l = ListenersOn(port, alone);
  EXPECT_EQ(l.all, 1);
  EXPECT_EQ(l.of_pid, 1);

  // A second server joins the port: for it, and for the first, the port is no longer theirs alone.
  const pid_t second = Child(port, true);
  // The port is another's for the second at once; the first sees the second once it listens.
  EXPECT_EQ(WaitListening(second, port, 20s).start, Start::kTaken);
  for (auto until = std::chrono::steady_clock::now() + 20s;
       ListenersOn(port, second).of_pid == 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(ListenersOn(port, second).of_pid, 1);
  EXPECT_EQ(WaitListening(alone, port, 20s).start, Start::kTaken);
  End(second);
  End(alone);

  // Another process holds the port: a server that cannot bind it ends, and that is what is said.
  const pid_t squatter = Child(port, false);
  ASSERT_EQ(WaitListening(squatter, port, 20s).start, Start::kListening);
  const pid_t late = Child(port, false);
  auto out = WaitListening(late, port, 20s);
  EXPECT_TRUE(out.start == Start::kExited || out.start == Start::kTaken) << static_cast<int>(out.start);
  if (out.start == Start::kExited) {
    EXPECT_TRUE(WIFEXITED(out.status) && WEXITSTATUS(out.status) == 3) << out.status;
  } else {
    End(late);
  }
  End(squatter);

  // One that never listens is waited for only as long as asked.
  const pid_t idle = Child(0, false);
  EXPECT_EQ(WaitListening(idle, port, 200ms).start, Start::kTimedOut);
  End(idle);
}

}  // namespace
