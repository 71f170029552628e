/*
 * Builds the messages that carry the process and file policies to agents. Each GenerateMessage
 * hands its list, version and action name to one shared template, and MultiConfig gathers the
 * results in a fixed order.
 */
#include "pkg/entity/policy_config.h"

#include "framework/record/write.h"
#include "framework/utils/time.h"

namespace velk::entity {

// The fixed int64_t base lets the enum hold 2 although only 0 and 1 are named; On gives "1".
std::string String(AutoVncStatus s) {
  if (static_cast<int64_t>(s) == 2) return "";
  return std::to_string(static_cast<int64_t>(s));
}

std::string ToJson(const ActionMessage& message) {
  return std::visit([](const auto& m) { return record::ToJson(m); }, message);
}

namespace {

// The branch must be `if constexpr`: Processes and Files each exist in only one message type, so a
// plain `if` would not compile.
template <class Message>
Message NewActionMessage(const std::vector<std::string>& items, const std::string& version, const char* after) {
  Message m;
  if constexpr (std::is_same_v<Message, ProcessManagementMessage>) {
    m.Processes = items;
  } else {
    m.Files = items;
  }
  m.After = after;
  m.Time = framework::utils::Time::Now().Local().FormatDateTime();
  m.Type = "Action";
  // The policy's version serves as the UUID, so messages built twice from one version share it and
  // differ only in Time.
  m.UUID = version;
  return m;
}

template <class Policy>
void AppendMessage(const std::optional<Policy>& policy, std::vector<ActionMessage>& out) {
  static_assert(MessageGenerator<Policy>);
  if (policy) out.emplace_back(policy->GenerateMessage());
}

}  // namespace

ProcessManagementMessage ProcessMonitorConfig::GenerateMessage() const {
  return NewActionMessage<ProcessManagementMessage>(Processes, Version, "process_monitor");
}

ProcessManagementMessage ProcessProtectConfig::GenerateMessage() const {
  return NewActionMessage<ProcessManagementMessage>(Processes, Version, "process_protect");
}

FileManagementMessage FileMonitorConfig::GenerateMessage() const {
  // An absent list is sent as an empty one; the stored difference between null and [] ends here.
  return NewActionMessage<FileManagementMessage>(Files.value_or(std::vector<std::string>{}), Version, "file_monitor");
}

FileManagementMessage FileProtectConfig::GenerateMessage() const {
  return NewActionMessage<FileManagementMessage>(Files.value_or(std::vector<std::string>{}), Version, "file_protect");
}

std::vector<ActionMessage> MultiConfig::GenerateMessages() const {
  std::vector<ActionMessage> out;
  AppendMessage(ProcessMonitorConfig, out);
  AppendMessage(ProcessProtectConfig, out);
  AppendMessage(FileMonitorConfig, out);
  AppendMessage(FileProtectConfig, out);
  return out;
}

}  // namespace velk::entity
