// Reload requests and the autoreload state.
#pragma once

#include <cstdint>

#include "shared-module/supervisor/__init__.h"

#define AUTORELOAD_SUSPEND_REPL (0x1)
#define AUTORELOAD_SUSPEND_BLE (0x2)
#define AUTORELOAD_SUSPEND_USB (0x4)
#define AUTORELOAD_SUSPEND_WEB (0x8)

// Ends the running program with the reload exception; the supervisor then runs it again.
void reload_initiate(supervisor_run_reason_t run_reason);
void autoreload_enable(void);
void autoreload_disable(void);
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t suspend_reason_mask);
void autoreload_resume(uint32_t suspend_reason_mask);
void autoreload_reset(void);
bool autoreload_pending(void);
bool autoreload_ready(void);
