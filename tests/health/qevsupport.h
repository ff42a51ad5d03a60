// Helpers of the typed-model tests: the process's metadata registry for one test, QEV request blocks
// built field by field, and the decoding of a block into a structure value as the library does it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "health/catalogue/qevmetadataregistry.h"
#include "health/data.h"
#include "health/mapper.h"
#include "health/populatestructdata.h"
#include "health/property.h"
#include "platform/healthsupport.h"

namespace tervox::test {

// A registry made the process's registry for the life of the scope, as the facade does.
class RegistryScope {
  public:
    RegistryScope() { SetQEVMetaDataRegistry(&registry_); }
    ~RegistryScope() { SetQEVMetaDataRegistry(nullptr); }
    const QEVMetaDataRegistry& operator*() const { return registry_; }
    const QEVMetaDataRegistry* operator->() const { return &registry_; }

  private:
    QEVMetaDataRegistry registry_;
};

// Fields of a raw entry as a driver keeps it, at their offsets in the entry (the block's less 12).
namespace qev_entry {
constexpr size_t kLength = 0, kSeverity = 7, kClass = 8, kCode = 10, kInitialUpdate = 12, kLastUpdate = 18,
                 kCount = 24, kPayload = 28;
}  // namespace qev_entry

inline uint16_t U16At(const Bytes& bytes, size_t offset) { return health::LoadU16(bytes.data(), offset); }
inline uint32_t U32At(const Bytes& bytes, size_t offset) { return health::LoadU32(bytes.data(), offset); }

// A zero-filled QEV request block with one entry, its header fields at their offsets.
class QevEntryBuilder {
  public:
    QevEntryBuilder() : block_(health::request::kQevBlockSize) {}
    QevEntryBuilder& Length(uint16_t length) {
        block_.U16(health::request::kQevEntry, length);
        return *this;
    }
    QevEntryBuilder& Number(uint32_t number) {
        block_.U32(health::request::kQevNumber, number);
        return *this;
    }
    QevEntryBuilder& Severity(uint8_t severity) {
        block_.U8(health::request::kQevSeverity, severity);
        return *this;
    }
    QevEntryBuilder& Class(uint16_t code) {
        block_.U16(health::request::kQevClass, code);
        return *this;
    }
    QevEntryBuilder& Code(uint16_t code) {
        block_.U16(health::request::kQevCode, code);
        return *this;
    }
    // year, month, day, hour, minute as the entry stores them: century and year within it first.
    QevEntryBuilder& InitialUpdate(int year, int month, int day, int hour, int minute) {
        block_.Put(health::request::kQevInitialUpdate, Stamp(year, month, day, hour, minute));
        return *this;
    }
    QevEntryBuilder& LastUpdate(int year, int month, int day, int hour, int minute) {
        block_.Put(health::request::kQevLastUpdate, Stamp(year, month, day, hour, minute));
        return *this;
    }
    QevEntryBuilder& Count(uint32_t count) {
        block_.U32(health::request::kQevCount, count);
        return *this;
    }
    // Payload bytes at an offset of the block (40 is the first).
    QevEntryBuilder& Put(size_t offset, const Bytes& bytes) {
        block_.Put(offset, bytes);
        return *this;
    }
    const Bytes& AllBytes() const { return block_.AllBytes(); }
    // The raw entry as a driver keeps it: the first bytes of the entry area (256: all of it).
    Bytes Entry(size_t size = health::request::kQevEntrySize) const {
        return block_.Slice(health::request::kQevEntry, size);
    }

  private:
    static Bytes Stamp(int year, int month, int day, int hour, int minute) {
        return {static_cast<uint8_t>(year / 100), static_cast<uint8_t>(year % 100),
                static_cast<uint8_t>(month),      static_cast<uint8_t>(day),
                static_cast<uint8_t>(hour),       static_cast<uint8_t>(minute)};
    }
    Block block_;
};

// A new structure value for the structure, filled and loaded from the bytes with one StructMapper at
// offset 0 and base 0.
inline std::unique_ptr<StructDataImpl> Decode(const StructMetaData* structure, const Bytes& bytes) {
    auto value = std::make_unique<StructDataImpl>(structure);
    PopulateStructData(value.get(), structure);
    StructMapper(0).load(ReadableBytes{bytes.data(), bytes.size()}, value.get(), 0);
    return value;
}

// Every member's text by its name; a nested structure's members appear as "outer/inner".
inline void CollectTexts(const StructData& value, std::map<std::string, std::string>& texts,
                         const std::string& prefix = std::string()) {
    Enumeration<PropertyData*> members = value.getProperties();
    while (members.hasMore()) {
        PropertyData* member = members.next();
        const std::string name = prefix + member->getPropertyMetaData()->getName();
        if (const auto* nested = dynamic_cast<const StructData*>(member->getData()))
            CollectTexts(*nested, texts, name + "/");
        else
            texts[name] = member->getData() == nullptr ? "(none)" : member->getData()->toString();
    }
}

inline std::map<std::string, std::string> Texts(const StructData& value) {
    std::map<std::string, std::string> texts;
    CollectTexts(value, texts);
    return texts;
}

}  // namespace tervox::test
