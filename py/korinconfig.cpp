#include "py/korinconfig.h"
