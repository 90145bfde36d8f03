// The supervisor's start-up and run loop: bring the board up, run boot.py once,
// then cycle between the user's program and the REPL, each phase in a fresh VM.
#include "main/main.h"

#include <string.h>

#include "extmod/vfs.h"
#include "platform/platform.h"
#include "py/gc.h"
#include "py/nlr.h"
#include "py/print.h"
#include "py/pvstate.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/objexcept.h"
#include "py/scheduler.h"
#include "py/stackctrl.h"
#include "py/vstr.h"
#include "shared/runtime/pyexec.h"
#include "supervisor/filesystem.h"
#include "supervisor/host_run.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/background_callback.h"
#include "supervisor/shared/reload.h"
#include "supervisor/shared/safe_mode.h"
#include "supervisor/shared/serial.h"
#include "supervisor/shared/settings.h"
#include "supervisor/shared/status_bar.h"
#include "supervisor/shared/status_leds.h"
#include "supervisor/shared/tick.h"
#include "supervisor/shared/version.h"
#include "supervisor/workflow.h"
#include "shared/readline/readline.h"
#include "shared-bindings/microcontroller/microcontroller.h"

namespace {

// Default sizes of a phase's Python stack and first GC heap area.
constexpr size_t DEFAULT_PYSTACK_SIZE = 2048;
constexpr size_t DEFAULT_HEAP_START_SIZE = 8192;
// Head-room kept below the measured stack limit for the C-stack check: raising the
// recursion error (building and formatting its message) and the handlers that run
// while it unwinds must fit below the limit. Sanitizer frames are several times larger.
#if defined(TESSALY_SANITIZE)
constexpr size_t STACK_LIMIT_HEADROOM = 16384;
#else
constexpr size_t STACK_LIMIT_HEADROOM = 2048;
#endif

// Status colours of the run loop.
constexpr uint32_t COLOR_OFF = 0;
// These are 0xRRGGBB values kept dim, with 0x30 as the brightest channel; yellow is the red and
// green values combined.
constexpr uint32_t COLOR_GREEN = 0x003000;
constexpr uint32_t COLOR_RED = 0x300000;
constexpr uint32_t COLOR_YELLOW = 0x303000;
constexpr uint32_t COLOR_WHITE = 0x303030;
// A blink fills one slot and is lit for its first BLINK_ON_MS. Two blinks therefore take 800 ms,
// and with the pause the whole pattern repeats every 5800 ms.
constexpr uint32_t BLINK_SLOT_MS = 400;
constexpr uint32_t BLINK_ON_MS = 100;
constexpr uint32_t BLINK_PAUSE_MS = 5000;

// Bits of next_code_configuration's options, and the stickiness of each ending.
constexpr uint8_t NEXT_CODE_RELOAD_ON_SUCCESS = 0x01;
constexpr uint8_t NEXT_CODE_RELOAD_ON_ERROR = 0x02;
// Marks a configuration set since the current run began. run_code_py clears the bit before running
// the program, and each stickiness value contains it, so a configuration the program sets survives
// until the next run.
constexpr uint8_t NEXT_CODE_NEWLY_SET = 0x20;

// Terminal escapes: clear the whole line, then move the cursor to its start.
constexpr char ERASE_LINE[] = "\x1b[2K\x1b[0G";
constexpr char CHAR_CTRL_D = 4;

// Result of the last program run. maybe_run_list clears it before looking for a file. The return
// code outlives the VM and picks the blink colour, but the exception is a VM object and means
// nothing once the heap is gone.
pyexec_result_t _exec_result;
// Null while nothing runs; supervisor_execution_status then falls back to the last result.
const char *_current_executing_filename;
bool _vm_is_running;
// Both blocks come from the port heap in start_pv and are released by cleanup_after_vm, so every
// start needs a matching cleanup before the next one.
uint8_t *_heap;
uint8_t *_pystack;

constexpr const char *boot_filenames[] = {"boot.py", "boot.txt"};
// Order is priority: the first name that exists as a file runs, so code.txt wins over code.py when
// both are present.
constexpr const char *code_filenames[] = {"code.txt", "code.py", "main.py", "main.txt"};
// Tried only when no plain name exists; a hit runs normally and is followed by a warning.
constexpr const char *double_extension_filenames[] = {
    "code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
    "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py",
};
constexpr const char *repl_filenames[] = {"repl.py"};

// A printer that only counts, to size the traceback text before storing it.
void count_strn(void *data, const char *, size_t len) { *static_cast<size_t *>(data) += len; }

struct fixed_text {
    char *buf;
    size_t len;
};
// Adds no terminator; cleanup_after_vm writes it once printing is done.
void append_strn(void *data, const char *str, size_t len) {
    fixed_text *t = static_cast<fixed_text *>(data);
    memcpy(t->buf + t->len, str, len);
    t->len += len;
}

// Allocates *size bytes from the port heap, falling back to `fallback` (and then
// *size says so); the board cannot run without them.
uint8_t *allocate_vm_memory(size_t *size, size_t fallback) {
    void *p = port_malloc(*size, false);
    // A second attempt makes sense only for a different size. If a setting of 100000 cannot be met
    // with a fallback of 2048, *size becomes 2048 and the caller must compute the end of the area
    // from that.
    if (p == nullptr && *size != fallback) {
        *size = fallback;
        p = port_malloc(fallback, false);
    }
    if (p == nullptr) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    return static_cast<uint8_t *>(p);
}

// A positive integer setting replaces the default outside safe mode.
size_t vm_memory_size(const char *setting, size_t fallback, safe_mode_t safe_mode) {
    pv_int_t value = 0;
    // Settings are not consulted in safe mode, so a size that stops the board from starting cannot
    // also stop the recovery start. Zero, negative and unreadable values give the fallback.
    if (safe_mode == SAFE_MODE_NONE && settings_get_int(setting, &value) == SETTINGS_OK && value > 0) {
        return static_cast<size_t>(value);
    }
    return fallback;
}

void print_code_py_status_message(safe_mode_t safe_mode) {
    if (autoreload_is_enabled()) {
        serial_write_compressed(
            PV_ERROR_TEXT("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"));
    } else {
        serial_write_compressed(PV_ERROR_TEXT("Auto-reload is off.\r\n"));
    }
    if (safe_mode != SAFE_MODE_NONE) {
        serial_write_compressed(PV_ERROR_TEXT("Running in safe mode! Not running saved code.\r\n"));
    }
}

// Unmounts one record. Whatever the volume's umount() does (it may raise), the record
// leaves the table.
void unmount_record(pv_vfs_mount_t *vfs) {
    // nlr_push returns 0 on the direct path and non-zero when something raised. After a raise the
    // handler is already off the chain, so nlr_pop belongs to the normal path only, and both paths
    // go on to the unlinking below.
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        pv_vfs_umount(vfs->obj);
        nlr_pop();
    }
    // Walking the address of each link lets the head be removed like any other record. If umount
    // already took the record out, the loop finds nothing and changes nothing.
    for (pv_vfs_mount_t **link = &PV_STATE_VM(vfs_mount_table); *link != nullptr; link = &(*link)->next) {
        if (*link == vfs) {
            *link = vfs->next;
            break;
        }
    }
}

// Unmounts what the program mounted (the records on the heap that is about to go) and
// makes the internal drive, the table's last record, the current mount again.
void unmount_heap_mounts() {
    pv_vfs_mount_t *vfs = PV_STATE_VM(vfs_mount_table);
    while (vfs != nullptr) {
        // Records outside the VM heap, such as the internal drive's, stay mounted from one VM to
        // the next.
        if (gc_ptr_on_heap(vfs)) {
            unmount_record(vfs);
            // Start again from the head: the record's own next pointer can no longer be relied on
            // after it has left the table and umount has run.
            vfs = PV_STATE_VM(vfs_mount_table);
        } else {
            vfs = vfs->next;
        }
    }
    // With an empty table this leaves the current mount null.
    pv_vfs_mount_t *last = PV_STATE_VM(vfs_mount_table);
    while (last != nullptr && last->next != nullptr) {
        last = last->next;
    }
    PV_STATE_VM(vfs_cur) = last;
    // The current directory's text was on the heap too; the next phase sets it again.
    PV_STATE_VM(cwd_path) = nullptr;
}

}  // namespace

// Allocated from the port heap, not the VM heap, so that it carries over from the VM that sets it
// to the one that uses it. run_code_py frees it when no option keeps it.
supervisor_next_code_info_t *next_code_configuration;
// Port-heap copy of the last uncaught exception's text, or null. Being plain text outside the VM
// heap, it can be read by the next VM; cleanup_after_vm replaces it.
char *prev_traceback_string;

bool vm_is_running(void) { return _vm_is_running; }

// Builds a VM from nothing, and the order matters: the stack limit comes first, then the Python
// stack and the GC heap, then pv_init, and only then the list appends and the chdir, which need a
// working heap. cleanup_after_vm undoes it.
void start_pv(safe_mode_t safe_mode) {
    supervisor_workflow_reset();
    pv_stack_ctrl_init();
    uint32_t *top = port_stack_get_top();
    pv_stack_set_top(top);
    // The usable depth is the distance from the top down to the port's limit, less the head-room:
    // a 32768-byte stack with 2048 bytes of head-room lets Python recurse through 30720.
    pv_stack_set_limit(static_cast<size_t>(reinterpret_cast<uintptr_t>(top) -
                                           reinterpret_cast<uintptr_t>(port_stack_get_limit())) -
                       STACK_LIMIT_HEADROOM);

    filesystem_flush();
    readline_init0();

    // allocate_vm_memory may lower the size, so the end pointer passed to pv_pystack_init has to
    // be computed after the call. The heap below follows the same pattern.
    size_t pystack_size = vm_memory_size("TESSALY_PYSTACK_SIZE", DEFAULT_PYSTACK_SIZE, safe_mode);
    _pystack = allocate_vm_memory(&pystack_size, DEFAULT_PYSTACK_SIZE);
    pv_pystack_init(_pystack, _pystack + pystack_size);

    size_t heap_size = vm_memory_size("TESSALY_HEAP_START_SIZE", DEFAULT_HEAP_START_SIZE, safe_mode);
    _heap = allocate_vm_memory(&heap_size, DEFAULT_HEAP_START_SIZE);
    gc_init(_heap, _heap + heap_size);

    pv_init();
    // sys.path is "", "/", "/lib" (pv_init made it [""]); sys.argv stays empty.
    pv_obj_t sys_path = PV_STATE_VM(sys_mutable)[PV_SYS_MUTABLE_PATH];
    pv_obj_list_append(sys_path, PV_OBJ_NEW_QSTR(PV_QSTR__slash_));
    pv_obj_list_append(sys_path, PV_OBJ_NEW_QSTR(PV_QSTR__slash_lib));
    // The previous cleanup dropped the directory text together with its heap, so each VM must set
    // it again.
    common_hal_os_chdir("/");
    // Set last, so vm_is_running() reports true only once the VM is complete.
    _vm_is_running = true;
}

// Tears down what start_pv built. The argument also decides the saved traceback: PV_OBJ_SENTINEL
// leaves it alone, PV_OBJ_NULL or the reload exception clears it, and any other exception replaces
// it. The text must be made first, because the exception object lives on the heap freed further
// down.
void cleanup_after_vm(pv_obj_t exception) {
    if (exception != PV_OBJ_SENTINEL) {
        port_free(prev_traceback_string);
        prev_traceback_string = nullptr;
        if (exception != PV_OBJ_NULL && exception != pv_reload_exception_obj()) {
            // The exception is printed twice, first to count and then to store, so the buffer fits
            // exactly: 120 characters take 121 bytes. If that allocation fails, no traceback is
            // kept and the cleanup carries on.
            size_t count = 0;
            pv_print_t counter = {&count, count_strn};
            pv_obj_print_exception(&counter, exception);
            char *text = static_cast<char *>(port_malloc(count + 1, false));
            if (text != nullptr) {
                fixed_text t = {text, 0};
                pv_print_t filler = {&t, append_strn};
                pv_obj_print_exception(&filler, exception);
                // The terminator goes after what was actually written, should the second print
                // come out shorter than the count.
                text[t.len < count ? t.len : count] = '\0';
                prev_traceback_string = text;
            }
        }
    }

    reset_port();
    reset_board();
    filesystem_flush();
    _vm_is_running = false;

    // Must come before pv_deinit and gc_deinit: it may run a volume's umount(), and it walks
    // records that lie on the VM heap.
    unmount_heap_mounts();

    // Queued callbacks can refer to VM objects (gc_collect marks them), so the queue is emptied
    // while the heap still exists.
    background_callback_reset();
    pv_deinit();
    qstr_reset();
    gc_deinit();
    // The memory goes back only after gc_deinit, when the collector has finished with it.
    port_free(_heap);
    _heap = nullptr;
    port_free(_pystack);
    _pystack = nullptr;

    supervisor_workflow_reset();
}

// Runs the first of the names that exists as a regular file. The return value says whether a file
// was found, not whether it succeeded; that is in _exec_result, which reads as a clean finish when
// nothing was found.
bool maybe_run_list(const char *const *filenames, size_t n) {
    _exec_result.return_code = 0;
    _exec_result.exception = PV_OBJ_NULL;
    _exec_result.exception_line = 0;
    _current_executing_filename = nullptr;
    for (size_t i = 0; i < n; i++) {
        // A directory that happens to be called code.py is passed over.
        if (pv_vfs_import_stat(filenames[i]) == PV_IMPORT_STAT_FILE) {
            _current_executing_filename = filenames[i];
            break;
        }
    }
    if (_current_executing_filename == nullptr) {
        return false;
    }
    serial_write(ERASE_LINE);
    serial_write(_current_executing_filename);
    serial_write_compressed(PV_ERROR_TEXT(" output:\r\n"));
    supervisor_status_bar_update();
    pyexec_file(_current_executing_filename, &_exec_result);
    // Cleared before the second update, so that supervisor_execution_status describes the result
    // rather than a running file.
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

void supervisor_execution_status(void) {
    if (_current_executing_filename != nullptr) {
        serial_write(_current_executing_filename);
    } else if ((_exec_result.return_code & PYEXEC_RESULT_EXCEPTION) != 0 && _exec_result.exception_line > 0 &&
               _exec_result.exception != PV_OBJ_NULL) {
        pv_printf(&pv_plat_print, "%d@%s %q", _exec_result.exception_line, _exec_result.exception_filename,
                  pv_obj_get_type_name(_exec_result.exception));
    } else {
        serial_write_compressed(PV_ERROR_TEXT("Done"));
    }
}

void run_boot_py(safe_mode_t safe_mode) {
    // start_pv needs the very allocations whose failure led to this mode.
    if (safe_mode == SAFE_MODE_NO_HEAP) {
        return;
    }
    bool ok_to_run = filesystem_present() && safe_mode == SAFE_MODE_NONE && PV_STATE_VM(vfs_mount_table) != nullptr;

    // The VM is started even when boot.py will not run, because the USB defaults are set inside
    // it.
    start_pv(safe_mode);
    usb_set_defaults();

    vstr_t boot_text;
    bool captured = false;
    if (ok_to_run) {
        supervisor_status_bar_suspend();
        vstr_init(&boot_text, 512);
        // From here until the pointer is cleared, printed text is also collected in boot_text.
        boot_output = &boot_text;
        captured = true;
        filesystem_set_ignore_write_protection_internal(true);
        pv_printf(&pv_plat_print, "%s\nBoard ID:%s\n", TESSALY_VERSION_LINE, TESSALY_BOARD_ID);
        // Printed as two hex digits per byte, 16 in all.
        uint8_t uid[8] = {};
        common_hal_mcu_processor_get_uid(uid);
        // Through the printer, so the capture gets it too.
        pv_printf(&pv_plat_print, "UID:");
        for (uint8_t b : uid) {
            pv_printf(&pv_plat_print, "%02X", b);
        }
        pv_printf(&pv_plat_print, "\n");
        port_boot_info();
        maybe_run_list(boot_filenames, PV_ARRAY_SIZE(boot_filenames));
        boot_output = nullptr;
        supervisor_status_bar_resume();
    }

    if (captured) {
        // Done before cleanup_after_vm, while the captured text is still allocated, and before the
        // write-protection override is lifted on the next line.
        supervisor_update_boot_out(boot_text.buf, boot_text.len);
        filesystem_set_ignore_write_protection_internal(false);
    }

    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = PV_OBJ_NULL;
}

// Runs the user's program once, then waits, blinking the result, for a reload or a key. Returns
// true when the caller should run the code phase again and false when it should open the REPL.
bool run_code_py(safe_mode_t safe_mode) {
    bool skip_repl = false;
    bool skip_wait = false;
    uint8_t stickiness = NEXT_CODE_NEWLY_SET;

    filesystem_flush();
    // In safe mode, or with a reload already pending, no VM is started and control goes straight
    // to the waiting loop.
    bool run_nothing = safe_mode != SAFE_MODE_NONE || autoreload_pending();
    if (!run_nothing) {
        start_pv(safe_mode);
        usb_setup_with_vm();

        bool found = false;
        uint8_t options = 0;
        if (next_code_configuration != nullptr) {
            next_code_configuration->options &= static_cast<uint8_t>(~NEXT_CODE_NEWLY_SET);
            // Copied now because the options are tested after the run, when
            // next_code_configuration may point to a record the program has set for the next one.
            options = next_code_configuration->options;
            const char *name = next_code_configuration->filename;
            // An empty name means the record carries only options, and the standard names are
            // used.
            if (name[0] != '\0') {
                if (next_code_configuration->working_directory != nullptr) {
                    common_hal_os_chdir(next_code_configuration->working_directory);
                }
                const char *one[] = {name};
                found = maybe_run_list(one, 1);
                if (!found) {
                    serial_write(name);
                    serial_write_compressed(PV_ERROR_TEXT(" not found.\r\n"));
                }
            }
        }
        if (!found) {
            // Also reached when the configured file was missing, so a bad name still ends in the
            // usual program.
            found = maybe_run_list(code_filenames, PV_ARRAY_SIZE(code_filenames));
        }
        if (!found) {
            found = maybe_run_list(double_extension_filenames, PV_ARRAY_SIZE(double_extension_filenames));
            if (found) {
                serial_write_compressed(PV_ERROR_TEXT("WARNING: Your code filename has two extensions\r\n"));
            }
        }

        if ((_exec_result.return_code & PYEXEC_RESULT_RELOAD) != 0 &&
            supervisor_get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_write_compressed(PV_ERROR_TEXT("\r\nCode stopped by auto-reload. Reloading soon.\r\n"));
        } else {
            serial_write_compressed(PV_ERROR_TEXT("\r\nCode done running.\r\n"));
        }
        _vm_is_running = false;
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = PV_OBJ_NULL;

        int rc = _exec_result.return_code;
        if ((rc & PYEXEC_RESULT_RELOAD) != 0) {
            // The stickiness is NEXT_CODE_NEWLY_SET plus one bit for the way the run ended: 0x10
            // for a reload, 0x08 for an error, 0x04 for success. It is compared with the
            // configuration's options at the end.
            stickiness = 0x30;
            // An auto-reload still goes through the waiting loop, which leaves when
            // autoreload_ready() says so; other reloads start again at once.
            if (supervisor_get_run_reason() != RUN_REASON_AUTO_RELOAD) {
                skip_wait = true;
            }
        } else if (rc != 0) {
            stickiness = 0x28;
            skip_wait = (options & NEXT_CODE_RELOAD_ON_ERROR) != 0;
        } else {
            stickiness = 0x24;
            skip_wait = (options & NEXT_CODE_RELOAD_ON_SUCCESS) != 0;
        }
        skip_repl = skip_wait;
        // A forced exit overrides the choices above: no waiting, and on to the REPL.
        if ((rc & PYEXEC_RESULT_FORCED_EXIT) != 0) {
            skip_wait = true;
            skip_repl = false;
        }
    }

    uint32_t color;
    uint32_t blink_count;
    // When nothing ran this time, the return code is still that of the last file run or looked
    // for, so an earlier exception keeps blinking red even in safe mode.
    if (_exec_result.return_code == PYEXEC_RESULT_EXCEPTION ||
        _exec_result.return_code == PYEXEC_RESULT_KEYBOARD_INTERRUPT) {
        color = COLOR_RED;
        blink_count = 2;
    } else if (safe_mode != SAFE_MODE_NONE) {
        color = COLOR_YELLOW;
        blink_count = 3;
    } else {
        color = COLOR_GREEN;
        blink_count = 1;
    }
    uint32_t blink_time = blink_count * BLINK_SLOT_MS;
    uint32_t cycle = blink_time + BLINK_PAUSE_MS;
    uint32_t cycle_start = supervisor_ticks_ms32();

    bool printed_press_any_key = false;
    while (!skip_wait) {
        background_callback_run_all();

        if (autoreload_ready()) {
            // The reload bit joins those of the program's ending, so a configuration sticky for
            // either one is kept.
            stickiness |= 0x10;
            autoreload_reset();
            skip_repl = true;
            break;
        }

        bool connected = serial_connected();
        if (!connected) {
            // A console that connects later gets the message again.
            printed_press_any_key = false;
        }
        // While a reload is pending, typed input stays unread and the reload goes ahead.
        if (connected && serial_bytes_available() != 0 && !autoreload_pending()) {
            // The key is consumed here, so it does not reach the REPL as input.
            char c = serial_read();
            if (c == CHAR_CTRL_D) {
                supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
                skip_repl = true;
            } else {
                skip_repl = false;
            }
            break;
        }

        if (!printed_press_any_key && connected && !autoreload_pending()) {
            serial_write(ERASE_LINE);
            print_code_py_status_message(safe_mode);
            print_safe_mode_message(safe_mode);
            serial_write("\r\n");
            serial_write_compressed(PV_ERROR_TEXT("Press any key to enter the REPL. Use CTRL-D to reload.\r\n"));
            printed_press_any_key = true;
        }

        // E-paper refreshes owed by the display layer shorten the sleeps below once
        // displays exist.
        uint32_t elapsed = supervisor_ticks_ms32() - cycle_start;
        uint32_t sleep_ms = 0;
        // Example for red, where blink_time is 800: at 450 ms the slot position is 50, so the
        // light is on and the sleep is 50 ms; at 600 ms the position is 200, so it is off and the
        // sleep is 200 ms.
        if (elapsed < blink_time) {
            uint32_t in_slot = elapsed % BLINK_SLOT_MS;
            if (in_slot < BLINK_ON_MS) {
                new_status_color(color);
                sleep_ms = BLINK_ON_MS - in_slot;
            } else {
                new_status_color(COLOR_OFF);
                sleep_ms = BLINK_SLOT_MS - in_slot;
            }
        } else if (elapsed > cycle) {
            cycle_start = supervisor_ticks_ms32();
            continue;
        } else {
            new_status_color(COLOR_OFF);
            sleep_ms = cycle - elapsed;
        }
        if (sleep_ms != 0) {
            // The wait may end early on another interrupt. Nothing assumes it lasted in full: the
            // next pass works out the blink state from the clock again.
            port_interrupt_after_ticks(sleep_ms);
            port_idle_until_interrupt();
        }
    }

    // The configuration lives on only if one of its options matches the ending. Options of 0x04
    // survive a success (0x24) but are freed after an error (0x28).
    if (next_code_configuration != nullptr && (next_code_configuration->options & stickiness) == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    new_status_color(COLOR_OFF);
    return skip_repl;
}

// `tessaly run FILE` on the host simulator: FILE runs once in a fresh VM set up as
// for the code phase, with the console as the only device, and the process exits
// with the result (0, 1 for an exception, 130 for Ctrl-C, else the SystemExit code).
// The drive is mounted at "/" as at a normal boot (created on blank flash); with no
// USB host in this mode, Python may write it.
[[noreturn]] static void run_host_program(const char *path) {
    serial_init();
    if (filesystem_init(true, false)) {
        filesystem_set_internal_concurrent_write_protection(true);
        filesystem_set_internal_writable_by_usb(false);
    }
    start_pv(SAFE_MODE_NONE);
    pyexec_host_file(path, &_exec_result);
    // Run before exiting, so the drive is flushed and the program's own mounts are taken down.
    cleanup_after_vm(_exec_result.exception);
    // The exit status is a byte: a SystemExit code keeps its low eight bits.
    port_host_exit(_exec_result.return_code & 0xFF);
}

int tessaly_main(void) {
    set_safe_mode(port_init());

    reset_all_pins();
    // Has to precede everything that allocates from the port heap, start_pv's two areas included.
    port_heap_init();
    init_rxtx_leds();
    serial_early_init();
    if (const char *path = port_host_run_path()) {
        // Does not return; the normal start-up below is for boards and for the simulator without a
        // file.
        run_host_program(path);
    }
    serial_write(ERASE_LINE);

    // A reason already reported by port_init is kept; the wait could otherwise replace it.
    if (get_safe_mode() == SAFE_MODE_NONE) {
        set_safe_mode(wait_for_safe_mode_reset());
    }

    stack_init();
    supervisor_status_bar_init();

    // The first argument allows a missing drive to be created, which is not done in safe mode, so
    // that the flash stays as it was found.
    if (!filesystem_init(get_safe_mode() == SAFE_MODE_NONE, false)) {
        set_safe_mode(SAFE_MODE_NO_TESSALY);
    }

    reset_port();
    reset_board();
    board_init();
    serial_write(ERASE_LINE);

    supervisor_set_run_reason(RUN_REASON_STARTUP);
    if (get_safe_mode() == SAFE_MODE_NONE) {
        autoreload_enable();
    }

    // These defaults are set before boot.py runs, so that what boot.py changes stays changed.
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);

    run_boot_py(get_safe_mode());

    supervisor_workflow_start();
    supervisor_status_bar_request_update(false);

    // Starting as if a forced exit had happened sends the first pass to the code phase; first_run
    // only suppresses the "soft reboot" line.
    int exit_code = PYEXEC_RESULT_FORCED_EXIT;
    bool first_run = true;
    for (;;) {
        // exit_code is what the last REPL returned. Forced exit or reload leads to the code phase,
        // 0 opens another REPL in a fresh VM with pyexec_mode_kind read anew, and other values end
        // the loop.
        if ((exit_code & (PYEXEC_RESULT_FORCED_EXIT | PYEXEC_RESULT_RELOAD)) != 0) {
            if (!first_run) {
                serial_write_compressed(PV_ERROR_TEXT("soft reboot\r\n"));
            }
            first_run = false;
            // Raw mode goes straight back to the REPL without running the program. On continue
            // exit_code is unchanged, so the next pass enters the code phase again.
            if (pyexec_mode_kind != PYEXEC_MODE_RAW_REPL && run_code_py(get_safe_mode())) {
                continue;
            }
        } else if (exit_code != 0) {
            break;
        }

        // The REPL phase.
        filesystem_flush();
        start_pv(get_safe_mode());
        usb_setup_with_vm();
        // Saved files must not restart the VM under a user at the prompt. The hold is released
        // after this VM's cleanup.
        autoreload_suspend(AUTORELOAD_HOLD_REPL);
        if (get_safe_mode() == SAFE_MODE_NONE) {
            // Runs in the same VM that the REPL then uses.
            maybe_run_list(repl_filenames, PV_ARRAY_SIZE(repl_filenames));
        }
        new_status_color(COLOR_WHITE);
        status_led_deinit();
        if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
            supervisor_status_bar_suspend();
            exit_code = pyexec_raw_repl();
            supervisor_status_bar_resume();
        } else {
            _current_executing_filename = "REPL";
            supervisor_status_bar_update();
            exit_code = pyexec_friendly_repl();
            _current_executing_filename = nullptr;
            supervisor_status_bar_update();
        }
        // The sentinel keeps the traceback saved from the last program run, which a REPL session
        // should not erase.
        cleanup_after_vm(PV_OBJ_SENTINEL);
        new_status_color(COLOR_OFF);
        status_led_deinit();
        autoreload_resume(AUTORELOAD_HOLD_REPL);
        supervisor_set_run_reason(RUN_REASON_REPL_RELOAD);
    }
    pv_deinit();
    return 0;
}

// Everything that can reach a live object has to be marked between start and end, because what is
// unmarked at the end is reclaimed. The root scan takes consecutive words starting at
// vfs_mount_table, so moving fields there changes what is kept alive.
void gc_collect(void) {
    gc_collect_start();
    gc_helper_collect_regs_and_stack();
    // The mount table head and the interned-string chunk in use: four words from here.
    gc_collect_root(reinterpret_cast<void **>(&PV_STATE_VM(vfs_mount_table)), 4);
    // The port and the callback queue hold references outside the stack and the scanned words, so
    // each marks its own.
    port_gc_collect();
    background_callback_gc_collect();
    // The display system's objects join here once displays exist.
    gc_collect_end();
}

// A new heap area must fit in one free block of the port heap, so the largest block is the upper
// bound.
size_t gc_get_max_new_split(void) { return port_heap_get_largest_free_size(); }

// Reached when something raises with no handler in place; there is nowhere to unwind to, so the
// board restarts in safe mode.
void nlr_jump_fail(void *) { reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL); }

int app_main(void) { return tessaly_main(); }
