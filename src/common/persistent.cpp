/*
 * Writes persistent objects to a byte stream and rebuilds them with their identity kept. The
 * writer numbers objects as it first meets them and writes tag 1 with that number when it meets
 * one again. The reader keeps a table from number to object and enters an object before reading
 * its fields, so references inside those fields can already reach it. Objects behind pointers are
 * made by factories looked up by class name, so a class must be registered before such a pointer
 * is read. Proxy variants do the same for objects outside the Persistent hierarchy, with the
 * proxy's address as the identity.
 */
#include "common/persistent.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

// Built on first use, so registrars that run during static initialisation find it ready, whatever
// the order of the source files.
std::map<std::string, PersistentClassEntry>& ClassRegistry() {
    static std::map<std::string, PersistentClassEntry> registry_of_this_process;
    return registry_of_this_process;
}

// These helpers do not return, which is why callers use the checked pointer right after the test
// without an else.
[[noreturn]] void InvalidByte() { throw std::runtime_error("Invalid byte value"); }
[[noreturn]] void IndexNotFound() { throw std::runtime_error("Indexed object not found."); }
[[noreturn]] void IndexedNull() { throw std::runtime_error("Indexed object pointer NULL"); }
[[noreturn]] void IndexedIncomplete() { throw std::runtime_error("Indexed object is still being read"); }

// Shifting fixes the byte order regardless of the host: the 32-bit value 0x01020304 goes out as 04
// 03 02 01.
template <class T>
ObjectStream& WriteLittleEndian(ObjectStream& stream, T value) {
    unsigned char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    stream.WriteBytes(bytes, sizeof(T));
    return stream;
}

template <class T>
ObjectStream& ReadLittleEndian(ObjectStream& stream, T& value) {
    unsigned char bytes[sizeof(T)];
    stream.ReadBytes(bytes, sizeof(T));
    T result = 0;
    // The byte is widened to T before the shift, since shifting a plain int by up to 56 bits would
    // be undefined for a 64-bit count. The result reaches value only after a full read, so a short
    // stream leaves value as it was.
    for (size_t i = 0; i < sizeof(T); ++i) result |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
    value = result;
    return stream;
}

// The new object belongs to the caller, which has to place it in a field or hand it to the stream.
Persistent* CreateRegistered(const std::string& class_name) {
    const PersistentClassEntry* entry = FindPersistentClass(class_name);
    if (entry == nullptr || entry->factory == nullptr)
        throw std::runtime_error("Attempting to stream unregistered class: " + class_name);
    return entry->factory();
}

// Writes tag, index, class name (for tag 3), version and fields, the order in which the readers
// take them. For a proxy the table holds the proxy while the fields come from by_proxy, because
// StreamProxy's own Stream writes nothing.
void WriteNew(ObjectStream& stream, Persistent& table_object, uint8_t tag, const char* class_name,
              uint32_t version, PersistentByProxy* by_proxy) {
    // Entered before the fields are written: an object that refers back to itself through its
    // fields then yields a tag 1 reference instead of endless recursion.
    indexed_pointer& entry = stream.EnterWritten(&table_object);
    WriteStreamU8(stream, tag);
    WriteStreamU32(stream, entry.index);
    if (class_name != nullptr) WriteStreamString(stream, class_name);
    WriteStreamU32(stream, version);
    if (by_proxy != nullptr)
        by_proxy->Stream(stream, true, 0);
    else
        table_object.Stream(stream, true, 0);
}

// Reads the fields of the object just entered under index; its entry counts as being read until
// they are all read.
void ReadEnteredFields(ObjectStream& stream, uint32_t index, Persistent* object, uint32_t version,
                       PersistentByProxy* by_proxy) {
    // The mark is set through a fresh lookup, and by-value back-references made while the fields
    // are read are refused because of it.
    if (indexed_pointer* entry = stream.FindRead(index)) entry->reading = true;
    if (by_proxy != nullptr)
        by_proxy->Stream(stream, false, version);
    else
        object->Stream(stream, false, version);
    // A damaged stream may have entered the index again meanwhile: that entry is not this read's.
    indexed_pointer* entry = stream.FindRead(index);
    if (entry != nullptr && entry->object == object) entry->reading = false;
}

// The entry of a by-value back-reference, which copies its object and may release it.
indexed_pointer& CompleteEntry(ObjectStream& stream, uint32_t index) {
    indexed_pointer* entry = stream.FindRead(index);
    if (entry == nullptr) IndexNotFound();
    if (entry->reading) IndexedIncomplete();
    return *entry;
}

}  // namespace

void RegisterPersistentClass(const PersistentClassEntry& entry) {
    ClassRegistry().emplace(entry.class_name, entry);
}

// The pointer stays good across later registrations, because std::map does not move its nodes.
const PersistentClassEntry* FindPersistentClass(const std::string& class_name) {
    const auto& registry = ClassRegistry();
    const auto found = registry.find(class_name);
    return found == registry.end() ? nullptr : &found->second;
}

void StreamProxy::Assign(const Persistent& other) {
    if (const auto* proxy = dynamic_cast<const StreamProxy*>(&other)) owner_ = proxy->owner_;
}

// The address of the field itself is kept, and Relocate writes through it later, so a holder must
// not move or free a recorded field while the entry may still be relocated.
void indexed_pointer::AddReference(Persistent** field) {
    if (field != nullptr && *field == object) references.insert(field);
}

void indexed_pointer::Relocate(Persistent* new_object) {
    // Without this return, relocating an object onto itself would delete the object that the
    // fields still use.
    if (object == new_object) return;
    // The fields are redirected before the delete, since a recorded field may lie inside the old
    // object.
    for (Persistent** field : references) {
        if (*field != new_object) *field = new_object;
    }
    // Only an object that a pointer read created belongs to the stream's fields; anything else
    // (an object read by value into its holder) is its holder's to destroy.
    if (created) delete object;
    object = new_object;
    // The new object belongs to whoever holds it, so a further Relocate must not delete it. The
    // references stay recorded and would be redirected again.
    created = false;
}

ObjectStream::ObjectStream(std::ostream& output) : output_(&output) {}

// Finds the end position by seeking there and back, for the later size checks. On input that
// cannot seek, end_ stays -1 and Remaining reports no limit.
ObjectStream::ObjectStream(std::istream& input) : input_(&input) {
    const std::streamoff here = input.tellg();
    if (here >= 0 && input.seekg(0, std::ios::end)) {
        end_ = input.tellg();
        input.seekg(here);
    }
    // A failed seek sets failbit, which would make later reads fail on input that is readable but
    // not seekable. Other state bits are kept.
    input.clear(input.rdstate() & ~std::ios::failbit);
    if (end_ < 0 && here >= 0) input.seekg(here);
}

// Releases the objects kept in unowned_ and kept_. Objects created for owning pointer fields are
// left alone, as they belong to those fields.
ObjectStream::~ObjectStream() = default;

void ObjectStream::ReadBytes(void* bytes, size_t count) {
    if (count == 0) return;
    input_->read(static_cast<char*>(bytes), static_cast<std::streamsize>(count));
    // On a throw the buffer may already hold part of the data, so callers must not use it.
    if (!*input_ || static_cast<size_t>(input_->gcount()) != count)
        throw std::runtime_error("Object stream ends before its data");
}

void ObjectStream::WriteBytes(const void* bytes, size_t count) {
    output_->write(static_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    if (!*output_) throw std::runtime_error("Object stream write failed");
}

// end_ is an absolute position, not a length. A stream already in a failed state answers -1 for
// its position and so counts as having nothing left.
size_t ObjectStream::Remaining() {
    if (end_ < 0) return std::numeric_limits<size_t>::max();
    const std::streamoff here = input_->tellg();
    if (here < 0 || here > end_) return 0;
    return static_cast<size_t>(end_ - here);
}

void ObjectStream::CheckFits(uint64_t count, size_t item_size) {
    const size_t remaining = Remaining();
    if (item_size == 0) item_size = 1;
    // Dividing avoids the overflow that count * item_size could have. With 100 bytes left and
    // items of 8, the limit is 100 / 8 = 12, so a count of 13 throws.
    if (count > remaining / item_size) throw std::runtime_error("Object stream count exceeds its data");
}

// Identity is the address alone, so written objects must stay alive and in place while the stream
// is in use; a new object at a reused address would be written as a reference to the earlier one.
indexed_pointer* ObjectStream::FindWritten(const void* object) {
    const auto found = written_.find(object);
    return found == written_.end() ? nullptr : &found->second;
}

indexed_pointer& ObjectStream::EnterWritten(Persistent* object) {
    // The table size before insertion is the next index, giving 0, 1, 2 and so on. Callers look
    // the object up first, as emplace would keep an existing entry.
    const auto index = static_cast<uint32_t>(written_.size());
    return written_.emplace(object, indexed_pointer(object, index, false)).first->second;
}

indexed_pointer* ObjectStream::FindRead(uint32_t index) {
    const auto found = read_.find(index);
    return found == read_.end() ? nullptr : &found->second;
}

indexed_pointer& ObjectStream::EnterRead(uint32_t index, Persistent* object, bool created) {
    indexed_pointer& entry = read_[index];
    // An index entered twice by a damaged stream: the object the stream created first stays its
    // field's, so it is not released here.
    entry.object = object;
    entry.index = index;
    entry.created = created;
    entry.reading = false;
    // Fields recorded for an earlier object under this index must not be redirected when the new
    // object is relocated.
    entry.references.clear();
    return entry;
}

void ObjectStream::KeepUnowned(Persistent* object) { unowned_.emplace_back(object); }

ObjectStream& WriteStreamU8(ObjectStream& stream, uint8_t value) { return WriteLittleEndian(stream, value); }
ObjectStream& WriteStreamU16(ObjectStream& stream, uint16_t value) {
    return WriteLittleEndian(stream, value);
}
ObjectStream& WriteStreamU32(ObjectStream& stream, uint32_t value) {
    return WriteLittleEndian(stream, value);
}
ObjectStream& WriteStreamCount(ObjectStream& stream, uint64_t value) {
    return WriteLittleEndian(stream, value);
}
ObjectStream& WriteStreamBool(ObjectStream& stream, bool value) {
    return WriteStreamU8(stream, value ? 1 : 0);
}
ObjectStream& WriteStreamChar(ObjectStream& stream, char value) {
    return WriteStreamU8(stream, static_cast<uint8_t>(value));
}

// A 32-bit length comes first, so "ab" is written as 02 00 00 00 61 62 and embedded zero bytes
// survive.
ObjectStream& WriteStreamString(ObjectStream& stream, const std::string& value) {
    if (value.size() > std::numeric_limits<uint32_t>::max())
        throw std::runtime_error("Object stream string too long");
    WriteStreamU32(stream, static_cast<uint32_t>(value.size()));
    stream.WriteBytes(value.data(), value.size());
    return stream;
}

// Null is written like an empty string, so the reader cannot tell the two apart.
ObjectStream& WriteStreamCString(ObjectStream& stream, const char* value) {
    return WriteStreamString(stream, value == nullptr ? std::string() : std::string(value));
}

ObjectStream& ReadStreamU8(ObjectStream& stream, uint8_t& value) { return ReadLittleEndian(stream, value); }
ObjectStream& ReadStreamU16(ObjectStream& stream, uint16_t& value) { return ReadLittleEndian(stream, value); }
ObjectStream& ReadStreamU32(ObjectStream& stream, uint32_t& value) { return ReadLittleEndian(stream, value); }
ObjectStream& ReadStreamCount(ObjectStream& stream, uint64_t& value) {
    return ReadLittleEndian(stream, value);
}

ObjectStream& ReadStreamBool(ObjectStream& stream, bool& value) {
    uint8_t byte = 0;
    ReadStreamU8(stream, byte);
    // Any non-zero byte reads as true, though the writer produces just 0 and 1.
    value = byte != 0;
    return stream;
}

ObjectStream& ReadStreamChar(ObjectStream& stream, char& value) {
    uint8_t byte = 0;
    ReadStreamU8(stream, byte);
    value = static_cast<char>(byte);
    return stream;
}

ObjectStream& ReadStreamString(ObjectStream& stream, std::string& value) {
    uint32_t length = 0;
    ReadStreamU32(stream, length);
    // Checked before the allocation: where the input size is known, a damaged length of, say,
    // 4294967295 throws here instead of asking for about 4 GB.
    stream.CheckFits(length, 1);
    std::string text(length, '\0');
    stream.ReadBytes(&text[0], length);
    value = std::move(text);
    return stream;
}

ObjectStream& ReadStreamCString(ObjectStream& stream, char* buffer, size_t capacity) {
    uint32_t length = 0;
    ReadStreamU32(stream, length);
    stream.CheckFits(length, 1);
    // The length is widened before adding the terminator; in 32 bits 4294967295 + 1 would wrap to
    // 0 and pass. A capacity of 8 takes at most 7 characters.
    if (buffer == nullptr || static_cast<uint64_t>(length) + 1 > capacity)
        throw std::runtime_error("Object stream string longer than its buffer");
    stream.ReadBytes(buffer, length);
    buffer[length] = '\0';
    return stream;
}

// Writes no class name, because the reader supplies an object of the right class.
ObjectStream& WriteObject(ObjectStream& stream, Persistent& object) {
    if (const indexed_pointer* entry = stream.FindWritten(&object)) {
        WriteStreamU8(stream, 1);
        return WriteStreamU32(stream, entry->index);
    }
    WriteNew(stream, object, 2, nullptr, object.Version(), nullptr);
    return stream;
}

// The class name is written with a new object so that the reader can pick a factory.
ObjectStream& WriteObjectPointer(ObjectStream& stream, Persistent* object) {
    if (object == nullptr) return WriteStreamU8(stream, 0);
    if (const indexed_pointer* entry = stream.FindWritten(object)) {
        WriteStreamU8(stream, 1);
        return WriteStreamU32(stream, entry->index);
    }
    WriteNew(stream, *object, 3, object->ClassName(), object->Version(), nullptr);
    return stream;
}

// Reads a by-value object into storage the caller owns. When the stream names an earlier object
// instead, target becomes its copy and takes its place in the table. For example, a pointer field
// read as index 5 followed by a by-value reference to 5 ends with that field pointing at target
// and the object first created for it deleted.
ObjectStream& ReadObjectInto(ObjectStream& stream, Persistent& target) {
    uint8_t tag = 0;
    uint32_t index = 0;
    ReadStreamU8(stream, tag);
    if (tag == 2) {
        ReadStreamU32(stream, index);
        // Entered before version and fields so that nested pointers can refer to target. It is
        // marked as not created by the stream, so Relocate will not delete it.
        stream.EnterRead(index, &target, false);
        uint32_t version = 0;
        ReadStreamU32(stream, version);
        ReadEnteredFields(stream, index, &target, version, nullptr);
        return stream;
    }
    // A value cannot be absent, so tag 0 is rejected here along with unknown tags, and so is the
    // pointer tag 3.
    if (tag != 1) InvalidByte();
    ReadStreamU32(stream, index);
    indexed_pointer* entry = &CompleteEntry(stream, index);
    if (entry->object == nullptr) IndexedNull();
    if (entry->object == &target) return stream;
    // Assign has to come first, because Relocate may delete the object being copied.
    target.Assign(*entry->object);
    entry->Relocate(&target);
    return stream;
}

namespace {

// Shared reader behind ReadObjectPointer and ReadObjectLink. With owning set, the field is
// recorded for relocation and holds the new object as its own; otherwise the stream keeps the
// object and the field merely points at it.
ObjectStream& ReadPointer(ObjectStream& stream, Persistent*& field, bool owning) {
    uint8_t tag = 0;
    uint32_t index = 0;
    ReadStreamU8(stream, tag);
    if (tag == 0) {
        field = nullptr;
        return stream;
    }
    if (tag == 1) {
        ReadStreamU32(stream, index);
        // No completeness check here, unlike for by-value references: a child with index 1 may
        // point back to its parent with index 0 while the parent is still being read, and copying
        // the address is enough.
        indexed_pointer* entry = stream.FindRead(index);
        if (entry == nullptr) IndexNotFound();
        field = entry->object;
        if (owning) entry->AddReference(&field);
        return stream;
    }
    if (tag != 3) InvalidByte();
    ReadStreamU32(stream, index);
    std::string class_name;
    ReadStreamString(stream, class_name);
    Persistent* created = CreateRegistered(class_name);
    if (owning) {
        // The field is set before AddReference, which records a field only if it already points at
        // the entry's object. If reading the fields throws later, the holder already has the
        // object and can release it.
        field = created;
        indexed_pointer& entry = stream.EnterRead(index, created, true);
        entry.AddReference(&field);
    } else {
        // Handed over before the fields are read, so a throw there does not leak it. The entry is
        // marked as not created, since unowned_ deletes the object and a second delete by Relocate
        // must not happen.
        stream.KeepUnowned(created);
        field = created;
        stream.EnterRead(index, created, false);
    }
    uint32_t version = 0;
    ReadStreamU32(stream, version);
    ReadEnteredFields(stream, index, created, version, nullptr);
    return stream;
}

}  // namespace

ObjectStream& ReadObjectPointer(ObjectStream& stream, Persistent*& field) {
    return ReadPointer(stream, field, true);
}

ObjectStream& ReadObjectLink(ObjectStream& stream, Persistent*& link) {
    return ReadPointer(stream, link, false);
}

// The table is searched by the proxy's address, while version and fields come from the object
// itself.
ObjectStream& WriteProxy(ObjectStream& stream, PersistentByProxy& object) {
    if (const indexed_pointer* entry = stream.FindWritten(object.Proxy())) {
        WriteStreamU8(stream, 1);
        return WriteStreamU32(stream, entry->index);
    }
    WriteNew(stream, *object.Proxy(), 2, nullptr, object.Version(), &object);
    return stream;
}

ObjectStream& WriteProxyPointer(ObjectStream& stream, PersistentByProxy* object) {
    if (object == nullptr) return WriteStreamU8(stream, 0);
    if (const indexed_pointer* entry = stream.FindWritten(object->Proxy())) {
        WriteStreamU8(stream, 1);
        return WriteStreamU32(stream, entry->index);
    }
    WriteNew(stream, *object->Proxy(), 3, object->ClassName(), object->Version(), object);
    return stream;
}

// Follows ReadObjectInto, but the table entry is a proxy and the copying is done between the
// owners behind the proxies.
ObjectStream& ReadProxyInto(ObjectStream& stream, PersistentByProxy& target) {
    uint8_t tag = 0;
    uint32_t index = 0;
    ReadStreamU8(stream, tag);
    if (tag == 2) {
        ReadStreamU32(stream, index);
        stream.EnterRead(index, target.Proxy(), false);
        uint32_t version = 0;
        ReadStreamU32(stream, version);
        ReadEnteredFields(stream, index, target.Proxy(), version, &target);
        return stream;
    }
    if (tag != 1) InvalidByte();
    ReadStreamU32(stream, index);
    indexed_pointer* entry = &CompleteEntry(stream, index);
    // The cast gives null for an empty entry and also for an entry that is an ordinary object, so
    // both end in the same exception.
    auto* proxy = dynamic_cast<StreamProxy*>(entry->object);
    if (proxy == nullptr) IndexedNull();
    if (proxy->Owner() == nullptr) throw std::runtime_error("PersistentByProxy proxyOwner is NULL");
    if (proxy->Owner() == &target) return stream;
    // The copy is made while the earlier owner is still named by the entry; the entry then moves
    // to target's proxy, and later references lead to target.
    target.Assign(*proxy->Owner());
    entry->Relocate(target.Proxy());
    return stream;
}

// Like ReadPointer, but the field receives the proxy's owner. The field's type does not fit the
// table's references, so it is not recorded and a later Relocate leaves it unchanged.
ObjectStream& ReadProxyPointer(ObjectStream& stream, PersistentByProxy*& field) {
    uint8_t tag = 0;
    uint32_t index = 0;
    ReadStreamU8(stream, tag);
    if (tag == 0) {
        field = nullptr;
        return stream;
    }
    if (tag == 1) {
        ReadStreamU32(stream, index);
        indexed_pointer* entry = stream.FindRead(index);
        if (entry == nullptr) IndexNotFound();
        auto* proxy = dynamic_cast<StreamProxy*>(entry->object);
        if (proxy == nullptr) IndexedNull();
        if (proxy->Owner() == nullptr) throw std::runtime_error("PersistentByProxy proxyOwner is NULL");
        field = proxy->Owner();
        return stream;
    }
    if (tag != 3) InvalidByte();
    ReadStreamU32(stream, index);
    std::string class_name;
    ReadStreamString(stream, class_name);
    // For a proxy-streamed class the factory answers the proxy inside the new object, so the
    // object itself is reached through Owner.
    Persistent* created = CreateRegistered(class_name);
    auto* proxy = dynamic_cast<StreamProxy*>(created);
    // Covers a class name registered for an ordinary class as well as a proxy that stands alone.
    // Nothing else holds the object yet, so it is deleted here before the throw.
    if (proxy == nullptr || proxy->Owner() == nullptr) {
        delete created;
        throw std::runtime_error("PersistentByProxy proxyOwner is NULL");
    }
    field = proxy->Owner();
    // Marked as not created by the stream, because the proxy is a member of its owner and Relocate
    // must not delete it separately. The field already holds the owner, so the holder can release
    // it if reading fails.
    stream.EnterRead(index, proxy, false);
    uint32_t version = 0;
    ReadStreamU32(stream, version);
    ReadEnteredFields(stream, index, proxy, version, field);
    return stream;
}
