// The bytes of a FRU image as the parser reads them: one bounded view of an area or a multi-record,
// and the walk over an area's type/length-coded fields. Every read of the parser goes through the
// view, so an area, field or record whose lengths claim more than it holds reads zeros past its end
// and never another area's bytes or memory past the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A FRU EEPROM holds at most 1 KB; a longer image is refused.
constexpr uint32_t kFruMaxImageSize = 1024;
// The common header and the five area offsets it gives, in multiples of 8 bytes.
constexpr uint32_t kFruHeaderSize = 8;
constexpr uint32_t kFruOffsetUnit = 8;
// A multi-record header: type, end-of-list/format, length, record checksum, header checksum.
constexpr uint32_t kFruRecordHeaderSize = 5;
// The type/length byte that ends an area's list of fields.
constexpr uint8_t kFruEndOfFields = 0xC1;

class FruBytes {
  public:
    FruBytes() = default;
    FruBytes(const uint8_t* data, size_t length) : data_(data), length_(data == nullptr ? 0 : length) {}
    explicit FruBytes(const std::vector<uint8_t>& bytes) : FruBytes(bytes.data(), bytes.size()) {}

    size_t Length() const { return length_; }
    bool Holds(size_t offset) const { return offset < length_; }
    uint8_t Byte(size_t offset) const { return Holds(offset) ? data_[offset] : 0; }
    // How many of count bytes from offset lie inside the view.
    size_t CountInside(size_t offset, size_t count) const {
        if (offset >= length_) return 0;
        return count < length_ - offset ? count : length_ - offset;
    }
    // Sum of every byte, modulo 256: 0 for a header, area or record whose checksum holds.
    uint8_t Sum() const {
        uint8_t sum = 0;
        for (size_t i = 0; i < length_; ++i) sum = static_cast<uint8_t>(sum + data_[i]);
        return sum;
    }

  private:
    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
};

// The copy of count bytes of the image from offset; image bytes past its length read as zero.
inline std::vector<uint8_t> CopyFruBytes(const FruBytes& image, size_t offset, size_t count) {
    std::vector<uint8_t> copy(count, 0);
    for (size_t i = 0; i < image.CountInside(offset, count); ++i) copy[i] = image.Byte(offset + i);
    return copy;
}

// Bits 7-6 of a type/length byte.
enum class FruFieldType : uint8_t { kBinary = 0, kBcdPlus = 1, kSixBitAscii = 2, kEightBit = 3 };

// One type/length-coded field: its type/length byte and the data bytes of it that lie inside the
// area (a field that claims more is cut at the area's end).
struct FruField {
    uint8_t type_length = 0;
    size_t data_offset = 0;
    size_t count = 0;

    FruFieldType Type() const { return static_cast<FruFieldType>(type_length >> 6); }
    bool IsBinary() const { return Type() == FruFieldType::kBinary; }
};

// Walks an area's fields from a start offset. The walk ends at the area's end and at the end marker
// C1h; a field's own length decides where the next one starts.
class FruFieldCursor {
  public:
    FruFieldCursor(const FruBytes& area, size_t start) : area_(area), position_(start) {}

    // False, with nothing read, once the walk has ended.
    bool Next(FruField& field) {
        if (!area_.Holds(position_) || area_.Byte(position_) == kFruEndOfFields) return false;
        field.type_length = area_.Byte(position_);
        field.data_offset = position_ + 1;
        const size_t claimed = field.type_length & 0x3F;
        field.count = area_.CountInside(field.data_offset, claimed);
        position_ = field.data_offset + claimed;
        return true;
    }

  private:
    FruBytes area_;
    size_t position_;
};
