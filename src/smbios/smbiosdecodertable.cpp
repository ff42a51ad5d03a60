/*
 * Maps an SMBIOS structure type to the function that decodes it. The mapping is a constant array
 * closed by a row with a null decoder, and the lookup scans it from the front until it finds the
 * type or reaches that row. Types without a row get DecodeUnknownStructure, so a lookup does not
 * return null. The array can also be read directly through its first row and its row count.
 * Nothing here changes at run time, so calls need no order and no locking.
 */
#include "smbios/smbiosdecodertable.h"

#include <iterator>

#include "smbios/smbiosdecoders.h"

namespace {

// One row per decoded type, ascending. A new family adds its rows here and its decoders in a file of
// its own; the walk does not change.
// clang-format off
constexpr SmbiosDecoderRow kDecoderTable[] = {
    {0, DecodeBiosInformation},
    {1, DecodeSystemInformation},
    {2, DecodeBaseBoardInformation},
    {3, DecodeSystemEnclosure},
    {4, DecodeProcessorInformation},
    {5, DecodeMemoryControllerInformation},
    {6, DecodeMemoryModuleInformation},
    {7, DecodeCacheInformation},
    {8, DecodePortConnectorInformation},
    {9, DecodeSystemSlot},
    {10, DecodeOnBoardDevices},
    {11, DecodeProductIdInformation},
    {12, DecodeSystemConfigurationOptions},
    {13, DecodeBiosLanguageInformation},
    {14, DecodeGroupAssociations},
    {15, DecodeSystemEventLog},
    {16, DecodePhysicalMemoryArray},
    {17, DecodeMemoryDevice},
    {18, DecodeMemoryErrorInformation},
    {19, DecodeMemoryArrayMappedAddress},
    {20, DecodeMemoryDeviceMappedAddress},
    {21, DecodeBuiltInPointingDevice},
    {22, DecodePortableBattery},
    {23, DecodeSystemReset},
    {24, DecodeHardwareSecurity},
    {25, DecodeSystemPowerControls},
    {26, DecodeVoltageProbe},
    {27, DecodeCoolingDevice},
    {28, DecodeTemperatureProbe},
    {29, DecodeElectricalCurrentProbe},
    {30, DecodeOutOfBandRemoteAccess},
    {31, DecodeBootIntegrityServices},
    {32, DecodeSystemBootInformation},
    {33, DecodeMemoryErrorInformation},
    {34, DecodeManagementDevice},
    {35, DecodeManagementDeviceComponent},
    {38, DecodeIpmiDeviceInformation},
    {39, DecodePowerSupplyInformation},
    {193, DecodeOtherRomInfo},
    {194, DecodeSuperIoFeatures},
    {195, DecodeServerSystemId},
    {196, DecodeOemSystemInformation},
    {197, DecodeOemProcessorInformation},
    {198, DecodeManagementAgentInformation},
    {199, DecodeMicrocodePatchSupport},
    {200, DecodeDimmSpdInformation},
    {201, DecodeSalAccessTable},
    {202, DecodeMemoryLocation},
    {203, DecodeUpgradeMigrationPathRomInfo},
    {204, DecodeSystemRackLocator},
    {205, DecodeRomVirtualDiskTable},
    {206, DecodeHotPlugMemoryExtensions},
    {207, DecodeHoodSensorExtensions},
    {208, DecodeDualChannelMemory},
    {209, DecodeEmbeddedNicMacAddresses},
    {210, DecodePowerConsumption},
    {211, DecodeProcessorTControl},
    {212, DecodeBiosServiceInfo64},
    {213, DecodeEnvironmentSupport},
    {214, DecodeQevSupport},
    {215, DecodeShaftReplacementInfo},
    {216, DecodeVersionIndicator},
    {217, DecodeProcessorDiodeOffset},
    {218, DecodeRecordInvalidation},
    {219, DecodeRomFeatureSupport},
    {220, DecodeLogicalProcessorMapping},
    {221, DecodeIscsiNicMacAddresses},
    {222, DecodeFactoryInformation},
    {224, DecodeTpmInfo},
    {228, DecodeI2cSegmentMapping},
    {230, DecodeOemPowerSupply},
    {236, DecodeBackplaneFru},
    {0, nullptr},
};
// clang-format on

}  // namespace

// Points into constant storage that lasts as long as the program, so the caller must not free it.
// A caller can stop at the null decoder or count rows with SmbiosDecoderRowCount().
const SmbiosDecoderRow* SmbiosDecoderTable() { return kDecoderTable; }

// The subtraction drops the end row, so a new row in the table is counted without a change here.
size_t SmbiosDecoderRowCount() { return std::size(kDecoderTable) - 1; }

// A linear scan in which the first matching row wins, so a second row for the same type would have
// no effect. Type 33 returns the same decoder as type 18; type 36 has no row and falls through to
// the default.
SmbiosDecoder FindSmbiosDecoder(uint8_t type) {
    // The end is recognised by the null decoder, not by the type: the end row's type is 0, which
    // is also the type of the first real row.
    for (const SmbiosDecoderRow* row = kDecoderTable; row->decoder != nullptr; ++row) {
        if (row->type == type) return row->decoder;
    }
    return DecodeUnknownStructure;
}
