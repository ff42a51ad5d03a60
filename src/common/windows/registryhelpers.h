// Device registry properties and registry values as UTF-8 texts. Narrow texts that the system hands
// out are in the machine's code page: they become UTF-8 from code page 932 when the display language
// is "ja", else from the ANSI code page (LocalTextToUtf8). Every scan of data the system returns is
// bounded by the size it reports, so a text without its terminating null is read up to that size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/devicetree.h"
#include "os/registry.h"

// A device's registry property in a new char array (release it with delete[]), or null when it cannot
// be read. Texts come back in UTF-8, the texts of a multi-text each followed by a line feed; other
// types as read. The array always ends in two more zero bytes than the data need.
char* GetDeviceRegistryProperty(os::DeviceInfoSet set, os::DeviceInfoData* device, uint32_t property);

// One reading with text conversion. Texts (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are converted in the
// buffer, and required_size gives the converted size; when the converted form does not fit, the
// reading fails with error 122 and the converted size, so that the caller can allocate it.
bool QueryDeviceRegistryProperty(os::DeviceInfoSet set, os::DeviceInfoData* device, uint32_t property,
                                 uint32_t* data_type, unsigned char* buffer, int buffer_size,
                                 uint32_t* required_size, int* error_code);

// The value at the index of an open key: its name, its data (texts converted to UTF-8, see
// SzBytesToUtf8 and MultiSzBytesToUtf8) and its type. Answers the system's result code, 0 on success.
long EnumRegistryValue(os::RegistryKey key, uint32_t index, std::string& name,
                       std::vector<unsigned char>& data, uint32_t& data_type);

// The conversions behind them. `size` is the count of data bytes in the buffer; the in-place forms
// write only when the converted form fits `capacity` bytes, set `size` to the converted size either
// way, and answer whether it fitted.
bool ConvertSzToUtf8InPlace(unsigned char* buffer, uint32_t capacity, uint32_t& size);
bool ConvertMultiSzToUtf8InPlace(unsigned char* buffer, uint32_t capacity, uint32_t& size);
// Every null among the first size - 1 bytes becomes a line feed; nothing for a size of 0 or 1.
void JoinMultiSz(char* buffer, uint32_t size);
// The UTF-8 form of the text up to its first null (or the end), followed by one null.
void SzBytesToUtf8(std::vector<unsigned char>& bytes);
// The UTF-8 form of each text, each followed by a null, then one more null; an empty vector stays
// empty.
void MultiSzBytesToUtf8(std::vector<unsigned char>& bytes);
