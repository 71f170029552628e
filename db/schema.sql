-- Tables the server keeps in its own database (MySQL dialect; MariaDB 10.x / MySQL 5.7+).
-- Loading it again is harmless: every table is created only when missing.
-- Column orders matter where a statement reads a whole row by position (SELECT *).

-- Global terminal policy documents, one JSON document per row id.
CREATE TABLE IF NOT EXISTS `velk_config` (
  `id`      VARCHAR(64) NOT NULL,
  `content` LONGTEXT    NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Local mirror of the instructions held by the terminal backend.
CREATE TABLE IF NOT EXISTS `instruction_execute` (
  `instruction_id`     VARCHAR(64)  NOT NULL,
  `instruction_status` INT          NOT NULL DEFAULT 0,
  `object_type`        INT          NOT NULL DEFAULT 0,
  `object_id`          VARCHAR(255) NOT NULL DEFAULT '',
  `outer_id`           VARCHAR(255) NOT NULL DEFAULT '',
  `custom_key`         VARCHAR(255) NOT NULL DEFAULT '',
  `executor_type`      INT          NOT NULL DEFAULT 0,
  `executor_id`        VARCHAR(255) NOT NULL DEFAULT '',
  `create_at`          DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `issue_at`           DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `update_at`          DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`instruction_id`),
  KEY `idx_instruction_execute_object_id` (`object_id`),
  KEY `idx_instruction_execute_outer_id` (`outer_id`),
  KEY `idx_instruction_execute_custom_key` (`custom_key`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One row per instruction, target object and status pushed.
CREATE TABLE IF NOT EXISTS `instruction_push_record` (
  `id`                 VARCHAR(512) NOT NULL,
  `instruction_id`     VARCHAR(64)  NULL,
  `target_object_id`   VARCHAR(255) NULL,
  `instruction_status` SMALLINT     NULL,
  PRIMARY KEY (`id`),
  KEY `idx_instruction_push_record_instruction_id` (`instruction_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Current version of each kind of policy configuration per object; id "type:objectType:objectId".
CREATE TABLE IF NOT EXISTS `object_version` (
  `id`              VARCHAR(512) NOT NULL,
  `version_type`    INT          NOT NULL DEFAULT 0,
  `object_type`     INT          NOT NULL DEFAULT 0,
  `object_id`       VARCHAR(255) NOT NULL DEFAULT '',
  `version_content` TEXT         NOT NULL,
  `create_at`       DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `update_at`       DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The eight global versions the policy setters stamp (version types 1 to 8 of the global terminal
-- object); a setter only updates its row, so the rows must exist before the first change.
INSERT IGNORE INTO `object_version` (`id`, `version_type`, `object_type`, `object_id`, `version_content`) VALUES
  ('1:3:global_terminal', 1, 3, 'global_terminal', ''),
  ('2:3:global_terminal', 2, 3, 'global_terminal', ''),
  ('3:3:global_terminal', 3, 3, 'global_terminal', ''),
  ('4:3:global_terminal', 4, 3, 'global_terminal', ''),
  ('5:3:global_terminal', 5, 3, 'global_terminal', ''),
  ('6:3:global_terminal', 6, 3, 'global_terminal', ''),
  ('7:3:global_terminal', 7, 3, 'global_terminal', ''),
  ('8:3:global_terminal', 8, 3, 'global_terminal', '');

-- One exit-domain token per device.
CREATE TABLE IF NOT EXISTS `terminal_exitdomain_token` (
  `devsn`       VARCHAR(255) NOT NULL,
  `token`       TEXT         NULL,
  `expire_time` DATETIME     NULL,
  `create_at`   DATETIME     NULL DEFAULT CURRENT_TIMESTAMP,
  `update_at`   DATETIME     NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (`devsn`),
  KEY `idx_terminal_exitdomain_token_expire_time` (`expire_time`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Terminal alarms. The batch insert writes neither id nor terminal_id, so neither is a key.
CREATE TABLE IF NOT EXISTS `terminal_alarm` (
  `id`              VARCHAR(64)  NOT NULL DEFAULT '',
  `terminal_id`     VARCHAR(64)  NOT NULL DEFAULT '',
  `devsn`           VARCHAR(255) NOT NULL DEFAULT '',
  `hostname`        VARCHAR(255) NOT NULL DEFAULT '',
  `organization_id` VARCHAR(64)  NOT NULL DEFAULT '',
  `ip`              VARCHAR(64)  NOT NULL DEFAULT '',
  `user_account`    VARCHAR(255) NOT NULL DEFAULT '',
  `alarm_level`     INT          NOT NULL DEFAULT 0,
  `alarm_type`      INT          NOT NULL DEFAULT 0,
  `alarm_action`    VARCHAR(255) NOT NULL DEFAULT '',
  `create_at`       DATETIME     NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY `idx_terminal_alarm_id` (`id`),
  KEY `idx_terminal_alarm_devsn` (`devsn`),
  KEY `idx_terminal_alarm_organization_id` (`organization_id`),
  KEY `idx_terminal_alarm_create_at` (`create_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Latest heartbeat per terminal and serial number (read by position: keep the column order).
-- The unique key keeps one row when two first heartbeats of a terminal overlap.
CREATE TABLE IF NOT EXISTS `terminal_heartbeat_single` (
  `terminal_id`  VARCHAR(64)     NOT NULL,
  `devsn`        VARCHAR(255)    NOT NULL DEFAULT '',
  `heartbeat_at` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  UNIQUE KEY `uk_terminal_heartbeat_single_terminal_devsn` (`terminal_id`, `devsn`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Timed online-status points. terminal_id lets the heartbeat check count one terminal's points.
CREATE TABLE IF NOT EXISTS `terminal_heartbeat_serial` (
  `id`           VARCHAR(64)     NOT NULL,
  `devsn`        VARCHAR(255)    NOT NULL DEFAULT '',
  `heartbeat_at` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `terminal_id`  VARCHAR(64)     NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_terminal_heartbeat_serial_heartbeat_at` (`heartbeat_at`),
  KEY `idx_terminal_heartbeat_serial_terminal_time` (`terminal_id`, `heartbeat_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Periodic counts of online and total terminals (read by position: keep the column order).
CREATE TABLE IF NOT EXISTS `terminal_online_sampling` (
  `id`        VARCHAR(64)     NOT NULL,
  `total`     BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `online`    BIGINT UNSIGNED NOT NULL DEFAULT 0,
  `create_at` BIGINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_terminal_online_sampling_create_at` (`create_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Login and logout events reported for terminals.
CREATE TABLE IF NOT EXISTS `terminal_login_logout` (
  `id`       VARCHAR(64)  NOT NULL,
  `username` VARCHAR(255) NOT NULL DEFAULT '',
  `devsn`    VARCHAR(255) NOT NULL DEFAULT '',
  `time`     VARCHAR(64)  NOT NULL DEFAULT '',
  `action`   VARCHAR(64)  NOT NULL DEFAULT '',
  `hostname` VARCHAR(255) NOT NULL DEFAULT '',
  `ip`       VARCHAR(64)  NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_terminal_login_logout_username` (`username`),
  KEY `idx_terminal_login_logout_devsn` (`devsn`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Which user logged in on which terminal.
CREATE TABLE IF NOT EXISTS `user_login_terminal` (
  `id`         VARCHAR(64)  NOT NULL,
  `username`   VARCHAR(255) NOT NULL DEFAULT '',
  `devsn`      VARCHAR(255) NOT NULL DEFAULT '',
  `login_time` BIGINT       NOT NULL DEFAULT 0,
  PRIMARY KEY (`id`),
  KEY `idx_user_login_terminal_username_time` (`username`, `login_time`),
  KEY `idx_user_login_terminal_devsn` (`devsn`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Peripheral catalogue. The unique keys settle two requests that create the same peripheral,
-- group name or membership at once.
CREATE TABLE IF NOT EXISTS `terminal_peripheral` (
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
  UNIQUE KEY `uk_terminal_peripheral_vid_pid` (`vid`, `pid`),
  KEY `idx_terminal_peripheral_create_at` (`create_at`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `terminal_peripheral_group` (
  `id`        VARCHAR(64)   NOT NULL,
  `name`      VARCHAR(255)  NOT NULL DEFAULT '',
  `comment`   VARCHAR(1024) NOT NULL DEFAULT '',
  `create_at` DATETIME      NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_terminal_peripheral_group_name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `terminal_peripherals_group_relations` (
  `id`            VARCHAR(64) NOT NULL,
  `peripheral_id` VARCHAR(64) NOT NULL DEFAULT '',
  `group_id`      VARCHAR(64) NOT NULL DEFAULT '',
  `create_at`     DATETIME    NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_terminal_peripherals_group_relations_pair` (`peripheral_id`, `group_id`),
  KEY `idx_terminal_peripherals_group_relations_group_id` (`group_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Terminal users, maintained outside the server; the server only sets expired_time.
CREATE TABLE IF NOT EXISTS `terminal_user` (
  `id`                  VARCHAR(64)  NOT NULL,
  `uid`                 VARCHAR(255) NOT NULL DEFAULT '',
  `display_name`        VARCHAR(255) NULL,
  `principal`           VARCHAR(255) NULL,
  `is_enabled`          INT          NOT NULL DEFAULT 0,
  `area_id`             VARCHAR(64)  NULL,
  `ds_name`             VARCHAR(255) NULL,
  `quill_ipa_unique_id` VARCHAR(255) NULL,
  `email`               VARCHAR(255) NULL,
  `phone`               VARCHAR(64)  NULL,
  `login_config`        TEXT         NULL,
  `expired_time`        DATETIME     NULL,
  `gender`              SMALLINT     NULL,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- File-transfer approvals. apply_time and dead_time hold local date-time text
-- ("2006-01-02 15:04:05"), or Unix-seconds text in dead_time after a return code of 8.
CREATE TABLE IF NOT EXISTS `authority_approval` (
  `id`              VARCHAR(64)   NOT NULL,
  `sn`              VARCHAR(255)  NOT NULL DEFAULT '',
  `apply_user`      VARCHAR(255)  NOT NULL DEFAULT '',
  `apply_time`      VARCHAR(64)   NULL,
  `dead_time`       VARCHAR(64)   NULL,
  `file_name`       VARCHAR(512)  NOT NULL DEFAULT '',
  `file_path`       TEXT          NOT NULL,
  `devsn`           VARCHAR(255)  NOT NULL DEFAULT '',
  `apply_reason`    TEXT          NOT NULL,
  `is_agree`        INT           NOT NULL DEFAULT 0,
  `full_path`       TEXT          NOT NULL,
  `ori_path`        TEXT          NOT NULL,
  `ori_filename`    VARCHAR(512)  NOT NULL DEFAULT '',
  `work_order_name` VARCHAR(1024) NOT NULL DEFAULT '',
  `dev_type`        INT           NOT NULL DEFAULT 0,
  `approval_user`   VARCHAR(255)  NULL,
  `hostname`        VARCHAR(255)  NOT NULL DEFAULT '',
  `md5_code`        VARCHAR(64)   NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_authority_approval_dead_time` (`dead_time`),
  KEY `idx_authority_approval_is_agree` (`is_agree`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Network storages and the objects authorized to them (relation id: storage id, object type
-- and object id concatenated; one row per grant). The unique name keeps concurrent creates of one
-- name to one row.
CREATE TABLE IF NOT EXISTS `network_storage` (
  `id`                  VARCHAR(64)   NOT NULL,
  `name`                VARCHAR(255)  NOT NULL DEFAULT '',
  `address`             VARCHAR(1024) NOT NULL DEFAULT '',
  `protocol`            VARCHAR(16)   NOT NULL DEFAULT '',
  `mount_mode`          VARCHAR(16)   NOT NULL DEFAULT '',
  `create_by_user_id`   BIGINT        NOT NULL DEFAULT 0,
  `create_by_user_name` VARCHAR(255)  NOT NULL DEFAULT '',
  `create_at`           DATETIME      NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`),
  UNIQUE KEY `uk_network_storage_name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

CREATE TABLE IF NOT EXISTS `network_storage_relation` (
  `id`          VARCHAR(512) NOT NULL,
  `storage_id`  VARCHAR(64)  NOT NULL DEFAULT '',
  `object_type` INT          NOT NULL DEFAULT 0,
  `object_id`   VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (`id`),
  KEY `idx_network_storage_relation_storage_id` (`storage_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Software index: an application name may appear with several versions.
CREATE TABLE IF NOT EXISTS `software_app_index` (
  `app_name`    VARCHAR(255) NOT NULL,
  `app_version` VARCHAR(255) NOT NULL DEFAULT '',
  KEY `idx_software_app_index_app_name` (`app_name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- API-interface catalogue; group_id "0" means no group, editable 0 marks a system row. Names and
-- paths with their method are looked up before a create but may repeat (batches, updates).
CREATE TABLE IF NOT EXISTS `api_interface` (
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

CREATE TABLE IF NOT EXISTS `api_interface_group` (
  `id`                  VARCHAR(64)   NOT NULL,
  `name`                VARCHAR(255)  NULL,
  `create_by_user_id`   BIGINT        NULL,
  `create_by_user_name` VARCHAR(255)  NULL,
  `comment`             VARCHAR(1024) NULL,
  `create_at`           DATETIME      NULL DEFAULT CURRENT_TIMESTAMP,
  `update_at`           DATETIME      NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  `editable`            TINYINT(1)    NULL DEFAULT 1,
  PRIMARY KEY (`id`),
  KEY `idx_api_interface_group_name` (`name`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Interfaces granted to applications (id: application id followed by interface id).
CREATE TABLE IF NOT EXISTS `api_interface_application_relation` (
  `id`               VARCHAR(128) NOT NULL,
  `application_id`   VARCHAR(64)  NOT NULL,
  `api_interface_id` VARCHAR(64)  NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_api_interface_application_relation_application_id` (`application_id`),
  KEY `idx_api_interface_application_relation_api_interface_id` (`api_interface_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The authorization-backend role that stands for an application (id: application id + role id).
CREATE TABLE IF NOT EXISTS `application_role_relation` (
  `id`             VARCHAR(128) NOT NULL,
  `application_id` VARCHAR(64)  NOT NULL,
  `role_id`        VARCHAR(64)  NOT NULL,
  PRIMARY KEY (`id`),
  KEY `idx_application_role_relation_application_id` (`application_id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- Applications registered for calling the API through the reverse proxy. A create looks the name
-- up first; a rename may repeat one.
CREATE TABLE IF NOT EXISTS `application_authorization` (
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

-- Cache invalidations a server still owed when it stopped (Redis out of reach): the next server to
-- start pays them and removes their rows. `cache_key` is the Redis key, `writers` the writers whose
-- cache fences the payment lifts.
CREATE TABLE IF NOT EXISTS `cache_invalidation_owed` (
  `id`        BIGINT          NOT NULL AUTO_INCREMENT,
  `cache_key` BLOB            NOT NULL,
  `writers`   VARBINARY(1024) NOT NULL DEFAULT '',
  `owed_at`   DATETIME        NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- The Redis instance (its run_id) each Redis place (a node's address, "master" with sentinels) was
-- when a server last met it, so that any server's next start knows a Redis that came back from
-- older data, and whether the cache entries it restored are removed yet (`cleaned`): `cleaner` is
-- the server removing them until `lease_until` (Unix milliseconds by the database's clock).
CREATE TABLE IF NOT EXISTS `cache_redis_instance` (
  `place`       VARBINARY(255) NOT NULL,
  `run_id`      VARBINARY(64)  NOT NULL,
  `cleaned`     TINYINT        NOT NULL DEFAULT 0,
  `cleaner`     VARBINARY(64)  NOT NULL DEFAULT '',
  `lease_until` BIGINT         NOT NULL DEFAULT 0,
  `seen_at`     DATETIME       NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (`place`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;

-- One row per name a create of an API interface, interface group or application works on (the
-- kind followed by a digest of the name's collation weights), from its first check until what its
-- backend calls made is stored or taken back: the other creates of the name, on every server,
-- wait for it. `owner` is that create; its process renews `expires_at` (UTC, by the database's
-- clock) while it lives, and a row past it is anyone's to take over.
CREATE TABLE IF NOT EXISTS `create_claim` (
  `name`       VARBINARY(128) NOT NULL,
  `owner`      VARBINARY(64)  NOT NULL,
  `process`    VARBINARY(48)  NOT NULL,
  `expires_at` DATETIME(3)    NOT NULL,
  PRIMARY KEY (`name`),
  KEY `idx_create_claim_process` (`process`)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;
