/*
 * Holds a simulated machine's PCI configuration space, physical memory and I/O ports in memory and
 * serves reads, writes and mappings of them. The profile reader parses a PCI text dump, memory
 * files and port elements, then hands the results to AddFunction, AddMemory and SetPort, which
 * tests can also call directly. Requests then work on those same tables, so a write is seen by the
 * next read whichever interface makes it. One mutex, lock_, guards the tables. The presence bits
 * are the exception: they let a read of an absent PCI function finish without the lock.
 */
#include "os/sim/hardware.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "os/machine.h"

namespace os::sim {
namespace {

// A stored space has one of these two sizes. The larger one also bounds row offsets and accesses
// to functions that are not there.
constexpr uint32_t kBaseSpaceSize = 256;
constexpr uint32_t kExtendedSpaceSize = 4096;

// Hex digits up to the end or a non-digit; false for none or a value above `limit`.
bool ParseHexField(std::string_view text, size_t* position, unsigned long limit, unsigned long* value) {
    // Works on a copy of the position, so a failed parse leaves the caller's position and value
    // untouched. Testing the limit after each digit also keeps the product from overflowing on a
    // long run of digits. "1f.3" with limit 1Fh gives 1, then 1 * 16 + 15 = 31, and stops at the
    // dot with the position at 2.
    size_t at = *position;
    unsigned long result = 0;
    while (at < text.size() && HexDigitValue(text[at]) >= 0) {
        result = result * 16 + static_cast<unsigned long>(HexDigitValue(text[at]));
        if (result > limit) return false;
        ++at;
    }
    if (at == *position) return false;
    *position = at;
    *value = result;
    return true;
}

// "BB:DD.F" or "DDDD:BB:DD.F" at the start of a device line; false when the line is no device line.
bool ParseDeviceLine(std::string_view line, PciAddress* address, unsigned long* domain) {
    size_t at = 0;
    unsigned long first = 0;
    unsigned long bus = 0;
    unsigned long device = 0;
    unsigned long function = 0;
    // The first field may be a domain or a bus, so it gets the wider limit until the character
    // after the second field settles which it is.
    if (!ParseHexField(line, &at, 0xFFFF, &first) || at >= line.size() || line[at] != ':') return false;
    ++at;
    unsigned long second = 0;
    if (!ParseHexField(line, &at, 0xFF, &second)) return false;
    // A second colon means the long form. In "0000:00:1f.3" the fields are domain 0, bus 0, device
    // 1Fh, function 3. In "00:1f.3" a dot follows the second field, so the first was the bus and
    // the second the device, and both are checked again against their narrower limits.
    if (at < line.size() && line[at] == ':') {
        ++at;
        *domain = first;
        bus = second;
        if (!ParseHexField(line, &at, 0x1F, &device)) return false;
    } else {
        *domain = 0;
        if (first > 0xFF) return false;
        bus = first;
        device = second;
        if (device > 0x1F) return false;
    }
    if (at >= line.size() || line[at] != '.') return false;
    ++at;
    if (!ParseHexField(line, &at, 7, &function)) return false;
    // The address must end at a blank or at the end of the line, so text that merely starts like
    // an address is refused.
    if (at < line.size() && line[at] != ' ' && line[at] != '\t') return false;
    address->bus = static_cast<uint8_t>(bus);
    address->device = static_cast<uint8_t>(device);
    address->function = static_cast<uint8_t>(function);
    return true;
}

// "OO: xx xx ..." (up to 16 bytes); false when the line is not such a row.
struct Row {
    unsigned long offset = 0;
    size_t count = 0;
    uint8_t bytes[16] = {};
};

// Fills the row as it goes, so its contents mean something only when the result is true.
bool ParseRow(std::string_view line, Row* row) {
    size_t at = 0;
    if (!ParseHexField(line, &at, kExtendedSpaceSize - 1, &row->offset) || at >= line.size() ||
        line[at] != ':')
        return false;
    ++at;
    row->count = 0;
    while (at < line.size()) {
        if (line[at] == ' ' || line[at] == '\t' || line[at] == '\r') {
            ++at;
            continue;
        }
        const int high = HexDigitValue(line[at]);
        const int low = at + 1 < line.size() ? HexDigitValue(line[at + 1]) : -1;
        if (high < 0 || low < 0) return false;
        // Each byte must be exactly two digits followed by a blank or the end. This is what tells
        // a row from a device line: "00:1f.3" reads as offset 0 and byte 1Fh, but the dot after it
        // makes the parse fail.
        if (at + 2 < line.size() && line[at + 2] != ' ' && line[at + 2] != '\t' && line[at + 2] != '\r')
            return false;
        if (row->count == sizeof row->bytes) return false;  // more than 16 bytes
        row->bytes[row->count++] = static_cast<uint8_t>(high * 16 + low);
        at += 2;
    }
    // The offset need not be a multiple of 16, but the row must end within 4096 bytes: FF0h with
    // 16 bytes ends at exactly 4096 and passes, FF8h with 16 bytes ends at 4104 and fails.
    return row->count > 0 && row->offset + row->count <= kExtendedSpaceSize;
}

void Report(const std::string& problem) {
    std::fprintf(stderr, "tervox: machine profile: %s\n", problem.c_str());
}

// Lets a caller set the error code and return false in one statement; the code is dropped when the
// caller passed no place for it.
bool Fail(uint32_t* error, uint32_t code) {
    if (error != nullptr) *error = code;
    return false;
}

// Whether [offset, offset + length) lies inside a space of that size, and a buffer is there for it.
bool InsideSpace(uint32_t offset, uint32_t length, size_t space_size, const void* data) {
    // The sum is made in 64 bits, so an offset near FFFFFFFFh cannot wrap round to a small one. A
    // null buffer is accepted only for a length of 0.
    return (length == 0 || data != nullptr) && static_cast<uint64_t>(offset) + length <= space_size;
}

}  // namespace

std::vector<LspciFunction> ParseLspciText(const std::string& text, std::vector<std::string>* problems) {
    std::vector<LspciFunction> functions;
    int number = 0;
    bool skipping = false;  // inside a function of another domain, or after a bad device line
    // Captures the line counter by reference, so a message carries the number of the line being
    // read at the time of the call.
    auto problem = [&](const std::string& what) {
        if (problems != nullptr) problems->push_back("line " + std::to_string(number) + ": " + what);
    };
    Row row;
    for (size_t start = 0; start < text.size();) {
        // The last line may lack a newline; find then returns npos and the minimum turns it into
        // the end of the text.
        const size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line(text.data() + start, end - start);
        start = end + 1;
        // Counted before blank and indented lines are skipped, so the numbers match the lines of
        // the text.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        PciAddress address;
        unsigned long domain = 0;
        // The row test comes first and needs no knowledge of device lines, since it refuses them
        // by itself.
        if (ParseRow(line, &row)) {
            if (skipping) continue;
            if (functions.empty()) {
                problem("configuration bytes before any device line");
                continue;
            }
            std::vector<uint8_t>& space = functions.back().space;
            // A function starts with 256 bytes and grows once, straight to 4096, when a row
            // reaches further. The row at F0h ends at 256 and changes nothing; the row at 100h
            // ends at 272 and causes the growth.
            if (row.offset + row.count > space.size()) space.resize(kExtendedSpaceSize, 0);
            std::memcpy(space.data() + row.offset, row.bytes, row.count);
        } else if (ParseDeviceLine(line, &address, &domain)) {
            // Set afresh by every device line, so rows are taken again as soon as a function of
            // domain 0 follows a skipped one.
            skipping = domain != 0;
            if (skipping) {
                problem("domain " + std::to_string(domain) + " is not reached through the driver");
                continue;
            }
            // The first listing wins. Skipping also drops the rows of the repeated one, which
            // would otherwise be written into the last function in the list.
            for (const LspciFunction& earlier : functions) {
                if (earlier.address == address) {
                    problem("function listed twice; the later one is left out");
                    skipping = true;
                }
            }
            if (!skipping)
                functions.push_back(LspciFunction{address, std::vector<uint8_t>(kBaseSpaceSize, 0)});
        } else {
            problem("neither a device line nor a row of bytes");
        }
    }
    return functions;
}

std::shared_ptr<MachineHardware> MachineHardware::OfProfile() {
    // A local static is initialised once, even when several threads call at the same time, and
    // later calls share that instance. A null result is kept in the same way.
    static const std::shared_ptr<MachineHardware> hardware_of_this_process =
        []() -> std::shared_ptr<MachineHardware> {
        if (CurrentMachine().kind != MachineKind::Simulated) return nullptr;
        return FromSections(MachineProfileSection("pci"), MachineProfileSection("memory"),
                            MachineProfileSection("ports"));
    }();
    return hardware_of_this_process;
}

// A bad element is reported and passed over, so the result is a machine with whatever could be
// read, possibly an empty one, and not null.
std::shared_ptr<MachineHardware> MachineHardware::FromSections(const xmlNode* pci, const xmlNode* memory,
                                                               const xmlNode* ports) {
    auto hardware = std::make_shared<MachineHardware>();
    const std::string pci_file = AttributeText(pci, "file");
    if (!pci_file.empty()) {
        std::vector<uint8_t> text;
        const std::string path = ProfileFilePath(pci_file);
        if (path.empty() || !ReadWholeFile(path, &text)) {
            Report("the PCI file " + pci_file + " cannot be read");
        } else {
            std::vector<std::string> problems;
            // The parsed spaces are moved into the machine. Problems are reported after the loop,
            // and the functions that did parse are kept despite them.
            for (LspciFunction& function : ParseLspciText(std::string(text.begin(), text.end()), &problems))
                hardware->AddFunction(function.address, std::move(function.space));
            for (const std::string& problem : problems) Report(pci_file + ", " + problem);
        }
    }
    for (const xmlNode* region : ChildElements(memory, "region")) {
        uint64_t base = 0;
        const std::string file = AttributeText(region, "file");
        std::vector<uint8_t> bytes;
        const std::string path = ProfileFilePath(file);
        // The base is checked before the file is read. An empty file counts as unreadable, because
        // a region must hold at least one byte.
        if (!ParseProfileNumber(AttributeText(region, "base"), UINT64_MAX, &base)) {
            Report("a memory region without a valid base is left out");
        } else if (path.empty() || !ReadWholeFile(path, &bytes) || bytes.empty()) {
            Report("the memory file " + file + " cannot be read");
        } else if (base + bytes.size() < base || !hardware->AddMemory(base, std::move(bytes))) {
            Report("the memory region of " + file + " overlaps another one and is left out");
        }
    }
    for (const xmlNode* port : ChildElements(ports, "port")) {
        uint64_t address = 0;
        uint64_t size = 1;
        uint64_t value = 0;
        const std::string size_text = AttributeText(port, "size", "1");
        // The size is tested before the value is shifted by it, so the shift is 8 or 16 bits. A
        // value must fit its port: 1FFh with size 1 leaves 1 after the shift and is refused.
        if (!ParseProfileNumber(AttributeText(port, "address"), UINT64_MAX, &address) ||
            !ParseProfileNumber(size_text, UINT64_MAX, &size) ||
            !ParseProfileNumber(AttributeText(port, "value"), UINT64_MAX, &value) ||
            (size != 1 && size != 2 && size != 4) || address + size > 0x10000 ||
            (size < 4 && value >> (8 * size) != 0) || value > 0xFFFFFFFFu) {
            Report("a port with a bad address, size or value is left out");
            continue;
        }
        hardware->SetPort(static_cast<uint32_t>(address), static_cast<uint32_t>(size),
                          static_cast<uint32_t>(value));
    }
    return hardware;
}

void MachineHardware::AddFunction(const PciAddress& address, std::vector<uint8_t> space) {
    // Pads with zeros, or cuts, to one of the two sizes: 64 bytes become 256, and 300 become 4096.
    space.resize(space.size() > kBaseSpaceSize ? kExtendedSpaceSize : kBaseSpaceSize, 0);
    std::lock_guard<std::mutex> guard(lock_);
    // An address added before gets its space replaced.
    functions_[address] = std::move(space);
    if (address.device <= 31 && address.function <= 7) {
        const unsigned index = PresenceIndex(address.bus, address.device, address.function);
        // The bit is set only after the map holds the function, so a reader that sees the bit
        // finds the entry. Bus 0, device 1Fh, function 3 has index 0 + 248 + 3 = 251, which is bit
        // 59 of word 3.
        present_[index / 64].fetch_or(uint64_t{1} << (index % 64), std::memory_order_release);
    }
}

// Functions that parsed are added even when the result is false.
bool MachineHardware::AddLspciText(const std::string& text) {
    std::vector<std::string> problems;
    for (LspciFunction& function : ParseLspciText(text, &problems))
        AddFunction(function.address, std::move(function.space));
    return problems.empty();
}

bool MachineHardware::AddMemory(uint64_t base, std::vector<uint8_t> bytes) {
    // Refuses a region whose end wraps past the top of the 64-bit address range, which the overlap
    // test below relies on.
    if (bytes.empty() || base + bytes.size() < base) return false;
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& region : regions_) {
        // Both ranges leave out their end, so neighbours may touch: a region of 1000h bytes at
        // 1000h and another at 2000h do not overlap.
        if (base < region->base + region->bytes.size() && region->base < base + bytes.size()) return false;
    }
    auto region = std::make_unique<Region>();
    region->base = base;
    region->bytes = std::move(bytes);
    regions_.push_back(std::move(region));
    return true;
}

void MachineHardware::SetPort(uint32_t port, uint32_t size, uint32_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    // Splits the value into bytes, lowest first: 80000000h at port CF8h puts 0 in CF8h to CFAh and
    // 80h in CFBh. Nothing is written to the log, unlike WritePort. The size is not checked here,
    // so callers must pass 1, 2 or 4.
    for (uint32_t i = 0; i < size; ++i) ports_[port + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<PciAddress> MachineHardware::Functions() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<PciAddress> addresses;
    // The map's order makes the list sorted by bus, device and function, not by the order of
    // adding.
    for (const auto& function : functions_) addresses.push_back(function.first);
    return addresses;
}

std::vector<uint8_t> MachineHardware::ConfigSpace(const PciAddress& address) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = functions_.find(address);
    return found == functions_.end() ? std::vector<uint8_t>() : found->second;
}

std::vector<PortWrite> MachineHardware::PortWrites() const {
    std::lock_guard<std::mutex> guard(lock_);
    return port_writes_;
}

void MachineHardware::ClearPortWrites() {
    std::lock_guard<std::mutex> guard(lock_);
    port_writes_.clear();
}

int MachineHardware::Mappings() const {
    std::lock_guard<std::mutex> guard(lock_);
    int count = 0;
    // A view mapped twice counts twice.
    for (const auto& mapping : mappings_) count += static_cast<int>(mapping.second);
    return count;
}

bool MachineHardware::ReadConfig(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                                 uint32_t length, uint8_t* data, uint32_t* error) {
    if (device > 31 || function > 7) return Fail(error, kErrorInvalidParameter);
    // A scan asks for every address and most hold nothing: the presence bits say so without the lock.
    // A function that is not there has a space of all ones, as large as any function's.
    const unsigned index = PresenceIndex(bus, device, function);
    if ((present_[index / 64].load(std::memory_order_acquire) >> (index % 64) & 1) == 0) {
        if (!InsideSpace(offset, length, kExtendedSpaceSize, data))
            return Fail(error, kErrorInvalidParameter);
        if (length > 0) std::memset(data, 0xFF, length);
        return true;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // The lookup needs no test for a missing entry: the bit was set after the insertion and
    // functions are not removed.
    const std::vector<uint8_t>& space = functions_.find(PciAddress{bus, device, function})->second;
    // The limit is this function's own size, so offset 100h fails on a 256-byte space although the
    // same read of an absent function succeeds with ones.
    if (!InsideSpace(offset, length, space.size(), data)) return Fail(error, kErrorInvalidParameter);
    if (length > 0) std::memcpy(data, space.data() + offset, length);
    return true;
}

bool MachineHardware::WriteConfig(uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                                  uint32_t length, const uint8_t* data, uint32_t* error) {
    if (device > 31 || function > 7) return Fail(error, kErrorInvalidParameter);
    std::lock_guard<std::mutex> guard(lock_);
    auto found = functions_.find(PciAddress{bus, device, function});
    // A write to a function that is not there is checked against 4096 bytes, then succeeds and
    // changes nothing.
    const size_t space_size = found == functions_.end() ? kExtendedSpaceSize : found->second.size();
    if (!InsideSpace(offset, length, space_size, data)) return Fail(error, kErrorInvalidParameter);
    if (found != functions_.end() && length > 0) std::memcpy(found->second.data() + offset, data, length);
    return true;
}

bool MachineHardware::ReadPort(uint32_t port, uint32_t size, uint32_t* value, uint32_t* error) {
    // Calls the three-argument overload, which does the work and takes the lock; this one only
    // adds the error code.
    if (!ReadPort(port, size, value)) return Fail(error, kErrorInvalidParameter);
    return true;
}

bool MachineHardware::WritePort(uint32_t port, uint32_t size, uint32_t value, uint32_t* error) {
    if (!WritePort(port, size, value)) return Fail(error, kErrorInvalidParameter);
    return true;
}

bool MachineHardware::ReadPort(uint32_t port, uint32_t size, uint32_t* value) {
    // The port is tested by itself first, so adding the size cannot wrap for a port near
    // FFFFFFFFh. A four-byte read at FFFEh is refused because it would run past FFFFh.
    if ((size != 1 && size != 2 && size != 4) || port >= 0x10000 || port + size > 0x10000) return false;
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t result = 0;
    for (uint32_t i = 0; i < size; ++i) {
        auto found = ports_.find(port + i);
        // Each missing byte reads as FFh on its own: a two-byte read where only the lower port is
        // set, to 12h, gives FF12h.
        result |= static_cast<uint32_t>(found == ports_.end() ? 0xFF : found->second) << (8 * i);
    }
    *value = result;
    return true;
}

bool MachineHardware::WritePort(uint32_t port, uint32_t size, uint32_t value) {
    if ((size != 1 && size != 2 && size != 4) || port >= 0x10000 || port + size > 0x10000) return false;
    // Cuts the value to the port's width, so the log holds what was stored: 1FFh with size 1
    // becomes FFh. Size 4 is left out because shifting a 32-bit value by 32 is undefined.
    if (size < 4) value &= (1u << (8 * size)) - 1;
    std::lock_guard<std::mutex> guard(lock_);
    for (uint32_t i = 0; i < size; ++i) ports_[port + i] = static_cast<uint8_t>(value >> (8 * i));
    // One entry for each call whatever its size; the log grows until ClearPortWrites.
    port_writes_.push_back(PortWrite{port, size, value});
    return true;
}

// Call with lock_ held; it does not take the lock itself. The range must lie within a single
// region, so one that crosses two adjoining regions is not found.
MachineHardware::Region* MachineHardware::RegionOf(uint64_t address, uint64_t length) {
    for (const auto& region : regions_) {
        // Compares by subtraction so that no sum can overflow; the length test before it keeps the
        // last difference from going below zero. With 10000h bytes at F0000h, 20h bytes at FFFF0h
        // fail, since FFF0h is more than FFE0h.
        if (address >= region->base && length <= region->bytes.size() &&
            address - region->base <= region->bytes.size() - length)
            return region.get();
    }
    return nullptr;
}

bool MachineHardware::ReadPhysical(uint64_t address, uint32_t length, uint8_t* data, uint32_t* error) {
    // CopyPhysical takes lock_, which is not recursive, so this method must not hold it.
    if (!CopyPhysical(address, data, length)) return Fail(error, kErrorInvalidParameter);
    return true;
}

bool MachineHardware::WritePhysical(uint64_t address, uint32_t length, const uint8_t* data, uint32_t* error) {
    std::lock_guard<std::mutex> guard(lock_);
    // The whole range is checked before the copy, so a refused write changes no byte.
    Region* region = RegionOf(address, length);
    if (region == nullptr) return Fail(error, kErrorInvalidParameter);
    std::memcpy(region->bytes.data() + (address - region->base), data, length);
    return true;
}

bool MachineHardware::CopyPhysical(uint64_t address, void* destination, uint32_t length) {
    std::lock_guard<std::mutex> guard(lock_);
    Region* region = RegionOf(address, length);
    if (region == nullptr || destination == nullptr) return false;
    std::memcpy(destination, region->bytes.data() + (address - region->base), length);
    return true;
}

bool MachineHardware::MapPhysical(uint64_t address, uint64_t length, void** mapped, uint32_t* error) {
    std::lock_guard<std::mutex> guard(lock_);
    Region* region = RegionOf(address, length);
    if (region == nullptr) return Fail(error, kErrorInvalidParameter);
    // The view is the machine's own memory, as a real mapping is: writes through it stay.
    *mapped = region->bytes.data() + (address - region->base);
    // Views are counted by their start pointer, so two maps of the same address share one entry
    // and need two unmaps.
    mappings_[*mapped] += 1;
    return true;
}

bool MachineHardware::UnmapPhysical(void* mapped, uint64_t, uint32_t* error) {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the exact pointer MapPhysical returned is found, not one inside the view. The length is
    // ignored, and an unmap beyond the number of maps fails because the entry is erased at zero.
    auto found = mappings_.find(mapped);
    if (found == mappings_.end()) return Fail(error, kErrorInvalidParameter);
    if (--found->second == 0) mappings_.erase(found);
    return true;
}

}  // namespace os::sim
