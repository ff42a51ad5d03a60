// A growable array of pointers with a validity marker that every access tests, so that a stray
// write over the array's head shows as an error instead of a wild read. It owns its pointer array,
// not what the pointers point to. Its errors are thrown as C-string exceptions.
#pragma once

#include <cstdint>
#include <new>

template <typename T>
class CheckedPtrArray {
  public:
    CheckedPtrArray() { Grow(); }
    ~CheckedPtrArray() { delete[] pointers_; }
    CheckedPtrArray(const CheckedPtrArray&) = delete;
    CheckedPtrArray& operator=(const CheckedPtrArray&) = delete;

    // Grows first when full; throws "Memory Allocation Error" when the larger array cannot be had.
    void Add(T* pointer) {
        if (count_ >= capacity_) Grow();
        pointers_[count_++] = pointer;
    }
    uint32_t Count() const { return IsIntact() ? count_ : 0; }
    uint32_t Capacity() const { return capacity_; }
    T*& At(uint32_t index) {
        if (!IsIntact()) throw "Error: memory corruption.";
        if (index >= count_) throw "Error: Index out of bounds.";
        return pointers_[index];
    }

  private:
    // Any fixed value serves: it only has to be unlikely in memory that is not an array.
    static constexpr uint32_t kMarker = 0x50545241;  // "ARTP"

    bool IsIntact() const { return marker_ == kMarker; }
    // 64 pointers at first, then a quarter more each time.
    void Grow() {
        if (!IsIntact()) return;
        const uint32_t capacity = capacity_ == 0 ? 64 : capacity_ + capacity_ / 4;
        T** pointers = new (std::nothrow) T*[capacity];
        if (pointers == nullptr) throw "Memory Allocation Error";
        for (uint32_t i = 0; i < count_; ++i) pointers[i] = pointers_[i];
        delete[] pointers_;
        pointers_ = pointers;
        capacity_ = capacity;
    }

    uint32_t marker_ = kMarker;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
    T** pointers_ = nullptr;
};
