/*
 * Pins down the byte layout of ObjectStream and how its reader treats references, nesting and
 * damaged input, and checks the class registry and indexed_pointer beside it. Streams are spelled
 * out by hand with Bytes, then compared with what the writer produced or fed to the reader. An
 * object starts with a tag: 0 is a null pointer, 1 a back-reference by index, 2 an object held by
 * value, 3 an object to create from its class name. Indexes count up from 0 within one
 * ObjectStream, so related reads or writes have to share the same stream object.
 */
#include "common/persistent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/xmlobject.h"

namespace {

// Builds the expected bytes of a stream item by item.
class Bytes {
  public:
    Bytes& U8(uint8_t v) {
        text_ += static_cast<char>(v);
        return *this;
    }
    Bytes& U32(uint32_t v) {
        // Lowest byte first, whatever the host's byte order: 0x1234 becomes 34 12 00 00.
        for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& Count(uint64_t v) {
        // Counts take eight bytes where indexes, depths and string lengths take four.
        for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& Str(const std::string& s) {
        // The length goes first and no terminator follows, so an empty string is four zero bytes.
        U32(static_cast<uint32_t>(s.size()));
        text_ += s;
        return *this;
    }
    const std::string& str() const { return text_; }

  private:
    std::string text_;
};

std::string Written(Persistent& object) {
    std::ostringstream out;
    // A new stream per call makes the indexes in the result start at 0.
    ObjectStream stream(out);
    WriteObject(stream, object);
    return out.str();
}

// Returns the message of the runtime_error the read ended in, or an empty string when it
// succeeded; an exception of another type passes through and fails the test. If the read fails
// before it has created an object, field is still null and the delete does nothing.
std::string ReadError(const std::string& bytes, bool by_pointer) {
    std::istringstream in(bytes);
    ObjectStream stream(in);
    // An object the read created belongs to the field, also when its fields fail to read.
    Persistent* field = nullptr;
    try {
        if (by_pointer) {
            ReadObjectPointer(stream, field);
            delete field;
        } else {
            XmlObject target;
            ReadObjectInto(stream, target);
        }
    } catch (const std::runtime_error& error) {
        delete field;
        return error.what();
    }
    return "";
}

TEST(ObjectStream, GoldenBytesOfADocument) {
    XmlObject root;
    root.SetName("r");
    XmlObject child;
    child.SetName("c");
    root.AddChild(child);
    Bytes expected;
    // The root has index 0 and a null parent, the single 0 byte before its depth. The four counts
    // are attributes, declaration attributes, extra lines and children, and the child's bytes
    // follow the last one directly.
    expected.U8(2).U32(0).U32(0).Str("r").Str("").U8(0).U32(0).Count(0).Count(0).Count(0).Count(1);
    // The child has index 1 and depth 1, and names its parent by tag 1 and index 0 instead of
    // writing the root again.
    expected.U8(2).U32(1).U32(0).Str("c").Str("").U8(1).U32(0).U32(1).Count(0).Count(0).Count(0).Count(0);
    EXPECT_EQ(Written(root), expected.str());
}

TEST(ObjectStream, RoundTripOfAFullDocument) {
    XmlObject original(
        "<?xml version='1.0' encoding='UTF-8'?><?pi x?><r a='1' b='&lt;'>text<s><p name='n' "
        "value='v'/></s><t/></r>");
    std::ostringstream out;
    {
        ObjectStream stream(out);
        WriteObject(stream, original);
    }
    std::istringstream in(out.str());
    ObjectStream stream(in);
    XmlObject copy;
    ReadObjectInto(stream, copy);
    EXPECT_EQ(copy.ToString(), original.ToString());
    EXPECT_EQ(copy.GetDeclarationAttributeValue("encoding", ""), "UTF-8");
    // Parent pointers must lead to the nodes inside copy, at the addresses they have in its own
    // child lists, and not to the original or to a node used during the read.
    EXPECT_EQ(copy.ChildrenBegin()->ChildrenBegin()->GetParent(), &*copy.ChildrenBegin());
    EXPECT_EQ(copy.ChildrenBegin()->ChildrenBegin()->GetDepth(), 2u);
}

TEST(ObjectStream, ObjectIdentity) {
    XmlAttribute attribute("n", "v");
    std::ostringstream out;
    ObjectStream writer(out);
    WriteObject(writer, attribute);
    WriteObject(writer, attribute);
    WriteObjectPointer(writer, &attribute);
    WriteObjectPointer(writer, nullptr);
    Bytes expected;
    // The first write carries the attribute in full under index 0. The second write and the
    // pointer write shrink to tag 1 and index 0, and the null pointer is one zero byte.
    expected.U8(2).U32(0).U32(0).Str("n").Str("v").U8(1).U32(0).U8(1).U32(0).U8(0);
    EXPECT_EQ(out.str(), expected.str());

    std::istringstream in(out.str());
    ObjectStream reader(in);
    XmlAttribute first;
    XmlAttribute second;
    Persistent* same = nullptr;
    // Starts out non-null, so that the null in the stream is seen to overwrite it.
    Persistent* none = &first;
    ReadObjectInto(reader, first);
    ReadObjectInto(reader, second);  // a back-reference copies the first and takes its place
    ReadObjectPointer(reader, same);
    ReadObjectPointer(reader, none);
    EXPECT_EQ(second.GetValue(), "v");
    EXPECT_EQ(same, &second);
    EXPECT_EQ(none, nullptr);

    Persistent* created = nullptr;
    std::ostringstream pointer_out;
    // A stream that has not met the attribute yet must write it out in full, and through a pointer
    // that includes the class name, from which the reader creates the object. The caller owns what
    // was created and deletes it below.
    ObjectStream pointer_writer(pointer_out);
    WriteObjectPointer(pointer_writer, &attribute);
    std::istringstream pointer_in(pointer_out.str());
    ObjectStream pointer_reader(pointer_in);
    ReadObjectPointer(pointer_reader, created);
    ASSERT_NE(dynamic_cast<XmlAttribute*>(created), nullptr);
    EXPECT_EQ(dynamic_cast<XmlAttribute*>(created)->GetName(), "n");
    delete created;
}

TEST(ObjectStream, MalformedStreams) {
    // Each stream is broken in one place and must be refused with this exact text. Tags 2 and 3
    // are not interchangeable: a value refuses 3 and a pointer refuses 2. In "cut short" the
    // name's length has one of its four bytes. An oversized length or count gets a message of its
    // own, different from the one for data that simply ends.
    struct Case {
        const char* name;
        std::string bytes;
        bool by_pointer;
        const char* message;
    } cases[] = {
        {"by value with tag 3", Bytes().U8(3).U32(0).Str("XmlObject").str(), false, "Invalid byte value"},
        {"pointer with tag 2", Bytes().U8(2).U32(0).str(), true, "Invalid byte value"},
        {"unknown back-reference", Bytes().U8(1).U32(5).str(), false, "Indexed object not found."},
        {"unknown pointer reference", Bytes().U8(1).U32(5).str(), true, "Indexed object not found."},
        {"unregistered class", Bytes().U8(3).U32(0).Str("Nope").str(), true,
         "Attempting to stream unregistered class: Nope"},
        {"cut short", Bytes().U8(2).U32(0).U32(0).U8(5).str(), false, "Object stream ends before its data"},
        {"string longer than the stream", Bytes().U8(2).U32(0).U32(0).U32(0x7fffffff).str(), false,
         "Object stream count exceeds its data"},
        {"count larger than the stream",
         Bytes().U8(2).U32(0).U32(0).Str("r").Str("").U8(0).U32(0).Count(1ull << 60).str(), false,
         "Object stream count exceeds its data"},
        {"pointer class of a text", Bytes().U8(3).U32(0).Str("XmlObject").U32(0).str(), true,
         "Object stream ends before its data"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReadError(c.bytes, c.by_pointer), c.message) << c.name;
}

// The fields of a node without attributes, declaration, extra lines or children, after its tag.
Bytes& NodeFields(Bytes& bytes, const std::string& name, uint32_t depth, uint64_t children) {
    // The parent is written as null, for child nodes too. With a children count above zero the
    // caller must append that many nodes right after this call.
    return bytes.Str(name).Str("").U8(0).U32(depth).Count(0).Count(0).Count(0).Count(children);
}

TEST(ObjectStream, ABackReferenceToAnObjectStillBeingReadIsRefused) {
    // A created node whose child refers back to it by value: copying it would take a half-read node,
    // and moving its entry would release it in the middle of its own read.
    Bytes by_pointer;
    // The node a announces one child, and that child is tag 1 with index 0, which is a itself.
    NodeFields(by_pointer.U8(3).U32(0).Str("XmlObject").U32(0), "a", 0, 1).U8(1).U32(0);
    EXPECT_EQ(ReadError(by_pointer.str(), true), "Indexed object is still being read");
    Bytes by_value;
    NodeFields(by_value.U8(2).U32(0).U32(0), "a", 0, 1).U8(1).U32(0);
    EXPECT_EQ(ReadError(by_value.str(), false), "Indexed object is still being read");

    // Once an object is whole, a back-reference copies it.
    Bytes later;
    NodeFields(later.U8(2).U32(0).U32(0), "r", 0, 2);
    // The second child is just tag 1 and index 1, so c, complete by then, appears twice under r.
    NodeFields(later.U8(2).U32(1).U32(0), "c", 1, 0).U8(1).U32(1);
    std::istringstream in(later.str());
    ObjectStream stream(in);
    XmlObject root;
    ReadObjectInto(stream, root);
    EXPECT_EQ(root.ToString(), "<r>\n  <c/>\n  <c/>\n</r>\n");
}

TEST(ObjectStream, ABackReferenceReachesADeclarationThatRelinkingDropped) {
    // r holds p1 and p2; p1's child c comes with a declaration, which p1 drops as it relinks c, and
    // p2 then names c's declared attribute as its own.
    Bytes bytes;
    // Indexes in order of appearance: r is 0, p1 is 1, c is 2, the encoding attribute is 3 and p2
    // is 4.
    NodeFields(bytes.U8(2).U32(0).U32(0), "r", 0, 2);
    NodeFields(bytes.U8(2).U32(1).U32(0), "p1", 1, 1);
    // Written without NodeFields because the second count, the declaration, has to be 1 here.
    bytes.U8(2).U32(2).U32(0).Str("c").Str("").U8(0).U32(2).Count(0);
    bytes.Count(1).U8(2).U32(3).U32(0).Str("encoding").Str("UTF-8");
    bytes.Count(0).Count(0);
    bytes.U8(2).U32(4).U32(0).Str("p2").Str("").U8(0).U32(1);
    // The one attribute of p2 is a reference to index 3. It must still be found although the
    // declaration that held it is gone from the tree, so the stream may not keep a pointer into
    // freed storage.
    bytes.Count(1).U8(1).U32(3);
    bytes.Count(0).Count(0).Count(0);
    std::istringstream in(bytes.str());
    ObjectStream stream(in);
    XmlObject root;
    ReadObjectInto(stream, root);
    EXPECT_EQ(root.ToString(), "<r>\n  <p1>\n    <c/>\n  </p1>\n  <p2 encoding=\"UTF-8\"/>\n</r>\n");
}

TEST(ObjectStream, DepthsFollowTheTreeWhateverTheStreamSays) {
    // 56 bytes that would ask the writer to indent by 2 GB.
    Bytes bytes;
    // The stream claims depths 0x40000000 and 7; the nodes must end up with 0 and 1, their places
    // in the tree.
    NodeFields(bytes.U8(2).U32(0).U32(0), "aa", 0x40000000u, 1);
    NodeFields(bytes.U8(2).U32(1).U32(0), "b", 7, 0);
    std::istringstream in(bytes.str());
    ObjectStream stream(in);
    XmlObject root;
    ReadObjectInto(stream, root);
    EXPECT_EQ(root.GetDepth(), 0u);
    EXPECT_EQ(root.ChildrenBegin()->GetDepth(), 1u);
    EXPECT_EQ(root.ToString(), "<aa>\n  <b/>\n</aa>\n");
}

TEST(ObjectStream, NestingIsBoundedAtAThousandLevels) {
    // The expected text holds 1000 as a literal, so it does not follow a change of
    // kMaxXmlObjectNesting.
    struct Case {
        const char* name;
        int levels;
        const char* error;
    } cases[] = {
        {"a thousand levels", kMaxXmlObjectNesting, ""},
        {"one more", kMaxXmlObjectNesting + 1, "Object stream nests elements deeper than 1000 levels"},
    };
    for (const Case& c : cases) {
        // Each level by value, as a writer of a chain of that depth writes it.
        Bytes bytes;
        for (int i = 0; i < c.levels; ++i) {
            // Level i takes index i and, below the root, names level i - 1 as its parent. Each
            // level announces one child except the last: with 1000 levels i ends at 999, where the
            // count is 0.
            bytes.U8(2).U32(static_cast<uint32_t>(i)).U32(0).Str("e").Str("");
            if (i == 0)
                bytes.U8(0);
            else
                bytes.U8(1).U32(static_cast<uint32_t>(i - 1));
            bytes.U32(static_cast<uint32_t>(i)).Count(0).Count(0).Count(0).Count(i + 1 < c.levels ? 1 : 0);
        }
        EXPECT_EQ(ReadError(bytes.str(), false), c.error) << c.name;
    }
}

TEST(ObjectStream, CStringsRespectTheirBuffer) {
    std::ostringstream out;
    ObjectStream writer(out);
    WriteStreamCString(writer, "hello");
    // A second string behind the first means the reader must find the end of the text by its
    // encoding, not by the end of the stream.
    WriteStreamCString(writer, "hello");
    std::istringstream in(out.str());
    ObjectStream reader(in);
    // The text needs six bytes with its terminator, so five are one too few. The read must throw
    // and leave the buffer as it was, rather than cut the text.
    char small[5] = {'x', 'x', 'x', 'x', 'x'};
    EXPECT_THROW(ReadStreamCString(reader, small, sizeof small), std::runtime_error);
    EXPECT_EQ(small[0], 'x');
    // Starts over on a new stream, since the refused read may have used up part of the other one.
    std::istringstream again(out.str());
    ObjectStream fitting(again);
    char enough[6];
    ReadStreamCString(fitting, enough, sizeof enough);
    EXPECT_STREQ(enough, "hello");
}

TEST(ObjectStream, PrimitivesAreLittleEndian) {
    std::ostringstream out;
    ObjectStream writer(out);
    WriteStreamU16(writer, 0x1234);
    WriteStreamBool(writer, true);
    WriteStreamChar(writer, 'z');
    WriteStreamCount(writer, 0x0102030405060708ull);
    // Two bytes for the word, one for the flag, one for the character and eight for the count make
    // 12.
    EXPECT_EQ(out.str(), std::string("\x34\x12\x01z\x08\x07\x06\x05\x04\x03\x02\x01", 12));
    std::string bytes = out.str();
    bytes[2] = 7;  // any non-zero byte reads as true
    std::istringstream in(bytes);
    ObjectStream reader(in);
    uint16_t u16 = 0;
    bool flag = false;
    char c = 0;
    uint64_t count = 0;
    ReadStreamU16(reader, u16);
    ReadStreamBool(reader, flag);
    ReadStreamChar(reader, c);
    ReadStreamCount(reader, count);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_TRUE(flag);
    EXPECT_EQ(c, 'z');
    EXPECT_EQ(count, 0x0102030405060708ull);
    uint8_t beyond = 0;
    // The 12 bytes are used up, so asking for one more must throw.
    EXPECT_THROW(ReadStreamU8(reader, beyond), std::runtime_error);
}

// Builds a class other than XmlObject, so a registration that replaced the first entry would show.
Persistent* OtherFactory() { return new XmlAttribute(); }

TEST(PersistentClassRegistry, NamesAreExactAndTheFirstEntryStays) {
    const PersistentClassEntry* entry = FindPersistentClass("XmlObject");
    ASSERT_NE(entry, nullptr);
    // Copied out before the second registration, so the comparison does not depend on what entry
    // points to afterwards.
    const PersistentFactory first = entry->factory;
    RegisterPersistentClass({"XmlObject", &OtherFactory, nullptr});
    EXPECT_EQ(FindPersistentClass("XmlObject")->factory, first);
    EXPECT_EQ(FindPersistentClass("xmlobject"), nullptr);
    ASSERT_NE(FindPersistentClass("XmlAttribute"), nullptr);
    std::unique_ptr<Persistent> made(first());
    EXPECT_STREQ(made->ClassName(), "XmlObject");
}

TEST(IndexedPointer, RelocateReleasesOnlyWhatTheStreamCreated) {
    XmlAttribute target("t", "");
    XmlAttribute held("h", "");
    Persistent* field = &held;
    // The last argument says whether the stream created the object and so has to release it; here
    // it did not.
    indexed_pointer by_value(&held, 0, false);
    // Takes the address of the pointer variable, which lets Relocate redirect field itself.
    by_value.AddReference(&field);
    by_value.Relocate(&target);  // held is its holder's: it must survive
    EXPECT_EQ(field, &target);
    EXPECT_EQ(held.GetName(), "h");

    Persistent* owned_field = new XmlAttribute("c", "");
    // With true, Relocate deletes the old attribute. Nothing in this test does so, and owned_field
    // must not be deleted afterwards because it then points at target, a local.
    indexed_pointer created(owned_field, 1, true);
    created.AddReference(&owned_field);
    Persistent* unrelated = &held;
    created.AddReference(&unrelated);  // not pointing at the object: not recorded
    created.Relocate(&target);
    EXPECT_EQ(owned_field, &target);
    EXPECT_EQ(unrelated, &held);
}

}  // namespace
