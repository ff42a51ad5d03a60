// TobbinController's FRU reading over the second channel: a device's FRU image read as far as its
// header's last area reaches, parsed into the FRU document; and the multi-records of the mezzanine
// devices that the system configuration lists for a slot.
#include <algorithm>

#include "common/log.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "management/tobbincontrollerinternal.h"
#include "management/tobbininterface.h"
#include "management/varnfruparser.h"
#include "sysconfig/unprobedevice.h"

namespace {

// The processor moves at most this much of a FRU memory per transaction.
constexpr size_t kFruPieceBytes = 30;
constexpr size_t kAreaHeaderBytes = 2;
constexpr size_t kRecordHeaderBytes = 5;
constexpr uint8_t kRecordEndOfList = 0x80;
constexpr uint32_t kNoAcknowledge = 105;
constexpr uint32_t kLostArbitration = 104;

// A device that does not acknowledge its address, or loses the bus to another master, is not there.
bool MeansAbsent(const JuxError& error) {
    const auto* reply = dynamic_cast<const I2cReplyError*>(&error);
    return reply != nullptr && (reply->UntranslatedMessage() == I2cBusErrorText(kNoAcknowledge) ||
                                reply->UntranslatedMessage() == I2cBusErrorText(kLostArbitration));
}

// The FRU text as a document with one root: a header that fails its check gives two elements.
XmlObject ParseFruText(const std::string& text) {
    XmlObject wrapper("<fru>" + text + "</fru>");
    if (wrapper.ChildCount() != 1) return wrapper;
    XmlObject only = *wrapper.ChildrenBegin();
    return only;
}

}  // namespace

void TobbinController::ReadFruBytes(uint8_t bus, uint8_t device_address, uint8_t offset_order, uint8_t* image,
                                    size_t& position, size_t end) {
    end = std::min(end, kFruImageBytes);
    while (position < end) {
        const size_t chunk = std::min(end - position, kFruPieceBytes);
        const uint8_t high = static_cast<uint8_t>(position >> 8), low = static_cast<uint8_t>(position);
        const uint8_t offset[] = {offset_order != 0 ? low : high, offset_order != 0 ? high : low};
        PowerSupplyDiagnosisWriteRead(bus, device_address, image + position, offset,
                                      static_cast<uint8_t>(chunk), sizeof offset);
        position += chunk;
    }
}

size_t TobbinController::ReadFruImage(uint8_t bus, uint8_t device_address, uint8_t offset_order,
                                      uint8_t* image, uint32_t last, uint8_t last_area) {
    size_t position = kFruHeaderSize;
    if (last_area == kFruSectionRecordHeader) {
        // The multi-record list, record by record up to the one that ends it.
        for (size_t record = last; record + kRecordHeaderBytes <= kFruImageBytes;) {
            ReadFruBytes(bus, device_address, offset_order, image, position, record + kRecordHeaderBytes);
            const size_t next = record + kRecordHeaderBytes + image[record + 2];
            ReadFruBytes(bus, device_address, offset_order, image, position, next);
            if ((image[record + 1] & kRecordEndOfList) != 0) break;
            record = next;
        }
        return position;
    }
    if (last_area == kFruSectionInternalUse) {
        // The internal-use area has no length: when it starts last, everything after it is its own.
        ReadFruBytes(bus, device_address, offset_order, image, position, kFruImageBytes);
        return position;
    }
    if (last + kAreaHeaderBytes > kFruImageBytes) return position;
    ReadFruBytes(bus, device_address, offset_order, image, position, last + kAreaHeaderBytes);
    const size_t length = static_cast<size_t>(image[last + 1]) * kFruOffsetUnit;
    ReadFruBytes(bus, device_address, offset_order, image, position, last + length);
    return position;
}

std::string TobbinController::GetFruData(uint8_t bus, uint8_t device_address, uint8_t offset_order,
                                         const std::string& device_name, uint32_t section) {
    LogMessage("TobbinController::GetFruData, bus %u, address %02Xh, %s\n", bus, device_address,
               device_name.c_str());
    std::array<uint8_t, kFruImageBytes> image{};
    VarnFruParser parser;
    parser.SetFruName(device_name);
    WindowsNamedSemaphore semaphore(kWremTunlSemaphore, kWremTunlSemaphoreSeconds, true);
    PowerSupplyDiagnosisChannelOpen();
    const tobbin_controller::SecondChannelScope channel(*this);
    try {
        const uint8_t offset[] = {0, 0};
        PowerSupplyDiagnosisWriteRead(bus, device_address, image.data(), offset, kFruHeaderSize,
                                      sizeof offset);
    } catch (const JuxError& error) {
        LogMessage("Failed to read Fru Header DATA on I2C Controller\n");
        if (MeansAbsent(error)) return std::string();
        throw;
    }
    uint8_t last_area = 0;
    const uint32_t last = parser.FindLastArea(image.data(), &last_area);
    size_t length = last;
    if (last != 0 && parser.ValidateHeader(image.data(), kFruHeaderSize)) {
        try {
            length = ReadFruImage(bus, device_address, offset_order, image.data(), last, last_area);
        } catch (...) {
            LogMessage("Failed to read rest of Fru DATA on I2C Controller\n");
            throw;
        }
    }
    const std::string result =
        parser.ParseFru(image.data(), static_cast<uint32_t>(length), section, true).ToString();
    LogMessage("Fru Data: \n %s \n", result.c_str());
    return result;
}

std::string TobbinController::GetFruMultiRecordData(uint8_t bus, uint8_t device_address, uint8_t offset_order,
                                                    const std::string& device_name) {
    return GetFruData(bus, device_address, offset_order, device_name, kFruSectionRecordHeader);
}

void TobbinController::GetMezzFruData(uint8_t slot, std::vector<std::string>& values) {
    const std::string text = FormatString("MEZZ FRU entry for slot Number = %d\n", slot);
    std::vector<MezzDevice> devices;
    if (!GetMezzDevices(slot, devices)) throw JuxError("Invalid or missing sysconf entry for ", text, "");
    for (const MezzDevice& device : devices) {
        LogMessage("Mezz FRU device: bus %02Xh, device %02Xh\n", device.bus, device.device);
        XmlObject document =
            ParseFruText(GetFruMultiRecordData(device.bus, device.device, device.config, device.name));
        for (XmlObject* property : document.ChildrenByName("property"))
            values.push_back(property->GetAttributeValue("value", ""));
    }
}
