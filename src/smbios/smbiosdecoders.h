// The decoders of the structure types, one file per structure family, each an SmbiosDecoder.
#pragma once

#include "smbios/smbiosstructure.h"

#define TERVOX_SMBIOS_DECODER(name)                                                                          \
    void name(const SmbiosStructureView& structure, const SmbiosStringTable& strings, uint32_t string_count, \
              XmlObject& root)

// smbiosbios.cpp: type 0.
TERVOX_SMBIOS_DECODER(DecodeBiosInformation);
void DecodeBiosCharacteristics(XmlObject& element, const SmbiosStructureView& structure);

// smbiossystem.cpp: types 1, 2 and 3.
TERVOX_SMBIOS_DECODER(DecodeSystemInformation);
TERVOX_SMBIOS_DECODER(DecodeBaseBoardInformation);
TERVOX_SMBIOS_DECODER(DecodeSystemEnclosure);
