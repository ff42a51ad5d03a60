/*
 * Finds the PCI IRQ routing table in memory, keeps a pointer to it for the process, and joins its
 * slot numbers to the identifiers read from PCI configuration space. The state sits in one object
 * built at first use, behind one recursive lock that the public functions take themselves, so no
 * start call is needed. Table queries load the table on demand through a common helper. Lookups by
 * identifier see only what has been appended to the slot list, so the build has to run before
 * them.
 */
#include "inventory/irqroutingtable.h"

#include <cstring>
#include <mutex>

#include "common/errors.h"
#include "common/log.h"
#include "common/translator.h"
#include "inventory/pcisummarydocument.h"
#include "platform/portio.h"
#include "platform/rombuffer.h"

namespace {

using irqrouting::kEntrySize;
using irqrouting::kFallbackBufferSize;
using irqrouting::kHeaderSize;
using irqrouting::kMaxDeviceSlotEntries;

constexpr size_t kSizeOffset = 6;
constexpr size_t kEntryBus = 0;
constexpr size_t kEntryDevfn = 1;
constexpr size_t kEntrySlot = 14;
constexpr int kFunctionsPerDevice = 8;

// Recursive: the slot list's build asks for the count, which loads the table, under the one lock.
struct IrqRoutingState {
    std::recursive_mutex lock;
    // Null until a search succeeds; afterwards it points into the kept ROM image or into
    // `fallback` below, so both must stay in place for the life of the process.
    const uint8_t* table = nullptr;
    size_t available = 0;  // bytes from the table's start to the end of what holds it
    // Negative when the table's size field is 16 or less. Walks start at index 0 and compare
    // against it, so a negative count acts as no entries.
    int count = 0;
    uint8_t fallback[kFallbackBufferSize] = {};
    DeviceSlotEntry slots[kMaxDeviceSlotEntries] = {};
    int slot_count = 0;
};

IrqRoutingState& RoutingState() {
    static IrqRoutingState irq_routing_of_this_process;
    return irq_routing_of_this_process;
}

// Static so that the image outlives the load: the kept table pointer reaches into it.
ROMBuffer& RoutingRomImage() {
    static ROMBuffer rom_image_kept_for_the_routing_table(true);
    return rom_image_kept_for_the_routing_table;
}

// The size field comes from firmware: a table near the end of what holds it, or one whose size is
// corrupt, may not send the entry walk past that end.
int EntryCount(const uint8_t* table, size_t available) {
    // Bytes 0x80 0x00 give 128, and (128 - 32) / 16 makes 6 entries. The casts keep the
    // subtraction signed; unsigned, a size below 32 would wrap to a huge number.
    const int size = table[kSizeOffset] | table[kSizeOffset + 1] << 8;
    const int count = (size - static_cast<int>(kHeaderSize)) / static_cast<int>(kEntrySize);
    // Whole entries that fit behind the header: 4096 bytes leave (4096 - 32) / 16 = 254. The
    // comparison comes first because the unsigned subtraction would wrap with fewer than 32 bytes.
    const int room = available >= kHeaderSize ? static_cast<int>((available - kHeaderSize) / kEntrySize) : 0;
    if (count > room) {
        LogMessage("IRQ routing table of %d entries cut to the %d inside the image\n", count, room);
        return room;
    }
    return count;
}

// The caller must hold the lock. On failure the pointer stays null, which is what makes the next
// call search again.
bool LoadLocked(IrqRoutingState& state) {
    if (state.table != nullptr) return true;
    ROMBuffer& rom = RoutingRomImage();
    if (!rom.CopyPhysicalMemory()) {
        LogMessage("ROMBuffer CopyPhysicalMemory failed.\n");
        return false;
    }
    // Another user's copy may replace the shared image between two searches: the table, its bound
    // and the image kept readable all come from one, the image this search hands out (an empty
    // signature matches its first byte).
    const uint8_t* const image = rom.SearchForSignature("");
    const uint8_t* found = ROMBuffer::FindSignatureIn(image, "$PIR");
    if (found != nullptr) {
        state.table = found;
        // A table at offset 0xF000 of the 64 KB image has 0x1000 bytes left up to the image's end.
        state.available = ROMBuffer::kImageSize - static_cast<size_t>(found - image);
    } else {
        LogMessage("ROMBuffer SearchForSignature ('$PIR') ... no signature found!\n");
        // Zero means success here. The whole buffer then becomes the bound, which admits at most
        // (8196 - 32) / 16 = 510 entries.
        if (GetIrqRoutingTableFallback(state.fallback, kFallbackBufferSize) != 0) {
            state.count = 0;
            return false;
        }
        state.table = state.fallback;
        state.available = kFallbackBufferSize;
    }
    state.count = EntryCount(state.table, state.available);
    return true;
}

}  // namespace

bool LoadIrqRoutingTable() {
    IrqRoutingState& state = RoutingState();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    return LoadLocked(state);
}

int GetIrqRoutingEntryCount() {
    IrqRoutingState& state = RoutingState();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    // The result can be ignored: without a table the count is 0.
    LoadLocked(state);
    return state.count;
}

bool GetIrqRoutingEntry(int index, uint8_t* entry) {
    IrqRoutingState& state = RoutingState();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!LoadLocked(state) || index < 0 || index >= state.count) return false;
    // The count was already cut to the bytes available, so a checked index keeps the copy inside
    // them. The caller's buffer needs room for 16 bytes.
    std::memcpy(entry, state.table + kHeaderSize + static_cast<size_t>(index) * kEntrySize, kEntrySize);
    return true;
}

bool FindIrqRoutingSlot(uint8_t bus, uint8_t device, uint8_t function, uint8_t& slot) {
    slot = 0;
    // Packs the address the way entry byte 1 holds it: device 3, function 0 becomes 24.
    const uint8_t devfn = static_cast<uint8_t>(device * 8 + function);
    uint8_t entry[kEntrySize];
    // The getter's false ends the walk, past the last entry or at once when no table loads.
    for (int j = 0; GetIrqRoutingEntry(j, entry); ++j) {
        if (entry[kEntryBus] == bus && entry[kEntryDevfn] == devfn) {
            slot = entry[kEntrySlot];
            return true;
        }
    }
    return false;
}

// Drops the three function bits: 24 gives 3, and 0xFF gives 31.
uint8_t DeviceFromDevfn(uint8_t devfn) { return (devfn >> 3) & 0x1F; }

void CreateDeviceSlotList() {
    IrqRoutingState& state = RoutingState();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (!LoadLocked(state)) {
        // Made for its text, not thrown. The build goes on: the count below tries the load once
        // more and is 0 if that fails too, so nothing is appended.
        const JuxWarning warning("IrtNotFound", Translate("IRT signature ($PIR) not found in ROM segment"));
        LogMessage("WARNING: %s", warning.ToString().c_str());
    }
    uint8_t entry[kEntrySize];
    for (int j = 0; j < GetIrqRoutingEntryCount(); ++j) {
        if (!GetIrqRoutingEntry(j, entry)) break;
        const uint8_t bus = entry[kEntryBus];
        const uint8_t device = DeviceFromDevfn(entry[kEntryDevfn]);
        // Every function: the entry names the device, not whether it has more than one.
        for (uint8_t function = 0; function < kFunctionsPerDevice; ++function) {
            // The vendor is in the low half and the device in the high half: 0x12345678 is vendor
            // 0x5678, device 0x1234.
            const uint32_t id = ReadPciConfigDword(bus, device, function, 0);
            if (id == 0 || id == 0xFFFFFFFF) continue;
            const uint32_t subsystem = ReadPciSubsystemDword(bus, device, function);
            AddDeviceSlotEntry(static_cast<uint16_t>(id >> 16), static_cast<uint16_t>(id),
                               static_cast<uint16_t>(subsystem >> 16), static_cast<uint16_t>(subsystem),
                               entry[kEntrySlot]);
        }
    }
}

void AddDeviceSlotEntry(uint16_t device, uint16_t vendor, uint16_t subsystem, uint16_t subsystem_vendor,
                        uint8_t slot) {
    IrqRoutingState& state = RoutingState();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    // A full list drops the entry without a message.
    if (state.slot_count >= kMaxDeviceSlotEntries) return;
    // The record puts each vendor before its device, the parameters the other way round, so the
    // order here differs from the signature on purpose.
    state.slots[state.slot_count++] = DeviceSlotEntry{vendor, device, subsystem_vendor, subsystem, slot};
}

bool GetDeviceSlotEntry(int index, DeviceSlotEntry& entry) {
    IrqRoutingState& state = RoutingState();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    if (index < 0 || index >= state.slot_count) return false;
    entry = state.slots[index];
    return true;
}

bool FindDeviceSlot(uint16_t device, uint16_t vendor, uint16_t subsystem, uint16_t subsystem_vendor,
                    uint8_t& slot) {
    slot = 0;
    // One-sided: a 0 asked for matches anything, but a 0 held in the list does not match a nonzero
    // request. Four zeros therefore find the first entry.
    const auto matches = [](uint16_t wanted, uint16_t held) { return wanted == 0 || wanted == held; };
    IrqRoutingState& state = RoutingState();
    std::lock_guard<std::recursive_mutex> guard(state.lock);
    for (int i = 0; i < state.slot_count; ++i) {
        const DeviceSlotEntry& e = state.slots[i];
        if (matches(device, e.device) && matches(vendor, e.vendor) && matches(subsystem, e.subsystem) &&
            matches(subsystem_vendor, e.subsystem_vendor)) {
            slot = e.slot;
            return true;
        }
    }
    return false;
}

int GetSlotEntryCount() {
    {
        IrqRoutingState& state = RoutingState();
        std::lock_guard<std::recursive_mutex> guard(state.lock);
        // Test and build share one lock, so two threads cannot both see an empty list and fill it
        // twice. A build that appended nothing is repeated at the next call.
        if (state.slot_count == 0) CreateDeviceSlotList();
    }
    return GetIrqRoutingEntryCount();
}
