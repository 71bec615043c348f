// Where screenshots go without a capture folder.

#include "host/user_folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "scratch_files.hpp"

namespace jibester {
namespace {

namespace fs = std::filesystem;

// An empty optional removes the variable, which is not the same as setting it to an empty string.
// The table's "no home at all" case and the final restore of HOME both rely on that difference.
void set_or_unset(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// Each case sets its file and both variables afresh, so no case depends on the one before. The
// environment belongs to the whole process, hence the saved HOME.
TEST(UserFolders, PicturesFolderFromTheVariableThenUserDirsThenHome) {
    const char* own_home = std::getenv("HOME");
    // Copied into a string because later setenv and unsetenv calls may invalidate the pointer from
    // getenv.
    const std::optional<std::string> saved_home =
        own_home ? std::optional<std::string>(own_home) : std::nullopt;
    const fs::path home = testing::fresh_dir("user-folders");
    // An ofstream creates a file but not its folder, so .config must exist before the loop writes
    // there.
    fs::create_directories(home / ".config");
    const std::string h = home.string();
    const struct {
        const char* what;
        std::optional<std::string> variable;
        std::optional<std::string> user_dirs;  // the file's text, none for no file
        std::optional<std::string> home;
        fs::path folder;
    } cases[] = {
        {"the variable wins", "/srv/shots", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", h, "/srv/shots"},
        {"user-dirs under $HOME", std::nullopt,
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "  XDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
         h, home / "Bilder"},
        {"user-dirs absolute", std::nullopt, "XDG_PICTURES_DIR=\"/data/pics\"\n", h, "/data/pics"},
        {"user-dirs disabled", std::nullopt, "XDG_PICTURES_DIR=\"$HOME\"\n", h, home},
        {"a relative entry is not taken", std::nullopt, "XDG_PICTURES_DIR=\"pics\"\n", h, home},
        {"an unquoted entry is not taken", std::nullopt, "XDG_PICTURES_DIR=/data/pics\n", h, home},
        {"no file", std::nullopt, std::nullopt, h, home},
        {"no home at all", std::nullopt, std::nullopt, std::nullopt, "."},
    };
    ::unsetenv("XDG_CONFIG_HOME");
    for (const auto& c : cases) {
        // Clears the previous case's file; removing one that does not exist is no error.
        fs::remove(home / ".config" / "user-dirs.dirs");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // pictures_folder() runs.
        if (c.user_dirs) std::ofstream(home / ".config" / "user-dirs.dirs") << *c.user_dirs;
        set_or_unset("XDG_PICTURES_DIR", c.variable);
        set_or_unset("HOME", c.home);
        EXPECT_EQ(pictures_folder(), c.folder) << c.what;
    }
    // XDG_CONFIG_HOME moves the file.
    std::ofstream(home / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"/elsewhere\"\n";
    ::setenv("XDG_CONFIG_HOME", h.c_str(), 1);
    ::unsetenv("XDG_PICTURES_DIR");
    // HOME is still unset from the last case, so only XDG_CONFIG_HOME can lead to this file, which
    // lies directly in that folder without .config.
    EXPECT_EQ(pictures_folder(), "/elsewhere");
    ::unsetenv("XDG_CONFIG_HOME");
    set_or_unset("HOME", saved_home);

    Options options;
    options.capture_dir = "/some/capture";
    EXPECT_EQ(saved_files_folder(options), "/some/capture");
    fs::remove_all(home);
}

}  // namespace
}  // namespace jibester
