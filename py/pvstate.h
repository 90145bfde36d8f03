// The VM state: one standard-layout record holding everything the interpreter, the
// heap and the interned-string pools keep between calls, in three parts:
//   thread - the executing thread (native and Python stack bounds, heap lock, the
//            current name spaces, the handler chains)
//   vm     - the interpreter (object roots, the qstr chain, the mount table)
//   mem    - the heap's own bookkeeping (first area, mark stack)
//
// The collector relies on the order: every word from thread.dict_locals up to, but
// not including, vm.qstr_last_chunk is a root, so the end of `thread` (from
// dict_locals on) and the start of `vm` (up to vfs_mount_table) hold only words that
// may point into the heap. vfs_mount_table is followed by the current qstr chunk and
// its two sizes: the supervisor's collection scans those four words as one range.
// New fields go into the section they belong to; pvstate.cpp checks the layout.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/qstr.h"

struct pv_obj_dict_t;
struct pv_vfs_mount_t;

// One heap area: its tables and block pool. The first area's record is mem.area;
// every further area keeps its record at the start of its own memory.
struct pv_state_mem_area_t {
    pv_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;     // ATB: 2 bits per block
    size_t gc_alloc_table_byte_len;    // the area has 4 x this many blocks
    uint8_t *gc_finaliser_table_start; // FTB: 1 bit per block
    uint8_t *gc_collect_table_start;   // CTB: 1 bit per block
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;     // ATB byte where the next search starts
    size_t gc_last_used_block;         // highest block that may be in use
};

struct pv_state_mem_t {
    pv_state_mem_area_t area;
    int gc_stack_overflow;
    size_t gc_block_stack[GC_MARK_STACK_SIZE];
    pv_state_mem_area_t *gc_area_stack[GC_MARK_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    pv_state_mem_area_t *gc_last_free_area;
};

struct pv_state_thread_t {
    // ---- not scanned ----
    char *stack_top;      // native stack top recorded when the VM started
    size_t stack_limit;   // usage at which pv_cstack_check raises
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;  // bit 0: collection running; 2 per nested lock
    uint8_t warnings_action;

    // ---- roots: from here to the end of the record ----
    pv_obj_dict_t *dict_locals;
    pv_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    // Raised at the interpreter's next check point (Ctrl-C, reload); null when none.
    // Set from interrupt context.
    volatile pv_obj_t pv_pending_exception;
    // The value carried by the last iterator that ended (its StopIteration's value).
    pv_obj_t stop_iteration_arg;
};

struct pv_state_vm_t {
    // ---- roots: from the start of the record to vfs_mount_table inclusive ----
    const qstr_pool_t *last_pool;  // newest pool, head of the qstr chain
    // Exceptions that exist before they are needed: Ctrl-C and reload cannot wait for
    // an allocation, and the emergency pair stands in when the heap is exhausted.
    pv_obj_exception_t pv_kbd_exception;
    pv_obj_exception_t pv_reload_exception;
    pv_obj_exception_t pv_emergency_exception_obj;
    pv_obj_traceback_t pv_emergency_traceback_obj;
    // The runtime's name spaces: __main__'s globals, sys.modules, and the dict that
    // assignments to builtins attributes go to (null until the first one).
    pv_obj_dict_t *dict_main;
    pv_obj_dict_t *pv_loaded_modules_dict;
    pv_obj_dict_t *pv_module_builtins_override_dict;
    // The writable attributes of sys (sys.path) and sys.argv.
    pv_obj_t sys_mutable[1];
    pv_obj_t pv_sys_argv_obj;
    // The line editor's history, newest first; the texts live on the GC heap.
    const char *readline_hist[8];
    // The index of one large table's text keys (py/map.cpp), a no-scan block, or null.
    void *map_text_index;
    // The current directory as an absolute path on the GC heap (null means "/"), and
    // the mount that owns it (one of the table's records, or null).
    char *cwd_path;
    pv_vfs_mount_t *vfs_cur;
    // Head of the mount table; new mounts go in front, so "/" is always last.
    pv_vfs_mount_t *vfs_mount_table;  // last root

    // ---- the current qstr text chunk (scanned by the supervisor's collection) ----
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;

    // ---- not scanned ----
    // The optimisation level (0-3): __debug__, asserts and line numbers depend on it.
    uint8_t pv_optimise_value;
};

struct pv_state_ctx_t {
    pv_state_thread_t thread;
    pv_state_vm_t vm;
    pv_state_mem_t mem;
};

extern pv_state_ctx_t pv_state_ctx;

#define PV_STATE_THREAD(x) (pv_state_ctx.thread.x)
#define PV_STATE_VM(x) (pv_state_ctx.vm.x)
#define PV_STATE_MEM(x) (pv_state_ctx.mem.x)

// The root range the collector scans at the start of every collection.
void **pv_state_root_start(void);
size_t pv_state_root_words(void);
