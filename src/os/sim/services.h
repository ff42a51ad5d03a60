// The services of a simulated machine, read from the `services` section of machine.xml:
//
//   <services>
//     <service name="varnqorkd" display="Kernel access driver" type="1" start="2"
//              path="system32\drivers\varnqorkd.sys" state="running"/>
//   </services>
//
// type and start are the Win32 numbers (type 1 kernel driver, 16 own process; start 0 boot to 4
// disabled; both default to 1 and 3); state is "stopped" (default), "running", "start-pending" or
// "stop-pending". A service with access="read" may be opened and queried but not changed, as for a
// process without administrative rights: any other access answers ERROR_ACCESS_DENIED (5).
//
// How the manager behaves where the library leaves it open: a start makes a stopped service running
// at once, a stop makes a running one stopped at once; a start of a running or start-pending service
// answers ERROR_SERVICE_ALREADY_RUNNING (1056), a stop of one that is not running
// ERROR_SERVICE_NOT_ACTIVE (1062); a deleted service is gone at once, and its open handles answer
// ERROR_SERVICE_MARKED_FOR_DELETE (1072). Names compare without regard to case.
#pragma once

#include <libxml/tree.h>

#include <vector>

#include "os/services.h"

namespace os::sim {

// Problems are reported on standard error and the service concerned is left out.
std::vector<ServiceEntry> ServicesFromProfile(const xmlNode* section);

}  // namespace os::sim
