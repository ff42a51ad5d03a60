/*
 * Implements the metadata that describes values: names, ranges, enumeration rows and the
 * properties of structures. The scalar kinds also make values, passing themselves to each new one
 * as its description. Enumerations own their rows and structures their properties, while lookups
 * hand out copies of texts or pointers that stay the structure's. Only a structure changes after
 * construction, through addProperty.
 */
#include "health/metadata.h"

#include "health/data.h"
#include "health/property.h"

IntegerMetaDataImpl::IntegerMetaDataImpl(std::string name, int32_t min, int32_t max)
    : name_(std::move(name)), min_(min), max_(max) {}

std::string IntegerMetaDataImpl::getName() const { return name_; }
int32_t IntegerMetaDataImpl::getMin() const { return min_; }
int32_t IntegerMetaDataImpl::getMax() const { return max_; }
Data* IntegerMetaDataImpl::createData() const { return new IntegerDataImpl(this); }

EnumMetaDataImpl::EnumMetaDataImpl(std::string name, EnumValue* const* rows) : name_(std::move(name)) {
    size_t count = 0;
    while (rows[count] != nullptr) ++count;
    // Room first, so that taking the rows cannot fail half-way and leave some owned twice.
    rows_.reserve(count);
    // Ownership passes here, so the array must not list the same pointer twice.
    for (size_t i = 0; i < count; ++i) rows_.emplace_back(rows[i]);
}

std::string EnumMetaDataImpl::getName() const { return name_; }
uint32_t EnumMetaDataImpl::getEntryCount() const { return static_cast<uint32_t>(rows_.size()); }

std::string EnumMetaDataImpl::getEntryName(uint32_t index) const {
    // kNoEntry is the largest uint32_t and fails this same test, so findEntry's answer can be
    // passed in unchecked.
    return index < rows_.size() ? rows_[index]->text : kNoEntryName;
}

int32_t EnumMetaDataImpl::getEntryValue(uint32_t index) const {
    // A row may itself have code 0, so 0 alone does not show a bad index.
    return index < rows_.size() ? rows_[index]->code : 0;
}

uint32_t EnumMetaDataImpl::findEntry(int32_t value) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->code == value) return static_cast<uint32_t>(i);
    return kNoEntry;
}

Data* EnumMetaDataImpl::createData() const { return new EnumDataImpl(this); }

std::string StringMetaDataImpl::getName() const { return "string"; }
Data* StringMetaDataImpl::createData() const { return new StringDataImpl(this); }

std::string TimeStampMetaDataImpl::getName() const { return "timeStamp"; }
Data* TimeStampMetaDataImpl::createData() const { return new TimeStampDataImpl(this); }

StructMetaDataImpl::StructMetaDataImpl(std::string name) : name_(std::move(name)) {}
// Defined here because destroying the properties needs the complete PropertyMetaData, which the
// header only declares.
StructMetaDataImpl::~StructMetaDataImpl() = default;

std::string StructMetaDataImpl::getName() const { return name_; }
uint32_t StructMetaDataImpl::getPropertyCount() const { return static_cast<uint32_t>(properties_.size()); }

Enumeration<const PropertyMetaData*> StructMetaDataImpl::getProperties() const {
    return EnumerateMapped<const PropertyMetaData*>(properties_);
}

const PropertyMetaData* StructMetaDataImpl::getProperty(const std::string& name) const {
    // Unlike the indexing in addProperty, find adds no empty slot for an unknown name.
    const auto found = properties_.find(name);
    return found == properties_.end() ? nullptr : found->second.get();
}

void StructMetaDataImpl::addProperty(PropertyMetaData* property) {
    std::unique_ptr<PropertyMetaData> owned(property);
    std::unique_ptr<PropertyMetaData>& slot = properties_[owned->getName()];
    if (slot.get() == property) {
        // The slot already owns this object; without the release it would be destroyed on return.
        owned.release();
        return;
    }
    // Destroys the property filed before, so pointers to it from getProperty end here.
    slot = std::move(owned);
}
