/*
 * Reads settings from environment variables, checks their form and falls back to built-in
 * defaults. The Read functions look at the environment at every call; the named accessors below
 * them keep the first result in a function-local static, which the language initialises once even
 * when threads race. A rejected value is therefore reported once per accessor, and the returned
 * references stay valid until the statics are destroyed at exit. The default controller rows
 * depend on MakerPciVendorId, so that setting is fixed no later than the table.
 */
#include "common/settings.h"

#include <cstdio>
#include <cstdlib>

namespace settings {

namespace {

constexpr uint16_t kMakerPciVendorId = 0x1F3A;
constexpr uint16_t kFormerMakerPciVendorId = 0x1F39;

// The management controller: device 3307h is function 2 of the first management ASIC, 3309h
// function 6 of the second; each with the boards it ships on and the revisions that carry the
// health driver's IPMI pass-through.
struct ManagementControllerRow {
    uint16_t device, subsystem, function, revision;
};
// A row is one exact combination, so board 0x0B21 stands twice under 0x3307, for revisions 0 and
// 1.
constexpr ManagementControllerRow kManagementControllerRows[] = {
    {0x3307, 0x0B21, 2, 0}, {0x3307, 0x0B21, 2, 1}, {0x3307, 0x0B22, 2, 2}, {0x3307, 0x0B23, 2, 3},
    {0x3309, 0x0B31, 6, 3}, {0x3309, 0x0B31, 6, 4}, {0x3309, 0x0B32, 6, 5}, {0x3309, 0x0B33, 6, 6},
};

// The firmware's own words.
constexpr const char* kI2cGuardToken = "TUNLI2C";
constexpr const char* kEepromGuardToken = "MFGDIAG";
constexpr const char* kUsersResetGuardToken = "USRRST";
constexpr const char* kDovraSignature = "$DVR";

// Takes one to four hexadecimal digits of either case and leaves value untouched on failure. For
// "0x1F" the digits start at 2 and the result goes 1, then 1 * 16 + 15 = 31.
bool ParseHex16(const std::string& text, uint16_t& value) {
    // A bare "0x" is too short to count as a prefix; it is read from the start and fails at the x.
    size_t start = (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 2 : 0;
    // Four digits at most keep the result within 0xFFFF, so the cast below loses nothing.
    if (start == text.size() || text.size() - start > 4) return false;
    unsigned int result = 0;
    for (size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        int digit = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
        if (digit < 0) return false;
        result = result * 16 + static_cast<unsigned int>(digit);
    }
    value = static_cast<uint16_t>(result);
    return true;
}

// Keeps empty pieces: "a;;b" gives three, and an empty text gives one empty piece.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t begin = 0;
    while (true) {
        size_t end = text.find(separator, begin);
        pieces.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return pieces;
        // After a trailing separator begin equals the text's size, which find and substr both
        // accept; the last piece is then empty.
        begin = end + 1;
    }
}

void ReportUnusable(const char* variable) {
    std::fprintf(stderr, "tervox: %s is not a usable value; using the default\n", variable);
}

}  // namespace

std::string ReadText(const char* variable, const std::string& default_value) {
    const char* value = std::getenv(variable);
    return value != nullptr ? std::string(value) : default_value;
}

uint16_t ReadHex16(const char* variable, uint16_t default_value) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return default_value;
    uint16_t parsed = 0;
    if (ParseHex16(value, parsed)) return parsed;
    ReportUnusable(variable);
    return default_value;
}

// One bad row discards the whole table, so the caller never gets a mix of read and default rows. A
// trailing ';' makes an empty last row and so has the same effect, as does a variable that is set
// but empty.
std::vector<std::vector<uint16_t>> ReadHex16Table(const char* variable, size_t columns,
                                                  const std::vector<std::vector<uint16_t>>& default_rows) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return default_rows;
    std::vector<std::vector<uint16_t>> rows;
    for (const std::string& row_text : Split(value, ';')) {
        std::vector<std::string> cells = Split(row_text, ',');
        std::vector<uint16_t> row;
        for (const std::string& cell : cells) {
            uint16_t parsed = 0;
            if (!ParseHex16(cell, parsed)) break;
            row.push_back(parsed);
        }
        // Both counts are needed: with two columns, "1,2,zz" stops at zz with a full row of two,
        // and only the three cells show the surplus.
        if (row.size() != columns || cells.size() != columns) {
            ReportUnusable(variable);
            return default_rows;
        }
        rows.push_back(row);
    }
    return rows;
}

std::string ReadToken(const char* variable, size_t max_length, const std::string& default_value) {
    const char* value = std::getenv(variable);
    if (value == nullptr) return default_value;
    const std::string token(value);
    bool usable = !token.empty() && token.size() <= max_length;
    // The range starts above the blank, so a token with a space inside is refused too.
    for (const char c : token) usable = usable && c >= 0x21 && c <= 0x7E;
    if (usable) return token;
    ReportUnusable(variable);
    return default_value;
}

uint16_t MakerPciVendorId() {
    static const uint16_t value_of_this_process = ReadHex16("TERVOX_PCI_VENDOR_ID", kMakerPciVendorId);
    return value_of_this_process;
}

uint16_t FormerMakerPciVendorId() {
    static const uint16_t value_of_this_process =
        ReadHex16("TERVOX_FORMER_PCI_VENDOR_ID", kFormerMakerPciVendorId);
    return value_of_this_process;
}

const std::vector<std::vector<uint16_t>>& ManagementControllerPciIds() {
    static const std::vector<std::vector<uint16_t>> rows_of_this_process = [] {
        std::vector<std::vector<uint16_t>> defaults;
        for (const ManagementControllerRow& row : kManagementControllerRows) {
            // The order must follow ManagementControllerPciColumn. With the built-in vendor the
            // second row becomes 1F3A, 3307, 1F3A, 0B21, 2, 1.
            defaults.push_back({MakerPciVendorId(), row.device, MakerPciVendorId(), row.subsystem,
                                row.function, row.revision});
        }
        return ReadHex16Table("TERVOX_MANAGEMENT_CONTROLLER_PCI_IDS", kMcColumns, defaults);
    }();
    return rows_of_this_process;
}

const std::string& I2cGuardToken() {
    static const std::string value_of_this_process =
        ReadToken("TERVOX_I2C_GUARD_TOKEN", kGuardTokenLength, kI2cGuardToken);
    return value_of_this_process;
}

const std::string& EepromGuardToken() {
    static const std::string value_of_this_process =
        ReadToken("TERVOX_EEPROM_GUARD_TOKEN", kGuardTokenLength, kEepromGuardToken);
    return value_of_this_process;
}

const std::string& UsersResetGuardToken() {
    static const std::string value_of_this_process =
        ReadToken("TERVOX_USERS_RESET_GUARD_TOKEN", kGuardTokenLength, kUsersResetGuardToken);
    return value_of_this_process;
}

const std::string& DovraSignature() {
    static const std::string value_of_this_process = [] {
        // The signature is a whole 4-byte word: a shorter text would not fill it.
        const std::string text = ReadToken("TERVOX_DOVRA_SIGNATURE", kDovraSignatureLength, kDovraSignature);
        // ReadToken only sets an upper limit: "AB" gets through it and is turned down here.
        if (text.size() == kDovraSignatureLength) return text;
        ReportUnusable("TERVOX_DOVRA_SIGNATURE");
        return std::string(kDovraSignature);
    }();
    return value_of_this_process;
}

}  // namespace settings
