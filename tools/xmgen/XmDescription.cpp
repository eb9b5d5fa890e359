/*
 * Reads a line-based text description of a music module into a ModuleDef. parseDescription removes
 * comments, splits each line into words and passes them to parseLine, which picks the statement by
 * its first word and stores the values. Two cursors, the open instrument and the open pattern,
 * last from line to line, and opening one closes the other. The channels statement belongs before
 * the patterns, because a pattern's cells are laid out by the channel count. The helpers report
 * bad input by throwing, which ends the parse with the line number and leaves def as filled so
 * far.
 */
#include "tools/xmgen/XmDescription.h"

#include <cctype>
#include <map>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace korvex::xmgen {

namespace {

// Derives from runtime_error and not logic_error on purpose of toInt: its handler for the
// library's errors lets this type pass unchanged.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Base 0 takes the base from the prefix, so "64" and "0x40" are both 64 and "010" is 8.
int toInt(const std::string& s)
{
    try {
        std::size_t used = 0;
        int v = std::stoi(s, &used, 0);
        // stoi stops quietly at the first character it cannot use; "12x" uses two of three
        // characters and is refused here.
        if (used != s.size())
            throw ParseError("bad number '" + s + "'");
        return v;
    } catch (const std::logic_error&) {
        // stoi throws invalid_argument or out_of_range, both logic errors, so text without a
        // number and values too big for int get the same message.
        throw ParseError("bad number '" + s + "'");
    }
}

// Takes bare hex digits in either case and no prefix, since the x of "0x" is not a digit: "2F"
// gives 2 * 16 + 15 = 47.
int toHex(const std::string& s)
{
    if (s.empty())
        throw ParseError("empty hex value");
    int v = 0;
    for (char c : s) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw ParseError("bad hex value '" + s + "'");
        v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return v;
}

// "C-4" -> 49; "off" -> 97; "---" -> 0.
int parseNote(const std::string& s)
{
    if (s == "---")
        return 0;
    if (s == "off")
        return 97;
    static const std::map<char, int> names{{'C', 0}, {'D', 2}, {'E', 4}, {'F', 5}, {'G', 7}, {'A', 9}, {'B', 11}};
    // The second character is either '-' or '#', so a note is three characters long; the letter
    // may be in lower case.
    if (s.size() != 3 || !names.count(static_cast<char>(std::toupper(s[0]))) || (s[1] != '-' && s[1] != '#') ||
        !std::isdigit(static_cast<unsigned char>(s[2])))
        throw ParseError("bad note '" + s + "'");
    // Semitone within the octave, plus one for a sharp, plus twelve per octave, counted from 1 so
    // that 0 stays free for "no note". D#4 is 2 + 1 + 48 + 1 = 52.
    int n = names.at(static_cast<char>(std::toupper(s[0]))) + (s[1] == '#' ? 1 : 0) + (s[2] - '0') * 12 + 1;
    // The highest note is B-7 at 11 + 84 + 1 = 96. C-8 would come out as 97, which means "off".
    if (n < 1 || n > 96)
        throw ParseError("note out of range '" + s + "'");
    return n;
}

// One character for the effect, 0-9 then A-Z as 10 to 35, and two hex digits for its parameter:
// "A0F" is effect 10 with parameter 15.
void parseEffect(const std::string& s, CellDef& cell)
{
    if (s.size() != 3)
        throw ParseError("bad effect '" + s + "'");
    char e = static_cast<char>(std::toupper(s[0]));
    if (std::isdigit(static_cast<unsigned char>(e)))
        cell.effect = static_cast<std::uint8_t>(e - '0');
    else if (e >= 'A' && e <= 'Z')
        cell.effect = static_cast<std::uint8_t>(e - 'A' + 10);
    else
        throw ParseError("bad effect '" + s + "'");
    cell.parameter = static_cast<std::uint8_t>(toHex(s.substr(1)));
}

// Splits at the first '=', so a value may contain another one. A repeated key keeps its last
// value, and judging unknown keys is left to the caller.
std::map<std::string, std::string> options(const std::vector<std::string>& words, std::size_t from)
{
    std::map<std::string, std::string> out;
    for (std::size_t i = from; i < words.size(); ++i) {
        auto eq = words[i].find('=');
        if (eq == std::string::npos)
            throw ParseError("expected key=value, got '" + words[i] + "'");
        out[words[i].substr(0, eq)] = words[i].substr(eq + 1);
    }
    return out;
}

void parseEnvelope(const std::vector<std::string>& words, EnvelopeDef& env)
{
    // Starts from a blank envelope, so a second statement for the same instrument replaces the
    // first instead of adding points to it.
    env = EnvelopeDef{};
    // Bit 1 marks the envelope as present, 2 adds a sustain and 4 a loop; one with both ends up as
    // 7.
    env.type = 1;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.rfind("sustain=", 0) == 0) {
            env.sustain = static_cast<std::uint8_t>(toInt(w.substr(8)));
            env.type |= 2;
        } else if (w.rfind("loop=", 0) == 0) {
            // The search starts just behind "loop=": in "loop=2-5" the dash is at 6, giving start
            // 2 and end 5.
            auto dash = w.find('-', 5);
            if (dash == std::string::npos)
                throw ParseError("loop needs A-B");
            env.loopStart = static_cast<std::uint8_t>(toInt(w.substr(5, dash - 5)));
            env.loopEnd = static_cast<std::uint8_t>(toInt(w.substr(dash + 1)));
            env.type |= 4;
        } else {
            auto colon = w.find(':');
            if (colon == std::string::npos)
                throw ParseError("envelope point needs T:V");
            env.points.emplace_back(static_cast<std::uint16_t>(toInt(w.substr(0, colon))),
                                    static_cast<std::uint16_t>(toInt(w.substr(colon + 1))));
        }
    }
    if (env.points.size() > 12)
        throw ParseError("at most 12 envelope points");
}

SampleDef parseSample(const std::vector<std::string>& words)
{
    auto opt = options(words, 1);
    // Every option has a default, so a bare "sample" line gives one period of a 32-point sine,
    // 16-bit and looped forward.
    auto get = [&](const char* key, const std::string& fallback) {
        auto it = opt.find(key);
        return it == opt.end() ? fallback : it->second;
    };
    static const std::map<std::string, Wave> waves{{"sine", Wave::Sine},       {"square", Wave::Square},
                                                   {"saw", Wave::Saw},         {"triangle", Wave::Triangle},
                                                   {"noise", Wave::Noise}};
    auto wave = waves.find(get("wave", "sine"));
    if (wave == waves.end())
        throw ParseError("unknown wave");
    int points = toInt(get("points", "32"));
    int periods = toInt(get("periods", "1"));
    // The product is taken as long so that, where long has 64 bits, two large int values cannot
    // overflow before the comparison. 2000 points by 2000 periods just passes.
    if (points < 1 || periods < 1 || static_cast<long>(points) * periods > 4000000)
        throw ParseError("bad sample size");
    SampleDef s;
    s.data = synthesize(wave->second, points, periods, toInt(get("amplitude", "24000")),
                        std::stod(get("decay", "0")));
    std::string loop = get("loop", "forward");
    // 255 stands for an unknown word, kept apart from the valid types 0, 1 and 2 until the check
    // below.
    s.loopType = loop == "off" ? 0 : loop == "forward" ? 1 : loop == "pingpong" ? 2 : 255;
    if (s.loopType == 255)
        throw ParseError("unknown loop '" + loop + "'");
    s.loopStart = 0;
    // A looping sample repeats the whole wave; with the loop off the length is 0.
    s.loopLength = s.loopType ? static_cast<std::uint32_t>(s.data.size()) : 0;
    s.sixteenBit = get("bits", "16") != "8";
    s.volume = static_cast<std::uint8_t>(toInt(get("volume", "64")));
    s.finetune = static_cast<std::int8_t>(toInt(get("finetune", "0")));
    s.panning = static_cast<std::uint8_t>(toInt(get("panning", "128")));
    s.relativeNote = static_cast<std::int8_t>(toInt(get("relnote", "0")));
    return s;
}

// The common gate to a cell for the cell, notes and fx statements. It checks the cursor before
// looking up the pattern, and row and channel before indexing; both count from 0.
CellDef& cellAt(ModuleDef& def, int pattern, int row, int channel)
{
    if (pattern < 0)
        throw ParseError("cell outside a pattern");
    PatternDef& p = def.pattern(pattern);
    if (row < 0 || row >= p.rows || channel < 0 || channel >= def.channels)
        throw ParseError("cell outside the pattern");
    return p.at(row, channel, def.channels);
}

void parseLine(const std::vector<std::string>& w, ModuleDef& def, int& instrument, int& pattern)
{
    const std::string& k = w[0];
    // The count includes the keyword itself, so need(2) asks for one value.
    auto need = [&](std::size_t n) {
        if (w.size() < n)
            throw ParseError("'" + k + "' needs more values");
    };
    if (k == "module") {
        need(2);
        def.name = w[1];
    } else if (k == "channels") {
        need(2);
        def.channels = static_cast<std::uint16_t>(toInt(w[1]));
        if (def.channels < 1 || def.channels > 64)
            throw ParseError("channels must be 1..64");
    } else if (k == "speed") {
        need(2);
        def.speed = static_cast<std::uint16_t>(toInt(w[1]));
    } else if (k == "bpm") {
        need(2);
        def.bpm = static_cast<std::uint16_t>(toInt(w[1]));
    } else if (k == "restart") {
        need(2);
        def.restart = static_cast<std::uint16_t>(toInt(w[1]));
    } else if (k == "frequencies") {
        need(2);
        def.linear = w[1] == "linear";
    } else if (k == "packing") {
        need(2);
        def.packCells = w[1] == "on";
    } else if (k == "orders") {
        need(2);
        def.orders.clear();
        for (std::size_t i = 1; i < w.size(); ++i)
            def.orders.push_back(static_cast<std::uint8_t>(toInt(w[i])));
    } else if (k == "instrument") {
        need(2);
        // Instruments are numbered from 1 in the text and from 0 in the vector, which leaves -1
        // free for "none open".
        instrument = toInt(w[1]) - 1;
        if (instrument < 0 || instrument >= 128)
            throw ParseError("instrument number must be 1..128");
        // Numbers may be skipped: opening instrument 5 first creates five entries, four of them
        // with defaults. Opening an existing one again keeps its samples and sets only the name.
        if (static_cast<int>(def.instruments.size()) <= instrument)
            def.instruments.resize(static_cast<std::size_t>(instrument) + 1);
        def.instruments[instrument].name = w.size() > 2 ? w[2] : "";
        // Closes the pattern, so a cell line after this fails instead of landing in the earlier
        // pattern.
        pattern = -1;
    } else if (k == "sample" || k == "volenv" || k == "panenv" || k == "fadeout" || k == "autovibrato") {
        // Must come before the indexing below, since the cursor is -1 until an instrument is
        // opened.
        if (instrument < 0)
            throw ParseError("'" + k + "' outside an instrument");
        InstrumentDef& inst = def.instruments[instrument];
        if (k == "sample") {
            if (inst.samples.size() >= 16)
                throw ParseError("at most 16 samples");
            inst.samples.push_back(parseSample(w));
        } else if (k == "volenv") {
            parseEnvelope(w, inst.volumeEnvelope);
        } else if (k == "panenv") {
            parseEnvelope(w, inst.panningEnvelope);
        } else if (k == "fadeout") {
            need(2);
            inst.fadeout = static_cast<std::uint16_t>(toInt(w[1]));
        } else {
            need(5);
            inst.vibratoType = static_cast<std::uint8_t>(toInt(w[1]));
            inst.vibratoSweep = static_cast<std::uint8_t>(toInt(w[2]));
            inst.vibratoDepth = static_cast<std::uint8_t>(toInt(w[3]));
            inst.vibratoRate = static_cast<std::uint8_t>(toInt(w[4]));
        }
    } else if (k == "pattern") {
        need(2);
        pattern = toInt(w[1]);
        if (pattern < 0 || pattern > 255)
            throw ParseError("pattern number must be 0..255");
        PatternDef& p = def.pattern(pattern);
        // "rows N" is optional; without it the pattern keeps the row count it has.
        if (w.size() >= 4 && w[2] == "rows") {
            int rows = toInt(w[3]);
            if (rows < 1 || rows > 256)
                throw ParseError("rows must be 1..256");
            p.rows = static_cast<std::uint16_t>(rows);
        }
        // Comes after the row count is settled: 64 rows by 4 channels make 256 cells. cellAt
        // relies on this size when it indexes.
        p.cells.resize(static_cast<std::size_t>(p.rows) * def.channels);
        instrument = -1;
    } else if (k == "cell") {
        // Row, channel, note, then options. "cell 0 1 C-4 i=1 v=40 fx=A0F" sets row 0 of channel 1
        // to note 49, instrument 1, volume 64 (v is hex) and effect 10 with parameter 15.
        need(4);
        CellDef& c = cellAt(def, pattern, toInt(w[1]), toInt(w[2]));
        c.note = static_cast<std::uint8_t>(parseNote(w[3]));
        for (auto& [key, value] : options(w, 4)) {
            if (key == "i")
                c.instrument = static_cast<std::uint8_t>(toInt(value));
            else if (key == "v")
                c.volume = static_cast<std::uint8_t>(toHex(value));
            else if (key == "fx")
                parseEffect(value, c);
            else
                throw ParseError("unknown cell field '" + key + "'");
        }
    } else if (k == "notes") {
        // Channel comes before row here, the other way round from cell and fx.
        need(6);
        int channel = toInt(w[1]);
        int row = toInt(w[2]);
        int step = toInt(w[3]);
        int inst = toInt(w[4]);
        if (step < 1)
            throw ParseError("step must be at least 1");
        // Each word moves on by step rows: "notes 0 0 4 1 C-4 --- D-4" fills rows 0 and 8 of
        // channel 0.
        for (std::size_t i = 5; i < w.size(); ++i, row += step) {
            int note = parseNote(w[i]);
            // A rest leaves the cell as it was, and the loop header still advances the row.
            if (note == 0)
                continue;
            CellDef& c = cellAt(def, pattern, row, channel);
            c.note = static_cast<std::uint8_t>(note);
            // A note-off carries no instrument.
            c.instrument = note == 97 ? 0 : static_cast<std::uint8_t>(inst);
        }
    } else if (k == "fx") {
        need(4);
        // Changes only the effect and its parameter, so it can be laid over a note placed earlier.
        parseEffect(w[3], cellAt(def, pattern, toInt(w[1]), toInt(w[2])));
    } else {
        throw ParseError("unknown statement '" + k + "'");
    }
}

} // namespace

// Returns false at the first bad line with the reason in error; on success error is left
// untouched.
bool parseDescription(const std::string& text, ModuleDef& def, std::string& error)
{
    std::istringstream in(text);
    std::string line;
    int lineNumber = 0;
    int instrument = -1;
    int pattern = -1;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // the text.
        ++lineNumber;
        // A comment starts with a '#' that begins a word ("C#4" is a note).
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(line[i - 1])))) {
                line.erase(i);
                break;
            }
        }
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty())
            continue;
        try {
            parseLine(w, def, instrument, pattern);
        } catch (const std::exception& e) {
            // Catches std::exception and not just ParseError, because stod in parseSample throws
            // the library's own types on a bad decay.
            error = "line " + std::to_string(lineNumber) + ": " + e.what();
            return false;
        }
    }
    return true;
}

} // namespace korvex::xmgen
