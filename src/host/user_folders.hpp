#pragma once
// The folders where files the user asks for (screenshots, recordings) go.

#include <filesystem>

#include "host/options.hpp"

namespace jibester {

// The user's pictures folder: $XDG_PICTURES_DIR, else the one named in
// user-dirs.dirs (under $XDG_CONFIG_HOME, or ~/.config), else $HOME, else
// the working folder.
std::filesystem::path pictures_folder();

// The capture folder when there is one, else the pictures folder.
std::filesystem::path saved_files_folder(const Options& options);

}  // namespace jibester
