// One value of a kind that metadata.h describes: an integer (or an enumeration code), a text, a time
// stamp, or a structure of property values. A value knows its metadata, never owns it, and renders
// itself as text. Values are not checked against ranges, codes or the calendar.
//
// The value interfaces derive virtually from Data and each implementation virtually from its
// interface, so that a class reaching an interface along two paths holds one: a device class may
// derive from StructDataImpl and from an interface of its own that derives virtually from StructData.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "health/enumeration.h"
#include "health/metadata.h"

class PropertyData;
class XmlObject;

class Data {
  public:
    virtual const MetaData* getMetaData() const = 0;
    virtual std::string toString() const = 0;
    virtual ~Data() = default;
};

class IntegerData : public virtual Data {
  public:
    virtual int32_t getValue() const = 0;
    virtual void setValue(int32_t value) = 0;
};

// The text is read with toString.
class StringData : public virtual Data {
  public:
    virtual void setValue(const std::string& text) = 0;
};

class TimeStampData : public virtual Data {
  public:
    virtual int32_t getYear() const = 0;
    virtual int32_t getMonth() const = 0;
    virtual int32_t getDay() const = 0;
    virtual int32_t getHour() const = 0;
    virtual int32_t getMinute() const = 0;
    virtual void setYear(int32_t year) = 0;
    virtual void setMonth(int32_t month) = 0;
    virtual void setDay(int32_t day) = 0;
    virtual void setHour(int32_t hour) = 0;
    virtual void setMinute(int32_t minute) = 0;
};

class StructData : public virtual Data {
  public:
    // The property values in ascending address of the property metadata that key them: neither the
    // name order nor the order of setting, and it may differ between runs.
    virtual Enumeration<PropertyData*> getProperties() const = 0;
    // The value of the structure's property of that name; null when the structure has no such
    // property or holds no value for it.
    virtual PropertyData* getProperty(const std::string& name) const = 0;

    // Appends a property element per property, in the order of getProperties: the property's name
    // as element-style name and, translated, as caption, and the value's text.
    void AppendStructDataProperties(XmlObject& xml) const;
};

// Made for an IntegerMetaData (EnumDataImpl passes its EnumMetaData); reads 0 when made.
class IntegerDataImpl : public virtual IntegerData {
  public:
    explicit IntegerDataImpl(const MetaData* metaData);
    const MetaData* getMetaData() const override;
    std::string toString() const override;  // signed decimal
    int32_t getValue() const override;
    void setValue(int32_t value) override;

  private:
    const MetaData* metaData_;
    int32_t value_ = 0;
};

// An integer whose text is its row's text: the first row with the code, or "ParseError".
class EnumDataImpl : public IntegerDataImpl {
  public:
    explicit EnumDataImpl(const EnumMetaData* metaData);
    std::string toString() const override;
};

class StringDataImpl : public virtual StringData {
  public:
    explicit StringDataImpl(const MetaData* metaData);
    const MetaData* getMetaData() const override;
    std::string toString() const override;
    void setValue(const std::string& text) override;

  private:
    const MetaData* metaData_;
    std::string text_;
};

class TimeStampDataImpl : public virtual TimeStampData {
  public:
    explicit TimeStampDataImpl(const MetaData* metaData);
    const MetaData* getMetaData() const override;
    // Month first: "9/05/2016 7:03" and a line feed.
    std::string toString() const override;
    int32_t getYear() const override;
    int32_t getMonth() const override;
    int32_t getDay() const override;
    int32_t getHour() const override;
    int32_t getMinute() const override;
    void setYear(int32_t year) override;
    void setMonth(int32_t month) override;
    void setDay(int32_t day) override;
    void setHour(int32_t hour) override;
    void setMinute(int32_t minute) override;

  private:
    const MetaData* metaData_;
    int32_t year_ = 0;
    int32_t month_ = 0;
    int32_t day_ = 0;
    int32_t hour_ = 0;
    int32_t minute_ = 0;
};

// Filled by setProperty during population (PopulateStructData); afterwards only its members' values
// change. Owns its property values, and through them their data. Its text is empty.
class StructDataImpl : public virtual StructData {
  public:
    explicit StructDataImpl(const StructMetaData* metaData);
    ~StructDataImpl() override;
    StructDataImpl(const StructDataImpl&) = delete;
    StructDataImpl& operator=(const StructDataImpl&) = delete;

    const MetaData* getMetaData() const override;
    std::string toString() const override;
    Enumeration<PropertyData*> getProperties() const override;
    PropertyData* getProperty(const std::string& name) const override;

    // Stores the value under its property and owns it from the call on (also when the call throws).
    // A value already stored for that property is destroyed; storing the same value again keeps it.
    virtual void setProperty(const PropertyMetaData* property, PropertyData* value);

  private:
    const StructMetaData* metaData_;
    std::map<const PropertyMetaData*, std::unique_ptr<PropertyData>> values_;
};
