/*
 * Implements the value objects, each pairing a stored value with a pointer to its metadata.
 * Scalars return what was set, while an enumeration keeps just its code and finds the text
 * whenever it is rendered. A structure keys its values by the address of their property metadata,
 * so a lookup by name goes through the structure's metadata first.
 */
#include "health/data.h"

#include "common/log.h"
#include "common/text.h"
#include "health/property.h"

IntegerDataImpl::IntegerDataImpl(const MetaData* metaData) : metaData_(metaData) {}
const MetaData* IntegerDataImpl::getMetaData() const { return metaData_; }
std::string IntegerDataImpl::toString() const { return IntToText(value_, 10); }
int32_t IntegerDataImpl::getValue() const { return value_; }
void IntegerDataImpl::setValue(int32_t value) { value_ = value; }

EnumDataImpl::EnumDataImpl(const EnumMetaData* metaData) : IntegerDataImpl(metaData) {}

std::string EnumDataImpl::toString() const {
    const auto* enumeration = dynamic_cast<const EnumMetaData*>(getMetaData());
    // Reached when the metadata is null or no enumeration; the text is then the same as for an
    // unknown code.
    if (enumeration == nullptr) return EnumMetaData::kNoEntryName;
    return enumeration->getEntryName(enumeration->findEntry(getValue()));
}

StringDataImpl::StringDataImpl(const MetaData* metaData) : metaData_(metaData) {}
const MetaData* StringDataImpl::getMetaData() const { return metaData_; }
std::string StringDataImpl::toString() const { return text_; }
void StringDataImpl::setValue(const std::string& text) { text_ = text; }

TimeStampDataImpl::TimeStampDataImpl(const MetaData* metaData) : metaData_(metaData) {}
const MetaData* TimeStampDataImpl::getMetaData() const { return metaData_; }

std::string TimeStampDataImpl::toString() const {
    // Month and hour are not padded, and a value never set gives "0/00/00 0:00" with the line
    // feed.
    return FormatString("%d/%02d/%02d %d:%02d\n", month_, day_, year_, hour_, minute_);
}

int32_t TimeStampDataImpl::getYear() const { return year_; }
int32_t TimeStampDataImpl::getMonth() const { return month_; }
int32_t TimeStampDataImpl::getDay() const { return day_; }
int32_t TimeStampDataImpl::getHour() const { return hour_; }
int32_t TimeStampDataImpl::getMinute() const { return minute_; }
void TimeStampDataImpl::setYear(int32_t year) { year_ = year; }
void TimeStampDataImpl::setMonth(int32_t month) { month_ = month; }
void TimeStampDataImpl::setDay(int32_t day) { day_ = day; }
void TimeStampDataImpl::setHour(int32_t hour) { hour_ = hour; }
void TimeStampDataImpl::setMinute(int32_t minute) { minute_ = minute; }

StructDataImpl::StructDataImpl(const StructMetaData* metaData) : metaData_(metaData) {}
// Defined here because data.h only declares PropertyData, and destroying the map needs the full
// type.
StructDataImpl::~StructDataImpl() = default;

const MetaData* StructDataImpl::getMetaData() const { return metaData_; }
std::string StructDataImpl::toString() const { return std::string(); }

Enumeration<PropertyData*> StructDataImpl::getProperties() const {
    return EnumerateMapped<PropertyData*>(values_);
}

PropertyData* StructDataImpl::getProperty(const std::string& name) const {
    const PropertyMetaData* property = metaData_ == nullptr ? nullptr : metaData_->getProperty(name);
    if (property == nullptr) return nullptr;
    const auto found = values_.find(property);
    return found == values_.end() ? nullptr : found->second.get();
}

void StructDataImpl::setProperty(const PropertyMetaData* property, PropertyData* value) {
    // Takes ownership before the map is touched, so the value is freed if inserting the slot
    // throws.
    std::unique_ptr<PropertyData> owned(value);
    std::unique_ptr<PropertyData>& slot = values_[property];
    // Both pointers would own the same object here, and the move below would delete it and keep a
    // dangling pointer. A null value for a new property also ends here, leaving an empty slot that
    // getProperty reports as null.
    if (slot.get() == value) {
        owned.release();
        return;
    }
    slot = std::move(owned);
}
