#!/usr/bin/env bash
# The window's start beside the browser's, not a test. Each run times two starts in the same Xvfb, one after
# the other, so both see the same load: exec of kelmo-desktop (the real window) and exec of
# `kelmo-desktop --serve` with its page opened in a Chromium that is already running there (a user's
# browser), each to its first changed screen and to its settled sign-in view (the last change before the
# screen stays still for 2 s), read from Xvfb's own framebuffer file every 10 ms. Prints the medians of the
# runs (3 by default) and the ratio of the settled views. Extra environment for the desktop may follow the
# runs, as NAME=VALUE words, to see what a setting of the web view changes. Usage:
# bench/window-start.sh [runs] [NAME=VALUE...] (KELMO_DESKTOP names another kelmo-desktop to start;
# KELMO_WINDOW_START_CHANGES=1 prints each run's changes as well; KELMO_WINDOW_START_BROWSER=0 leaves the
# browser out)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
desktop=${KELMO_DESKTOP:-build/bin/kelmo-desktop}
shift || true
browser=${KELMO_WINDOW_START_BROWSER:-1}
command -v chromium > /dev/null || browser=0
work=$(mktemp -d /tmp/kelmo-window-start-XXXXXX)
xvfb=
chromium=
# Chromium runs in a process group of its own, so that its helpers end with it before its profile goes.
stop_chromium() {
  kill -TERM -- "-$chromium" 2>/dev/null || return 0
  while kill -0 -- "-$chromium" 2>/dev/null; do read -r -t 0.05 < /dev/zero || true; done
}
trap '[ -z "$chromium" ] || stop_chromium; [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
      wait 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/fb"
display=:$((100 + RANDOM % 800))
Xvfb "$display" -screen 0 1280x800x24 -fbdir "$work/fb" -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb=$!
until [ -s "$work/fb/Xvfb_screen0" ]; do
  kill -0 "$xvfb" || { cat "$work/xvfb.log"; exit 1; }
  read -r -t 0.05 < /dev/zero || true
done
if [ "$browser" = 1 ]; then
  # Started before any run and left open, as a user's browser is; its own start is no part of the figure.
  # Its caret blinks as GTK's settings say; a blinking caret would keep the screen from ever settling.
  mkdir -p "$work/chromium-config/gtk-3.0"
  printf '[Settings]\ngtk-cursor-blink=false\n' > "$work/chromium-config/gtk-3.0/settings.ini"
  env -u DBUS_SESSION_BUS_ADDRESS DISPLAY=$display XDG_CONFIG_HOME=$work/chromium-config setsid chromium --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --no-default-browser-check \
    --user-data-dir="$work/chromium" --remote-debugging-port=0 --window-position=0,0 --window-size=1280,800 \
    about:blank > "$work/chromium.log" 2>&1 &
  chromium=$!
  until [ -s "$work/chromium/DevToolsActivePort" ]; do
    kill -0 "$chromium" || { cat "$work/chromium.log"; exit 1; }
    read -r -t 0.05 < /dev/zero || true
  done
fi
for run in $(seq "$runs"); do
  for mode in window browser; do
    [ "$mode" = window ] || [ "$browser" = 1 ] || continue
    home=$work/home-$run-$mode
    mkdir -p "$home/run" "$home/config/gtk-3.0" && chmod 700 "$home/run"
    # A blinking caret in the form's field would keep the screen from ever settling.
    printf '[Settings]\ngtk-cursor-blink=false\n' > "$home/config/gtk-3.0/settings.ini"
    env DISPLAY="$display" HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
      XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run" KELMO_RIG=simulated \
      KELMO_SERVICE_URL=http://127.0.0.1:9 "$@" \
      python3 - "$work/fb/Xvfb_screen0" "$desktop" "$mode" "$work/chromium/DevToolsActivePort" <<'PY'
import json, mmap, os, signal, subprocess, sys, time, urllib.parse, urllib.request, zlib
framebuffer, desktop, mode, devtools = sys.argv[1:5]
with open(framebuffer, "rb") as f:
    screen = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)

def watch(started, limit=30.0, still_from_start=False):
    """The first and the last change of the screen after started, once it has stayed still for 2 s after a
    change (or after started, with still_from_start)."""
    last, first, seen, changes = zlib.crc32(screen), None, None, []
    while time.monotonic() - started < limit:
        time.sleep(0.01)
        now = zlib.crc32(screen)
        at = time.monotonic() - started
        if now != last:
            last, seen = now, at
            changes.append(f"{at:.2f}")
            if first is None: first = at
        elif (seen is not None or still_from_start) and at - (seen or 0) > 2.0:
            break
    return first, seen, changes

def devtools_call(path):
    port = open(devtools).read().split()[0]
    request = urllib.request.Request(f"http://127.0.0.1:{port}/json/{path}", method="PUT")
    with urllib.request.urlopen(request, timeout=30) as answer:
        return answer.read()

tab = None
started = time.monotonic()
if mode == "window":
    desktop = subprocess.Popen([desktop], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
else:
    # The user starts the desktop without a window and opens the address it prints in the browser.
    desktop = subprocess.Popen([desktop, "--serve", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    url = desktop.stdout.readline().decode().split()[-1]
    tab = json.loads(devtools_call("new?" + urllib.parse.quote(url, safe="")))["id"]
first, seen, changes = watch(started)
desktop.send_signal(signal.SIGTERM)
desktop.wait()
if tab is not None:
    devtools_call("close/" + tab)
    watch(time.monotonic(), 10.0, still_from_start=True)  # the next start begins on a still screen
print(f"{mode} {first or 0:.3f} {seen or 0:.3f}")
if os.environ.get("KELMO_WINDOW_START_CHANGES"): print(mode, "changes at", " ".join(changes), file=sys.stderr)
PY
  done
done > "$work/times"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# mode, field (2 the first change, 3 the settled view), and a reducer
column() { awk -v mode="$1" -v field="$2" '$1 == mode { print $field }' "$work/times" | $3; }
extra=$*
for mode in window browser; do
  [ "$mode" = window ] || [ "$browser" = 1 ] || continue
  label=$([ "$mode" = window ] && echo "window start" || echo "browser start over --serve")
  awk -v label="$label" -v runs="$runs" -v extra="$extra" -v first="$(column $mode 2 median)" \
    -v settled="$(column $mode 3 median)" -v lo="$(column $mode 3 'sort -n' | head -1)" \
    -v hi="$(column $mode 3 'sort -n' | tail -1)" 'BEGIN {
    printf "%s%s (median of %d): first changed screen %.2f s, settled sign-in view %.2f s (%.2f to %.2f)\n",
      label, extra == "" ? "" : " with " extra, runs, first, settled, lo, hi }'
done
if [ "$browser" = 1 ]; then
  awk -v window="$(column window 3 median)" -v browser="$(column browser 3 median)" 'BEGIN {
    printf "ratio of the settled sign-in views, window to browser: %.2fx\n", window / browser }'
fi
