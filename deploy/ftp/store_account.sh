#!/usr/bin/env bash
# Usage: deploy/ftp/store_account.sh [STORE_ROOT] — makes the store's folders, the FTP account every client shares and the catalogue service's own account (default root /srv/farrowlind), and prints their new passwords once.
# Run as root on the FTP server, before starting proftpd with deploy/ftp/proftpd.conf.
set -euo pipefail

root=${1:-/srv/farrowlind}
account=farrowlind
# Only the catalogue service holds this one: it moves a hidden seed's file out of the seed folder and back.
service_account=farrowlind-service
system_user=farrowlind-store
passwd_file=/etc/proftpd/farrowlind.passwd
group_file=/etc/proftpd/farrowlind.group

[ "$(id -u)" -eq 0 ] || { echo "run as root" >&2; exit 1; }
[[ "$root" = /* ]] || { echo "STORE_ROOT must be an absolute path" >&2; exit 1; }

# Sessions run as a system user of their own that owns only the seed and hidden folders: the folders above
# stay root's, so a session can neither write there nor swap them for links.
id "$system_user" >/dev/null 2>&1 \
    || useradd --system --no-create-home --home-dir "$root" --shell /usr/sbin/nologin "$system_user"
uid=$(id -u "$system_user")
gid=$(id -g "$system_user")
install -d -o root -g root -m 0755 "$root" "$root/web"
install -d -o "$system_user" -g "$system_user" -m 0755 "$root/web/zhongzi"
install -d -o "$system_user" -g "$system_user" -m 0755 "$root/web/hidden"

new_password() {
    local password
    password=$({ LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 32; } 2>/dev/null || true)
    [ ${#password} -eq 32 ] || { echo "could not read random bytes" >&2; exit 1; }
    echo "$password"
}
password=$(new_password)
service_password=$(new_password)
hash=$(printf '%s' "$password" | openssl passwd -6 -stdin)
service_hash=$(printf '%s' "$service_password" | openssl passwd -6 -stdin)

# proftpd refuses account files that others can read.
(umask 077
 { echo "$account:$hash:$uid:$gid::$root:/usr/sbin/nologin"
   echo "$service_account:$service_hash:$uid:$gid::$root:/usr/sbin/nologin"; } >"$passwd_file"
 echo "$account:x:$gid:" >"$group_file")

echo "account: $account (store root $root)"
echo "password: $password"
echo "Put both into every client's [ftp] section, and the service's."
echo
echo "service account: $service_account"
echo "service password: $service_password"
echo "Put both into the service's [hidden_store] section only; no client may hold them."
echo "Only hashes of these passwords are kept here."
