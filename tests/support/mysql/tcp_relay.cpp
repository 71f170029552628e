/*
 * Forwards TCP connections from a loopback port to a target address, and lets a test pause, delay,
 * hold, rewrite or reset what passes. One thread runs Loop and owns the open pairs: each turn
 * takes over the requested settings, polls, reads both sides into buffers, edits or holds these
 * and writes them on. The other public calls run on the caller's thread; most leave a request in
 * shared members and write to a pipe that ends the poll. Cut and the two hold calls also wait for
 * the loop to take their request. If construction fails, no thread starts.
 */
#include "tests/support/mysql/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>

namespace velk::test::mysql {

namespace {

// At this size Loop stops reading the side that fills the buffer, so TCP itself slows the sender.
// Drain checks after appending, so a buffer can reach 1048575 + 16384 = 1064959 bytes.
constexpr size_t kMaxBuffered = 1 << 20;

void NonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// Reads what is there into `out` (or drops it); false on end of stream or error.
bool Drain(int fd, std::string* out) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      if (out) out->append(buf, static_cast<size_t>(n));
      if (out && out->size() >= kMaxBuffered) return true;
      continue;
    }
    if (n == 0) return false;
    // An empty socket or an interrupted call is no failure: poll reports the socket again when
    // there is more.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

// Writes what it can of `data`; false on error.
bool Flush(int fd, std::string& data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error here instead of a SIGPIPE that
    // would end the test process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.erase(0, static_cast<size_t>(n));
      continue;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
  }
  return true;
}

// The IPv4 address of host:port.
bool Resolve(const std::string& host, uint16_t port, sockaddr_in& out) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res) return false;
  std::memcpy(&out, res->ai_addr, sizeof out);
  ::freeaddrinfo(res);
  return true;
}

}  // namespace

TcpRelay::TcpRelay(const std::string& host, uint16_t port) {
  if (!Resolve(host, port, target_)) return;

  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the system picks a free one, and getsockname reads it back for
  // port_.
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 512) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe(wake_) != 0) {
    ::close(fd);
    return;
  }
  // Loop accepts and reads the pipe until nothing is left; on blocking descriptors those inner
  // loops would hang.
  NonBlocking(fd);
  NonBlocking(wake_[0]);
  listener_ = fd;
  port_ = ntohs(addr.sin_port);
  loop_ = std::thread([this] { Loop(); });
}

TcpRelay::~TcpRelay() {
  // The flag goes up before the wake-up, and the join comes before the closes, because Loop still
  // uses these descriptors.
  stop_ = true;
  Wake();
  if (loop_.joinable()) loop_.join();
  if (listener_ >= 0) ::close(listener_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

void TcpRelay::Set(Mode m) {
  mode_ = m;
  Wake();
}

void TcpRelay::HoldFrom(std::string pattern) { SetHold(hold_pattern_, std::move(pattern)); }

void TcpRelay::HoldAnswersTo(std::string pattern) { SetHold(answers_pattern_, std::move(pattern)); }

void TcpRelay::SetHold(std::string& slot, std::string pattern) {
  std::unique_lock lk(hold_mu_);
  slot = std::move(pattern);
  // Works as a ticket: if this is the third hold set, the caller waits until the loop reports
  // having taken number 3. The wait gives up after ten seconds, without telling the caller.
  const uint64_t given = ++holds_set_;
  lk.unlock();
  Set(Mode::kRelay);
  // Bytes the loop reads before it takes the pattern would pass unheld.
  lk.lock();
  hold_cv_.wait_for(lk, std::chrono::seconds(10), [&] { return holds_taken_ >= given; });
}

void TcpRelay::Rewrite(std::string from, std::string to) {
  // MySQL packets state their length in a header ahead of the text, so a replacement of another
  // size would break the framing. Such a request is ignored; callers pad with spaces.
  if (from.empty() || from.size() != to.size()) return;
  {
    std::lock_guard lk(hold_mu_);
    rewrites_.emplace_back(std::move(from), std::move(to));
  }
  Wake();
}

void TcpRelay::Resume() {
  {
    // The patterns go before release_ is set. In the other order the loop could free a pair and
    // then hold it again on the old pattern.
    std::lock_guard lk(hold_mu_);
    hold_pattern_.clear();
    answers_pattern_.clear();
  }
  release_ = true;
  Set(Mode::kRelay);
}

void TcpRelay::Delay(std::chrono::milliseconds by) {
  delay_ms_ = by.count();
  Wake();
}

void TcpRelay::SlowDown(std::string pattern, std::chrono::milliseconds by) {
  if (pattern.empty()) return;
  {
    std::lock_guard lk(hold_mu_);
    // A pattern has one entry at most: a new time replaces the old one, and a time of zero just
    // removes it.
    std::erase_if(slow_, [&](const auto& s) { return s.first == pattern; });
    if (by.count() > 0) slow_.emplace_back(std::move(pattern), by);
  }
  Wake();
}

void TcpRelay::Cut() {
  cut_ = true;
  Wake();
  // Done once the loop has taken the request.
  while (cut_.load() && loop_.joinable()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool TcpRelay::Retarget(const std::string& host, uint16_t port) {
  sockaddr_in to{};
  if (!Resolve(host, port, to)) return false;
  std::lock_guard lk(target_mu_);
  // Applies to connections accepted from now on; open pairs keep the server they have.
  target_ = to;
  return true;
}

void TcpRelay::Wake() {
  if (wake_[1] >= 0) {
    const char c = 1;
    (void)!::write(wake_[1], &c, 1);
  }
}

void TcpRelay::Close(Pair& p, bool reset) {
  for (int* fd : {&p.client, &p.server}) {
    if (*fd < 0) continue;
    if (reset) {
      // Lingering for zero seconds makes close send a reset instead of an orderly end, so the peer
      // sees a broken connection.
      linger l{1, 0};
      ::setsockopt(*fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(*fd);
    *fd = -1;
  }
}

void TcpRelay::Loop() {
  // A list, because `owners` keeps pointers to its pairs while newly accepted ones are appended in
  // the same turn.
  std::list<Pair> pairs;
  std::vector<pollfd> fds;
  std::vector<Pair*> owners;  // the pair of each fd after the first two
  while (!stop_) {
    if (cut_) {
      for (auto& p : pairs) Close(p, true);
      pairs.clear();
      cut_ = false;
    }
    if (release_.exchange(false)) {
      for (auto& p : pairs) p.held = p.answers_held = false;
      held_ = 0;
    }
    std::string pattern, answers_pattern;
    std::vector<std::pair<std::string, std::string>> rewrites;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> slow;
    {
      std::lock_guard lk(hold_mu_);
      pattern = hold_pattern_;
      // Recorded under the same lock as the copies, so a caller in SetHold that sees its number
      // knows that this turn uses its pattern.
      holds_taken_ = holds_set_;
      answers_pattern = answers_pattern_;
      rewrites = rewrites_;
      slow = slow_;
    }
    hold_cv_.notify_all();
    const Mode mode = mode_.load();
    const auto delay = std::chrono::milliseconds(delay_ms_.load());
    // Poll sleeps 100 ms at most, or until the earliest delayed bytes are due: 2.3 ms left is
    // rounded up to 3, so it does not wake just too early, and overdue bytes give 0.
    int wait_ms = 100;
    for (const auto& p : pairs)
      if (!p.delayed.empty())
        wait_ms = std::min<int>(wait_ms, static_cast<int>(std::max<int64_t>(
                                             0, std::chrono::ceil<std::chrono::milliseconds>(
                                                    p.delayed.front().first - std::chrono::steady_clock::now())
                                                    .count())));
    // The listener is entry 0 and the pipe entry 1; pair i follows at 2 + 2i for its client and 3
    // + 2i for its server, so pair 1 has entries 4 and 5.
    fds.assign({{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
    owners.clear();
    for (auto& p : pairs) {
      short c = 0, s = 0;
      // A pause neither reads nor writes; a black hole reads and throws away, so senders notice
      // nothing.
      if (mode != Mode::kPause) {
        if (!p.client_done && p.to_server.size() < kMaxBuffered) c |= POLLIN;
        if (!p.server_done && p.to_client.size() < kMaxBuffered) s |= POLLIN;
      }
      if (mode == Mode::kRelay) {
        if (!p.to_server.empty() && !p.held) s |= POLLOUT;
        if (!p.to_client.empty() && !p.answers_held) c |= POLLOUT;
      }
      // A socket with nothing to wait for stays out of the poll, which would report its hang-up
      // again and again.
      fds.push_back({c ? p.client : -1, c, 0});
      fds.push_back({s ? p.server : -1, s, 0});
      owners.push_back(&p);
    }
    if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) {
      char buf[64];
      while (::read(wake_[0], buf, sizeof buf) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) {
      sockaddr_in target{};
      {
        std::lock_guard lk(target_mu_);
        target = target_;
      }
      for (;;) {
        const int c = ::accept(listener_, nullptr, nullptr);
        if (c < 0) break;
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
          ::close(c);
          if (s >= 0) ::close(s);
          continue;
        }
        NonBlocking(c);
        NonBlocking(s);
        Pair p;
        p.client = c;
        p.server = s;
        pairs.push_back(std::move(p));
        ++accepted_;
      }
    }
    if (mode_.load() != mode) continue;  // the fds were polled for another mode
    for (size_t i = 0; i < owners.size(); ++i) {
      Pair& p = *owners[i];
      const short cr = fds[2 + 2 * i].revents, sr = fds[3 + 2 * i].revents;
      const bool drop = mode == Mode::kBlackHole;
      if (cr & (POLLIN | POLLHUP | POLLERR)) {
        // Bytes go straight to the buffer only while nothing is queued; otherwise they would
        // overtake the delayed ones.
        if (drop || (delay.count() == 0 && slow.empty() && p.delayed.empty())) {
          if (!Drain(p.client, drop ? nullptr : &p.to_server)) p.client_done = true;
        } else {
          std::string read;
          if (!Drain(p.client, &read)) p.client_done = true;
          const auto now = std::chrono::steady_clock::now();
          // The longest wait wins: with a delay of 20 ms and a matching pattern of 200 ms, the
          // bytes are due after 200 ms.
          auto due = now + delay;
          for (const auto& [pattern, by] : slow)
            if (read.find(pattern) != std::string::npos) due = std::max(due, now + by);
          // Bytes never pass those read before them.
          if (!p.delayed.empty()) due = std::max(due, p.delayed.back().first);
          if (due <= now) {
            p.to_server += read;
          } else if (!read.empty()) {
            p.delayed.emplace_back(due, std::move(read));
          }
        }
      }
      for (const auto now = std::chrono::steady_clock::now(); !p.delayed.empty() && p.delayed.front().first <= now;
           p.delayed.pop_front())
        p.to_server += p.delayed.front().second;
      if (sr & (POLLIN | POLLHUP | POLLERR)) {
        if (!Drain(p.server, drop ? nullptr : &p.to_client)) p.server_done = true;
      }
      // Rewriting comes before the hold checks, so hold patterns are matched against the replaced
      // text.
      for (const auto& [from, to] : rewrites)
        for (size_t at = p.to_server.find(from); at != std::string::npos; at = p.to_server.find(from, at))
          p.to_server.replace(at, from.size(), to);
      // The request itself still reaches the server; its answers stay in to_client until Resume.
      // The pattern remains set, so other connections sending it are held too.
      if (!answers_pattern.empty() && !p.answers_held && p.to_server.find(answers_pattern) != std::string::npos) {
        p.answers_held = true;
        ++answers_held_;
      }
      if (!pattern.empty() && !p.held && p.to_server.find(pattern) != std::string::npos) {
        p.held = true;
        ++held_;
        std::lock_guard lk(hold_mu_);
        // The first pair to match uses up the pattern, both the shared one and this turn's copy,
        // so later pairs pass. All that waits in its to_server stays back, including bytes ahead
        // of the match.
        hold_pattern_.clear();
        pattern.clear();
      }
      if (mode == Mode::kRelay) {
        if (!p.held && !Flush(p.server, p.to_server)) p.server_done = true;
        if (!p.answers_held && !Flush(p.client, p.to_client)) p.client_done = true;
      }
      // One side has gone: pass on what it sent, then close both.
      if ((p.client_done && p.to_server.empty() && p.delayed.empty()) || (p.server_done && p.to_client.empty() && !p.held))
        Close(p, false);
    }
    // Closed pairs are removed after the loop over `owners`, whose pointers would otherwise
    // dangle.
    pairs.remove_if([](const Pair& p) { return p.client < 0; });
    open_ = static_cast<int>(pairs.size());
  }
  for (auto& p : pairs) Close(p, false);
}

}  // namespace velk::test::mysql
