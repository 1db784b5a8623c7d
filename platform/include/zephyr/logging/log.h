// The RTOS log: each line goes to the kernel console with its level and module name.
#pragma once

#include <zephyr/sys/printk.h>

#define LOG_LEVEL_NONE 0
#define LOG_LEVEL_ERR 1
#define LOG_LEVEL_WRN 2
#define LOG_LEVEL_INF 3
#define LOG_LEVEL_DBG 4

#define LOG_MODULE_REGISTER(name, ...) static const char *const tw_log_module_name __attribute__((unused)) = #name
#define LOG_MODULE_DECLARE(name, ...) LOG_MODULE_REGISTER(name)

#define Z_LOG(tag, fmt, ...) printk("<" tag "> %s: " fmt "\n", tw_log_module_name, ##__VA_ARGS__)
#define LOG_ERR(fmt, ...) Z_LOG("err", fmt, ##__VA_ARGS__)
#define LOG_WRN(fmt, ...) Z_LOG("wrn", fmt, ##__VA_ARGS__)
#define LOG_INF(fmt, ...) Z_LOG("inf", fmt, ##__VA_ARGS__)
#define LOG_DBG(fmt, ...) ((void)0)
