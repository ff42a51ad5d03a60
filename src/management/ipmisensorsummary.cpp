// The IPMI sensor summary: one property per full or compact sensor record, the reading and an analog
// sensor's critical thresholds converted with the record's factors (IPMI 2.0's
// y = L[(M x + B 10^K1) 10^K2]), and the sensors measured in RPM counted as the composite system fan.
#include <cmath>
#include <cstring>

#include "common/log.h"
#include "common/translator.h"
#include "management/ipmisensorinfo.h"
#include "management/sixbitascii.h"

namespace {

// Both commands go out under this network function, with the sensor number as their only data
// byte.
constexpr uint8_t kSensorNetworkFunction = 0x04;
constexpr uint8_t kGetSensorReading = 0x2D;
constexpr uint8_t kGetSensorThresholds = 0x27;
// Get Sensor Reading: bit 5 of data byte 1 says the reading is not available.
constexpr uint8_t kReadingUnavailable = 0x20;
// Get Sensor Thresholds: the readable mask in data byte 0, the lower critical threshold in byte 2,
// the upper critical one in byte 5.
constexpr uint8_t kLowerCriticalReadable = 0x02;
constexpr uint8_t kUpperCriticalReadable = 0x10;
constexpr size_t kLowerCriticalByte = 2;
constexpr size_t kUpperCriticalByte = 5;

// Record body offsets shared by the full and the compact sensor record.
constexpr size_t kOwnerIdOffset = 0;
constexpr size_t kOwnerLunOffset = 1;  // bits 7-4 the owner's channel, bits 1-0 its LUN
constexpr size_t kSensorNumberOffset = 2;
constexpr size_t kEntityIdOffset = 3;
constexpr size_t kEntityInstanceOffset = 4;
constexpr size_t kSensorTypeOffset = 7;
// The full record's conversion fields.
constexpr size_t kUnitsOffset = 15;
constexpr size_t kBaseUnitOffset = 16;
constexpr size_t kLinearisationOffset = 18;
constexpr size_t kMOffset = 19;
constexpr size_t kBOffset = 21;
constexpr size_t kExponentsOffset = 24;
// The ID string's type/length byte.
constexpr size_t kFullIdStringOffset = 42;
constexpr size_t kCompactIdStringOffset = 26;

// Requests to the BMC reach only its own sensors: owner 20h, LUN 0, the primary channel.
constexpr uint8_t kBmcOwnerId = 0x20;
constexpr uint8_t kOwnerLunMask = 0x03;
constexpr uint8_t kOwnerChannelMask = 0xF0;

constexpr size_t kMaxIdCharacters = 16;
// IPMI's BCD plus digits.
constexpr char kBcdPlusDigits[] = "0123456789 -.:,_";

// The smallest records that hold all their fixed fields, the five-byte header included.
struct FixedRecordSize {
    uint8_t record_type;
    size_t bytes;
};
// The sizes agree with the ID string offsets: 48 less the 5 header bytes leaves body bytes 0 to
// 42, so the full record's type/length byte at 42 is just inside, and 32 leaves 0 to 26 for the
// compact one. The ID characters themselves are not counted.
constexpr FixedRecordSize kFixedRecordSizes[] = {
    {kSdrFullSensorRecord, 48},
    {kSdrCompactSensorRecord, 32},
    {kSdrEventOnlyRecord, 17},
};

// Reads the low bits of value as a two's complement number: the part below the sign bit, less the
// sign bit's own weight. With 10 bits, 3FFh gives 511 - 512 = -1 and 1FFh stays 511. Bits above
// the field are ignored.
int SignExtend(int value, int bits) {
    const int sign = 1 << (bits - 1);
    return (value & (sign - 1)) - (value & sign);
}

// The exponents come from signed 4-bit fields, -8 to 7, so the loop runs at most eight times. A
// negative one divides once at the end: -2 builds 100 and returns 0.01.
double PowerOfTen(int exponent) {
    double power = 1.0;
    for (int i = 0; i < std::abs(exponent); ++i) power *= 10.0;
    return exponent < 0 ? 1.0 / power : power;
}

// The L of the conversion formula, applied last, to a y that already carries both powers of ten.
// For y = 3, code 06h gives 2^3 = 8 and code 08h gives 9.
double Linearise(uint8_t linearisation, double y) {
    switch (linearisation) {
        case 0x01:
            return std::log(y);
        case 0x02:
            return std::log10(y);
        case 0x03:
            return std::log(y) / std::log(2.0);
        case 0x04:
            return std::exp(y);
        case 0x05:
            return std::pow(10.0, y);
        case 0x06:
            return std::pow(2.0, y);
        case 0x07:
            return std::pow(y, -1.0);
        case 0x08:
            return y * y;
        case 0x09:
            return y * y * y;
        case 0x0A:
            return std::sqrt(y);
        case 0x0B:
            return std::pow(y, 0.3333333333333333);
        default:  // linear, the non-linear 70h, and codes IPMI does not define
            return y;
    }
}

std::string TwoDecimals(double value) { return FormatString("%.2f", value); }

std::string Decimal(int value) { return FormatString("%d", value); }

}  // namespace

// A type without a row gets the header size alone, a minimum that a record of any length meets.
size_t SdrFixedRecordSize(uint8_t record_type) {
    for (const FixedRecordSize& row : kFixedRecordSizes) {
        if (row.record_type == record_type) return row.bytes;
    }
    return kSdrHeaderSize;
}

// Bits 7-6 of the type/length byte choose the coding and bits 4-0 give the length: C8h is 8-bit
// text of eight characters, 48h is eight BCD plus digits in four bytes. A length that runs past
// the record is not an error; only the bytes inside the record are decoded.
std::string DecodeSensorIdString(const SdrRecordBody& body, size_t type_length_offset) {
    const uint8_t type_length = body.Byte(type_length_offset);
    const size_t first = type_length_offset + 1;
    // The five-bit length can say up to 31, so it is cut to the longest ID string accepted here.
    const size_t characters = std::min<size_t>(type_length & 0x1F, kMaxIdCharacters);
    std::string text;
    switch (type_length >> 6) {
        case 1:  // BCD plus, two digits a byte, the high one first
            // Character i sits in byte i / 2, so an odd length leaves the last low nibble unread.
            // The byte 1Ah gives '1' and then a space, entry 10 of the table; a nibble cannot
            // index past its 16 entries.
            for (size_t i = 0; i < characters && body.CountInside(first + i / 2, 1) == 1; ++i) {
                const uint8_t byte = body.Byte(first + i / 2);
                text += kBcdPlusDigits[i % 2 == 0 ? byte >> 4 : byte & 0x0F];
            }
            break;
        case 2:  // 6-bit packed ASCII: three bytes for every four characters
            // The byte count is rounded up: 16 characters take 96 bits, so 12 bytes, and 5 take 30
            // bits, so 4 bytes.
            text = UnpackSixBitAscii(body.Slice(first, (characters * 6 + 7) / 8), characters);
            break;
        default:  // 8-bit text and Unicode, as their bytes stand, up to a zero byte
            for (size_t i = 0; i < body.CountInside(first, characters) && body.Byte(first + i) != 0; ++i)
                text += static_cast<char>(body.Byte(first + i));
            break;
    }
    return text;
}

// The fan count is the index of the slot to fill, so a speed has to be stored before
// IncrementSystemFanCount moves on. Once all 20 slots are used, further speeds are dropped while
// the count still rises.
void IpmiSensorInfo::AddSystemFanSpeed(double speed) {
    if (system_fan_count_ < kSystemFanSpeeds) system_fan_speeds_[system_fan_count_] = speed;
}

// Owner 20h with a second byte of 00h passes; 10h there (channel 1) or 02h (LUN 2) does not. Bits
// 3-2 lie outside both masks and have no say.
bool IpmiSensorInfo::IsBmcSensor(const SdrRecordBody& body) {
    return body.Byte(kOwnerIdOffset) == kBmcOwnerId &&
           (body.Byte(kOwnerLunOffset) & (kOwnerLunMask | kOwnerChannelMask)) == 0;
}

// Runs on the header alone, so a record refused here costs no request for its body.
bool IpmiSensorInfo::IsDecodedSensorRecord(const SdrRecordHeader& header) const {
    if (header.record_type != kSdrFullSensorRecord && header.record_type != kSdrCompactSensorRecord) {
        LogMessage("Skipping sensor of type = %d and record id = %d\n", header.record_type, header.record_id);
        return false;
    }
    // The header's length leaves out the header itself, hence the five bytes added: a full record
    // needs a length of at least 43, a compact one at least 27.
    const size_t bytes = kSdrHeaderSize + static_cast<size_t>(header.record_length);
    if (bytes < SdrFixedRecordSize(header.record_type)) {
        LogMessage("Skipping sensor of type = %d and record id = %d: %zu bytes do not hold its fields\n",
                   header.record_type, header.record_id, bytes);
        return false;
    }
    return true;
}

// Needs an open iterator, whose reservation it writes down, so it must run before iterator_ is
// reset. A reservation renewed during the walk shows up in the properties built after it.
XmlObject IpmiSensorInfo::SensorProperty(const SdrRecordHeader& header, const SdrRecordBody& body,
                                         int number) {
    const bool analog = header.record_type == kSdrFullSensorRecord;
    XmlObject property;
    property.SetName("property");
    property.SetAttribute("name", FormatString("IpmiSensor%d", number));
    property.SetAttribute("analogsensor", analog ? "yes" : "no");
    property.SetAttribute("recordId", Decimal(header.record_id));
    property.SetAttribute("ReservationId", Decimal(iterator_->reservation_id));
    GetSensorDetails(property, body, analog);
    return property;
}

XmlObject IpmiSensorInfo::GetSensorInfo() {
    LogMessage("IpmiSensorInfo::GetSensorInfo() running...\n");
    XmlObject document;
    // The count doubles as the index of the next fan speed, so each summary made with the same
    // object has to start from 0.
    SetSystemFanCount(0);
    OpenSdrIterator();
    if (iterator_) {
        document.SetName("structure");
        document.SetAttribute("name", "IpmiSensorSummary");
        int number = 1;
        // A record that is skipped or cannot be read neither ends the loop nor uses up a number.
        // The names IpmiSensor1, IpmiSensor2 and so on therefore have no gaps, and only recordId
        // ties a property to its record.
        while (std::unique_ptr<SdrRecordHeader> header = NextSdrHeader()) {
            if (!IsDecodedSensorRecord(*header)) continue;
            const std::optional<SdrRecordBody> body = ReadSdrRecord(*header);
            if (!body) continue;
            document.AddChild(SensorProperty(*header, *body, number++));
        }
        if (iterator_->total_records != number)
            LogMessage("Warning: ipmisdritr->totalrecord = %d and actual count = %d\n",
                       iterator_->total_records, number);
        iterator_.reset();
    }
    LogMessage("Detected %d IPMI System Fan sensors \n", GetSystemFanCount());
    if (IsVerbose()) {
        LogMessage("Creating IPMI sensors XML file: ipmisensordump.xml\n");
        document.SaveXmlFile("ipmisensordump.xml");
    }
    return document;
}

// Fills the property from two sources: the record body gives the names, codes and conversion
// factors, while the controller is asked for the reading and, for an analog sensor, the limits. A
// request that is not sent or fails leaves its attributes at the "Unknown" text, and the sensor is
// still listed.
void IpmiSensorInfo::GetSensorDetails(XmlObject& property, const SdrRecordBody& body, bool analog) {
    const std::string id = DecodeSensorIdString(body, analog ? kFullIdStringOffset : kCompactIdStringOffset);
    LogMessage("%s- ", id.c_str());
    const uint8_t sensor_number = body.Byte(kSensorNumberOffset);
    // Get Sensor Reading and Get Sensor Thresholds carry only the number: sent for a sensor of
    // another owner, LUN or channel they would bring back the BMC's own sensor of that number.
    // Without bridging, such a sensor has neither reading nor limits.
    const bool reachable = IsBmcSensor(body);
    if (!reachable)
        LogMessage(" owner %02x LUN %d channel %d: not reached through the BMC\n", body.Byte(kOwnerIdOffset),
                   body.Byte(kOwnerLunOffset) & kOwnerLunMask, body.Byte(kOwnerLunOffset) >> 4);
    else if (wait_budget_.Spent())
        LogMessage(" not asked: the walk's time for retries is spent\n");
    uint8_t raw = 0;
    // The tests run left to right, so no request goes out for an unreachable sensor or once the
    // wait budget is spent. raw means something only when this is true.
    const bool has_reading =
        reachable && !wait_budget_.Spent() && ReadSensorReading(sensor_number, &raw, analog);
    const uint8_t sensor_type = body.Byte(kSensorTypeOffset);
    const uint8_t entity = body.Byte(kEntityIdOffset);
    const std::string unknown = Translate("Unknown");

    // The attribute called value holds the sensor's ID text; what was measured goes into reading.
    property.SetAttribute("value", id);
    std::string reading = unknown;
    if (analog) {
        double converted = 0.0;
        if (has_reading) {
            converted = ConvertSensorReading(body, raw);
            reading = TwoDecimals(converted);
        }
        const uint8_t unit = body.Byte(kBaseUnitOffset);
        const char* unit_text = SensorUnitText(unit);
        std::string lower = unknown;
        std::string upper = unknown;
        IpmiResponse thresholds;
        // Asked even when the reading failed, so a sensor without a reading can still show its
        // limits. The budget is tested again because the reading request may have used up the rest
        // of it.
        if (reachable && !wait_budget_.Spent() && ReadSensorThresholds(thresholds, sensor_number)) {
            const uint8_t mask = thresholds.data_length > 0 ? thresholds.data[0] : 0;
            // A limit the answer does not carry has no value.
            if ((mask & kUpperCriticalReadable) && thresholds.data_length > kUpperCriticalByte)
                upper = TwoDecimals(ConvertSensorReading(body, thresholds.data[kUpperCriticalByte]));
            if ((mask & kLowerCriticalReadable) && thresholds.data_length > kLowerCriticalByte)
                lower = TwoDecimals(ConvertSensorReading(body, thresholds.data[kLowerCriticalByte]));
        }
        // One byte holds three fields: format in bits 7-6, rate in bits 5-3, modifier in bits 2-1.
        // 9Ah gives format 2, rate 3 and modifier 1.
        const uint8_t units = body.Byte(kUnitsOffset);
        property.SetAttribute("reading", reading);
        property.SetAttribute("lowerlimit", lower);
        property.SetAttribute("upperlimit", upper);
        property.SetAttribute("baseunitcode", unit_text != nullptr ? Decimal(unit) : unknown);
        property.SetAttribute("baseunit", unit_text != nullptr ? std::string(unit_text) : unknown);
        property.SetAttribute("unitmodifier", Decimal((units >> 1) & 0x03));
        property.SetAttribute("rate", Decimal((units >> 3) & 0x07));

        // The unit's text decides what counts as a fan, not the sensor type. Without a reading the
        // fan is left out, as converted would still be its initial 0.
        if (has_reading && unit_text != nullptr && std::strstr(unit_text, "RPM") != nullptr) {
            LogMessage("Adding %s to Composite System Fans Sensor\n", id.c_str());
            AddSystemFanSpeed(converted);
            LogMessage("System Fan Speed is %.2f %s (%d) \n", converted, unit_text, GetSystemFanCount());
            IncrementSystemFanCount();
        }
    } else if (has_reading) {
        // A discrete sensor has no conversion: its state bits are written as one decimal number,
        // so states 0 and 2 together read 5.
        reading = Decimal(raw);
    }
    const char* type_text = SensorTypeText(sensor_type);
    const char* entity_text = EntityIdText(entity);
    property.SetAttribute("reading", reading);
    // A type code without a text is reported as unknown in both attributes, whereas entityid
    // further down keeps its number even when the name is unknown.
    property.SetAttribute("sensortypecode", type_text != nullptr ? Decimal(sensor_type) : unknown);
    property.SetAttribute("sensortype", type_text != nullptr ? std::string(type_text) : unknown);
    property.SetAttribute("sensorlun", Decimal(body.Byte(kOwnerLunOffset) & 0x03));
    property.SetAttribute("sensorownerid", Decimal(body.Byte(kOwnerIdOffset)));
    property.SetAttribute("sensornumber", Decimal(sensor_number));
    // Bit 7 tells a logical entity from a physical one and is not part of the instance number: 81h
    // is instance 1.
    property.SetAttribute("entityinstance", Decimal(body.Byte(kEntityInstanceOffset) & 0x7F));
    property.SetAttribute("entityid", Decimal(entity));
    property.SetAttribute("entityname",
                          entity_text != nullptr ? std::string(entity_text) : Translate("Unknown entity"));
}

// Sets *reading only when it answers true; on every failure the caller's value stays as it was.
bool IpmiSensorInfo::ReadSensorReading(uint8_t sensor_number, uint8_t* reading, bool analog) {
    const uint8_t data[] = {sensor_number};
    IpmiResponse response;
    if (!Send({kSensorNetworkFunction, kGetSensorReading, data, sizeof data}, response)) {
        // The number in this line is a literal, the same for every failure; the controller's
        // completion code comes from the call below.
        LogMessage("IPMI GET_SENSOR_READING command failed: SendRequestIpmi error at %d\n", 673);
        LogFailedIpmiRequest(response);
        return false;
    }
    // The raw reading and its flags; a discrete sensor's state bits 7-0 follow them.
    const uint32_t needed = analog ? 2 : 3;
    if (response.completion_code != 0 || (response.data[1] & kReadingUnavailable) ||
        response.data_length < needed) {
        LogMessage(" completion code %02x  update progress %02x\n", response.completion_code,
                   response.data[1]);
        return false;
    }
    LogMessage(" %02x %02x %02x %02x %02x\n", response.data[0], response.data[1], response.data[2],
               response.data[3], response.data[4]);
    *reading = analog ? response.data[0] : response.data[2];
    return true;
}

// Hands the answer on without looking into it. The caller has to check the readable mask and the
// data length before it uses a threshold.
bool IpmiSensorInfo::ReadSensorThresholds(IpmiResponse& response, uint8_t sensor_number) {
    const uint8_t data[] = {sensor_number};
    if (!Send({kSensorNetworkFunction, kGetSensorThresholds, data, sizeof data}, response)) {
        LogMessage("IPMI GET_SENSOR_THRESHOLDS command failed: SendRequestIpmi error at %d\n", 709);
        LogFailedIpmiRequest(response);
        return false;
    }
    return true;
}

// Turns a raw byte, a reading or a threshold alike, into the sensor's unit with the factors of its
// own record. A record whose format field says it has no analog reading gives 0.
double IpmiSensorInfo::ConvertSensorReading(const SdrRecordBody& body, uint8_t raw) {
    int x = raw;
    switch (body.Byte(kUnitsOffset) >> 6) {
        case 0:  // unsigned
            break;
        case 1:  // one's complement: FFh is -0, 80h is -127
            // Adding one to a negative one's complement byte gives the same number in two's
            // complement: FEh becomes FFh, which is -1.
            x = static_cast<int8_t>(raw & 0x80 ? static_cast<uint8_t>(raw + 1) : raw);
            break;
        case 2:  // two's complement
            x = static_cast<int8_t>(raw);
            break;
        default:  // no analog reading
            return 0.0;
    }
    // M and B are 10-bit signed numbers, the low eight bits in one byte and the top two in bits
    // 7-6 of the next: 9Ch followed by C0h is 39Ch, or -100.
    const int m = SignExtend(body.Byte(kMOffset) | (body.Byte(kMOffset + 1) >> 6) << 8, 10);
    const int b = SignExtend(body.Byte(kBOffset) | (body.Byte(kBOffset + 1) >> 6) << 8, 10);
    const uint8_t exponents = body.Byte(kExponentsOffset);
    const int k1 = SignExtend(exponents & 0x0F, 4);
    const int k2 = SignExtend(exponents >> 4, 4);
    // K1 scales B alone, K2 the whole sum. With M = 1, x = 100, B = 5, K1 = 1 and K2 = -1 this is
    // (100 + 50) * 0.1 = 15.
    const double y = (m * x + b * PowerOfTen(k1)) * PowerOfTen(k2);
    return Linearise(body.Byte(kLinearisationOffset) & 0x7F, y);
}

std::string IpmiSensorInfo::ReadSingleSensor(uint16_t record_id) {
    XmlObject property;
    OpenSdrIterator();
    if (iterator_) {
        // Has to come after OpenSdrIterator, which provides the iterator and its reservation; the
        // next header read then starts at the wanted record instead of the first.
        iterator_->next_record_id = record_id;
        const std::unique_ptr<SdrRecordHeader> header = NextSdrHeader();
        if (header && IsDecodedSensorRecord(*header)) {
            const std::optional<SdrRecordBody> body = ReadSdrRecord(*header);
            if (body)
                property = SensorProperty(*header, *body, 1);
            else
                LogMessage("Skipping sensor of type = %d and record id = %d\n", header->record_type,
                           header->record_id);
        }
        iterator_.reset();
    }
    // Written on every path: when the record was not found, not decoded or not read, the file
    // comes from a property that was never filled.
    property.SaveXmlFile("test1.xml");
    return property.GetAttributeValue("reading", "");
}
