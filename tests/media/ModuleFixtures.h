// Small modules for the media tests, built with the xmgen writer.
#pragma once

#include <memory>
#include <vector>

#include "media/Song.h"
#include "media/XmLoader.h"
#include "tools/xmgen/XmWriter.h"

namespace korvex::test {

// One instrument: a 32-point looping wave (C-4 of an 8363 Hz sample with 32
// points per cycle sounds at about 261 Hz), `channels` channels, one
// 64-row pattern, speed 6, 125 BPM.
inline xmgen::ModuleDef basicModule(int channels = 2, bool linear = true,
                                     xmgen::Wave wave = xmgen::Wave::Square)
{
    xmgen::ModuleDef def;
    def.channels = static_cast<std::uint16_t>(channels);
    def.linear = linear;
    def.orders = {0};
    def.pattern(0).rows = 64;
    def.instruments.push_back(xmgen::simpleInstrument(xmgen::synthesize(wave, 32, 1, 16000)));
    return def;
}

inline std::unique_ptr<Song> loadDef(const xmgen::ModuleDef& def, XmLoadError* error = nullptr)
{
    ModuleFile file = ModuleFile::fromBytes(xmgen::writeXm(def));
    return XmLoader::load(file, error);
}

inline std::unique_ptr<Song> loadBytes(std::vector<std::uint8_t> bytes, XmLoadError* error = nullptr)
{
    ModuleFile file = ModuleFile::fromBytes(std::move(bytes));
    return XmLoader::load(file, error);
}

inline xmgen::CellDef note(int n, int instrument = 1, int volume = 0, int effect = 0, int parameter = 0)
{
    return xmgen::CellDef{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(instrument),
                           static_cast<std::uint8_t>(volume), static_cast<std::uint8_t>(effect),
                           static_cast<std::uint8_t>(parameter)};
}

inline xmgen::CellDef effect(int e, int parameter, int volume = 0)
{
    return note(0, 0, volume, e, parameter);
}

constexpr int kC4 = 49;

} // namespace korvex::test
