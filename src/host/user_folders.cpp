/*
 * Chooses the folder for saved files: the capture_dir option comes first, then the
 * XDG_PICTURES_DIR variable, the user-dirs.dirs entry, the home folder and finally the current
 * folder. The choice is only a path; nothing here creates the folder.
 */
#include "host/user_folders.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace jibester {

namespace {

// An empty variable counts as unset, so that the next choice gets its turn.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// The pictures folder as user-dirs.dirs names it: a quoted absolute path, or
// one that starts with $HOME.
std::optional<std::filesystem::path> pictures_in_user_dirs(const std::string& home) {
    const std::optional<std::string> config = variable("XDG_CONFIG_HOME");
    if (!config && home.empty()) return std::nullopt;
    std::ifstream file(std::filesystem::path(config.value_or(home + "/.config")) /
                       "user-dirs.dirs");
    constexpr std::string_view kKey = "XDG_PICTURES_DIR=\"";
    std::string line;
    // If the file cannot be opened, the first read fails and the result is nothing.
    while (std::getline(file, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos) continue;
        std::string_view entry = std::string_view(line).substr(start);
        // The key includes the opening quote, and a commented line fails to match because it
        // starts with #.
        if (!entry.starts_with(kKey) || !entry.ends_with('"')) continue;
        entry = entry.substr(kKey.size(), entry.size() - kKey.size() - 1);
        if (entry.starts_with('/')) return std::filesystem::path(entry);
        if (entry == "$HOME" && !home.empty()) return std::filesystem::path(home);
        if (entry.starts_with("$HOME/") && !home.empty()) {
            // Dropping the six characters of $HOME/ leaves a relative path; an absolute one would
            // replace home when joined.
            return std::filesystem::path(home) / entry.substr(6);
        }
    }
    return std::nullopt;
}

}  // namespace

std::filesystem::path pictures_folder() {
    if (const auto named = variable("XDG_PICTURES_DIR")) return *named;
    const std::string home = variable("HOME").value_or("");
    if (const auto listed = pictures_in_user_dirs(home)) return *listed;
    return home.empty() ? std::filesystem::path(".") : std::filesystem::path(home);
}

std::filesystem::path saved_files_folder(const Options& options) {
    return options.capture_dir ? std::filesystem::path(*options.capture_dir) : pictures_folder();
}

}  // namespace jibester
