// Mappers move one value between a typed data object and its place in a buffer laid out by the
// health driver: load decodes the field into the data, store encodes the data into the field. The
// place is the mapper's offset plus the base the caller passes; multi-byte integers are
// little-endian and need no alignment. A structure's layout is the offsets and kinds of its members'
// mappers, so a whole QEV entry or device reply decodes with one StructMapper at offset 0.
//
// Every field access is checked against the buffer's size: a field that the buffer does not wholly
// hold reads as zero and is not written, and a text ends at the buffer's end when no zero byte comes
// first. A layout whose field runs past a short reply therefore never reads or writes outside it.
//
// Each mapper expects one kind of data and throws std::runtime_error, before it touches the buffer,
// for data of another kind (or no data).
#pragma once

#include <cstddef>
#include <cstdint>

class Data;

// The bytes a mapper reads from.
struct ReadableBytes {
    const unsigned char* bytes;
    size_t size;
};

// The bytes a mapper writes to.
struct WritableBytes {
    unsigned char* bytes;
    size_t size;
    operator ReadableBytes() const { return {bytes, size}; }
};

class Mapper {
  public:
    virtual void store(WritableBytes buffer, const Data* data, uint32_t base) const = 0;
    virtual void load(ReadableBytes buffer, Data* data, uint32_t base) const = 0;
    virtual ~Mapper() = default;
};

class MapperBase : public Mapper {
  public:
    explicit MapperBase(uint32_t offset) : offset_(offset) {}
    uint32_t getOffset() const { return offset_; }

  private:
    const uint32_t offset_;
};

// An unsigned field of 8, 16 or 32 bits into an IntegerData. A 32-bit field's pattern is the signed
// value, so FFFFFFFFh reads -1; store writes the value's low bits.
template <typename Field>
class IntMapper final : public MapperBase {
  public:
    using MapperBase::MapperBase;
    void store(WritableBytes buffer, const Data* data, uint32_t base) const override;
    void load(ReadableBytes buffer, Data* data, uint32_t base) const override;
};
extern template class IntMapper<uint8_t>;
extern template class IntMapper<uint16_t>;
extern template class IntMapper<uint32_t>;

// A zero-terminated text into a StringData. Store writes the text and its zero byte, the text cut
// to the room the buffer leaves for both.
class StringMapper final : public MapperBase {
  public:
    using MapperBase::MapperBase;
    void store(WritableBytes buffer, const Data* data, uint32_t base) const override;
    void load(ReadableBytes buffer, Data* data, uint32_t base) const override;
};

// Every member of a StructData through its own mapper, the members' offsets counted from this
// mapper's place, in the order the structure value yields them. A member whose data is of the wrong
// kind throws after the members before it have been moved; nothing is undone.
class StructMapper final : public MapperBase {
  public:
    using MapperBase::MapperBase;
    void store(WritableBytes buffer, const Data* data, uint32_t base) const override;
    void load(ReadableBytes buffer, Data* data, uint32_t base) const override;
};

// The QEV's 6-byte local time into a TimeStampData: century, year within the century, month, day,
// hour, minute, one byte each.
class TimeStampMapper final : public MapperBase {
  public:
    static constexpr size_t kSize = 6;
    using MapperBase::MapperBase;
    void store(WritableBytes buffer, const Data* data, uint32_t base) const override;
    void load(ReadableBytes buffer, Data* data, uint32_t base) const override;
};

// The kinds of mapper, for layouts written as tables.
enum class MapperKind : uint8_t { kInt8, kInt16, kInt32, kString, kTimeStamp, kStruct };

// A new mapper of that kind at that offset, owned by the caller.
Mapper* CreateMapper(MapperKind kind, uint32_t offset);
