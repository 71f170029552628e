/*
 * Forwards loopback connections to another local port while recording what clients send. One
 * acceptor thread takes connections and either parks them in held_ or connects them to the target
 * and starts a pump thread for the pair. The mutex guards the lists, the counters and the holding
 * flag, which the test's thread reads and changes meanwhile.
 */
#include "tests/support/net/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velk::testing {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

TcpRelay::TcpRelay(int to_port) : to_port_(to_port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  // On failure port_ stays 0 and no acceptor starts, which is why the destructor checks
  // joinable().
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 64) != 0) return;
  socklen_t len = sizeof a;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

TcpRelay::~TcpRelay() {
  stop_ = true;
  // Once the acceptor is gone, relayed_ and pumps_ can no longer grow. Hold then wakes pumps
  // blocked in send, and descriptors are closed after the joins, so no pump touches a reused
  // number.
  if (acceptor_.joinable()) acceptor_.join();
  Hold();
  for (auto& t : pumps_) t.join();
  for (auto [a, b] : relayed_) close(a), close(b);
  for (int fd : held_) close(fd);
  close(listener_);
}

void TcpRelay::Hold() {
  std::lock_guard lk(mu_);
  holding_ = true;
  // Shuts down without closing, since the pumps still use these descriptors; they wake, see the
  // end and finish.
  for (auto [a, b] : relayed_) shutdown(a, SHUT_RDWR), shutdown(b, SHUT_RDWR);
}

void TcpRelay::Relay() {
  std::lock_guard lk(mu_);
  holding_ = false;
}

size_t TcpRelay::Held() const {
  std::lock_guard lk(mu_);
  return held_.size();
}

std::vector<std::chrono::steady_clock::time_point> TcpRelay::Accepted() const {
  std::lock_guard lk(mu_);
  return accepted_;
}

std::string TcpRelay::Sent() const {
  std::lock_guard lk(mu_);
  return sent_;
}

size_t TcpRelay::Ended() const {
  std::lock_guard lk(mu_);
  return ended_;
}

void TcpRelay::Accept() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The 50 ms limit bounds how long a set stop_ goes unnoticed.
    if (poll(&p, 1, 50) <= 0) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard lk(mu_);
    accepted_.push_back(std::chrono::steady_clock::now());
    if (holding_) {
      held_.push_back(client);
      continue;
    }
    const int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(to_port_);
    if (connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(peer);
      close(client);
      continue;
    }
    // Added under the same lock as the holding_ check, so a concurrent Hold either finds this pair
    // to cut or has already made the connection held.
    relayed_.emplace_back(client, peer);
    pumps_.emplace_back([this, client, peer] { Pump(client, peer); });
  }
}

// Copies both ways until either side closes or the relay stops.
void TcpRelay::Pump(int client, int peer) {
  char buf[16384];
  while (!stop_) {
    pollfd p[2] = {{client, POLLIN, 0}, {peer, POLLIN, 0}};
    if (poll(p, 2, 50) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Hang-ups and errors set revents as well, and the recv below turns them into a result of 0
      // or less.
      if (p[i].revents == 0) continue;
      const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
      if (n <= 0) {
        shutdown(client, SHUT_RDWR);
        shutdown(peer, SHUT_RDWR);
        std::lock_guard lk(mu_);
        ++ended_;
        return;
      }
      // Client bytes are recorded before they are forwarded, so a test that has seen the peer's
      // answer finds the request in Sent().
      if (i == 0) {
        std::lock_guard lk(mu_);
        sent_.append(buf, static_cast<size_t>(n));
      }
      const int to = i == 0 ? peer : client;
      // send may take part of the buffer: if 10000 of 16384 bytes go out, the next round starts at
      // 10000 with 6384 left.
      for (ssize_t done = 0; done < n;) {
        const ssize_t m = send(to, buf + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
        if (m <= 0) return;
        done += m;
      }
    }
  }
}

}  // namespace velk::testing
