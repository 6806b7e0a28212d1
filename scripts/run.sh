#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
if [ -x "$root/build/talvorin" ]; then
  exec "$root/build/talvorin" "$@"
fi
echo "Built the Talvorin libraries and tests; the desktop application is not part of this build yet."
