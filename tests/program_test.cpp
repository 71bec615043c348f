// The real binary, run with its standard streams on pipes.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "run_binary.hpp"
#include "scratch_files.hpp"

namespace jibester {
namespace {

using testing::run_binary;
namespace fs = std::filesystem;
using testing::fresh_dir;

TEST(Program, HeadlessRunWithCaptureEndsCleanly) {
    const fs::path dir = fresh_dir("capture");
    const auto done = run_binary({"--headless", "--fast", "--capture", dir.string()});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(fs::exists(dir / "screen-001.png"));
    fs::remove_all(dir);
}

// The whole of standard error is compared, so an additional warning fails the test as well.
// Standard output stays empty, so a reader on that pipe never gets the complaint as data.
TEST(Program, ABadOptionGetsOneLineAndThePointerToHelp) {
    const auto done = run_binary({"--frobnicate", "--fast"});
    EXPECT_EQ(done.status, 2);
    EXPECT_EQ(done.err,
              "jibester: unrecognized option '--frobnicate'\n"
              "Try 'jibester --help' for more information.\n");
    EXPECT_TRUE(done.out.empty());
}

TEST(Program, HelpAndVersion) {
    const auto help = run_binary({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--capture DIR"), std::string::npos);
    // Valid options ahead of --version must not keep it from being answered.
    const auto version = run_binary({"--volume=40", "--scale=2", "--version"});
    EXPECT_EQ(version.status, 0);
    // A reverse search limited to position 0 tests for a prefix: the output has to begin with the
    // program's name.
    EXPECT_EQ(version.out.rfind("jibester ", 0), 0u);
    EXPECT_NE(version.out.find("Copyright (C)"), std::string::npos);
    EXPECT_NE(version.out.find("GNU GPL version 2 or later"), std::string::npos);
}

TEST(Program, UnwritableCaptureFolderFailsBeforeAnythingRuns) {
    // A regular file stands where a parent folder would be needed, so creating "sub" below it
    // fails whatever the user's permissions, even for root.
    const fs::path file = fresh_dir("not-a-folder");
    { std::ofstream(file.string()) << "x"; }
    const auto done = run_binary({"--headless", "--capture", (file / "sub").string()});
    EXPECT_EQ(done.status, 1);
    EXPECT_NE(done.err.find("cannot capture"), std::string::npos);
    // No output at all shows that the failure came before the program printed anything.
    EXPECT_TRUE(done.out.empty());
    fs::remove(file);
}

}  // namespace
}  // namespace jibester
