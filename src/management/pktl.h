// PKTL packets, the requests and replies that travel over the management processor's host channel.
// Every packet starts with the 8-byte PktlHeader, all fields little-endian:
//
//   offset 0  u16  size: the whole packet in bytes, header included
//          2  u16  sequence number
//          4  u16  command; a reply carries its request's command with bit 15 set
//          6  u16  reserved, 0
//
// A packet is a fixed-size byte buffer, zero-filled when made, read and written through bounded
// accessors: an access outside the packet reads 0 and writes nothing, so a layout slip can never
// reach past the buffer.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

inline constexpr uint16_t kPktlReplyBit = 0x8000;

namespace pktl_header {
inline constexpr size_t kSize = 0;
inline constexpr size_t kSequence = 2;
inline constexpr size_t kCommand = 4;
inline constexpr size_t kReserved = 6;
inline constexpr size_t kLength = 8;
}  // namespace pktl_header

template <size_t N>
class PktlPacket {
  public:
    static_assert(N >= pktl_header::kLength, "a packet holds its header");
    static constexpr size_t kBytes = N;

    PktlPacket() { bytes_.fill(0); }
    // A request: the header with the packet's own size.
    PktlPacket(uint16_t command, uint16_t sequence) : PktlPacket() {
        SetU16(pktl_header::kSize, static_cast<uint16_t>(N));
        SetU16(pktl_header::kSequence, sequence);
        SetU16(pktl_header::kCommand, command);
    }

    uint8_t* Data() { return bytes_.data(); }
    const uint8_t* Data() const { return bytes_.data(); }
    static constexpr size_t Size() { return N; }

    uint16_t SizeField() const { return U16(pktl_header::kSize); }
    uint16_t Sequence() const { return U16(pktl_header::kSequence); }
    uint16_t Command() const { return U16(pktl_header::kCommand); }
    void SetSizeField(uint16_t size) { SetU16(pktl_header::kSize, size); }
    void SetSequence(uint16_t sequence) { SetU16(pktl_header::kSequence, sequence); }

    uint8_t U8(size_t offset) const { return Fits(offset, 1) ? bytes_[offset] : 0; }
    uint16_t U16(size_t offset) const { return static_cast<uint16_t>(Little(offset, 2)); }
    uint32_t U32(size_t offset) const { return static_cast<uint32_t>(Little(offset, 4)); }
    void SetU8(size_t offset, uint8_t value) {
        if (Fits(offset, 1)) bytes_[offset] = value;
    }
    void SetU16(size_t offset, uint16_t value) { SetLittle(offset, 2, value); }
    void SetU32(size_t offset, uint32_t value) { SetLittle(offset, 4, value); }

    // Copies count bytes in or out; nothing when the range leaves the packet.
    void SetBytes(size_t offset, const void* source, size_t count) {
        if (count > 0 && Fits(offset, count)) std::memcpy(bytes_.data() + offset, source, count);
    }
    bool CopyBytes(size_t offset, void* destination, size_t count) const {
        if (!Fits(offset, count)) return false;
        if (count > 0) std::memcpy(destination, bytes_.data() + offset, count);
        return true;
    }
    // A text field of `width` bytes: at most width - 1 characters, the rest zero.
    void SetText(size_t offset, size_t width, const std::string& text) {
        if (width == 0 || !Fits(offset, width)) return;
        std::memset(bytes_.data() + offset, 0, width);
        std::memcpy(bytes_.data() + offset, text.data(), std::min(text.size(), width - 1));
    }
    // The text of a field up to its first zero byte or its end.
    std::string Text(size_t offset, size_t width) const {
        if (!Fits(offset, width)) return {};
        const char* start = reinterpret_cast<const char*>(bytes_.data() + offset);
        return std::string(start, strnlen(start, width));
    }

    // Overwrites the whole packet with zeros, in a way the compiler may not leave out: packets carry
    // credentials.
    void Wipe() {
        volatile uint8_t* bytes = bytes_.data();
        for (size_t i = 0; i < N; ++i) bytes[i] = 0;
    }

  private:
    static constexpr bool Fits(size_t offset, size_t count) { return offset <= N && count <= N - offset; }
    uint64_t Little(size_t offset, size_t width) const {
        if (!Fits(offset, width)) return 0;
        uint8_t little[8] = {};
        std::memcpy(little, bytes_.data() + offset, std::min<size_t>(width, sizeof little));
        uint64_t value = 0;
        for (size_t i = sizeof little; i-- > 0;) value = (value << 8) | little[i];
        return value;
    }
    void SetLittle(size_t offset, size_t width, uint64_t value) {
        if (!Fits(offset, width)) return;
        uint8_t little[8];
        for (size_t i = 0; i < sizeof little; ++i) little[i] = static_cast<uint8_t>(value >> (8 * i));
        std::memcpy(bytes_.data() + offset, little, std::min<size_t>(width, sizeof little));
    }

    std::array<uint8_t, N> bytes_;
};

// Whether the reply answers the request: its sequence and the request's command with the reply bit,
// or (firmware that leaves the reply bit off) the request's command whatever its sequence.
inline bool PktlReplyAnswers(uint16_t reply_sequence, uint16_t reply_command, uint16_t request_sequence,
                             uint16_t request_command) {
    if (reply_command == request_command) return true;
    return reply_sequence == request_sequence && reply_command == (request_command | kPktlReplyBit);
}
