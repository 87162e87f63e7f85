-- The catalogue service's own table, beside the catalogue: its sessions. A session is known
-- only by a hash of its token; the token itself lives only with the client that logged in.
USE dunmerecat;

CREATE TABLE IF NOT EXISTS service_session (
  `token_hash` BINARY(32) NOT NULL,
  `username` VARBINARY(255) NOT NULL,
  `created` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  `last_seen` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`token_hash`),
  KEY `last_seen` (`last_seen`)
) ENGINE=InnoDB;

-- What the service read from each seed it published: its info-hashes, total size and file count.
-- A seed whose info-hash is already here is refused, so each seed is published once; the keys
-- make that hold between two publishes at the same moment too.
CREATE TABLE IF NOT EXISTS service_seed_facts (
  `id` BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  `file_lj` VARBINARY(255) NOT NULL,
  `info_hash_v1` CHAR(40) CHARACTER SET ascii NULL,
  `info_hash_v2` CHAR(64) CHARACTER SET ascii NULL,
  `total_size` BIGINT UNSIGNED NOT NULL,
  `file_count` INT UNSIGNED NOT NULL,
  PRIMARY KEY (`id`),
  KEY `file_lj` (`file_lj`),
  UNIQUE KEY `info_hash_v1` (`info_hash_v1`),
  UNIQUE KEY `info_hash_v2` (`info_hash_v2`)
) ENGINE=InnoDB;

-- Publishes named by a request id, so that a retried publish never publishes twice: a claim
-- is written once the file is stored (docs/protocol.md, Publishing).
CREATE TABLE IF NOT EXISTS service_publish (
  `request_id` BINARY(16) NOT NULL,
  `username` VARBINARY(255) NOT NULL,
  `file_name` VARBINARY(255) NOT NULL,
  `size_kb` INT NOT NULL,
  `created` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`request_id`),
  KEY `created` (`created`)
) ENGINE=InnoDB;

-- Downloads named by the client's key, counted once however often they are retried.
CREATE TABLE IF NOT EXISTS service_download (
  `request_id` BINARY(16) NOT NULL,
  `created` TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (`request_id`),
  KEY `created` (`created`)
) ENGINE=InnoDB;
