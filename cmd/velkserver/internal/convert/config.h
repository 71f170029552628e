#pragma once
// Global terminal policies between the API records and the stored policies.
#include <optional>

#include "cmd/velkserver/internal/types/config.h"
#include "pkg/entity/policy_config.h"

namespace velk::apiconvert {

// Version stays empty: the calling endpoint stamps it.
std::optional<entity::TerminalHardwareThresholdConfig> ApiTerminalHardwareThreshold2Entity(
    const types::ClientThresholdConfig* in);
std::optional<entity::ThresholdEntry> ApiThresholdEntry2Entity(const types::ThresholdEntry* in);

// Every member keeps its presence: one sent empty, zero or false is still a change.
std::optional<entity::UpdateGlobalDomainConfigDTO> ApiSetGlobalDomainConfig2Entity(
    const types::SetGlobalDomainConfigRequest* in);

std::optional<types::ClientThresholdConfig> EntityTerminalHardwareThreshold2Api(
    const entity::TerminalHardwareThresholdConfig* in);
std::optional<types::ThresholdEntry> EntityThresholdEntry2Api(const entity::ThresholdEntry* in);

// Only the policies present in the entity appear in the answer.
types::GetMultiConfigResponse EntityMultiConfig2Api(const entity::MultiConfig& in);

std::optional<types::NTPServerConfig> EntityNTPServerConfig2Api(const entity::NTPServerConfig* in);
// Automatic remote desktop is on only for status 1.
std::optional<types::RemoteDesktopConfig> EntityRemoteDesktopConfig2Api(const entity::AutoVncConfig* in);
std::optional<types::ProcessMonitorConfig> EntityProcessMonitorConfig2Api(const entity::ProcessMonitorConfig* in);
std::optional<types::ProcessProtectConfig> EntityProcessProtectConfig2Api(const entity::ProcessProtectConfig* in);
std::optional<types::FileMonitorConfig> EntityFileMonitorConfig2Api(const entity::FileMonitorConfig* in);
std::optional<types::FileProtectConfig> EntityFileProtectConfig2Api(const entity::FileProtectConfig* in);
std::optional<types::FlushIntervalConfig> EntityFlushIntervalConfig2Api(const entity::FlushIntervalConfig* in);
std::optional<types::UserDomainPermissionConfig> EntityUserDomainPermissionConfig2Api(
    const entity::UserDomainPermissionConfig* in);
std::optional<types::GlobalDomainConfig> EntityGlobalDomainConfig2Api(const entity::GlobalDomainConfig* in);

// One flag per policy, false when the request left it out.
std::optional<entity::GetMultiConfigByFilterDTO> ApiGetMultiConfigRequest2Entity(
    const types::GetMultiConfigRequest* in);

// Every member keeps its presence, as for the global domain settings.
std::optional<entity::UpdateUserDomainPermissionConfigDTO> ApiSetUserDomainPermissionConfig2Entity(
    const types::SetUserDomainPermissionConfigRequest* in);

}  // namespace velk::apiconvert
