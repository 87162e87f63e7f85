-- The catalogue service's community tables: thanks, reports, moderators, locked accounts and the
-- moderators' log. Run as an administrator after schema.sql and deploy/service/schema.sql; it can
-- run again on a live catalogue (`farrowlind-server ... migrate` runs it). The service's account
-- (service_account.sql) may add to the log and read it, never change or remove an entry.
USE dunmerecat;

-- One thanks per account and seed: a second one finds the key taken and changes nothing.
CREATE TABLE IF NOT EXISTS service_thanks (
  `seed_id` INT UNSIGNED NOT NULL,
  `username` VARBINARY(255) NOT NULL,
  `created` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`seed_id`, `username`),
  KEY `username` (`username`)
) ENGINE=InnoDB;

-- Reports of seeds. `open_reporter` is the reporter while the report is open and NULL once it
-- is closed, so the key allows one open report per account and seed, and any number of closed.
CREATE TABLE IF NOT EXISTS service_report (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `seed_id` INT UNSIGNED NOT NULL,
  `reporter` VARBINARY(255) NOT NULL,
  `reason` ENUM('fake', 'harmful', 'wrong_title', 'duplicate', 'other') NOT NULL,
  `note` VARBINARY(1024) NOT NULL DEFAULT '',
  `created` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `closed` TIMESTAMP NULL DEFAULT NULL,
  `closed_by` VARBINARY(255) NULL,
  `closing_note` VARBINARY(1024) NULL,
  `open_reporter` VARBINARY(255) AS (IF(`closed` IS NULL, `reporter`, NULL)) PERSISTENT,
  PRIMARY KEY (`id`),
  UNIQUE KEY `one_open` (`seed_id`, `open_reporter`),
  KEY `seed_id` (`seed_id`)
) ENGINE=InnoDB;

-- The accounts the operator named moderators (farrowlind-server ... grant-moderator NAME).
CREATE TABLE IF NOT EXISTS service_moderator (
  `username` VARBINARY(255) NOT NULL,
  `granted` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`username`)
) ENGINE=InnoDB;

-- Locked accounts: no log-in, no session, no publish, no thanks.
CREATE TABLE IF NOT EXISTS service_account_lock (
  `username` VARBINARY(255) NOT NULL,
  `locked` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`username`)
) ENGINE=InnoDB;

-- Every moderator's action, and the operator's grants: who, what, on which seed or account,
-- when and why. Entries are only ever added.
CREATE TABLE IF NOT EXISTS service_moderation_log (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `moderator` VARBINARY(255) NOT NULL,
  `action` ENUM('hide', 'restore', 'lock', 'unlock', 'close_report', 'grant_moderator', 'revoke_moderator') NOT NULL,
  `seed_id` INT UNSIGNED NULL,
  `account` VARBINARY(255) NULL,
  `report_id` BIGINT UNSIGNED NULL,
  `reason` VARBINARY(1024) NOT NULL DEFAULT '',
  `at` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`id`)
) ENGINE=InnoDB;
