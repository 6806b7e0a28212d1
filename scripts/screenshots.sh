#!/usr/bin/env bash
# Writes PNGs of the application's real windows in each of their states, for a person to look at.
# Every shot program (tests/shots/*.cpp, built as shot_NAME) puts its windows on the headless desktop and
# writes its PNGs into the folder it is given.
# Usage: scripts/screenshots.sh [OUTPUT-FOLDER]   (default: build/screenshots)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build/screenshots}" && cd "${1:-$root/build/screenshots}" && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
shots=()
for shot in "$root"/build/shot_*; do
  # the build also leaves shot_*_autogen folders beside the programs
  [ -f "$shot" ] && [ -x "$shot" ] && shots+=("$shot")
done
if [ ${#shots[@]} -eq 0 ]; then
  echo "No screenshot programs are built." >&2
  exit 1
fi
for shot in "${shots[@]}"; do
  echo "$(basename "$shot")"
  "$root/scripts/desktop-session.sh" "$shot" "$out"
done
echo "Screenshots in $out"
