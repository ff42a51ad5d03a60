// TobbinInterface's BIOS pass-through (the asset tag, through the BIOS's branded feature) and the
// platform-definition table commands.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "common/log.h"
#include "common/settings.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "management/tobbininterface.h"
#include "smbios/smbiosdocument.h"

namespace {

// These paths address one SMBIOS structure type, and each ends in an attribute, so what
// SmbiosFlagSupported receives is text and not a number or a bool.
constexpr const char* kDovraPath = "structure[@type='219']/property[@name='dovra']/@value";
constexpr const char* kUefiBootOnlyPath = "structure[@type='219']/property[@name='UEFIBootOnly']/@value";
constexpr const char* kBothBootModesPath =
    "structure[@type='219']/property[@name='bothUEFILegacyBoot']/@value";

// Both record walks share this limit. It counts repeats after a first failure, so one step is
// tried at most six times, and a successful exchange restores the full allowance.
constexpr int kWalkRetries = 5;
// The table walk uses the first four bytes of a record: type in byte 0, length in byte 1 and the
// record ID in bytes 2 and 3. A probe must not be shorter than that.
constexpr uint32_t kRecordProbeBytes = 32;
// Whatever the table's header says, a walk reads no more records than this: a firmware that never
// answers an end record would otherwise be asked at rising offsets for ever.
constexpr uint32_t kMostTableRecords = 1024;

// Compares the property with the translated word rather than the bare English one, so the flag
// counts as set only while the SMBIOS document and Translate use the same language. Any other text
// gives false.
bool SmbiosFlagSupported(const char* path) {
    XmlObject smbios = GetSmbiosXml();
    return smbios.GetNodeValue(path, "???") == Translate("Supported");
}

// Gives nullptr for a code without a text of its own. BiosReplySucceeded relies on that to log the
// raw number instead, so a new default text here would hide unknown codes.
const char* BiosErrorText(uint32_t error) {
    switch (error) {
        case pktl_bios::kNotOffered:
            return "BIOS does NOT support Dovra\n";
        case pktl_bios::kSmiNotInitialized:
            return "SMI Not Initialized\n";
        case pktl_bios::kInvalidDataStructure:
            return "Invalid Data Structure\n";
        case pktl_bios::kBiosTimeout:
            return "BIOS Interface Timeout\n";
        default:
            return nullptr;
    }
}

// A template because the asset-tag and lock commands use different packet types that share the
// signature, the fixed words and the function field. Callers add their own payload, the tag or the
// lock value, afterwards.
template <typename Request>
void FillBiosRequest(Request& request, uint32_t function) {
    const std::string& signature = settings::DovraSignature();
    // The setting must hold at least kDovraSignatureLength bytes, since the count comes from the
    // constant and not from the string's size.
    request.SetBytes(pktl_bios::kSignature, signature.data(), settings::kDovraSignatureLength);
    for (const pktl_bios::Word& word : pktl_bios::kRequestWords) request.SetU32(word.offset, word.value);
    // Written after the fixed words, so the function code stands even if one of them were to cover
    // the same offset.
    request.SetU32(pktl_bios::kFunction, function);
}

// Steps 3 to 6 of every asset-tag command, on the exchange's status and reply.
template <typename Request, typename Reply>
bool BiosReplySucceeded(uint32_t status, const Request& request, const Reply& reply, bool text_form) {
    // A failed exchange ends the command before any BIOS result field is read. The sequence
    // numbers are compared only to add a hint to the log; they do not change the result.
    if (status != os::kMrvciSuccess) {
        LogMessage(" TobbinInterface::ReadAssetTagThrough_Dovra, error in SendPKTLPacket!\n");
        if (reply.Sequence() != request.Sequence()) LogMessage("Sequence mismatch!");
        return false;
    }
    const uint32_t error = reply.U32(kPktlReplyError);
    LogMessage(
        "Dovra reply: command %04x, error %08x, FeatureSupported %u, RevisionSupported %u, "
        "FunctionSupported %u, FunctionRevisionSupported %u, FunctionSuccessful %u\n",
        reply.Command(), error, reply.U32(pktl_bios::kFeatureSupported),
        reply.U32(pktl_bios::kRevisionSupported), reply.U32(pktl_bios::kFunctionSupported),
        reply.U32(pktl_bios::kFunctionRevisionSupported), reply.U32(pktl_bios::kFunctionSuccessful));
    // The flag tells which layout the reply has: the write and read commands pass true and get the
    // tag logged, while the lock command passes false and gets a number.
    if (text_form) {
        LogMessage("Dovra asset tag: %s\n", reply.Text(pktl_bios::kReplyTag, pktl_bios::kTagWidth).c_str());
    } else {
        LogMessage("Dovra lock state: %u\n", reply.U32(pktl_bios::kLockState));
    }
    // The error code is judged before the flags, so a reply carrying both an error and favourable
    // flags still fails.
    if (error != 0) {
        const char* text = BiosErrorText(error);
        if (text != nullptr) {
            LogMessage("%s", text);
        } else {
            LogMessage("Dovra unknown error %08x\n", error);
        }
        return false;
    }
    // An error code of 0 is not enough: feature, function and success must each be exactly 1. The
    // two revision flags are logged above but have no say in the result.
    return reply.U32(pktl_bios::kFeatureSupported) == 1 && reply.U32(pktl_bios::kFunctionSupported) == 1 &&
           reply.U32(pktl_bios::kFunctionSuccessful) == 1;
}

}  // namespace

bool TobbinInterface::IsDovraSupported() { return SmbiosFlagSupported(kDovraPath); }

// Either property will do, because a BIOS that boots UEFI only and one that boots both ways both
// qualify. The second lookup is made only when the first fails.
bool TobbinInterface::IsUefiBootSupported() {
    return SmbiosFlagSupported(kUefiBootOnlyPath) || SmbiosFlagSupported(kBothBootModesPath);
}

// The common gate of the write, read and lock commands, called before any packet is built. Both
// conditions must hold; the command name serves the log line alone.
bool TobbinInterface::AssetTagCommandAllowed(const char* command) {
    if (IsDovraSupported() && IsUefiBootSupported()) return true;
    LogMessage("TobbinInterface::%s, the BIOS announces no Dovra or no UEFI boot\n", command);
    return false;
}

// Checks support first, then the length, and sends only when both pass, so a refused tag never
// reaches the firmware. With a 36-byte field, 35 characters pass and 36 are refused.
bool TobbinInterface::WriteAssetTagThrough_Dovra(const std::string& asset_tag) {
    if (!AssetTagCommandAllowed("WriteAssetTagThrough_Dovra")) return false;
    // The field holds 35 characters and the terminator; a longer tag would be written cut.
    if (asset_tag.size() >= pktl_bios::kTagWidth) {
        LogMessage(
            "TobbinInterface::WriteAssetTagThrough_Dovra, an asset tag of %zu characters does not fit\n",
            asset_tag.size());
        return false;
    }
    // The cast keeps the low 16 bits of the random number as the sequence, which
    // BiosReplySucceeded compares with the reply's when the exchange fails.
    PktlBiosPassThroughRequest request(kPktlBiosPassThroughCommand, static_cast<uint16_t>(std::rand()));
    FillBiosRequest(request, pktl_bios::kWriteAssetTag);
    request.SetText(pktl_bios::kTag, pktl_bios::kTagWidth, asset_tag);
    PktlBiosPassThroughReply reply;
    const uint32_t status = SendPKTLPacket(reply, request);
    return BiosReplySucceeded(status, request, reply, true);
}

// The caller learns only whether the read succeeded. The tag itself goes to the log inside
// BiosReplySucceeded and is not handed back.
bool TobbinInterface::ReadAssetTagThrough_Dovra() {
    if (!AssetTagCommandAllowed("ReadAssetTagThrough_Dovra")) return false;
    PktlBiosPassThroughRequest request(kPktlBiosPassThroughCommand, static_cast<uint16_t>(std::rand()));
    FillBiosRequest(request, pktl_bios::kReadAssetTag);
    PktlBiosPassThroughReply reply;
    const uint32_t status = SendPKTLPacket(reply, request);
    return BiosReplySucceeded(status, request, reply, true);
}

// Follows the same path as the tag commands but with the lock packet types, whose payload is a
// number. The lock value is passed on as given, with no range check.
bool TobbinInterface::LockAssetTagThrough_Dovra(uint32_t lock_value) {
    if (!AssetTagCommandAllowed("LockAssetTagThrough_Dovra")) return false;
    PktlBiosPassThroughLockRequest request(kPktlBiosPassThroughCommand, static_cast<uint16_t>(std::rand()));
    FillBiosRequest(request, pktl_bios::kLockAssetTag);
    request.SetU32(pktl_bios::kLockValue, lock_value);
    PktlBiosPassThroughLockReply reply;
    const uint32_t status = SendPKTLPacket(reply, request);
    return BiosReplySucceeded(status, request, reply, false);
}

// The platform-definition table.

namespace {

// A zero-filled request of the sub-command; the exchange sets the sequence.
PktlPlatDefRequest PlatDefRequest(uint16_t sub_command) {
    PktlPlatDefRequest request(kPktlPlatDefCommand, 0);
    request.SetU16(pktl_platdef::kSubCommand, sub_command);
    return request;
}

// Both numbers are in bytes, with the offset counted from the start of the table. The header read
// uses offset 0, and the table walk moves the offset from record to record.
PktlPlatDefRequest TableReadRequest(uint32_t offset, uint32_t length) {
    PktlPlatDefRequest request = PlatDefRequest(pktl_platdef::kReadTable);
    request.SetU32(pktl_platdef::kLength, length);
    request.SetU32(pktl_platdef::kOffset, offset);
    return request;
}

// Builds a packet with a single patch entry: record ID at +0, offset field at +2 and two payload
// bytes at +4 and +5. What the payload means depends on whether the offset field carries
// kPatchValueForm.
PktlPlatDefRequest PatchRequest(uint16_t record_id, uint16_t offset_field, uint8_t first, uint8_t second) {
    PktlPlatDefRequest request = PlatDefRequest(pktl_platdef::kPatchRecord);
    request.SetU32(pktl_platdef::kLength, pktl_platdef::kPatchBytes);
    request.SetU16(pktl_platdef::kPatchCount, 1);
    request.SetU16(pktl_platdef::kPatches, record_id);
    request.SetU16(pktl_platdef::kPatches + 2, offset_field);
    request.SetU8(pktl_platdef::kPatches + 4, first);
    request.SetU8(pktl_platdef::kPatches + 5, second);
    return request;
}

// The entries of a walk reply that lie inside the reply: a count beyond it is firmware's slip.
size_t EntriesInReply(const PktlPlatDefReply& reply) {
    // The size field comes from the firmware, so it is capped at the packet's real size before
    // anything is derived from it.
    const size_t length = std::min<size_t>(reply.SizeField(), PktlPlatDefReply::kBytes);
    // The comparison comes first because the subtraction is unsigned and would wrap for a reply
    // shorter than its fixed part. The division drops a partial entry: room for two entries and
    // one byte counts as 2.
    const size_t room =
        length > pktl_platdef::kData ? (length - pktl_platdef::kData) / pktl_platdef::kEntryBytes : 0;
    const size_t count = reply.U16(pktl_platdef::kRecordCount);
    if (count > room)
        LogMessage(
            "TobbinInterface::GetAPMLDeviceRecordIDByTypeAlt, %zu records announced, %zu in the reply\n",
            count, room);
    return std::min(count, room);
}

}  // namespace

// Every platform-definition command goes through here. The reply is replaced and its size field
// set before sending, so nothing from an earlier use survives. Note that SendVentraPacket takes
// the request first, whereas SendPKTLPacket takes the reply first.
bool TobbinInterface::ExchangePlatDef(PktlPlatDefRequest& request, PktlPlatDefReply& reply) {
    reply = PktlPlatDefReply();
    reply.SetSizeField(static_cast<uint16_t>(PktlPlatDefReply::kBytes));
    const uint32_t status = SendVentraPacket(request, reply);
    const uint32_t error = reply.U32(kPktlReplyError);
    // Transport status and firmware error are separate results, and both must be clear before a
    // caller may read the reply's data.
    if (status == os::kMrvciSuccess && error == 0) return true;
    LogMessage("TobbinInterface platform definition, sub-command %u failed, status = %u, error = %u\n",
               request.U16(pktl_platdef::kSubCommand), status, error);
    return false;
}

// Reads the header as the first bytes of the table. The caller's array is written only on success,
// so after false it still holds what it held before.
bool TobbinInterface::GetAPMLPlatDefTableData(std::array<uint8_t, pktl_platdef::kTableHeaderBytes>& header) {
    PktlPlatDefRequest request = TableReadRequest(0, pktl_platdef::kTableHeaderBytes);
    PktlPlatDefReply reply;
    if (!ExchangePlatDef(request, reply)) return false;
    reply.CopyBytes(pktl_platdef::kData, header.data(), header.size());
    return true;
}

// Steps through the table by each record's own length and collects the IDs of matching records.
// True means that the end record was reached; after false the list may still hold the IDs found up
// to that point.
bool TobbinInterface::GetAPMLDeviceRecordIDByType(uint8_t device_type, std::vector<uint16_t>& record_ids) {
    record_ids.clear();
    std::array<uint8_t, pktl_platdef::kTableHeaderBytes> header{};
    if (!GetAPMLPlatDefTableData(header)) {
        LogMessage("TobbinInterface::GetAPMLDeviceRecordIDByType, the table header could not be read\n");
        return false;
    }
    // The packet is never sent; it only lends its typed accessors to read fields from the raw
    // header bytes.
    PktlPacket<pktl_platdef::kTableHeaderBytes> table;
    table.SetBytes(0, header.data(), header.size());
    const uint32_t announced_records = table.U32(pktl_platdef::kTableRecordCount);
    const uint32_t announced_bytes = table.U32(pktl_platdef::kTotalSize);
    LogMessage("Platform definition table version %u.%u, %u records, %u bytes\n",
               table.U8(pktl_platdef::kMajorVersion), table.U8(pktl_platdef::kMinorVersion),
               announced_records, announced_bytes);
    // The header counts every record of the table, itself and the end record included, and their
    // bytes; a header that gives 0 bounds nothing.
    uint32_t most_records = kMostTableRecords;
    // The header can lower the limit but not raise it: 40 announced records give 40, while 0 or
    // 5000 leave it at 1024.
    if (announced_records != 0 && announced_records < most_records) most_records = announced_records;

    uint32_t offset = 0;
    uint32_t records = 0;
    int retries = kWalkRetries;
    bool result = true;
    while (true) {
        // Tested before each read, so an end record that is the last one announced is still
        // reached: with 40 records the 40th is read while the count stands at 39.
        if (records == most_records || (announced_bytes != 0 && offset >= announced_bytes)) {
            LogMessage(
                "TobbinInterface::GetAPMLDeviceRecordIDByType, no end record within %u records and %u bytes "
                "(record %u at offset %u)\n",
                most_records, announced_bytes, records + 1, offset);
            result = false;
            break;
        }
        PktlPlatDefRequest request = TableReadRequest(offset, kRecordProbeBytes);
        PktlPlatDefReply reply;
        if (!ExchangePlatDef(request, reply)) {
            // Repeats the same offset, as neither the offset nor the record count has moved yet.
            if (retries-- > 0) continue;
            result = false;
            break;
        }
        retries = kWalkRetries;
        ++records;
        const uint8_t type = reply.U8(pktl_platdef::kData);
        // The match comes before the end test, so asking for the end-of-table type returns the end
        // record's own ID.
        if (type == device_type) record_ids.push_back(reply.U16(pktl_platdef::kData + 2));
        if (type == pktl_platdef::kEndOfTable) break;
        // The length byte counts units of kRecordLengthUnit bytes, so it is multiplied to get the
        // byte distance to the next record.
        const uint32_t step =
            reply.U8(pktl_platdef::kData + 1) * static_cast<uint32_t>(pktl_platdef::kRecordLengthUnit);
        if (step == 0) {
            // A record of length 0 would hold the walk at one offset for ever.
            LogMessage("TobbinInterface::GetAPMLDeviceRecordIDByType, record of length 0 at offset %u\n",
                       offset);
            result = false;
            break;
        }
        offset += step;
    }
    LogMessage("TobbinInterface::GetAPMLDeviceRecordIDByType, %zu records of type %u found\n",
               record_ids.size(), device_type);
    return result;
}

// Gets the same kind of list by following the firmware's chain of handles, where one reply can
// carry several entries. A false result leaves the IDs gathered so far in the list.
bool TobbinInterface::GetAPMLDeviceRecordIDByTypeAlt(uint8_t device_type, std::vector<uint16_t>& record_ids) {
    record_ids.clear();
    uint16_t handle = 0;
    int retries = kWalkRetries;
    // The starting handle 0 is entered at once, so a reply that points back to 0 is caught as a
    // repeat too.
    std::set<uint16_t> handles_asked{handle};
    while (true) {
        PktlPlatDefRequest request = PlatDefRequest(pktl_platdef::kWalkRecords);
        request.SetU16(pktl_platdef::kHandle, handle);
        PktlPlatDefReply reply;
        if (!ExchangePlatDef(request, reply)) {
            if (retries-- > 0) continue;
            return false;
        }
        retries = kWalkRetries;
        const size_t entries = EntriesInReply(reply);
        for (size_t i = 0; i < entries; ++i) {
            const size_t entry = pktl_platdef::kData + i * pktl_platdef::kEntryBytes;
            if (reply.U8(entry) == device_type) record_ids.push_back(reply.U16(entry + 2));
        }
        const uint16_t next = reply.U16(pktl_platdef::kNextHandle);
        // The end marker is the only way to success and is tested before the repeat check, so it
        // is never taken for a handle.
        if (next == pktl_platdef::kNoNextHandle) return true;
        // A handle asked for before would walk the same records again, for ever.
        if (!handles_asked.insert(next).second) {
            LogMessage("TobbinInterface::GetAPMLDeviceRecordIDByTypeAlt, next handle %u was walked already\n",
                       next);
            return false;
        }
        handle = next;
    }
}

// The handle field carries a record ID in this command, such as one found by the walks above. The
// caller's array is filled only on success.
bool TobbinInterface::GetFanPWMDevicePlatDef(uint16_t record_id,
                                             std::array<uint8_t, pktl_platdef::kFanPwmRecordBytes>& record) {
    PktlPlatDefRequest request = PlatDefRequest(pktl_platdef::kReadFanPwmRecord);
    request.SetU16(pktl_platdef::kHandle, record_id);
    PktlPlatDefReply reply;
    if (!ExchangePlatDef(request, reply)) return false;
    reply.CopyBytes(pktl_platdef::kData, record.data(), record.size());
    return true;
}

// Replaces a whole byte: the mask keeps the offset within its bits, the added form flag marks the
// payload as a value, and the second payload byte stays 0.
bool TobbinInterface::PatchFanPWMPlatDefValue(uint16_t record_id, uint8_t offset, uint8_t value) {
    PktlPlatDefRequest request = PatchRequest(
        record_id, (offset & pktl_platdef::kPatchOffsetMask) | pktl_platdef::kPatchValueForm, value, 0);
    PktlPlatDefReply reply;
    return ExchangePlatDef(request, reply);
}

// Without the value flag the payload is a pair of masks: the bits to keep, then the bits to turn
// on. For bit 3, setting sends FFh and 08h, and clearing sends F7h and 00h.
bool TobbinInterface::PatchFanPWMPlatDefBit(uint16_t record_id, uint8_t offset, uint8_t bit, uint8_t set) {
    // A bit number past 7 names no bit of the byte.
    const uint8_t mask = bit < 8 ? static_cast<uint8_t>(1u << bit) : 0;
    const uint16_t offset_field = offset & pktl_platdef::kPatchOffsetMask;
    PktlPlatDefRequest request = set != 0
                                     ? PatchRequest(record_id, offset_field, 0xFF, mask)
                                     : PatchRequest(record_id, offset_field, static_cast<uint8_t>(~mask), 0);
    PktlPlatDefReply reply;
    return ExchangePlatDef(request, reply);
}
