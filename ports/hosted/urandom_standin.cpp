// The hosted random source, standing in for the os module's: a seeded generator, so runs repeat,
// that fails on request (pyrun --urandom-fail) as a board without a source would.
#include "ports/hosted/hosted.h"
#include "shared-bindings/os/__init__.h"

bool ko_hosted_urandom_fails;  // across runs: set once from the command line or by a test

bool common_hal_os_urandom(uint8_t *buffer, ko_uint_t length) {
    static uint64_t state = 0x5eed;  // across runs: the whole process
    if (ko_hosted_urandom_fails) {
        return false;
    }
    for (ko_uint_t i = 0; i < length; i++) {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        buffer[i] = static_cast<uint8_t>(z ^ (z >> 31));
    }
    return true;
}
