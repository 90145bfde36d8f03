// The single VM state record and the checks that keep its root ranges contiguous.
#include "py/pvstate.h"

#include <type_traits>

pv_state_ctx_t pv_state_ctx;

static_assert(std::is_standard_layout_v<pv_state_ctx_t>, "the collector scans the VM state by address");
// The root range runs from thread.dict_locals across the end of `thread` into `vm`.
static_assert(offsetof(pv_state_ctx_t, vm) == offsetof(pv_state_ctx_t, thread) + sizeof(pv_state_thread_t),
              "thread and vm must be adjacent");
static_assert(offsetof(pv_state_thread_t, dict_locals) % sizeof(void *) == 0, "roots are whole words");
static_assert((sizeof(pv_state_thread_t) - offsetof(pv_state_thread_t, dict_locals)) % sizeof(void *) == 0,
              "roots are whole words");
// The supervisor scans these four words as one range.
static_assert(offsetof(pv_state_vm_t, qstr_last_chunk) == offsetof(pv_state_vm_t, vfs_mount_table) + sizeof(void *),
              "the qstr chunk follows the mount table");
static_assert(offsetof(pv_state_vm_t, qstr_last_alloc) == offsetof(pv_state_vm_t, qstr_last_chunk) + sizeof(void *),
              "chunk size follows the chunk");
static_assert(offsetof(pv_state_vm_t, qstr_last_used) == offsetof(pv_state_vm_t, qstr_last_alloc) + sizeof(size_t),
              "chunk use follows its size");

void **pv_state_root_start(void) {
    return (void **)&pv_state_ctx.thread.dict_locals;
}

size_t pv_state_root_words(void) {
    return (size_t)((char *)&pv_state_ctx.vm.qstr_last_chunk - (char *)&pv_state_ctx.thread.dict_locals) /
           sizeof(void *);
}
