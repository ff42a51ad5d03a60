// The FRU image walk: size and header checks, the four areas, the multi-record list.
#include "management/varnfruparser.h"

#include <algorithm>
#include <iterator>

#include "common/log.h"

namespace {

// Indexed by FruStatusCode, so the order must match the enum: codes 0 to 14 for these 15 texts. A
// new status needs its message at the same position.
constexpr const char* kFruStatusMessages[] = {
    "FRU EEPROM parsed OK...",
    "Invalid FRU EEPROM sized passed check FRU_MAX_SIZE",
    "Failed to get a valid EEPROM header!",
    "Internal code error determining section or multi-record type",
    "FRU Internal section header revision check failure. Expecting 0x01",
    "FRU Chassis section header revision check failure. Expecting 0x01",
    "FRU Board section header revision check failure. Expecting 0x01",
    "FRU Product section header revision check failure. Expecting 0x01",
    "MultiRecord type needs to be added to parsing code",
    "MultiRecord subtype needs to be added to parsing code",
    "Internal error accessing Header indexing",
    "Internal error indexing EEPROM buffer",
    "FRU EEPROM Checksum Error",
    "Area length to request is invalid!",
    "Unknown Error",
};

// The store holds what one EEPROM can.
constexpr size_t kFruStoreSize = kFruMaxImageSize;
// A list longer than this is taken as a loop in a damaged image.
constexpr int kFruMaxRecords = 32;
// The longest record data the parser takes.
constexpr uint8_t kFruMaxRecordLength = 250;
constexpr uint8_t kFruEndOfListBit = 0x80;

// Power supply information, DC output, DC load, and the maker's own records.
bool IsDecodedRecordType(uint8_t type) {
    return type == 0xD0 || type == 0x00 || type == 0x01 || type == 0x02;
}

}  // namespace

// The status is unsigned, so one comparison covers every value outside the table.
const char* FruStatusMessage(FruStatus status) {
    return status < std::size(kFruStatusMessages) ? kFruStatusMessages[status] : "Unknown\n";
}

// Only a bad size or header stops the parse. A failing area is skipped, and its error stays in the
// status, which these steps do not set back to OK; the last error is therefore what remains.
XmlObject VarnFruParser::ParseFru(const uint8_t* image, uint32_t length, uint32_t section, bool device_root) {
    if (image == nullptr || length < kFruHeaderSize || length > kFruMaxImageSize) {
        status_ = kFruBadImageSize;
        return ReadFailureDocument();
    }
    const FruBytes bytes(image, length);
    if (!ParseArea(CopyFruBytes(bytes, 0, kFruHeaderSize), kFruSectionHeader, nullptr)) {
        LogMessage("Failed to get a valid EEPROM header!\n");
        return HeaderErrorDocument(image, length);
    }
    // Dereferencing is valid because ParseArea fills header_ whenever it accepts a header.
    const std::array<uint8_t, kFruHeaderSize> header = *header_;
    for (uint32_t area = kFruSectionInternalUse; area <= kFruSectionProduct; ++area) {
        // An offset byte of 0 means that the image has no such area. The result is ignored so that
        // one damaged area does not cost the others.
        if (header[area] != 0) ReadArea(bytes, area, header[area]);
    }
    XmlObject records;
    if (header[kFruSectionRecordHeader] != 0) {
        // Offsets count 8-byte units, so a header byte of 20h puts the first record at byte 256.
        multi_record_position_ = header[kFruSectionRecordHeader] * kFruOffsetUnit;
        for (int i = 0; i < kFruMaxRecords; ++i) {
            uint8_t subtype = 0;
            const bool more = ReadMultiRecord(bytes, &subtype);
            // Done before the loop may end, because the last record also answers false. It must
            // follow each record directly, since SectionXml numbers the 30h ports on from a
            // running counter.
            if (subtype == kFruMezzPortSubtype || subtype == kFruWwidSubtype)
                records.AddChild(SectionXml(kFruSectionRecordHeader, subtype));
            if (!more) break;
        }
    }
    if (section >= kFruSectionInternalUse && section <= kFruSectionRecordHeader)
        return MultiRecordDocument(records);
    return WholeDocument(image, length, device_root, records);
}

// Success also empties the store and begins it anew with this header. ParseFru repeats the check,
// so calling this first is harmless.
bool VarnFruParser::ValidateHeader(const uint8_t* image, uint32_t length) {
    if (image == nullptr || length < kFruHeaderSize || length > kFruMaxImageSize) return false;
    return ParseArea(CopyFruBytes(FruBytes(image, length), 0, kFruHeaderSize), kFruSectionHeader, nullptr);
}

// For offset bytes 01, 00, 0A, 13 and 20 (hex) the largest is 20h, so the index is 5 and the
// answer 32 x 8 = 256.
uint32_t VarnFruParser::FindLastArea(const uint8_t* header, uint8_t* index) {
    if (index != nullptr) *index = 1;
    if (header == nullptr) {
        status_ = kFruBadAreaLength;
        return 0;
    }
    uint8_t last = header[1];
    uint8_t at = 1;
    for (uint8_t area = 2; area <= kFruSectionRecordHeader; ++area) {
        // Bytes from 80h up would start at 1024 or later, beyond the largest image accepted.
        if (header[area] < 0x80 && header[area] > last) {
            last = header[area];
            at = area;
        }
    }
    if (index != nullptr) *index = at;
    const uint32_t offset = last * kFruOffsetUnit;
    if (offset == 0 || offset > kFruMaxImageSize) {
        status_ = kFruBadAreaLength;
        return 0;
    }
    return offset;
}

// The common path of every part: checksum, version, storing, then decoding. Parts that fail the
// first two tests never reach the store.
bool VarnFruParser::ParseArea(const std::vector<uint8_t>& bytes, uint32_t section, uint8_t* subtype) {
    if (section > kFruSectionRecordData) {
        status_ = kFruBadSection;
        return false;
    }
    const FruBytes area(bytes);
    // The internal-use area carries no checksum of its own, and a record's data is tested against
    // the record checksum of its header.
    if (section != kFruSectionInternalUse && section != kFruSectionRecordData && area.Sum() != 0) {
        status_ = kFruChecksumError;
        return false;
    }
    const uint8_t version = area.Byte(0);
    switch (section) {
        case kFruSectionHeader:
            if (version != 0x01) {
                status_ = kFruBadHeader;
                LogMessage("Invalid header\n");
                // A header of the wrong version also drops any header accepted before, so its
                // offsets cannot be used by mistake.
                header_.reset();
                return false;
            }
            // An accepted header starts a new image, so the store is emptied before the header
            // goes in as its first bytes.
            store_.clear();
            record_header_in_store_.reset();
            header_.emplace();
            std::copy(bytes.begin(), bytes.begin() + kFruHeaderSize, header_->begin());
            StoreArea(bytes);
            return true;
        case kFruSectionInternalUse:
            if (version != 0x00 && version != 0x01) {
                status_ = kFruBadInternalUseVersion;
                return false;
            }
            StoreArea(bytes);
            return true;
        case kFruSectionChassis:
        case kFruSectionBoard:
        case kFruSectionProduct:
            if (version != 0x01) {
                status_ = section == kFruSectionChassis ? kFruBadChassisVersion
                          : section == kFruSectionBoard ? kFruBadBoardVersion
                                                        : kFruBadProductVersion;
                return false;
            }
            // The result is not tested: when the store is full the status records it, but the
            // fields are still decoded.
            StoreArea(bytes);
            if (section == kFruSectionChassis) ParseChassisArea(area);
            if (section == kFruSectionBoard) ParseBoardArea(area);
            if (section == kFruSectionProduct) ParseProductArea(area);
            return true;
        case kFruSectionRecordHeader: {
            // Taken before storing, as the size then is the index at which the record header will
            // begin.
            const size_t place = store_.size();
            if (!StoreArea(bytes)) return false;
            record_header_in_store_ = place;
            return true;
        }
        default: {
            // Decoding goes on even when the store is full, so the subtype is still reported; the
            // false result then ends the record list.
            const bool stored = StoreArea(bytes);
            const uint8_t found = ParseMultiRecordData(area);
            if (subtype != nullptr) *subtype = found;
            return stored;
        }
    }
}

bool VarnFruParser::ReadArea(const FruBytes& image, uint32_t section, uint8_t offset) {
    // An offset byte of 0Ah gives start 80, and a length byte of 9 at byte 81 gives 72 bytes.
    const size_t start = static_cast<size_t>(offset) * kFruOffsetUnit;
    // Areas run up to 255 x 8 bytes; the internal-use area has no length byte and runs up to the
    // area after it.
    const size_t length = section == kFruSectionInternalUse
                              ? InternalUseExtent(image, start)
                              : static_cast<size_t>(image.Byte(start + 1)) * kFruOffsetUnit;
    return ParseArea(CopyFruBytes(image, start, length), section, nullptr);
}

// Takes the nearest area start after this one, or the image's end if there is none. With the area
// at 8, the board at 80 and 256 bytes in all, the extent is 72. Absent areas have offset 0 and
// never count. Needs an accepted header.
size_t VarnFruParser::InternalUseExtent(const FruBytes& image, size_t start) const {
    size_t end = image.Length();
    for (uint32_t area = kFruSectionInternalUse; area <= kFruSectionRecordHeader; ++area) {
        const size_t offset = static_cast<size_t>((*header_)[area]) * kFruOffsetUnit;
        if (offset > start && offset < end) end = offset;
    }
    // A start at or past the image's end gives 0 instead of a wrapped unsigned difference.
    return end > start ? end - start : 0;
}

// Takes a part whole or not at all: with 1000 bytes held, 24 more fit and 25 are refused.
bool VarnFruParser::StoreArea(const std::vector<uint8_t>& bytes) {
    if (store_.size() + bytes.size() > kFruStoreSize) {
        status_ = kFruStoreFull;
        return false;
    }
    store_.insert(store_.end(), bytes.begin(), bytes.end());
    return true;
}

bool VarnFruParser::ReadMultiRecord(const FruBytes& image, uint8_t* subtype) {
    *subtype = 0;
    const size_t at = multi_record_position_;
    // A header cut off by the image's end closes the list without setting a status.
    if (image.CountInside(at, kFruRecordHeaderSize) < kFruRecordHeaderSize) return false;
    const std::vector<uint8_t> header = CopyFruBytes(image, at, kFruRecordHeaderSize);
    const uint8_t type = header[0];
    const uint8_t length = header[2];
    if (length == 0) return false;
    if (!IsDecodedRecordType(type)) {
        status_ = kFruUnknownRecordType;
        return false;
    }
    // A header that fails its checksum ends the list, because the way to the next record depends
    // on its length byte.
    if (!ParseArea(header, kFruSectionRecordHeader, nullptr)) return false;
    if (length > kFruMaxRecordLength) return false;
    const std::vector<uint8_t> data = CopyFruBytes(image, at + kFruRecordHeaderSize, length);
    // Moved on before the data is checked, so that the next call starts behind this record even if
    // its data proves bad.
    multi_record_position_ = at + kFruRecordHeaderSize + length;
    const bool last = (header[1] & kFruEndOfListBit) != 0;
    // A record that fails its checksum is passed over; its header still says where the next one is.
    if (static_cast<uint8_t>(FruBytes(data).Sum() + header[3]) != 0) {
        status_ = kFruChecksumError;
        // The subtype is still 0 at this point, so ParseFru adds nothing to the document for the
        // skipped record.
        return !last;
    }
    // ParseArea stands first so that the last record is decoded too before the end-of-list bit
    // stops the walk.
    return ParseArea(data, kFruSectionRecordData, subtype) && !last;
}
