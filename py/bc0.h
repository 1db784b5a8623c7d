// The opcodes of the bytecode, with the byte values that compiled and precompiled code share.
#pragma once

#define KO_BC_LOAD_CONST_STRING (0x10)  // q
#define KO_BC_LOAD_NAME (0x11)          // q
#define KO_BC_LOAD_GLOBAL (0x12)        // q
#define KO_BC_LOAD_ATTR (0x13)          // q
#define KO_BC_LOAD_METHOD (0x14)        // q
#define KO_BC_LOAD_SUPER_METHOD (0x15)  // q
#define KO_BC_STORE_NAME (0x16)         // q
#define KO_BC_STORE_GLOBAL (0x17)       // q
#define KO_BC_STORE_ATTR (0x18)         // q
#define KO_BC_DELETE_NAME (0x19)        // q
#define KO_BC_DELETE_GLOBAL (0x1a)      // q
#define KO_BC_IMPORT_NAME (0x1b)        // q
#define KO_BC_IMPORT_FROM (0x1c)        // q

#define KO_BC_MAKE_CLOSURE (0x20)           // r, b
#define KO_BC_MAKE_CLOSURE_DEFARGS (0x21)   // r, b
#define KO_BC_LOAD_CONST_SMALL_INT (0x22)   // s
#define KO_BC_LOAD_CONST_OBJ (0x23)         // o
#define KO_BC_LOAD_FAST_N (0x24)            // u
#define KO_BC_LOAD_DEREF (0x25)             // u
#define KO_BC_STORE_FAST_N (0x26)           // u
#define KO_BC_STORE_DEREF (0x27)            // u
#define KO_BC_DELETE_FAST (0x28)            // u
#define KO_BC_DELETE_DEREF (0x29)           // u
#define KO_BC_BUILD_TUPLE (0x2a)            // u
#define KO_BC_BUILD_LIST (0x2b)             // u
#define KO_BC_BUILD_MAP (0x2c)              // u
#define KO_BC_BUILD_SET (0x2d)              // u
#define KO_BC_BUILD_SLICE (0x2e)            // u
#define KO_BC_STORE_COMP (0x2f)             // u
#define KO_BC_UNPACK_SEQUENCE (0x30)        // u
#define KO_BC_UNPACK_EX (0x31)              // u
#define KO_BC_MAKE_FUNCTION (0x32)          // r
#define KO_BC_MAKE_FUNCTION_DEFARGS (0x33)  // r
#define KO_BC_CALL_FUNCTION (0x34)          // u
#define KO_BC_CALL_FUNCTION_VAR_KW (0x35)   // u
#define KO_BC_CALL_METHOD (0x36)            // u
#define KO_BC_CALL_METHOD_VAR_KW (0x37)     // u

#define KO_BC_UNWIND_JUMP (0x40)           // js, b
#define KO_BC_JUMP (0x42)                  // js
#define KO_BC_POP_JUMP_IF_TRUE (0x43)      // js
#define KO_BC_POP_JUMP_IF_FALSE (0x44)     // js
#define KO_BC_JUMP_IF_TRUE_OR_POP (0x45)   // ju
#define KO_BC_JUMP_IF_FALSE_OR_POP (0x46)  // ju
#define KO_BC_SETUP_WITH (0x47)            // ju
#define KO_BC_SETUP_EXCEPT (0x48)          // ju
#define KO_BC_SETUP_FINALLY (0x49)         // ju
#define KO_BC_POP_EXCEPT_JUMP (0x4a)       // ju
#define KO_BC_FOR_ITER (0x4b)              // ju

#define KO_BC_LOAD_CONST_FALSE (0x50)
#define KO_BC_LOAD_CONST_NONE (0x51)
#define KO_BC_LOAD_CONST_TRUE (0x52)
#define KO_BC_LOAD_NULL (0x53)
#define KO_BC_LOAD_BUILD_CLASS (0x54)
#define KO_BC_LOAD_SUBSCR (0x55)
#define KO_BC_STORE_SUBSCR (0x56)
#define KO_BC_DUP_TOP (0x57)
#define KO_BC_DUP_TOP_TWO (0x58)
#define KO_BC_POP_TOP (0x59)
#define KO_BC_ROT_TWO (0x5a)
#define KO_BC_ROT_THREE (0x5b)
#define KO_BC_WITH_CLEANUP (0x5c)
#define KO_BC_END_FINALLY (0x5d)
#define KO_BC_GET_ITER (0x5e)
#define KO_BC_GET_ITER_STACK (0x5f)
#define KO_BC_STORE_MAP (0x62)
#define KO_BC_RETURN_VALUE (0x63)
#define KO_BC_RAISE_LAST (0x64)
#define KO_BC_RAISE_OBJ (0x65)
#define KO_BC_RAISE_FROM (0x66)
#define KO_BC_YIELD_VALUE (0x67)
#define KO_BC_YIELD_FROM (0x68)
#define KO_BC_IMPORT_STAR (0x69)

// Opcodes that carry their argument in the opcode byte.
#define KO_BC_LOAD_CONST_SMALL_INT_MULTI (0x70)  // 64 values, -16 to 47
#define KO_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS (16)
#define KO_BC_LOAD_FAST_MULTI (0xb0)   // locals 0 to 15
#define KO_BC_STORE_FAST_MULTI (0xc0)  // locals 0 to 15
#define KO_BC_UNARY_OP_MULTI (0xd0)    // 4 operators
#define KO_BC_BINARY_OP_MULTI (0xd7)   // 35 operators

// Bits of the byte after UNWIND_JUMP.
#define KO_BC_UNWIND_FOR_ITER (0x80)
#define KO_BC_UNWIND_DEPTH_MAX (0x7f)
