// Stack and heap health hooks of the port.
#pragma once

void stack_init(void);
// Exception printing shows causes and tracebacks only while the stack is usable.
bool stack_ok(void);
void assert_heap_ok(void);
