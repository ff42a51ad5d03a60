// The board lists, read from the current directory at every lookup (the suite's fixed folder
// /morvane/utils/ is not there on a test machine), and the PCI summary's road for descriptions.
#include "sysconfig/boardlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/filestamp.h"
#include "common/xmlobject.h"
#include "os/library.h"
#include "support/freshprocess.h"
#include "support/testenvironment.h"

namespace {

// One `dev` element of a list. Both fields go into the file unescaped: `id` inside single quotes,
// so it may hold no apostrophe, and `children` as raw markup, so it must be well formed unless a
// test wants a damaged file.
struct Dev {
    const char* id;
    std::string children;  // the entry's child elements
};

// Keeps the order of the vector and any repeated id, which the controller test relies on; an empty
// vector gives an empty string, so the enclosing element is still written, only without entries.
std::string Entries(const std::vector<Dev>& devs) {
    std::string text;
    for (const Dev& d : devs) text += std::string("<dev id='") + d.id + "'>" + d.children + "</dev>";
    return text;
}

std::string Name(const char* name) { return std::string("<name>") + name + "</name>"; }

// A board list file: its root, its PCI entries and its controller entries.
void WriteBoardList(const char* file, const std::vector<Dev>& pci, const std::vector<Dev>& controllers = {},
                    const char* root = "TQBoardList") {
    // The stream is a temporary, so the file is flushed and closed when this statement ends and a
    // lookup right after it meets the whole document. Opening it truncates an existing file in
    // place rather than replacing it, which the same-length test further down depends on.
    std::ofstream(file, std::ios::binary)
        << "<?xml version='1.0'?>\n<" << root << "><PCI>" << Entries(pci) << "</PCI><Controllers>"
        << Entries(controllers) << "</Controllers></" << root << ">\n";
}

std::string BoardName(uint16_t vendor, uint16_t device, uint16_t subsystem_vendor, uint16_t subsystem,
                      bool use_all_boards) {
    std::string name = "<stale>";
    return LookupPciBoardValue("name", name, vendor, device, subsystem_vendor, subsystem, use_all_boards)
               ? name
               : "<none:" + name + ">";
}

// Ids are upper-case hex, vendor before device, with the subsystem pair appended when there is
// one: 8086, 100E, 1234, 5678 looks for 8086100E12345678 and falls back to 8086100E. The short
// entry stands first in the list, so the longer one cannot win merely by document order.
TEST(BoardLists, EntriesWithSubsystemBeforeEntriesWithout) {
    const std::vector<Dev> list = {
        {"8086100E", Name("Generic gigabit adapter")},
        {"8086100E12345678",
         Name("Maker's gigabit adapter") + "<HardwareErrorsSupport>1</HardwareErrorsSupport>"},
        {"80861010", "<other>no name</other>"},
    };
    struct Case {
        const char* name;
        uint16_t vendor, device, subsystem_vendor, subsystem;
        const char* expected;
    } const cases[] = {
        {"all four identifiers", 0x8086, 0x100E, 0x1234, 0x5678, "Maker's gigabit adapter"},
        {"another subsystem", 0x8086, 0x100E, 0x1234, 0x0001, "Generic gigabit adapter"},
        {"no subsystem", 0x8086, 0x100E, 0, 0, "Generic gigabit adapter"},
        {"an entry without the field", 0x8086, 0x1010, 0, 0, "<none:>"},
        {"no entry", 0x10B5, 0x8747, 0, 0, "<none:>"},
    };
    // Each pass leaves just one of the two files in place, so a name can come only from the list
    // that the flag selects.
    for (bool use_all_boards : {true, false}) {
        std::remove("allboards.xml");
        std::remove("pciboards.xml");
        WriteBoardList(use_all_boards ? "allboards.xml" : "pciboards.xml", list);
        for (const Case& c : cases) {
            EXPECT_EQ(BoardName(c.vendor, c.device, c.subsystem_vendor, c.subsystem, use_all_boards),
                      c.expected)
                << c.name << (use_all_boards ? " (all boards)" : " (PCI boards)");
            // The opposite flag asks for the file removed above: the lookup must not fall back to
            // the other list, and a missing file means "not found" with an empty text, not an
            // exception.
            EXPECT_EQ(BoardName(c.vendor, c.device, c.subsystem_vendor, c.subsystem, !use_all_boards),
                      "<none:>");
        }
    }
    // The last pass of the loop ran with false, so pciboards.xml is the file still in place; hence
    // the final argument here.
    std::string value;
    EXPECT_TRUE(LookupPciBoardValue("HardwareErrorsSupport", value, 0x8086, 0x100E, 0x1234, 0x5678, false));
    EXPECT_EQ(value, "1");
}

// 10005D00 stands in both lists with different names, so the answer tells which list was asked
// first.
TEST(BoardLists, TheAllBoardsListFirstThenThePciBoardsList) {
    WriteBoardList("allboards.xml", {{"10005D00", Name("From all boards")}});
    WriteBoardList("pciboards.xml",
                   {{"10005D00", Name("From PCI boards")}, {"15B31017", Name("Only PCI boards")}});
    std::string name;
    EXPECT_TRUE(LookupPciBoardName("name", name, 0x1000, 0x5D00, 0, 0));
    EXPECT_EQ(name, "From all boards");
    // No entry carries the subsystem 15B3:0007, so this call has to pass both the missing
    // subsystem and the missing all-boards entry before it finds 15B31017.
    EXPECT_TRUE(LookupPciBoardName("name", name, 0x15B3, 0x1017, 0x15B3, 0x0007));
    EXPECT_EQ(name, "Only PCI boards");
    EXPECT_FALSE(LookupPciBoardName("name", name, 0x1A03, 0x2000, 0, 0));
    // The variable still held the name from the call before, so an empty text proves that a failed
    // lookup clears it.
    EXPECT_EQ(name, "");
}

TEST(BoardLists, EveryLookupReadsTheFilesAgain) {
    WriteBoardList("allboards.xml", {{"1A032000", Name("ASPEED Graphics Family")}});
    EXPECT_EQ(BoardName(0x1A03, 0x2000, 0, 0, true), "ASPEED Graphics Family");
    EXPECT_EQ(LoadAllBoardsList().GetName(), "TQBoardList");

    WriteBoardList("allboards.xml", {{"1A032000", Name("AST2500 video")}});
    EXPECT_EQ(BoardName(0x1A03, 0x2000, 0, 0, true), "AST2500 video");

    // Another root: the value lookups still read it, the lookups that test the root do not.
    WriteBoardList("allboards.xml", {{"1A032000", Name("Renamed list")}}, {{"1A032000", Name("Video")}},
                   "Boards");
    EXPECT_EQ(BoardName(0x1A03, 0x2000, 0, 0, true), "Renamed list");
    // Unlike the value lookup, the controller lookup leaves its output untouched when it finds
    // nothing, here because the root is not TQBoardList although the controller entry matches.
    std::string controller = "<stale>";
    EXPECT_FALSE(LookupControllerName(0x1A03, 0x2000, 0, 0, controller));
    EXPECT_EQ(controller, "<stale>");

    std::remove("allboards.xml");
    EXPECT_EQ(BoardName(0x1A03, 0x2000, 0, 0, true), "<none:>");
    EXPECT_TRUE(LoadAllBoardsList().IsEmpty());
}

// Which part of the list is searched depends on the subsystem. For 8086:A182 without one, the
// controllers are read, the first match has no name and is passed over, and the second supplies
// it. With 1F3A:0B21 the sixteen-digit PCI entry answers instead.
TEST(BoardLists, ControllerNames) {
    WriteBoardList(
        "allboards.xml",
        {{"8086A1821F3A0B21", Name("Maker's SATA controller")}, {"8086A182", Name("PCI entry alone")}},
        {{"8086A182", "<HardwareErrorsSupport>0</HardwareErrorsSupport>"},
         {"8086A182", Name("Intel C620 SATA controller")},
         {"8086a1d2", Name("lower-case id")},
         {"1F3A0B21", Name("Board")}});
    // A subsystem identifier without its vendor is not treated as "no subsystem": 8086:A182 with
    // 0:0B21 finds nothing, though the same device is found with 0:0.
    struct Case {
        const char* name;
        uint16_t vendor, device, subsystem_vendor, subsystem;
        const char* expected;  // null: not found
    } const cases[] = {
        {"no subsystem: the controllers", 0x8086, 0xA182, 0, 0, "Intel C620 SATA controller"},
        {"a subsystem: the PCI entries", 0x8086, 0xA182, 0x1F3A, 0x0B21, "Maker's SATA controller"},
        {"only the subsystem identifier set", 0x8086, 0xA182, 0, 0x0B21, nullptr},
        {"ids compare exactly", 0x8086, 0xA1D2, 0, 0, nullptr},
        {"no entry", 0x10B5, 0x8747, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        std::string name = "<stale>";
        EXPECT_EQ(LookupControllerName(c.vendor, c.device, c.subsystem_vendor, c.subsystem, name),
                  c.expected != nullptr)
            << c.name;
        EXPECT_EQ(name, c.expected != nullptr ? c.expected : "<stale>") << c.name;
    }
}

// The id packs the vendor into the upper sixteen bits and the device into the lower, so 0x1000005D
// matches the entry "1000005D". A value counts by its leading number: "3 disks" gives 3.
TEST(BoardLists, ErrorSupportFlags) {
    WriteBoardList("pciboards.xml", {{"1000005D",
                                      "<HardwareErrorsSupport>1</HardwareErrorsSupport><FormatErrorsSupport>2"
                                      "</FormatErrorsSupport><PredictiveFailureErrorsSupport>3 disks"
                                      "</PredictiveFailureErrorsSupport>"},
                                     {"80861572", "<FormatErrorsSupport>1</FormatErrorsSupport>"},
                                     {"10b58747", "<HardwareErrorsSupport>1</HardwareErrorsSupport>"}});
    struct Case {
        uint32_t id;
        bool found;
        uint8_t hardware, format, predictive;
    } const cases[] = {
        {0x1000005D, true, 1, 2, 3},
        {0x80861572, true, 0, 1, 0},
        {0x10B58747, false, 9, 9, 9},
        {0x15B31017, false, 9, 9, 9},
    };
    // The 9s tell two outcomes apart: an entry that is found sets a flag it lacks to 0, as
    // 80861572 shows with 0, 1, 0, while an entry that is not found leaves all three at 9. The
    // lower-case "10b58747" belongs to the second kind.
    for (const Case& c : cases) {
        uint8_t hardware = 9, format = 9, predictive = 9;
        EXPECT_EQ(GetBoardErrorSupportFlags(c.id, hardware, format, predictive), c.found) << std::hex << c.id;
        EXPECT_EQ(hardware, c.hardware) << std::hex << c.id;
        EXPECT_EQ(format, c.format) << std::hex << c.id;
        EXPECT_EQ(predictive, c.predictive) << std::hex << c.id;
    }
    // The id is one that was found above; the root now differs from TQBoardList only in case.
    WriteBoardList("pciboards.xml", {{"1000005D", ""}}, {}, "tqboardlist");
    uint8_t hardware = 9, format = 9, predictive = 9;
    EXPECT_FALSE(GetBoardErrorSupportFlags(0x1000005D, hardware, format, predictive))
        << "the root compares exactly";
}

TEST(BoardLists, ADamagedListThrowsAndReleasesItsLock) {
    // The elements are never closed, so the parser has to reject the text.
    std::ofstream("allboards.xml") << "<TQBoardList><PCI>";
    std::string name;
    EXPECT_THROW(LookupPciBoardValue("name", name, 0x8086, 0x100E, 0, 0, true), std::runtime_error);
    EXPECT_THROW(LookupControllerName(0x8086, 0x100E, 0, 0, name), std::runtime_error);
    // Another thread gets the lock at once; a lock kept by the exception would hold it for 10 s.
    WriteBoardList("allboards.xml", {{"8086100E", Name("Fixed")}});
    const auto start = std::chrono::steady_clock::now();
    // The lookup runs on a second thread because a lock left behind by this thread need not stop
    // this thread itself. The join comes before `name` is read, so the two threads never use it at
    // the same time.
    std::thread other([&name] { LookupPciBoardValue("name", name, 0x8086, 0x100E, 0, 0, true); });
    other.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(name, "Fixed");
}

// Even threads look up a PCI entry and odd ones a controller, 4 times 50 lookups on one file. A
// document seen half built would show as a missing or wrong name.
TEST(BoardLists, LookupsOnSeveralThreadsSeeWholeDocuments) {
    WriteBoardList("allboards.xml", {{"8086100E", Name("Generic gigabit adapter")}},
                   {{"8086A182", Name("SATA")}});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop changes it while the threads run. Misses are
        // counted in an atomic and checked once, after the joins.
        threads.emplace_back([&wrong, t] {
            for (int i = 0; i < 50; ++i) {
                std::string name;
                const bool found = t % 2 == 0
                                       ? LookupPciBoardValue("name", name, 0x8086, 0x100E, 0, 0, true) &&
                                             name == "Generic gigabit adapter"
                                       : LookupControllerName(0x8086, 0xA182, 0, 0, name) && name == "SATA";
                if (!found) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Waits until the file's last change is far enough behind the file system's clock that a list
// parsed now is kept (a few tens of milliseconds), so that what follows meets the kept document.
void LetSettle(const char* file) {
    // The limit keeps a file whose stamp never settles from hanging the test. Giving up is silent:
    // the caller goes on, only without the assurance that the parsed list is kept.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::optional<FileStamp> stamp = StampOfRegularFile(file);
        // A file without a stamp has nothing to wait for, so this returns at once.
        if (!stamp || stamp->settled || std::chrono::steady_clock::now() > give_up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Asks the loaded document directly, without the library's lookups, so the tests below check which
// file `Load` chose. The fallback text differs from every name they write.
std::string NameIn(XmlObject& list, const char* id) {
    return list.GetNodeValue(std::string("PCI/dev[@id='") + id + "']/name", "<none>");
}

// The suite's folder stands in a folder of the test directory, before the current directory.
TEST(BoardListFiles, TheFirstFileWinsAlsoWhenItAppearsLater) {
    mkdir("utils", 0755);
    // The candidates are given in order of precedence; at the first loads only the second one
    // exists.
    BoardListFiles list({"utils/allboards.xml", "./allboards.xml"});
    WriteBoardList("allboards.xml", {{"1A032000", Name("From the current directory")}});
    LetSettle("allboards.xml");
    // Loaded twice on purpose: the first call parses the settled file, and the second may answer
    // from the kept document. Both must agree.
    EXPECT_EQ(NameIn(list.Load(), "1A032000"), "From the current directory");
    EXPECT_EQ(NameIn(list.Load(), "1A032000"), "From the current directory");

    WriteBoardList("utils/allboards.xml", {{"1A032000", Name("From the suite's folder")}});
    LetSettle("utils/allboards.xml");
    // A document kept from the second file must not hide the first file once that one exists.
    EXPECT_EQ(NameIn(list.Load(), "1A032000"), "From the suite's folder");
    EXPECT_EQ(NameIn(list.Load(), "1A032000"), "From the suite's folder");

    // A first file with another root lets the second answer.
    WriteBoardList("utils/allboards.xml", {{"1A032000", Name("Another list")}}, {}, "Boards");
    EXPECT_EQ(NameIn(list.Load(), "1A032000"), "From the current directory");
    std::remove("utils/allboards.xml");
    EXPECT_EQ(NameIn(list.Load(), "1A032000"), "From the current directory");
}

// Both files are reached by the same relative path, so a list kept under the path alone would
// answer "Here" in the other directory too.
TEST(BoardListFiles, TheCurrentDirectorysFileIsTheOneOfTheDirectoryCurrentNow) {
    BoardListFiles list({"utils/allboards.xml", "./allboards.xml"});
    mkdir("elsewhere", 0755);
    WriteBoardList("allboards.xml", {{"1A032000", Name("Here")}});
    WriteBoardList("elsewhere/allboards.xml", {{"1A032000", Name("Elsewhere")}});
    LetSettle("allboards.xml");
    LetSettle("elsewhere/allboards.xml");
    EXPECT_EQ(NameIn(list.Load(), "1A032000"), "Here");
    ASSERT_EQ(chdir("elsewhere"), 0);
    // The name is stored and the directory restored before the comparison, so the rest of the test
    // runs where it began.
    const std::string elsewhere = NameIn(list.Load(), "1A032000");
    ASSERT_EQ(chdir(".."), 0);
    EXPECT_EQ(elsewhere, "Elsewhere");
    EXPECT_EQ(NameIn(list.Load(), "1A032000"), "Here");
}

// A list kept from an earlier parse is parsed again when the file changes, even in place and to the
// same length; its time stamps tell.
TEST(BoardListFiles, AFileChangedInPlaceToTheSameLengthIsReadAgain) {
    BoardListFiles list({"utils/allboards.xml", "./allboards.xml"});
    WriteBoardList("allboards.xml", {{"1A032000", Name("Alpha")}});
    LetSettle("allboards.xml");
    // Taken before the rewrite, to prove below that inode and size did not change: "Alpha" and
    // "Bravo" both have five letters, which leaves only the time stamps to tell the two apart.
    const std::optional<FileStamp> before = StampOfRegularFile("allboards.xml");
    EXPECT_EQ(NameIn(list.Load(), "1A032000"), "Alpha");
    WriteBoardList("allboards.xml", {{"1A032000", Name("Bravo")}});
    const std::optional<FileStamp> after = StampOfRegularFile("allboards.xml");
    // Both stamps must exist before they are dereferenced; the two checks after this one assert
    // the test's premise, not the library's behaviour.
    ASSERT_TRUE(before && after);
    ASSERT_EQ(after->inode, before->inode);
    ASSERT_EQ(after->size, before->size);
    // Read straight after the write, when the stamp may not have settled yet, and again below once
    // it has: neither moment may bring back the old text.
    EXPECT_EQ(NameIn(list.Load(), "1A032000"), "Bravo");
    LetSettle("allboards.xml");
    EXPECT_EQ(NameIn(list.Load(), "1A032000"), "Bravo");
}

// A file that does not parse throws at every load, however settled it is, and leaves nothing of the
// list it replaced.
TEST(BoardListFiles, AMalformedFileIsNeverKept) {
    BoardListFiles list({"utils/allboards.xml", "./allboards.xml"});
    WriteBoardList("allboards.xml", {{"1A032000", Name("Whole")}});
    LetSettle("allboards.xml");
    EXPECT_EQ(NameIn(list.Load(), "1A032000"), "Whole");
    std::ofstream("allboards.xml") << "<TQBoardList><PCI><dev id='1A032000'><name>Cut";
    LetSettle("allboards.xml");
    // Repeated because a failed parse that was kept would show only from the second load on, as an
    // answer without an exception.
    for (int load = 0; load < 3; ++load) EXPECT_THROW(list.Load(), std::runtime_error) << load;
    std::string name;
    EXPECT_THROW(LookupPciBoardValue("name", name, 0x1A03, 0x2000, 0, 0, true), std::runtime_error);
    EXPECT_THROW(LookupPciBoardValue("name", name, 0x1A03, 0x2000, 0, 0, true), std::runtime_error);
    // An earlier failure must not stick either: the mended file is read by the list object and by
    // the library's own lookup.
    WriteBoardList("allboards.xml", {{"1A032000", Name("Mended")}});
    EXPECT_EQ(NameIn(list.Load(), "1A032000"), "Mended");
    EXPECT_TRUE(LookupPciBoardValue("name", name, 0x1A03, 0x2000, 0, 0, true));
    EXPECT_EQ(name, "Mended");
}

// A description comes from the chosen board list first and from the PCI summary when that list has
// no entry. 1000:005D shows both: "MegaRAID SAS-3 3108" with the all-boards list, but the
// summary's text with the PCI boards list, which lacks it.
TEST(BoardLists, DescriptionsFallBackToThePciSummaryWhileTheDriverIsClosed) {
    // The library's own file is loaded once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // This machine has no kernel access driver; the library's own file is the stand-in that answers a
    // canned summary.
    os::SetLibrarySearchDirectory(tervox::test::BinaryPath("tests/ownmodule"));
    WriteBoardList("allboards.xml", {{"1000005D", Name("MegaRAID SAS-3 3108")}});
    WriteBoardList("pciboards.xml", {{"10B58747", Name("PEX 8747 switch")}});
    struct Case {
        const char* name;
        bool with_subsystem;
        uint16_t vendor, device, subsystem_vendor, subsystem;
        bool use_all_boards;
        bool found;
        const char* description;
    } const cases[] = {
        {"the board list first", false, 0x1000, 0x005D, 0, 0, true, true, "MegaRAID SAS-3 3108"},
        {"the summary without subsystem", false, 0x8086, 0x2030, 0, 0, true, true, "Fixture Root Port"},
        {"the summary with subsystem", true, 0x1000, 0x005D, 0x1F3A, 0x0C41, false, true,
         "Fixture SAS RAID Controller"},
        {"a subsystem text that is no number", true, 0x8086, 0x2030, 0, 0, true, false, ""},
        {"a function without a description", false, 0x1A03, 0x2000, 0, 0, true, true, ""},
        {"missing everywhere", false, 0x15B3, 0x1017, 0, 0, false, false, ""},
        {"the other list", false, 0x10B5, 0x8747, 0, 0, false, true, "PEX 8747 switch"},
    };
    // Starting from "<stale>" shows that these lookups clear the text themselves: 1A03:2000 is
    // found without a description and still yields an empty string, where the direct summary call
    // below keeps the caller's text.
    for (const Case& c : cases) {
        std::string description = "<stale>";
        const bool found =
            c.with_subsystem
                ? LookupDeviceDescriptionWithSubsystem(c.vendor, c.device, c.subsystem_vendor, c.subsystem,
                                                       description, c.use_all_boards)
                : LookupDeviceDescription(c.vendor, c.device, description, c.use_all_boards);
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(description, c.description) << c.name;
    }
    // The summary's own road keeps the text when the matching function has no description.
    std::string kept = "kept";
    EXPECT_TRUE(DescriptionFromPciSummary(0x1A03, 0x2000, kept));
    EXPECT_EQ(kept, "kept");

    // With subsystem in both lists, then without.
    std::string name = "<stale>";
    // This lookup answers 1 or 0 and takes no list flag. 10B5:8747 is only in the PCI boards list
    // and 1000:005D only in the all-boards list, both without a subsystem, so each answer needs
    // the fallback to the short id.
    EXPECT_EQ(LookupPciDeviceName(name, 0x10B5, 0x8747, 0x10B5, 0x8747), 1);
    EXPECT_EQ(name, "PEX 8747 switch");
    EXPECT_EQ(LookupPciDeviceName(name, 0x1000, 0x005D, 0x1F3A, 0x0C41), 1);
    EXPECT_EQ(name, "MegaRAID SAS-3 3108");
    // The name from the previous call is still in the variable, so the empty text shows that a
    // miss clears it.
    EXPECT_EQ(LookupPciDeviceName(name, 0x15B3, 0x1017, 0x15B3, 0x0007), 0);
    EXPECT_EQ(name, "");
}

}  // namespace
