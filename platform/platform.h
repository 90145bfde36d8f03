// The platform contract: every operation the board port may call on the RTOS, its
// drivers and the C library below it, written once, operation by operation.
//
// On the board these are the RTOS kernel's and drivers' own calls; on the host the
// stand-in in platform/host/ implements each of them on POSIX and simulates the
// board's devices (the console's USB serial port, the external NOR flash, the
// hardware id). The port (ports/zephyr-ts/) includes this header and nothing else
// of the platform; the platform-independent firmware never includes it.
//
// Interrupt context: the tick timer's expiry function and the UART receive callback
// run in interrupt context. Code there may only use the operations marked [isr].
// On the host, interrupt context is a separate thread that runs while holding the
// interrupt lock, so irq_lock() on the main thread really keeps it out. As on the RTOS,
// a thread that blocks in a kernel call (sleep, waits with a timeout) lets interrupts
// in while it is blocked and has them masked again when the call returns.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// ---- Time ---------------------------------------------------------------------------
// The kernel clock runs at 31 250 ticks per second.
#define K_TICKS_PER_SEC 31250

// A relative timeout in kernel ticks; K_FOREVER waits without limit.
struct k_timeout_t {
    int64_t ticks;
};
inline constexpr k_timeout_t K_NO_WAIT{0};
inline constexpr k_timeout_t K_FOREVER{-1};
inline constexpr k_timeout_t K_TICKS(int64_t t) { return k_timeout_t{t < 0 ? 0 : t}; }
// Milliseconds rounded up to whole ticks, so a timeout never ends early.
inline constexpr k_timeout_t K_MSEC(int64_t ms) {
    return k_timeout_t{ms <= 0 ? 0 : (ms * K_TICKS_PER_SEC + 999) / 1000};
}

// An absolute deadline on the kernel clock; `tick` == UINT64_MAX means never.
struct k_timepoint_t {
    uint64_t tick;
};

// [isr] Kernel ticks since boot (64 bits, never wraps in practice).
int64_t k_uptime_ticks(void);
// [isr] The deadline `timeout` from now (K_FOREVER gives never, K_NO_WAIT gives now).
k_timepoint_t sys_timepoint_calc(k_timeout_t timeout);
// [isr] The time left until `timepoint` as a timeout (K_NO_WAIT once it has passed).
k_timeout_t sys_timepoint_timeout(k_timepoint_t timepoint);

// ---- Threads ------------------------------------------------------------------------
struct k_thread;
typedef struct k_thread *k_tid_t;

// The running thread.
k_tid_t k_current_get(void);
// Scheduling priority (lower is more urgent); the port runs the main thread at 14.
void k_thread_priority_set(k_tid_t thread, int priority);
int k_thread_priority_get(k_tid_t thread);

// Stack of a thread: [start, start + size) with `delta` bytes at the top reserved by
// the kernel, so the usable top is start + size - delta. The stack grows down.
struct k_thread_stack_info {
    uintptr_t start;
    size_t size;
    size_t delta;
};
int k_thread_stack_info_get(k_tid_t thread, k_thread_stack_info *info);

// Sleep the calling thread (never from interrupt context).
void k_sleep(k_timeout_t timeout);

// [isr] True when called from interrupt context.
bool k_is_in_isr(void);
// Keep other threads from being scheduled; nests.
void k_sched_lock(void);
void k_sched_unlock(void);
// [isr] Mask interrupts and return a key; nests: unlock with the keys in reverse order.
// (The key is the nesting depth before the lock; irq_unlock returns to that depth.)
unsigned int irq_lock(void);
void irq_unlock(unsigned int key);

// ---- Timers -------------------------------------------------------------------------
struct k_timer;
typedef void (*k_timer_expiry_t)(k_timer *timer);
typedef void (*k_timer_stop_t)(k_timer *timer);
struct k_timer {
    k_timer_expiry_t expiry_fn;  // called in interrupt context
    k_timer_stop_t stop_fn;      // called by k_timer_stop on a running timer
    void *user_data;
    void *impl_;  // platform's own state
};
void k_timer_init(k_timer *timer, k_timer_expiry_t expiry_fn, k_timer_stop_t stop_fn);
// First expiry after `duration`, then every `period` (K_NO_WAIT: once). Restarts a running
// timer; a `duration` of K_FOREVER leaves the timer as it is.
void k_timer_start(k_timer *timer, k_timeout_t duration, k_timeout_t period);
// [isr] Stops the timer; no expiry runs after this returns.
void k_timer_stop(k_timer *timer);

// ---- Events -------------------------------------------------------------------------
struct k_event {
    void *impl_;
};
void k_event_init(k_event *event);
// [isr] Sets bits (or-ed into the current value) and wakes waiters; returns the previous value.
uint32_t k_event_set(k_event *event, uint32_t events);
// [isr] Clears bits; returns the previous value.
uint32_t k_event_clear(k_event *event, uint32_t events);
// Waits until any bit of `events` is set or the timeout passes; returns the matching
// bits (0 on timeout) and clears them: the wait consumes what it woke on. Bits set
// before the call end the wait at once. With `reset` the bits in `events` are cleared
// before waiting.
uint32_t k_event_wait(k_event *event, uint32_t events, bool reset, k_timeout_t timeout);

// ---- Mutexes ------------------------------------------------------------------------
// Recursive: the owner may lock again and must unlock as often.
struct k_mutex {
    void *impl_;
};
int k_mutex_init(k_mutex *mutex);
// 0 on success; -EBUSY with K_NO_WAIT when held by another thread; -EAGAIN on timeout.
int k_mutex_lock(k_mutex *mutex, k_timeout_t timeout);
// 0 on success; -EPERM when the caller does not own it.
int k_mutex_unlock(k_mutex *mutex);

// ---- Message queues -----------------------------------------------------------------
// A ring of `max_msgs` fixed-size messages in a caller-provided buffer.
struct k_msgq {
    char *buffer;
    size_t msg_size;
    uint32_t max_msgs;
    void *impl_;
};
void k_msgq_init(k_msgq *queue, char *buffer, size_t msg_size, uint32_t max_msgs);
// [isr with K_NO_WAIT] 0, or -ENOMSG when full and the timeout passed.
int k_msgq_put(k_msgq *queue, const void *data, k_timeout_t timeout);
// [isr with K_NO_WAIT] 0, or -ENOMSG (K_NO_WAIT) / -EAGAIN (timeout) when empty.
int k_msgq_get(k_msgq *queue, void *data, k_timeout_t timeout);
// [isr] Discards every queued message.
void k_msgq_purge(k_msgq *queue);
// [isr] Number of queued messages.
uint32_t k_msgq_num_used_get(k_msgq *queue);

// ---- Devices ------------------------------------------------------------------------
struct device {
    const char *name;
    const void *api;  // driver's operations, platform-private
    void *data;       // driver's state, platform-private
};
// The device with this devicetree label, or null.
const device *device_get_binding(const char *name);
// [isr] The driver initialised and the device is usable now.
bool device_is_ready(const device *dev);

// ---- UART ---------------------------------------------------------------------------
// The console's USB serial port (CDC ACM) is a UART device named "cdc_acm_console";
// it is ready while a terminal holds the port open.
typedef void (*uart_irq_callback_user_data_t)(const device *dev, void *user_data);
int uart_irq_callback_user_data_set(const device *dev, uart_irq_callback_user_data_t cb, void *user_data);
// [isr] Start processing an interrupt: must be called first in the callback.
int uart_irq_update(const device *dev);
// [isr] Received bytes are waiting in the FIFO.
int uart_irq_rx_ready(const device *dev);
// [isr] Moves up to `size` received bytes into `buf`; returns the count.
int uart_fifo_read(const device *dev, uint8_t *buf, int size);
void uart_irq_rx_enable(const device *dev);
void uart_irq_rx_disable(const device *dev);
// Sends one byte, waiting while the line is busy; a line nobody reads drops bytes
// after a bounded wait instead of blocking for ever.
void uart_poll_out(const device *dev, unsigned char c);

// ---- Flash --------------------------------------------------------------------------
// Labelled partitions ("flash areas") of the flash devices.
struct flash_area {
    uint8_t fa_id;
    uint8_t fa_device_id;
    off_t fa_off;  // offset of the partition on its device
    size_t fa_size;
    const device *fa_dev;
    const char *fa_label;
};
typedef void (*flash_area_cb_t)(const flash_area *fa, void *user_data);
// Calls `cb` for every partition of every flash device, in devicetree order.
void flash_area_foreach(flash_area_cb_t cb, void *user_data);
const char *flash_area_label(const flash_area *fa);
const device *flash_area_get_device(const flash_area *fa);

// Erase sectors of a partition, offsets relative to the partition.
struct flash_sector {
    off_t fs_off;
    size_t fs_size;
};
// In: *count is the capacity of `sectors`. Out: the number filled. -ENOMEM if too small.
int flash_area_get_sectors(int fa_id, uint32_t *count, flash_sector *sectors);

// Pages of a flash device, offsets relative to the device.
struct flash_pages_info {
    off_t start_offset;
    size_t size;
    uint32_t index;
};
size_t flash_get_page_count(const device *dev);
struct flash_parameters {
    size_t write_block_size;
    uint8_t erase_value;  // byte value of erased flash
};
const flash_parameters *flash_get_parameters(const device *dev);
int flash_get_page_info_by_idx(const device *dev, uint32_t page_index, flash_pages_info *info);
int flash_get_page_info_by_offs(const device *dev, off_t offset, flash_pages_info *info);

// Partition access; offsets relative to the partition; 0 or a negative errno. The
// area need not come from flash_area_foreach: a record naming a device, offset and
// size (for example a whole device that carries no partition) works as well.
// Writing can only clear bits: programming a 0 bit back to 1 is a driver fault.
int flash_area_read(const flash_area *fa, off_t off, void *dst, size_t len);
int flash_area_write(const flash_area *fa, off_t off, const void *src, size_t len);
int flash_area_erase(const flash_area *fa, off_t off, size_t len);

// ---- Identity, reboot, log ----------------------------------------------------------
// Copies up to `length` bytes of the device id (8 on this board); count or negative errno.
ssize_t hwinfo_get_device_id(uint8_t *buffer, size_t length);

#define SYS_REBOOT_WARM 0
#define SYS_REBOOT_COLD 1
// Resets the board; RAM starts over, flash keeps what was programmed.
[[noreturn]] void sys_reboot(int type);

// The platform log: goes to the debug channel, never to the console.
void printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- Memory -------------------------------------------------------------------------
// The C library's allocator (malloc, free, realloc on the board). Its arena is small
// and separate from the port's RAM region below; the host stand-in gives it the
// board's arena size, so a host run has the board's limits.
void *platform_malloc(size_t size);
void platform_free(void *ptr);
void *platform_realloc(void *ptr, size_t size);

// The RAM left after the firmware's static data, for the port heap: [start, end).
// On the board the linker provides it (end 0x2F0BE000, 717 064 bytes in all).
struct platform_ram_region {
    uintptr_t start;
    uintptr_t end;
};
platform_ram_region platform_free_ram(void);

// ---- Power --------------------------------------------------------------------------
// The simulated board's supply is being switched off (end of the console's input or
// a termination request on the host). The handler runs in interrupt context; the
// port uses it to finish pending writes on the main thread and then calls
// platform_power_off(). The platform powers off on its own after a grace period (2 s
// on the host). A request made before a handler is set reaches the handler once set.
// The end of the input counts once the firmware has read every byte before it.
typedef void (*platform_power_off_handler_t)(void);
void platform_set_power_off_handler(platform_power_off_handler_t handler);
[[noreturn]] void platform_power_off(void);

// ---- Entry --------------------------------------------------------------------------
// The platform starts the main thread (stack TESSALY_MAIN_STACK_SIZE on the host) and
// calls this; the firmware defines it. Returning powers the board off.
int app_main(void);

// ---- Running one host program (host simulator only) ---------------------------------
// `tessaly run PATH` runs one program from the host's files instead of booting the
// board. The path of that program, or null for a normal boot.
const char *platform_host_run_path(void);
// The host's files for that mode: a handle (>= 0) or a negative errno; bytes read
// (0 at the end) or a negative errno.
int platform_host_file_open(const char *path);
ssize_t platform_host_file_read(int handle, void *buf, size_t len);
void platform_host_file_close(int handle);
// Powers off as platform_power_off does, the process exiting with `status`.
[[noreturn]] void platform_host_exit(int status);
