// Where the programs look for the catalogue and the help page: the order of the folders, the
// XDG variables as the base directory rules read them, and which file wins.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "share_folders.h"
#include "support/wav_fixture.h"
#include "text/catalogue.h"

namespace qbox {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets, for nullopt) environment variables for one scope.
class ScopedEnv {
public:
    // Records each variable's prior value, or nullopt when it was unset, before changing it, so
    // the destructor can put the environment back however the test ends, even after a failed
    // ASSERT.
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
        for (const auto& [name, value] : vars) {
            const char* old = std::getenv(name);
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }
    // Restores each saved value, and unsets the variables that were absent before.
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Keeps only the first n folders, or all of them when there are fewer, so a test compares the
// leading entries it cares about and ignores whatever the search path lists after them.
std::vector<fs::path> head(std::vector<fs::path> v, size_t n) {
    v.resize(std::min(n, v.size()));
    return v;
}

TEST(ShareFolders, SearchOrderFollowsTheXdgRules) {
    // Each case expects the program folder first, then the user's config folder, then the
    // installed share folder beside bin, then each usable data folder with quillbox appended. In
    // the relative case "cfg" falls back to HOME/.config and only /d1 survives of ":rel::/d1". In
    // the last case "" counts as unset, and /opt/qb/share is not listed a second time.
    const struct {
        const char* what;
        std::optional<std::string> configHome, dataDirs;
        std::vector<fs::path> expected;
    } cases[] = {
        {"both set", "/cfg", "/d1:/d2/",
         {"/opt/qb/bin", "/cfg/quillbox", "/opt/qb/share/quillbox", "/d1/quillbox", "/d2/quillbox"}},
        {"unset: ~/.config and the default data folders", std::nullopt, std::nullopt,
         {"/opt/qb/bin", "/home/u/.config/quillbox", "/opt/qb/share/quillbox", "/usr/local/share/quillbox",
          "/usr/share/quillbox"}},
        {"relative and empty entries are ignored", "cfg", ":rel::/d1",
         {"/opt/qb/bin", "/home/u/.config/quillbox", "/opt/qb/share/quillbox", "/d1/quillbox"}},
        {"the installed folder is listed once", "", "/opt/qb/share:/d1",
         {"/opt/qb/bin", "/home/u/.config/quillbox", "/opt/qb/share/quillbox", "/d1/quillbox"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // HOME is fixed so that the fallback config folder is /home/u/.config whatever the real
        // user is.
        ScopedEnv env{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", c.configHome}, {"XDG_DATA_DIRS", c.dataDirs}};
        const auto dirs = Catalogue::searchPath("/opt/qb/bin");
        EXPECT_EQ(head(dirs, c.expected.size()), c.expected);
        // The help page is searched without the user's folder.
        auto withoutUser = c.expected;
        // The user's config folder is the second entry of every expected list, so removing index 1
        // gives the order shippedFileFolders should yield when the user folder is left out.
        withoutUser.erase(withoutUser.begin() + 1);
        EXPECT_EQ(head(shippedFileFolders("/opt/qb/bin", false), withoutUser.size()), withoutUser);
    }
}

// Unset, empty and relative HOME are each rejected, and the home folder then comes from the
// password database entry for the current user; a relative XDG_DATA_HOME is likewise rejected in
// favour of its default under that home.
TEST(ShareFolders, HomeFolderWithoutUsableHome) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_TRUE(pw && pw->pw_dir);
    const fs::path fromDatabase = pw->pw_dir;
    for (const std::optional<std::string>& home : {std::optional<std::string>(), std::optional<std::string>(""),
                                                   std::optional<std::string>("relative/home")}) {
        SCOPED_TRACE(home.value_or("(unset)"));
        ScopedEnv env{{"HOME", home}, {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", "rel"}};
        EXPECT_EQ(homeFolder(), fromDatabase);
        EXPECT_EQ(userConfigFolder(), fromDatabase / ".config/quillbox");
        EXPECT_EQ(xdgHomeFolder("XDG_DATA_HOME", ".local/share"), fromDatabase / ".local/share");
    }
}

TEST(ShareFolders, FirstCatalogueFoundWins) {
    test::TempDir tmp;
    const fs::path bin = tmp.path() / "prefix/bin", share = tmp.path() / "prefix/share/quillbox",
                   config = tmp.path() / "config/quillbox";
    for (const auto& d : {bin, share, config}) fs::create_directories(d);
    auto write = [](const fs::path& p, const std::string& text) {
        std::ofstream(p) << "[Messages]\nFM_PDtitlefile=" << text << "\n";
    };
    // XDG_DATA_DIRS names a folder that does not exist, so no system data folder can supply a
    // catalogue and only the three temporary folders compete.
    ScopedEnv env{{"XDG_CONFIG_HOME", (tmp.path() / "config").string()}, {"XDG_DATA_DIRS", (tmp.path() / "none").string()}};

    EXPECT_FALSE(Catalogue::find(bin).loaded());
    // A folder of the catalogue's name is not a catalogue.
    fs::create_directories(config / "QTX-212.ini");
    // The config entry is a directory, so the installed copy is the first catalogue file found.
    write(share / "QTX-212.ini", "installed");
    EXPECT_EQ(Catalogue::find(bin).text("FM_PDtitlefile"), "installed");
    fs::remove(config / "QTX-212.ini");
    // The user's file comes before the installed one in the search, so it wins once it exists.
    write(config / "QTX-212.ini", "user");
    EXPECT_EQ(Catalogue::find(bin).text("FM_PDtitlefile"), "user");
    EXPECT_EQ(Catalogue::find(bin).path(), config / "QTX-212.ini");
    // A catalogue beside the program beats both, matching the program folder's first place in the
    // search order.
    write(bin / "QTX-212.ini", "beside");
    EXPECT_EQ(Catalogue::find(bin).text("FM_PDtitlefile"), "beside");

    write(share / "quillbox-help.html", "");
    write(config / "quillbox-help.html", "");
    // With false the user's config folder is not searched, so the installed help page wins even
    // though the config folder has one too.
    EXPECT_EQ(findShippedFile(bin, "quillbox-help.html", false), share / "quillbox-help.html");
}

// Each case puts a bad user catalogue ahead of a good installed one; the search must skip it, fall
// through to the installed text, and record the skipped path with a reason and exactly one warning
// naming it.
TEST(ShareFolders, AnUnusableUserCatalogueGivesWayAndIsReported) {
    test::TempDir tmp;
    const fs::path bin = tmp.path() / "prefix/bin", share = tmp.path() / "prefix/share/quillbox",
                   config = tmp.path() / "config/quillbox", user = config / "QTX-212.ini";
    for (const auto& d : {bin, share, config}) fs::create_directories(d);
    std::ofstream(share / "QTX-212.ini") << "[Messages]\nFM_PDtitlefile=installed\n";
    ScopedEnv env{{"XDG_CONFIG_HOME", (tmp.path() / "config").string()}, {"XDG_DATA_DIRS", (tmp.path() / "none").string()}};

    const struct {
        const char* what;
        std::string bytes;
        fs::perms perms;
        const char* reason;
    } cases[] = {
        {"empty", "", fs::perms::owner_read, "no texts"},
        {"cut off before its texts", "[Character]\nCharset=128\n[Mess", fs::perms::owner_read, "no texts"},
        {"binary", std::string("\x7F" "ELF\0\x02\x01\xFF\xFE[\0=\r\n", 14), fs::perms::owner_read, "no texts"},
        {"unreadable", "[Messages]\nFM_PDtitlefile=user\n", fs::perms::none, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing first matters because the unreadable case leaves a file with no permissions,
        // which could not be opened for writing again.
        fs::remove(user);
        // Binary mode writes the bytes exactly as given, including the zero and carriage-return
        // bytes of the binary case.
        std::ofstream(user, std::ios::binary) << c.bytes;
        fs::permissions(user, c.perms);
        // A process that can still open a file with no permissions, as root can, cannot test the
        // unreadable case, so that case is skipped.
        if (c.perms == fs::perms::none && std::ifstream(user)) continue;  // root reads it anyway
        const Catalogue found = Catalogue::find(bin);
        EXPECT_EQ(found.text("FM_PDtitlefile"), "installed");
        ASSERT_EQ(found.passedOver().size(), 1u);
        EXPECT_EQ(found.passedOver()[0].path, user);
        EXPECT_NE(found.passedOver()[0].reason.find(c.reason), std::string::npos) << found.passedOver()[0].reason;
        ASSERT_EQ(found.warnings().size(), 1u);
        EXPECT_NE(found.warnings()[0].find(user.string()), std::string::npos);
    }

    // Nothing usable anywhere: the empty catalogue, which says so.
    fs::remove(user);
    // The temporary stream creates an empty user catalogue and closes it at once; once the
    // installed entry is turned into a directory, both candidates fail.
    std::ofstream{user};
    fs::remove(share / "QTX-212.ini");
    fs::create_directories(share / "QTX-212.ini");
    const Catalogue none = Catalogue::find(bin);
    EXPECT_FALSE(none.loaded());
    // The empty user file gives one warning; the two checked here say that the installed entry is
    // not a file and that no message catalogue was found at all.
    ASSERT_EQ(none.warnings().size(), 3u);
    EXPECT_NE(none.warnings()[1].find("not a file"), std::string::npos);
    EXPECT_NE(none.warnings()[2].find("no message catalogue"), std::string::npos);
}

}  // namespace
}  // namespace qbox
