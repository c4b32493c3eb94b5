#!/usr/bin/env bash
# The sign-in figures, not a test. First the sign-in form's first paint over `--serve` beside a plain file
# server's paint of the same built bundle and a minimal form's, and the JavaScript parsed before the form
# (kelmo-gui/web/e2e/figures/first-paint.mjs). Then a sign-in's time
# from the submit to the signed-in view, in the real window under Xvfb (kelmo-window-check's sign-in against
# the fake cloud service) beside Chromium over `--serve` taken the same way, each with the protected store in
# memory and again against a real Secret Service (gnome-keyring unlocked in a private D-Bus session), where
# the window keeps the session's secrets, there once more with "Remember me on this device" ticked, which
# writes the session to the keyring. Prints the medians and the ratios. Usage: bench/sign-in.sh [runs] (5
# by default; each of the window's runs is a whole window check, SIGN_IN_WINDOW_RUNS of them, 3 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=${1:-5}
window_runs=${SIGN_IN_WINDOW_RUNS:-3}
work=$(mktemp -d /tmp/kelmo-sign-in-bench-XXXXXX)
fake_pid=
trap '[ -z "$fake_pid" ] || kill "$fake_pid" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "== the sign-in form's first paint"
(cd kelmo-gui/web && node e2e/figures/first-paint.mjs "$root/build/bin/kelmo-desktop" "$root/build/web-dist" "$runs")

# Runs "$@" in a private D-Bus session with a fresh unlocked login keyring kept under a private HOME (as
# tools/test.d/44-keyring does), so that no run finds the session an earlier one remembered.
in_keyring() {
  local home
  home=$(mktemp -d "$work/keyring-XXXXXX")
  mkdir -p "$home/run" "$home/share" && chmod 700 "$home/run"
  HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/share XDG_CONFIG_HOME=$home/config \
    DBUS_SESSION_BUS_ADDRESS= dbus-run-session -- bash -c '
    set -euo pipefail
    printf "%s" kelmo-bench-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    "$@"
  ' in_keyring "$@" 2> >(grep -v "Failed to set fd limit" >&2)
}

# One window check signed in to the fake service: run, store (memory|keyring), remember (yes|no); prints the
# sign-in's milliseconds.
window_sign_in() {
  local home=$work/window-$1
  rm -rf "$home" && mkdir -p "$home/data" "$home/cache" "$home/run" && chmod 700 "$home/run"
  local store=(KELMO_PROTECTED_STORE=memory)
  [ "$2" = memory ] || store=()
  [ "$3" = no ] || store+=(KELMO_WINDOW_CHECK_REMEMBER=1)
  local run=(env MESA_SHADER_CACHE_DISABLE=true HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache
             XDG_RUNTIME_DIR=$home/run KELMO_RIG=simulated KELMO_SIM_SPEED=instant "${store[@]}"
             KELMO_FAKE_CLOUD_URL=$fake_url
             KELMO_UPDATER_ENDPOINT="$fake_url/api/v1/desktop/update/check?currentVersion={{current_version}}"
             xvfb-run -a -s "-screen 0 1400x1000x24" build/bin/kelmo-window-check "$home/window.png")
  if [ "$2" = memory ]; then "${run[@]}"; else in_keyring "${run[@]}"; fi > "$home/out.txt" 2>&1 || true
  # Where the secrets went, when not to the keyring the mode names.
  grep -m1 '^protected store:' "$home/out.txt" >&2 || true
  sed -n 's/.*signs in to the fake cloud service.*"ms":\([0-9]*\).*/\1/p' "$home/out.txt"
}

# The browser's median over `runs` sign-ins: store, remember as for the window.
browser_sign_in() {
  local run=(node e2e/figures/sign-in-time.mjs "$root/build/bin/kelmo-desktop" "$runs")
  [ "$2" = no ] || run+=(remember)
  if [ "$1" = memory ]; then
    (cd kelmo-gui/web && KELMO_PROTECTED_STORE=memory "${run[@]}")
  else
    (cd kelmo-gui/web && in_keyring "${run[@]}")
  fi | sed -n 's/^browser sign-in: \([0-9]*\) ms.*/\1/p'
}

if [ ! -x build/bin/kelmo-window-check ]; then
  echo "this build has no window (GTK or WebKitGTK missing): no window figures"
  exit 0
fi
node kelmo-gui/web/e2e/fake-cloud/main.mjs --port 0 > "$work/fake.out" &
fake_pid=$!
for _ in $(seq 600); do
  grep -q '^fake cloud listening ' "$work/fake.out" && break
  sleep 0.1
done
fake_url=$(sed -n 's/^fake cloud listening //p' "$work/fake.out")
[ -n "$fake_url" ] || { echo "the fake cloud service did not start" >&2; exit 1; }

modes=("memory no")
if command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null; then
  modes+=("keyring no" "keyring yes")
fi
for mode in "${modes[@]}"; do
  read -r store remember <<<"$mode"
  echo "== a sign-in, protected store: $store, remembered: $remember"
  window=()
  for i in $(seq "$window_runs"); do
    ms=$(window_sign_in "$i" "$store" "$remember")
    [ -n "$ms" ] || { echo "the window's sign-in did not reach the workspace (run $i): $work/window-$i/out.txt" >&2; trap - EXIT; exit 1; }
    window+=("$ms")
  done
  browser=$(browser_sign_in "$store" "$remember")
  [ -n "$browser" ] || { echo "the browser's sign-in figure failed" >&2; exit 1; }
  w=$(printf '%s\n' "${window[@]}" | median)
  echo "window sign-in: $w ms (runs ${window[*]}); browser sign-in: $browser ms; ratio $(awk -v a="$w" -v b="$browser" 'BEGIN { printf "%.2f", a / b }')x"
done
