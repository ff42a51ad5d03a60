// The maker's multi-records: the mezzanine port record (subtype 30h) and the world wide identifier
// record (subtype 32h), which give the addresses of a mezzanine card's ports.
#include <algorithm>

#include "common/log.h"
#include "management/varnfruparser.h"

namespace {

// Record data offsets of the mezzanine port record.
constexpr size_t kPortPresentAt = 11;
constexpr size_t kPortTestAt = 29;
constexpr size_t kSharedPortTestAt = 32;
constexpr size_t kDescriptorCountAt = 47;
constexpr size_t kDescriptorsAt = 48;
constexpr uint8_t kMaxDescriptors = 80;
// Eight address bytes fill it exactly.
constexpr size_t kPortAddressRoom = 24;

// Data offset of the world wide identifier record's first length byte.
constexpr size_t kWwidCountAt = 6;

// Descriptor entry types, the high nibble of an entry's first byte.
bool IsTextDescriptor(uint8_t type) { return (type >= 1 && type <= 8) || type == 15; }

}  // namespace

uint8_t VarnFruParser::ParseMultiRecordData(const FruBytes& record) {
    if (!record_header_in_store_) {
        status_ = kFruNoRecordHeader;
        return 0;
    }
    // The maker's records: a three-byte manufacturer identifier, then the subtype.
    const uint8_t subtype = record.Byte(3);
    switch (subtype) {
        case 0x02:
            LogMessage("Parsing the MREC subtype 0x02\n");
            break;
        case kFruMezzPortSubtype:
            LogMessage("Parsing the MREC subtype 0x30\n");
            ParseMezzPortRecord(record);
            break;
        case 0x31:
            LogMessage("Parsing the MREC subtype 0x31\n");
            break;
        case kFruWwidSubtype:
            LogMessage("Parsing the MREC subtype 0x32\n");
            ParseWwidRecord(record);
            break;
        default:
            LogMessage("Parsing the MREC subtype: 0X%x and ignoring......\n", subtype);
            break;
    }
    return subtype;
}

void VarnFruParser::ParseMezzPortRecord(const FruBytes& record) {
    for (size_t port = 0; port < ports_.size(); ++port) {
        ports_[port].present = record.Byte(kPortPresentAt + port) != 0;
        ports_[port].address_test = record.Byte(kPortTestAt + 2 * port);
        ports_[port].address.clear();
    }
    const uint8_t count = record.Byte(kDescriptorCountAt);
    if (count == 0 || count > kMaxDescriptors || !DescriptorsAreKnown(record, count)) return;
    FillPortAddresses(record, FindAddressBlock(record, count));
    // The second port of a pair that the record gives no address of its own shares its partner's.
    if (ports_[4].present && ports_[4].address.empty()) ports_[4].address = ports_[3].address;
    if (ports_[2].present && ports_[2].address.empty()) ports_[2].address = ports_[1].address;
}

bool VarnFruParser::DescriptorsAreKnown(const FruBytes& record, uint8_t count) const {
    size_t at = kDescriptorsAt;
    for (uint8_t entry = 0; entry < count; ++entry) {
        // Entries the record does not hold abandon it.
        if (!record.Holds(at)) return false;
        const uint8_t type = record.Byte(at) >> 4;
        if (type == 0) {
            at += 2;
        } else if (IsTextDescriptor(type)) {
            for (++at; record.Holds(at) && record.Byte(at) != 0;) ++at;
            ++at;
        } else {
            return false;
        }
    }
    return true;
}

size_t VarnFruParser::FindAddressBlock(const FruBytes& record, uint8_t count) const {
    size_t at = kDescriptorsAt;
    for (uint8_t entry = 0; entry < count; ++entry) {
        for (++at; record.Holds(at) && record.Byte(at) != 0;) ++at;
        if (record.Holds(at)) ++at;
    }
    return at;
}

void VarnFruParser::FillPortAddresses(const FruBytes& record, size_t block) {
    const uint8_t width = record.Byte(block);
    const uint8_t shared_test = record.Byte(kSharedPortTestAt);
    size_t at = block + 1;
    for (MezzPortEntry& port : ports_) {
        if (!port.present || (port.address_test == 0 && shared_test == 0)) continue;
        if (!record.Holds(at)) break;
        port.address = JoinHexBytes(record, at, record.CountInside(at, width));
        if (port.address.size() >= kPortAddressRoom) port.address.resize(kPortAddressRoom - 1);
        at += width;
    }
}

void VarnFruParser::ParseWwidRecord(const FruBytes& record) {
    LogMessage("Multi Record info Length = %x\n", static_cast<unsigned int>(record.Length()));
    for (size_t i = 0; i < record.Length(); ++i) {
        LogMessage("  %02x  ", record.Byte(i));
        if ((i + 1) % 11 == 0) LogMessage("\n");
    }
    LogMessage("\n");
    // A length-prefixed part after 2a + 7 bytes, then two address lists.
    const size_t skipped = 2 * static_cast<size_t>(record.Byte(kWwidCountAt)) + 7;
    const size_t first_list = skipped + record.Byte(skipped) + 1;
    TakeAddressList(record, TakeAddressList(record, first_list));
}

size_t VarnFruParser::TakeAddressList(const FruBytes& record, size_t at) {
    const uint8_t count = record.Byte(at);
    if (count == 0) return at + 1;
    record_addresses_ = true;
    const uint8_t size = record.Byte(at + 1);
    const size_t first = at + 2;
    // Only the addresses that lie wholly inside the record are taken.
    const size_t inside = size == 0 ? count : record.CountInside(first, count * size) / size;
    for (size_t i = 0; i < std::min<size_t>(count, inside); ++i)
        addresses_.push_back(JoinHexBytes(record, first + i * size, size));
    return first + static_cast<size_t>(count) * size;
}

std::string VarnFruParser::JoinHexBytes(const FruBytes& bytes, size_t start, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) text += ':';
        text += FormatString("%2.2x", bytes.Byte(start + i));
    }
    return text;
}
