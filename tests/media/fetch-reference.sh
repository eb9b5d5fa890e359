#!/usr/bin/env bash
# Fetches the independent XM players openmpt123 and xmp, their libraries,
# and Debian game-data packages with freely licensed modules, with
# apt-get download, and unpacks them with dpkg -x into a cache outside the
# source tree ($KORVEX_MEDIA_CACHE, default $TMPDIR/korvex-media-reference).
# Prints the unpacked root on success; fails when offline. Safe to run
# from several tests at once.
set -uo pipefail

cache=${KORVEX_MEDIA_CACHE:-${TMPDIR:-/tmp}/korvex-media-reference}
packages=(openmpt123 libopenmpt0 libportaudio2 libpulse0 libsndfile1 libflac12 libmpg123-0 libvorbis0a
          libvorbisfile3 libvorbisenc2 libogg0 libopus0 libmp3lame0 libjack-jackd2-0 libasyncns0 xmp libxmp4
          criticalmass-data bomberclone-data njam-data solarwolf)

mkdir -p "$cache" || exit 1
(
    flock 9
    if [ ! -e "$cache/ready" ]; then
        # After a failed attempt, later callers give up at once for a while
        # instead of each waiting for the network again.
        if [ -n "$(find "$cache" -maxdepth 1 -name failed -mmin -10 2>/dev/null)" ]; then
            exit 1
        fi
        rm -rf "$cache/debs" "$cache/root"
        mkdir -p "$cache/debs" "$cache/root"
        if ! (cd "$cache/debs" && timeout 60 apt-get download -q "${packages[@]}" >/dev/null 2>&1); then
            touch "$cache/failed"
            exit 1
        fi
        for deb in "$cache"/debs/*.deb; do dpkg -x "$deb" "$cache/root" || { touch "$cache/failed"; exit 1; }; done
        rm -f "$cache/failed"
        touch "$cache/ready"
    fi
) 9>"$cache/lock" || exit 1
echo "$cache/root"
