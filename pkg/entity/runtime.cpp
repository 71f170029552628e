/*
 * Copies heartbeat packets into the hardware and software records. The methods overwrite what they
 * take from the packet and leave TerminalId alone, so the caller has to set it. A null packet
 * changes nothing.
 */
#include "pkg/entity/runtime.h"

#include <cmath>

#include "pkg/entity/heartbeat.h"
#include "pkg/entity/object_version.h"

namespace velk::entity {

namespace {

// Agents' numbers are cut toward zero; NaN and magnitudes beyond `bound` (where the count would
// no longer fit its 64-bit destination) are clamped rather than converted, which is undefined.
int64_t Truncate(double v, double bound) {
  // NaN must be caught first: it fails both comparisons below and would reach the cast.
  if (std::isnan(v)) return 0;
  if (v >= bound) return static_cast<int64_t>(bound);
  if (v <= -bound) return -static_cast<int64_t>(bound);
  return static_cast<int64_t>(v);
}

// Just under the int64_t maximum of about 9.22e18.
constexpr double kMaxMillis = 9.2e18;
// Seconds are multiplied by 1e9 to become nanoseconds, so 9.2e9 is the matching bound.
constexpr double kMaxSecondsAsNanos = 9.2e9;

}  // namespace

void TerminalHardwareMeta::UpdateAttriByHeartbeatPacket(const HeartbeatPacket* packet) {
  if (packet == nullptr || !packet->SystemInfo) return;
  const ClientSystemInfo& sys = *packet->SystemInfo;
  HardwareCPU = sys.HardwareCpu;
  HardwareDist = sys.HardwareDisk;
  HardwareAudio = sys.HardwareAudio;
  HardwareNetworkCard = sys.HardwareNetworkCard;
  HardwareChassis = sys.HardwareChassis;
  HardwareBIOS = sys.HardwareBios;
  HardwareMemory = sys.HardwareMemory;
  HardwareScreen = sys.HardwareScreen;
  HardwareGraphics = sys.HardwareGraphics;
}

void TerminalHardwareRuntime::UpdateAttriByHeartbeatPacket(const HeartbeatPacket* packet) {
  if (packet == nullptr || !packet->SystemInfo) return;
  const ClientSystemInfo& sys = *packet->SystemInfo;
  Load = sys.Load;
  CPU = ClientCPUInformation{.System = sys.CpuSys, .Idle = sys.CpuIdle, .User = sys.CpuUser, .Wait = sys.CpuWait};
  Disk = ClientDiskInformation{
      .Total = sys.DiskTotal, .Free = sys.DiskFree, .Used = sys.DiskUsed, .Percentage = sys.DiskPercent};
  Memory =
      ClientMemoryInformation{.Total = sys.MemTotal, .Used = sys.MemUsed, .Free = sys.MemFree, .Cached = sys.MemCached};
  // The stamp is the moment of processing, not a time from the packet.
  CreateAt = static_cast<int64_t>(GetTimeInt16Format(Time::Now()));
}

void TerminalSoftwareRuntime::UpdateAttriByHeartbeatPacket(const HeartbeatPacket* packet) {
  if (packet == nullptr) return;
  // Assigned even when the packet lists no processes, so an old list never survives.
  Process = ClientProcessInformation{};
  Process->Process.reserve(packet->ProcessesInfo.size());
  for (const ClientProcessInfo& p : packet->ProcessesInfo) {
    ProcessInformation info;
    info.Pids = p.Pids;
    info.Name = p.Name;
    info.DisplayName = p.DisplayName;
    // 12.9 seconds become 12 and are stored as 12,000,000,000 ns.
    info.Runtime = std::chrono::seconds(Truncate(p.AliveSeconds, kMaxSecondsAsNanos));
    // Multiplying before the cut keeps the milliseconds: 1.5 becomes 1500, not 1000.
    info.Created = Time::FromUnixMilli(Truncate(p.CreateTime * 1000, kMaxMillis));
    info.MemoryUsedKilobyte = p.MemoryUsed;
    info.MemoryUsedPercentage = p.MemoryPercentage;
    info.CpuPercentage = p.CpuPercentage;
    info.HashChecks = p.HashCheck;
    info.CorePercentage = p.CorePercentage;
    Process->Process.push_back(std::move(info));
  }
}

}  // namespace velk::entity
