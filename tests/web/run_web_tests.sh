#!/usr/bin/env bash
# Usage: tests/web/run_web_tests.sh [SCRIPT] — the web catalogue's browser tests (headless Chromium; SCRIPT, test_web_catalogue.py unless named) against the servers of FARROWLIND_RUN_DIR; installs the audit's npm package from the lock file first.
set -euo pipefail
cd "$(dirname "$0")"
: "${FARROWLIND_RUN_DIR:?start the servers with scripts/local_servers.sh and export FARROWLIND_RUN_DIR}"
# Exactly the locked versions; installed again only when the lock file changed.
if ! cmp -s package-lock.json node_modules/.installed-lock.json 2>/dev/null; then
    npm ci --no-audit --no-fund --loglevel=error >/dev/null
    cp package-lock.json node_modules/.installed-lock.json
fi
# Debian's Python, which holds Debian's selenium; not whatever python3 comes first on PATH.
exec /usr/bin/python3 "${1:-test_web_catalogue.py}"
