// Following a function's bytecode before it is trusted: the code of a precompiled file comes from
// outside, and the interpreter itself checks nothing its own compiler always gets right.
#pragma once

#include <cstddef>
#include <cstdint>

// True when every path through the bytecode of the function data (len bytes; the prelude and every
// operand already known to lie inside it and to index what exists) keeps what the interpreter
// relies on: the value stack stays between its base and the locals, every opcode finds the kind
// of slot it uses (objects where objects are read, the interpreter's own words untouched), blocks
// stay within the exception stack and are left the way they were entered, and jumps land on
// opcodes.
bool ko_bytecode_verify(const uint8_t *fun_data, size_t len);
