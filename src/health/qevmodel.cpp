/*
 * Implements the catalogue that QEV entries are decoded with, and the builder that assembles it.
 * The builder keeps a current class and a current structure: addClass selects the first,
 * addRecordType files a type in that class and selects its structure, and addProperty fills it, so
 * the calls go in that order. A class owns its record types, a type its structure and a record its
 * data; the pointers back to a class or type are borrowed.
 */
#include "health/qevmodel.h"

#include "health/catalogue/qevmetadataregistry.h"
#include "health/mapper.h"

QEVClassImpl::QEVClassImpl(int32_t code, std::string name) : code_(code), name_(std::move(name)) {}
QEVClassImpl::~QEVClassImpl() = default;

int32_t QEVClassImpl::getCode() const { return code_; }
std::string QEVClassImpl::getName() const { return name_; }
uint32_t QEVClassImpl::getRecordTypeCount() const { return static_cast<uint32_t>(recordTypes_.size()); }

Enumeration<const QEVRecordType*> QEVClassImpl::getRecordTypes() const {
    return EnumerateMapped<const QEVRecordType*>(recordTypes_);
}

// Looks up with find, since operator[] would insert an empty slot for an unknown code.
const QEVRecordType* QEVClassImpl::getRecordType(uint32_t code) const {
    const auto found = recordTypes_.find(code);
    return found == recordTypes_.end() ? nullptr : found->second.get();
}

// Takes ownership of the type. A different type already filed under the same code is deleted and
// replaced.
void QEVClassImpl::addRecordType(QEVRecordTypeImpl* type) {
    std::unique_ptr<QEVRecordType> owned(type);
    type->setQEVClass(this);
    std::unique_ptr<QEVRecordType>& slot = recordTypes_[type->getCode()];
    // Adding the same object again must not move it onto itself: the slot would delete the type it
    // goes on holding.
    if (slot.get() == type) {
        owned.release();
        return;
    }
    slot = std::move(owned);
}

QEVRecordTypeImpl::QEVRecordTypeImpl(uint32_t code, StructMetaDataImpl* structure)
    : code_(code), structure_(structure) {}
QEVRecordTypeImpl::~QEVRecordTypeImpl() = default;

const QEVClass* QEVRecordTypeImpl::getQEVClass() const { return qevClass_; }
uint32_t QEVRecordTypeImpl::getCode() const { return code_; }
const StructMetaData* QEVRecordTypeImpl::getStructMetaData() const { return structure_.get(); }
void QEVRecordTypeImpl::setQEVClass(const QEVClass* qevClass) { qevClass_ = qevClass; }

QEVRecordImpl::QEVRecordImpl(const QEVRecordType* recordType, StructData* data, uint32_t entryNumber)
    : entryNumber_(entryNumber), recordType_(recordType), data_(data) {}
QEVRecordImpl::~QEVRecordImpl() = default;

int32_t QEVRecordImpl::getIndex() const { return index_; }
uint32_t QEVRecordImpl::getEntryNumber() const { return entryNumber_; }
StructData* QEVRecordImpl::getData() const { return data_.get(); }
const QEVRecordType* QEVRecordImpl::getRecordType() const { return recordType_; }
void QEVRecordImpl::setIndex(int32_t index) { index_ = index; }

QEVClassImpl* CreateQEVClass(const std::string& name, int32_t code) { return new QEVClassImpl(code, name); }

QEVRecordTypeImpl* CreateQEVRecordType(const std::string& name, uint32_t code) {
    std::unique_ptr<StructMetaDataImpl> structure(CreateStructMetaData(name));
    auto* type = new QEVRecordTypeImpl(code, structure.get());
    structure.release();
    return type;
}

StructMetaDataImpl* CreateStructMetaData(const std::string& name) { return new StructMetaDataImpl(name); }

PropertyMetaDataImpl* CreatePropertyMetaData(const std::string& name, const MetaData* metaData,
                                             Mapper* mapper) {
    // Frees the mapper if creating the property throws; once built, the property owns it.
    std::unique_ptr<Mapper> owned(mapper);
    auto* property = new PropertyMetaDataImpl(metaData, name, mapper);
    owned.release();
    return property;
}

QEVCatalogueBuilder& QEVCatalogueBuilder::addClass(QEVClassImpl* qevClass) {
    classes_.push_back(qevClass);
    currentClass_ = qevClass;
    return *this;
}

QEVCatalogueBuilder& QEVCatalogueBuilder::addRecordType(QEVRecordTypeImpl* recordType) {
    StructMetaDataImpl* structure = recordType->getStructMetaDataImpl();
    if (const QEVMetaDataRegistry* registry = GetQEVMetaDataRegistry()) {
        // A structure deletes its properties, so each gets proxies of its own for the shared
        // header properties; they are filed before those from addProperty.
        for (size_t i = 0; i < kQevHeaderPropertyCount; ++i)
            structure->addProperty(
                new DeletableProxy(registry->headerProperty(static_cast<QevHeaderProperty>(i))));
    }
    // Without a current class the type is not filed, and no owner is set for it here.
    if (currentClass_ != nullptr) currentClass_->addRecordType(recordType);
    currentRecordType_ = recordType;
    currentStruct_ = structure;
    return *this;
}

QEVCatalogueBuilder& QEVCatalogueBuilder::addProperty(PropertyMetaData* property) {
    // With nowhere to file it, the property is deleted here so that it does not leak.
    if (currentStruct_ == nullptr)
        delete property;
    else
        currentStruct_->addProperty(property);
    return *this;
}

QEVCatalogueBuilder& QEVCatalogueBuilder::setStruct(StructMetaDataImpl* structure) {
    // The class stays current, so a later addRecordType still files there.
    currentRecordType_ = nullptr;
    currentStruct_ = structure;
    return *this;
}
