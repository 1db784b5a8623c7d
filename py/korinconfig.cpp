// Compiles the core's build-switch header on its own, so that its checks hold in every build.
#include "py/korinconfig.h"
