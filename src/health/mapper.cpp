/*
 * Moves values between typed data objects and byte buffers in both directions. Each scalar mapper
 * takes the same path: check the data's kind, add its offset to the base, check that the field
 * fits, then touch the bytes. A structure touches no bytes itself: it turns its own place into the
 * base for its members and hands the same buffer to their mappers, so nested structures recurse. A
 * mapper holds nothing but its fixed offset, so one mapper can serve many buffers and calls do not
 * depend on each other.
 */
#include "health/mapper.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "health/data.h"
#include "health/property.h"

namespace {

// Positions are counted in 64 bits, so an offset and a base that would wrap 32 bits land past the
// buffer instead of back inside it.
uint64_t Position(uint32_t offset, uint32_t base) { return uint64_t{offset} + base; }

// A structure hands its place on to its members in 32 bits: a place past them stays at their
// largest, beyond every buffer a reply fills, instead of wrapping back to the buffer's start.
uint32_t MembersBase(uint32_t offset, uint32_t base) {
    // Offset FFFFFFF0h with base 20h makes 100000010h, which would wrap to 10h; the members get
    // FFFFFFFFh instead.
    const uint64_t members = Position(offset, base);
    return members > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(members);
}

// Subtracting avoids a sum that could overflow, and the first test must come first to keep size -
// position from wrapping. With a size of 10, a 4-byte field fits at 6 but not at 7.
bool Holds(size_t size, uint64_t position, size_t width) {
    return position <= size && width <= size - position;
}

template <typename Target, typename Source>
Target* Expect(Source* data, const char* text) {
    // The cast answers null for another kind and for a null pointer alike, so one test covers
    // both.
    Target* typed = dynamic_cast<Target*>(data);
    if (typed == nullptr) throw std::runtime_error(text);
    return typed;
}

constexpr const char* kNotInteger = "Data not an IntegerProperty";
constexpr const char* kNotString = "Data not a StringData";
constexpr const char* kNotStruct = "Data not a StructData";
constexpr const char* kNotTimeStamp = "Data not a TimeStampData";

// The members of a structure value with the mapper each carries; a member whose property places it
// nowhere has nothing to move.
template <typename Move>
void ForEachMember(const StructData& structure, Move move) {
    Enumeration<PropertyData*> members = structure.getProperties();
    while (members.hasMore()) {
        PropertyData* member = members.next();
        // Metadata that is not a PropertyMetaDataInternal is treated like a property without a
        // mapper: the member is skipped, not reported.
        const auto* property = dynamic_cast<const PropertyMetaDataInternal*>(member->getPropertyMetaData());
        const Mapper* mapper = property == nullptr ? nullptr : property->getMapper();
        if (mapper != nullptr) move(*mapper, member->getData());
    }
}

}  // namespace

template <typename Field>
void IntMapper<Field>::store(WritableBytes buffer, const Data* data, uint32_t base) const {
    const auto* integer = Expect<const IntegerData>(data, kNotInteger);
    const uint64_t position = Position(getOffset(), base);
    if (!Holds(buffer.size, position, sizeof(Field))) return;
    // Unsigned, so that the shifts are well defined for negative values: -1 stores FFh in each
    // byte. A value of 1FFh in an 8-bit field keeps only FFh.
    const uint32_t value = static_cast<uint32_t>(integer->getValue());
    for (size_t i = 0; i < sizeof(Field); ++i)
        buffer.bytes[position + i] = static_cast<unsigned char>(value >> (8 * i));
}

template <typename Field>
void IntMapper<Field>::load(ReadableBytes buffer, Data* data, uint32_t base) const {
    auto* integer = Expect<IntegerData>(data, kNotInteger);
    const uint64_t position = Position(getOffset(), base);
    uint32_t value = 0;
    // Goes from the last byte to the first: 34h 12h gives 12h, then 1234h. Narrow fields are not
    // sign-extended, so FFh in 8 bits loads as 255.
    if (Holds(buffer.size, position, sizeof(Field)))
        for (size_t i = sizeof(Field); i-- > 0;) value = value << 8 | buffer.bytes[position + i];
    integer->setValue(static_cast<int32_t>(value));
}

// The member functions are defined only in this file, so these lines supply the code that the
// header's extern declarations rely on; a new width needs both.
template class IntMapper<uint8_t>;
template class IntMapper<uint16_t>;
template class IntMapper<uint32_t>;

void StringMapper::store(WritableBytes buffer, const Data* data, uint32_t base) const {
    const auto* text = Expect<const StringData>(data, kNotString);
    const uint64_t position = Position(getOffset(), base);
    // A width of 1 asks for the zero byte's place, which also keeps the subtraction for room from
    // wrapping.
    if (!Holds(buffer.size, position, 1)) return;
    const std::string value = text->toString();
    // With 8 bytes and position 5 the room is 2, so "ABC" is stored as A, B, 0.
    const size_t room = buffer.size - position - 1;
    const size_t length = value.size() < room ? value.size() : room;
    std::memcpy(buffer.bytes + position, value.data(), length);
    buffer.bytes[position + length] = 0;
}

void StringMapper::load(ReadableBytes buffer, Data* data, uint32_t base) const {
    auto* text = Expect<StringData>(data, kNotString);
    const uint64_t position = Position(getOffset(), base);
    if (!Holds(buffer.size, position, 1)) {
        // Set even without a field, so that no text from an earlier load remains.
        text->setValue(std::string());
        return;
    }
    const char* start = reinterpret_cast<const char*>(buffer.bytes + position);
    // One more than the room in store, since a text may fill the buffer to its end without a zero
    // byte.
    const size_t room = buffer.size - position;
    const void* zero = std::memchr(start, 0, room);
    text->setValue(std::string(start, zero == nullptr ? room : static_cast<const char*>(zero) - start));
}

void StructMapper::store(WritableBytes buffer, const Data* data, uint32_t base) const {
    const auto* structure = Expect<const StructData>(data, kNotStruct);
    // With base 0, a structure at 10h places its member of offset 4 at 14h. The structure's own
    // fit is not checked; each member checks its own field.
    const uint32_t members = MembersBase(getOffset(), base);
    ForEachMember(*structure,
                  [&](const Mapper& mapper, Data* member) { mapper.store(buffer, member, members); });
}

void StructMapper::load(ReadableBytes buffer, Data* data, uint32_t base) const {
    auto* structure = Expect<StructData>(data, kNotStruct);
    const uint32_t members = MembersBase(getOffset(), base);
    ForEachMember(*structure,
                  [&](const Mapper& mapper, Data* member) { mapper.load(buffer, member, members); });
}

void TimeStampMapper::store(WritableBytes buffer, const Data* data, uint32_t base) const {
    const auto* stamp = Expect<const TimeStampData>(data, kNotTimeStamp);
    const uint64_t position = Position(getOffset(), base);
    if (!Holds(buffer.size, position, kSize)) return;
    // The array's order is the byte order of the field. The year 2024 is split into 20 and 24, in
    // plain binary.
    const int32_t fields[kSize] = {stamp->getYear() / 100, stamp->getYear() % 100, stamp->getMonth(),
                                   stamp->getDay(),        stamp->getHour(),       stamp->getMinute()};
    for (size_t i = 0; i < kSize; ++i) buffer.bytes[position + i] = static_cast<unsigned char>(fields[i]);
}

void TimeStampMapper::load(ReadableBytes buffer, Data* data, uint32_t base) const {
    auto* stamp = Expect<TimeStampData>(data, kNotTimeStamp);
    const uint64_t position = Position(getOffset(), base);
    // Copied whole or not at all: with five bytes left, all parts load as 0 instead of a partial
    // time.
    unsigned char bytes[kSize] = {};
    if (Holds(buffer.size, position, kSize)) std::memcpy(bytes, buffer.bytes + position, kSize);
    stamp->setYear(bytes[0] * 100 + bytes[1]);
    stamp->setMonth(bytes[2]);
    stamp->setDay(bytes[3]);
    stamp->setHour(bytes[4]);
    stamp->setMinute(bytes[5]);
}

Mapper* CreateMapper(MapperKind kind, uint32_t offset) {
    switch (kind) {
        case MapperKind::kInt8:
            return new IntMapper<uint8_t>(offset);
        case MapperKind::kInt16:
            return new IntMapper<uint16_t>(offset);
        case MapperKind::kInt32:
            return new IntMapper<uint32_t>(offset);
        case MapperKind::kString:
            return new StringMapper(offset);
        case MapperKind::kTimeStamp:
            return new TimeStampMapper(offset);
        case MapperKind::kStruct:
            return new StructMapper(offset);
    }
    // Reached only by a value outside the enumeration, such as a cast can make.
    return nullptr;
}
