-- Adds the UNIQUE key on `sql_admin`.`username` to a catalogue made before it had one. Without
-- it, two clients that register the same name at the same moment both succeed, and the log-in
-- then reads whichever row the server returns first.
--
-- Run it as an administrator: mariadb dunmerecat < migrate_username_key.sql
-- It changes nothing while duplicate names remain: the first query lists them, and the ALTER then
-- stops with "Duplicate entry" and leaves the table as it was. Decide per name which account
-- stays (the oldest `ID` is the one log-ins have been reading), delete the others, run it again.
USE dunmerecat;

SELECT `username`, COUNT(*) AS `accounts`, MIN(`ID`) AS `oldest_id`
FROM `sql_admin`
GROUP BY `username`
HAVING COUNT(*) > 1;

ALTER TABLE `sql_admin` ADD UNIQUE KEY IF NOT EXISTS `username` (`username`);
