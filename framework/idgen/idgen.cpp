/*
 * Builds 64-bit ids by packing a clock reading, a sequence number and a machine number into one
 * integer. A config's algorithm number picks a constructor from a table; the constructor checks
 * the settings, derives a machine number from the host's first IPv4 address when none is given,
 * and returns a generator. Each generator keeps its last time and sequence under its own mutex,
 * while the snowflake epoch is one value for the whole process. The default generator is built on
 * first use and its outcome, success or error, is kept.
 */
#include "framework/idgen/idgen.h"

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "framework/utils/text.h"

namespace velk::framework::idgen {
namespace {

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kSonyUnit = 10'000'000;  // 10 ms in ns
constexpr int kSonyBitsTime = 39, kSonyBitsSeq = 8, kSonyBitsMachine = 16;

class Sonyflake final : public IDGenerator {
 public:
  Sonyflake(int64_t start_units, uint16_t machine) : start_(start_units), machine_(machine) {}

  UUID NextID() override {
    std::lock_guard lk(mu_);
    const uint16_t mask = (1u << kSonyBitsSeq) - 1;
    int64_t current = NowNanos() / kSonyUnit - start_;
    if (elapsed_ < current) {
      elapsed_ = current;
      seq_ = 0;
    } else {
      // At most 256 ids fit in a 10 ms unit: after sequence 255 the mask gives 0, so the id
      // borrows the next unit. This branch also covers a clock that stepped back, since elapsed_
      // then holds its value instead of following it.
      seq_ = static_cast<uint16_t>((seq_ + 1) & mask);
      if (seq_ == 0) {
        ++elapsed_;
        int64_t overtime = elapsed_ - current;
        // Sleeps until the borrowed unit begins, still holding the lock. One unit ahead and 3 ms
        // into the current one gives 10 - 3 = 7 ms.
        std::this_thread::sleep_for(std::chrono::nanoseconds(overtime * kSonyUnit - NowNanos() % kSonyUnit));
      }
    }
    if (elapsed_ >= (int64_t{1} << kSonyBitsTime)) {
      // The 39-bit clock is used up (174 years after the start); nothing sane can be issued.
      throw std::runtime_error("over the time limit");
    }
    return UUID{static_cast<uint64_t>(elapsed_) << (kSonyBitsSeq + kSonyBitsMachine) |
                static_cast<uint64_t>(seq_) << kSonyBitsMachine | machine_};
  }

 private:
  std::mutex mu_;
  int64_t start_;
  int64_t elapsed_ = 0;
  // Starting at 255 makes a first call in unit 0 wrap to sequence 0 and move to unit 1.
  uint16_t seq_ = (1u << kSonyBitsSeq) - 1;
  uint16_t machine_;
};

std::atomic<int64_t> g_snow_epoch_ms{1288834974657LL};

class Snowflake final : public IDGenerator {
 public:
  explicit Snowflake(int64_t node) : node_(node) {}
  UUID NextID() override {
    std::lock_guard lk(mu_);
    auto ms = [] { return NowNanos() / 1'000'000 - g_snow_epoch_ms.load(); };
    int64_t now = ms();
    // A millisecond holds 4096 ids; the next caller spins under the lock until the clock moves on.
    if (now == time_) {
      step_ = (step_ + 1) & 4095;
      if (step_ == 0)
        while (now <= time_) now = ms();
    } else {
      step_ = 0;
    }
    time_ = now;
    return UUID{static_cast<uint64_t>(now) << 22 | static_cast<uint64_t>(node_) << 12 | static_cast<uint64_t>(step_)};
  }

 private:
  std::mutex mu_;
  int64_t node_;
  int64_t time_ = 0;
  int64_t step_ = 0;
};

using Constructor = std::function<Result<std::shared_ptr<IDGenerator>>(Config&, const utils::AddressProvider&)>;

Result<std::shared_ptr<IDGenerator>> NewSonyflake(Config& cfg, const utils::AddressProvider& addrs) {
  if (cfg.MachineID == 0) {
    auto m = GenMachineIDByIP(addrs);
    if (!m) return Fail(m.error());
    cfg.MachineID = *m;
  }
  // Seconds become 10 ms units, a factor of 100: 1695619200 gives 169561920000.
  int64_t start_units = cfg.StartTimestamp * (1'000'000'000 / kSonyUnit);
  int64_t now_units = NowNanos() / kSonyUnit;
  if (start_units > now_units) return Fail("start time is ahead of now");
  // A start so far back that the 39-bit clock is already spent would fail every id: refuse it here.
  if (now_units - start_units >= (int64_t{1} << kSonyBitsTime)) return Fail("over the time limit");
  return std::make_shared<Sonyflake>(start_units, cfg.MachineID);
}

Result<std::shared_ptr<IDGenerator>> NewSnowflake(Config& cfg, const utils::AddressProvider& addrs) {
  if (cfg.StartTimestamp > 0) g_snow_epoch_ms.store(cfg.StartTimestamp);
  if (cfg.MachineID == 0) {
    auto m = GenMachineIDByIP(addrs);
    if (!m) return Fail(m.error());
    // The remainder is 0 to 1022, so the range check below can only reject a configured number.
    cfg.MachineID = static_cast<uint16_t>(*m % 1023);
  }
  if (cfg.MachineID > 1023) return Fail("Node number must be between 0 and 1023");
  return std::make_shared<Snowflake>(cfg.MachineID);
}

const std::map<uint8_t, Constructor>& Registry() {
  static const std::map<uint8_t, Constructor> r = {{0, NewSonyflake}, {1, NewSnowflake}};
  return r;
}

}  // namespace

std::string UUID::String() const { return utils::Base36(value); }

const Error& ErrNotSupportAlgorithm() {
  static const Error e = Error::New("not support algorithm");
  return e;
}
const Error& ErrCantParseIpAddress() {
  static const Error e = Error::New("can't parse ip address");
  return e;
}

Result<uint16_t> GenMachineIDByIP(const utils::AddressProvider& addresses) {
  // An empty std::function would throw when called, so it is treated as an empty address list.
  auto list = addresses ? addresses() : std::vector<std::string>{};
  if (list.empty()) return Fail(ErrCantParseIpAddress());
  in_addr a{};
  if (inet_pton(AF_INET, list.front().c_str(), &a) != 1) return Fail(ErrCantParseIpAddress());
  uint32_t host = ntohl(a.s_addr);
  return static_cast<uint16_t>(host & 0xFFFF);
}

Result<std::shared_ptr<IDGenerator>> NewIDGenerator(Config& cfg, const utils::AddressProvider& addresses) {
  auto it = Registry().find(cfg.Algorithm);
  if (it == Registry().end()) return Fail(ErrNotSupportAlgorithm());
  return it->second(cfg, addresses);
}

namespace {
struct DefaultHolder {
  std::shared_ptr<IDGenerator> gen;
  Error err;
  DefaultHolder() {
    Config cfg{0, 0, 0};
    auto r = NewIDGenerator(cfg);
    if (r) gen = *r;
    else err = r.error();
  }
};
const DefaultHolder& Holder() {
  static const DefaultHolder h;
  return h;
}
}  // namespace

// The static holder keeps ownership, so callers must not delete the pointer.
IDGenerator* DefaultGenerator() { return Holder().gen.get(); }

Result<IDGenerator*> RequireDefaultGenerator() {
  const auto& h = Holder();
  if (h.gen) return h.gen.get();
  return Fail(Error::Wrap("the default id generator is unavailable (no non-loopback IPv4 address on this host)", h.err));
}

}  // namespace velk::framework::idgen
