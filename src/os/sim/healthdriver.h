// The simulated health driver \\.\MrvHlth: the QEV event log, the data-type commands, NVRAM
// environment variables, the on/off state, temperature thresholds, SDR information and extensions,
// the slot query, the driver version, and (through hooks) ports, physical memory and the IPMI
// pass-through. It answers every control code with the packets the library's device layer sends.
//
// Profile format: the <health> section of machine.xml. A profile without that section has no health
// driver. Numbers are decimal or 0x-prefixed hexadecimal; byte strings are hexadecimal ("01 a0 ff").
//
//   <health>
//     <version major="4" minor="10" build="3"/>        the reply of the version query (default 0.0.0)
//     <qev>                                             the event log, oldest entry first
//       <entry number="1" severity="2" class="33" code="2" flags="0" count="1"
//              initial="20 24 05 14 08 30" last="20 24 05 14 08 30" text="..."/>
//       <entry class="3" code="1" severity="9" payload="..."/>
//     </qev>
//     <command code="351" arg1="0" arg2="0">06 00 00 06</command>
//     <register index="6" sub="4" value="1"/>
//     <parameter a="1" b="2" c="3" id0="1" id2="4" value="7"/>
//     <variable name="MVSBKT">00 04 00 00 00 00 00 00 00 00</variable>
//     <variable name="MVHDON" text="5551234"/>
//     <sdrinfo>...</sdrinfo>
//     <sdrextension request="02 05 00">...</sdrextension>
//     <slot bus="4" device="0" function="0" number="1"/>
//   </health>
//
// What the driver does with each code, where the library leaves it open:
// - QEV (0x7220C, 288-byte packet in and out). An entry is the stored bytes of its length (at most
//   256): u16 length, u32 number, then the rest as the profile or an append gave it. A profile
//   entry is built from its attributes: the header fields at their places, then the payload (the
//   text with its terminating zero, or the payload bytes); its length is 28 plus the payload.
//   Entry numbers count up from 1, or from a profile entry's own number; an append takes the
//   number after the last one given, also after a clear. A read of number N answers the first
//   entry whose number is N or more, so a read of 0 answers the first entry whatever its number.
//   A rewrite replaces the entry numbered N and keeps its number. A refusal (no such entry, an
//   entry length of 0 or above 256, an unknown function) succeeds as a call but answers the packet
//   with byte 1 set to 87h and a length of 0; every accepted request answers a non-zero length at
//   offset 8: the entry's length, or for a clear the length the request carried (256 when 0).
// - Data-type commands (0x721E0, 16-byte input): the reply's u16 at 0 echoes the command, the data
//   start at byte 2. The data come from the <command> rows: a row names the command and, when given,
//   the low bytes of argument 1 and 2; the row with both arguments matching wins over one with
//   argument 1 only, which wins over one with neither. A command without a row fails with error 50.
//   Command 1504 reads its sub-packet from the caller's memory through the address at bytes 8-15:
//   both address a register by the u16 at 4 and the low byte of the u16 at 6, and answer status 0
//   at reply byte 2 and the register's value as a u32 at 6; 519 then stores the high byte of the
//   u16 at 6 into it. Any other sub-command answers status 1. Registers never set read 0.
//   Command 3001 gets (u16 at 2 is 1) or sets (0) a <parameter> keyed by the presence bits, the
//   field bytes and the present identifiers; a get of an unknown parameter fails with error 87.
// - NVRAM variables: a read (0x72210) of an unknown name fails with error 203; the reply holds a
//   u32 status 0, the full length, and at most 256 data bytes. A write (0x72214) stores the data
//   of the length it gives, which must lie inside the input.
// - On/off (0x72220): byte 1 switches on, byte 2 off, anything else fails with error 87; the reply
//   byte echoes the request.
// - Temperature threshold (0x7223C): the reply echoes the request from byte 2; the new high limit
//   (byte 9) and its valid flag (byte 10) for the zero-based sensor of byte 2 go into bytes 4 and 3
//   of that sensor's command-254 row, when there is one.
// - SDR information (0x7224C) answers <sdrinfo>; an SDR extension (0x72260) answers the
//   <sdrextension> whose request bytes equal the input. Neither there: error 50 and 87.
// - Slot query (0x721F8): byte 2 of the reply is the slot of bus (byte 0) and device/function
//   (byte 1), 255 when the profile names none.
// - Ports (0x720D0, 0x720D4) and physical memory (0x72154) go to the machine's SimulatedHardware,
//   the IPMI pass-through (0x72270) to its SimulatedBmcLink (the profile's BMC); without them the
//   call fails with error 50. The pass-through reply carries the response's data count, the request's
//   network function plus one and the completion code before the data; a data count beyond the bytes
//   sent fails with error 87, a controller that gives no response with error 1117.
// - NVRAM variables live in one store (NvramVariables) that the machine's BMC reads as well.
// - Unknown codes fail with error 1.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "os/deviceio.h"

namespace os::sim {

// The port and physical-memory space of the simulated machine, shared with its kernel access driver,
// whose owner implements it and hands it to the health driver with SetHardware.
class SimulatedHardware {
  public:
    virtual ~SimulatedHardware() = default;
    virtual bool ReadPort(uint32_t port, uint32_t size, uint32_t* value) = 0;
    virtual bool WritePort(uint32_t port, uint32_t size, uint32_t value) = 0;
    virtual bool CopyPhysical(uint64_t address, void* destination, uint32_t length) = 0;
};

// The NVRAM environment variables of the simulated machine: the health driver reads and writes them,
// and the BMC's OEM variable read (os/sim/bmc.h) reads the same ones back.
class NvramVariables {
  public:
    void Set(const std::string& name, std::vector<uint8_t> data);
    bool Get(const std::string& name, std::vector<uint8_t>* data) const;

  private:
    mutable std::mutex lock_;
    std::map<std::string, std::vector<uint8_t>> variables_;
};

// The simulated management controller (os/sim/bmc.h), reached through the health driver's IPMI
// pass-through. Answers false when the controller gives no response at all.
class SimulatedBmcLink {
  public:
    virtual ~SimulatedBmcLink() = default;
    virtual bool Request(uint8_t network_function, uint8_t command, const std::vector<uint8_t>& data,
                         uint8_t* completion_code, std::vector<uint8_t>* response) = 0;
};

// One control call as the driver received it; for command 1504 also the sub-packet it read.
struct HealthDriverCall {
    uint32_t code = 0;
    std::vector<uint8_t> input;
    uint32_t output_size = 0;
    std::vector<uint8_t> sub_packet;
};

struct QevStoredEntry {
    uint32_t number = 0;
    std::vector<uint8_t> bytes;  // the whole entry, its length and number fields included
};

class HealthDriver : public DeviceEndpoint, public std::enable_shared_from_this<HealthDriver> {
  public:
    static constexpr const char* kDeviceName = "\\\\.\\MrvHlth";
    enum : uint32_t {
        kCodeVersion = 0x720C8,
        kCodePortRead = 0x720D0,
        kCodePortWrite = 0x720D4,
        kCodePhysicalRead = 0x72154,
        kCodeDataType = 0x721E0,
        kCodeSlot = 0x721F8,
        kCodeQev = 0x7220C,
        kCodeEvRead = 0x72210,
        kCodeEvWrite = 0x72214,
        kCodeOnOff = 0x72220,
        kCodeThreshold = 0x7223C,
        kCodeSdrInfo = 0x7224C,
        kCodeSdrExtension = 0x72260,
        kCodeIpmiPassThrough = 0x72270,
    };
    static constexpr uint32_t kErrorEnvironmentVariableNotFound = 203;
    static constexpr int kAnyArgument = -1;

    // A driver with the state of a profile's health section; problems are reported on standard
    // error and the element concerned is left out.
    static std::shared_ptr<HealthDriver> FromProfile(const xmlNode* section);

    // State.
    void SetVersion(uint16_t major, uint16_t minor, uint16_t build);
    uint32_t AppendQevEntry(std::vector<uint8_t> entry, uint32_t number = 0);  // answers the number
    std::vector<QevStoredEntry> QevEntries() const;
    void SetCommandReply(uint16_t command, int argument1, int argument2, std::vector<uint8_t> data);
    void SetRegister(uint16_t index, uint8_t sub, uint32_t value);
    uint32_t Register(uint16_t index, uint8_t sub) const;
    // The key of a command-3001 parameter: packet bytes 8 to 15 without the value at 12, identifiers
    // that the presence bits mark absent counting as 0.
    using ParameterKey = std::vector<uint8_t>;
    static ParameterKey MakeParameterKey(uint8_t a, uint8_t b, uint8_t c, const int identifiers[4]);
    void SetParameter(const ParameterKey& key, uint8_t value);
    bool Parameter(const ParameterKey& key, uint8_t* value) const;
    void SetVariable(const std::string& name, std::vector<uint8_t> data);
    bool Variable(const std::string& name, std::vector<uint8_t>* data) const;
    std::shared_ptr<NvramVariables> Variables() const;  // the store itself, to share with the BMC
    void SetSdrInfo(std::vector<uint8_t> reply);
    void SetSdrExtension(std::vector<uint8_t> request, std::vector<uint8_t> reply);
    void SetSlot(uint8_t bus, uint8_t device, uint8_t function, uint8_t slot);
    bool IsOn() const;
    void SetHardware(std::shared_ptr<SimulatedHardware> hardware);
    void SetBmcLink(std::shared_ptr<SimulatedBmcLink> link);

    // Test hooks. A script answers its code in place of the driver (as Control does); a failing code
    // fails with the error; both are removed with an empty script or error 0.
    using Script = std::function<bool(const HealthDriverCall& call, uint8_t* output, uint32_t output_size,
                                      uint32_t* bytes_returned, uint32_t* error)>;
    void ScriptCode(uint32_t code, Script script);
    void FailCode(uint32_t code, uint32_t error);
    void RefuseOpen(uint32_t error);
    int Opens() const;
    int Closes() const;
    uint32_t LastOpenAccess() const;
    uint32_t LastOpenShare() const;
    std::vector<HealthDriverCall> Calls() const;
    void ClearCalls();

    std::unique_ptr<DeviceSession> Open(uint32_t access, uint32_t share, uint32_t* error) override;
    bool Control(uint32_t code, const void* input, uint32_t input_size, void* output, uint32_t output_size,
                 uint32_t* bytes_returned, uint32_t* error);

  private:
    class Session;
    using CommandKey = std::tuple<uint16_t, int, int>;

    bool Answer(const HealthDriverCall& call, uint8_t* output, uint32_t output_size, uint32_t* returned,
                uint32_t* error);
    bool AnswerQev(const HealthDriverCall& call, uint8_t* output, uint32_t output_size, uint32_t* returned,
                   uint32_t* error);
    bool AnswerDataType(const HealthDriverCall& call, uint8_t* output, uint32_t output_size,
                        uint32_t* returned, uint32_t* error);
    bool AnswerEvRead(const HealthDriverCall& call, uint8_t* output, uint32_t output_size, uint32_t* returned,
                      uint32_t* error);
    bool AnswerEvWrite(const HealthDriverCall& call, uint8_t* output, uint32_t output_size,
                       uint32_t* returned, uint32_t* error);
    bool AnswerThreshold(const HealthDriverCall& call, uint8_t* output, uint32_t output_size,
                         uint32_t* returned, uint32_t* error);
    bool AnswerPort(const HealthDriverCall& call, uint8_t* output, uint32_t output_size, uint32_t* returned,
                    uint32_t* error);
    bool AnswerPassThrough(const HealthDriverCall& call, uint8_t* output, uint32_t output_size,
                           uint32_t* returned, uint32_t* error);

    mutable std::mutex lock_;
    uint16_t version_[3] = {0, 0, 0};
    std::vector<QevStoredEntry> qev_;
    uint32_t next_qev_number_ = 1;
    std::map<CommandKey, std::vector<uint8_t>> commands_;
    std::map<std::pair<uint16_t, uint8_t>, uint32_t> registers_;
    std::map<ParameterKey, uint8_t> parameters_;
    const std::shared_ptr<NvramVariables> variables_ = std::make_shared<NvramVariables>();
    std::vector<uint8_t> sdr_info_;
    std::map<std::vector<uint8_t>, std::vector<uint8_t>> sdr_extensions_;
    std::map<std::pair<uint8_t, uint8_t>, uint8_t> slots_;
    bool on_ = true;
    std::shared_ptr<SimulatedHardware> hardware_;
    std::shared_ptr<SimulatedBmcLink> bmc_;

    std::map<uint32_t, Script> scripts_;
    std::map<uint32_t, uint32_t> failures_;
    uint32_t refuse_open_ = 0;
    int opens_ = 0;
    int closes_ = 0;
    uint32_t last_access_ = 0;
    uint32_t last_share_ = 0;
    std::vector<HealthDriverCall> calls_;
};

}  // namespace os::sim
