// TobbinInterface, the library's command interface to the server's management processor (the Wrem)
// over its host channel (the TUNL) and the channel library mrvci.dll (management/mrvcibinding.h).
//
// Every command builds one PKTL request (management/pktlpackets.h) and exchanges it under the
// cross-process semaphore "wrem_tunl_semaphore" (300 s): it opens a channel, sends the request,
// receives the reply with the channel's retries and closes the channel again, on every path, so no
// channel outlives a command. The semaphore is not re-entrant: no command may be called from inside
// another, and its std::runtime_error (not created, not obtained in time) passes through every
// command.
//
// Outcomes: most commands answer false after a log line; getWREM_Version throws std::runtime_error;
// the I/O-bit commands and the loopback test throw JuxError by value; WriteWremEeprom throws
// std::out_of_range for a list of fewer than 128 bytes. Guard tokens, the pass-through signature
// and credentials are never logged.
//
// An object is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "management/pktlpackets.h"
#include "os/mrvci.h"

// The request and reply sizes of each exchange of SendPacket and SendPKTLPacket; the request size
// sent is the table's, whatever the header's size field says.
struct PktlExchangeShape {
    uint16_t command;
    size_t request_bytes;
    size_t reply_bytes;
};
inline constexpr PktlExchangeShape kPktlExchanges[] = {
    {kPktlStatusCommand, PktlStatusRequest::kBytes, PktlStatusReply::kBytes},
    {kPktlUsersResetCommand, PktlUsersResetRequest::kBytes, PktlErrorReply::kBytes},
    {kPktlEepromCommand, PktlEepromRequest::kBytes, PktlEepromReply::kBytes},
    {kPktlI2cCommand, PktlI2cPacket::kBytes, PktlI2cPacket::kBytes},
    {kPktlLoopbackCommand, PktlLoopbackRequest::kBytes, PktlLoopbackReply::kBytes},
    {kPktlLoginCommand, PktlLoginRequest::kBytes, PktlLoginReply::kBytes},
    {kPktlCliCommand, PktlCliRequest::kBytes, PktlErrorReply::kBytes},
    {kPktlIoBitsCommand, PktlIoBitsPacket::kBytes, PktlIoBitsPacket::kBytes},
    {kPktlBiosPassThroughCommand, PktlBiosPassThroughLockRequest::kBytes,
     PktlBiosPassThroughLockReply::kBytes},
    {kPktlBiosPassThroughCommand, PktlBiosPassThroughRequest::kBytes, PktlBiosPassThroughReply::kBytes},
};
constexpr bool IsPktlExchange(size_t request_bytes, size_t reply_bytes) {
    for (const PktlExchangeShape& shape : kPktlExchanges) {
        if (shape.request_bytes == request_bytes && shape.reply_bytes == reply_bytes) return true;
    }
    return false;
}

inline constexpr const char* kWremTunlSemaphore = "wrem_tunl_semaphore";
inline constexpr int kWremTunlSemaphoreSeconds = 300;
inline constexpr size_t kTobbinAreaBytes = 4096;

class TobbinInterface {
  public:
    // Probes the channel library and asks the firmware for its version: the I/O-bit accessors go
    // through the processor when the channel works and the firmware has the I/O-bit command.
    TobbinInterface();
    // No probe and no query.
    explicit TobbinInterface(uint16_t initial_value);
    // Copies every field, the channel handle and both areas included.
    TobbinInterface(const TobbinInterface& other);
    // Closes this object's channel, then copies the other's fields; nothing for the object itself.
    TobbinInterface& operator=(const TobbinInterface& other);
    virtual ~TobbinInterface();

    // The channel.
    uint32_t OpenChannel();
    uint32_t CloseChannel();  // 0 without a channel, and nothing is called
    os::MrvciChannel GetHandle() const { return handle_; }
    // Whether the channel library loads, initialises and grants a channel; takes the semaphore.
    bool checkwremdriver();
    // The channel library's text for the status; empty without one.
    std::string StatusText(uint32_t status);

    // One exchange on the open channel, without the semaphore.
    template <size_t P, size_t R>
    uint32_t SendPacket(PktlPacket<P>& reply, const PktlPacket<R>& request) {
        static_assert(IsPktlExchange(R, P), "not an exchange of the command interface");
        return SendPacketBytes(reply.Data(), P, request.Data(), R);
    }
    // Semaphore, channel, exchange, close.
    template <size_t P, size_t R>
    uint32_t SendPKTLPacket(PktlPacket<P>& reply, const PktlPacket<R>& request) {
        static_assert(IsPktlExchange(R, P), "not an exchange of the command interface");
        return SendPKTLPacketBytes(reply.Data(), P, request.Data(), R);
    }
    // The platform-definition exchanges: sizes taken from the packets' size fields (the reply's is its
    // capacity), the reply's header not compared with the request's.
    uint32_t SendVentraPacket(PktlPlatDefRequest& request, PktlPlatDefReply& reply);
    uint32_t VentraSendCommand(PktlPlatDefRequest& request, PktlPlatDefReply& reply);

    // The copy of the last reply SendPacket accepted, zero-filled beyond it.
    const std::array<uint8_t, kTobbinAreaBytes>& ReceiveArea() const { return receive_area_; }

    // Status and version.
    uint16_t GetInitValue() const { return initial_value_; }
    void getWREM_Version(uint32_t& major, uint32_t& minor, uint8_t& application, uint8_t& tkv_class,
                         uint32_t& hardware_version, uint32_t& firmware_word);
    bool GetStatusFlag70();
    uint32_t GetFirmwareMajor() const { return firmware_major_; }
    uint32_t GetFirmwareMinor() const { return firmware_minor_; }
    uint32_t GetHardwareVersion() const { return hardware_version_; }
    bool UseIoBitsCommand();
    bool IsHardware4Application4();
    bool IsHardware4Application4Major2();
    bool IsFirmwareLevel11A();
    bool IsFirmwareLevel11C();

    // I/O bits, and the accessors that fall back to the ports at base + register without the
    // processor's I/O-bit command.
    uint8_t ReadIOBitsAccessByte(uint32_t operation, uint32_t index);
    void WriteIOBitsAccessByte(uint32_t operation, uint32_t index, uint8_t value);
    uint8_t IoBitsRead1(uint32_t index);
    uint8_t IoBitsRead2(uint8_t reg, uint16_t base);
    uint8_t IoBitsRead3(uint8_t reg, uint16_t base);
    uint8_t IoBitsRead10(uint8_t reg, uint16_t base);
    void IoBitsWrite4(uint8_t reg, uint16_t base, uint8_t value);
    void IoBitsWrite5(uint8_t reg, uint16_t base, uint8_t value);

    // I2C devices on the processor's buses (engines).
    bool isDsEepromInstall(uint8_t bus, uint8_t device);
    bool ReadI2cByte(uint8_t device_address, uint8_t engine, uint8_t reg, uint8_t& value);
    // At most 32 bytes to write (one packet's data field); a longer list is refused unsent.
    bool I2cWriteRead(uint8_t bus, uint8_t device_address, const std::vector<uint8_t>& bytes, uint8_t& value);
    void SendI2cB4(uint8_t bus, uint8_t device_address);
    void SendI2cA5CC(uint8_t bus, uint8_t device_address);
    void SendI2cA5F0(uint8_t bus, uint8_t device_address);
    void SendI2cA5Value(uint8_t bus, uint8_t device_address, uint8_t value);
    void SendI2c96(uint8_t bus, uint8_t device_address);
    uint8_t ReadI2cE1E1(uint8_t bus, uint8_t device_address);  // 0 when the transaction failed

    // The processor's EEPROM, 128 bytes.
    bool ReadWremEeprom(std::vector<uint8_t>& bytes);         // appends them
    bool WriteWremEeprom(const std::vector<uint8_t>& bytes);  // the first 128

    bool ResetFactoryDefaultsUsers();
    bool SetCLI_Configuration(uint8_t first, uint8_t second, uint8_t third, uint8_t fourth);
    // The name and the password each have at most 24 characters; longer ones are refused unsent.
    bool LoginLogoutWithPassword(uint8_t mode, const std::string& user_name, const std::string& password);
    PktlLoopbackReply TestNetworkLoopback(uint32_t mode, uint32_t packets);

    // The BIOS pass-through: the asset tag, when the SMBIOS record 219 announces the BIOS's feature
    // and a UEFI boot mode (nothing is sent otherwise). A tag has at most 35 characters.
    bool IsDovraSupported();
    bool IsUefiBootSupported();
    bool WriteAssetTagThrough_Dovra(const std::string& asset_tag);
    bool ReadAssetTagThrough_Dovra();  // the tag read goes to the log only
    bool LockAssetTagThrough_Dovra(uint32_t lock_value);

    // The platform-definition table.
    bool GetAPMLPlatDefTableData(std::array<uint8_t, pktl_platdef::kTableHeaderBytes>& header);
    bool GetAPMLDeviceRecordIDByType(uint8_t device_type, std::vector<uint16_t>& record_ids);
    bool GetAPMLDeviceRecordIDByTypeAlt(uint8_t device_type, std::vector<uint16_t>& record_ids);
    bool GetFanPWMDevicePlatDef(uint16_t record_id,
                                std::array<uint8_t, pktl_platdef::kFanPwmRecordBytes>& record);
    bool PatchFanPWMPlatDefValue(uint16_t record_id, uint8_t offset, uint8_t value);
    bool PatchFanPWMPlatDefBit(uint16_t record_id, uint8_t offset, uint8_t bit, uint8_t set);

  private:
    uint32_t SendPacketBytes(uint8_t* reply, size_t reply_bytes, const uint8_t* request,
                             size_t request_bytes);
    uint32_t SendPKTLPacketBytes(uint8_t* reply, size_t reply_bytes, const uint8_t* request,
                                 size_t request_bytes);
    // Receives into the reply until it answers the request or the retries end; the status.
    uint32_t ReceiveReply(uint8_t* reply, size_t reply_bytes, const uint8_t* request);
    // Under the semaphore: opens the channel, runs the exchange, closes the channel whatever the
    // exchange gave; each failure is logged with the step's name.
    uint32_t ExchangeOnOwnChannel(bool ventra, const std::function<uint32_t()>& exchange);

    bool FirmwareLevelAtLeast(uint32_t threshold, bool log);
    // One I/O-bit request (the value goes with a write); the byte read. Throws JuxError.
    uint8_t ExchangeIoBits(const char* command, uint32_t operation, uint32_t index, uint8_t value);
    bool AssetTagCommandAllowed(const char* command);
    bool ExchangeI2c(const char* command, PktlI2cPacket& reply, const PktlI2cPacket& request);
    bool ExchangePlatDef(PktlPlatDefRequest& request, PktlPlatDefReply& reply);

    os::MrvciChannel handle_ = 0;
    std::array<uint8_t, kTobbinAreaBytes> transmit_area_;
    std::array<uint8_t, kTobbinAreaBytes> receive_area_;
    uint16_t initial_value_ = 0;
    uint8_t use_io_bits_command_ = 0;
    uint32_t firmware_major_ = 0;
    uint32_t firmware_minor_ = 0;
    uint32_t hardware_version_ = 0;
};
