// The one list of columns and keys the server relies on beyond the oldest table definitions, and
// of the indexes it drops. When a repository starts relying on a new column or key: write it into
// the table's CREATE in db/schema.sql (for new databases) and add it here (for the start-up check
// and the upgrade of existing ones). Order matters: a column comes before a key that uses it.
#include "pkg/infra/schema/schema.h"

namespace velk::schema {

namespace {

using K = Requirement::Kind;
constexpr bool kNeededToServe = true;

const Requirement kRequired[] = {
    // The heartbeat check counts one terminal's online points: without the column every point
    // is stored without its terminal.
    {K::kColumn, "terminal_heartbeat_serial", "terminal_id", "VARCHAR(64) NOT NULL DEFAULT ''", kNeededToServe},
    {K::kKey, "terminal_heartbeat_serial", "idx_terminal_heartbeat_serial_terminal_time", "terminal_id, heartbeat_at"},
    // The heartbeat upsert keeps one row per terminal and serial through this key: without it
    // every heartbeat adds a row.
    {K::kUniqueKey, "terminal_heartbeat_single", "uk_terminal_heartbeat_single_terminal_devsn", "terminal_id, devsn",
     kNeededToServe},
    // Concurrent creates of one peripheral, group name or membership store one row.
    {K::kUniqueKey, "terminal_peripheral", "uk_terminal_peripheral_vid_pid", "vid, pid"},
    {K::kUniqueKey, "terminal_peripheral_group", "uk_terminal_peripheral_group_name", "name"},
    {K::kUniqueKey, "terminal_peripherals_group_relations", "uk_terminal_peripherals_group_relations_pair",
     "peripheral_id, group_id"},
    // Concurrent creates of one storage name store one row.
    {K::kUniqueKey, "network_storage", "uk_network_storage_name", "name"},
    // The lookups before an API interface or application create. Batches, updates and renames may
    // store a name (or a path with a method) twice, so these keys are not unique.
    {K::kKey, "api_interface", "idx_api_interface_name", "name"},
    {K::kKey, "api_interface", "idx_api_interface_path_method", "api_path, api_method"},
    {K::kKey, "application_authorization", "idx_application_authorization_name", "name"},
    // Cache invalidations a server still owed when it stopped, for the next start to pay: without
    // the table they are only logged at the stop, and their entries may be read stale until they
    // expire.
    {K::kTable, "cache_invalidation_owed", "cache_invalidation_owed",
     "`id` BIGINT NOT NULL AUTO_INCREMENT, `cache_key` BLOB NOT NULL, `writers` VARBINARY(1024) NOT NULL DEFAULT '', "
     "`owed_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (`id`)"},
    // The Redis instance each place last was: without the table a server that starts after Redis
    // came back from older data serves what it restored, and servers sharing a Redis each remove a
    // new instance's entries themselves.
    {K::kTable, "cache_redis_instance", "cache_redis_instance",
     "`place` VARBINARY(255) NOT NULL, `run_id` VARBINARY(64) NOT NULL, `cleaned` TINYINT NOT NULL DEFAULT 0, "
     "`cleaner` VARBINARY(64) NOT NULL DEFAULT '', `lease_until` BIGINT NOT NULL DEFAULT 0, "
     "`seen_at` DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP, PRIMARY KEY (`place`)"},
    // The claims that keep concurrent creates of one API interface, interface group or application
    // name apart: those creates cannot run without the table, so start-up makes it (it holds only
    // claims of running creates).
    {K::kTable, "create_claim", "create_claim",
     "`name` VARBINARY(128) NOT NULL, `owner` VARBINARY(64) NOT NULL, `process` VARBINARY(48) NOT NULL, "
     "`expires_at` DATETIME(3) NOT NULL, PRIMARY KEY (`name`), KEY `idx_create_claim_process` (`process`)",
     false, true},
};

const Obsolete kObsolete[] = {
    // Unique keys an earlier version added: they refused the duplicates that batches, updates
    // and renames may store.
    {"api_interface", "uk_api_interface_name"},
    {"api_interface", "uk_api_interface_path_method"},
    {"application_authorization", "uk_application_authorization_name"},
    // Plain indexes that the unique keys above serve as well.
    {"terminal_heartbeat_single", "idx_terminal_heartbeat_single_terminal_id",
     "uk_terminal_heartbeat_single_terminal_devsn"},
    {"terminal_peripheral", "idx_terminal_peripheral_vid_pid", "uk_terminal_peripheral_vid_pid"},
    {"terminal_peripheral_group", "idx_terminal_peripheral_group_name", "uk_terminal_peripheral_group_name"},
    {"terminal_peripherals_group_relations", "idx_terminal_peripherals_group_relations_pair",
     "uk_terminal_peripherals_group_relations_pair"},
    {"network_storage", "idx_network_storage_name", "uk_network_storage_name"},
};

}  // namespace

std::span<const Requirement> RequiredSchema() { return kRequired; }
std::span<const Obsolete> ObsoleteSchema() { return kObsolete; }

}  // namespace velk::schema
