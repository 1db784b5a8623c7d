// The frame of a running bytecode function: locals, value stack and the exception stack of its
// open blocks, with the binding of a call's arguments into it and the interpreter that runs it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <cstdint>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/runtime.h"

// One open try, finally or with block. val_sp carries the finally flag in bit 1.
struct ko_exc_stack_t {
    const uint8_t *handler;
    ko_obj_t *val_sp;
    ko_obj_base_t *prev_exc;
};

#define KO_EXC_STACK_FINALLY_FLAG (2)

struct ko_code_state_t {
    ko_obj_fun_bc_t *fun_bc;
    const uint8_t *ip;
    ko_obj_t *sp;
    uint16_t n_state;
    uint16_t exc_sp_idx;
    ko_obj_dict_t *old_globals;
    ko_obj_t state[];  // n_state words, then the exception stack
};

// n_state, and exc_sp_idx 0 (an empty exception stack), in one store where the two halves allow.
inline void ko_code_state_set_counts(ko_code_state_t *code_state, size_t n_state) {
    static_assert(offsetof(ko_code_state_t, exc_sp_idx) == offsetof(ko_code_state_t, n_state) + 2,
                  "the counts are one word");
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t w = static_cast<uint16_t>(n_state);
        std::memcpy(reinterpret_cast<unsigned char *>(code_state) + offsetof(ko_code_state_t, n_state), &w, sizeof(w));
    } else {
        code_state->n_state = static_cast<uint16_t>(n_state);
        code_state->exc_sp_idx = 0;
    }
}

// Bytes a frame of this function needs: the record, its state slots and its exception stack.
size_t ko_code_state_size(const uint8_t *fun_data, size_t *n_state_out);

// Binds args (n_args positional values, then n_kw name/value pairs) into a frame whose fun_bc
// and n_state are set; leaves ip on the first opcode. Raises TypeError on any mismatch.
void ko_setup_code_state(ko_code_state_t *code_state, size_t n_args, size_t n_kw, const ko_obj_t *args);
void ko_setup_code_state_helper(ko_code_state_t *code_state, size_t n_args, size_t n_kw, const ko_obj_t *args);
// The same for a caller that has decoded the signature already, with ip just past it.
void ko_setup_code_state_bind(ko_code_state_t *code_state, const ko_bytecode_prelude_sig_t *sig, size_t n_args,
                              size_t n_kw, const ko_obj_t *args);
// The same for a function without *args or **kwargs and a call that binds without an error: the
// same slots get the same values. False when a test fails, with nothing visible done (the general
// binder clears every slot again), so that the general binder raises the error.
bool ko_setup_code_state_fixed(ko_code_state_t *code_state, const ko_bytecode_prelude_sig_t *sig, size_t n_args,
                               size_t n_kw, const ko_obj_t *args);
// The frame of a call of self that ko_setup_code_state_fixed binds, taken from the frame stack
// and bound, for a signature of at most five bytes; null, with nothing taken, for any other.
ko_code_state_t *ko_code_state_new_fixed(ko_obj_fun_bc_t *self, size_t n_args, size_t n_kw, const ko_obj_t *args);
// With ip just past the size fields: moves the closed-over locals into cells and ip on to the
// first opcode.
void ko_code_state_make_cells(ko_code_state_t *code_state, size_t n_info, size_t n_cell);
// Sets n slots from slot on to null; returns the slot after them. Frames are small: a few stores
// straight in cost less than a loop or a call of memset.
inline ko_obj_t *ko_code_state_clear_slots(ko_obj_t *slot, size_t n) {
    for (; n > 8; n -= 2) {
        __asm__("" : "+r"(slot));
        slot[0] = KO_OBJ_NULL;
        slot[1] = KO_OBJ_NULL;
        slot += 2;
    }
    slot += n;
    switch (n) {
        case 8: slot[-8] = KO_OBJ_NULL; [[fallthrough]];
        case 7: slot[-7] = KO_OBJ_NULL; [[fallthrough]];
        case 6: slot[-6] = KO_OBJ_NULL; [[fallthrough]];
        case 5: slot[-5] = KO_OBJ_NULL; [[fallthrough]];
        case 4: slot[-4] = KO_OBJ_NULL; [[fallthrough]];
        case 3: slot[-3] = KO_OBJ_NULL; [[fallthrough]];
        case 2: slot[-2] = KO_OBJ_NULL; [[fallthrough]];
        case 1: slot[-1] = KO_OBJ_NULL; [[fallthrough]];
        default: break;
    }
    return slot;
}
[[noreturn]] void fun_pos_args_mismatch(ko_obj_fun_bc_t *f, size_t expected, size_t given);

size_t ko_decode_uint_value(const uint8_t *ptr);

// Runs the frame until it returns, yields or fails; inject_exc (or null) is raised at its ip.
ko_vm_return_kind_t ko_execute_bytecode(ko_code_state_t *code_state, ko_obj_t inject_exc);

// ko_execute_bytecode with the machine stack its frame is about to take cleared first: the loop's
// frame has slots that only some handlers write, and a pointer an earlier call left in one would
// keep whatever chunk takes its address later alive until the function returns.
// The frame is made right below the caller's stack pointer; the stack pointer is moved over the
// words while they are cleared, so that they are the stack's own.
#define KO_VM_FRAME_SCRUB_BYTES 384
#define KO_VM_SCRUB_16(k) "movups %%xmm0, " #k "(%%esp)\n"
inline ko_vm_return_kind_t ko_execute_bytecode_fresh(ko_code_state_t *code_state, ko_obj_t inject_exc) {
    static_assert(KO_VM_FRAME_SCRUB_BYTES == 384, "the block below clears 384 bytes");
    __asm__ volatile("sub $384, %%esp\n"
                     "pxor %%xmm0, %%xmm0\n" KO_VM_SCRUB_16(0) KO_VM_SCRUB_16(16) KO_VM_SCRUB_16(32)
                         KO_VM_SCRUB_16(48) KO_VM_SCRUB_16(64) KO_VM_SCRUB_16(80) KO_VM_SCRUB_16(96)
                             KO_VM_SCRUB_16(112) KO_VM_SCRUB_16(128) KO_VM_SCRUB_16(144) KO_VM_SCRUB_16(160)
                                 KO_VM_SCRUB_16(176) KO_VM_SCRUB_16(192) KO_VM_SCRUB_16(208) KO_VM_SCRUB_16(224)
                                     KO_VM_SCRUB_16(240) KO_VM_SCRUB_16(256) KO_VM_SCRUB_16(272) KO_VM_SCRUB_16(288)
                                         KO_VM_SCRUB_16(304) KO_VM_SCRUB_16(320) KO_VM_SCRUB_16(336)
                                             KO_VM_SCRUB_16(352) KO_VM_SCRUB_16(368) "add $384, %%esp\n"
                     :
                     :
                     : "xmm0", "memory");
    return ko_execute_bytecode(code_state, inject_exc);
}
#undef KO_VM_SCRUB_16

// The name of a bytecode function, from its code info.
qstr ko_bytecode_block_name(const ko_obj_fun_bc_t *fun);
