/*
 * Checks the file helpers against a real file system: existence queries, guarded reading, listing,
 * tree removal, locating the program and choosing the write directory. Tests build files, links,
 * FIFOs and directories under the test directory, call a helper, then look at the result with
 * plain system calls. Several use relative names and so depend on the current directory being the
 * test directory. Reads that might block run under a time limit, and tests of the write directory
 * that need its first use run in a fresh process, because that value is kept for the life of a
 * process.
 */
#include "common/windows/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "os/registry.h"
#include "support/freshprocess.h"
#include "support/plantedfiles.h"
#include "support/testenvironment.h"

namespace {

// Carries the root as a prefix, the form SetRegistryKey takes here; RegOpenKeyEx further down gets
// the root as a handle and the rest of the path separately.
const char kEnvironmentKey[] = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// Gives an absolute path, which stays valid while a test changes the current directory.
std::string Here(const std::string& name) { return tervox::test::TestDirectory() + "/" + name; }

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the caller goes on. Existing content is replaced, and a failure to open goes unreported.
void WriteFile(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

// Uses lstat, so a link counts as existing even if its target is gone. The removal tests need this
// to see whether the link itself was deleted.
bool Exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// Takes a copy and sorts it, so that the listing tests do not depend on the order in which a
// directory yields its entries.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::string ProgramPath() {
    // readlink writes no terminator; the zeroed array with one byte beyond the length passed to it
    // supplies one.
    char path[PATH_MAX + 1] = {};
    EXPECT_GT(readlink("/proc/self/exe", path, PATH_MAX), 0);
    return path;
}

TEST(Files, ExistenceQueriesTellFilesFromDirectoriesAndFollowLinks) {
    WriteFile(Here("plain.txt"));
    mkdir(Here("folder").c_str(), 0700);
    symlink(Here("plain.txt").c_str(), Here("to-plain").c_str());
    symlink(Here("gone").c_str(), Here("dangling").c_str());
    // Both file queries must agree in each row. A trailing slash asks for a directory, so it is
    // harmless after a folder but makes the path of a plain file fail. The relative row resolves
    // against the current directory.
    struct Case {
        const char* name;
        std::string path;
        bool file, directory;
    } const cases[] = {
        {"empty", "", false, false},
        {"missing", Here("missing"), false, false},
        {"plain file", Here("plain.txt"), true, false},
        {"relative plain file", "plain.txt", true, false},
        {"directory", Here("folder"), false, true},
        {"directory with trailing slash", Here("folder/"), false, true},
        {"file with trailing slash", Here("plain.txt/"), false, false},
        {"link to a file", Here("to-plain"), true, false},
        {"dangling link", Here("dangling"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileExists(c.path), c.file);
        EXPECT_EQ(FileOpensForReading(c.path), c.file);
        EXPECT_EQ(DirectoryExists(c.path), c.directory);
    }
}

// The readers take only regular files, and a FIFO answers at once; stored results also refuse a
// link in their place and a file of another user (root's are the system's own).
TEST(Files, OnlyRegularFilesAreReadAndStoredResultsOnlyOfThisUser) {
    WriteFile(Here("plain.txt"), "text");
    symlink(Here("plain.txt").c_str(), Here("to-plain").c_str());
    // An ordinary blocking open of a FIFO for reading waits until a writer comes, and none comes
    // here, hence the time limit around the calls below.
    tervox::test::MakeFifo(Here("fifo"));
    mkdir(Here("folder").c_str(), 0700);
    WriteFile(Here("others.txt"), "text");
    // False if the file could not be handed over. It then still belongs to this user, and its row
    // expects it to be accepted as a stored result.
    const bool given = tervox::test::GiveToAnotherUser(Here("others.txt"));
    struct Case {
        const char* name;
        std::string path;
        bool read, read_as_result;
    } const cases[] = {
        {"plain file", Here("plain.txt"), true, true},
        {"link to a file", Here("to-plain"), true, false},
        {"FIFO", Here("fifo"), false, false},
        {"directory", Here("folder"), false, false},
        {"root's file", "/etc/passwd", true, true},
        {"another user's file", Here("others.txt"), true, !given},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Packs the three answers into the one integer that is handed back: 1 for opening, 2 for
        // reading, 4 for reading as an own result. A plain file gives 7, a link to one gives 3 and
        // a FIFO 0.
        const int answers = tervox::test::RunWithTimeLimit([&] {
            return (FileOpensForReading(c.path) ? 1 : 0) | (ReadRegularFile(c.path) ? 2 : 0) |
                   (ReadRegularFile(c.path, FileOrigin::kOwnResult) ? 4 : 0);
        });
        EXPECT_EQ(answers, (c.read ? 3 : 0) | (c.read_as_result ? 4 : 0));
    }
    EXPECT_EQ(ReadRegularFile(Here("plain.txt")), std::optional<std::string>("text"));
    // A missing file gives no value at all, which callers can tell from an empty file's empty
    // text.
    EXPECT_EQ(ReadRegularFile(Here("missing")), std::nullopt);
}

// A terminal that a planted link names is no file either, and opening it to find that out does not
// make it the controlling terminal of a caller that has none (a service).
TEST(Files, ATerminalBehindALinkDoesNotBecomeTheCallersOwn) {
    const int result = tervox::test::RunWithTimeLimit([] {
        // A new session starts without a controlling terminal, the state in which opening a
        // terminal can acquire one. The codes 10 to 12 report a failed setup and cannot be
        // mistaken for the answer bits 1 and 2 below.
        if (setsid() < 0) return 10;
        // O_NOCTTY keeps the test's own open from acquiring the terminal, which would spoil the
        // check.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 11;
        if (symlink(ptsname(master), "terminal.xml") != 0) return 12;
        const bool opened = FileOpensForReading("terminal.xml");
        // /dev/tty opens only for a process that has a controlling terminal, so success here would
        // mean that the query above had acquired one.
        const bool controlling = open("/dev/tty", O_RDONLY | O_NOCTTY) >= 0;
        unlink("terminal.xml");
        return (opened ? 1 : 0) | (controlling ? 2 : 0);
    });
    EXPECT_EQ(result, 0);
}

// The directory calls answer 0 or -1 and DeleteNamedFile answers true or false. Making a directory
// fails if it exists already or if its parent is missing; parents are not created on the way.
TEST(Files, MakeChangeAndDelete) {
    EXPECT_EQ(MakeDirectory(Here("made")), 0);
    EXPECT_EQ(MakeDirectory(Here("made")), -1);
    EXPECT_EQ(MakeDirectory(Here("no/such/parent")), -1);
    EXPECT_EQ(ChangeDirectory(Here("made")), 0);
    // Written by a relative name, so finding it under made shows that the current directory really
    // changed.
    WriteFile("inside");
    EXPECT_TRUE(FileExists(Here("made/inside")));
    EXPECT_EQ(ChangeDirectory(Here("missing")), -1);
    // Goes back before the deletions, and because other tests rely on relative names resolving in
    // the test directory.
    EXPECT_EQ(ChangeDirectory(tervox::test::TestDirectory()), 0);
    EXPECT_TRUE(DeleteNamedFile(Here("made/inside")));
    EXPECT_FALSE(DeleteNamedFile(Here("made/inside")));
    EXPECT_FALSE(DeleteNamedFile(Here("made")));  // a directory is not a file
    EXPECT_TRUE(DirectoryExists(Here("made")));
}

// A tree with a file, a nested directory, and links that lead out of it to a directory and a file
// that must survive its removal.
struct LinkedTree {
    // mkdir makes one level at a time, so parents come before children. Results are not checked;
    // the names are expected to be free, which the destructor sees to for the next test.
    LinkedTree() {
        mkdir(Here("outside").c_str(), 0700);
        WriteFile(Here("outside/keep.txt"));
        mkdir(Here("tree").c_str(), 0700);
        mkdir(Here("tree/sub").c_str(), 0700);
        mkdir(Here("tree/sub/deeper").c_str(), 0700);
        WriteFile(Here("tree/a.xml"));
        WriteFile(Here("tree/b.txt"));
        WriteFile(Here("tree/sub/deeper/c.xml"));
        symlink(Here("outside").c_str(), Here("tree/dirlink").c_str());
        symlink(Here("outside/keep.txt").c_str(), Here("tree/sub/filelink").c_str());
    }
    // Removals that fail on purpose leave parts of the tree behind.
    ~LinkedTree() {
        // The overload with an error code keeps remove_all from throwing inside a destructor. It
        // removes links without following them, so taking treelink first does not touch the tree
        // behind it.
        std::error_code ignored;
        for (const char* name : {"treelink", "tree", "outside"})
            std::filesystem::remove_all(Here(name), ignored);
    }
    // Both links lead to this file, one through its directory and one directly, so following
    // either during a removal would show here.
    bool OutsideIntact() const { return Exists(Here("outside/keep.txt")); }
};

TEST(Files, ListingNamesSubdirectoriesAndFilesWithoutFollowingLinks) {
    LinkedTree tree;
    // The pattern applies to the last path component and does not descend: "*.xml" finds a.xml but
    // not sub/deeper/c.xml. A link is listed among the files even if it points to a directory, as
    // dirlink does, and "sub" without a wildcard names the directory itself rather than its
    // content.
    struct Case {
        const char* pattern;
        std::vector<std::string> subdirectories, files;
    } const cases[] = {
        {"*", {"sub"}, {"a.xml", "b.txt", "dirlink"}},
        {"*.xml", {}, {"a.xml"}},
        {"?.txt", {}, {"b.txt"}},
        {"s*", {"sub"}, {}},
        {"sub", {"sub"}, {}},
        {"nothing*", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(Sorted(ListSubdirectories(Here("tree/") + c.pattern)), c.subdirectories);
        EXPECT_EQ(Sorted(ListFiles(Here("tree/") + c.pattern)), c.files);
    }
    EXPECT_EQ(Sorted(ListSubdirectories(Here("tree/sub/*"))), std::vector<std::string>{"deeper"});
    EXPECT_EQ(ListFiles(Here("missing/*")), std::vector<std::string>{});
    // With nothing after the slash the pattern is empty and matches no entry.
    EXPECT_EQ(ListFiles(Here("tree/")), std::vector<std::string>{});
}

TEST(Files, RemoveDirectoryTreeRemovesLinksButNeverWhatTheyPointTo) {
    LinkedTree tree;
    EXPECT_TRUE(RemoveDirectoryTree(Here("tree")));
    EXPECT_FALSE(Exists(Here("tree")));
    EXPECT_TRUE(tree.OutsideIntact());
    EXPECT_TRUE(Exists(Here("outside")));
    // The tree is gone by now, and removing a missing directory answers false.
    EXPECT_FALSE(RemoveDirectoryTree(Here("tree")));
}

TEST(Files, RemoveDirectoryTreeLeavesDotEntriesAndAnswersFalse) {
    LinkedTree tree;
    WriteFile(Here("tree/sub/.hidden"));
    // One entry left behind does not stop the removal: the others still go, while sub and tree
    // stay because they are not empty, and the answer is false.
    EXPECT_FALSE(RemoveDirectoryTree(Here("tree")));
    EXPECT_TRUE(Exists(Here("tree/sub/.hidden")));
    EXPECT_FALSE(Exists(Here("tree/a.xml")));
    EXPECT_FALSE(Exists(Here("tree/sub/deeper")));
    EXPECT_FALSE(Exists(Here("tree/dirlink")));
    EXPECT_TRUE(tree.OutsideIntact());
}

TEST(Files, RemoveDirectoryTreeOfALinkLeavesItsTargetAlone) {
    LinkedTree tree;
    symlink(Here("tree").c_str(), Here("treelink").c_str());
    // A link given as the top of the tree is refused outright, so both the link and the files
    // behind it remain.
    EXPECT_FALSE(RemoveDirectoryTree(Here("treelink")));
    EXPECT_TRUE(Exists(Here("tree/a.xml")));
    EXPECT_TRUE(Exists(Here("treelink")));
}

TEST(ModulePath, DirectoryAndNameOfTheProgram) {
    const std::string program = ProgramPath();
    EXPECT_EQ(FindModulePath(""), program);
    const std::string directory = GetModuleDirectory();
    // The directory comes without a trailing slash, so joining the two parts with one separator
    // gives the full path back.
    EXPECT_EQ(directory + "/" + GetModuleBaseName(), program);
    // Tied to the name of the test program, as is the search for it in the next test; renaming the
    // program means changing both.
    EXPECT_EQ(GetModuleBaseName(), "windows_tests");
    ASSERT_FALSE(directory.empty());
    EXPECT_NE(directory.back(), '/');
    EXPECT_EQ(GetPelmoratcPath(), directory + "/pelmoratc.exe");
}

TEST(ModulePath, SearchFindsProgramsOnThePathButNotInTheCurrentDirectory) {
    WriteFile(Here("localtool"));
    // Made executable, so that it is its place and not its mode that keeps it from being found.
    chmod(Here("localtool").c_str(), 0700);
    EXPECT_EQ(FindModulePath("localtool"), "");
    const std::string shell = FindModulePath("sh");
    EXPECT_FALSE(shell.empty());
    EXPECT_EQ(shell.substr(shell.size() - 3), "/sh");
    EXPECT_EQ(FindModulePath("windows_tests"), ProgramPath());
    EXPECT_EQ(FindModulePath("no-such-program-here"), "");
    EXPECT_EQ(FindModulePath("bin/sh"), "");
}

TEST(WriteDirectory, ChosenFromTheVariableOrElseTheProgramDirectory) {
    WriteFile(Here("afile"));
    mkdir(Here("out").c_str(), 0700);
    const std::string module = GetModuleDirectory();
    // One slash at most is taken off: "out//" becomes "out/", which still names the directory. A
    // value that is empty, missing on disk or not a directory falls back to the program's
    // directory.
    struct Case {
        const char* name;
        bool set;
        std::string variable;
        std::string chosen;
    } const cases[] = {
        {"existing directory", true, Here("out"), Here("out")},
        {"one trailing separator removed", true, Here("out") + "/", Here("out")},
        {"only one of two removed", true, Here("out") + "//", Here("out") + "/"},
        {"missing directory", true, Here("missing"), module},
        {"names a file", true, Here("afile"), module},
        {"empty", true, "", module},
        {"unset", false, "", module},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer stands for an unset variable, as getenv would return it, and is kept
        // apart from a variable set to empty text.
        EXPECT_EQ(ChooseWriteDirectory(c.set ? c.variable.c_str() : nullptr), c.chosen);
    }
}

TEST(WriteDirectory, FixedOnFirstUseFromTheEnvironment) {
    // The write directory is fixed once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    // The variable must be set when the process starts, since a string cannot be built from a null
    // pointer.
    const std::string configured = std::getenv("PELMORAWRITEDIR");
    EXPECT_EQ(GetWriteDirectory(), configured);
    // Changed after the first use, which must no longer have an effect.
    setenv("PELMORAWRITEDIR", tervox::test::TestDirectory().c_str(), 1);
    EXPECT_EQ(GetWriteDirectory(), configured);
}

TEST(WriteDirectory, SetRecordsTheMachineSettingOrAnswersFalse) {
    // The write directory is fixed once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    int broadcasts = 0;
    // Counts the messages sent to announce a changed setting and checks their arguments. It refers
    // to the local counter, so it has to be taken out again before the test ends.
    os::SetSystemMessageObserver([&](uint32_t flags, uint32_t message, uintptr_t wparam, intptr_t lparam) {
        EXPECT_EQ(flags, 0x20u);
        EXPECT_EQ(message, 0x1Au);
        EXPECT_EQ(wparam, 0u);
        EXPECT_EQ(lparam, 0);
        ++broadcasts;
    });
    const std::string before = std::getenv("PELMORAWRITEDIR");
    const std::string target = tervox::test::TestDirectory();

    EXPECT_FALSE(SetWriteDirectory(""));
    EXPECT_FALSE(SetWriteDirectory(Here("missing")));
    // No registry on this machine: the write fails, and so does the call, changing nothing.
    EXPECT_FALSE(SetWriteDirectory(target));
    // The key exists now, but with false as the second argument the write still fails; the same
    // call with true further down lets it succeed.
    os::SetRegistryKey(kEnvironmentKey, false);
    EXPECT_FALSE(SetWriteDirectory(target));
    // After four refused calls the process environment is unchanged and nothing was announced, so
    // a failure leaves no half-made change.
    EXPECT_EQ(std::getenv("PELMORAWRITEDIR"), before);
    EXPECT_EQ(broadcasts, 0);

    os::SetRegistryKey(kEnvironmentKey, true);
    ASSERT_TRUE(SetWriteDirectory(target));
    EXPECT_EQ(std::getenv("PELMORAWRITEDIR"), target);
    EXPECT_EQ(broadcasts, 1);
    os::RegistryKey key = nullptr;
    // Spells "System" differently from the key created above, so the lookup has to ignore case.
    ASSERT_EQ(os::RegOpenKeyEx(os::kHkeyLocalMachine,
                               "System\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                               os::kKeyRead, &key),
              0);
    char stored[PATH_MAX] = {};
    // The size goes in as the buffer's capacity and comes back as the number of bytes stored,
    // which includes the terminator.
    uint32_t type = 0, size = sizeof stored;
    ASSERT_EQ(
        os::RegQueryValueEx(key, "PELMORAWRITEDIR", &type, reinterpret_cast<unsigned char*>(stored), &size),
        0);
    os::RegCloseKey(key);
    EXPECT_EQ(type, os::kRegSz);
    EXPECT_EQ(size, target.size() + 1);
    EXPECT_EQ(stored, target);
    os::SetSystemMessageObserver({});
}

}  // namespace
