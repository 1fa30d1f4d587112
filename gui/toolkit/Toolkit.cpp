/*
 * Returns a fixed name from static storage, which callers must not free.
 */
#include "gui/toolkit/Toolkit.h"

namespace tavrix::toolkit {

const char* toolkitName() { return "tavrix_toolkit"; }

} // namespace tavrix::toolkit
