// The music functions scripts call (the natives behind `FMUSIC_ini`,
// `FMUSIC_LoadSong`, `FMUSIC_PlaySong`, `FMUSIC_FreeSong`, `FMUSIC_GetOrder`,
// `FMUSIC_GetRow` and `FMUSIC_GetTime`), with plain C++ values.
//
// Songs are owned by a table of small integer handles (1, 2, ...; never
// reused within a process, 0 meaning no song), so a bogus or repeated handle
// is simply not found. One song plays at a time. All functions run on the
// script thread; playback itself runs on the refill thread of Playback.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "media/AudioSink.h"
#include "media/Song.h"

namespace korvex {

class FModClass {
public:
    // Installs the file access layer; returns 1.
    static int FMUSIC_ini();
    // Loads the file named in UTF-8; the song handle, or 0 when loading
    // fails or FMUSIC_ini has not been called. (A null name is the
    // binding's ArgumentError 1507 "sndfile" and never reaches here.)
    static int FMUSIC_LoadSong(const std::string& utf8Name);
    // Stops what plays and plays the song; 1, or 0 for handle 0, an unknown
    // handle, no file access layer, or a sound device that cannot be opened.
    static int FMUSIC_PlaySong(int song);
    // Any nonzero handle stops the current playback; frees the song.
    // 1 when the handle named a song, else 0.
    static int FMUSIC_FreeSong(int song);
    // Order, row and milliseconds of the block now audible; 0 for handle 0
    // or when nothing plays. The handle is not compared with the playing
    // song.
    static int FMUSIC_GetOrder(int song);
    static int FMUSIC_GetRow(int song);
    static int FMUSIC_GetTime(int song);

    // The song behind a handle, or null (for tests and tools).
    static Song* songForHandle(int song);
    // Replaces where played songs go (tests); null restores the sink the
    // environment names (KORVEX_AUDIO_WAV, KORVEX_AUDIO_DEVICE).
    static void setSinkFactory(std::function<std::unique_ptr<AudioSink>()> factory);
    // Stops playback, frees every song and uninstalls the file access layer.
    static void shutdown();
};

} // namespace korvex
