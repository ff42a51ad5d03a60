// TobbinController: the management processor's I2C controller. It reaches the devices on the
// processor's I2C buses (registers, EEPROMs and FRU memories, the power supplies' microcontrollers)
// and hands configuration scripts to the processor, over two channels of the channel library
// (management/mrvcibinding.h, the controller's own binding):
//
// - the main channel (tobbincontrollerchannel.cpp): I2C byte, block and write-then-read transactions,
//   the power microcontroller's read, the processor's EEPROM block write and raw packets. Each
//   operation takes "wrem_tunl_semaphore", selects the bus, creates the channel, exchanges its
//   requests and closes the channel again, on every path.
// - the second channel (tobbincontrollerdiagnosis.cpp, tobbincontrollerfru.cpp): the power-supply
//   diagnosis exchanges, the XML pass-through and the FRU reading. The diagnosis primitives work on a
//   channel that their caller opened and holds under the semaphore; the XML pass-through and the FRU
//   reading do all of that themselves.
//
// Before a main-channel transaction the controller can switch an external bus multiplexer through a
// port of the management processor's PCI function, the configured register's offset from the
// function's I/O base, which the configuration constructor finds in the library's own PCI summary.
//
// The configuration element's attributes (each "n/a" when absent):
//   pciid     kept and streamed only
//   bus       its first hexadecimal digit; streamed only
//   method    "SCAN CHAIN" (bus selection through the port), "GPIO", anything else none; any case
//   register  the multiplexer port's offset from the I/O base, two hexadecimal digits
//   bus0..7   the port bits that select each bus, two hexadecimal digits; none for "n/a"
//   slave, isolate  "no" (any case) sets the flag; streamed only
// Hexadecimal digits are "0" to "9" and upper-case "A" to "F"; any other character, and every
// position past the text's end, reads as 0 ("5" is 50h, "a0" is 00h).
//
// Failures: the main channel's byte operations throw std::domain_error with the I2C error's text;
// everything else throws JuxError by value, filled from the error catalogue (device class
// "ENUMERATE", test "DummyTest"). The semaphore's std::runtime_error passes through. The destructor
// never throws. An object is used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/errors.h"
#include "common/xmlobject.h"
#include "management/i2ccontroller.h"
#include "management/pktl.h"
#include "os/mrvci.h"

// The value of the text's first 1, 2, 4 or 8 characters as hexadecimal digits, most significant
// first (see above for what counts as a digit).
uint8_t ParseHexDigit(const std::string& text);
uint8_t ParseHexByte(const std::string& text);
uint16_t ParseHexWord(const std::string& text);
uint32_t ParseHexDword(const std::string& text);

// The text of an I2C error code of a main-channel reply (codes 1 to 6), and of a second-channel
// reply, which also reports the I2C bus's own errors (101 to 108).
std::string I2cErrorText(uint32_t error);
std::string I2cBusErrorText(uint32_t error);

// An error of an I2C transaction that the processor reported in its reply: the code and the
// untranslated text, which the catalogue fill may have replaced in the message.
class I2cReplyError : public JuxError {
  public:
    I2cReplyError(uint32_t code, const std::string& text);
    uint32_t Code() const { return code_; }
    const std::string& UntranslatedMessage() const { return untranslated_; }

  private:
    uint32_t code_;
    std::string untranslated_;
};

enum class BusSelectionMethod : uint8_t { kScanChain = 1, kGpio = 2, kNone = 3 };

class TobbinController : public I2CController {
  public:
    static constexpr size_t kBufferBytes = 6144;
    static constexpr size_t kAreaBytes = 4096;
    static constexpr size_t kBusMasks = 8;
    static constexpr size_t kFruImageBytes = 1024;
    static constexpr size_t kXmlTextBytes = 2048;
    using Area = std::array<uint8_t, kAreaBytes>;

    // Every field 0, every buffer zero-filled; touches no hardware.
    TobbinController();
    // Reads the configuration, then finds the I/O base in the PCI summary (which may throw).
    explicit TobbinController(const XmlObject& configuration);
    // Copies the configuration, the words, the strings and every buffer and area; the copy opens its
    // own channels (it takes over no channel handle).
    TobbinController(const TobbinController& other);
    TobbinController& operator=(const TobbinController&) = delete;
    // Closes whatever channel is still open; a close that fails is logged.
    ~TobbinController() override;

    // I2CController.
    uint8_t ReadByte(uint8_t bus, uint8_t device_address, uint8_t reg) override;
    void WriteByte(uint8_t bus, uint8_t device_address, uint8_t value, uint8_t reg) override;
    bool IsDevicePresent(uint8_t bus, uint8_t device_address, uint8_t unused) override;

    // The main channel. A register byte read or written: the register's offset written first.
    virtual uint8_t ReadRegisterByte(uint8_t bus, uint8_t device_address, uint8_t reg);
    // The power microcontroller: the command and its complement written, two data bytes and a
    // checksum read; retried while the reply is not valid. The 16-bit value, low byte first.
    virtual uint16_t ReadPicBytes(uint8_t bus, uint8_t device_address, uint8_t command, uint8_t write_count,
                                  uint8_t read_count);
    // Written, acknowledge-polled and read back.
    virtual void WriteRegisterByte(uint8_t bus, uint8_t device_address, uint8_t reg, uint8_t value);
    virtual uint16_t GetIOBase();
    virtual void ReadBlock16(uint8_t bus, uint8_t device_address, uint8_t offset,
                             std::array<uint8_t, 16>& bytes);
    // The lower or upper 128 bytes of a 256-byte device, in sixteen-byte reads.
    virtual void ReadBlock128(uint8_t bus, uint8_t device_address, uint8_t upper_half,
                              std::array<uint8_t, 128>& bytes);
    // At most 32 bytes (one packet's data field); more are refused before anything is sent.
    virtual void WriteBlock(uint8_t bus, uint8_t device_address, uint8_t count, const uint8_t* bytes);
    // Writes write_count bytes, then reads read_count bytes into out (both at most 32).
    virtual void WriteRead(uint8_t bus, uint8_t device_address, uint8_t* out, const uint8_t* bytes_to_write,
                           uint8_t read_count, uint8_t write_count);
    // The processor's own EEPROM, 128 bytes.
    virtual void WriteBlock128(const std::array<uint8_t, 128>& bytes);
    virtual void WremInitialize();
    // Creates the channel after the processor restarts: up to three cycles of 40 s.
    virtual void WremOpen();
    // The caller's packet (its size field 8 to 4096 bytes and within the packet) exchanged as it
    // is, with a fresh sequence number written into it; the reply's 4096 bytes go to the buffer.
    virtual void SendRawPacket(std::vector<uint8_t>& packet, Area& reply);
    virtual void ClearRequest();
    virtual void Close();
    virtual bool isEepromInstall(uint8_t bus, uint8_t device_address);

    // The second channel; slots 20 to 26 need it open (slot 19) and the semaphore held.
    virtual void PowerSupplyDiagnosisChannelOpen();
    // Writes write_count bytes and reads read_count bytes into out (both at most 32); the device's
    // error after the recovery cycles throws I2cReplyError. Bytes read beyond what the device gave
    // are left as they were.
    virtual void PowerSupplyDiagnosisWriteRead(uint8_t bus, uint8_t device_address, uint8_t* out,
                                               const uint8_t* bytes_to_write, uint8_t read_count,
                                               uint8_t write_count);
    virtual uint8_t PowerSupplyDiagnosisReadByte(uint8_t bus, uint8_t device_address, uint8_t reg);
    virtual void PowerSupplyDiagnosisWriteByte(uint8_t bus, uint8_t device_address, uint8_t reg,
                                               uint8_t value);
    virtual void PowerSupplyDiagnosisChannelClose();
    // One exchange with its sequence check: the request's first request_length bytes out, the reply
    // (at most capacity bytes) in; the channel is reopened after a lost or mismatched reply.
    virtual void PowerSupplyDiagnosisSendReceivePacket(uint8_t* request, uint32_t request_length,
                                                       uint32_t& send_status, uint8_t* reply,
                                                       uint32_t reply_capacity, uint32_t& receive_status);
    // Sends the packet's size field in bytes; the size must lie within the packet's room.
    virtual void PowerSupplyDiagnosisSendOnly(const uint8_t* packet, size_t packet_room);
    // Answers the bytes received.
    virtual uint32_t PowerSupplyDiagnosisReceiveOnly(uint8_t* buffer, uint32_t capacity);
    // Hands the configuration script (at most 2048 bytes) to the processor; its answer's texts are
    // appended to the response.
    virtual void SendXmlPassThrough(const std::string& command, std::string& response);
    virtual void SendXmlPacket(const std::string& text, std::string& response, uint16_t packet_number);
    // The device's FRU image read and parsed; empty for a device that does not answer. Section 5
    // asks the parser for the multi-record section alone.
    virtual std::string GetFruData(uint8_t bus, uint8_t device_address, uint8_t offset_order,
                                   const std::string& device_name, uint32_t section);
    virtual bool IsPicChecksumValid(const uint8_t* reply);
    virtual bool IsResponseOk(const uint8_t* reply);

    std::string GetFruMultiRecordData(uint8_t bus, uint8_t device_address, uint8_t offset_order,
                                      const std::string& device_name);
    // The port values of the FRU multi-records of the mezzanine devices that the system configuration
    // lists for the slot, appended in order. Throws JuxError without such devices.
    void GetMezzFruData(uint8_t slot, std::vector<std::string>& values);
    // The current time in UTC, for log lines.
    static std::string FormatCurrentTime();

    // Persistent.
    void Stream(ObjectStream& stream, bool writing, uint32_t version) override;
    void Assign(const Persistent& other) override;
    const char* ClassName() const override { return "TobbinController"; }
    Persistent* Clone() const override { return new TobbinController(*this); }

    // The configuration.
    void GetIOBaseAddress();
    void SetI2CBus(uint8_t bus);
    const std::string& PciId() const { return pciid_; }
    uint8_t Register() const { return register_; }
    uint8_t BusDigit() const { return bus_; }
    uint8_t BusMask(size_t bus) const { return bus < kBusMasks ? bus_masks_[bus] : 0; }
    uint8_t KeepMask() const { return keep_mask_; }
    BusSelectionMethod Method() const { return static_cast<BusSelectionMethod>(method_); }
    bool SlaveIsNo() const { return slave_is_no_ != 0; }
    bool IsolateIsNo() const { return isolate_is_no_ != 0; }
    os::MrvciChannel MainChannel() const { return main_handle_; }
    os::MrvciChannel SecondChannel() const { return second_handle_; }
    // The last main-channel request and reply.
    const PktlPacket<kBufferBytes>& RequestBuffer() const { return request_buffer_; }
    const PktlPacket<kBufferBytes>& ResponseBuffer() const { return response_buffer_; }

    // Whether every field that a stream carries is the same.
    bool SameStreamedState(const TobbinController& other) const;

  private:
    friend class MainChannelScope;
    void CopyFrom(const TobbinController& other);
    // Blanks the guard token of the last request and reply wherever the controller keeps them: the
    // buffers outlive the operation and are streamed.
    void ForgetGuardTokens();
    // Points the request and response pointers at the controller's own buffers.
    void UseOwnBuffers();
    void CloseChannelsQuietly();

  public:
    // Closes the second channel when it is open; a close that fails is logged, not thrown.
    void CloseSecondChannelQuietly();

  private:
    // The main channel's exchange of the request at the request pointer.
    void SendCommand();
    os::MrvciChannel RecreateMainChannel(os::MrvciChannel broken);
    // One I2C request on the main channel, built in the request buffer; the reply's error word.
    uint32_t ExchangeI2c(uint8_t device_address, uint8_t engine, uint8_t write_count, const uint8_t* data,
                         uint8_t read_count);
    // The reply's data after an exchange that asked for count bytes: a different count is an error.
    bool ReplyCountIs(uint8_t count) const;
    uint32_t ReceiveXmlReply(std::array<uint8_t, 2060>& reply, std::string& text);
    size_t ReadFruImage(uint8_t bus, uint8_t device_address, uint8_t offset_order, uint8_t* image,
                        uint32_t last, uint8_t last_area);
    void ReadFruBytes(uint8_t bus, uint8_t device_address, uint8_t offset_order, uint8_t* image,
                      size_t& position, size_t end);

    uint16_t reserved_word_ = 0;
    PktlPacket<kBufferBytes> request_buffer_;
    PktlPacket<kBufferBytes> response_buffer_;
    Area spare_buffer_{};
    uint8_t* request_ = nullptr;
    size_t request_room_ = 0;
    uint8_t* response_ = nullptr;
    size_t response_room_ = 0;
    uint16_t channel_word_ = 0;
    std::string pciid_;
    std::string second_name_;
    uint16_t io_base_ = 0;
    uint8_t register_ = 0;
    uint8_t bus_ = 0;
    std::array<uint8_t, kBusMasks> bus_masks_{};
    uint8_t slave_is_no_ = 0;
    uint8_t isolate_is_no_ = 0;
    uint8_t method_ = 0;
    uint8_t keep_mask_ = 0;
    Area send_area_{};
    Area receive_area_{};
    Area third_area_{};
    os::MrvciChannel main_handle_ = 0;
    os::MrvciChannel second_handle_ = 0;
};

// Registers "TobbinController" with the persistence registry; the library does it as it loads.
void RegisterTobbinControllerClass();
Persistent* CreateTobbinController();
