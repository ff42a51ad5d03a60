#include "smbios/smbiosdecodertable.h"

#include <iterator>

#include "smbios/smbiosdecoders.h"

namespace {

// One row per decoded type, ascending. A new family adds its rows here and its decoders in a file of
// its own; the walk does not change.
constexpr SmbiosDecoderRow kDecoderTable[] = {
    {0, DecodeBiosInformation},
    {1, DecodeSystemInformation},
    {2, DecodeBaseBoardInformation},
    {3, DecodeSystemEnclosure},
    {0, nullptr},
};

}  // namespace

const SmbiosDecoderRow* SmbiosDecoderTable() { return kDecoderTable; }

size_t SmbiosDecoderRowCount() { return std::size(kDecoderTable) - 1; }

SmbiosDecoder FindSmbiosDecoder(uint8_t type) {
    for (const SmbiosDecoderRow* row = kDecoderTable; row->decoder != nullptr; ++row) {
        if (row->type == type) return row->decoder;
    }
    return DecodeUnknownStructure;
}
