// ZoneScope: runs a test under a fixed TZ and restores the previous value.
#pragma once

#include "library/date/TimeZone.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace korvex {

// TZ belongs to the whole process, so nested scopes must end in reverse order, as locals do, and
// no other thread should use the environment meanwhile.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        const char* previous = std::getenv("TZ");
        if (previous) {
            // Copied because setenv may invalidate the pointer from getenv.
            m_previous = previous;
        }
        setenv("TZ", zone, 1);
        SystemTimeZone::reload();
    }
    ~ZoneScope()
    {
        if (m_previous) {
            setenv("TZ", m_previous->c_str(), 1);
        } else {
            // An empty TZ is not the same as an unset one, so the variable is removed.
            unsetenv("TZ");
        }
        SystemTimeZone::reload();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

    // Whether the zone database has the named zone ("UTC" always works).
    static bool installed(const std::string& zone)
    {
        if (zone == "UTC") {
            return true;
        }
        const char* dir = std::getenv("TZDIR");
        std::string path = std::string(dir ? dir : "/usr/share/zoneinfo") + "/" + zone;
        struct stat info {};
        // stat follows links, so a linked zone counts; a directory such as "America" does not.
        return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }

private:
    std::optional<std::string> m_previous;
};

// Use it directly in a test body: GTEST_SKIP returns from the current function, and the declared
// scope lasts until the enclosing block ends.
#define KORVEX_REQUIRE_ZONE(zone)                                                                       \
    if (!::korvex::ZoneScope::installed(zone)) {                                                        \
        GTEST_SKIP() << "time zone " << (zone) << " is not installed (install the tzdata package)";     \
    }                                                                                                   \
    ::korvex::ZoneScope zoneScope_(zone)

} // namespace korvex
