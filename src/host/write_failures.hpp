#pragma once
// Output that could not be written: the transcript on standard output, a
// capture file. Each failing stream or file is told once on standard error,
// the program runs on to its end, and then exits with status 1.
//
// A stream or file belongs to the process, as its exit status does, so the
// record is the process's: writers on any thread may report.

#include <string_view>

namespace jibester {

// Tells "jibester: NAME: REASON" on standard error the first time NAME fails
// (REASON is the system's, as strerror gives it) and marks the run as failed.
void report_write_failure(std::string_view name, std::string_view reason);
// Whether anything has been reported.
bool write_failed();

}  // namespace jibester
