// A shell runtime in the test process that runs script sources compiled
// with kvc one after another in its user domain (so a later unit sees the
// definitions of the earlier ones), with each run's console output.
#pragma once

#include "shell/ConsoleOutput.h"
#include "shell/ShellRuntime.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvex::test {

class ScriptRun {
public:
    ScriptRun() : m_memory(m_console, RuntimeConfig{}) {
        std::string uncaught;
        m_started = m_memory.runtime->start(&uncaught);
        EXPECT_TRUE(m_started) << uncaught;
    }

    Collector& collector() { return m_memory.collector; }
    ShellRuntime& runtime() { return *m_memory.runtime; }

    // The output of one unit; a compile failure or an uncaught error fails
    // the test.
    std::string run(const std::string& source) {
        if (!m_started) return {};
        std::string path = m_dir.file("unit" + std::to_string(m_count) + ".ks");
        std::string unit = m_dir.file("unit" + std::to_string(m_count) + ".kvb");
        ++m_count;
        std::ofstream(path) << source;
        ProcessResult compiled = runProcess({KVC_BINARY, "-o", unit, path});
        EXPECT_EQ(compiled.exitStatus, 0) << compiled.err;
        std::ifstream in(unit, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string uncaught;
        ::testing::internal::CaptureStdout();
        bool ok = m_memory.runtime->runUnit(bytes, &uncaught);
        std::fflush(stdout);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << uncaught;
        return out;
    }

private:
    TempDir m_dir;
    ConsoleOutput m_console;
    ShellMemory m_memory;
    bool m_started = false;
    int m_count = 0;
};

} // namespace korvex::test
