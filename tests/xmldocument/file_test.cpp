/*
 * Saves and loads XML documents through real files in the working directory and checks the bytes
 * on disk, the refusals and what stays behind. A small sample document goes out through SaveAs,
 * plain or scrambled, and its printed form is compared with the stored bytes and with a second
 * document filled by Load. Damaged inputs are written as raw bytes, and exceptions are turned into
 * text so that a refusal is one string comparison. The tests use relative names and leave their
 * files there, so the directory must be writable, and the checks for leftovers expect no entry
 * whose name contains tmp-.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>

#include "common/scramblekey.h"
#include "common/xmldocument.h"

namespace {

using xml::XmlDocument;
using xml::XmlElement;

std::string ReadAll(const std::string& path) {
    // An absent file is not reported: the stream has nothing to give and the result is an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller opens it.
    std::ofstream(path, std::ios::binary) << bytes;
}

XmlDocument SampleDocument() {
    XmlDocument document;
    document.SetName("cimLogicalDevices");
    document.SetDeclarationAttribute("encoding", "UTF-8");
    // AppendCopy returns the node inside the tree, so what follows changes the document and not
    // the temporary passed in.
    XmlElement* instance = document.AppendCopy(XmlElement("INSTANCE", ""));
    instance->SetAttribute("CLASSNAME", "Win32_DiskDrive");
    instance->AppendCopy(XmlElement("DeviceID", "\\\\.\\PHYSICALDRIVE0"));
    instance->AppendCopy(XmlElement("Caption", "Disk & \xC3\xA9"));
    return document;
}

// The message of a file error: the source location, then the text.
std::string FileError(const std::function<void()>& action) {
    try {
        action();
    } catch (const xml::XmlParsingError& error) {
        return std::string("parse: ") + error.what();
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        std::smatch match;
        // The whole message must match. The line number may be any digits, so edits to that source
        // do not break the tests, and capture 1 is the text after the location.
        if (std::regex_match(message, match, std::regex(R"(src/common/xmldocument\(line \d+\), (.*))"))) {
            return match[1];
        }
        return "unprefixed: " + message;
    }
    return "no error";
}

TEST(XmlDocumentFiles, SaveAndLoadPlainAndScrambled) {
    const XmlDocument original = SampleDocument();
    for (bool scramble : {false, true}) {
        XmlDocument document(original);
        document.SaveAs("devices.xml", scramble);
        const std::string stored = ReadAll("devices.xml");
        EXPECT_EQ(stored == original.ToString(), !scramble) << scramble;
        struct stat info {};
        ASSERT_EQ(stat("devices.xml", &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        XmlDocument loaded;
        loaded.Load("devices.xml", scramble, true);
        EXPECT_EQ(loaded.GetFileName(), "devices.xml");
        EXPECT_EQ(loaded.ToString(), original.ToString()) << scramble;
    }
    // When no such name exists grep prints nothing, test -z succeeds and system returns 0.
    EXPECT_EQ(system("test -z \"$(ls | grep tmp-)\""), 0) << "no temporary file left";
}

TEST(XmlDocumentFiles, ScrambledZeroByteDoesNotCutTheText) {
    XmlDocument document = SampleDocument();
    XmlElement* caption = document.AppendCopy(XmlElement("Caption", "#"));
    document.SetDeclarationAttribute("encoding", "ISO-8859-1");  // bytes pass unchanged
    const std::string printed = document.ToString();
    const size_t at = printed.find('#');
    // The byte that the key turns into zero at that place.
    const char zeroing =
        static_cast<char>(256 - static_cast<unsigned char>(ScramblerKey()[at % kScramblerKeyLength]));
    // For a key byte of 65 this is 191, and 65 + 191 = 256 wraps to 0 in one byte. One byte
    // replaces one, so the offset found with the # mark still holds.
    caption->SetText(std::string(1, zeroing));
    ASSERT_EQ(document.ToString().find(zeroing), at);
    document.SaveAs("zero.dat", true);
    const std::string stored = ReadAll("zero.dat");
    ASSERT_EQ(stored.size(), printed.size());
    EXPECT_EQ(stored[at], '\0');

    XmlDocument loaded;
    loaded.Load("zero.dat", true, true);
    EXPECT_EQ(loaded.ToString(), document.ToString());

    std::string text = "abc";
    ScrambleXmlText(text);
    DescrambleXmlText(&text[0]);
    EXPECT_EQ(text, "abc");
}

TEST(XmlDocumentFiles, LoadRefusals) {
    // The length is given because the text holds zero bytes; without it the string would end after
    // three bytes.
    WriteAll("utf16.xml", std::string("\xFF\xFE<\0a\0/\0>\0", 10));
    WriteAll("utf8bom.xml", "\xEF\xBB\xBF<a/>");
    WriteAll("empty.xml", "");
    WriteAll("cut.xml", "<a><b>");
    struct Case {
        const char* name;
        const char* file;
        const char* error;
    } const cases[] = {
        {"no name", "", "missing filename"},
        {"missing file", "absent.xml", "absent.xml does not exist"},
        {"a directory is no file", ".", ". does not exist"},
        {"UTF-16 mark", "utf16.xml", "utf16.xml is unicode format, but should not be"},
        {"UTF-8 mark is text outside the root", "utf8bom.xml", "parse: Missing left bracket character ('>')"},
        {"cut document", "cut.xml", "parse: Missing end tag"},
        {"empty file", "empty.xml", "no error"},
    };
    for (const Case& c : cases) {
        XmlDocument document;
        document.SetName("stale");
        EXPECT_EQ(FileError([&] { document.Load(c.file, false, true); }), c.error) << c.name;
        // The name is taken over even when the load is refused.
        EXPECT_EQ(document.GetFileName(), c.file) << c.name;
    }
    XmlDocument empty;
    empty.Load("empty.xml", false, true);
    EXPECT_TRUE(empty.IsElementEmpty());
    EXPECT_EQ(empty.PrologCount(), 0u);
}

TEST(XmlDocumentFiles, SaveRefusals) {
    XmlDocument document = SampleDocument();
    EXPECT_EQ(FileError([&] { document.SaveAs("", false); }), "missing filename");
    EXPECT_EQ(FileError([&] { document.SaveAs(std::string("no/such/dir/x.xml"), false); }),
              "no/such/dir/x.xml: open failed, No such file or directory");
}

TEST(XmlDocumentFiles, ACutWriteIsReportedAndKeepsTheOldFile) {
    XmlDocument old_document;
    old_document.SetName("old");
    old_document.SaveAs("kept.xml", false);
    XmlDocument big;
    big.SetName("big");
    big.SetText(std::string(1 << 20, 'x'));
    // The limit is set in a child process, so the parent can still write files of any size.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A file-size limit makes the kernel refuse the write half-way, as a full disk would.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const std::string error = FileError([&] { big.SaveAs("kept.xml", false); });
        // _exit skips the exit handlers inherited from the test program; the verdict travels back
        // as the exit code.
        _exit(error.find("kept.xml: ") == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write must throw";
    EXPECT_EQ(ReadAll("kept.xml"), "<old/>\n");
    EXPECT_EQ(system("test -z \"$(ls | grep tmp-)\""), 0);
}

TEST(XmlDocumentFiles, StartsWithUnicodeMark) {
    // FF FE is the mark looked for; the reversed pair, a single byte and an absent file give
    // false.
    WriteAll("le.txt", "\xFF\xFEx");
    WriteAll("be.txt", "\xFE\xFFx");
    WriteAll("one.txt", "\xFF");
    EXPECT_TRUE(StartsWithUnicodeMark("le.txt"));
    EXPECT_FALSE(StartsWithUnicodeMark("be.txt"));
    EXPECT_FALSE(StartsWithUnicodeMark("one.txt"));
    EXPECT_FALSE(StartsWithUnicodeMark("absent.txt"));
}

}  // namespace
