// The simulated BMC: the baseboard management controller of a machine profile. It is reached through
// the IPMI device \\.\Imb (os/imbdevice.h) and through the health driver's IPMI pass-through
// (os/sim/healthdriver.h); both roads lead to this one controller and get the same answers.
//
// Profile format: the <bmc> section of machine.xml; a section without child elements is no BMC.
// Numbers are decimal or 0x-prefixed hexadecimal. Byte strings are hexadecimal ("20 81 02") and are
// a response's data after the completion code, as `ipmitool raw` prints them, so that a real
// controller can be recorded and replayed:
//
//   <bmc>
//     <deviceid>20 81 02 61 02 8f 3a 1f 00 21 0b</deviceid>   Get Device ID (raw 0x06 0x01)
//     <sdr file="sdr.dump" maxread="32" cancel="9 40"/>
//     <sensor number="0x30" reading="2d c0 00 00" thresholds="12 00 05 00 00 55 00"/>
//     <fault netfn="0x0a" command="0x23" code="0xc3" count="2"/>
//   </bmc>
//
//   deviceid  without it the controller answers 20 81 01 00 02 03 00 00 00 00 00: device SDRs,
//             firmware 1.00, IPMI 2.0, an SDR repository and a sensor device.
//   sdr       the records as `ipmitool sdr dump` writes them: back to back, each its five-byte header
//             (record identifier, SDR version, record type, length of the body) and its body. A
//             record cut short ends the file; a record whose identifier is 0000h, FFFFh or one seen
//             before is left out. maxread is the most record bytes one read returns (1-255, 255 by
//             default); cancel lists the reads (counting every Get SDR and Get Device SDR request from
//             1) just before which the reservation is cancelled, as another party's change would.
//   sensor    reading: the Get Sensor Reading response (raw 0x04 0x2d n); thresholds: the Get Sensor
//             Thresholds response (raw 0x04 0x27 n), seven bytes: the readable mask, then the lower
//             non-critical, critical, non-recoverable and the upper non-critical, critical and
//             non-recoverable thresholds.
//   fault     the next count requests of that network function and command (every one, without
//             count) answer the completion code with no data, or no response at all without code.
//
// What the controller answers, where IPMI leaves it open:
// - The repository (0Ah: 20h info, 22h reserve, 23h get) and the device SDRs (04h: 20h info, 22h
//   reserve, 21h get) hold the same records in file order, each with a reservation of its own.
//   Repository info: version 51h, the record count, free space FFFFh (unspecified), no time stamps,
//   operation support 22h (non-modal updates, reserve supported). Device SDR info: with data byte 01h
//   the record count, else the count of sensor records (types 01h-03h); flags 01h (static, sensors on
//   LUN 0).
// - A reservation identifier counts up from 1 and is never 0; each reservation cancels the one
//   before it. A read at a non-zero offset needs the current reservation, else C5h; a read at offset
//   0 needs none. Record 0000h is the first, FFFFh the last; the last record's next identifier is
//   FFFFh. Bytes to read FFh means to the end of the record, and a read that passes the end answers
//   the bytes up to it; more bytes than maxread give CAh, an unknown record CBh, an offset past the
//   end C9h, a request that is not six bytes C7h.
// - Get Sensor Reading (04h/2Dh) and Get Sensor Thresholds (04h/27h) answer a sensor's rows; CBh for
//   a sensor the profile does not name, CDh for thresholds of a sensor without them, C7h for a
//   request that is not one byte.
// - NVRAM variable read (36h/02h), 12 request bytes: subcommand 04h, the length asked for (u16), the
//   name (at most nine characters, zero-padded). Response: 04h, status (0 found, 1 no such
//   variable), the variable's full length (u16), then its bytes, at most the length asked for and at
//   most 256. The variables are the health driver's, so what it writes here reads back. Another
//   subcommand gives CCh, another length C7h.
// - LED control (36h/01h), request: LED type, operation, setting, 0, 0. Operation 2 sets the LED, 1
//   reads it. Response: the type, a return code (0, or 1 for another operation), the LED's status
//   after the request and the setting asked for. LEDs start off (0).
// - Any other command C1h. The LUN of a request is not looked at: every sensor is on LUN 0.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "os/imbdevice.h"
#include "os/sim/healthdriver.h"

namespace os::sim {

using SdrRecord = std::vector<uint8_t>;  // a whole record, its five-byte header included

// The records of an `ipmitool sdr dump` file. Problems (a cut record, a bad or repeated identifier)
// go to `problems`, one per line; the records before and beside them are kept.
std::vector<SdrRecord> ParseSdrDump(const std::vector<uint8_t>& bytes, std::vector<std::string>* problems);

// One request as the controller received it.
struct BmcRequest {
    uint8_t network_function = 0;
    uint8_t command = 0;
    std::vector<uint8_t> data;
};

// A test's or a profile's answer for a command, in place of the controller's own.
struct ScriptedAnswer {
    bool respond = true;
    uint8_t completion_code = 0;
    std::vector<uint8_t> data;
};

class Bmc : public SimulatedBmcLink, public IpmiSystemInterface, public std::enable_shared_from_this<Bmc> {
  public:
    static constexpr int kEveryRequest = -1;

    // The machine's BMC, read once; null unless the profile has a <bmc> section with content.
    static std::shared_ptr<Bmc> OfProfile();
    // A controller of a <bmc> section whose data files lie in `directory`; problems are reported on
    // standard error and the element concerned is left out.
    static std::shared_ptr<Bmc> FromProfile(const xmlNode* section, const std::string& directory);

    // State.
    void SetDeviceId(std::vector<uint8_t> response);
    void SetRecords(std::vector<SdrRecord> records);
    std::vector<SdrRecord> Records() const;
    void SetMaximumRead(uint8_t bytes);
    void SetSensorReading(uint8_t sensor, std::vector<uint8_t> response);
    void SetSensorThresholds(uint8_t sensor, std::vector<uint8_t> response);
    void SetVariables(std::shared_ptr<NvramVariables> variables);
    uint8_t LedStatus(uint8_t led_type) const;

    // Reservations: cancelled now, or just before the Get requests of these ordinals.
    void CancelReservations();
    void ScheduleReservationCancels(const std::set<uint32_t>& ordinals);
    uint32_t SdrReads() const;  // the Get SDR and Get Device SDR requests so far

    // Test hooks: the next `times` requests of a command (kEveryRequest: all, until cleared) get the
    // scripted answer, once the controller itself has answered `after` more of them (a fault in the
    // middle of a walk); scripts of one command answer in the order they were given.
    void Script(uint8_t network_function, uint8_t command, ScriptedAnswer answer, int times = 1,
                int after = 0);
    void ClearScripts();
    std::vector<BmcRequest> Requests() const;
    void ClearRequests();

    // SimulatedBmcLink: the health driver's pass-through.
    bool Request(uint8_t network_function, uint8_t command, const std::vector<uint8_t>& data,
                 uint8_t* completion_code, std::vector<uint8_t>* response) override;
    // IpmiSystemInterface: \\.\Imb.
    std::unique_ptr<IpmiChannel> OpenChannel(uint32_t* error) override;

  private:
    struct Sensor {
        std::vector<uint8_t> reading;
        bool has_thresholds = false;
        std::vector<uint8_t> thresholds;
    };
    struct Reservation {
        uint16_t id = 0;
        bool valid = false;
    };
    struct Scripted {
        ScriptedAnswer answer;
        int left = 1;
        int after = 0;
    };

    ScriptedAnswer Answer(uint8_t network_function, uint8_t command, const std::vector<uint8_t>& data);
    ScriptedAnswer SdrInfo(bool device, const std::vector<uint8_t>& data) const;
    ScriptedAnswer Reserve(bool device);
    ScriptedAnswer GetSdr(bool device, const std::vector<uint8_t>& data);
    ScriptedAnswer SensorRow(uint8_t command, const std::vector<uint8_t>& data) const;
    ScriptedAnswer ReadVariable(const std::vector<uint8_t>& data) const;
    ScriptedAnswer ControlLed(const std::vector<uint8_t>& data);

    mutable std::mutex lock_;
    std::vector<uint8_t> device_id_;
    std::vector<SdrRecord> records_;
    uint8_t maximum_read_ = 255;
    std::map<uint8_t, Sensor> sensors_;
    std::shared_ptr<NvramVariables> variables_ = std::make_shared<NvramVariables>();
    std::map<uint8_t, uint8_t> leds_;
    Reservation reservations_[2];  // the repository's and the device SDRs'
    uint16_t last_reservation_ = 0;
    uint32_t sdr_reads_ = 0;
    std::set<uint32_t> cancels_;
    std::map<std::pair<uint8_t, uint8_t>, std::deque<Scripted>> scripts_;
    std::vector<BmcRequest> requests_;
};

}  // namespace os::sim
