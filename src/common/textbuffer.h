// TextBuffer: text built in a buffer of its own, which the writer fills directly, and handed on in
// large pieces to a string or a stream. The document writers use it so that no byte goes through
// stream insertion or a string's growth one piece at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

class TextBuffer {
  public:
    // The most that one step may ask room for; longer pieces are written in slices.
    static constexpr size_t kLargestStep = 32 * 1024;

    explicit TextBuffer(std::string& text) : text_(&text), buffer_(new char[kBufferSize]) {}
    explicit TextBuffer(std::ostream& stream) : stream_(&stream), buffer_(new char[kBufferSize]) {}
    TextBuffer(const TextBuffer&) = delete;
    TextBuffer& operator=(const TextBuffer&) = delete;
    // What was not handed on is dropped: the owner hands it on with Flush when the text is whole, so
    // that a failure while writing never leaves a cut text behind a destructor.
    ~TextBuffer() = default;

    // Room for n more bytes at the write position, n at most kLargestStep; Advance then counts
    // the bytes written there.
    char* Room(size_t n) {
        if (kBufferSize - used_ < n) Flush();
        return buffer_.get() + used_;
    }
    void Advance(size_t n) { used_ += n; }

    void Put(char c) { *Room(1) = c, ++used_; }

    void Put(const char* bytes, size_t n) {
        while (n > kLargestStep) {
            Put(bytes, kLargestStep);
            bytes += kLargestStep;
            n -= kLargestStep;
        }
        std::memcpy(Room(n), bytes, n);
        used_ += n;
    }

    void Put(const std::string& bytes) { Put(bytes.data(), bytes.size()); }

    void PutBlanks(size_t n) {
        while (n > 0) {
            const size_t step = std::min(n, kLargestStep - 8);
            // Whole words of blanks; the room past them is overwritten later.
            char* const out = Room(step + 8);
            for (size_t i = 0; i < step; i += 8) std::memcpy(out + i, "        ", 8);
            used_ += step;
            n -= step;
        }
    }

    // Hands on what the buffer holds.
    void Flush() {
        if (used_ == 0) return;
        if (stream_ != nullptr)
            stream_->write(buffer_.get(), static_cast<std::streamsize>(used_));
        else
            text_->append(buffer_.get(), used_);
        used_ = 0;
    }

  private:
    static constexpr size_t kBufferSize = 64 * 1024;

    std::string* text_ = nullptr;
    std::ostream* stream_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    // The bytes of buffer_ not yet handed on.
    size_t used_ = 0;
};
