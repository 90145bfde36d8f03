// Console routing seen through the boot.py capture: newline conversion, the 512-byte
// capture limit with its truncation notice, and the safe-mode explanations.
#include <gtest/gtest.h>

#include <string>

#include "py/gc.h"
#include "py/vstr.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"

namespace {

// Points the boot output at a 512-byte vstr, sends text through the stdout and safe-mode print
// calls, and compares what was captured. The heap has to exist before the vstr is initialised on
// it. Teardown detaches boot_output before the heap goes, so later output has no dead buffer to
// write to. Cases that share one test rewind the vstr by setting its length to 0.
class CaptureTest : public ::testing::Test {
protected:
    alignas(16) static inline uint8_t heap[32 * 1024];
    vstr_t capture;

    void SetUp() override {
        gc_init(heap, heap + sizeof(heap));
        vstr_init(&capture, 512);
        boot_output = &capture;
    }
    void TearDown() override {
        boot_output = nullptr;
        gc_deinit();
    }
    // Built from the stored length, because the vstr buffer is not guaranteed to end in a zero
    // byte.
    std::string captured() const { return std::string(capture.buf, capture.len); }
};

TEST_F(CaptureTest, CookedOutputPutsExactlyOneCarriageReturnBeforeEachLineFeed) {
    struct Case {
        const char *in;
        const char *out;
    };
    // An existing "\r\n" passes unchanged, a bare "\n" gains a "\r", and a lone "\r" at the end
    // stays alone.
    const Case cases[] = {
        {"a\r\nb\nc", "a\r\nb\r\nc"},
        {"\n", "\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"x\r", "x\r"},
        {"", ""},
    };
    for (const Case &c : cases) {
        capture.len = 0;
        pv_hal_stdout_tx_strn_cooked(c.in, strlen(c.in));
        EXPECT_EQ(captured(), c.out) << "input: " << c.in;
    }
}

TEST_F(CaptureTest, CaptureStopsAt486BytesWithTheTruncationNotice) {
    std::string chunk(100, 'x');
    for (int i = 0; i < 4; i++) {
        pv_hal_stdout_tx_strn(chunk.data(), chunk.size());
    }
    // 400 bytes are still below the limit, so capture is on.
    EXPECT_EQ(boot_output, &capture);
    // This write crosses the limit: 86 more bytes fit, then the notice and a newline.
    pv_hal_stdout_tx_strn(chunk.data(), chunk.size());
    EXPECT_EQ(boot_output, nullptr);
    std::string text = captured();
    // 486 kept bytes plus the 26-byte notice, its newline included, fill the 512-byte vstr
    // exactly.
    ASSERT_EQ(text.size(), 512u);
    EXPECT_EQ(text.substr(0, 486), std::string(486, 'x'));
    EXPECT_EQ(text.substr(486), "[truncated due to length]\n");
    // Capture has stopped: further output is not appended.
    pv_hal_stdout_tx_strn("more", 4);
    EXPECT_EQ(capture.len, 512u);
}

TEST_F(CaptureTest, SafeModeExplanations) {
    struct Case {
        safe_mode_t reason;
        const char *middle;
    };
    const Case cases[] = {
        {SAFE_MODE_NO_TESSALY, "TESSALY drive could not be found or created."},
        {SAFE_MODE_USER, "You pressed the reset button during boot."},
        {SAFE_MODE_NLR_JUMP_FAIL,
         "Tessaly core code crashed hard. Whoops!\r\nNLR jump failed. Likely memory corruption.\r\nPlease file an "
         "issue with your program at " TESSALY_ISSUE_TRACKER "."},
        {SAFE_MODE_MANUAL,
         "Tessaly core code crashed hard. Whoops!\r\nUnknown reason.\r\nPlease file an issue with your program "
         "at " TESSALY_ISSUE_TRACKER "."},
    };
    for (const Case &c : cases) {
        capture.len = 0;
        print_safe_mode_message(c.reason);
        EXPECT_EQ(captured(), std::string("\r\nYou are in safe mode because:\r\n") + c.middle +
                                  "\r\nPress reset to exit safe mode.\r\n")
            << "reason " << int(c.reason);
    }
    // With no safe-mode reason even the opening and closing lines are left out.
    capture.len = 0;
    print_safe_mode_message(SAFE_MODE_NONE);
    EXPECT_EQ(captured(), "");
}

}  // namespace
