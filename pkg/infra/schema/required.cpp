// The one list of columns and keys the server relies on beyond the oldest table definitions.
// When a repository starts relying on a new column or key: write it into the table's CREATE in
// db/schema.sql (for new databases) and add it here (for the start-up check and the upgrade of
// existing ones). Order matters: a column comes before a key that uses it.
#include "pkg/infra/schema/schema.h"

namespace velk::schema {

namespace {

using K = Requirement::Kind;

const Requirement kRequired[] = {
    // The heartbeat check counts one terminal's online points.
    {K::kColumn, "terminal_heartbeat_serial", "terminal_id", "VARCHAR(64) NOT NULL DEFAULT ''"},
    {K::kKey, "terminal_heartbeat_serial", "idx_terminal_heartbeat_serial_terminal_time", "terminal_id, heartbeat_at"},
    // One latest-heartbeat row per terminal and serial, however many first heartbeats overlap.
    {K::kUniqueKey, "terminal_heartbeat_single", "uk_terminal_heartbeat_single_terminal_devsn", "terminal_id, devsn"},
    // Concurrent creates of one peripheral, group name or membership store one row.
    {K::kUniqueKey, "terminal_peripheral", "uk_terminal_peripheral_vid_pid", "vid, pid",
     "idx_terminal_peripheral_vid_pid"},
    {K::kUniqueKey, "terminal_peripheral_group", "uk_terminal_peripheral_group_name", "name",
     "idx_terminal_peripheral_group_name"},
    {K::kUniqueKey, "terminal_peripherals_group_relations", "uk_terminal_peripherals_group_relations_pair",
     "peripheral_id, group_id", "idx_terminal_peripherals_group_relations_pair"},
    // Concurrent creates of one storage name store one row.
    {K::kUniqueKey, "network_storage", "uk_network_storage_name", "name", "idx_network_storage_name"},
    // Concurrent creates of one API interface (its name, or its path with its method) or of one
    // application name store one row.
    {K::kUniqueKey, "api_interface", "uk_api_interface_name", "name", "idx_api_interface_name"},
    {K::kUniqueKey, "api_interface", "uk_api_interface_path_method", "api_path, api_method",
     "idx_api_interface_path_method"},
    {K::kUniqueKey, "application_authorization", "uk_application_authorization_name", "name",
     "idx_application_authorization_name"},
};

}  // namespace

std::span<const Requirement> RequiredSchema() { return kRequired; }

}  // namespace velk::schema
