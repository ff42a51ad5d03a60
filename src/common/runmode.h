// The run-mode queries: which setting the suite runs in (online, boot CD, Harrow, factory, Slingby,
// the pre-installation environment) and whether the health driver may be used. The exports are
// declared in tervox_dl.h; the library calls them itself too.
#pragma once

#include "tervox_dl.h"

// Reads diagconfig.xml from the current directory once; a file that is not well-formed is logged
// and tried again at the next query.
void LoadDiagConfig();
