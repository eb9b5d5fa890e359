#!/usr/bin/env bash
# Renders one freely licensed module with our player and with the
# independent players openmpt123 and xmp, and checks that ours loads it,
# has the same song length (within 50 ms of both; of one of them where the
# two disagree about where the song ends) and plays the same notes
# (envelope and spectrum correlations within the range the two references
# reach against each other).
#
#   reference-players.sh GAME/PATH/NAME.xm XMRENDER WAVCOMPARE
#
# The players and the game data come from Debian packages fetched with
# apt-get download and unpacked with dpkg -x into a cache outside the tree
# ($KORVEX_MEDIA_CACHE, default $TMPDIR/korvex-media-reference). Exit 77
# (skipped) when they cannot be fetched.
set -uo pipefail

module=$1
xmrender=$2
wavcompare=$3
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

root=$("$(dirname "$0")/fetch-reference.sh") || skip "cannot fetch the reference players and modules (offline?)"
export LD_LIBRARY_PATH=$root/usr/lib/x86_64-linux-gnu:$root/usr/lib/x86_64-linux-gnu/pulseaudio
input=$root/usr/share/games/$module
[ -f "$input" ] || skip "$module is not in the fetched packages"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$xmrender" "$input" "$work/ours.wav" >"$work/ours.txt" || fail "our player cannot load or render $module"
"$root/usr/bin/openmpt123" -q --no-float --samplerate 44100 --channels 2 --filter 1 --dither 0 --ramping 0 \
    --ctl play.at_end=stop --batch -o "$work/openmpt.wav" --force "$input" >/dev/null 2>&1 ||
    skip "openmpt123 does not run here"
"$root/usr/bin/xmp" -q --nocmd --norc -f 44100 -b 16 -i nearest -o "$work/xmp.wav" "$input" >/dev/null 2>&1 ||
    skip "xmp does not run here"

field() { sed -n "s/.*$1=\([-0-9.]*\).*/\1/p" <<<"$2"; }
refs=$("$wavcompare" "$work/openmpt.wav" "$work/xmp.wav") || fail "cannot compare the references"
status=0
refsAgree=$(awk -v d="$(field length_diff_ms "$refs")" 'BEGIN { print (d <= 50) }')
lengthMatches=0
for reference in openmpt xmp; do
    line=$("$wavcompare" "$work/ours.wav" "$work/$reference.wav") || fail "cannot compare with $reference"
    echo "$module vs $reference: $line"
    diff=$(field length_diff_ms "$line")
    envelope=$(field envelope "$line")
    spectrum=$(field spectrum "$line")
    if awk -v d="$diff" 'BEGIN { exit !(d <= 50) }'; then
        lengthMatches=$((lengthMatches + 1))
    else
        echo "song length differs from $reference by $diff ms"
    fi
    # Close to what the two references reach against each other, and never
    # below a level that random notes would give.
    refEnvelope=$(field envelope "$refs")
    refSpectrum=$(field spectrum "$refs")
    awk -v o="$envelope" -v r="$refEnvelope" 'BEGIN { exit !(o >= 0.6 && o >= r - 0.15) }' ||
        { echo "envelope correlation with $reference $envelope (references: $refEnvelope)"; status=1; }
    awk -v o="$spectrum" -v r="$refSpectrum" 'BEGIN { exit !(o >= 0.6 && o >= r - 0.1) }' ||
        { echo "spectrum correlation with $reference $spectrum (references: $refSpectrum)"; status=1; }
done
echo "$module openmpt vs xmp: $refs"
if [ "$refsAgree" = 1 ] && [ $lengthMatches -lt 2 ]; then
    status=1
elif [ $lengthMatches -lt 1 ]; then
    status=1
fi
exit $status
