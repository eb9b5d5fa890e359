// The text form of a ModuleDef, read by the xmgen tool. One statement per
// line, a word starting with '#' starts a comment; statements after `instrument` or `pattern`
// belong to it:
//
//   module NAME          channels N      speed N      bpm N      restart N
//   frequencies linear|amiga             packing on|off
//   orders P P P ...
//   instrument N NAME
//     sample wave=sine|square|saw|triangle|noise points=N periods=N
//            amplitude=N decay=FRAMES loop=off|forward|pingpong bits=8|16
//            volume=N finetune=N panning=N relnote=N
//     volenv T:V T:V ... [sustain=I] [loop=A-B]      (panenv likewise)
//     fadeout N          autovibrato TYPE SWEEP DEPTH RATE
//   pattern N rows R
//     cell ROW CHANNEL NOTE [i=INSTRUMENT] [v=HEX] [fx=EPP]
//     notes CHANNEL ROW STEP INSTRUMENT NOTE NOTE ...  (one every STEP rows)
//     fx ROW CHANNEL EPP
//
// Notes are written C-4, C#4, off (key off) or --- (nothing); EPP is an
// effect letter or digit followed by two hex digits (A0F, F7D, E61).
#pragma once

#include <string>

#include "tools/xmgen/XmWriter.h"

namespace korvex::xmgen {

// Parses a description; on failure returns false with "line N: reason".
bool parseDescription(const std::string& text, ModuleDef& def, std::string& error);

} // namespace korvex::xmgen
