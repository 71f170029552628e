#pragma once
// A pooled stopwatch: named points in time, logged at the end of an operation as one
// structured value ("cost").
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/context/context.h"
#include "framework/logger/logger.h"
#include "framework/utils/time.h"

namespace velk::framework::stopwatch {

struct TimePoint {
  std::string Name;
  int64_t Timestamp = 0;  // Unix nanoseconds

  // "-[<name>(<step as duration text>)]-" against the previous point's timestamp.
  std::string Graph(int64_t previous) const;
};

class CostMarker : public logger::LogValuer {
 public:
  CostMarker();
  std::chrono::nanoseconds AddNamedPoint(std::string name);
  std::chrono::nanoseconds AddPoint() { return AddNamedPoint("NONAME"); }
  utils::Time StartAt() const;
  std::chrono::nanoseconds Total() const;
  std::map<std::string, std::chrono::nanoseconds> Percent() const;
  void SetLogLevel(logger::Level l) { level_ = l; }
  logger::Level LogLevel() const { return level_; }
  std::string Graph() const;
  logger::Value LogValue() const override;
  const std::vector<TimePoint>& Points() const { return points_; }

  // Appends "NONAME", logs "handing the <method> done" with "cost" = this stopwatch at its
  // level through the default logger; the stopwatch goes back to the pool when released.
  void DeferLog(const Context& ctx, const std::string& method, std::vector<logger::Attr> attrs = {});

  void Reset();

 private:
  logger::Level level_ = logger::Level::Debug;
  std::vector<TimePoint> points_;
};

using MarkerPtr = std::shared_ptr<CostMarker>;

// A stopwatch from the pool, started now ("StartAt") at level debug.
MarkerPtr GetMarker();

// The clock the stopwatch reads (Unix nanoseconds); tests replace it for exact steps.
using NowFunc = std::function<int64_t()>;
void SetNowFuncForTesting(NowFunc f);

}  // namespace velk::framework::stopwatch
