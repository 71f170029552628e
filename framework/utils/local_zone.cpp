// The local zone's offsets without the C library's process-wide zone lock: the zone TZ names
// (or /etc/localtime) is read once into its transition table and its closing rule, and looked up
// without locking. The choices follow the C library's own, so offsets stay exactly as localtime_r
// gives them; a zone this reader does not understand or cannot use (leap seconds, an old file
// format, a rule text without dates, a name that leads to a folder, a damaged file) is left to
// localtime_r.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/time.h"

namespace velk::framework::utils {

namespace {

int32_t LibcOffsetAt(int64_t unix_sec) {
  time_t t = static_cast<time_t>(unix_sec);
  struct tm tmv {};
  if (localtime_r(&t, &tmv) == nullptr) return 0;
  return static_cast<int32_t>(tmv.tm_gmtoff);
}

// A POSIX TZ rule text ("CET-1CEST,M3.5.0,M10.5.0/3").
struct PosixZone {
  struct Change {
    enum Kind { kJulian1, kJulian0, kMonthWeekDay } kind = kJulian0;
    int n = 0, m = 0, w = 0, d = 0;
    int32_t secs = 7200;
  };
  int32_t std_off = 0;  // seconds east
  bool has_dst = false;
  int32_t dst_off = 0;
  Change start, end;

  static bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

  // The Unix second of 00:00 UTC on the rule's day of `year`, as the C library computes it.
  static int64_t DayStart(const Change& c, int64_t year) {
    int64_t t = year > 1970 ? DaysFromCivil(year, 1, 1) * 86400 : 0;
    const bool leap = IsLeap(year);
    switch (c.kind) {
      case Change::kJulian1:
        t += (c.n - 1) * int64_t{86400};
        if (c.n >= 60 && leap) t += 86400;
        break;
      case Change::kJulian0:
        t += c.n * int64_t{86400};
        break;
      case Change::kMonthWeekDay: {
        static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int before = 0;
        for (int i = 1; i < c.m; ++i) before += kLen[i - 1] + (i == 2 && leap ? 1 : 0);
        const int len = kLen[c.m - 1] + (c.m == 2 && leap ? 1 : 0);
        t += before * int64_t{86400};
        // Day of the week of the month's first day (0 Sunday), by Zeller's congruence.
        const int64_t m1 = (c.m + 9) % 12 + 1;
        const int64_t yy0 = c.m <= 2 ? year - 1 : year;
        const int64_t yy1 = yy0 / 100, yy2 = yy0 % 100;
        int64_t dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
        if (dow < 0) dow += 7;
        int64_t d = c.d - dow;
        if (d < 0) d += 7;
        for (int i = 1; i < c.w; ++i) {
          if (d + 7 >= len) break;
          d += 7;
        }
        t += d * 86400;
        break;
      }
    }
    return t;
  }

  int32_t OffsetAt(int64_t t) const {
    if (!has_dst) return std_off;
    // Far beyond any date a rule is meant for, the rule's arithmetic would overflow; the offset is
    // the one of the year at the bound (some 146 billion years away).
    constexpr int64_t kBound = int64_t{1} << 62;
    t = std::clamp(t, -kBound, kBound);
    // The year is the UTC one, as the C library takes it.
    const int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    int64_t y;
    unsigned mo, d;
    CivilFromDays(days, y, mo, d);
    const int64_t on = DayStart(start, y) + start.secs - std_off;
    const int64_t off = DayStart(end, y) + end.secs - dst_off;
    const bool dst = on > off ? (t < off || t >= on) : (t >= on && t < off);
    return dst ? dst_off : std_off;
  }

  static bool Name(std::string_view& s) {
    if (!s.empty() && s[0] == '<') {
      // Quoted: letters, digits, '+' and '-', as the C library takes them.
      size_t n = 1;
      while (n < s.size() && (std::isalnum(static_cast<unsigned char>(s[n])) || s[n] == '+' || s[n] == '-')) ++n;
      if (n == s.size() || s[n] != '>' || n < 4) return false;
      s.remove_prefix(n + 1);
      return true;
    }
    size_t n = 0;
    while (n < s.size() && ((s[n] >= 'A' && s[n] <= 'Z') || (s[n] >= 'a' && s[n] <= 'z'))) ++n;
    if (n < 3) return false;
    s.remove_prefix(n);
    return true;
  }

  static bool Number(std::string_view& s, int max, int& out) {
    size_t n = 0;
    int v = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
      v = v * 10 + (s[n] - '0');
      if (v > max) return false;
      ++n;
    }
    if (n == 0) return false;
    s.remove_prefix(n);
    out = v;
    return true;
  }

  // [+-]hh[:mm[:ss]] in seconds, as written (west positive).
  static bool Clock(std::string_view& s, int max_hours, int32_t& out) {
    int sign = 1;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      if (s[0] == '-') sign = -1;
      s.remove_prefix(1);
    }
    int h = 0, m = 0, sec = 0;
    if (!Number(s, max_hours, h)) return false;
    if (!s.empty() && s[0] == ':') {
      s.remove_prefix(1);
      if (!Number(s, 59, m)) return false;
      if (!s.empty() && s[0] == ':') {
        s.remove_prefix(1);
        if (!Number(s, 59, sec)) return false;
      }
    }
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }

  static bool Rule(std::string_view& s, Change& c) {
    if (s.empty()) return false;
    if (s[0] == 'J') {
      s.remove_prefix(1);
      c.kind = Change::kJulian1;
      if (!Number(s, 365, c.n) || c.n < 1) return false;
    } else if (s[0] == 'M') {
      s.remove_prefix(1);
      c.kind = Change::kMonthWeekDay;
      if (!Number(s, 12, c.m) || c.m < 1 || s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
      if (!Number(s, 5, c.w) || c.w < 1 || s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
      if (!Number(s, 6, c.d)) return false;
    } else {
      c.kind = Change::kJulian0;
      if (!Number(s, 365, c.n)) return false;
    }
    c.secs = 7200;
    if (!s.empty() && s[0] == '/') {
      s.remove_prefix(1);
      if (!Clock(s, 167, c.secs)) return false;
    }
    return true;
  }

  // Only full texts: a zone with daylight saving but no dates is left to the C library, which
  // takes the dates from its default rules file.
  static std::optional<PosixZone> Parse(std::string_view s) {
    PosixZone z;
    int32_t west = 0;
    if (!Name(s) || !Clock(s, 24, west)) return std::nullopt;
    z.std_off = -west;
    if (s.empty()) return z;
    if (!Name(s)) return std::nullopt;
    z.has_dst = true;
    z.dst_off = z.std_off + 3600;
    if (!s.empty() && s[0] != ',') {
      if (!Clock(s, 24, west)) return std::nullopt;
      z.dst_off = -west;
    }
    if (s.empty() || s[0] != ',') return std::nullopt;
    s.remove_prefix(1);
    if (!Rule(s, z.start) || s.empty() || s[0] != ',') return std::nullopt;
    s.remove_prefix(1);
    if (!Rule(s, z.end) || !s.empty()) return std::nullopt;
    return z;
  }
};

// One zone as read for one value of TZ.
struct Zone {
  bool tz_set = false;
  std::string tz;
  bool libc = false;  // left to localtime_r
  std::vector<int64_t> transitions;
  std::vector<uint8_t> type_of;  // per transition
  std::vector<int32_t> offsets;  // per type
  int32_t before_first = 0;      // the offset before the first transition
  std::optional<PosixZone> rule;  // after the last transition, or the whole zone without a file

  bool For(const char* value) const {
    if (value == nullptr) return !tz_set;
    return tz_set && tz == value;
  }

  int32_t OffsetAt(int64_t t) const {
    if (libc) return LibcOffsetAt(t);
    if (transitions.empty()) return rule ? rule->OffsetAt(t) : before_first;
    if (t < transitions.front()) return before_first;
    if (t >= transitions.back()) return rule ? rule->OffsetAt(t) : offsets[type_of.back()];
    // The last transition at or before t.
    size_t lo = 0, hi = transitions.size() - 1;
    while (hi - lo > 1) {
      const size_t mid = lo + (hi - lo) / 2;
      if (transitions[mid] <= t) lo = mid;
      else hi = mid;
    }
    return offsets[type_of[lo]];
  }
};

int64_t BigEndian(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  if (n == 4) return static_cast<int32_t>(static_cast<uint32_t>(v));
  return static_cast<int64_t>(v);
}

// The whole of a regular file of a plausible size, or false (a folder, a device, a read error).
bool ReadZoneFile(const std::string& path, std::string& data) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  constexpr off_t kMaxBytes = 1 << 20;  // zone files are a few kilobytes
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxBytes;
  if (ok) {
    data.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == data.size();
  }
  ::close(fd);
  return ok;
}

// Reads a TZif file of version 2 or later (64-bit data and a closing rule).
bool ReadTzif(const std::string& path, Zone& z) {
  std::string data;
  if (!ReadZoneFile(path, data)) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t size = data.size();
  struct Counts {
    int64_t isut, isstd, leap, time, type, chars;
  };
  auto header = [&](size_t at, Counts& c) {
    if (at + 44 > size || std::memcmp(p + at, "TZif", 4) != 0) return false;
    c = {BigEndian(p + at + 20, 4), BigEndian(p + at + 24, 4), BigEndian(p + at + 28, 4),
         BigEndian(p + at + 32, 4), BigEndian(p + at + 36, 4), BigEndian(p + at + 40, 4)};
    return c.isut >= 0 && c.isstd >= 0 && c.leap >= 0 && c.time >= 0 && c.type > 0 && c.chars >= 0;
  };
  Counts c1{};
  if (!header(0, c1) || p[4] < '2') return false;
  const size_t v1 = 44 + c1.time * 5 + c1.type * 6 + c1.chars + c1.leap * 8 + c1.isstd + c1.isut;
  Counts c{};
  if (!header(v1, c) || c.leap != 0) return false;
  size_t at = v1 + 44;
  const size_t need = c.time * 9 + c.type * 6 + c.chars + c.isstd + c.isut;
  if (at + need > size) return false;
  z.transitions.resize(c.time);
  z.type_of.resize(c.time);
  for (int64_t i = 0; i < c.time; ++i) z.transitions[i] = BigEndian(p + at + i * 8, 8);
  at += c.time * 8;
  for (int64_t i = 0; i < c.time; ++i) {
    z.type_of[i] = p[at + i];
    if (z.type_of[i] >= c.type) return false;
  }
  at += c.time;
  std::vector<bool> dst(c.type);
  z.offsets.resize(c.type);
  for (int64_t i = 0; i < c.type; ++i) {
    z.offsets[i] = static_cast<int32_t>(BigEndian(p + at + i * 6, 4));
    if (p[at + i * 6 + 4] > 1 || p[at + i * 6 + 5] >= c.chars) return false;  // daylight flag, abbreviation index
    dst[i] = p[at + i * 6 + 4] != 0;
  }
  at += c.type * 6 + c.chars + c.isstd + c.isut;
  // Before the first transition (or without any), the first type without daylight saving.
  size_t first = 0;
  while (first < dst.size() && dst[first]) ++first;
  z.before_first = z.offsets[first == dst.size() ? 0 : first];
  // The closing rule: "\n<TZ text>\n".
  if (at < size && p[at] == '\n') {
    const size_t end = data.find('\n', at + 1);
    if (end == std::string::npos) return false;
    const std::string_view text(data.data() + at + 1, end - at - 1);
    if (!text.empty()) {
      z.rule = PosixZone::Parse(text);
      if (!z.rule) return false;
    }
  }
  // The C library applies the rule only after the last transition.
  if (z.transitions.empty()) z.rule.reset();
  return true;
}

std::unique_ptr<Zone> LoadZone(const char* value) {
  auto z = std::make_unique<Zone>();
  z->tz_set = value != nullptr;
  if (value != nullptr) z->tz = value;
  std::string name = value == nullptr ? "/etc/localtime" : (*value == '\0' ? "Universal" : value);
  if (!name.empty() && name[0] == ':') name.erase(0, 1);
  std::string path = name;
  if (path.empty() || path[0] != '/') {
    const char* dir = std::getenv("TZDIR");
    path = std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") + "/" + name;
  }
  if (name.find("..") == std::string::npos && ReadTzif(path, *z)) return z;
  // Whatever the file left half read goes.
  z->transitions.clear();
  z->type_of.clear();
  z->offsets.clear();
  z->before_first = 0;
  z->rule.reset();
  if (value != nullptr && *value != ':' && *value != '\0') {
    if (auto rule = PosixZone::Parse(value)) {
      z->rule = rule;
      return z;
    }
  }
  z->libc = true;
  return z;
}

std::mutex g_load_mu;
std::atomic<const Zone*> g_zone{nullptr};

// The zone TZ names, read now unless it was read before for the same text.
const Zone& LoadCurrentZone() {
  std::lock_guard lk(g_load_mu);
  const char* value = std::getenv("TZ");
  // Every zone read stays alive: a thread may still be looking at an older one.
  static std::vector<std::unique_ptr<Zone>>* loaded = new std::vector<std::unique_ptr<Zone>>();
  for (const auto& l : *loaded) {
    if (l->For(value)) {
      g_zone.store(l.get(), std::memory_order_release);
      return *l;
    }
  }
  loaded->push_back(LoadZone(value));
  g_zone.store(loaded->back().get(), std::memory_order_release);
  return *loaded->back();
}

// The server never changes its zone while running: TZ is read at the first conversion only.
const Zone& CurrentZone() {
  const Zone* z = g_zone.load(std::memory_order_acquire);
  return z != nullptr ? *z : LoadCurrentZone();
}

}  // namespace

int32_t LocalOffsetAt(int64_t unix_sec) { return CurrentZone().OffsetAt(unix_sec); }

void ReloadLocalZone() {
  ::tzset();
  LoadCurrentZone();
}

}  // namespace velk::framework::utils
