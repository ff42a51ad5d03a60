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

// smbiosprocessor.cpp: type 4.
TERVOX_SMBIOS_DECODER(DecodeProcessorInformation);
std::string ProcessorFamilyName(uint8_t code);

// smbiosmemorymodule.cpp: types 5 and 6, decoded only in tables older than 2.1.
TERVOX_SMBIOS_DECODER(DecodeMemoryControllerInformation);
TERVOX_SMBIOS_DECODER(DecodeMemoryModuleInformation);
void InitMemoryTypeTables();
std::string FormatModuleSize(uint8_t exponent);
std::string FormatInstalledModuleSize(uint8_t size);

// smbioscache.cpp: type 7.
TERVOX_SMBIOS_DECODER(DecodeCacheInformation);
std::string FormatCacheSize(uint8_t low, uint8_t high);
std::string FormatSramTypes(uint8_t bits);

// smbiosslots.cpp: types 8 and 9.
TERVOX_SMBIOS_DECODER(DecodePortConnectorInformation);
TERVOX_SMBIOS_DECODER(DecodeSystemSlot);
// Slot types by the code the decoder writes as slotType's raw: the value is translated, the code is
// not. A PCI slot is any type whose English name holds "PCI" (PCI, PCI - 66MHz Capable, PCI-X and
// every PCI Express type); type 06h is plain PCI.
constexpr uint32_t kSlotTypePci = 0x06;
bool IsPciSlotTypeCode(uint32_t code);

// smbiosmemorydevice.cpp: types 16 and 17.
TERVOX_SMBIOS_DECODER(DecodePhysicalMemoryArray);
TERVOX_SMBIOS_DECODER(DecodeMemoryDevice);

// smbiosoemidentity.cpp: types 195, 196, 204 and 222.
TERVOX_SMBIOS_DECODER(DecodeServerSystemId);
TERVOX_SMBIOS_DECODER(DecodeOemSystemInformation);
TERVOX_SMBIOS_DECODER(DecodeSystemRackLocator);
TERVOX_SMBIOS_DECODER(DecodeFactoryInformation);

// smbiosoemfeatures.cpp: types 194, 213, 214, 218 and 219.
TERVOX_SMBIOS_DECODER(DecodeSuperIoFeatures);
TERVOX_SMBIOS_DECODER(DecodeEnvironmentSupport);
TERVOX_SMBIOS_DECODER(DecodeQevSupport);
TERVOX_SMBIOS_DECODER(DecodeRecordInvalidation);
TERVOX_SMBIOS_DECODER(DecodeRomFeatureSupport);

// smbiosdevices.cpp: types 10 to 15.
TERVOX_SMBIOS_DECODER(DecodeOnBoardDevices);
TERVOX_SMBIOS_DECODER(DecodeProductIdInformation);
TERVOX_SMBIOS_DECODER(DecodeSystemConfigurationOptions);
TERVOX_SMBIOS_DECODER(DecodeBiosLanguageInformation);
TERVOX_SMBIOS_DECODER(DecodeGroupAssociations);
TERVOX_SMBIOS_DECODER(DecodeSystemEventLog);

// smbiosmemoryerrors.cpp: types 18 and 33 (one decoder), 19 and 20.
TERVOX_SMBIOS_DECODER(DecodeMemoryErrorInformation);
TERVOX_SMBIOS_DECODER(DecodeMemoryArrayMappedAddress);
TERVOX_SMBIOS_DECODER(DecodeMemoryDeviceMappedAddress);

// smbiosmisc.cpp: types 21 to 25 and 30 to 32.
TERVOX_SMBIOS_DECODER(DecodeBuiltInPointingDevice);
TERVOX_SMBIOS_DECODER(DecodePortableBattery);
TERVOX_SMBIOS_DECODER(DecodeSystemReset);
TERVOX_SMBIOS_DECODER(DecodeHardwareSecurity);
TERVOX_SMBIOS_DECODER(DecodeSystemPowerControls);
TERVOX_SMBIOS_DECODER(DecodeOutOfBandRemoteAccess);
TERVOX_SMBIOS_DECODER(DecodeBootIntegrityServices);
TERVOX_SMBIOS_DECODER(DecodeSystemBootInformation);
// The two BCD digits of the byte as characters ("59"; nibbles A to F give ":" to "?"), then the
// separator unless it is NUL.
std::string FormatBcdByte(uint8_t byte, char separator);

// smbiosprobes.cpp: types 26 to 29.
TERVOX_SMBIOS_DECODER(DecodeVoltageProbe);
TERVOX_SMBIOS_DECODER(DecodeCoolingDevice);
TERVOX_SMBIOS_DECODER(DecodeTemperatureProbe);
TERVOX_SMBIOS_DECODER(DecodeElectricalCurrentProbe);

// smbiosmanagement.cpp: types 34, 35, 38 and 39.
TERVOX_SMBIOS_DECODER(DecodeManagementDevice);
TERVOX_SMBIOS_DECODER(DecodeManagementDeviceComponent);
TERVOX_SMBIOS_DECODER(DecodeIpmiDeviceInformation);
TERVOX_SMBIOS_DECODER(DecodePowerSupplyInformation);

// smbiosoemrom.cpp: types 193, 201, 203, 205, 212 and 216.
TERVOX_SMBIOS_DECODER(DecodeOtherRomInfo);
TERVOX_SMBIOS_DECODER(DecodeSalAccessTable);
TERVOX_SMBIOS_DECODER(DecodeUpgradeMigrationPathRomInfo);
TERVOX_SMBIOS_DECODER(DecodeRomVirtualDiskTable);
TERVOX_SMBIOS_DECODER(DecodeBiosServiceInfo64);
TERVOX_SMBIOS_DECODER(DecodeVersionIndicator);

// smbiosoemprocessor.cpp: types 197, 199, 211, 215, 217 and 220.
TERVOX_SMBIOS_DECODER(DecodeOemProcessorInformation);
TERVOX_SMBIOS_DECODER(DecodeMicrocodePatchSupport);
TERVOX_SMBIOS_DECODER(DecodeProcessorTControl);
TERVOX_SMBIOS_DECODER(DecodeShaftReplacementInfo);
TERVOX_SMBIOS_DECODER(DecodeProcessorDiodeOffset);
TERVOX_SMBIOS_DECODER(DecodeLogicalProcessorMapping);

// smbiosoemmemory.cpp: types 200, 202, 206 and 208.
TERVOX_SMBIOS_DECODER(DecodeDimmSpdInformation);
TERVOX_SMBIOS_DECODER(DecodeMemoryLocation);
TERVOX_SMBIOS_DECODER(DecodeHotPlugMemoryExtensions);
TERVOX_SMBIOS_DECODER(DecodeDualChannelMemory);

// smbiosoemagent.cpp: types 198, 207, 209, 210, 221 and 230.
TERVOX_SMBIOS_DECODER(DecodeManagementAgentInformation);
TERVOX_SMBIOS_DECODER(DecodeHoodSensorExtensions);
TERVOX_SMBIOS_DECODER(DecodeEmbeddedNicMacAddresses);
TERVOX_SMBIOS_DECODER(DecodePowerConsumption);
TERVOX_SMBIOS_DECODER(DecodeIscsiNicMacAddresses);
TERVOX_SMBIOS_DECODER(DecodeOemPowerSupply);

// smbiosoemtpm.cpp: types 224, 228 and 236.
TERVOX_SMBIOS_DECODER(DecodeTpmInfo);
TERVOX_SMBIOS_DECODER(DecodeI2cSegmentMapping);
TERVOX_SMBIOS_DECODER(DecodeBackplaneFru);
