// The firmware's release number and build date: build settings, with defaults for builds that
// do not name them.
#pragma once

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

#define TW_STRINGIFY_(x) #x
#define TW_STRINGIFY(x) TW_STRINGIFY_(x)
#define TW_RELEASE_STRING \
    TW_STRINGIFY(TW_RELEASE_MAJOR) "." TW_STRINGIFY(TW_RELEASE_MINOR) "." TW_STRINGIFY(TW_RELEASE_MICRO)
