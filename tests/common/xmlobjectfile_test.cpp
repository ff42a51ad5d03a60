/*
 * Runs XmlObject's loading and saving, RemoveXmlRecord and the text scrambler against real files
 * and checks return values, parsed nodes and bytes on disk. Small helpers write and read raw bytes
 * without going through the XML code, so a mistake shared by saver and loader still shows. File
 * names are relative, so the tests need a writable current directory, and the search for leftover
 * temporary files covers that directory. Two tests fork: one child saves under a file-size limit,
 * the other holds a lock while the parent loads.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/scramblekey.h"
#include "common/windows/filelock.h"
#include "common/xmlobject.h"
#include "os/system.h"
#include "support/plantedfiles.h"
#include "support/sleeprecorder.h"

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary destroyed at the end of the statement, so the bytes are flushed and
// the file closed before the caller goes on. A failed open is not reported.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Computes the expected scrambled bytes separately from ScrambleText: each byte gets the key byte
// at its position, with the key starting over every kScramblerKeyLength bytes and the sum cut to
// eight bits. It goes by size, so a zero byte in the text does not end the work.
std::string Scrambled(std::string text) {
    const std::string& key = ScramblerKey();
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>(text[i] + key[i % kScramblerKeyLength]);
    return text;
}

// True when no name in the current directory, dot files included, contains "tmp-". An unrelated
// file with such a name would fail the tests that call this.
bool NoTemporaryFiles() { return system("test -z \"$(ls -A | grep tmp-)\"") == 0; }

// Three top-level elements, numbered from 0, with one, two and no slots. The declaration, the
// comment, the processing instruction and the trailing blank lines do not count as records, so
// record 3 does not exist.
constexpr const char* kThreeRecords =
    "<?xml version=\"1.0\"?>\n"
    "<board name=\"A\" id=\"1\">alpha<slot n=\"1\"/></board>\n"
    "<!-- second -->\n"
    "<board name=\"B\" id=\"2\">beta<slot n=\"2\"/><slot n=\"3\"/></board>\n"
    "<?pi kept?>\n"
    "<board name=\"C\"/>\n\n";

TEST(LoadXmlFile, MissingEmptyAndZeroFilesLeaveTheNodeAsItWas) {
    WriteAll("empty.xml", "");
    // The length is given because the literal starts with a zero byte; without it the string would
    // be empty and repeat the case above.
    WriteAll("zero.xml", std::string("\0<a/>", 5));
    for (const char* path : {"missing.xml", "empty.xml", "zero.xml", "."}) {
        XmlObject node("<kept a='1'/>");
        EXPECT_FALSE(node.LoadXmlFile(path, false, false, -1)) << path;
        EXPECT_EQ(node.GetAttributeValue("a", ""), "1") << path;
    }
}

// A FIFO named like a settings file (another user may plant one in a shared current directory) would
// block a reading open until someone writes to it: it is no file, and answers at once.
TEST(LoadXmlFile, AFifoIsNoFileAndAnswersAtOnce) {
    tervox::test::MakeFifo("planted.xml");
    const int result = tervox::test::RunWithTimeLimit([] {
        XmlObject node("<kept a='1'/>");
        const bool loaded = node.LoadXmlFile("planted.xml", false, false, -1);
        const bool removed = RemoveXmlRecord("planted.xml", 0, false);
        // Packs three checks into one number, so a failure tells which broke: 1 for a load that
        // claimed success, 2 for a removal that did, 4 for a changed node. A result of 5 means
        // loaded and changed.
        return (loaded ? 1 : 0) | (removed ? 2 : 0) | (node.GetAttributeValue("a", "") == "1" ? 0 : 4);
    });
    EXPECT_EQ(result, 0);
}

TEST(LoadXmlFile, TheWholeFileLoadsItsFirstDocument) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* root;
        const char* text;
    };
    // Only the first document counts, and whatever follows it is ignored. A file of blanks loads
    // as a node with an empty name and returns true, unlike an empty file, which returns false.
    const Case cases[] = {
        {"blank lines after", "<doc>x</doc>\n\n \t\n", "doc", "x"},
        {"two documents", "<first>1</first><second>2</second>", "first", "1"},
        {"carriage returns", "<doc>\r\n<a>l1\rl2</a>\r\n</doc>\r\n", "doc", ""},
        {"only blanks", "  \n\t ", "", ""},
    };
    for (const Case& c : cases) {
        WriteAll("file.xml", c.bytes);
        XmlObject node("<old><child/></old>");
        EXPECT_TRUE(node.LoadXmlFile("file.xml", false, false, -1)) << c.name;
        EXPECT_EQ(node.CompareName(c.root), 0) << c.name;
        EXPECT_EQ(node.GetText(), c.text) << c.name;
        // The node starts with a child, so this shows that a load replaces the old content and
        // does not add to it.
        EXPECT_TRUE(node.ChildrenByName("child").empty()) << c.name;
    }
    XmlObject crlf;
    WriteAll("file.xml", "<doc>\r\n<a>l1\rl2</a>\r\n</doc>\r\n");
    ASSERT_TRUE(crlf.LoadXmlFile("file.xml", false, false, -1));
    // The lone carriage return inside the text is kept and does not become a line feed.
    EXPECT_EQ(crlf.GetNodeValue("a", ""), "l1\rl2");
}

TEST(LoadXmlFile, AByteOrderMarkIsNotXml) {
    WriteAll("bom.xml", "\xef\xbb\xbf<doc/>");
    XmlObject node;
    try {
        node.LoadXmlFile("bom.xml", false, false, -1);
        // Malformed content is reported by an exception, not by false. Without this line a load
        // that returned normally would pass the test.
        ADD_FAILURE() << "loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Left angle bracket character expected"), std::string::npos)
            << e.what();
    }
}

TEST(LoadXmlFile, RecordIndexAndSelectedRecords) {
    WriteAll("records.xml", kThreeRecords);

    XmlObject index;
    // In index mode with record -1 the node becomes an xmlIndex root with one child per record,
    // holding its name and attributes.
    ASSERT_TRUE(index.LoadXmlFile("records.xml", false, true, -1));
    EXPECT_EQ(index.CompareName("xmlIndex"), 0);
    const auto boards = index.ChildrenByName("board");
    ASSERT_EQ(boards.size(), 3u);
    const char* names[] = {"A", "B", "C"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(boards[i]->GetAttributeValue("name", ""), names[i]);
        EXPECT_EQ(boards[i]->GetText(), "") << "an index keeps no text";
        EXPECT_TRUE(boards[i]->ChildrenByName("slot").empty()) << "and no children";
    }

    struct Case {
        bool index_mode;
        int record;
        bool loaded;
        const char* name;  // of the (only) record
        size_t slots;
    };
    // Record B shows the difference between the modes: through the index it has 0 slots, loaded
    // directly it has 2.
    const Case cases[] = {
        {true, 1, true, "B", 0},  {true, 5, false, "", 0},  {false, 0, true, "A", 1},
        {false, 1, true, "B", 2}, {false, 2, true, "C", 0}, {false, 3, false, "", 0},
    };
    for (const Case& c : cases) {
        XmlObject node("<old/>");
        EXPECT_EQ(node.LoadXmlFile("records.xml", false, c.index_mode, c.record), c.loaded)
            << c.index_mode << " " << c.record;
        XmlObject* record = &node;
        if (c.index_mode) {
            EXPECT_EQ(node.CompareName("xmlIndex"), 0);
            const auto children = node.ChildrenByName("board");
            // An index number past the end returns false yet still leaves an xmlIndex root, here
            // without children. In direct mode the same failure clears the node, while a missing
            // file leaves it untouched.
            ASSERT_EQ(children.size(), c.loaded ? 1u : 0u);
            if (!c.loaded) continue;
            record = children[0];
        } else if (!c.loaded) {
            EXPECT_TRUE(node.IsEmpty()) << "cleared";
            continue;
        }
        EXPECT_EQ(record->GetAttributeValue("name", ""), c.name);
        EXPECT_EQ(record->ChildrenByName("slot").size(), c.slots);
    }
    XmlObject second;
    ASSERT_TRUE(second.LoadXmlFile("records.xml", false, false, 1));
    EXPECT_EQ(second.GetText(), "beta");
}

TEST(SaveXmlFile, WritesWhatLoadsBackWithModeSixHundred) {
    XmlObject document("<summary version=\"2\"><item n=\"1\">a &amp; b</item><item n=\"2\"/></summary>");
    // The old file is longer than the new document, so a save that overwrote without truncating
    // would leave a tail of x characters.
    WriteAll("saved.xml", std::string(4096, 'x'));
    ASSERT_TRUE(document.SaveXmlFile("saved.xml", false));
    EXPECT_EQ(ReadAll("saved.xml"), document.ToString()) << "the longer old file is gone";
    struct stat info {};
    ASSERT_EQ(stat("saved.xml", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    XmlObject loaded;
    ASSERT_TRUE(loaded.LoadXmlFile("saved.xml", false, false, -1));
    EXPECT_EQ(loaded.ToString(), document.ToString());
    EXPECT_TRUE(NoTemporaryFiles());

    EXPECT_FALSE(document.SaveXmlFile("no/such/directory/saved.xml", false));
}

TEST(SaveXmlFile, AWriteFailingHalfWayLeavesTheOldFileWhole) {
    XmlObject old_document("<summary><old/></summary>");
    ASSERT_TRUE(old_document.SaveXmlFile("result.xml", false));
    const std::string old_text = ReadAll("result.xml");
    XmlObject big("<summary/>");
    XmlObject item("<item/>");
    item.AddText(std::string(1 << 16, 'z'), 1);
    // Four items of 65536 characters make over 262144 bytes, far above the 8192-byte limit set
    // below, so the write cannot complete.
    for (int i = 0; i < 4; ++i) big.AddChild(item);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file-size limit makes the kernel refuse the write part of the way, as a full disk does.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{8192, 8192};
        // With SIGXFSZ ignored, a write past the limit returns an error and does not kill the
        // process. The limit is set in the child only, so the parent's later files are unaffected.
        setrlimit(RLIMIT_FSIZE, &limit);
        // The exit code is 0 when the save returned false, as expected. _exit skips the cleanup of
        // the test framework state copied by fork.
        _exit(big.SaveXmlFile("result.xml", false) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write must answer false";
    EXPECT_EQ(ReadAll("result.xml"), old_text);
    XmlObject reloaded;
    EXPECT_TRUE(reloaded.LoadXmlFile("result.xml", false, false, -1));
    EXPECT_EQ(reloaded.ChildrenByName("old").size(), 1u);
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST(ScrambledFiles, RoundTripAndKeyPositions) {
    std::string text(140, 'a');
    char* bytes = &text[0];
    ScrambleText(bytes);
    const std::string& key = ScramblerKey();
    // Both sides are cut to unsigned char because the sum is an int and char may be signed: 0x61 +
    // 0x30 is 145, but stored in a signed char it reads as -111.
    EXPECT_EQ(static_cast<unsigned char>(text[0]), static_cast<unsigned char>('a' + key[0]));
    EXPECT_EQ(text[67], text[0]) << "the 68th byte uses the key's first character again";
    EXPECT_NE(text[1], text[0]);
    UnscrambleText(bytes);
    EXPECT_EQ(text, std::string(140, 'a'));

    XmlObject document(
        "<sysconf><SYSTEM key=\"0x1234\"><APPARATUS name=\"HealthController\"/></SYSTEM></sysconf>");
    ASSERT_TRUE(document.SaveXmlFile("sysconf.dat", true));
    EXPECT_EQ(ReadAll("sysconf.dat"), Scrambled(document.ToString()));
    XmlObject loaded;
    ASSERT_TRUE(loaded.LoadXmlFile("sysconf.dat", true, false, -1));
    EXPECT_EQ(loaded.ToString(), document.ToString());
}

TEST(ScrambledFiles, AScrambledZeroByteDoesNotCutTheFile) {
    // Place a byte that scrambles to zero inside the text, early in the file.
    const std::string& key = ScramblerKey();
    std::string plain = "<a>x</a>";
    const size_t at = 3;
    // Picks the byte that the key carries round to zero: for a key byte of 0x30 this is 0xD0, and
    // 0xD0 + 0x30 = 0x100, which is 0 in eight bits. Position 3 is the x between the tags, so the
    // markup stays intact.
    plain[at] = static_cast<char>(256 - static_cast<unsigned char>(key[at]));
    const std::string stored = Scrambled(plain);
    ASSERT_EQ(stored[at], '\0');
    WriteAll("cut.dat", stored);
    XmlObject loaded;
    ASSERT_TRUE(loaded.LoadXmlFile("cut.dat", true, false, -1));
    EXPECT_EQ(loaded.GetText(), plain.substr(at, 1));

    // And the saver writes such a text whole.
    ASSERT_TRUE(loaded.SaveXmlFile("again.dat", true));
    XmlObject again;
    ASSERT_TRUE(again.LoadXmlFile("again.dat", true, false, -1));
    EXPECT_EQ(again.GetText(), plain.substr(at, 1));
}

TEST(RemoveXmlRecord, RemovesOneRecordWithWhatStoodBeforeIt) {
    struct Case {
        int record;
        bool removed;
        std::string left;
    };
    // Removing record 1 takes the newline after the first record, the comment, b and the newline
    // after b, so c ends up directly behind the closing tag of a. Removing record 0 takes the
    // declaration too.
    const std::string text = "<?xml version=\"1.0\"?>\n<a n=\"1\"><x/></a>\n<!-- b -->\n<b/>\n<c/>";
    // A record's stretch runs from the end of the one before it, and takes the blanks after it.
    const Case cases[] = {
        {0, true, "<!-- b -->\n<b/>\n<c/>"},
        {1, true, "<?xml version=\"1.0\"?>\n<a n=\"1\"><x/></a><c/>"},
        {2, true, "<?xml version=\"1.0\"?>\n<a n=\"1\"><x/></a>\n<!-- b -->\n<b/>"},
        {3, false, text},
        {-1, false, text},
    };
    for (const Case& row : cases) {
        for (const bool scrambled : {false, true}) {
            // The file is written anew each round because a successful removal changes it.
            WriteAll("records.xml", scrambled ? Scrambled(text) : text);
            EXPECT_EQ(RemoveXmlRecord("records.xml", row.record, scrambled), row.removed) << row.record;
            const std::string left = ReadAll("records.xml");
            EXPECT_EQ(left, scrambled ? Scrambled(row.left) : row.left) << row.record << " " << scrambled;
        }
    }
    EXPECT_FALSE(RemoveXmlRecord("missing.xml", 0, false));
    EXPECT_TRUE(NoTemporaryFiles());
}

// A link in the file's place is replaced by the saved file; the file it points to is not opened (nor
// locked, which here would wait for the holder of its lock) and keeps its bytes.
TEST(SaveXmlFile, ReplacesALinkWithoutOpeningItsTarget) {
    WriteAll("target.xml", "<target/>");
    ASSERT_EQ(symlink("target.xml", "link.xml"), 0);
    const int holder = open("target.xml", O_RDWR | O_CLOEXEC);
    LockWholeFile(holder);
    tervox::test::SleepRecorder sleeps;
    EXPECT_TRUE(XmlObject("<saved/>").SaveXmlFile("link.xml"));
    EXPECT_TRUE(sleeps.sleeps.empty()) << sleeps.sleeps.size() << " waits for the target's lock";
    close(holder);
    struct stat status {};
    // lstat looks at the name itself; stat would follow a surviving link and report its target as
    // a regular file.
    ASSERT_EQ(lstat("link.xml", &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(ReadAll("link.xml"), "<saved/>\n");
    EXPECT_EQ(ReadAll("target.xml"), "<target/>");
}

TEST(LoadXmlFile, WaitsForAnotherProcessThatHoldsTheFile) {
    WriteAll("shared.xml", "<doc/>");
    int locked[2], release[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
        const int file = open("shared.xml", O_RDWR);
        LockWholeFile(file);
        char byte = 'l';
        // The child reports that it has the lock, then blocks until the parent sends a byte. Its
        // exit closes the file and so drops the lock.
        if (write(locked[1], &byte, 1) != 1 || read(release[0], &byte, 1) != 1) _exit(1);
        _exit(0);
    }
    char byte = 0;
    // Waits until the child holds the lock; otherwise the load could get there first and never
    // sleep.
    ASSERT_EQ(read(locked[0], &byte, 1), 1);
    std::vector<uint32_t> sleeps;
    const auto previous = os::SetSleepHook([&](uint32_t milliseconds) {
        sleeps.push_back(milliseconds);
        // The second sleep releases the child and waits for its exit, so the lock is gone before
        // the loader tries again. That makes the count exact: two sleeps of 1000, then success.
        if (sleeps.size() == 2 && write(release[1], "r", 1) == 1) waitpid(child, nullptr, 0);
    });
    XmlObject node;
    EXPECT_TRUE(node.LoadXmlFile("shared.xml", false, false, -1));
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{1000, 1000}));
    // The hook refers to local variables of this test, so it must be taken out before they go out
    // of scope.
    os::SetSleepHook(previous);
}

}  // namespace
