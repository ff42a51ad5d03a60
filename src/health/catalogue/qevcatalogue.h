// The QEV catalogue: the classes of the event log, the record types of each class and the layout of
// each record type's entry. It is one table, read in the order of the catalogue builder's calls: a
// class, then each of its record types followed by the properties that place its fields in the QEV
// request block (the raw entry begins at offset 12, its payload at 40). Beside it stands the default
// record type "Unknown", with which an entry of a class or code the table lacks decodes.
//
// Names are kept as the firmware spells them ("Fans Not Reduntant", the blank that ends "Loss of
// Chassis Connectivity "). Some layouts are the firmware's quirks and stay so: two "Diags" types add
// "Text" twice (the second replaces the first), two place two properties on one byte, and several
// leave gaps between their fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "health/catalogue/qevmetadataregistry.h"
#include "health/mapper.h"
#include "health/qevmodel.h"

enum class QevCatalogueRowKind : uint8_t { kClass, kRecordType, kProperty };

struct QevCatalogueRow {
    QevCatalogueRowKind kind;
    // A class's or a record type's code; for a property that holds an embedded structure the
    // structure's number, which names it "struct:<number>"; 0 for any other property.
    int32_t code;
    // Null for a property that holds an embedded structure.
    const char* name;
    // A property's kind of value, a member of the metadata registry.
    QevMetaDataId metaData;
    // A property's place in the request block.
    uint8_t offset;
};

struct QevCatalogueTable {
    const QevCatalogueRow* rows;
    size_t count;
};

// The whole table, classes in the order they are built.
QevCatalogueTable GetQevCatalogueTable();

// The mapper a property of that kind takes: a byte or an enumeration's code one byte, a word and a
// double word 2 and 4 bytes little-endian, a text up to its zero byte, a shared structure its own
// members from the property's place.
MapperKind QevMapperKind(QevMetaDataId kind);

// A property row's name: its own, or "struct:<number>" for an embedded structure.
std::string QevPropertyName(const QevCatalogueRow& row);

// The catalogue's classes in table order, with their record types and properties, made from the
// process's metadata registry (none without one). The caller owns the classes; each class owns its
// record types.
std::vector<QEVClass*> CreateQEVCatalogueClasses();

// The default record type "Unknown" 0: the four header properties and "Class" and "Code", the low
// bytes of the entry's class and code. It is filed in a class "Unknown" 0 of its own, which belongs
// to the caller (getQEVClass) and destroys the type with it. Null without a metadata registry.
QEVRecordTypeImpl* CreateDefaultQEVRecordType();
