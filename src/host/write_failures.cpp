/*
 * Keeps one locked, process-wide set of the names that have failed, which both silences repeats
 * and answers whether anything failed.
 */
#include "host/write_failures.hpp"

#include <unistd.h>

#include <mutex>
#include <set>
#include <string>

namespace jibester {

namespace {

struct Failures {
    std::mutex lock;
    std::set<std::string, std::less<>> reported;
};

// Built on first use, which the language makes safe even when two threads arrive together.
Failures& failures() {
    static Failures record;
    return record;
}

}  // namespace

void report_write_failure(std::string_view name, std::string_view reason) {
    Failures& record = failures();
    const std::lock_guard<std::mutex> hold(record.lock);
    // Only the name counts: a later failure with another reason stays silent.
    if (record.reported.find(name) != record.reported.end()) return;
    record.reported.emplace(name);
    // One write, past any stream buffer, so that the line comes out whole.
    const std::string line = "jibester: " + std::string(name) + ": " + std::string(reason) + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

bool write_failed() {
    Failures& record = failures();
    const std::lock_guard<std::mutex> hold(record.lock);
    return !record.reported.empty();
}

}  // namespace jibester
