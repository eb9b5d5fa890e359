// Processor feature tests.
#pragma once

namespace korvex {

// True when the processor reports SSE2 (always so on x86-64; the test is kept
// so that the configuration switch reflects what was found).
bool processorHasSse2();

} // namespace korvex
