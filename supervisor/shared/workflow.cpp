// Workflow start-up. USB device set-up joins here; until then the console channel is
// the port's serial port, fetched by serial_init after start-up as USB's would be.
#include "supervisor/workflow.h"

#include "supervisor/shared/serial.h"

void supervisor_workflow_start(void) { serial_init(); }
void supervisor_workflow_reset(void) {}
void usb_set_defaults(void) {}
void usb_setup_with_vm(void) {}
