// xmgen: writes an XM module from a text description (see XmDescription.h).
//
//   xmgen DESCRIPTION OUTPUT.xm
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/xmgen/XmDescription.h"

// Exits with 0 on success and 1 on the failures it detects, with the message on stderr.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: xmgen DESCRIPTION OUTPUT.xm\n";
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "xmgen: cannot open " << argv[1] << "\n";
        return 1;
    }
    // The whole description is read first because parseDescription works on one string.
    std::stringstream text;
    text << in.rdbuf();
    korvex::xmgen::ModuleDef def;
    std::string error;
    if (!korvex::xmgen::parseDescription(text.str(), def, error)) {
        std::cerr << "xmgen: " << argv[1] << ": " << error << "\n";
        return 1;
    }
    auto bytes = korvex::xmgen::writeXm(def);
    // The output is opened only once parsing has succeeded, so a faulty description leaves an
    // existing output file untouched. A failed open is caught by the check after the write.
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::cerr << "xmgen: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
