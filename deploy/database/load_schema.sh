#!/usr/bin/env bash
# Usage: deploy/database/load_schema.sh — makes the catalogue's tables and rules, or brings an existing catalogue up to them; run it again after every update of this folder.
# Runs the `mariadb` client as an administrator (its default options: the local socket as root,
# or ~/.my.cnf). Each step keeps what is already there, so one order serves a new catalogue and
# an old one alike; it stops at the first step that fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# The tables that are missing; existing ones stay as they are.
mariadb <"$here/schema.sql"
# The UNIQUE key on account names, which the contact numbers are kept by. With duplicate names it
# lists them and stops here, changing nothing.
mariadb <"$here/migrate_username_key.sql"
# QQ and phone numbers that accounts still hold, moved where no client can read them.
mariadb <"$here/migrate_contacts.sql"
# The rules on every row a client writes.
mariadb <"$here/rules.sql"
echo "catalogue schema and rules loaded"
