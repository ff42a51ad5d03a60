// The simulated management processor of a machine profile, behind the host channel's device
// \\.\MrvTunl (os/tunldevice.h), which the channel library stand-in opens. It answers the PKTL
// packets as the firmware does, from its own copy of their wire format (os/sim/mppackets.h): each
// reply echoes its request's sequence number and carries its command with bit 15 set. It sees the machine's
// I/O ports: the I/O-bit command reads and writes the ports of its PCI function's I/O BAR, and its I2C engine
// 0 reaches the bus that a multiplexer port in that space selects.
//
// Profile format: the <mp> section of machine.xml (present, even empty: the processor is there).
// Numbers are decimal or 0x-prefixed hexadecimal; byte strings hexadecimal ("01 02 a0"); files are
// relative to the profile directory.
//
//   <mp function="04:00.0" firmware="0x021E" hardware="3" application="4" class="2" flag70="1">
//     <mux register="0x10" bus4="0x01" bus5="0x02" bus6="0x03"/>
//     <iobit index="0x00" value="0x5a"/>
//     <i2c bus="2" address="0xa0" file="psu1.fru" offset="2"/>
//     <i2c bus="3" address="0x50" size="256"/>
//     <i2cmux bus="2" address="0xe0" segments="1 2"/>
//     <i2c bus="2" segment="1" address="0xa0" file="board.fru" offset="2"/>
//     <pic bus="3" address="0x90" readings="88:00e6 96:01c2" unsettled="0"/>
//     <xml piece="2048"><setting name="SERVER_NAME" value="rack-b4-21"/></xml>
//     <eeprom>00 01 02 ...</eeprom>
//     <user name="admin" password="..." privileges="0x1ff"/>
//     <loopback lost="0" bad="0"/>
//     <bios dovra="1" assettag="RACK-B4-21" locked="0" signature="...."/>
//     <guards i2c="..." eeprom="..." usersreset="..."/>
//     <platdef file="platdef.bin" perreply="8"/>
//     <fault on="stale" command="0x02" count="1"/>
//   </mp>
//
//   mp        function: its PCI function (bus:device.function), whose BAR0 is its I/O space; without
//             one there is no I/O space. The status command's answer: firmware word (major in the
//             high byte, minor in the low, binary), hardware version, application, TKV class and
//             the byte read as status flag 70. Defaults: firmware 1.00, hardware 3, application 4,
//             class 0, flag 0.
//   mux       the bus multiplexer: a port at the I/O space's start plus register. A request on engine
//             0 reaches bus N (0 to 7) when the port's bits named by all masks read exactly busN's
//             mask; otherwise bus 0, as without a mux.
//   iobit     the processor's own I/O-bit registers, which operation 1 reads (0 where none is named).
//   i2c       a device on a bus (0 to 7) at an 8-bit address: a memory read and written through an
//             offset pointer of `offset` bytes (1 by default, 2 high byte first), filled from a file
//             or `bytes`, or `size` zero bytes; reads and writes wrap at its end. A two-byte offset
//             comes high byte first unless `order` is "low" (a microcontroller that stands in for an
//             EEPROM may take it the other way). With `segment` it
//             sits behind the bus's I2C multiplexer, on that downstream segment.
//   i2cmux    an I2C multiplexer on a bus at an address, with its downstream segments (1 to 8): a
//             one-byte control register, written by any write to it and read back by any read, whose
//             bit n - 1 connects segment n to the bus (none after reset).
//   pic       a power supply's microcontroller on a bus at an address: a write of a command byte and
//             its complement (the two summing to 0 modulo 256) selects one of its readings, given as
//             command:value in hexadecimal; a read then gives the value low byte first and a
//             checksum byte that makes the three sum to 0. After an unknown or mistyped command, and
//             for its first `unsettled` reads, it answers FFh FFh FFh, whose checksum fails.
//   xml       what the XML pass-through's configuration scripts read and change: named settings,
//             and the most text one reply carries (2048 by default).
//   eeprom    the processor's own EEPROM, 128 bytes (zero by default).
//   user      an entry of the user table (also the factory table that a reset restores).
//   loopback  how many packets of a loopback test come back lost or bad.
//   bios      the BIOS's branded feature behind the pass-through: offered (dovra, 1 by default), the
//             asset tag and whether it is locked; signature, the 4 printable characters that open
//             the feature's requests (the BIOS's own by default).
//   guards    the words the firmware checks in the I2C and loopback requests (i2c), the EEPROM
//             request (eeprom) and the user-table reset (usersreset): 1 to 7 printable characters
//             each, the firmware's own by default. A request with another word is refused, whatever
//             the library was set to send.
//   platdef   the platform-definition table, and how many records one walk reply carries.
//   fault     the next count (every, without count) channel operations or requests of a kind fail:
//             initialize, create, send, receive and close answer `status`; noreply drops the reply,
//             sequence gives it another sequence number, stale queues the reply to an earlier
//             request before it, xmlbusy answers an XML script piece busy. command limits send and
//             the reply faults to one command.
//
// What the processor answers, where the protocol leaves it open:
// - Channels: a send is answered kMrvciSendFifoFull while the channel holds as many replies as its
//   receive depth; a packet shorter than its header kMrvciInvalidParameter, longer than the send
//   room kMrvciPacketTooLarge. A request it does not know is answered with the header and error 1.
// - Status (02h): error 0 and the profile's fields.
// - I/O bits (88h): operations 2 and 10 read, 4 writes the port at the I/O space plus the index (0
//   to 15); 3 reads, 5 writes at an index of 0 to 255; 1 reads an own register. Status 1 for another
//   operation, 2 for an index out of range, 3 without an I/O space.
// - I2C (72h): error 6 for a wrong I2cGuardToken, 2 for an engine above 7, 5 for a write count and 4
//   for a read count above 32, 105 (no acknowledge) for an address without a device. A write of at
//   least the offset's bytes sets the pointer, the rest is written; then the reads follow. The reply
//   echoes the request with the bytes read and their count.
// - EEPROM (70h), user-table reset (17h): error 1 for a wrong guard token; EEPROM sub-command 1
//   reads, 2 writes, another is error 2. The 144-byte block write of the EEPROM carries the
//   I2cGuardToken (error 6 when wrong) and the 128 bytes.
// - XML pass-through (43h): each text packet is a piece of a configuration script. The XML
//   declaration and the QUMAX element are taken without an answer; any other text is run as a
//   script: leaf elements are commands, run in document order up to the first that fails, and
//   elements that hold others only group them. GET_SETTING NAME="..." answers the setting,
//   SET_SETTING NAME="..." VALUE="..." changes or adds it; each command answers a RESPONSE element
//   with STATUS "0x0000" (else 0x0001 for a script that is not well-formed XML, 0x0003 for an
//   unknown command, 0x0004 for an unknown setting), a line each. The answer comes in replies of error
//   0, whole lines of at most `piece` characters together (a longer line cut), then a reply of
//   error 80000001h (the answer is complete). A header
//   alone ends the script and is not answered. A scripted busy fault answers error 80000004h instead.
// - Command line (84h): the four bytes are kept. Login (78h): mode 1 logs in a user of the table
//   (the first 24 characters of each field count): handle counting from 1, type 1, the user's
//   privileges; error 1 for another name or password. Mode 0 logs out; another mode is error 2.
// - Loopback (77h): error 1 for a wrong I2cGuardToken, 2 for a mode other than 1 or 2; otherwise
//   running 1, sent the count asked, received and bad from the profile, discarded the lost ones.
// - BIOS pass-through (110h): error FFFFFFFEh for a wrong signature or a size other than 84 or 52,
//   FFFFFFFCh when the feature is not offered. Functions 7 (lock: the lock value becomes the state),
//   8 (read) and 9 (write, FunctionSuccessful 0 while locked); others FunctionSupported 0.
// - Platform definition (200h): the table's records back to back from offset 0 (the first is the
//   table's header), each its type, length in 16 bytes and ID, up to the end record of type FFh.
//   Sub-command 8 reads bytes (error 1 past the table or above 4090 bytes), 7 walks records from a
//   handle (the record's index; error 2 past the last), 6 reads a record's first 128 bytes by ID, 5
//   patches records (error 2 for an unknown ID, 3 for an offset past its record); another is error 4.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "os/deviceio.h"
#include "os/sim/hardware.h"

namespace os::sim {

enum class MpFault { Initialize, Create, Send, Receive, Close, NoReply, WrongSequence, StaleReply, XmlBusy };

struct MpRequest {
    uint16_t command = 0;
    uint16_t sequence = 0;
    std::vector<uint8_t> packet;
};

struct MpUser {
    std::string name;
    std::string password;
    uint32_t privileges = 0;
};

class ManagementProcessor : public DeviceEndpoint, public std::enable_shared_from_this<ManagementProcessor> {
  public:
    static constexpr int kEveryTime = -1;
    static constexpr uint16_t kAnyCommand = 0xFFFF;

    ManagementProcessor();

    // The machine's processor, read once; null unless the profile has an <mp> section.
    static std::shared_ptr<ManagementProcessor> OfProfile();
    // A processor of an <mp> section whose data files lie in `directory`; problems are reported on
    // standard error and the element concerned is left out.
    static std::shared_ptr<ManagementProcessor> FromProfile(const xmlNode* section,
                                                            const std::string& directory);

    // The machine whose ports and PCI function the processor sees.
    void SetHardware(std::shared_ptr<MachineHardware> hardware, std::optional<PciAddress> function);

    // State.
    void SetStatus(uint16_t firmware_word, uint32_t hardware_version, uint8_t application, uint8_t tkv_class,
                   uint8_t flag70);
    void SetMux(uint8_t reg, const std::map<uint8_t, uint8_t>& bus_masks);
    void SetIoBit(uint8_t index, uint8_t value);
    void AddI2cDevice(uint8_t bus, uint8_t address, std::vector<uint8_t> memory, uint8_t offset_bytes,
                      uint8_t segment = 0, bool low_byte_first = false);
    std::vector<uint8_t> I2cMemory(uint8_t bus, uint8_t address, uint8_t segment = 0) const;  // empty: none
    void AddI2cMux(uint8_t bus, uint8_t address, const std::vector<uint8_t>& segments);
    uint8_t I2cMuxControl(uint8_t bus) const;
    void AddPowerPic(uint8_t bus, uint8_t address, std::map<uint8_t, uint16_t> readings, int unsettled = 0);
    void SetXmlSetting(const std::string& name, const std::string& value);
    std::string XmlSetting(const std::string& name) const;  // empty when none
    void SetXmlPiece(size_t characters);
    void SetEeprom(std::vector<uint8_t> bytes);
    std::vector<uint8_t> Eeprom() const;
    void AddUser(MpUser user);
    int UserTableResets() const;
    std::vector<uint8_t> CliConfiguration() const;
    void SetLoopback(uint32_t lost, uint32_t bad);
    void SetBios(bool offered, const std::string& asset_tag, uint32_t lock_state);
    std::string AssetTag() const;
    uint32_t AssetTagLock() const;
    void SetPlatformDefinition(std::vector<uint8_t> table, size_t records_per_reply);
    std::vector<uint8_t> PlatformDefinition() const;
    // The guard tokens and the pass-through signature that the firmware and the BIOS check: their
    // shipped words unless the profile or a test changes them (an empty word keeps the one set).
    void SetGuards(const std::string& i2c, const std::string& eeprom, const std::string& users_reset,
                   const std::string& bios_signature);
    std::string I2cGuardToken() const;
    std::string EepromGuardToken() const;
    std::string UsersResetGuardToken() const;
    std::string BiosSignature() const;
    void SetBiosSignature(const std::string& signature);

    // Test hooks: the next `times` operations of the kind (kEveryTime: all, until cleared) fail;
    // status for the channel operations, command for the reply faults.
    void Script(MpFault fault, int times = 1, uint32_t status = 0, uint16_t command = kAnyCommand);
    void ClearScripts();
    std::vector<MpRequest> Requests() const;
    void ClearRequests();
    int Initializations() const;
    int ChannelsOpened() const;
    int ChannelsClosed() const;

    // DeviceEndpoint.
    std::unique_ptr<DeviceSession> Open(uint32_t access, uint32_t share, uint32_t* error) override;

    // The processor's side of one channel: a request in, its replies out (none for a dropped one).
    std::vector<std::vector<uint8_t>> Exchange(const std::vector<uint8_t>& request);

  private:
    friend class TunlSession;
    struct I2cDevice {
        std::vector<uint8_t> memory;
        uint8_t offset_bytes = 1;
        size_t pointer = 0;
        bool low_byte_first = false;
    };
    struct I2cMux {
        uint8_t address = 0;
        uint8_t control = 0;
        std::vector<uint8_t> segments;
    };
    struct PowerPic {
        std::map<uint8_t, uint16_t> readings;
        bool selected = false;
        uint8_t command = 0;
        int unsettled = 0;
    };
    using I2cPlace = std::tuple<uint8_t, uint8_t, uint8_t>;  // bus, segment, address
    struct Scripted {
        uint32_t status = 0;
        uint16_t command = kAnyCommand;
        int left = 1;
    };

    // Whether a scripted fault of that kind (for that command) fires now; its status when it does.
    bool Fires(MpFault fault, uint16_t command, uint32_t* status);
    bool FiresLocked(MpFault fault, uint16_t command, uint32_t* status);
    uint32_t InitializeRequested();
    bool Initialized() const;
    void ChannelOpened();
    void ChannelClosed();
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& request);
    std::vector<uint8_t> AnswerIoBits(const std::vector<uint8_t>& request);
    std::vector<uint8_t> AnswerI2c(const std::vector<uint8_t>& request);
    std::vector<std::vector<uint8_t>> AnswerXml(const std::vector<uint8_t>& request);
    std::string RunXmlScript(const std::string& script);
    std::vector<uint8_t> AnswerEeprom(const std::vector<uint8_t>& request);
    std::vector<uint8_t> AnswerLogin(const std::vector<uint8_t>& request);
    std::vector<uint8_t> AnswerLoopback(const std::vector<uint8_t>& request);
    std::vector<uint8_t> AnswerBios(const std::vector<uint8_t>& request);
    std::vector<uint8_t> AnswerPlatformDefinition(const std::vector<uint8_t>& request);
    // The start of the I/O BAR of the processor's function, or none.
    std::optional<uint32_t> IoBase() const;
    uint8_t EngineBus(uint8_t engine) const;
    // The device at the address on the bus itself, else on a segment its multiplexer connects.
    I2cDevice* FindI2cDevice(uint8_t bus, uint8_t address);

    mutable std::mutex lock_;
    std::shared_ptr<MachineHardware> hardware_;
    std::optional<PciAddress> function_;
    uint16_t firmware_word_ = 0x0100;
    uint32_t hardware_version_ = 3;
    uint8_t application_ = 4;
    uint8_t tkv_class_ = 0;
    uint8_t flag70_ = 0;
    bool has_mux_ = false;
    uint8_t mux_register_ = 0;
    std::map<uint8_t, uint8_t> mux_masks_;
    std::map<uint8_t, uint8_t> io_bits_;
    std::map<I2cPlace, I2cDevice> i2c_devices_;
    std::map<uint8_t, I2cMux> i2c_muxes_;
    std::map<std::pair<uint8_t, uint8_t>, PowerPic> pics_;
    std::map<std::string, std::string> xml_settings_;
    size_t xml_piece_ = 2048;
    std::vector<uint8_t> eeprom_ = std::vector<uint8_t>(128, 0);
    std::vector<MpUser> users_, factory_users_;
    int user_table_resets_ = 0;
    uint32_t login_handles_ = 0;
    std::vector<uint8_t> cli_ = std::vector<uint8_t>(4, 0);
    uint32_t loopback_lost_ = 0;
    uint32_t loopback_bad_ = 0;
    bool bios_offered_ = true;
    std::string asset_tag_;
    uint32_t asset_tag_lock_ = 0;
    std::vector<uint8_t> platform_definition_;
    size_t records_per_reply_ = 8;
    std::string i2c_token_, eeprom_token_, users_reset_token_, bios_signature_;
    std::map<MpFault, std::deque<Scripted>> scripts_;
    std::vector<MpRequest> requests_;
    std::vector<uint8_t> last_reply_;
    int initializations_ = 0;
    int channels_opened_ = 0;
    int channels_closed_ = 0;
};

}  // namespace os::sim
