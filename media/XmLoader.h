// Turns the bytes of an Extended Module (XM) file into a Song.
//
// Every file is treated as hostile: all counts, indices, loop points and
// envelope points are validated or clamped so that the resulting Song keeps
// the invariants listed in media/Song.h. Short files are read as far as they
// go (missing bytes read as zero), except that the fixed 336-byte header must
// be complete. A load either returns a whole Song or nothing.
#pragma once

#include <memory>
#include <string>

#include "media/ModuleFile.h"
#include "media/Song.h"

namespace korvex {

enum class XmLoadError {
    None,
    CannotOpen,
    BadSignature,
    Truncated,        // the file ends inside the fixed header
    BadChannelCount,  // 0 or more than 64
    TooManyPatterns,  // more than 256
    BadRowCount,      // more than 256 rows in a pattern
    TooManyInstruments,
    TooManySamples,   // more than 16 in one instrument
};

class XmLoader {
public:
    static std::unique_ptr<Song> load(ModuleFile& file, XmLoadError* error = nullptr);
    static std::unique_ptr<Song> loadFile(const std::string& utf8Name, XmLoadError* error = nullptr);
};

} // namespace korvex
