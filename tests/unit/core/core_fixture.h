// The interpreter fixture with the heap size most core tests need.
#pragma once

#include "interp_fixture.h"

using CoreTest = InterpTest<64 * 1024>;
