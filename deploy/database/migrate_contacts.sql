-- Moves the QQ and phone numbers of existing accounts out of `sql_admin`, which every client
-- can read, into `account_contact`, which no client can, and leaves them empty in `sql_admin`.
--
-- load_schema.sh runs it, after schema.sql (which adds `account_contact`) and
-- migrate_username_key.sql (the numbers are kept by account name), and before rules.sql.
-- Running it again moves nothing more: the account rows hold no numbers by then.
USE dunmerecat;

START TRANSACTION;

INSERT INTO account_contact (`username`, `qq`, `tel`)
  SELECT `username`, `qq`, `tel` FROM sql_admin
  WHERE IFNULL(`qq`, '') <> '' OR IFNULL(`tel`, '') <> ''
  ON DUPLICATE KEY UPDATE `qq` = VALUES(`qq`), `tel` = VALUES(`tel`);

UPDATE sql_admin SET `qq` = '', `tel` = ''
  WHERE IFNULL(`qq`, '') <> '' OR IFNULL(`tel`, '') <> '';

COMMIT;
