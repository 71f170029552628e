#pragma once
// A record as a log attribute, secrets masked: logger.Info("do X", {record::LogAttr("req", req)}).
#include <string>

#include "framework/logger/logger.h"
#include "framework/record/write.h"

namespace velk::framework::record {

template <class T>
logger::Attr LogAttr(std::string key, const T& v) {
  return logger::Raw(std::move(key), ToLogJson(v));
}

}  // namespace velk::framework::record
