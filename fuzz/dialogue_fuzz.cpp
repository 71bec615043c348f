// The whole dialogue answered by arbitrary bytes from redirected input, as a
// script pipes them: the program always ends, with a status of its own (0, or
// 255 after a low-level fault), reads its input from the front and never past
// its end, so that what it did not take is left whole after the end.

#include <cstdint>
#include <new>
#include <stdexcept>

#include "frame/runtime.hpp"
#include "fuzz_rig.hpp"
#include "script/script.hpp"

using namespace jibester;

namespace {

// Both streams redirected: answers from the input, the transcript only
// counted (keeping it would cost more than the run).
class PipedHost : public HostLink {
public:
    PipedHost(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool stdin_is_console() const override { return false; }
    bool stdout_is_console() const override { return false; }
    std::optional<std::uint8_t> read_stdin() override {
        if (next_ == size_) return std::nullopt;
        return data_[next_++];
    }
    bool stdin_ready() override { return true; }  // a byte, or the end, is always there
    void write_stdout(std::string_view bytes) override { written += bytes.size(); }
    void idle(Machine& machine, int timeout_ms) override {
        // The fast clock never waits for time; a key from a console there is not.
        if (!machine.key_wanted() && timeout_ms < 0) throw std::logic_error("an endless wait");
        if (machine.key_wanted()) throw PowerOff{};
    }
    void ring_bell(Machine&) override {}

    std::size_t taken() const { return next_; }
    std::size_t written = 0;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
};

// The machine and its run-time, built in the same memory for every input.
struct PipedRun {
    PipedRun(const std::uint8_t* data, std::size_t size)
        : host(data, size), machine(host, testing::fast_machine()), rt(machine) {}
    PipedHost host;
    Machine machine;
    Runtime rt;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    alignas(PipedRun) static unsigned char storage[sizeof(PipedRun)];
    PipedRun& run = *new (storage) PipedRun(data, size);
    static const Script dialogue_alone{{}, program_script().dialogue};
    const int status = start_program(run.rt, dialogue_alone);
    fuzzing::require(status == 0 || status == 255, "a status of the program's own");
    fuzzing::require(run.host.taken() <= size, "no byte read past the end of the input");
    fuzzing::require(run.host.written >= 2, "the first question asked");
    run.~PipedRun();
    return 0;
}
