// The access code: held as a salted hash only, and the hash is SHA-256.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "run_binary.hpp"
#include "script/sha256.hpp"

namespace jibester {
namespace {

// Checks the SHA-256 function against known digests, then the built program's handling of its
// access code. The digest test calls the function directly and compares hex text; the other two
// use the binary itself, one searching its bytes for the code, the other running it with scripted
// answers and looking for the room's greeting.
std::string hex(const Sha256Digest& digest) {
    std::string text;
    for (std::uint8_t byte : digest) {
        // Two hex digits and the terminating null; %02x keeps a leading zero, so byte 10 gives
        // "0a".
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

TEST(Sha256, TestVectorsOfTheStandardAndBlockEdges) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // Padding adds at least 9 bytes to a message: 55 bytes just fill one 64-byte block, while 64
    // bytes need a second block for padding alone.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: two blocks
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(sha256(c.message)), c.digest) << c.message.size() << " bytes";
    }
}

TEST(AccessCode, TheProgramDoesNotHoldItsPlainBytes) {
    std::ifstream in(JIBESTER_BINARY, std::ios::binary);
    const std::string binary((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    // A binary that could not be read gives an empty string, in which the search below would find
    // nothing and pass.
    ASSERT_GT(binary.size(), 100000u);
    EXPECT_EQ(binary.find(JIBESTER_CODE_ROOM_ACCESS_CODE), std::string::npos);
}

// Only the exact bytes open the room: near misses end the program silently.
TEST(AccessCode, OnlyTheExactAnswerOpensTheCodeRoom) {
    const std::string code = JIBESTER_CODE_ROOM_ACCESS_CODE;
    const std::string answers_before = "25\r8\r3\r3\rhe\rBob\rgood\r";
    const std::string room = "you have accessed the secret code room!";
    struct Case {
        std::string answer;
        bool opens;
    };
    std::string capitals = code;
    for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Blanks inside quotes count as part of the answer, so the last case must fail.
    std::vector<Case> cases = {
        {code, true},
        {"  " + code + "  ", true},  // blanks around an unquoted answer are not stored
        {"\"" + code + "\"", true},
        {code.substr(0, code.size() - 1), false},
        {code + "x", false},
        {"\"" + code + " \"", false},
    };
    // A code without lowercase letters equals its capitals and would be no near miss.
    if (capitals != code) cases.push_back({capitals, false});
    for (const Case& c : cases) {
        const auto done = testing::run_binary({"--fast"}, answers_before + c.answer + "\r");
        // The status is 0 whether or not the room opens, so only the output tells the two apart.
        EXPECT_EQ(done.status, 0);
        EXPECT_EQ(done.out.find(room) != std::string::npos, c.opens) << c.answer;
    }
}

}  // namespace
}  // namespace jibester
