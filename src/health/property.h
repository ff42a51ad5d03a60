// The property layer that joins a structure to its members: in metadata, a member's name, its kind
// (a MetaData) and the mapper that places it in a buffer; in values, a member's value and the
// property it is the value of.
//
// A structure owns the property metadata filed in it. A property shared by many structures (the QEV
// header properties, owned by the metadata registry) is filed in each as a DeletableProxy of its
// own, whose destruction leaves the shared property intact.
#pragma once

#include <memory>
#include <string>

class Data;
class Mapper;
class MetaData;

class PropertyMetaData {
  public:
    virtual const MetaData* getMetaData() const = 0;
    virtual std::string getName() const = 0;
    virtual ~PropertyMetaData() = default;
};

class PropertyMetaDataInternal : public PropertyMetaData {
  public:
    virtual const Mapper* getMapper() const = 0;
};

// Owns its mapper; the member's kind belongs to whoever made it (normally the registry).
class PropertyMetaDataImpl : public PropertyMetaDataInternal {
  public:
    PropertyMetaDataImpl(const MetaData* metaData, std::string name, Mapper* mapper);
    ~PropertyMetaDataImpl() override;
    PropertyMetaDataImpl(const PropertyMetaDataImpl&) = delete;
    PropertyMetaDataImpl& operator=(const PropertyMetaDataImpl&) = delete;

    const MetaData* getMetaData() const override;
    std::string getName() const override;
    const Mapper* getMapper() const override;

  private:
    const MetaData* metaData_;
    std::string name_;
    std::unique_ptr<Mapper> mapper_;
};

// Stands for a property owned elsewhere and answers with its kind, name and mapper.
class DeletableProxy : public PropertyMetaDataInternal {
  public:
    explicit DeletableProxy(const PropertyMetaDataInternal* property);
    const MetaData* getMetaData() const override;
    std::string getName() const override;
    const Mapper* getMapper() const override;

  private:
    const PropertyMetaDataInternal* property_;
};

class PropertyData {
  public:
    virtual Data* getData() const = 0;
    virtual const PropertyMetaData* getPropertyMetaData() const = 0;
    virtual ~PropertyData() = default;
};

// Owns its value (which may be null for a member of a kind no value is made for).
class PropertyDataImpl : public virtual PropertyData {
  public:
    PropertyDataImpl(Data* data, const PropertyMetaData* propertyMetaData);
    ~PropertyDataImpl() override;
    PropertyDataImpl(const PropertyDataImpl&) = delete;
    PropertyDataImpl& operator=(const PropertyDataImpl&) = delete;

    Data* getData() const override;
    const PropertyMetaData* getPropertyMetaData() const override;

  private:
    std::unique_ptr<Data> data_;
    const PropertyMetaData* propertyMetaData_;
};
