#pragma once
// Points the default logger at memory for the life of the object (at level debug).
#include <memory>
#include <string>
#include <vector>

#include "framework/logger/logger.h"

namespace velk::testsupport::redis {

class LogCapture {
 public:
  LogCapture() : previous_(framework::logger::Default()), sink_(std::make_shared<framework::logger::MemorySink>()) {
    framework::logger::SetDefault(framework::logger::Logger(sink_, framework::logger::Level::Debug));
  }
  ~LogCapture() { framework::logger::SetDefault(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines holding `needle`.
  std::vector<std::string> Lines(const std::string& needle) const {
    std::vector<std::string> out;
    for (const auto& l : sink_->Lines())
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }
  size_t Count(const std::string& needle) const { return Lines(needle).size(); }

 private:
  framework::logger::Logger previous_;
  std::shared_ptr<framework::logger::MemorySink> sink_;
};

}  // namespace velk::testsupport::redis
