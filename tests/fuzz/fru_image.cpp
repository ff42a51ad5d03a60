// The FRU parser on an EEPROM image, in the order the management processor uses it: the header
// first, then the whole image, each section on its own and the whole document.
#include <cstdint>

#include "fuzztarget.h"
#include "management/varnfruparser.h"

TERVOX_FUZZ_TARGET(fru_image) {
    if (size > 0xFFFF) return;
    const uint32_t length = static_cast<uint32_t>(size);
    {
        VarnFruParser parser;
        parser.SetFruName("fuzz");
        if (size >= 8) {
            uint8_t index = 0;
            parser.FindLastArea(data, &index);
            parser.ValidateHeader(data, 8);
        }
        parser.ParseFru(data, length, 0, false).ToString();
    }
    for (uint32_t section = 1; section <= 6; ++section) {
        VarnFruParser parser;
        parser.ParseFru(data, length, section, section == 6).ToString();
    }
}
