/*
 * Moves points in time between the entity `Time`, protobuf Timestamps and local date-time text.
 * Both text readers rely on `Time::ParseDateTimeLocal` and report a failed reading on standard
 * output instead of returning an error. On the way out the zero `Time` counts as "no time" and is
 * checked before any formatting or copying.
 */
#include "pkg/convert/time_format.h"

#include <fmt/format.h>

#include <cstdio>

namespace velk::convert {

namespace {
// Used for the error text only; the parser is not given it, so changing it does not change which
// texts are accepted.
constexpr std::string_view kLayout = "2006-01-02 15:04:05";

void PrintLine(std::string_view fn, std::string_view text) {
  std::string line = fmt::format("[{}] err: {}\n", fn, DateTimeParseErrorText(text));
  // Written by length, so a NUL character inside the rejected text does not cut the line short.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}
}  // namespace

std::string DateTimeParseErrorText(std::string_view text) {
  // Name the text and the layout it missed, as a time parser reports it.
  return fmt::format("parsing time \"{}\" as \"{}\": cannot parse \"{}\" as \"{}\"", text, kLayout, text, kLayout);
}

Time DateTimeString2Time(std::string_view text) {
  if (auto t = Time::ParseDateTimeLocal(text)) return *t;
  PrintLine("DateTimeString2Time", text);
  return Time();
}

std::optional<ProtoTime> DateTimeString2ProtoTime(std::string_view text) {
  auto t = Time::ParseDateTimeLocal(text);
  if (!t) {
    PrintLine("DateTimeString2ProtoTime", text);
    return std::nullopt;
  }
  ProtoTime ts;
  ts.set_seconds(t->Unix());
  ts.set_nanos(t->Nanosecond());
  return ts;
}

std::string EntityTime2LocalStringOfDateTime(const Time& t) {
  if (t.IsZero()) return {};
  return t.Local().FormatDateTime();
}

Time ProtoTime2Time(const ProtoTime* ts) {
  if (ts == nullptr) return Time();
  return Time::FromUnix(ts->seconds(), ts->nanos());
}

std::string ProtoTime2LocalTimeStringOfDateTime(const ProtoTime* ts) {
  // A null Timestamp first becomes the zero time, which then gives the empty text.
  return EntityTime2LocalStringOfDateTime(ProtoTime2Time(ts));
}

std::optional<ProtoTime> EntityTime2Proto(const Time& t) {
  if (t.IsZero()) return std::nullopt;
  ProtoTime ts;
  ts.set_seconds(t.Unix());
  ts.set_nanos(t.Nanosecond());
  return ts;
}

}  // namespace velk::convert
