#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs the unit
# and widget tests, then the end-to-end tests inside a throwaway headless desktop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir=$root/build-test
"$root/scripts/build.sh" "$dir" -DTALVORIN_SANITIZE=ON

# Leak detection stays off: GLib, fontconfig and Qt keep process-lifetime allocations that LeakSanitizer
# reports at exit. Every other memory error still aborts the test.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

cd "$dir"
ctest -L "unit|ui" --output-on-failure --parallel "$(nproc)" --timeout 300
if [ -x "$root/scripts/desktop-session.sh" ] && [ -n "$(ctest -N -L e2e | grep 'Test #' || true)" ]; then
  unset QT_QPA_PLATFORM
  log=$dir/e2e.log
  "$root/scripts/desktop-session.sh" ctest -L e2e --output-on-failure --timeout 300 2>&1 | tee "$log"
  # Inside the session every end-to-end test must really run: a skip here means a missing package or service.
  if grep -q '(Skipped)' "$log"; then
    echo "End-to-end tests were skipped inside the desktop session" >&2
    exit 1
  fi
fi
