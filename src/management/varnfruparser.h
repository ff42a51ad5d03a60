// VarnFruParser: decodes a FRU EEPROM image laid out as the IPMI Platform Management FRU Information
// Storage Definition 1.0 describes it (common header, internal-use, chassis, board and product
// areas, multi-record list with the maker's mezzanine port records) and turns it into the FRU
// document: `mfgFRU` or `bladesOption` with the decoded fields, the mezzanine ports and a raw dump.
//
// The management processor's FRU reading uses it in this order: construct, SetFruName, FindLastArea
// and ValidateHeader on the first eight bytes (to learn how much to read), then ParseFru on what was
// read. One parser serves one image; nothing throws, every failure is reported through the status.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/xmlobject.h"
#include "management/fruarea.h"

using FruStatus = uint32_t;

// The status codes; the last error found is the one reported.
enum FruStatusCode : FruStatus {
    kFruParsedOk = 0,
    kFruBadImageSize = 1,
    kFruBadHeader = 2,
    kFruBadSection = 3,
    kFruBadInternalUseVersion = 4,
    kFruBadChassisVersion = 5,
    kFruBadBoardVersion = 6,
    kFruBadProductVersion = 7,
    kFruUnknownRecordType = 8,
    kFruUnknownRecordSubtype = 9,
    kFruNoRecordHeader = 10,
    kFruStoreFull = 11,
    kFruChecksumError = 12,
    kFruBadAreaLength = 13,
    kFruUnknownError = 14,
};

// The message the document reports for a status (before translation); "Unknown\n" outside the table.
const char* FruStatusMessage(FruStatus status);

// The image's sections, as the header's offset bytes 1 to 5 number them; 0 is the header itself and
// 6 a multi-record's data.
enum FruSection : uint32_t {
    kFruSectionHeader = 0,
    kFruSectionInternalUse = 1,
    kFruSectionChassis = 2,
    kFruSectionBoard = 3,
    kFruSectionProduct = 4,
    kFruSectionRecordHeader = 5,
    kFruSectionRecordData = 6,
};

// The maker's multi-record subtypes (data byte 3) that carry mezzanine port addresses.
constexpr uint8_t kFruMezzPortSubtype = 0x30;
constexpr uint8_t kFruWwidSubtype = 0x32;

// The decoded texts of the chassis, board and product areas.
struct FruTexts {
    std::string chassis_part_number;
    std::string chassis_serial_number;
    std::string board_manufacturer;
    std::string board_product_name;
    std::string board_serial_number;
    std::string board_oem_assembly_part_number;
    std::string board_part_number;
    std::string board_fru_file_id;
    std::string product_manufacturer;
    std::string product_name;
    std::string product_part_number;
    std::string product_version;
    std::string product_serial_number;
    std::string product_asset_tag;
    // The product area's last byte.
    uint8_t product_checksum = 0;
};

// One of a mezzanine card's eight ports as its subtype-30h record gives it.
struct MezzPortEntry {
    bool present = false;
    uint8_t address_test = 0;
    std::string address;
};

class VarnFruParser {
  public:
    VarnFruParser() = default;
    virtual ~VarnFruParser() = default;

    // Names the raw-data element and the device element of the document.
    void SetFruName(const std::string& name) { fru_name_ = name; }
    const std::string& GetFruName() const { return fru_name_; }

    FruStatus GetStatus() const { return status_; }
    const FruTexts& Texts() const { return texts_; }
    const MezzPortEntry& MezzPort(size_t port) const { return ports_.at(port); }
    const std::vector<std::string>& AddressList() const { return addresses_; }
    bool HasRecordAddresses() const { return record_addresses_; }

    // Parses the image and answers the document. Section 1 to 5 asks for the multi-record section
    // alone, 0 (or above 5) for the whole document; the device-root flag makes the root `device`.
    XmlObject ParseFru(const uint8_t* image, uint32_t length, uint32_t section, bool device_root);
    // The header check of the image's first eight bytes, which stores the header; false without a
    // status for an image of fewer than 8 or more than 1024 bytes.
    bool ValidateHeader(const uint8_t* image, uint32_t length);
    // The byte offset of the area that starts last (header bytes 1 to 5; bytes 2 to 5 of 80h or more
    // never count as larger, of equal offsets the first wins) and through index its number 1 to 5;
    // status 13 and 0 when that offset is 0 or lies past 1024 bytes. header holds eight bytes.
    uint32_t FindLastArea(const uint8_t* header, uint8_t* index);

    // The document's parts.
    XmlObject RootXml(bool device_root) const;
    // Section 0: every area's properties and fruStatus; 1 to 4 one area's; 5 the port properties of
    // the given subtype (30h numbers its ports on from the MezzPortID counter).
    XmlObject SectionXml(uint32_t section, uint8_t subtype);
    XmlObject RawFruDataXml(const uint8_t* image, uint32_t length) const;
    void AddRawLines(XmlObject& element, const FruBytes& image) const;
    void AddRawLine(XmlObject& element, const FruBytes& image, size_t first, size_t count) const;
    static char PrintableChar(uint8_t byte);
    // Each byte "%2.2x", joined by ":"; bytes past the view read as zero.
    static std::string JoinHexBytes(const FruBytes& bytes, size_t start, size_t count);

    // One field's text, at most room - 1 characters; binary fields give nothing and set *binary.
    static std::string DecodeTypeLength(const FruBytes& area, const FruField& field, size_t room,
                                        bool* binary = nullptr);

  private:
    bool ParseArea(const std::vector<uint8_t>& bytes, uint32_t section, uint8_t* subtype);
    bool ReadArea(const FruBytes& image, uint32_t section, uint8_t offset);
    size_t InternalUseExtent(const FruBytes& image, size_t start) const;
    bool StoreArea(const std::vector<uint8_t>& bytes);
    bool ReadMultiRecord(const FruBytes& image, uint8_t* subtype);

    void ParseChassisArea(const FruBytes& area);
    void ParseBoardArea(const FruBytes& area);
    void ParseBoardCustomField(const FruBytes& area, const FruField& field);
    void ParseProductArea(const FruBytes& area);

    uint8_t ParseMultiRecordData(const FruBytes& record);
    void ParseMezzPortRecord(const FruBytes& record);
    bool DescriptorsAreKnown(const FruBytes& record, uint8_t count) const;
    size_t FindAddressBlock(const FruBytes& record, uint8_t count) const;
    void FillPortAddresses(const FruBytes& record, size_t block);
    void ParseWwidRecord(const FruBytes& record);
    size_t TakeAddressList(const FruBytes& record, size_t at);

    bool AreaPresent(uint32_t section) const;
    void AddAreaProperties(XmlObject& element, uint32_t section) const;
    void AddPortProperties(XmlObject& element, uint8_t subtype);
    XmlObject ReadFailureDocument() const;
    XmlObject HeaderErrorDocument(const uint8_t* image, uint32_t length) const;
    XmlObject MultiRecordDocument(const XmlObject& records) const;
    XmlObject WholeDocument(const uint8_t* image, uint32_t length, bool device_root,
                            const XmlObject& records);

    FruStatus status_ = kFruParsedOk;
    std::string fru_name_;
    std::optional<std::array<uint8_t, kFruHeaderSize>> header_;
    uint32_t mezz_port_id_ = 0;
    size_t multi_record_position_ = 0;
    FruTexts texts_;
    std::array<MezzPortEntry, 8> ports_;
    std::vector<std::string> addresses_;
    bool record_addresses_ = false;
    // Every header, area and multi-record part read, in reading order, up to 1 KB.
    std::vector<uint8_t> store_;
    std::optional<size_t> record_header_in_store_;
};
