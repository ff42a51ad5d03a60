// The IPMI road of the NVRAM variables: the management controller's OEM variable read.
#include "common/log.h"
#include "health/environmentvariables.h"

bool readEvThroughIpmi(const char* name, unsigned char* out, int32_t* length) {
    (void)name;
    (void)out;
    (void)length;
    return false;
}
