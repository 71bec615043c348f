/*
 * Finds a module's shared library on disk, loads it and gives the address of its entry function.
 * The program's own folder comes before the installed one, and the first file found settles the
 * matter: if it fails to load or lacks the entry, the other folder is not tried. On failure the
 * result is null and why is set.
 */
#include "host/modules.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace jibester {

namespace {

std::filesystem::path program_folder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

}  // namespace

void* module_entry_address(std::string_view name, std::string& why) {
    // For png these are jibester-png.so and jibester_png_entry.
    const std::string file = "jibester-" + std::string(name) + ".so";
    const std::string entry = "jibester_" + std::string(name) + "_entry";
    const std::filesystem::path beside = program_folder();
    if (beside.empty()) {
        why = "cannot find the program's own folder to load the module " + file + " from";
        return nullptr;
    }
    const std::filesystem::path installed = (beside / JIBESTER_MODULE_DIR).lexically_normal();
    for (const std::filesystem::path& folder : {beside, installed}) {
        const std::filesystem::path path = folder / file;
        if (::access(path.c_str(), F_OK) != 0) continue;
        // The module's own symbols stay its own; the program's are found in the program.
        void* const module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            why = "cannot load the module " + file + ": " + ::dlerror();
            return nullptr;
        }
        // The library stays open, since the address given out is valid only while it is loaded.
        if (void* const address = ::dlsym(module, entry.c_str())) return address;
        why = "the module " + path.string() + " has no entry point " + entry;
        return nullptr;
    }
    why = "the module " + file + " is missing (looked for beside the program and in " +
          installed.string() + ")";
    return nullptr;
}

}  // namespace jibester
