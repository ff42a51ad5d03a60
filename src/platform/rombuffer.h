// The process-wide copy of the 64 KB ROM window below 1 MB (from F0000h), where the legacy BIOS
// structures lie ("_SM_", "$PIR"). Every ROMBuffer works on the same image, reference count and window
// base; users keep one as a function-local static built with the keep-alive flag, so the image stays
// until the process ends.
#pragma once

#include <cstdint>
#include <memory>

class ROMBuffer {
  public:
    static constexpr uint32_t kImageSize = 0x10000;
    static constexpr uint64_t kDefaultWindowBase = 0xF0000;
    static constexpr uint32_t kSignatureStep = 16;

    // With the flag, one extra reference that no destructor gives back; then Allocate of 64 KB.
    explicit ROMBuffer(bool keep_alive);
    ~ROMBuffer();
    ROMBuffer(const ROMBuffer&) = delete;
    ROMBuffer& operator=(const ROMBuffer&) = delete;

    // Adds a reference and, when none is held, allocates the image: always the full 64 KB, zeroed,
    // whatever size is asked, so that a copy or a search never runs past it. Answers whether an image
    // is held.
    bool Allocate(uint32_t size);
    // Gives back a reference; the image is freed when the count falls to 0.
    void Release();
    // Fills the image afresh from physical memory at the window base; false when the copy fails,
    // leaving the image as it was.
    bool CopyPhysicalMemory();
    // Copies a range of physical memory straight into the destination; the image is not involved.
    bool Read(uint32_t address, uint32_t length, void* destination);
    // The first 16-byte-aligned place in the image that starts with the signature; null when none,
    // or without an image.
    unsigned char* SearchForSignature(const char* signature);
    // The same search in an image of kImageSize bytes that the caller holds, such as the one a search
    // handed out: a later search may reach a newer image.
    static const unsigned char* FindSignatureIn(const unsigned char* image, const char* signature);
    // The place in the image that mirrors a physical address inside the window, or null.
    unsigned char* PhysicalToPointer(uint32_t address);

    // The reference count, for diagnostics and tests.
    static int References();
    static bool HoldsImage();

  private:
    // The image this user was last handed a pointer into: a newer copy goes into a new buffer, and
    // this one stays readable until its user takes a pointer into another or is destroyed.
    std::shared_ptr<unsigned char[]> reading_;
};

// The platform's ROM window base; 0 here, which selects the default F0000h.
uint64_t GetRomWindowBase();
