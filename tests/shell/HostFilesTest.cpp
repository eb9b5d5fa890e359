// The file and locale helpers behind korvex::File and the capability report,
// where a script cannot reach the case: a replaced file keeps its permission
// bits and no temporary file is left, failed writes are reported, links and
// devices are written in place, and the locale table maps every kind of
// entry.
#include "images/bindings/host/HostFiles.h"
#include "images/bindings/host/LocaleNames.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace korvex {
namespace {

using test::TempDir;

std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(HostFiles, ReplacingAFileKeepsItsModeAndLeavesNoTemporaryFile) {
    TempDir dir;
    std::string path = dir.write("data.txt", "old content");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(writeTextFile(path.c_str(), "new", 3), FileStatus::Ok);
    EXPECT_EQ(contents(path), "new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
}

TEST(HostFiles, FailedWritesAreReported) {
    TempDir dir;
    // /dev/full accepts the open and fails every write; a symbolic link to
    // it is written in place and must report the failure.
    std::string link = dir.file("full");
    std::filesystem::create_symlink("/dev/full", link);
    EXPECT_EQ(writeTextFile(link.c_str(), "text", 4), FileStatus::Failed);
    EXPECT_EQ(writeTextFile(dir.file("no/such/dir.txt").c_str(), "x", 1), FileStatus::CannotOpen);
    EXPECT_EQ(writeTextFile(dir.path().c_str(), "x", 1), FileStatus::CannotOpen);
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

TEST(HostFiles, SpecialFilesAreWrittenInPlace) {
    TempDir dir;
    std::string target = dir.write("target.txt", "old");
    std::string link = dir.file("link.txt");
    std::filesystem::create_symlink(target, link);
    ASSERT_EQ(writeTextFile(link.c_str(), "through the link", 16), FileStatus::Ok);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(contents(target), "through the link");
}

TEST(HostFiles, ReadabilityRefusesDirectoriesAndMissingFiles) {
    TempDir dir;
    std::string path = dir.write("a.txt", "x");
    EXPECT_TRUE(fileIsReadable(path.c_str()));
    EXPECT_FALSE(fileIsReadable(dir.path().c_str()));
    EXPECT_FALSE(fileIsReadable(dir.file("missing").c_str()));
}

struct LocaleCase {
    const char* locale;
    const char* known;
};

TEST(LocaleNames, TheTableDecidesWhichLanguagesAndCountriesAreKnown) {
    const LocaleCase cases[] = {
        {"de_DE.UTF-8", "de_DE"},     {"de_CH", "de_CH"},           {"de_BE.UTF-8", "de"},
        {"de", "de"},                 {"en_US.UTF-8", "en_US"},     {"en_TT", "en_TT"},
        {"en_IN.UTF-8", "en"},        {"cs_CZ.UTF-8", "cs_CZ"},     {"cs_SK.UTF-8", "cs_CZ"},
        {"ja", "ja_JP"},              {"zh_SG.GB2312", "zh_SG"},    {"zh_MO", "zh"},
        {"es_ES@modern", "es_ES@modern"}, {"es_ES.UTF-8", "es_ES"}, {"es_PR", "es_PR"},
        {"nb_NO.UTF-8", "no_NO"},     {"no_NO", "no_NO"},           {"no", "no"},
        {"nn_NO.UTF-8", "nn_NO"},     {"nn", "nn_NO"},              {"pt_PT", "pt_PT"},
        {"sv_FI.UTF-8@euro", "sv_FI"}, {"tr_CY", "tr_TR"},          {"xx_YY", ""},
        {"C", ""},                    {"C.UTF-8", ""},              {"POSIX", ""},
        {"", ""},
    };
    for (const LocaleCase& c : cases) EXPECT_EQ(knownLocaleName(c.locale), c.known) << c.locale;
}

} // namespace
} // namespace korvex
