// The slots of the sample server's functions, as its SMBIOS records and device tree give them: the
// records name the devices at 18:00.0, 3b:00.0, 5e:00.0 (the switch, with its downstream ports and
// the drives behind them) and af:00.0, and the other functions of those devices share their slots.
// Every other function is on the board (slot 0); slot 5 is empty.
#pragma once

#include <map>
#include <string>

namespace sampletest {

inline const std::map<std::string, int>& SlotOfFunction() {
    static const std::map<std::string, int> slots = {
        {"18:00.0", 1}, {"3b:00.0", 2}, {"3b:00.1", 2}, {"5e:00.0", 3}, {"5f:08.0", 3},
        {"5f:10.0", 3}, {"60:00.0", 3}, {"61:00.0", 3}, {"af:00.0", 4}, {"af:00.1", 4},
    };
    return slots;
}

inline int SlotOf(const std::string& address) {
    auto found = SlotOfFunction().find(address);
    return found != SlotOfFunction().end() ? found->second : 0;
}

constexpr size_t kFunctions = 57;

}  // namespace sampletest
