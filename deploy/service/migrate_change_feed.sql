-- Adds the change feed to a site whose service already runs: run as an administrator after
-- change_feed.sql, with @service_host set as for service_account.sql, e.g.
--   { echo "SET @service_host='10.0.0.5';"; cat deploy/service/migrate_change_feed.sql; } | mariadb
-- (`farrowlind-server ... migrate` does all of this.)
-- The service then reads the feed and trims its log; until this has run it serves full
-- listings only, as before.
SET @account = CONCAT('''farrowlind_service''@''', @service_host, '''');

SET @statement = CONCAT('GRANT SELECT ON dunmerecat.seed_feed TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
SET @statement = CONCAT('GRANT SELECT, DELETE ON dunmerecat.seed_change TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
