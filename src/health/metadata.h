// What a kind of value is: an integer with a range, an enumeration with named codes, a text, a time
// stamp, or a structure of named properties. Metadata is made once and shared; values (data.h) point
// to it and never own it, so it must outlive every value made for it. The interfaces derive virtually
// from MetaData so that a class reaching MetaData along two paths holds one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "health/enumeration.h"

class Data;
class PropertyMetaData;

class MetaData {
  public:
    virtual std::string getName() const = 0;
    virtual ~MetaData() = default;
};

// Makes fresh values of the four scalar kinds for the library's users; the library itself makes
// values through PopulateStructData.
class PropertyFactory {
  public:
    // A new value of the matching kind, owned by the caller.
    virtual Data* createData() const = 0;
    virtual ~PropertyFactory() = default;
};

class IntegerMetaData : public virtual MetaData {
  public:
    // The range is descriptive: nothing checks a value against it.
    virtual int32_t getMin() const = 0;
    virtual int32_t getMax() const = 0;
};

class EnumMetaData : public virtual MetaData {
  public:
    // The index of no entry: what findEntry answers for a code that no row has.
    static constexpr uint32_t kNoEntry = 0xFFFFFFFF;
    static constexpr const char* kNoEntryName = "ParseError";

    virtual uint32_t getEntryCount() const = 0;
    // For kNoEntry, and for any index at or past the row count, "ParseError" and 0.
    virtual std::string getEntryName(uint32_t index) const = 0;
    virtual int32_t getEntryValue(uint32_t index) const = 0;
    // The index of the first row, in stored order, with that code; kNoEntry when none has it. Rows
    // are neither sorted nor unique: two rows may share a code and the first one answers.
    virtual uint32_t findEntry(int32_t value) const = 0;
};

class StringMetaData : public virtual MetaData {};

class TimeStampMetaData : public virtual MetaData {};

class StructMetaData : public virtual MetaData {
  public:
    virtual uint32_t getPropertyCount() const = 0;
    // The property metadata in byte-wise order of their names.
    virtual Enumeration<const PropertyMetaData*> getProperties() const = 0;
    // Null when the structure has no property of that name.
    virtual const PropertyMetaData* getProperty(const std::string& name) const = 0;
};

// One row of an enumeration.
struct EnumValue {
    EnumValue(std::string text, int32_t code) : text(std::move(text)), code(code) {}
    std::string text;
    int32_t code;
};

class IntegerMetaDataImpl : public IntegerMetaData, public PropertyFactory {
  public:
    IntegerMetaDataImpl(std::string name, int32_t min, int32_t max);
    std::string getName() const override;
    int32_t getMin() const override;
    int32_t getMax() const override;
    Data* createData() const override;

  private:
    std::string name_;
    int32_t min_;
    int32_t max_;
};

class EnumMetaDataImpl : public EnumMetaData, public PropertyFactory {
  public:
    // rows: pointers to the rows, in stored order, ended by a null pointer (a null first pointer
    // gives an enumeration without rows). The metadata takes the rows, not the caller's array, and
    // destroys them with itself; if the constructor throws, the rows are still the caller's.
    EnumMetaDataImpl(std::string name, EnumValue* const* rows);
    std::string getName() const override;
    uint32_t getEntryCount() const override;
    std::string getEntryName(uint32_t index) const override;
    int32_t getEntryValue(uint32_t index) const override;
    uint32_t findEntry(int32_t value) const override;
    Data* createData() const override;

  private:
    std::string name_;
    std::vector<std::unique_ptr<EnumValue>> rows_;
};

class StringMetaDataImpl : public StringMetaData, public PropertyFactory {
  public:
    std::string getName() const override;  // "string"
    Data* createData() const override;
};

class TimeStampMetaDataImpl : public TimeStampMetaData, public PropertyFactory {
  public:
    std::string getName() const override;  // "timeStamp"
    Data* createData() const override;
};

// Filled by addProperty while the registry, the catalogue or a device class builds it, and read-only
// afterwards. Its values are made by PopulateStructData, so it is no PropertyFactory.
class StructMetaDataImpl : public StructMetaData {
  public:
    explicit StructMetaDataImpl(std::string name);
    ~StructMetaDataImpl() override;
    StructMetaDataImpl(const StructMetaDataImpl&) = delete;
    StructMetaDataImpl& operator=(const StructMetaDataImpl&) = delete;

    std::string getName() const override;
    uint32_t getPropertyCount() const override;
    Enumeration<const PropertyMetaData*> getProperties() const override;
    const PropertyMetaData* getProperty(const std::string& name) const override;

    // Files the property under the name it answers and owns it from the call on (also when the call
    // throws). A property already filed under that name is destroyed; filing the same property again
    // keeps it.
    virtual void addProperty(PropertyMetaData* property);

  private:
    std::string name_;
    std::map<std::string, std::unique_ptr<PropertyMetaData>> properties_;
};
