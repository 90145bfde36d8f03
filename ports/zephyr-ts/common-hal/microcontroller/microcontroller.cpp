// Interrupt masking, the processor id and pin reset on this board.
#include "shared-bindings/microcontroller/microcontroller.h"

#include <string.h>

#include "platform/platform.h"
#include "supervisor/shared/safe_mode.h"

namespace {

// Thread and interrupt context keep separate counts: an interrupt always unmasks
// before it returns, so its count is back at 0 whenever the thread looks at its own.
struct irq_nesting {
    uint32_t nesting_count;
    unsigned int _irq_key;
};
irq_nesting nesting[2];

irq_nesting &current_nesting(bool in_isr) { return nesting[in_isr ? 1 : 0]; }

}  // namespace

void common_hal_mcu_disable_interrupts(void) {
    bool in_isr = k_is_in_isr();
    irq_nesting &n = current_nesting(in_isr);
    if (n.nesting_count == 0) {
        if (!in_isr) {
            k_sched_lock();
        }
        n._irq_key = irq_lock();
    }
    n.nesting_count++;
}

void common_hal_mcu_enable_interrupts(void) {
    bool in_isr = k_is_in_isr();
    irq_nesting &n = current_nesting(in_isr);
    if (n.nesting_count == 0) {
        reset_into_safe_mode(SAFE_MODE_INTERRUPT_ERROR);
    }
    n.nesting_count--;
    if (n.nesting_count > 0) {
        return;
    }
    irq_unlock(n._irq_key);
    if (!in_isr) {
        k_sched_unlock();
    }
}

void common_hal_mcu_processor_get_uid(uint8_t raw_id[8]) {
    memset(raw_id, 0, 8);
    ssize_t n = hwinfo_get_device_id(raw_id, 8);
    if (n < 0) {
        memset(raw_id, 0, 8);
    }
}

void reset_all_pins(void) {
    // Pins join with the microcontroller pin tables.
}
