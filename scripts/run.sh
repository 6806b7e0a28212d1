#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application on the user's X display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
if [ -z "${DISPLAY:-}" ]; then
  echo "There is no X display here (DISPLAY is not set), so Talvorin cannot open its windows; run it inside the headless desktop with: scripts/desktop-session.sh build/talvorin" >&2
  exit 1
fi
exec "$root/build/talvorin" "$@"
