/*
 * Gives a structure one fresh value per property by walking its metadata: FreshValue picks the
 * value class from the property's kind, and for a nested structure it calls PopulateStructData
 * again, so the two recurse until no nested structure is left.
 */
#include "health/populatestructdata.h"

#include <memory>

#include "health/data.h"
#include "health/metadata.h"
#include "health/property.h"

namespace {

// The kinds are tested in this order: an enumeration is an integer to its users, but its own kind.
Data* FreshValue(const MetaData* kind) {
    if (const auto* enumeration = dynamic_cast<const EnumMetaData*>(kind))
        return new EnumDataImpl(enumeration);
    if (dynamic_cast<const IntegerMetaData*>(kind) != nullptr) return new IntegerDataImpl(kind);
    if (dynamic_cast<const TimeStampMetaData*>(kind) != nullptr) return new TimeStampDataImpl(kind);
    if (dynamic_cast<const StringMetaData*>(kind) != nullptr) return new StringDataImpl(kind);
    if (const auto* structure = dynamic_cast<const StructMetaDataImpl*>(kind)) {
        // The guard frees the nested structure if filling it throws.
        std::unique_ptr<StructDataImpl> nested(new StructDataImpl(structure));
        PopulateStructData(nested.get(), structure);
        return nested.release();
    }
    return nullptr;
}

}  // namespace

void PopulateStructData(StructDataImpl* structData, const StructMetaData* structMetaData) {
    Enumeration<const PropertyMetaData*> properties = structMetaData->getProperties();
    while (properties.hasMore()) {
        const PropertyMetaData* property = properties.next();
        std::unique_ptr<Data> value(FreshValue(property->getMetaData()));
        std::unique_ptr<PropertyData> member(new PropertyDataImpl(value.get(), property));
        // PropertyDataImpl holds the value by now; letting go any earlier would leak it if that
        // allocation failed, and keeping it would delete it twice.
        value.release();
        structData->setProperty(property, member.release());
    }
}
