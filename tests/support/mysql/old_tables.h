/*
 * Pairs a list of eight table names with one SQL script that drops and recreates those same
 * tables. Both are compile-time constants, so including the header runs nothing: a test has to
 * send the script to a database itself, over a connection that accepts several statements in one
 * call. The names let code walk over the tables that the script touches. The two are kept in step
 * by hand, as neither is derived from the other.
 */
#pragma once
// Tables as the first db/schema.sql created them, before the server relied on more columns and
// keys: for tests of the schema check and upgrade. Each statement replaces the table (and its rows)
// in the connected database. A table whose definition gains a required column or key joins here.
#include <string_view>

namespace velk::test::mysql {

// Stands in the order of the script below, one name for each DROP and CREATE pair. The compiler
// does not notice a table added to just one of the two: a name without a definition leaves
// whatever table the database already has, and a definition without a name is replaced but missed
// by code that walks this list. The entries are bare names, without backticks or a database
// prefix, so a query built from them alone works on the connection's current database.
inline constexpr std::string_view kOldTables[] = {
    "terminal_heartbeat_single", "terminal_heartbeat_serial", "terminal_peripheral", "terminal_peripheral_group",
    "terminal_peripherals_group_relations", "network_storage", "api_interface", "application_authorization",
};

// DROP TABLE IF EXISTS lets the script run whether or not a table is there, and a repeated run
// leaves the tables empty again. None of them declares a foreign key, so their order is free. The
// loose keys belong to the old form: terminal_heartbeat_single has no primary key, so two rows may
// share a terminal_id, and the (peripheral_id, group_id) index is not unique, so one pair may
// occur under two ids. The index on api_path and api_method takes up to (512 + 16) * 4 = 2112
// bytes of utf8mb4 text, under InnoDB's 3072-byte limit for DYNAMIC rows.
inline constexpr std::string_view kOldTableDefinitions = R"sql(
DROP TABLE IF EXISTS `terminal_heartbeat_single`;
CREATE TABLE `terminal_heartbeat_single` (
  `terminal_id`  VARCHAR(64)     NOT NULL,
  `devsn`        VARCHAR(255)    NOT NULL DEFAULT '',
  `heartbeat_at` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  KEY `idx_terminal_heartbeat_single_terminal_id` (`terminal_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP TABLE IF EXISTS `terminal_heartbeat_serial`;
CREATE TABLE `terminal_heartbeat_serial` (
  `id`           VARCHAR(64)     NOT NULL,
  `devsn`        VARCHAR(255)    NOT NULL DEFAULT '',
  `heartbeat_at` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_terminal_heartbeat_serial_heartbeat_at` (`heartbeat_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP TABLE IF EXISTS `terminal_peripheral`;
CREATE TABLE `terminal_peripheral` (
  `id`            VARCHAR(64)   NOT NULL,
  `pid`           VARCHAR(64)   NOT NULL DEFAULT '',
  `vid`           VARCHAR(64)   NOT NULL DEFAULT '',
  `brand`         VARCHAR(255)  NOT NULL DEFAULT '',
  `register_code` VARCHAR(255)  NOT NULL DEFAULT '',
  `hostname`      VARCHAR(255)  NOT NULL DEFAULT '',
  `manufacturer`  VARCHAR(255)  NOT NULL DEFAULT '',
  `comment`       VARCHAR(1024) NOT NULL DEFAULT '',
  `source_type`   INT           NOT NULL DEFAULT 0,
  `create_at`     DATETIME      NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_terminal_peripheral_vid_pid` (`vid`, `pid`),
  KEY `idx_terminal_peripheral_create_at` (`create_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP TABLE IF EXISTS `terminal_peripheral_group`;
CREATE TABLE `terminal_peripheral_group` (
  `id`        VARCHAR(64)   NOT NULL,
  `name`      VARCHAR(255)  NOT NULL DEFAULT '',
  `comment`   VARCHAR(1024) NOT NULL DEFAULT '',
  `create_at` DATETIME      NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_terminal_peripheral_group_name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP TABLE IF EXISTS `terminal_peripherals_group_relations`;
CREATE TABLE `terminal_peripherals_group_relations` (
  `id`            VARCHAR(64) NOT NULL,
  `peripheral_id` VARCHAR(64) NOT NULL DEFAULT '',
  `group_id`      VARCHAR(64) NOT NULL DEFAULT '',
  `create_at`     DATETIME    NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_terminal_peripherals_group_relations_pair` (`peripheral_id`, `group_id`),
  KEY `idx_terminal_peripherals_group_relations_group_id` (`group_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP TABLE IF EXISTS `network_storage`;
CREATE TABLE `network_storage` (
  `id`                  VARCHAR(64)   NOT NULL,
  `name`                VARCHAR(255)  NOT NULL DEFAULT '',
  `address`             VARCHAR(1024) NOT NULL DEFAULT '',
  `protocol`            VARCHAR(16)   NOT NULL DEFAULT '',
  `mount_mode`          VARCHAR(16)   NOT NULL DEFAULT '',
  `create_by_user_id`   BIGINT        NOT NULL DEFAULT 0,
  `create_by_user_name` VARCHAR(255)  NOT NULL DEFAULT '',
  `create_at`           DATETIME      NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_network_storage_name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP TABLE IF EXISTS `api_interface`;
CREATE TABLE `api_interface` (
  `id`                  VARCHAR(64)   NOT NULL,
  `name`                VARCHAR(255)  NULL,
  `api_path`            VARCHAR(512)  NULL,
  `api_method`          VARCHAR(16)   NULL,
  `comment`             VARCHAR(1024) NULL,
  `group_id`            VARCHAR(64)   NULL DEFAULT '0',
  `editable`            TINYINT(1)    NULL DEFAULT 1,
  `create_by_user_id`   BIGINT        NULL,
  `create_by_user_name` VARCHAR(255)  NULL,
  `create_at`           DATETIME      NULL DEFAULT CURRENT_TIMESTAMP,
  `update_at`           DATETIME      NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_api_interface_name` (`name`),
  KEY `idx_api_interface_path_method` (`api_path`, `api_method`),
  KEY `idx_api_interface_group_id` (`group_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

DROP TABLE IF EXISTS `application_authorization`;
CREATE TABLE `application_authorization` (
  `id`                   VARCHAR(64)   NOT NULL,
  `name`                 VARCHAR(255)  NOT NULL DEFAULT '',
  `never_expire`         INT           NOT NULL DEFAULT 0,
  `expire_at`            VARCHAR(64)   NOT NULL DEFAULT '',
  `authorization_status` INT           NOT NULL DEFAULT 0,
  `create_by_user_id`    BIGINT        NOT NULL DEFAULT 0,
  `create_by_user_name`  VARCHAR(255)  NOT NULL DEFAULT '',
  `comment`              VARCHAR(1024) NOT NULL DEFAULT '',
  `create_at`            DATETIME      NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  KEY `idx_application_authorization_name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
)sql";

}  // namespace velk::test::mysql
