-- The service's own database account, with no more than its statements need. The caller sets
-- @service_host (where the service connects from) and @service_password (and
-- @service_require_tls = 0 only where the database offers no TLS); run as an
-- administrator after schema.sql and deploy/service/schema.sql. `farrowlind-server ... migrate`
-- runs it; by hand (SOURCE does not run after another statement of one -e):
--   { echo "SET @service_host='10.0.0.5', @service_password='...';"; cat service_account.sql; } | mariadb
-- Listing and lookups read sql_new; publishing adds rows; a download raises `donlowd` only.
-- Log-in reads sql_admin, registration adds rows, and the first log-in of an account made
-- before hashing replaces its plain `pwd`. The change feed (change_feed.sql) is read, and its
-- log trimmed by age. Nothing here can alter a table or read another schema.
SET @account = CONCAT('''farrowlind_service''@''', @service_host, '''');

SET @statement = CONCAT('CREATE USER IF NOT EXISTS ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
SET @statement = CONCAT('ALTER USER ', @account, ' IDENTIFIED BY ', QUOTE(@service_password), ' REQUIRE ', IF(@service_require_tls = 0, 'NONE', 'SSL'));
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
SET @statement = CONCAT('GRANT SELECT, INSERT, UPDATE (`donlowd`) ON dunmerecat.sql_new TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
SET @statement = CONCAT('GRANT SELECT, INSERT, UPDATE (`pwd`) ON dunmerecat.sql_admin TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
SET @statement = CONCAT('GRANT SELECT, INSERT, DELETE, UPDATE (`last_seen`) ON dunmerecat.service_session TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
-- A seed's facts are kept while it is published, and taken back when its publishing failed.
SET @statement = CONCAT('GRANT SELECT, INSERT, DELETE ON dunmerecat.service_seed_facts TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
SET @statement = CONCAT('GRANT SELECT, INSERT, DELETE ON dunmerecat.service_publish TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
SET @statement = CONCAT('GRANT SELECT, INSERT, DELETE ON dunmerecat.service_download TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
SET @statement = CONCAT('GRANT SELECT ON dunmerecat.seed_feed TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
SET @statement = CONCAT('GRANT SELECT, DELETE ON dunmerecat.seed_change TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
-- Moderators hide a seed by moving its row to seed_hidden, and restore it from there.
SET @statement = CONCAT('GRANT DELETE ON dunmerecat.sql_new TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
SET @statement = CONCAT('GRANT SELECT, INSERT, DELETE, UPDATE (`restoring`) ON dunmerecat.seed_hidden TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
-- Community (community.sql): thanks are added, never taken back; reports are closed, not removed.
SET @statement = CONCAT('GRANT SELECT, INSERT ON dunmerecat.service_thanks TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
SET @statement = CONCAT('GRANT SELECT, INSERT, UPDATE (`closed`, `closed_by`, `closing_note`) ON dunmerecat.service_report TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
SET @statement = CONCAT('GRANT SELECT, INSERT, DELETE ON dunmerecat.service_moderator TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
SET @statement = CONCAT('GRANT SELECT, INSERT, DELETE ON dunmerecat.service_account_lock TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
-- The log is read and added to: no entry can be changed or removed through the service.
SET @statement = CONCAT('GRANT SELECT, INSERT ON dunmerecat.service_moderation_log TO ', @account);
PREPARE s FROM @statement; EXECUTE s; DEALLOCATE PREPARE s;
