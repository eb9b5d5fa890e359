/*
 * Keeps loaded songs in a handle table and hands one at a time to a single Playback. The functions
 * share one process-wide state: FMUSIC_ini() must run before songs load or play, FMUSIC_LoadSong()
 * yields the handle, and the position getters read the playback whatever nonzero handle they are
 * given.
 */
#include "media/FModClass.h"

#include <map>

#include "media/Playback.h"
#include "media/XmLoader.h"

namespace korvex {

namespace {

struct MusicState {
    bool fileLayer = false;
    int nextHandle = 1;
    std::map<int, std::unique_ptr<Song>> songs;
    std::function<std::unique_ptr<AudioSink>()> sinkFactory;
    Playback playback; // destroyed first: stops the thread before the songs go

    ~MusicState() { playback.stop(); }
};

MusicState& state()
{
    static MusicState instance;
    return instance;
}

} // namespace

int FModClass::FMUSIC_ini()
{
    state().fileLayer = true;
    return 1;
}

int FModClass::FMUSIC_LoadSong(const std::string& utf8Name)
{
    MusicState& s = state();
    if (!s.fileLayer)
        return 0;
    auto song = XmLoader::loadFile(utf8Name);
    if (!song)
        return 0;
    int handle = s.nextHandle++;
    if (s.nextHandle <= 0)
        s.nextHandle = 1;
    s.songs[handle] = std::move(song);
    return handle;
}

int FModClass::FMUSIC_PlaySong(int handle)
{
    MusicState& s = state();
    if (handle == 0 || !s.fileLayer)
        return 0;
    Song* song = songForHandle(handle);
    if (!song)
        return 0;
    auto sink = s.sinkFactory ? s.sinkFactory() : AudioSink::fromEnvironment();
    // Playback gets a reference, so the table must keep the song until playback stops.
    return s.playback.start(*song, std::move(sink)) ? 1 : 0;
}

int FModClass::FMUSIC_FreeSong(int handle)
{
    MusicState& s = state();
    if (handle == 0)
        return 0;
    // Stopping comes before the erase because playback may still be reading the song. It happens
    // even when the handle turns out to be unknown.
    s.playback.stop();
    return s.songs.erase(handle) != 0 ? 1 : 0;
}

int FModClass::FMUSIC_GetOrder(int handle)
{
    return handle == 0 ? 0 : state().playback.audiblePosition().order;
}

int FModClass::FMUSIC_GetRow(int handle)
{
    return handle == 0 ? 0 : state().playback.audiblePosition().row;
}

int FModClass::FMUSIC_GetTime(int handle)
{
    return handle == 0 ? 0 : static_cast<int>(state().playback.audiblePosition().timeMs);
}

Song* FModClass::songForHandle(int handle)
{
    auto& songs = state().songs;
    auto it = songs.find(handle);
    return it == songs.end() ? nullptr : it->second.get();
}

void FModClass::setSinkFactory(std::function<std::unique_ptr<AudioSink>()> factory)
{
    state().sinkFactory = std::move(factory);
}

void FModClass::shutdown()
{
    MusicState& s = state();
    // The songs may go only once playback has stopped. The handle counter and the sink factory
    // survive, so later loads continue the numbering.
    s.playback.stop();
    s.songs.clear();
    s.fileLayer = false;
}

} // namespace korvex
