// A line editor on a fresh runtime, fed bytes by the test; what it sends to the
// console is captured through the console's boot-output capture, re-armed per byte.
#pragma once

#include <string>

#include "py/vstr.h"
#include "shared/readline/readline.h"
#include "supervisor/shared/serial.h"
#include "tests/unit/runtime/runtime_fixture.h"

namespace readline_test {

class EditorTest : public runtime_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        readline_init0();
        // Fixed buffers: the fixture is not scanned by the collector.
        vstr_init_fixed_buf(&line_, sizeof(line_buf_), line_buf_);
        vstr_init_fixed_buf(&capture_, sizeof(capture_buf_), capture_buf_);
    }
    void TearDown() override {
        boot_output = nullptr;
        RuntimeTest::TearDown();
    }

    // Begins a line after the earlier lines `earlier`; the output so far is forgotten
    // unless keep_output. A new statement starts, as in the REPL, with an empty line
    // (which resets automatic indentation); otherwise the statement goes on.
    void start(const std::string &earlier = "", const char *prompt = ">>> ", bool keep_output = false,
               bool new_statement = true) {
        if (new_statement) {
            vstr_reset(&line_);
            arm();
            readline_init(&line_, prompt);
            collect();
        }
        vstr_reset(&line_);
        vstr_add_strn(&line_, earlier.data(), earlier.size());
        output_.clear();
        arm();
        readline_init(&line_, prompt);
        collect();
        if (!keep_output) {
            output_.clear();
        }
    }

    // Types the bytes up to the first that ends the line; returns what the editor
    // returned for the last byte typed.
    int type(const std::string &keys) {
        int ret = READLINE_CONTINUE;
        for (char c : keys) {
            arm();
            ret = readline_process_char(static_cast<uint8_t>(c));
            collect();
            if (ret != READLINE_CONTINUE) {
                break;
            }
        }
        return ret;
    }

    // Types a whole line (Enter added) on a fresh start: fills the history.
    void enter(const std::string &text) {
        start();
        type(text + "\r");
    }

    std::string text() const { return std::string(line_.buf, line_.len); }
    // The output since start (or since the last take_output) and forgets it.
    std::string take_output() {
        std::string out = output_;
        output_.clear();
        return out;
    }

    vstr_t line_;
    char line_buf_[256];
    std::string output_;

private:
    void arm() {
        capture_.len = 0;
        boot_output = &capture_;
    }
    void collect() {
        output_.append(capture_.buf, capture_.len);
        boot_output = nullptr;
    }

    vstr_t capture_;
    char capture_buf_[512];
};

// Key sequences a VT100 terminal sends.
inline const std::string UP = "\x1b[A", DOWN = "\x1b[B", RIGHT = "\x1b[C", LEFT = "\x1b[D";
inline const std::string HOME = "\x1b[H", END = "\x1b[F", DELETE = "\x1b[3~";
inline const std::string ERASE_TO_END = "\x1b[K";

}  // namespace readline_test
