// XmlObject files: loading (whole document, record index, one record), saving, removing a record,
// and the scrambler of scrambled files.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "common/atomicfile.h"
#include "common/log.h"
#include "common/scramblekey.h"
#include "common/windows/filelock.h"
#include "common/windows/files.h"
#include "common/xmlobject.h"

namespace {

bool IsBlankByte(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

// The scrambler over a known length: scrambled bytes may be zero, so a stored file is unscrambled
// over all its bytes before the text is cut at its first zero.
void ScrambleBytes(char* bytes, size_t length, bool scramble) {
    const std::string& key = ScramblerKey();
    for (size_t i = 0; i < length; ++i) {
        const unsigned char k = static_cast<unsigned char>(key[i % kScramblerKeyLength]);
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        bytes[i] = static_cast<char>(scramble ? b + k : b - k);
    }
}

// The text of a document file, unscrambled when asked, up to its first zero byte. None for a file
// that is missing, unreadable, no regular file (a FIFO would block the reader for ever), empty, or
// whose text is empty.
std::optional<std::string> ReadDocumentFile(const std::string& path, bool scrambled) {
    std::optional<std::string> text = ReadRegularFile(path);
    if (!text || text->empty()) return std::nullopt;
    if (scrambled) ScrambleBytes(&(*text)[0], text->size(), false);
    text->resize(std::strlen(text->c_str()));
    if (text->empty()) return std::nullopt;
    return text;
}

// Writes the text to a temporary file beside the target and renames it into place, so that a
// failed write leaves the old file whole. The old file is locked meanwhile, as its readers lock it;
// a link in its place is replaced, not opened, so a planted one never reaches another file.
bool WriteDocumentFile(const std::string& path, const std::string& text) {
    const int existing = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (existing >= 0) LockWholeFile(existing, static_cast<off_t>(text.size()));
    const bool written = ReplaceFileContents(path, text.data(), text.size(), 0600);
    const int saved_errno = errno;
    if (existing >= 0) {
        UnlockWholeFile(existing, static_cast<off_t>(text.size()));
        close(existing);
    }
    if (!written) LogMessage("cannot write %s: %s\n", path.c_str(), std::strerror(saved_errno));
    return written;
}

std::string StoredText(std::string text, bool scrambled) {
    if (scrambled) ScrambleBytes(&text[0], text.size(), true);
    return text;
}

}  // namespace

void ScrambleText(char* text) {
    if (text == nullptr) return;
    ScrambleBytes(text, std::strlen(text), true);
}

void UnscrambleText(char* text) {
    if (text == nullptr) return;
    ScrambleBytes(text, std::strlen(text), false);
}

bool XmlObject::LoadXmlFile(const std::string& path, bool scrambled, bool record_index_mode,
                            int record_index) {
    std::optional<std::string> buffer = ReadDocumentFile(path, scrambled);
    if (!buffer) return false;
    Clear();
    SetParent(nullptr);

    size_t end = buffer->size();
    while (end > 0 && IsBlankByte((*buffer)[end - 1])) --end;
    buffer->resize(end);
    const char* const text = buffer->c_str();

    if (record_index_mode) {
        SetName("xmlIndex");
        const char* position = text;
        bool added = false;
        for (int number = 0; position != nullptr && *position != '\0'; ++number) {
            XmlObject record;
            position = record.ParseXml(position, nullptr, false, true);
            if (position == nullptr) break;
            if (record_index < 0 || number == record_index) {
                AddChild(record);
                added = true;
                if (record_index >= 0) break;
            }
        }
        return added;
    }
    // The selected record is found first in fragment mode, so that an index past the last record
    // answers false with the node cleared.
    const char* start = text;
    for (int number = 0; record_index >= 0; ++number) {
        XmlObject record;
        const char* record_end = *start != '\0' ? record.ParseXml(start, nullptr, false, true) : nullptr;
        if (record_end == nullptr) return false;
        if (number == record_index) break;
        start = record_end;
    }
    ParseXml(start, nullptr, false, false);
    return true;
}

bool XmlObject::SaveXmlFile(const std::string& path, bool scrambled) {
    return WriteDocumentFile(path, StoredText(ToString(), scrambled));
}

bool RemoveXmlRecord(const std::string& path, int record_number, bool scrambled) {
    std::optional<std::string> buffer = ReadDocumentFile(path, scrambled);
    if (!buffer || record_number < 0) return false;
    const char* const text = buffer->c_str();
    const char* stretch_start = text;
    const char* stretch_end = nullptr;
    for (int number = 0; *stretch_start != '\0'; ++number) {
        XmlObject record;
        const char* record_end = record.ParseXml(stretch_start, nullptr, false, true);
        if (record_end == nullptr) break;
        if (number == record_number) {
            stretch_end = record_end;
            break;
        }
        stretch_start = record_end;
    }
    if (stretch_end == nullptr) return false;
    while (IsBlankByte(*stretch_end)) ++stretch_end;
    const std::string rest = std::string(text, stretch_start) + stretch_end;
    return WriteDocumentFile(path, StoredText(rest, scrambled));
}
