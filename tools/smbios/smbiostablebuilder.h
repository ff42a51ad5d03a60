// Builds SMBIOS structure tables byte by byte: the sample server's table and the test fixtures.
// Header-only so that the sample builder and the tests share one encoder.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

namespace smbiosbuild {

// One structure: the four header bytes, the formatted area the caller appends, then the string set.
class Structure {
  public:
    Structure(uint8_t type, uint16_t handle) : type_(type), handle_(handle) {}

    Structure& Byte(uint8_t value) {
        formatted_.push_back(value);
        return *this;
    }
    Structure& Word(uint16_t value) { return Little(value, 2); }
    Structure& Dword(uint32_t value) { return Little(value, 4); }
    Structure& Qword(uint64_t value) { return Little(value, 8); }
    Structure& Bytes(std::initializer_list<uint8_t> values) {
        formatted_.insert(formatted_.end(), values);
        return *this;
    }
    Structure& Zeros(size_t count) {
        formatted_.insert(formatted_.end(), count, 0);
        return *this;
    }
    // Appends the number of a new string (0 for an empty text, which SMBIOS writes as no string).
    Structure& String(const std::string& text) {
        if (text.empty()) return Byte(0);
        strings_.push_back(text);
        return Byte(static_cast<uint8_t>(strings_.size()));
    }
    // A string of the set that no field names.
    Structure& ExtraString(const std::string& text) {
        strings_.push_back(text);
        return *this;
    }
    // Overrides the length byte (malformed fixtures).
    Structure& LengthByte(uint8_t length) {
        length_override_ = length;
        has_length_override_ = true;
        return *this;
    }
    // Replaces the string set by these raw bytes (malformed fixtures); nothing is appended to them.
    Structure& RawStringSet(const std::vector<uint8_t>& bytes) {
        raw_strings_ = bytes;
        has_raw_strings_ = true;
        return *this;
    }

    size_t FormattedSize() const { return formatted_.size() + 4; }

    void AppendTo(std::vector<uint8_t>& out) const {
        out.push_back(type_);
        out.push_back(has_length_override_ ? length_override_ : static_cast<uint8_t>(FormattedSize()));
        out.push_back(static_cast<uint8_t>(handle_));
        out.push_back(static_cast<uint8_t>(handle_ >> 8));
        out.insert(out.end(), formatted_.begin(), formatted_.end());
        if (has_raw_strings_) {
            out.insert(out.end(), raw_strings_.begin(), raw_strings_.end());
            return;
        }
        if (strings_.empty()) {
            out.push_back(0);
            out.push_back(0);
            return;
        }
        for (const std::string& s : strings_) {
            out.insert(out.end(), s.begin(), s.end());
            out.push_back(0);
        }
        out.push_back(0);
    }

  private:
    Structure& Little(uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) formatted_.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return *this;
    }

    uint8_t type_;
    uint16_t handle_;
    std::vector<uint8_t> formatted_;
    std::vector<std::string> strings_;
    std::vector<uint8_t> raw_strings_;
    uint8_t length_override_ = 0;
    bool has_length_override_ = false;
    bool has_raw_strings_ = false;
};

// The fields of a system slot (type 9) in the 2.6 layout after the header: its designation, type,
// data bus width, current usage, a long slot, its ID, 3.3 V and PME, segment 0, then the bus and the
// device/function byte (FFh and FFh for a slot without a PCI address).
inline Structure& SystemSlotFields(Structure& s, const std::string& designation, uint8_t type, uint8_t width,
                                   uint8_t usage, uint16_t id, uint8_t bus, uint8_t device_function) {
    return s.String(designation)
        .Byte(type)
        .Byte(width)
        .Byte(usage)
        .Byte(0x04)
        .Word(id)
        .Byte(0x04)
        .Byte(0x01)
        .Word(0x0000)
        .Byte(bus)
        .Byte(device_function);
}

inline uint8_t Checksum(const uint8_t* bytes, size_t count) {
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return static_cast<uint8_t>(0x100 - sum);
}

class Table {
  public:
    Structure& Add(uint8_t type, uint16_t handle) {
        structures_.emplace_back(type, handle);
        return structures_.back();
    }

    std::vector<uint8_t> Bytes() const {
        std::vector<uint8_t> out;
        for (const Structure& s : structures_) s.AppendTo(out);
        return out;
    }
    uint16_t Count() const { return static_cast<uint16_t>(structures_.size()); }

    // The 31-byte 32-bit entry point ("_SM_" ... "_DMI_") for the table at that physical address.
    std::vector<uint8_t> EntryPoint(uint8_t major, uint8_t minor, uint32_t table_address) const {
        const std::vector<uint8_t> table = Bytes();
        uint16_t max_size = 0;
        for (const Structure& s : structures_) {
            std::vector<uint8_t> one;
            s.AppendTo(one);
            if (one.size() > max_size) max_size = static_cast<uint16_t>(one.size());
        }
        std::vector<uint8_t> ep(0x1F, 0);
        ep[0] = '_', ep[1] = 'S', ep[2] = 'M', ep[3] = '_';
        ep[5] = 0x1F;
        ep[6] = major;
        ep[7] = minor;
        ep[8] = static_cast<uint8_t>(max_size);
        ep[9] = static_cast<uint8_t>(max_size >> 8);
        const char* dmi = "_DMI_";
        for (int i = 0; i < 5; ++i) ep[0x10 + i] = static_cast<uint8_t>(dmi[i]);
        ep[0x16] = static_cast<uint8_t>(table.size());
        ep[0x17] = static_cast<uint8_t>(table.size() >> 8);
        for (int i = 0; i < 4; ++i) ep[0x18 + i] = static_cast<uint8_t>(table_address >> (8 * i));
        ep[0x1C] = static_cast<uint8_t>(Count());
        ep[0x1D] = static_cast<uint8_t>(Count() >> 8);
        ep[0x1E] = static_cast<uint8_t>(((major & 0x0F) << 4) | (minor & 0x0F));
        ep[0x15] = Checksum(&ep[0x10], 0x0F);
        ep[4] = Checksum(ep.data(), 0x1F);
        return ep;
    }

    // The layout "dmidecode --dump-bin" writes: the entry point at 0, padded to 20h, the table at 20h.
    std::vector<uint8_t> DumpBin(uint8_t major, uint8_t minor) const {
        std::vector<uint8_t> out = EntryPoint(major, minor, 0x20);
        out.resize(0x20, 0);
        const std::vector<uint8_t> table = Bytes();
        out.insert(out.end(), table.begin(), table.end());
        return out;
    }

  private:
    std::deque<Structure> structures_;  // references handed out stay valid
};

}  // namespace smbiosbuild
