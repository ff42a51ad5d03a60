#include "platform/rombuffer.h"

#include <cstring>
#include <memory>
#include <mutex>

#include "platform/portio.h"

namespace {

// One lock over the count, the image and the base, so that first users neither allocate twice nor
// free an image in use, and a copy never writes the image while a search reads it.
struct RomImageState {
    std::mutex lock;
    // Shared with the users still reading an image that a newer copy replaced.
    std::shared_ptr<unsigned char[]> image;
    int references = 0;
    uint64_t window_base = 0;
};

RomImageState& RomImage() {
    static RomImageState rom_image_of_this_process;
    return rom_image_of_this_process;
}

// With the lock held.
bool AllocateLocked(RomImageState& state) {
    ++state.references;
    if (state.image == nullptr) state.image.reset(new (std::nothrow) unsigned char[ROMBuffer::kImageSize]());
    return state.image != nullptr;
}

}  // namespace

ROMBuffer::ROMBuffer(bool keep_alive) {
    if (keep_alive) {
        RomImageState& state = RomImage();
        std::lock_guard<std::mutex> guard(state.lock);
        ++state.references;
    }
    Allocate(kImageSize);
}

ROMBuffer::~ROMBuffer() {
    Release();
    RomImageState& state = RomImage();
    std::lock_guard<std::mutex> guard(state.lock);
    reading_.reset();
}

bool ROMBuffer::Allocate(uint32_t) {
    RomImageState& state = RomImage();
    std::lock_guard<std::mutex> guard(state.lock);
    return AllocateLocked(state);
}

void ROMBuffer::Release() {
    RomImageState& state = RomImage();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.references > 0) --state.references;
    if (state.references == 0) state.image.reset();
}

bool ROMBuffer::CopyPhysicalMemory() {
    RomImageState& state = RomImage();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.image == nullptr && !AllocateLocked(state)) return false;
    const uint64_t platform_base = GetRomWindowBase();
    state.window_base = platform_base != 0 ? platform_base : kDefaultWindowBase;
    // A new copy goes into a new buffer: another thread may be reading the old one through a
    // pointer it was given, which must neither change nor go away under it.
    std::shared_ptr<unsigned char[]> fresh(new (std::nothrow) unsigned char[kImageSize]);
    if (!fresh || ::CopyPhysicalMemory(fresh.get(), state.window_base, kImageSize) == 0) return false;
    if (std::memcmp(state.image.get(), fresh.get(), kImageSize) != 0) state.image = std::move(fresh);
    return true;
}

bool ROMBuffer::Read(uint32_t address, uint32_t length, void* destination) {
    return ::CopyPhysicalMemory(destination, address, length) != 0;
}

unsigned char* ROMBuffer::SearchForSignature(const char* signature) {
    RomImageState& state = RomImage();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.image == nullptr) return nullptr;
    const unsigned char* found = FindSignatureIn(state.image.get(), signature);
    if (found == nullptr) return nullptr;
    reading_ = state.image;
    return state.image.get() + (found - state.image.get());
}

const unsigned char* ROMBuffer::FindSignatureIn(const unsigned char* image, const char* signature) {
    if (image == nullptr || signature == nullptr) return nullptr;
    const size_t length = std::strlen(signature);
    // Only where the whole signature fits inside the image.
    for (size_t offset = 0; offset < kImageSize && length <= kImageSize - offset; offset += kSignatureStep) {
        if (std::memcmp(image + offset, signature, length) == 0) return image + offset;
    }
    return nullptr;
}

unsigned char* ROMBuffer::PhysicalToPointer(uint32_t address) {
    RomImageState& state = RomImage();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.image == nullptr) return nullptr;
    if (address < state.window_base || address - state.window_base >= kImageSize) return nullptr;
    reading_ = state.image;
    return state.image.get() + (address - state.window_base);
}

int ROMBuffer::References() {
    RomImageState& state = RomImage();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.references;
}

bool ROMBuffer::HoldsImage() {
    RomImageState& state = RomImage();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.image != nullptr;
}

uint64_t GetRomWindowBase() { return 0; }
