/*
 * Measures an operation as a list of timestamps that begins with the start, and derives the total,
 * the sums per name and the graph from neighboring differences. GetMarker takes a marker from a
 * process-wide pool and resets it, and the shared pointer's deleter puts it back. DeferLog adds a
 * last point and logs the marker. The clock and the pool have their own mutexes but a marker has
 * none, so threads that share one must lock around it.
 */
#include "framework/stopwatch/stopwatch.h"

#include <fmt/format.h>

#include <mutex>
#include <set>

#include "framework/utils/text.h"

namespace velk::framework::stopwatch {
namespace {

std::mutex g_now_mu;
NowFunc g_now;

int64_t Now() {
  {
    std::lock_guard lk(g_now_mu);
    // The replacement clock runs under the lock, so it must not replace the clock itself: that
    // would lock the same mutex twice.
    if (g_now) return g_now();
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Keeps at most 1024 idle markers and deletes further ones on return. Take hands out a recycled
// marker with its old points, so the caller must reset it.
class Pool {
 public:
  std::unique_ptr<CostMarker> Take() {
    std::lock_guard lk(mu_);
    if (free_.empty()) return std::make_unique<CostMarker>();
    auto m = std::move(free_.back());
    free_.pop_back();
    return m;
  }
  void Put(CostMarker* m) {
    std::lock_guard lk(mu_);
    if (free_.size() < 1024) free_.emplace_back(m);
    else delete m;
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<CostMarker>> free_;
};

Pool& ThePool() {
  static Pool* p = new Pool();  // outlives every marker handed out
  return *p;
}

}  // namespace

void SetNowFuncForTesting(NowFunc f) {
  std::lock_guard lk(g_now_mu);
  g_now = std::move(f);
}

std::string TimePoint::Graph(int64_t previous) const {
  return fmt::format("-[{}({})]-", Name, utils::DurationText(std::chrono::nanoseconds(Timestamp - previous)));
}

CostMarker::CostMarker() { points_.reserve(50); }

void CostMarker::Reset() {
  // Clearing keeps the allocated buffer, which a recycled marker then reuses.
  points_.clear();
  points_.push_back({"StartAt", Now()});
  level_ = logger::Level::Debug;
}

std::chrono::nanoseconds CostMarker::AddNamedPoint(std::string name) {
  int64_t now = Now();
  // Without an earlier point the step is 0.
  int64_t prev = points_.empty() ? now : points_.back().Timestamp;
  points_.push_back({std::move(name), now});
  return std::chrono::nanoseconds(now - prev);
}

utils::Time CostMarker::StartAt() const {
  return utils::Time::FromUnixNano(points_.empty() ? 0 : points_.front().Timestamp);
}

std::chrono::nanoseconds CostMarker::Total() const {
  if (points_.empty()) return {};
  return std::chrono::nanoseconds(points_.back().Timestamp - points_.front().Timestamp);
}

// Steps of the same name are summed, each step belonging to the point that ends it. Points at 0
// (StartAt), 10 (db), 15 (NONAME) and 35 (db) give db 30 and NONAME 5.
std::map<std::string, std::chrono::nanoseconds> CostMarker::Percent() const {
  std::map<std::string, std::chrono::nanoseconds> out;
  for (size_t i = 1; i < points_.size(); ++i)
    out[points_[i].Name] += std::chrono::nanoseconds(points_[i].Timestamp - points_[i - 1].Timestamp);
  return out;
}

std::string CostMarker::Graph() const {
  std::string g = StartAt().String() + "==>";
  for (size_t i = 1; i < points_.size(); ++i) g += points_[i].Graph(points_[i - 1].Timestamp);
  g += "<==";
  return g;
}

logger::Value CostMarker::LogValue() const {
  std::vector<logger::Attr> attrs;
  auto total = Total();
  attrs.push_back(logger::Time("startAt", StartAt()));
  attrs.push_back(logger::String("allCost", utils::DurationText(total)));
  attrs.push_back(logger::String("grap", Graph()));
  for (const auto& [name, sum] : Percent()) {
    // Guards the division when no time has passed; a sum of 30 in a total of 35 gives 85.71%.
    float share = total.count() == 0 ? 0.0f
                                     : (static_cast<float>(sum.count()) * 100.0f) / static_cast<float>(total.count());
    attrs.push_back(logger::String(name + "Cost", fmt::format("{} - {:.2f}%", utils::DurationText(sum), share)));
  }
  return logger::Value::Group(std::move(attrs));
}

void CostMarker::DeferLog(const Context& ctx, const std::string& method, std::vector<logger::Attr> attrs) {
  AddPoint();
  // Records are rendered before Log returns, so the attribute may borrow this marker.
  attrs.push_back(logger::Any("cost", std::shared_ptr<const logger::LogValuer>(std::shared_ptr<void>(), this)));
  logger::Default().Log(ctx, level_, "handing the " + (method.empty() ? std::string("method") : method) + " done",
                        std::move(attrs));
}

MarkerPtr GetMarker() {
  auto m = ThePool().Take();
  m->Reset();
  return MarkerPtr(m.release(), [](CostMarker* p) { ThePool().Put(p); });
}

}  // namespace velk::framework::stopwatch
