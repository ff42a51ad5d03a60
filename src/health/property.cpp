/*
 * Implements the property objects as holders of pointers, some owned through unique_ptr and some
 * borrowed; the borrowed ones must outlive the holder's use of them.
 */
#include "health/property.h"

#include "health/data.h"
#include "health/mapper.h"

PropertyMetaDataImpl::PropertyMetaDataImpl(const MetaData* metaData, std::string name, Mapper* mapper)
    : metaData_(metaData), name_(std::move(name)), mapper_(mapper) {}
// Defined here because deleting the mapper needs the complete Mapper type, which the header only
// declares.
PropertyMetaDataImpl::~PropertyMetaDataImpl() = default;

const MetaData* PropertyMetaDataImpl::getMetaData() const { return metaData_; }
std::string PropertyMetaDataImpl::getName() const { return name_; }
const Mapper* PropertyMetaDataImpl::getMapper() const { return mapper_.get(); }

// Keeps just the address: the getters ask the shared property on each call, so it must still exist
// then.
DeletableProxy::DeletableProxy(const PropertyMetaDataInternal* property) : property_(property) {}
const MetaData* DeletableProxy::getMetaData() const { return property_->getMetaData(); }
std::string DeletableProxy::getName() const { return property_->getName(); }
const Mapper* DeletableProxy::getMapper() const { return property_->getMapper(); }

PropertyDataImpl::PropertyDataImpl(Data* data, const PropertyMetaData* propertyMetaData)
    : data_(data), propertyMetaData_(propertyMetaData) {}
PropertyDataImpl::~PropertyDataImpl() = default;

Data* PropertyDataImpl::getData() const { return data_.get(); }
const PropertyMetaData* PropertyDataImpl::getPropertyMetaData() const { return propertyMetaData_; }
