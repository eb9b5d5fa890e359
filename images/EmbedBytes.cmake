# Writes a C++ source holding the bytes of INPUT as a read-only array named
# SYMBOL in namespace korvex, with its size. Run with cmake -P.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time. Do not edit.\n"
  "#include <cstddef>\n#include <cstdint>\n"
  "namespace korvex {\n"
  "alignas(16) extern const uint8_t ${SYMBOL}[] = {\n${bytes}\n};\n"
  "extern const size_t ${SYMBOL}Size = ${size};\n"
  "} // namespace korvex\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
