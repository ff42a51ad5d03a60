// Helpers of the FRU tests: a builder of FRU images (areas with their fields and checksums, the
// multi-record list, the maker's port records) and readers of the documents the parser gives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/xmlobject.h"
#include "management/varnfruparser.h"
#include "os/system.h"

namespace frubuild {

using Bytes = std::vector<uint8_t>;

inline uint8_t ZeroSumByte(const Bytes& bytes, size_t count) {
    uint8_t sum = 0;
    for (size_t i = 0; i < count && i < bytes.size(); ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return static_cast<uint8_t>(0x100 - sum);
}

// An eight-bit text field. A text of one character would be the end marker C1h.
inline Bytes Text(const std::string& text) {
    Bytes field{static_cast<uint8_t>(0xC0 | text.size())};
    field.insert(field.end(), text.begin(), text.end());
    return field;
}

// A field of the given type/length byte's type and the data's length.
inline Bytes Field(uint8_t type, const Bytes& data) {
    Bytes field{static_cast<uint8_t>((type & 0xC0) | data.size())};
    field.insert(field.end(), data.begin(), data.end());
    return field;
}

// A chassis, board or product area: version 01h, the length byte, the fixed bytes, the fields, the
// end marker, padding to a multiple of 8 and the checksum.
class Area {
  public:
    explicit Area(std::initializer_list<uint8_t> fixed) : bytes_{0x01, 0x00} {
        bytes_.insert(bytes_.end(), fixed);
    }

    Area& Add(const Bytes& field) {
        bytes_.insert(bytes_.end(), field.begin(), field.end());
        return *this;
    }
    Area& Add(const std::string& text) { return Add(Text(text)); }
    Area& Add(std::initializer_list<const char*> texts) {
        for (const char* text : texts) Add(std::string(text));
        return *this;
    }

    Bytes Build() const {
        Bytes area = bytes_;
        area.push_back(kFruEndOfFields);
        while ((area.size() + 1) % 8 != 0) area.push_back(0);
        area[1] = static_cast<uint8_t>((area.size() + 1) / 8);
        area.push_back(ZeroSumByte(area, area.size()));
        return area;
    }

  private:
    Bytes bytes_;
};

inline Area Chassis() { return Area({0x17}); }
inline Area Board(uint8_t language = 0x19) { return Area({language, 0x3B, 0xFA, 0x93}); }
inline Area Product(uint8_t language = 0x19) { return Area({language}); }

// One multi-record: the five header bytes with both checksums, then the data.
inline Bytes Record(uint8_t type, const Bytes& data, bool last = false) {
    Bytes record{type, static_cast<uint8_t>(0x02 | (last ? 0x80 : 0)), static_cast<uint8_t>(data.size()),
                 ZeroSumByte(data, data.size()), 0};
    record[4] = ZeroSumByte(record, 4);
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

// The maker's record data: a manufacturer identifier, the subtype, then the body from data byte 4.
inline Bytes MakerData(uint8_t subtype, Bytes body = {}) {
    Bytes data{0x00, 0x0B, 0x1F, subtype};
    data.insert(data.end(), body.begin(), body.end());
    return data;
}

// A subtype-30h mezzanine port record's data: presence at 11 + port, test bytes at 29 + 2 x port
// (and the shared one at 32), the descriptor count at 47, descriptors from 48, then the address
// block (its width and the addresses of the ports that take one, in port order).
struct MezzPorts {
    std::vector<int> present;
    std::vector<int> tested;  // ports whose test byte is set
    uint8_t shared_test = 0;
    Bytes descriptors = {0x10, 'P', 'o', 'r', 't', 0x00};
    uint8_t descriptor_count = 1;
    uint8_t width = 8;
    std::vector<Bytes> addresses;

    Bytes Build() const {
        Bytes data = MakerData(0x30);
        data.resize(48, 0);
        for (int port : present) data[11 + port] = 0x01;
        for (int port : tested) data[29 + 2 * port] = 0x01;
        data[32] = shared_test;
        data[47] = descriptor_count;
        data.insert(data.end(), descriptors.begin(), descriptors.end());
        data.push_back(width);
        for (const Bytes& address : addresses) data.insert(data.end(), address.begin(), address.end());
        return data;
    }
};

// A subtype-32h record's data: byte 6 = a, then a part of 2a + 7 - 7 bytes, a length-prefixed
// part, and two address lists (count, size, addresses).
inline Bytes WwidData(const std::vector<Bytes>& first, const std::vector<Bytes>& second, uint8_t a = 1) {
    Bytes data = MakerData(0x32, {0x00, 0x00, a});
    data.resize(2 * a + 7, 0xEE);
    data.push_back(2);  // m
    data.push_back(0xAA);
    data.push_back(0xBB);
    for (const std::vector<Bytes>* list : {&first, &second}) {
        data.push_back(static_cast<uint8_t>(list->size()));
        if (list->empty()) continue;
        data.push_back(static_cast<uint8_t>(list->front().size()));
        for (const Bytes& address : *list) data.insert(data.end(), address.begin(), address.end());
    }
    return data;
}

// A whole image: the header, then each part placed on the next 8-byte boundary in the order given.
class Image {
  public:
    Image& Place(uint32_t section, const Bytes& bytes) {
        parts_.push_back({section, bytes});
        return *this;
    }
    Image& InternalUse(const Bytes& bytes) { return Place(kFruSectionInternalUse, bytes); }
    Image& Chassis(const Area& area) { return Place(kFruSectionChassis, area.Build()); }
    Image& Board(const Area& area) { return Place(kFruSectionBoard, area.Build()); }
    Image& Product(const Area& area) { return Place(kFruSectionProduct, area.Build()); }
    Image& Records(const std::vector<Bytes>& records) {
        Bytes list;
        for (const Bytes& record : records) list.insert(list.end(), record.begin(), record.end());
        return Place(kFruSectionRecordHeader, list);
    }

    Bytes Build() const {
        Bytes image{0x01, 0, 0, 0, 0, 0, 0, 0};
        for (const auto& [section, bytes] : parts_) {
            while (image.size() % 8 != 0) image.push_back(0);
            image[section] = static_cast<uint8_t>(image.size() / 8);
            image.insert(image.end(), bytes.begin(), bytes.end());
        }
        image[7] = ZeroSumByte(image, 7);
        return image;
    }

  private:
    std::vector<std::pair<uint32_t, Bytes>> parts_;
};

// Sets a header byte and keeps the header's checksum.
inline void SetHeaderByte(Bytes& image, size_t at, uint8_t value) {
    image[at] = value;
    image[7] = ZeroSumByte(image, 7);
}

}  // namespace frubuild

namespace frutest {

struct Property {
    std::string name, caption, value;
};

// Every property element below the element, in document order.
inline void CollectProperties(const XmlObject& element, std::vector<Property>& found) {
    for (auto it = element.ChildrenBegin(); it != element.ChildrenEnd(); ++it) {
        if (it->GetName() == "property") {
            found.push_back({it->GetAttributeValue("name", ""), it->GetAttributeValue("caption", ""),
                             it->GetAttributeValue("value", "")});
        }
        CollectProperties(*it, found);
    }
}

inline std::vector<Property> Properties(const XmlObject& element) {
    std::vector<Property> found;
    CollectProperties(element, found);
    return found;
}

inline std::vector<std::string> PropertyNames(const XmlObject& element) {
    std::vector<std::string> names;
    for (const Property& p : Properties(element)) names.push_back(p.name);
    return names;
}

// The value of the first property of that name anywhere below the element, or "<absent>".
inline std::string Value(const XmlObject& element, const std::string& name) {
    for (const Property& p : Properties(element)) {
        if (p.name == name) return p.value;
    }
    return "<absent>";
}

// Parses the image as the FRU named "Mezz1".
inline XmlObject Parse(VarnFruParser& parser, const frubuild::Bytes& image, uint32_t section = 0,
                       bool device_root = false) {
    parser.SetFruName("Mezz1");
    return parser.ParseFru(image.empty() ? nullptr : image.data(), static_cast<uint32_t>(image.size()),
                           section, device_root);
}

// The parser's log lines while it lives (verbose on; standard error is captured, not shown).
class LogCapture {
  public:
    LogCapture() {
        SetVerbose(true);
        os::SetDebugOutputSink([this](const char* text) { text_ += text; });
        testing::internal::CaptureStderr();
    }
    ~LogCapture() {
        testing::internal::GetCapturedStderr();
        os::SetDebugOutputSink({});
        SetVerbose(false);
    }
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

}  // namespace frutest
