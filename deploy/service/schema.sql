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
