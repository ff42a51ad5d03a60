/*
 * Turns the service elements of a machine profile into a list of entries, checking each element on
 * its own so that a bad one is reported and skipped while the rest still load.
 */
#include "os/sim/services.h"

#include <cstdio>

#include "os/machine.h"

namespace os::sim {
namespace {

// On failure the target keeps its old value; UINT32_MAX goes along as the limit because the result
// is cast down to 32 bits.
bool ParseNumber(const std::string& text, uint32_t* value) {
    uint64_t parsed = 0;
    if (!ParseProfileNumber(text, UINT32_MAX, &parsed)) return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

struct StateName {
    const char* name;
    uint32_t state;
};

constexpr StateName kStates[] = {
    {"stopped", kServiceStopped},
    {"start-pending", kServiceStartPending},
    {"stop-pending", kServiceStopPending},
    {"running", kServiceRunning},
};

}  // namespace

std::vector<ServiceEntry> ServicesFromProfile(const xmlNode* section) {
    std::vector<ServiceEntry> services;
    for (const xmlNode* node : ChildElements(section, "service")) {
        ServiceEntry entry;
        entry.name = AttributeText(node, "name");
        entry.display_name = AttributeText(node, "display", entry.name);
        entry.binary_path = AttributeText(node, "path");
        entry.read_only = AttributeText(node, "access") == "read";
        const std::string state = AttributeText(node, "state", "stopped");
        bool known_state = false;
        for (const StateName& row : kStates) {
            if (state == row.name) {
                entry.state = row.state;
                known_state = true;
            }
        }
        // The reads run left to right and stop at the first failure, so the start bound is tested
        // only after a number was read: start="4" passes, start="5" drops the service.
        if (entry.name.empty() || !known_state ||
            !ParseNumber(AttributeText(node, "type", "1"), &entry.service_type) ||
            !ParseNumber(AttributeText(node, "start", "3"), &entry.start_type) || entry.start_type > 4) {
            std::fprintf(stderr,
                         "tervox: machine profile: service \"%s\" has a bad attribute and is left out\n",
                         entry.name.c_str());
            continue;
        }
        services.push_back(entry);
    }
    return services;
}

}  // namespace os::sim
