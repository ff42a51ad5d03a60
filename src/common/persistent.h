// Persistent objects: the abstract base of streamable classes, the class registry, and the binary
// object stream that keeps object identity (an object met again is written as a back-reference).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

class ObjectStream;
class PersistentByProxy;

class Persistent {
  public:
    virtual ~Persistent() = default;
    virtual uint32_t Version() const { return 0; }
    // Writes the fields in a fixed order when writing, else reads them in the same order; version
    // is the one read from the stream (0 when writing).
    virtual void Stream(ObjectStream& stream, bool writing, uint32_t version) = 0;
    // Becomes a copy of other when it is of the same class; else nothing.
    virtual void Assign(const Persistent& other) = 0;
    virtual const char* ClassName() const = 0;
    virtual Persistent* Clone() const = 0;
};

using PersistentFactory = Persistent* (*)();

struct PersistentClassEntry {
    std::string class_name;
    PersistentFactory factory = nullptr;
    void* user_data = nullptr;
};

// The first entry of a name stays; names compare byte for byte.
void RegisterPersistentClass(const PersistentClassEntry& entry);
// The entry of exactly that name, or null. The entry lives as long as the process.
const PersistentClassEntry* FindPersistentClass(const std::string& class_name);

// Registers T under the class name of a default instance, with a factory of default instances.
template <class T>
struct PersistentClassRegistrar {
    PersistentClassRegistrar() {
        const T instance;
        RegisterPersistentClass({instance.ClassName(), []() -> Persistent* { return new T(); }, nullptr});
    }
};

// Stands in the stream's tables for an object that does not itself derive from Persistent.
class StreamProxy : public Persistent {
  public:
    StreamProxy() = default;
    explicit StreamProxy(PersistentByProxy* owner) : owner_(owner) {}
    void Stream(ObjectStream&, bool, uint32_t) override {}
    void Assign(const Persistent& other) override;
    const char* ClassName() const override { return "StreamProxy"; }
    Persistent* Clone() const override { return new StreamProxy(); }
    PersistentByProxy* Owner() const { return owner_; }
    void SetOwner(PersistentByProxy* owner) { owner_ = owner; }

  private:
    PersistentByProxy* owner_ = nullptr;
};

// What a proxy-streamed object offers the stream: its proxy and its own stream members. Its class
// registers a factory that answers the new object's proxy.
class PersistentByProxy {
  public:
    virtual ~PersistentByProxy() = default;
    virtual uint32_t Version() const { return 0; }
    virtual void Stream(ObjectStream& stream, bool writing, uint32_t version) = 0;
    virtual void Assign(const PersistentByProxy&) {}
    virtual PersistentByProxy* Clone() const { return nullptr; }
    virtual const char* ClassName() const = 0;
    StreamProxy* Proxy() { return &proxy_; }

  protected:
    PersistentByProxy() : proxy_(this) {}
    PersistentByProxy(const PersistentByProxy&) : proxy_(this) {}
    PersistentByProxy& operator=(const PersistentByProxy&) { return *this; }

  private:
    StreamProxy proxy_;
};

// One object of a stream's table: the object, its index and the pointer fields that refer to it.
class indexed_pointer {
  public:
    indexed_pointer() = default;
    indexed_pointer(Persistent* object, uint32_t index, bool created)
        : object(object), index(index), created(created) {}
    virtual ~indexed_pointer() = default;

    // Records the field when it points at this entry's object.
    void AddReference(Persistent** field);
    // Points every recorded field at the new object and takes it as this entry's object. The
    // previous object is destroyed only when the stream itself created it by a pointer read.
    void Relocate(Persistent* new_object);

    Persistent* object = nullptr;
    uint32_t index = 0;
    std::set<Persistent**> references;
    bool created = false;
    // While the object's own fields are read: a by-value back-reference to it then would copy a
    // half-read object and could release it in the middle of its own read.
    bool reading = false;
};

// A byte stream in one direction together with the table of that direction.
class ObjectStream {
  public:
    explicit ObjectStream(std::ostream& output);
    explicit ObjectStream(std::istream& input);
    ObjectStream(const ObjectStream&) = delete;
    ObjectStream& operator=(const ObjectStream&) = delete;
    ~ObjectStream();

    bool IsWriting() const { return output_ != nullptr; }
    std::ostream& Output() { return *output_; }
    std::istream& Input() { return *input_; }

    // Reads exactly count bytes or throws std::runtime_error.
    void ReadBytes(void* bytes, size_t count);
    void WriteBytes(const void* bytes, size_t count);
    // Bytes left to read; SIZE_MAX when the input cannot tell.
    size_t Remaining();
    // Throws std::runtime_error when count items of at least item_size bytes cannot follow.
    void CheckFits(uint64_t count, size_t item_size);

    // Writing table, by object identity.
    indexed_pointer* FindWritten(const void* object);
    indexed_pointer& EnterWritten(Persistent* object);
    // Reading table, by index.
    indexed_pointer* FindRead(uint32_t index);
    indexed_pointer& EnterRead(uint32_t index, Persistent* object, bool created);
    // Keeps an object that the stream created for a field that does not own it, until the stream
    // ends.
    void KeepUnowned(Persistent* object);
    // Keeps what a holder takes out of the objects it read while the table may still name it, so
    // that a later reference reaches it, until the stream ends.
    void KeepUntilEnd(std::shared_ptr<void> kept) { kept_.push_back(std::move(kept)); }
    // How deep the objects being read lie inside one another, for a class that nests itself to
    // count and bound its own levels.
    int& ReadNesting() { return read_nesting_; }

  private:
    std::ostream* output_ = nullptr;
    std::istream* input_ = nullptr;
    std::streamoff end_ = -1;
    std::map<const void*, indexed_pointer> written_;
    std::map<uint32_t, indexed_pointer> read_;
    std::vector<std::unique_ptr<Persistent>> unowned_;
    std::vector<std::shared_ptr<void>> kept_;
    int read_nesting_ = 0;
};

// Primitives; numbers are little-endian, a count is 64 bits, a string is a u32 length and its bytes.
ObjectStream& WriteStreamU8(ObjectStream& stream, uint8_t value);
ObjectStream& WriteStreamU16(ObjectStream& stream, uint16_t value);
ObjectStream& WriteStreamU32(ObjectStream& stream, uint32_t value);
ObjectStream& WriteStreamCount(ObjectStream& stream, uint64_t value);
ObjectStream& WriteStreamBool(ObjectStream& stream, bool value);
ObjectStream& WriteStreamChar(ObjectStream& stream, char value);
ObjectStream& WriteStreamString(ObjectStream& stream, const std::string& value);
ObjectStream& WriteStreamCString(ObjectStream& stream, const char* value);

ObjectStream& ReadStreamU8(ObjectStream& stream, uint8_t& value);
ObjectStream& ReadStreamU16(ObjectStream& stream, uint16_t& value);
ObjectStream& ReadStreamU32(ObjectStream& stream, uint32_t& value);
ObjectStream& ReadStreamCount(ObjectStream& stream, uint64_t& value);
ObjectStream& ReadStreamBool(ObjectStream& stream, bool& value);
ObjectStream& ReadStreamChar(ObjectStream& stream, char& value);
ObjectStream& ReadStreamString(ObjectStream& stream, std::string& value);
// Reads a string with its terminator into buffer; a string that does not fit in capacity bytes
// throws std::runtime_error and leaves the buffer untouched.
ObjectStream& ReadStreamCString(ObjectStream& stream, char* buffer, size_t capacity);

// Object references: by value (tag 2 and the fields, or tag 1 and the index of an earlier one) and
// by pointer (tag 0 for none, tag 3 with the class name and the fields, or tag 1).
ObjectStream& WriteObject(ObjectStream& stream, Persistent& object);
ObjectStream& WriteObjectPointer(ObjectStream& stream, Persistent* object);
ObjectStream& ReadObjectInto(ObjectStream& stream, Persistent& target);
ObjectStream& ReadObjectPointer(ObjectStream& stream, Persistent*& field);
// A pointer reference for a field that does not own its object and that its holder renews after
// reading: the field is not recorded, and an object created for it stays the stream's.
ObjectStream& ReadObjectLink(ObjectStream& stream, Persistent*& link);

ObjectStream& WriteProxy(ObjectStream& stream, PersistentByProxy& object);
ObjectStream& WriteProxyPointer(ObjectStream& stream, PersistentByProxy* object);
ObjectStream& ReadProxyInto(ObjectStream& stream, PersistentByProxy& target);
ObjectStream& ReadProxyPointer(ObjectStream& stream, PersistentByProxy*& field);
