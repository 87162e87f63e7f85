-- The catalogue's change feed: every insert, update and delete of a row of sql_new, numbered
-- in the order the changes were committed, whoever made them (the service, a desktop program
-- in direct mode, an administrator). Clients that keep their listing ask only for what
-- changed since the number they hold. Run as an administrator after schema.sql; it can run
-- again on a live catalogue (it is also the migration of an existing site).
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

DROP TRIGGER IF EXISTS seed_change_insert;
DROP TRIGGER IF EXISTS seed_change_update;
DROP TRIGGER IF EXISTS seed_change_delete;
DROP PROCEDURE IF EXISTS note_seed_change;

DELIMITER //
-- Numbers one change and logs it, inside the transaction that made it.
CREATE PROCEDURE note_seed_change(IN seed_id INT UNSIGNED, IN change_kind VARCHAR(6))
BEGIN
  UPDATE seed_feed SET `sequence` = `sequence` + 1 WHERE `one` = 1;
  INSERT INTO seed_change (`sequence`, `ID`, `kind`)
    SELECT `sequence`, seed_id, change_kind FROM seed_feed WHERE `one` = 1;
END//

CREATE TRIGGER seed_change_insert AFTER INSERT ON sql_new FOR EACH ROW
BEGIN
  CALL note_seed_change(NEW.`ID`, 'insert');
END//

-- A row whose ID changes leaves its old ID and arrives under the new one.
CREATE TRIGGER seed_change_update AFTER UPDATE ON sql_new FOR EACH ROW
BEGIN
  IF OLD.`ID` <> NEW.`ID` THEN
    CALL note_seed_change(OLD.`ID`, 'delete');
  END IF;
  CALL note_seed_change(NEW.`ID`, IF(OLD.`ID` <> NEW.`ID`, 'insert', 'update'));
END//

CREATE TRIGGER seed_change_delete AFTER DELETE ON sql_new FOR EACH ROW
BEGIN
  CALL note_seed_change(OLD.`ID`, 'delete');
END//
DELIMITER ;
