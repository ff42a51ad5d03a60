// The QEV model: a class (a part of the server) with its record types, a record type with the
// structure that lays out its entries, and a record, one decoded entry. Also the creation functions
// and the builder with which the catalogue and the device classes assemble classes, record types,
// structures and properties.
//
// Ownership runs one way: a class owns its record types, a record type its structure, a structure its
// property metadata, a property metadata its mapper; a record owns its structure value, which owns its
// property values, which own their data. Metadata of member kinds belongs to the metadata registry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "health/data.h"
#include "health/enumeration.h"
#include "health/metadata.h"
#include "health/property.h"

class QEVRecordType;
class QEVRecordTypeImpl;

class QEVClass {
  public:
    virtual int32_t getCode() const = 0;
    virtual std::string getName() const = 0;
    virtual uint32_t getRecordTypeCount() const = 0;
    // In ascending code.
    virtual Enumeration<const QEVRecordType*> getRecordTypes() const = 0;
    // Null when the class has no record type of that code.
    virtual const QEVRecordType* getRecordType(uint32_t code) const = 0;
    virtual ~QEVClass() = default;
};

class QEVClassImpl : public QEVClass {
  public:
    QEVClassImpl(int32_t code, std::string name);
    ~QEVClassImpl() override;
    QEVClassImpl(const QEVClassImpl&) = delete;
    QEVClassImpl& operator=(const QEVClassImpl&) = delete;

    int32_t getCode() const override;
    std::string getName() const override;
    uint32_t getRecordTypeCount() const override;
    Enumeration<const QEVRecordType*> getRecordTypes() const override;
    const QEVRecordType* getRecordType(uint32_t code) const override;

    // Makes this class the type's class and files the type under its code; the class owns it from the
    // call on (also when the call throws). A type already filed under that code is destroyed.
    virtual void addRecordType(QEVRecordTypeImpl* type);

  private:
    int32_t code_;
    std::string name_;
    std::map<uint32_t, std::unique_ptr<QEVRecordType>> recordTypes_;
};

// A record type's name is its structure's name.
class QEVRecordType {
  public:
    // Null until the type is added to a class.
    virtual const QEVClass* getQEVClass() const = 0;
    virtual uint32_t getCode() const = 0;
    virtual const StructMetaData* getStructMetaData() const = 0;
    virtual ~QEVRecordType() = default;
};

class QEVRecordTypeImpl : public QEVRecordType {
  public:
    // Owns the structure from the call on.
    QEVRecordTypeImpl(uint32_t code, StructMetaDataImpl* structure);
    ~QEVRecordTypeImpl() override;
    QEVRecordTypeImpl(const QEVRecordTypeImpl&) = delete;
    QEVRecordTypeImpl& operator=(const QEVRecordTypeImpl&) = delete;

    const QEVClass* getQEVClass() const override;
    uint32_t getCode() const override;
    const StructMetaData* getStructMetaData() const override;
    virtual void setQEVClass(const QEVClass* qevClass);

    // The structure, for the builder that fills it.
    StructMetaDataImpl* getStructMetaDataImpl() const { return structure_.get(); }

  private:
    uint32_t code_;
    std::unique_ptr<StructMetaDataImpl> structure_;
    const QEVClass* qevClass_ = nullptr;
};

class QEVRecord {
  public:
    // -1 unless setIndex has been called.
    virtual int32_t getIndex() const = 0;
    // The driver's number of the entry; 0 for a record made empty.
    virtual uint32_t getEntryNumber() const = 0;
    // The decoded fields, as the structure value's property values.
    virtual StructData* getData() const = 0;
    virtual const QEVRecordType* getRecordType() const = 0;
    virtual ~QEVRecord() = default;
};

class QEVRecordImpl : public virtual QEVRecord {
  public:
    // Owns the data from the call on; the record type is not owned.
    QEVRecordImpl(const QEVRecordType* recordType, StructData* data, uint32_t entryNumber);
    ~QEVRecordImpl() override;
    QEVRecordImpl(const QEVRecordImpl&) = delete;
    QEVRecordImpl& operator=(const QEVRecordImpl&) = delete;

    int32_t getIndex() const override;
    uint32_t getEntryNumber() const override;
    StructData* getData() const override;
    const QEVRecordType* getRecordType() const override;
    virtual void setIndex(int32_t index);

  private:
    int32_t index_ = -1;
    uint32_t entryNumber_;
    const QEVRecordType* recordType_;
    std::unique_ptr<StructData> data_;
};

// Each answers a new object that the caller owns until it hands it on (to a builder, a structure, a
// class or the facade). CreateQEVRecordType gives the type a new structure of the type's name;
// CreatePropertyMetaData owns the mapper from the call on.
QEVClassImpl* CreateQEVClass(const std::string& name, int32_t code);
QEVRecordTypeImpl* CreateQEVRecordType(const std::string& name, uint32_t code);
StructMetaDataImpl* CreateStructMetaData(const std::string& name);
PropertyMetaDataImpl* CreatePropertyMetaData(const std::string& name, const MetaData* metaData,
                                             Mapper* mapper);

// Assembles a catalogue, or a device class's structures, with chained calls; the member kinds come
// from the process's metadata registry:
//
//     const QEVMetaDataRegistry* registry = GetQEVMetaDataRegistry();
//     QEVCatalogueBuilder builder;
//     builder.addClass(CreateQEVClass("Main Memory", 3))
//         .addRecordType(CreateQEVRecordType("Corrected", 1))
//         .addProperty(CreatePropertyMetaData("Module", registry->member(QevMetaDataId::kByte),
//                                             CreateMapper(MapperKind::kInt8, 40)));
//     facade->registerQEVClasses(builder.getClasses());
//
// The builder owns nothing: the classes it collects go to whoever reads getClasses (the facade), a
// record type to its class, a property to the current structure. Without a current structure a
// property has no owner and is destroyed.
class QEVCatalogueBuilder {
  public:
    // Appends the class and makes it the current class.
    QEVCatalogueBuilder& addClass(QEVClassImpl* qevClass);
    // Adds the four header properties of the process's metadata registry (when there is one) to the
    // type's structure as proxies, files the type in the current class, if any (else the caller keeps
    // it), and makes the type and its structure current.
    QEVCatalogueBuilder& addRecordType(QEVRecordTypeImpl* recordType);
    // Adds the property to the current structure.
    QEVCatalogueBuilder& addProperty(PropertyMetaData* property);
    // Makes the structure current, for a structure that belongs to no record type; the caller keeps it.
    QEVCatalogueBuilder& setStruct(StructMetaDataImpl* structure);

    // The classes in the order added.
    const std::vector<QEVClass*>& getClasses() const { return classes_; }
    // The record type last added, while its structure is current; else null.
    QEVRecordTypeImpl* getCurrentRecordType() const { return currentRecordType_; }
    StructMetaDataImpl* getCurrentStruct() const { return currentStruct_; }

  private:
    std::vector<QEVClass*> classes_;
    QEVClassImpl* currentClass_ = nullptr;
    QEVRecordTypeImpl* currentRecordType_ = nullptr;
    StructMetaDataImpl* currentStruct_ = nullptr;
};
