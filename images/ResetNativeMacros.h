// Undefines the row macros of a generated native table so the next
// inclusion expands only the ones defined after this (no include guard:
// included before every expansion).
#undef KORVEX_NATIVE_IMAGE
#undef KORVEX_NATIVE_METHOD
#undef KORVEX_NATIVE_CLASS
#undef KORVEX_NATIVE_SCRIPT
