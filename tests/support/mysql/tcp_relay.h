#pragma once
// A TCP relay in front of the test MariaDB, so a test can cut its own connections off without
// touching the shared server: Pause holds every byte in both directions (as a network that drops
// packets for a while, whose senders retransmit them once it heals), BlackHole reads and throws
// every byte away, Resume relays again and Cut closes every relayed connection at once.
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velk::test::mysql {

class TcpRelay {
 public:
  enum class Mode { kRelay, kPause, kBlackHole };

  // Listens on 127.0.0.1 on a port of the kernel's choosing and relays to host:port.
  TcpRelay(const std::string& host, uint16_t port);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  bool ok() const { return listener_ >= 0; }
  uint16_t Port() const { return port_; }

  void Pause() { Set(Mode::kPause); }
  void BlackHole() { Set(Mode::kBlackHole); }
  // Relays on, but the first connection whose client sends bytes holding `pattern` keeps them,
  // and all it sends after, from the server until Resume (a packet held on its way, the rest of
  // the traffic flowing). Bytes sent once it has returned are looked at.
  void HoldFrom(std::string pattern);
  // Connections whose client bytes HoldFrom holds now.
  int Held() const { return held_.load(); }
  // Relays on, but every connection whose client sends bytes holding `pattern` from now on gets no
  // more bytes from the server until Resume (its answer held on the way back); connections closed
  // meanwhile by their client are closed on the server's side too. An empty pattern holds no more
  // connections; those held stay so until Resume.
  void HoldAnswersTo(std::string pattern);
  // Connections whose answers HoldAnswersTo has held so far.
  int AnswersHeld() const { return answers_held_.load(); }
  // Every connection's client bytes `from` reach the server as `to` (of the same length), from the
  // next bytes read on: a statement the server is to refuse.
  void Rewrite(std::string from, std::string to);
  void Resume();
  // Every byte a client sends reaches the server `by` later (zero: at once), so that each round
  // trip of the link takes that much longer: a database far away. Bytes already read keep theirs.
  void Delay(std::chrono::milliseconds by);
  // Client bytes holding `pattern` (a statement's text), and those after them on their connection,
  // reach the server `by` later, from the next bytes read on; zero forgets the pattern.
  void SlowDown(std::string pattern, std::chrono::milliseconds by);
  // Closes every relayed connection (both ends see a reset); new ones are relayed as before.
  void Cut();
  // Relays the connections accepted from now on to host:port (a server that stands in for the
  // first one, as a proxy or a cluster may hand a client another node); false when it does not
  // resolve. Those accepted before stay on their server.
  bool Retarget(const std::string& host, uint16_t port);
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }
  // Connections relayed now: accepted and not yet closed on either side.
  int Open() const { return open_.load(); }

 private:
  struct Pair {
    int client = -1, server = -1;
    std::string to_server, to_client;  // read, not yet written
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> delayed;  // to the server, when due
    bool client_done = false, server_done = false;
    bool held = false;  // the client's bytes wait for Resume
    bool answers_held = false;  // the server's bytes wait for Resume
  };

  void Set(Mode m);
  void Wake();
  void Loop();
  // Sets one of the patterns the loop holds bytes for, once the loop has taken it.
  void SetHold(std::string& slot, std::string pattern);
  void Close(Pair& p, bool reset);

  int listener_ = -1;
  uint16_t port_ = 0;
  std::mutex target_mu_;
  sockaddr_in target_{};  // guarded by target_mu_ once the loop runs
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::atomic<Mode> mode_{Mode::kRelay};
  std::atomic<std::chrono::milliseconds::rep> delay_ms_{0};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::atomic<int> held_{0};
  std::atomic<bool> release_{false};
  std::mutex hold_mu_;
  std::condition_variable hold_cv_;
  std::string hold_pattern_;  // guarded by hold_mu_, as are the two counts
  uint64_t holds_set_ = 0;    // patterns given
  uint64_t holds_taken_ = 0;  // of them, those the loop looks for
  std::string answers_pattern_;  // guarded by hold_mu_, as are the rewrites
  std::vector<std::pair<std::string, std::string>> rewrites_;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> slow_;
  std::atomic<int> answers_held_{0};
  std::thread loop_;
};

}  // namespace velk::test::mysql
