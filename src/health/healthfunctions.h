// The health C functions of the library's internal interface (not exported): the rest of the suite
// reaches the health driver through them, each asking qorIsHealthAvailable first.
#pragma once

// Whether the library may use the health driver: 1 only when the system configuration does not
// switch the health controller off, the run-mode settings allow the health driver, the machine
// identifier is known and not 0, and the health device opens. Decided at the first call and kept
// for the process; every call logs the answer. Never throws.
int qorIsHealthAvailable();
