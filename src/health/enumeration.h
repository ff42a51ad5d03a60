// The collections of the typed model and the QEV model, handed out as enumerations: a small value
// handle over a reference-counted cursor (a master) that walks a container the handle's user never
// sees. Masters live on the heap and destroy themselves with the last handle; the container is
// neither copied nor owned, so it must outlive the walk and stay unchanged while it runs.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

template <typename Element>
class EnumMaster {
  public:
    virtual ~EnumMaster() = default;
    virtual bool hasMore() = 0;
    // The current element; the position moves on by one.
    virtual Element next() = 0;
    // Adds delta to the reference count and answers the new count; at 0 the master has destroyed
    // itself before answering.
    virtual int32_t addRef(int32_t delta) = 0;
};

template <typename Element>
class BaseMaster : public EnumMaster<Element> {
  public:
    int32_t addRef(int32_t delta) override {
        count_ += delta;
        const int32_t count = count_;
        if (count == 0) delete this;
        return count;
    }

  private:
    int32_t count_ = 0;
};

// What a container slot yields as an element: the pointer itself, or the pointer an owning slot
// holds.
template <typename T>
T* ElementPointer(T* pointer) {
    return pointer;
}
template <typename T, typename Deleter>
T* ElementPointer(const std::unique_ptr<T, Deleter>& pointer) {
    return pointer.get();
}

template <typename Container, typename Element>
class ContainerEnum : public BaseMaster<Element> {
  public:
    explicit ContainerEnum(const Container& container) : current_(container.begin()), end_(container.end()) {}
    bool hasMore() override { return current_ != end_; }

  protected:
    // The element that project makes of the current slot, then the position advances; past the end,
    // null and no move.
    template <typename Project>
    Element take(Project project) {
        if (current_ == end_) return Element();
        Element element = project(*current_);
        ++current_;
        return element;
    }

  private:
    typename Container::const_iterator current_;
    typename Container::const_iterator end_;
};

// Walks a map in key order and yields the mapped values.
template <typename Map,
          typename Element = decltype(ElementPointer(std::declval<typename Map::mapped_type>()))>
class ContainerMappedEnum : public ContainerEnum<Map, Element> {
  public:
    using ContainerEnum<Map, Element>::ContainerEnum;
    Element next() override {
        return this->take([](const auto& slot) { return ElementPointer(slot.second); });
    }
};

// Walks a sequence from front to back.
template <typename Sequence,
          typename Element = decltype(ElementPointer(std::declval<typename Sequence::value_type>()))>
class SimpleContainerEnum : public ContainerEnum<Sequence, Element> {
  public:
    using ContainerEnum<Sequence, Element>::ContainerEnum;
    Element next() override {
        return this->take([](const auto& slot) { return ElementPointer(slot); });
    }
};

// A handle on a master. Copies share the master and its position: an element taken through one copy
// is gone for all of them. A handle never holds a null master, so there is no moved-from state: a
// move is a copy.
template <typename Element>
class Enumeration {
  public:
    // The new handle holds the master's first reference.
    explicit Enumeration(EnumMaster<Element>* master) : master_(master) { master_->addRef(1); }
    Enumeration(const Enumeration& other) : master_(other.master_) { master_->addRef(1); }
    // The new master gains its reference before the old one loses its own, so assigning a handle to
    // itself, or to a copy of itself, never lets the master reach 0.
    Enumeration& operator=(const Enumeration& other) {
        other.master_->addRef(1);
        master_->addRef(-1);
        master_ = other.master_;
        return *this;
    }
    virtual ~Enumeration() { master_->addRef(-1); }

    bool hasMore() { return master_->hasMore(); }
    Element next() { return master_->next(); }

  private:
    EnumMaster<Element>* master_;
};

// A new master over a map's mapped values in key order, wrapped in its first handle.
template <typename Element, typename Map>
Enumeration<Element> EnumerateMapped(const Map& map) {
    return Enumeration<Element>(new ContainerMappedEnum<Map, Element>(map));
}

// A new master over a sequence from front to back, wrapped in its first handle.
template <typename Element, typename Sequence>
Enumeration<Element> EnumerateSequence(const Sequence& sequence) {
    return Enumeration<Element>(new SimpleContainerEnum<Sequence, Element>(sequence));
}
