// Build switches of the interpreter core.
#pragma once

static_assert(sizeof(void *) == 4, "Korin is built as a 32-bit program");
