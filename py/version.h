// The firmware's identity: release, build date, maker, board and chip, and the banner made of
// them. Build settings (TW_VERSION, TW_BUILD_DATE, TW_MAKER, TW_ISSUES_URL) name them; builds that
// do not get these defaults.
#pragma once

#ifndef TW_VERSION
#define TW_VERSION "1.0.0"
#endif
#ifndef TW_RELEASE_MAJOR
#define TW_RELEASE_MAJOR 1
#endif
#ifndef TW_RELEASE_MINOR
#define TW_RELEASE_MINOR 0
#endif
#ifndef TW_RELEASE_MICRO
#define TW_RELEASE_MICRO 0
#endif
#ifndef TW_BUILD_DATE
#define TW_BUILD_DATE "2025-01-01"
#endif
#ifndef TW_MAKER
#define TW_MAKER "Korin"
#endif
#ifndef TW_ISSUES_URL
#define TW_ISSUES_URL "https://tarnwick.example/issues"
#endif

#define TW_STRINGIFY_(x) #x
#define TW_STRINGIFY(x) TW_STRINGIFY_(x)
#define TW_RELEASE_STRING TW_VERSION
#define TW_BOARD_NAME "nRF5340 simulated boards (BabbleSim)"
#define TW_MCU_NAME "nrf5340"
#define TW_BANNER TW_MAKER " Tarnwick " TW_VERSION " on " TW_BUILD_DATE "; " TW_BOARD_NAME " with " TW_MCU_NAME
