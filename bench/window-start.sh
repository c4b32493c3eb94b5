#!/usr/bin/env bash
# The window's start, not a test: exec of kelmo-desktop to its first changed screen and to its settled
# sign-in view (the last change before the screen stays still for 2 s), in the real window under Xvfb, read
# from Xvfb's own framebuffer file every 10 ms. Median of the runs (5 by default). Extra environment for the
# desktop may follow the runs, as NAME=VALUE words, to see what a setting of the web view changes. Usage:
# bench/window-start.sh [runs] [NAME=VALUE...] (KELMO_DESKTOP names another kelmo-desktop to start;
# KELMO_WINDOW_START_CHANGES=1 prints each run's changes as well)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
desktop=${KELMO_DESKTOP:-build/bin/kelmo-desktop}
shift || true
work=$(mktemp -d /tmp/kelmo-window-start-XXXXXX)
xvfb=
trap '[ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/fb"
display=:$((100 + RANDOM % 800))
Xvfb "$display" -screen 0 1280x800x24 -fbdir "$work/fb" -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb=$!
until [ -s "$work/fb/Xvfb_screen0" ]; do
  kill -0 "$xvfb" || { cat "$work/xvfb.log"; exit 1; }
  read -r -t 0.05 < /dev/zero || true
done
for run in $(seq "$runs"); do
  home=$work/home-$run
  mkdir -p "$home/run" "$home/config/gtk-3.0" && chmod 700 "$home/run"
  # A blinking caret in the form's field would keep the screen from ever settling.
  printf '[Settings]\ngtk-cursor-blink=false\n' > "$home/config/gtk-3.0/settings.ini"
  env DISPLAY="$display" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" KELMO_RIG=simulated \
    KELMO_SERVICE_URL=http://127.0.0.1:9 "$@" \
    python3 - "$work/fb/Xvfb_screen0" "$desktop" <<'PY'
import mmap, os, signal, subprocess, sys, time, zlib
with open(sys.argv[1], "rb") as f:
    screen = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
before = zlib.crc32(screen)
started = time.monotonic()
desktop = subprocess.Popen([sys.argv[2]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
last, first, seen, changes = before, None, None, []
while time.monotonic() - started < 30:
    time.sleep(0.01)
    now = zlib.crc32(screen)
    at = time.monotonic() - started
    if now != last:
        last, seen = now, at
        changes.append(f"{at:.2f}")
        if first is None: first = at
    elif seen is not None and at - seen > 2.0:
        break
desktop.send_signal(signal.SIGTERM)
desktop.wait()
print(f"{first or 0:.3f} {seen or 0:.3f}")
if os.environ.get("KELMO_WINDOW_START_CHANGES"): print("changes at", " ".join(changes), file=sys.stderr)
PY
done > "$work/times"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
awk -v runs="$runs" -v extra="$*" -v first="$(cut -d' ' -f1 "$work/times" | median)" \
  -v settled="$(cut -d' ' -f2 "$work/times" | median)" -v lo="$(cut -d' ' -f2 "$work/times" | sort -n | head -1)" \
  -v hi="$(cut -d' ' -f2 "$work/times" | sort -n | tail -1)" 'BEGIN {
  printf "window start%s (median of %d): first changed screen %.2f s, settled sign-in view %.2f s (%.2f to %.2f)\n",
    extra == "" ? "" : " with " extra, runs, first, settled, lo, hi }'
