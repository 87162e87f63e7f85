-- The catalogue's change feed: every insert, update and delete of a row of sql_new, numbered
-- in the order the changes were committed, whoever made them (the service, a desktop program
-- in direct mode, an administrator). Clients that keep their listing ask only for what
-- changed since the number they hold. Run as an administrator after schema.sql and the
-- rules; it can run again on a live catalogue (`farrowlind-server ... migrate` runs it).
--
-- TRUNCATE TABLE fires no trigger: after one, start a new feed so that every client lists the
-- whole catalogue again:  UPDATE dunmerecat.seed_feed SET `epoch` = UUID();
USE dunmerecat;

-- One row: the number of the last change and the feed's identity. Each change raises the
-- number inside its own transaction, which holds the row until it commits, so numbers follow
-- the commit order and a rolled-back change leaves no gap.
CREATE TABLE IF NOT EXISTS seed_feed (
  `one` TINYINT UNSIGNED NOT NULL,
  `sequence` BIGINT UNSIGNED NOT NULL,
  `epoch` VARBINARY(36) NOT NULL,
  PRIMARY KEY (`one`),
  CONSTRAINT `one_row` CHECK (`one` = 1)
) ENGINE=InnoDB;

INSERT IGNORE INTO seed_feed (`one`, `sequence`, `epoch`) VALUES (1, 0, UUID());

-- The log itself, trimmed by age by the service.
CREATE TABLE IF NOT EXISTS seed_change (
  `sequence` BIGINT UNSIGNED NOT NULL,
  `ID` INT UNSIGNED NOT NULL,
  `kind` ENUM('insert', 'update', 'delete') NOT NULL,
  `changed` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`sequence`),
  KEY `changed` (`changed`)
) ENGINE=InnoDB;

-- The triggers run as the rules' locked account (deploy/database/rules.sql), not as whoever
-- loaded this file: dropping that administrator later must not stop every write to sql_new.
CREATE USER IF NOT EXISTS 'farrowlind_rules'@'localhost' ACCOUNT LOCK;
GRANT SELECT, TRIGGER ON dunmerecat.sql_new TO 'farrowlind_rules'@'localhost';
GRANT SELECT, UPDATE ON dunmerecat.seed_feed TO 'farrowlind_rules'@'localhost';
GRANT INSERT ON dunmerecat.seed_change TO 'farrowlind_rules'@'localhost';

DELIMITER //
-- Numbers one change and logs it, inside the transaction that made it.
CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost'
PROCEDURE note_seed_change(IN seed_id INT UNSIGNED, IN change_kind VARCHAR(6))
MODIFIES SQL DATA SQL SECURITY DEFINER
BEGIN
  UPDATE seed_feed SET `sequence` = `sequence` + 1 WHERE `one` = 1;
  INSERT INTO seed_change (`sequence`, `ID`, `kind`)
    SELECT `sequence`, seed_id, change_kind FROM seed_feed WHERE `one` = 1;
END//

-- Replaced in place, never dropped first: a write between a drop and a create would go unlogged.
CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost'
TRIGGER seed_change_insert AFTER INSERT ON sql_new FOR EACH ROW
BEGIN
  CALL note_seed_change(NEW.`ID`, 'insert');
END//

-- A row whose ID changes leaves its old ID and arrives under the new one.
CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost'
TRIGGER seed_change_update AFTER UPDATE ON sql_new FOR EACH ROW
BEGIN
  IF OLD.`ID` <> NEW.`ID` THEN
    CALL note_seed_change(OLD.`ID`, 'delete');
  END IF;
  CALL note_seed_change(NEW.`ID`, IF(OLD.`ID` <> NEW.`ID`, 'insert', 'update'));
END//

CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost'
TRIGGER seed_change_delete AFTER DELETE ON sql_new FOR EACH ROW
BEGIN
  CALL note_seed_change(OLD.`ID`, 'delete');
END//
DELIMITER ;

GRANT EXECUTE ON PROCEDURE dunmerecat.note_seed_change TO 'farrowlind_rules'@'localhost';
