-- The shared catalogue and the user accounts. Texts are binary strings: the client speaks GBK
-- over a gb2312 connection, and binary columns keep every GBK byte exactly (a gbk or gb2312
-- column would refuse or replace characters outside GB2312).
CREATE DATABASE IF NOT EXISTS dunmerecat;
USE dunmerecat;

CREATE TABLE IF NOT EXISTS sql_new (
  `ID` INT UNSIGNED NOT NULL AUTO_INCREMENT,
  `username` VARBINARY(255) NULL,
  `file_lj` VARBINARY(255) NULL,
  `time` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `title` BLOB NULL,
  `dx` VARBINARY(32) NULL,
  `donlowd` VARBINARY(32) NULL,
  `text` BLOB NULL,
  PRIMARY KEY (`ID`)
) ENGINE=InnoDB;

-- `pwd` holds a self-describing password hash (argon2id, at most 128 bytes), or a plain
-- password of an account made before hashing.
CREATE TABLE IF NOT EXISTS sql_admin (
  `ID` INT UNSIGNED NOT NULL AUTO_INCREMENT,
  `username` VARBINARY(255) NOT NULL,
  `pwd` VARBINARY(255) NULL,
  `jf` VARBINARY(32) NULL,
  `qq` BLOB NULL,
  `tel` BLOB NULL,
  `time` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`ID`),
  UNIQUE KEY `username` (`username`)
) ENGINE=InnoDB;

-- The QQ and phone numbers of accounts. No client account may read this table: the rules
-- (rules.sql) move the numbers of every new account here, and sql_admin keeps them empty.
CREATE TABLE IF NOT EXISTS account_contact (
  `username` VARBINARY(255) NOT NULL,
  `qq` BLOB NULL,
  `tel` BLOB NULL,
  PRIMARY KEY (`username`)
) ENGINE=InnoDB;

-- Seeds a moderator of the catalogue service took out of the list: each row as it stood in
-- sql_new, kept whole so that a restore brings back the same row under the same `ID`. While
-- `restoring` is set (only the service can set it) the rules let that one row back in as it was.
CREATE TABLE IF NOT EXISTS seed_hidden (
  `ID` INT UNSIGNED NOT NULL,
  `username` VARBINARY(255) NULL,
  `file_lj` VARBINARY(255) NULL,
  `time` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `title` BLOB NULL,
  `dx` VARBINARY(32) NULL,
  `donlowd` VARBINARY(32) NULL,
  `text` BLOB NULL,
  `restoring` TINYINT UNSIGNED NOT NULL DEFAULT 0,
  PRIMARY KEY (`ID`)
) ENGINE=InnoDB;
