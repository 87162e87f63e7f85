#!/usr/bin/env bash
# Usage: deploy/database/client_account.sh HOST_PATTERN [MAX_CONNECTIONS] — creates or renews the account every client shares, with the least privileges, and prints its new password once.
# Runs the `mariadb` client as an administrator (its default options: the local socket as root,
# or ~/.my.cnf). HOST_PATTERN is where clients connect from, for example '%' or '10.0.%'.
set -euo pipefail

host_pattern=${1:?host pattern, for example %}
max_connections=${2:-200}
account=farrowlind

[[ "$host_pattern" =~ ^[A-Za-z0-9.%_:-]+$ ]] || { echo "host pattern holds characters it cannot" >&2; exit 1; }
[[ "$max_connections" =~ ^[0-9]+$ ]] || { echo "MAX_CONNECTIONS must be a number" >&2; exit 1; }

# Letters and digits only: the password also goes into every client's settings file.
password=$({ LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 32; } 2>/dev/null || true)
[ ${#password} -eq 32 ] || { echo "could not read random bytes" >&2; exit 1; }

# The client reads the catalogue and the accounts, adds rows to both, and raises a seed's download
# count. It never changes an account, never deletes, never creates or alters a table.
mariadb <<SQL
CREATE USER IF NOT EXISTS '$account'@'$host_pattern';
ALTER USER '$account'@'$host_pattern' IDENTIFIED BY '$password'
    REQUIRE SSL WITH MAX_USER_CONNECTIONS $max_connections;
REVOKE ALL PRIVILEGES, GRANT OPTION FROM '$account'@'$host_pattern';
GRANT SELECT, INSERT ON dunmerecat.sql_new TO '$account'@'$host_pattern';
GRANT SELECT, INSERT ON dunmerecat.sql_admin TO '$account'@'$host_pattern';
GRANT UPDATE (donlowd) ON dunmerecat.sql_new TO '$account'@'$host_pattern';
SQL

echo "account: $account@$host_pattern"
echo "password: $password"
echo "Put both into every client's [database] section; this password is not kept anywhere else."
