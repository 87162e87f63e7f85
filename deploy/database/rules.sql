-- The rules the server keeps on every row that a client account writes. Every client holds the
-- shared account's password, so the grants alone let a holder write any value; these triggers
-- accept only what the program itself writes. They run as a locked account of their own, and
-- spare the database administrators (accounts with SUPER), so that fixtures and repairs still can
-- write anything; every other account, a future server account included, gets the same rules.
--
-- Run it as an administrator after schema.sql, on a new catalogue and after every update of this
-- file: mariadb < rules.sql. It replaces what an earlier run made.
USE dunmerecat;

CREATE USER IF NOT EXISTS 'farrowlind_rules'@'localhost' ACCOUNT LOCK;
ALTER USER 'farrowlind_rules'@'localhost' ACCOUNT LOCK;
GRANT SELECT ON mysql.global_priv TO 'farrowlind_rules'@'localhost';
GRANT SELECT, UPDATE, TRIGGER ON dunmerecat.sql_new TO 'farrowlind_rules'@'localhost';
GRANT SELECT, UPDATE, TRIGGER ON dunmerecat.sql_admin TO 'farrowlind_rules'@'localhost';
GRANT SELECT, INSERT, UPDATE ON dunmerecat.account_contact TO 'farrowlind_rules'@'localhost';
GRANT SELECT ON dunmerecat.seed_hidden TO 'farrowlind_rules'@'localhost';

DELIMITER //

-- Whether the session's log-in name is an administrator's: every account of that name holds
-- SUPER. An anonymous account would let a client log in under any name, so none may exist. One
-- pass over the small grant table: this runs for every row written.
CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost'
FUNCTION caller_is_administrator() RETURNS BOOLEAN
NOT DETERMINISTIC READS SQL DATA SQL SECURITY DEFINER
BEGIN
  DECLARE login VARCHAR(512) DEFAULT LEFT(USER(), CHAR_LENGTH(USER()) - CHAR_LENGTH(SUBSTRING_INDEX(USER(), '@', -1)) - 1);
  DECLARE super BIGINT UNSIGNED DEFAULT 32768;
  RETURN (SELECT login <> '' AND SUM(`User` = login) > 0
                 AND SUM(`User` = '' OR (`User` = login AND JSON_VALUE(`Priv`, '$.access') & super = 0)) = 0
          FROM mysql.global_priv);
END //

-- The single-byte form of the count text's character at `at`, as the program reads it: a byte
-- below 0x80 is itself; a GBK pair is its full-width ASCII character or 0; a lone lead byte at
-- the end is 0 and is not stepped over. `at` moves past what was read.
CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost'
PROCEDURE read_count_character(IN bytes BLOB, INOUT at INT, OUT c INT)
NO SQL SQL SECURITY DEFINER
BEGIN
  DECLARE lead INT;
  DECLARE trail INT;
  SET c = 0;
  IF at <= LENGTH(bytes) THEN
    SET lead = ASCII(SUBSTRING(bytes, at, 1));
    IF lead < 128 THEN
      SET c = lead, at = at + 1;
    ELSEIF at < LENGTH(bytes) THEN
      SET trail = ASCII(SUBSTRING(bytes, at + 1, 1)), at = at + 2;
      SET c = CASE
        WHEN lead = 163 AND trail BETWEEN 161 AND 253 AND trail <> 164 THEN trail - 128
        WHEN lead = 161 AND trail = 161 THEN 32
        WHEN lead = 161 AND trail = 231 THEN 36
        WHEN lead = 161 AND trail = 171 THEN 126
        ELSE 0 END;
    END IF;
  END IF;
END //

-- A stored download count as the program reads it before raising it: blanks skipped, an optional
-- sign, decimal digits up to the first other character, a 32-bit range; no digits read as 0.
CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost'
FUNCTION download_count_of(count_text BLOB) RETURNS BIGINT
DETERMINISTIC NO SQL SQL SECURITY DEFINER
BEGIN
  DECLARE bytes BLOB DEFAULT IFNULL(count_text, '');
  DECLARE at INT DEFAULT 1;
  DECLARE c INT DEFAULT 0;
  DECLARE negative BOOLEAN DEFAULT FALSE;
  DECLARE magnitude BIGINT DEFAULT 0;
  CALL read_count_character(bytes, at, c);
  WHILE c = 32 OR c BETWEEN 9 AND 13 DO
    CALL read_count_character(bytes, at, c);
  END WHILE;
  IF c = 43 OR c = 45 THEN
    SET negative = c = 45;
    CALL read_count_character(bytes, at, c);
  END IF;
  WHILE c BETWEEN 48 AND 57 DO
    SET magnitude = LEAST(magnitude * 10 + c - 48, 2147483648);
    CALL read_count_character(bytes, at, c);
  END WHILE;
  RETURN IF(negative, -magnitude, LEAST(magnitude, 2147483647));
END //

-- The name of a seed file in the store's seed folder, as the program checks it before a
-- transfer: nothing that leaves the folder, and never the name of an upload on its way.
CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost'
FUNCTION is_seed_name(name BLOB) RETURNS BOOLEAN
DETERMINISTIC NO SQL SQL SECURITY DEFINER
RETURN name IS NOT NULL AND name NOT IN ('', '.', '..') AND LEFT(name, 12) <> '.farrowlind-'
   AND LOCATE('/', name) = 0 AND LOCATE(X'00', name) = 0 AND LOCATE(X'0D', name) = 0
   AND LOCATE(X'0A', name) = 0 //

-- A new account gets its number, its points and its time from the server. Its QQ and phone
-- numbers go to a table that no client can read; the account row keeps them empty.
CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost'
TRIGGER sql_admin_new_account BEFORE INSERT ON sql_admin FOR EACH ROW
BEGIN
  IF NOT caller_is_administrator() THEN
    IF NEW.`ID` <> 0 THEN
      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'accounts are numbered by the server';
    END IF;
    -- A name freed by an administrator may be registered again: its old numbers are replaced.
    INSERT INTO account_contact (`username`, `qq`, `tel`) VALUES (NEW.`username`, NEW.`qq`, NEW.`tel`)
      ON DUPLICATE KEY UPDATE `qq` = VALUES(`qq`), `tel` = VALUES(`tel`);
    -- SYSDATE, not NOW: a session may set its own clock.
    SET NEW.`jf` = '10', NEW.`qq` = '', NEW.`tel` = '', NEW.`time` = SYSDATE();
  END IF;
END //

-- A new seed gets its number, its count and its time from the server, names an existing account
-- and a file in the seed folder, and holds no more than the upload window can produce: a title
-- of at most 32767 characters of up to two bytes, a description of 20 bytes, a size up to 1024 KB.
CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost'
TRIGGER sql_new_new_seed BEFORE INSERT ON sql_new FOR EACH ROW
BEGIN
  -- A moderator's restore brings back a hidden row exactly as it was, its number included: only
  -- the service can mark a hidden row as on its way back, and only inside its own transaction.
  IF NOT caller_is_administrator()
     AND NOT EXISTS (SELECT 1 FROM seed_hidden h WHERE h.`restoring` = 1 AND h.`ID` = NEW.`ID`
                     AND h.`username` <=> NEW.`username` AND h.`file_lj` <=> NEW.`file_lj`
                     AND h.`time` <=> NEW.`time` AND h.`title` <=> NEW.`title` AND h.`dx` <=> NEW.`dx`
                     AND h.`donlowd` <=> NEW.`donlowd` AND h.`text` <=> NEW.`text`) THEN
    IF NEW.`ID` <> 0 THEN
      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'seeds are numbered by the server';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM sql_admin WHERE `username` = NEW.`username`) THEN
      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'no account has this name';
    END IF;
    IF NOT is_seed_name(NEW.`file_lj`) THEN
      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'not a seed file name';
    END IF;
    IF LENGTH(NEW.`title`) > 65534 OR LENGTH(NEW.`text`) > 20 THEN
      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'title or description too long';
    END IF;
    IF NEW.`dx` IS NULL OR NEW.`dx` NOT REGEXP '^(0|[1-9][0-9]{0,3})KB$'
       OR CAST(LEFT(NEW.`dx`, LENGTH(NEW.`dx`) - 2) AS UNSIGNED) > 1024 THEN
      SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'not a seed size';
    END IF;
    SET NEW.`donlowd` = '0', NEW.`time` = SYSDATE();
  END IF;
END //

-- A download raises the count by one: the new count is the stored one read as the program reads
-- it, plus one, in decimal. Anything else is refused.
CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost'
TRIGGER sql_new_count_download BEFORE UPDATE ON sql_new FOR EACH ROW
BEGIN
  IF NOT caller_is_administrator()
     AND NOT NEW.`donlowd` <=> CAST(download_count_of(OLD.`donlowd`) + 1 AS BINARY) THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'a download raises the count by one';
  END IF;
END //

-- A session may have a 0 it gives kept as 0 (sql_mode NO_AUTO_VALUE_ON_ZERO), which the checks
-- before the insert cannot tell from a number still to come: row 0 is refused once it is known.
CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost'
TRIGGER sql_new_no_row_zero AFTER INSERT ON sql_new FOR EACH ROW
BEGIN
  IF NEW.`ID` = 0 AND NOT caller_is_administrator() THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'seeds are numbered by the server';
  END IF;
END //

CREATE OR REPLACE DEFINER = 'farrowlind_rules'@'localhost'
TRIGGER sql_admin_no_row_zero AFTER INSERT ON sql_admin FOR EACH ROW
BEGIN
  IF NEW.`ID` = 0 AND NOT caller_is_administrator() THEN
    SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'accounts are numbered by the server';
  END IF;
END //

DELIMITER ;

GRANT EXECUTE ON FUNCTION dunmerecat.caller_is_administrator TO 'farrowlind_rules'@'localhost';
GRANT EXECUTE ON FUNCTION dunmerecat.download_count_of TO 'farrowlind_rules'@'localhost';
GRANT EXECUTE ON FUNCTION dunmerecat.is_seed_name TO 'farrowlind_rules'@'localhost';
GRANT EXECUTE ON PROCEDURE dunmerecat.read_count_character TO 'farrowlind_rules'@'localhost';
