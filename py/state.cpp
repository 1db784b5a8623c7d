#include "py/state.h"

ko_state_ctx_t ko_state_ctx;
ko_state_port_t ko_state_port;

static_assert(offsetof(ko_state_ctx_t, vm) == sizeof(ko_state_thread_t), "parts follow each other");
static_assert((offsetof(ko_state_vm_t, vfs_mount_table) + sizeof(void *) + sizeof(ko_state_thread_t) -
               offsetof(ko_state_thread_t, dict_locals)) / sizeof(void *) == KO_STATE_ROOT_WORDS,
              "the root run spans 55 words");
