// One SMBIOS structure as the decoders see it: a bounded view of its formatted area and its string
// slots. Every field read goes through the view, so a short or malformed structure can never make a
// decoder read another structure's bytes or memory past the table: a field the structure does not
// hold reads as zero, and a string number without a string as the empty text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class XmlObject;

class SmbiosStructureView {
  public:
    SmbiosStructureView() = default;
    // formatted_length: the bytes of the formatted area that lie inside the table; extent: the bytes
    // of the whole structure (formatted area and string set) that lie inside it.
    SmbiosStructureView(const uint8_t* data, size_t formatted_length, size_t extent)
        : data_(data),
          length_(formatted_length),
          extent_(extent < formatted_length ? formatted_length : extent) {}

    uint8_t Type() const { return Byte(0); }
    uint16_t Handle() const { return Word(2); }
    // The formatted area's length as far as the table holds it (the length byte, or less when the
    // table ends first).
    size_t Length() const { return length_; }
    bool Holds(size_t offset, size_t width) const { return offset <= length_ && width <= length_ - offset; }

    uint8_t Byte(size_t offset) const { return Holds(offset, 1) ? data_[offset] : 0; }
    uint16_t Word(size_t offset) const { return static_cast<uint16_t>(Little(offset, 2)); }
    uint32_t Dword(size_t offset) const { return static_cast<uint32_t>(Little(offset, 4)); }
    uint64_t Qword(size_t offset) const { return Little(offset, 8); }

    // The stored bytes of the whole structure, string set included; only the hex dump reads them.
    const uint8_t* RawBytes() const { return data_; }
    size_t Extent() const { return extent_; }

  private:
    uint64_t Little(size_t offset, size_t width) const {
        if (!Holds(offset, width)) return 0;
        uint64_t value = 0;
        for (size_t i = width; i-- > 0;) value = (value << 8) | data_[offset + i];
        return value;
    }

    const uint8_t* data_ = nullptr;
    size_t length_ = 0;
    size_t extent_ = 0;
};

// The 256 string slots of one structure: slot 0 is always empty, slot k holds the k-th string with
// its trailing blanks removed, slots past the last string are empty.
struct SmbiosStringTable {
    std::array<std::string, 256> slots;

    const std::string& operator[](size_t number) const {
        return number < slots.size() ? slots[number] : slots[0];
    }
};

// How many items of item_size bytes, the first at first_offset, lie wholly inside the structure's
// formatted area. A count taken from the structure itself is bounded by this, so that a structure
// that claims more items than it holds never has the bytes after it read as items.
inline uint32_t ItemsThatFit(const SmbiosStructureView& structure, size_t first_offset, size_t item_size) {
    const size_t length = structure.Length();
    return length <= first_offset ? 0 : static_cast<uint32_t>((length - first_offset) / item_size);
}

// A count the structure claims, bounded by the items that fit.
inline uint32_t ClampedItemCount(uint32_t claimed, const SmbiosStructureView& structure, size_t first_offset,
                                 size_t item_size) {
    const uint32_t fit = ItemsThatFit(structure, first_offset, item_size);
    return claimed < fit ? claimed : fit;
}

// The string whose number is the byte at offset (the empty text for 0, a missing string or a field
// the structure does not hold).
inline const std::string& StructureString(const SmbiosStructureView& structure,
                                          const SmbiosStringTable& strings, size_t offset) {
    return strings[structure.Byte(offset)];
}

// Decodes one structure: builds its own `structure` element and appends it to root as its last act
// (it may append `error` elements to root before that). string_count is the number of strings plus 1.
using SmbiosDecoder = void (*)(const SmbiosStructureView& structure, const SmbiosStringTable& strings,
                               uint32_t string_count, XmlObject& root);

// Names element `structure` and sets refnum, name (name word and handle), type, caption (the
// caption, " - ", "Type" and the type number) and handle, in this order.
void WriteStructureHeader(XmlObject& element, const SmbiosStructureView& structure,
                          const std::string& caption, const std::string& name_word, int type);
std::string FormatHandle(const SmbiosStructureView& structure);  // "%04X"
void SetHandleAttribute(XmlObject& element, const SmbiosStructureView& structure);

// The decoder of every type without a decoder of its own: a hex dump of the structure.
void DecodeUnknownStructure(const SmbiosStructureView& structure, const SmbiosStringTable& strings,
                            uint32_t string_count, XmlObject& root);
