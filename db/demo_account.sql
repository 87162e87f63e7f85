-- The demo account of the run command. The caller sets @demo_account and @demo_hash, an argon2id
-- hash of the password that it prints; the password itself never reaches the database.
INSERT INTO dunmerecat.sql_admin (`username`, `pwd`, `jf`, `qq`, `tel`)
VALUES (@demo_account, @demo_hash, '10', '10000', '13800000000')
ON DUPLICATE KEY UPDATE `pwd` = @demo_hash;
