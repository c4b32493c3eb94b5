#!/usr/bin/env bash
# read_text_file of a cached preview of 50 and of 100 MB (KELMO_BENCH_PREVIEW_MB, "50 100") over `--serve`
# (curl's whole call), beside `cat` of the same file (the whole command): the time of each (median of 5) and
# the rate; last, for each size, the floor of the loopback transport: the same answer's bytes sent from
# memory by a plain server, as curl receives them. Usage: bench/read_text_file_serve.sh [kelmo-desktop...]
# (build/bin/kelmo-desktop); several builds (an older one beside this one, say) are timed one after the other
# on the same file.
set -euo pipefail
[ $# -gt 0 ] || set -- build/bin/kelmo-desktop
work=$(mktemp -d /tmp/kelmo-serve-bench-XXXXXX)
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export KELMO_RIG=simulated
mkdir -p "$HOME"
for megabytes in ${KELMO_BENCH_PREVIEW_MB:-50 100}; do
rm -f "$work/answer" "$work/floor.out"
preview=$work/preview.json
python3 - "$preview" "$megabytes" <<'PY'
import random, sys
random.seed(1)
parts = ['{"displayName":"Room 1 – Höhe 20 mm","channels":[']
size, channel = 0, 0
while size < int(sys.argv[2]) * 1_000_000:
    samples = ",".join(f"{random.random() - 0.5:.6f}" for _ in range(100_000))
    part = ("," if channel else "") + f'{{"name":"mic {channel + 1:02}","sampleRateHz":48000,"samples":[{samples}]}}'
    parts.append(part); size += len(part); channel += 1
parts.append("]}")
open(sys.argv[1], "w", encoding="utf-8").write("".join(parts))
PY
bytes=$(stat -c %s "$preview")
median() { sort -n | sed -n 3p; }
time_cat() {
    local TIMEFORMAT=%R seconds
    seconds=$( { time cat "$preview" > /dev/null; } 2>&1 )
    awk -v s="$seconds" 'BEGIN { printf "%d\n", s * 1e6 }'
}
printf 'file %.1f MB\n' "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')"
for desktop in "$@"; do
    : > "$work/serve.out"
    "$desktop" --serve > "$work/serve.out" 2> "$work/serve.err" &
    server=$!
    until grep -q '^serving ' "$work/serve.out"; do
        kill -0 "$server" || { cat "$work/serve.err"; exit 1; }
        read -r -t 0.1 < /dev/zero || true
done
address=$(sed -n 's/^serving //p' "$work/serve.out")
origin=${address%%/\?token=*}
token=${address##*token=}
body=$(printf '{"path":"%s"}' "$preview")
time_serve() {
    curl -s -o /dev/null -w '%{time_total} %{size_download} %{http_code}\n' -X POST \
        -H "X-Kelmo-Bridge-Token: $token" -H 'Content-Type: application/json' --data "$body" \
        "$origin/bridge/invoke/read_text_file"
}
cat "$preview" > /dev/null
time_serve > /dev/null
[ -f "$work/answer" ] || curl -s -o "$work/answer" -X POST -H "X-Kelmo-Bridge-Token: $token" \
    -H 'Content-Type: application/json' --data "$body" "$origin/bridge/invoke/read_text_file"
cat_us=$(for _ in 1 2 3 4 5; do time_cat; done | median)
serve_lines=$(for _ in 1 2 3 4 5; do time_serve; done)
grep -qv ' 200$' <<< "$serve_lines" && { echo "a call failed: $serve_lines"; exit 1; }
serve_us=$(awk '{ printf "%d\n", $1 * 1e6 }' <<< "$serve_lines" | median)
kill "$server"; wait "$server" || true; server=
awk -v b="$bytes" -v c="$cat_us" -v s="$serve_us" -v d="$desktop" 'BEGIN {
    printf "%s: read_text_file over --serve %.1f ms, %.2f GB/s; cat of the file %.1f ms, %.2f GB/s (%.1fx)\n",
        d, s / 1e3, b / s / 1e3, c / 1e3, b / c / 1e3, s / c }'
done
# The floor: one plain server that holds the answer's bytes and writes them whole to each caller.
python3 - "$work/answer" > "$work/floor.out" <<'PY' &
import socket, sys
body = open(sys.argv[1], "rb").read()
head = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" % len(body)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
while True:
    connection, _ = listener.accept()
    request = b""
    while b"\r\n\r\n" not in request:
        request += connection.recv(65536)
    connection.sendall(head)
    connection.sendall(body)
    connection.close()
PY
server=$!
until [ -s "$work/floor.out" ]; do
    kill -0 "$server" || exit 1
    read -r -t 0.1 < /dev/zero || true
done
floor_us=$(for _ in 1 2 3 4 5; do
    curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$(cat "$work/floor.out")/"
done | awk '{ printf "%d\n", $1 * 1e6 }' | median)
awk -v b="$(stat -c %s "$work/answer")" -v f="$floor_us" 'BEGIN {
    printf "floor: the answer (%.1f MB) sent from memory by a plain server %.1f ms, %.2f GB/s\n", b / 1e6, f / 1e3, b / f / 1e3 }'
kill "$server"; wait "$server" 2>/dev/null || true; server=
done
