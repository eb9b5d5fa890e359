#!/usr/bin/env bash
# Mixing cost side by side: CPU seconds per minute of audio for one module
# rendered to a WAV file by our player (xmrender), by openmpt123 with
# --filter 1 and by xmp with -i nearest, alternating, best of N runs each.
#
#   compare-players.sh XMRENDER [RUNS] [MODULE]
#
# MODULE defaults to criticalmass-data's 32-channel, 5-minute lg-criti.xm.
# The reference players and the module are fetched by
# tests/media/fetch-reference.sh (apt-get download, never committed).
set -euo pipefail

xmrender=$1
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
root=$("$here/../../tests/media/fetch-reference.sh") || { echo "cannot fetch the reference players"; exit 1; }
export LD_LIBRARY_PATH=$root/usr/lib/x86_64-linux-gnu:$root/usr/lib/x86_64-linux-gnu/pulseaudio
module=${3:-$root/usr/share/games/criticalmass/lg-criti.xm}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpu() { # command... -> user+system seconds
    /usr/bin/time -f "%U %S" -o "$work/time" "$@" >/dev/null 2>&1
    awk '{ print $1 + $2 }' "$work/time"
}
best() { sort -g | head -1; }

: >"$work/ours"; : >"$work/openmpt"; : >"$work/xmp"
for _ in $(seq "$runs"); do
    cpu "$xmrender" "$module" "$work/ours.wav" >>"$work/ours"
    cpu "$root/usr/bin/openmpt123" -q --no-float --samplerate 44100 --channels 2 --filter 1 --dither 0 \
        --ramping 0 --ctl play.at_end=stop --batch -o "$work/openmpt.wav" --force "$module" >>"$work/openmpt"
    cpu "$root/usr/bin/xmp" -q --nocmd --norc -f 44100 -b 16 -i nearest -o "$work/xmp.wav" "$module" >>"$work/xmp"
done
minutes=$("$xmrender" "$module" "$work/ours.wav" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' | awk '{ print $1 / 60 }')
ours=$(best <"$work/ours"); openmpt=$(best <"$work/openmpt"); xmp=$(best <"$work/xmp")
awk -v o="$ours" -v m="$openmpt" -v x="$xmp" -v min="$minutes" -v name="$(basename "$module")" 'BEGIN {
    printf "%s, %.2f minutes of audio, best of the runs, CPU seconds per audio minute:\n", name, min
    printf "  korvex     %.4f\n  openmpt123 %.4f  (korvex / openmpt123 = %.2f)\n  xmp        %.4f  (korvex / xmp = %.2f)\n",
           o / min, m / min, o / m, x / min, o / x
}'
