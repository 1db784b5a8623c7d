// Stack and heap health hooks; this port has no guard to check.
#include "supervisor/shared/stack.h"

#include "py/korinport.h"

// This port has no stack or heap health test: the stack is always usable.
void stack_init(void) {}

bool stack_ok(void) {
    return true;
}

void assert_heap_ok(void) {}
