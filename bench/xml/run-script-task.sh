#!/usr/bin/env bash
# The script-level XML task (xml_task.ks: parse, query, change, serialise a
# catalogue of about 2 MB) in korvex's run modes, and `xmllint --noout` on
# the same document, side by side in one run:
#   bench/xml/run-script-task.sh [build-dir] [runs]
# Reports the best milliseconds of each phase per mode, the parse and
# serialise rates in MB/s, and the ratio of korvex's parse time to xmllint's
# (above 1: xmllint is faster; xmllint's time includes its process start).
# No peer engine runs E4X, so the other phases have no ratio.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
runs="${2:-3}"
kvc="$build/compiler/kvc"
korvex="$build/shell/korvex"
for tool in "$kvc" "$korvex"; do
    [ -x "$tool" ] || { echo "run-script-task: $tool is not built" >&2; exit 1; }
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$kvc" -o "$work/xml_task.kvb" "$here/xml_task.ks"

# The document the script builds, byte for byte (ASCII: one byte per unit).
awk 'BEGIN {
    printf "<catalog xmlns:m=\"urn:bench:meta\">";
    for (i = 0; i < 8000; i++)
        printf "<record id=\"r%d\" m:rev=\"%d\" status=\"%s\"><title>Item number %d &amp; friends</title><m:tags><m:tag>alpha</m:tag><m:tag>beta-%d</m:tag></m:tags><price currency=\"EUR\">%d.99</price><note><![CDATA[free text with <markup> that stays as is]]></note></record>", i, i % 7, (i % 3 ? "active" : "retired"), i, i % 13, i % 1000;
    printf "</catalog>";
}' > "$work/catalog.xml"
bytes=$(stat -c %s "$work/catalog.xml")

declare -A best
record() { # key ms
    if [ -z "${best[$1]:-}" ] || [ "$2" -lt "${best[$1]}" ]; then best[$1]=$2; fi
}
now_ms() { date +%s%3N; }
has_xmllint=0
command -v xmllint >/dev/null && has_xmllint=1
for ((r = 0; r < runs; r++)); do
    for mode in default -Dinterp -Ojit; do
        args=()
        [ "$mode" = default ] || args=("$mode")
        while read -r name ms check; do
            if [ "$name" = text ]; then
                [ "$ms" = "$bytes" ] || { echo "run-script-task: script text $ms units, file $bytes bytes" >&2; exit 1; }
                continue
            fi
            record "$mode $name" "$ms"
        done < <("$korvex" "${args[@]}" "$work/xml_task.kvb")
    done
    if [ $has_xmllint = 1 ]; then
        start=$(now_ms)
        xmllint --noout "$work/catalog.xml"
        record "xmllint parse" $(($(now_ms) - start))
    fi
done

mb=$(awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 1048576 }')
echo "document: $mb MB, $runs runs, best milliseconds"
for mode in default -Dinterp -Ojit; do
    line="korvex $mode:"
    for phase in parse query change serialise; do
        line="$line $phase ${best[$mode $phase]}"
    done
    rates=$(awk -v b="$bytes" -v p="${best[$mode parse]}" -v s="${best[$mode serialise]}" \
        'BEGIN { printf "parse %.1f MB/s, serialise %.1f MB/s", b / 1048576 / (p > 0 ? p : 1) * 1000, b / 1048576 / (s > 0 ? s : 1) * 1000 }')
    echo "$line ($rates)"
done
if [ $has_xmllint = 1 ]; then
    x="${best[xmllint parse]}"
    echo "xmllint --noout: parse $x"
    for mode in default -Dinterp -Ojit; do
        awk -v k="${best[$mode parse]}" -v x="$x" -v m="$mode" \
            'BEGIN { printf "ratio korvex %s parse / xmllint parse: %.2f\n", m, k / (x > 0 ? x : 1) }'
    done
else
    echo "xmllint is not installed (Debian: apt-get install libxml2-utils): no parse ratio"
fi
