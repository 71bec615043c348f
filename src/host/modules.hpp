#pragma once
// The program's optional parts live in shared modules (jibester-NAME.so), so
// that a run loads the libraries of the front end it uses and no others. Each
// module has one entry point: a pointer to one of its functions, published
// with JIBESTER_MODULE_ENTRY and taken here with module_entry. A module is
// looked for beside the program (the build tree), then in lib/jibester under
// the install prefix.

#include <string>
#include <string_view>

// Publishes `function` as module `name`'s entry point. The module's other
// symbols stay hidden, so that it always calls its own functions.
#define JIBESTER_MODULE_ENTRY(name, function) \
    extern "C" __attribute__((visibility("default"))) const auto jibester_##name##_entry = &function

namespace jibester {

// The address of module `name`'s entry, or nullptr with the reason in `why`
// (the module's file, and where it was looked for or why it did not load).
void* module_entry_address(std::string_view name, std::string& why);

// Module `name`'s entry point as the function it points to, or nullptr with
// the reason in `why`.
template <typename Function>
Function module_entry(std::string_view name, std::string& why) {
    void* const address = module_entry_address(name, why);
    return address ? *static_cast<const Function*>(address) : nullptr;
}

}  // namespace jibester
