// The interpreter state record and the registered-root block, defined once.
#include "py/state.h"

ko_state_ctx_t ko_state_ctx;    // across runs; py/state.h says which fields each start sets again
ko_state_port_t ko_state_port;  // across runs: each owner clears its root before its heap goes

static_assert(offsetof(ko_state_ctx_t, vm) == sizeof(ko_state_thread_t), "parts follow each other");
static_assert((offsetof(ko_state_vm_t, vfs_mount_table) + sizeof(void *) + sizeof(ko_state_thread_t) -
               offsetof(ko_state_thread_t, dict_locals)) /
                      sizeof(void *) ==
                  KO_STATE_ROOT_WORDS,
              "the root run spans 55 words");
