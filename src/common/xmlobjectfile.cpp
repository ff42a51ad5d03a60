// XmlObject files: loading (whole document, record index, one record), saving, removing a record,
// and the scrambler of scrambled files.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/atomicfile.h"
#include "common/log.h"
#include "common/scramblekey.h"
#include "common/windows/filelock.h"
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

// The text of a document file, unscrambled when asked, up to its first zero byte, in a buffer that
// ends with a zero. None for a file that is missing, unreadable, empty or whose text is empty.
std::optional<std::vector<char>> ReadDocumentFile(const std::string& path, bool scrambled) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return std::nullopt;
    LockWholeFile(file);
    // Only a regular file is a document; a directory or a device opens but holds none.
    struct stat info {};
    const bool regular = fstat(file, &info) == 0 && S_ISREG(info.st_mode);
    const off_t length = regular ? info.st_size : 0;
    bool ok = length > 0 && lseek(file, 0, SEEK_SET) == 0;
    std::vector<char> buffer;
    if (ok) {
        buffer.assign(static_cast<size_t>(length) + 1, '\0');
        size_t done = 0;
        while (ok && done < static_cast<size_t>(length)) {
            const ssize_t got = read(file, buffer.data() + done, static_cast<size_t>(length) - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // The file shrank under us, or the read failed: take what came.
                ok = got == 0 && done > 0;
                break;
            }
            done += static_cast<size_t>(got);
        }
        buffer.resize(done + 1);
        buffer[done] = '\0';
    }
    UnlockWholeFile(file);
    close(file);
    if (!ok) return std::nullopt;
    if (scrambled) ScrambleBytes(buffer.data(), buffer.size() - 1, false);
    if (buffer[0] == '\0') return std::nullopt;
    buffer.resize(std::strlen(buffer.data()) + 1);
    return buffer;
}

// Writes the text to a temporary file beside the target and renames it into place, so that a
// failed write leaves the old file whole. The old file is locked meanwhile, as its readers lock it.
bool WriteDocumentFile(const std::string& path, const std::string& text) {
    const int existing = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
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
    std::optional<std::vector<char>> buffer = ReadDocumentFile(path, scrambled);
    if (!buffer) return false;
    Clear();
    SetParent(nullptr);

    char* const text = buffer->data();
    size_t end = buffer->size() - 1;
    while (end > 0 && IsBlankByte(text[end - 1])) --end;
    text[end] = '\0';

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
    std::optional<std::vector<char>> buffer = ReadDocumentFile(path, scrambled);
    if (!buffer || record_number < 0) return false;
    const char* const text = buffer->data();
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
