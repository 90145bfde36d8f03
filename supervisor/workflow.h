// The workflows that connect the board to a host: USB (serial console and drive).
#pragma once

// Starts USB and then the console routing that uses it.
void supervisor_workflow_start(void);
// Per-phase reset of workflow state (nothing on this board).
void supervisor_workflow_reset(void);
// The default USB serial configuration, before boot.py may change it.
void usb_set_defaults(void);
// Binds USB state that lives in the VM (the usb_cdc objects) to a fresh VM.
void usb_setup_with_vm(void);
