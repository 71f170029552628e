#pragma once
// Time conversions between entities, contract Timestamps and date-time texts.
#include <google/protobuf/timestamp.pb.h>

#include <optional>
#include <string>
#include <string_view>

#include "framework/utils/time.h"

namespace velk::convert {

using framework::utils::Time;
using ProtoTime = google::protobuf::Timestamp;

// "2006-01-02 15:04:05" read in the local zone; on failure one line on standard output and the
// zero time.
Time DateTimeString2Time(std::string_view text);
// The same reading as a Timestamp; on failure one line on standard output and no Timestamp.
std::optional<ProtoTime> DateTimeString2ProtoTime(std::string_view text);
// Local date-time text; the zero time gives "".
std::string EntityTime2LocalStringOfDateTime(const Time& t);
// No Timestamp gives the zero time; otherwise the instant shown in the local zone.
Time ProtoTime2Time(const ProtoTime* ts);
std::string ProtoTime2LocalTimeStringOfDateTime(const ProtoTime* ts);
// The zero time gives no Timestamp.
std::optional<ProtoTime> EntityTime2Proto(const Time& t);

// Error text of a failed date-time reading (what the two parse functions print).
std::string DateTimeParseErrorText(std::string_view text);

}  // namespace velk::convert
