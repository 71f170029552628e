#pragma once
// A TCP relay on a loopback port in front of another (a backend, a database): a test sees what
// clients sent and when they connected, and can play the peer unreachable.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velk::testing {

class TcpRelay {
 public:
  explicit TcpRelay(int to_port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int Port() const { return port_; }
  std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }

  // Cuts the relayed connections; later ones are accepted and then held silent, as toward a peer
  // whose packets go nowhere.
  void Hold();
  // Relays later connections again; those held stay silent, as lost attempts do.
  void Relay();
  size_t Held() const;

  // When each connection was accepted, held ones included.
  std::vector<std::chrono::steady_clock::time_point> Accepted() const;
  // Every byte clients sent through the relay.
  std::string Sent() const;
  // How many relayed connections either side has closed.
  size_t Ended() const;

 private:
  void Accept();
  void Pump(int client, int peer);

  const int to_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  bool holding_ = false;
  std::vector<std::pair<int, int>> relayed_;
  std::vector<int> held_;
  std::vector<std::chrono::steady_clock::time_point> accepted_;
  std::string sent_;
  size_t ended_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> pumps_;  // added by the acceptor alone
};

}  // namespace velk::testing
