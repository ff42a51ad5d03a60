// Filling a structure value with one fresh value per member, before a mapper loads it.
#pragma once

class StructDataImpl;
class StructMetaData;

// For each property of the structure, in name order, a fresh value by the kind of its metadata
// (enumeration, integer, time stamp, text, or a nested structure filled the same way to any depth;
// no value for any other kind), wrapped in a property value that owns it and set in structData.
// Fresh values read 0, an empty text or a zero time stamp.
void PopulateStructData(StructDataImpl* structData, const StructMetaData* structMetaData);
