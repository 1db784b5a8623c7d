// RTOS error numbers raised as OSError, with the name printed for the ones the drivers return.
#include "ports/zephyr-tw/bindings/zephyr_kernel/__init__.h"

#include <zephyr/sys/printk.h>

#include "py/runtime.h"

namespace {

struct error_name_t {
    int number;
    const char *line;
};

const error_name_t error_names[] = {
    {5, "EIO\n"},           {22, "EINVAL\n"},     {38, "ENOSYS\n"},
    {89, "EDESTADDRREQ\n"}, {90, "EMSGSIZE\n"},   {93, "EPROTONOSUPPORT\n"},
    {95, "ENOTSUP\n"},      {98, "EADDRINUSE\n"}, {99, "EADDRNOTAVAIL\n"},
    {102, "ENETRESET\n"},   {106, "EISCONN\n"},   {107, "ENOTCONN\n"},
    {114, "EALREADY\n"},
};

}  // namespace

void raise_zephyr_error(int err) {
    if (err == 0) {
        return;
    }
    // Negated in unsigned arithmetic: the most negative int has no positive counterpart.
    int n = static_cast<int>(0u - static_cast<unsigned>(err));
    const char *line = nullptr;
    for (const error_name_t &e : error_names) {
        if (e.number == n) {
            line = e.line;
        }
    }
    if (line != nullptr) {
        printk("%s", line);
    } else {
        printk("Zephyr error %d\n", err);
    }
    ko_raise_OSError(n);
}
