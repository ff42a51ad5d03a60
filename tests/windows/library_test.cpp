/*
 * Checks how Windows-style library names are turned into shared objects, loaded, searched for
 * symbols and reported on failure. The path runs from a name through the platform file name and
 * the permitted directories to a module handle, then to a symbol address and finally to unloading.
 * The search directory and the last error are shared state: tests that need a particular directory
 * set it first, and the error is read straight after the call that set it. Copies of a real probe
 * library serve as bait in places that must not be searched.
 */
#include "common/windows/library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "os/deviceio.h"
#include "support/plantedfiles.h"
#include "support/testenvironment.h"

namespace {

// Computed before main runs, so BinaryPath must not depend on anything that the test program sets
// up later.
const std::string kProbeDirectory = tervox::test::BinaryPath("tests/modules");

// Turns the outcome into text. "loaded" matches none of the expected messages, so a library that
// loads against expectation shows up as a plain mismatch, and it is unloaded first.
std::string LoadFailure(const char* name) {
    try {
        os::ModuleHandle module = LoadLibraryChecked(name);
        UnloadLibrary(module);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "loaded";
}

TEST(Library, LoadsByWindowsNameAndResolvesASymbol) {
    os::SetLibrarySearchDirectory(kProbeDirectory);
    os::ModuleHandle module = LoadLibraryChecked("TervoxProbe.DLL");
    ASSERT_NE(module, nullptr);
    // The cast has to match the probe function's real signature, as the lookup returns an untyped
    // address.
    auto answer = reinterpret_cast<int (*)()>(GetProcAddressChecked(module, "tervox_probe_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);

    EXPECT_EQ(GetProcAddressChecked(module, "tervox_probe_missing"), nullptr);
    EXPECT_EQ(os::GetLastError(), os::kErrorProcNotFound);
    // A name of 250 characters is refused without asking the system, one of 249 is asked.
    os::SetLastError(0);
    // The last error was cleared beforehand, so finding it still 0 shows that no lookup took
    // place; one that failed would have left the code for a missing symbol.
    EXPECT_EQ(GetProcAddressChecked(module, std::string(250, 'a').c_str()), nullptr);
    EXPECT_EQ(os::GetLastError(), 0u);
    EXPECT_EQ(GetProcAddressChecked(module, std::string(249, 'a').c_str()), nullptr);
    EXPECT_EQ(os::GetLastError(), os::kErrorProcNotFound);
    EXPECT_TRUE(UnloadLibrary(module));
}

TEST(Library, FailuresNameTheLibraryAndTheCode) {
    os::SetLibrarySearchDirectory(kProbeDirectory);
    // A copy in the current directory, and a file in the search directory that is no library.
    {
        // A working library is copied, so the refusal of planted.dll below comes from where it
        // lies and not from what it contains. The block closes both streams before anything is
        // loaded.
        std::ifstream source(kProbeDirectory + "/tervoxprobe.so", std::ios::binary);
        std::ofstream copy(tervox::test::TestDirectory() + "/planted.so", std::ios::binary);
        copy << source.rdbuf();
    }
    // The message repeats the name as the caller gave it, not the platform's file name. Names with
    // a directory part are refused with the same code as a library that was not found.
    struct Case {
        const char* name;
        const char* library;
        const char* text;
    } const cases[] = {
        {"not found", "nosuchlibrary.dll", "LoadLibrary nosuchlibrary.dll failed: rc=126"},
        {"only in the current directory", "planted.dll", "LoadLibrary planted.dll failed: rc=126"},
        {"relative path", "./planted.so", "LoadLibrary ./planted.so failed: rc=126"},
        {"Windows relative path", "..\\modules\\tervoxprobe.dll",
         "LoadLibrary ..\\modules\\tervoxprobe.dll failed: rc=126"},
        {"absolute path", "/tmp/tervoxprobe.so", "LoadLibrary /tmp/tervoxprobe.so failed: rc=126"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadFailure(c.library), c.text);
    }
    // The search now covers the test directory, so the text file is found and rejected for its
    // content, which gives a different code from a missing file. The stream must be closed before
    // the load.
    os::SetLibrarySearchDirectory(tervox::test::TestDirectory());
    {
        std::ofstream text(tervox::test::TestDirectory() + "/notalibrary.so");
        text << "plain text\n";
    }
    EXPECT_EQ(LoadFailure("notalibrary.dll"), "LoadLibrary notalibrary.dll failed: rc=193");
}

// Both streams close on return, so the copy is complete when the caller goes on to load it.
void CopyProbeTo(const std::string& path) {
    std::ifstream source(kProbeDirectory + "/tervoxprobe.so", std::ios::binary);
    std::ofstream copy(path, std::ios::binary);
    copy << source.rdbuf();
}

// A relative or empty entry of the dynamic linker's search path (LD_LIBRARY_PATH, read when the
// program starts, so each row runs in a program of its own) names the current directory: a module
// planted there under a stand-in's name is not loaded, while an absolute entry is still searched.
TEST(Library, TheSystemsSearchTakesOnlyAbsoluteDirectories) {
    // Both the starting process and the fresh ones build this table and agree on a row by its
    // index, so its content must not differ between them. The row with the dot first shows that a
    // relative entry is skipped and the search goes on to the next one.
    struct Case {
        const char* name;
        std::string search_path;
        const char* library;
        bool loads;  // from the absolute directory
    } const cases[] = {
        {"dot", ".", "imbapi.dll", false},
        {"empty entries", "::", "mrvci.dll", false},
        {"relative name", "modules", "imbapi.dll", false},
        {"absolute, then dot", "/nonexistent:.", "imbapi.dll", false},
        {"dot before the absolute directory", ".:" + kProbeDirectory, "tervoxprobe.dll", true},
        {"only absolute directories", kProbeDirectory, "tervoxprobe.dll", true},
    };
    // The same test body plays two parts. The first process starts one fresh process per row,
    // passing the search path and row number in the environment, expects each to return 0, and
    // leaves before the loading code below.
    if (!tervox::test::InFreshProcess()) {
        int row = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(tervox::test::RunThisTestInFreshProcess(
                          {{"LD_LIBRARY_PATH", c.search_path},
                           {tervox::test::kRowVariable, std::to_string(row++)}}),
                      0);
        }
        return;
    }
    // Reached in a fresh process, where the variable holds the row number set above.
    const Case& c = cases[std::stoul(std::getenv(tervox::test::kRowVariable))];
    // Planted in the current directory and in a relative folder, under the name asked for.
    ASSERT_EQ(mkdir("modules", 0700), 0);
    for (const std::string& directory : {std::string("."), std::string("modules")})
        CopyProbeTo(directory + "/" + os::PlatformLibraryName(c.library));
    // Calls the lower layer directly, because the checked loader would throw instead of returning
    // null with an error code.
    os::ModuleHandle module = os::LoadLibrary(c.library);
    if (!c.loads) {
        // A check that does not abort, so that a module loaded against expectation is still freed
        // below.
        EXPECT_EQ(module, nullptr);
        EXPECT_EQ(os::GetLastError(), os::kErrorModNotFound);
        if (module != nullptr) os::FreeLibrary(module);
        return;
    }
    ASSERT_NE(module, nullptr);
    // The planted copy has the same content and symbols, so loading alone proves nothing; dladdr
    // tells which file the symbol really came from.
    Dl_info info{};
    ASSERT_NE(dladdr(os::GetProcAddress(module, "tervox_probe_answer"), &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), kProbeDirectory + "/tervoxprobe.so");
    os::FreeLibrary(module);
}

TEST(Library, PlatformNamesOfTheLibrariesTheCodeLoads) {
    // A final .dll in any of these spellings becomes .so and the name is lower-cased; tervox_dl
    // also gets a lib prefix. A name without that ending passes unchanged, while one with a
    // separator, or "..", gives an empty name.
    struct Case {
        const char* windows_name;
        const char* file_name;
    } const cases[] = {
        {"tervox_dl.dll", "libtervox_dl.so"},
        {"MRVCI.DLL", "mrvci.so"},
        {"imbapi.dll", "imbapi.so"},
        {"Other.Dll", "other.so"},
        {"libc.so.6", "libc.so.6"},
        {"sub/x.dll", ""},
        {"..", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(os::PlatformLibraryName(c.windows_name), c.file_name) << c.windows_name;
    // Linked into this program, the library's own directory is the program's.
    char program[4096] = {};
    // readlink adds no terminator, so the last byte of the zeroed array is kept out of its reach.
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
    const std::string program_path = program;
    EXPECT_EQ(os::OwnLibraryDirectory(), program_path.substr(0, program_path.rfind('/')));
    // The default search still finds the system's libraries.
    os::ModuleHandle module = LoadLibraryChecked("libc.so.6");
    EXPECT_NE(GetProcAddressChecked(module, "strlen"), nullptr);
    UnloadLibrary(module);
}

TEST(Library, LoadsTheLibrarysOwnFileByItsWindowsName) {
    // An empty name gives the top of the build output, where the library's own file is expected.
    os::SetLibrarySearchDirectory(tervox::test::BinaryPath(""));
    os::ModuleHandle own = LoadLibraryChecked("tervox_dl.dll");
    EXPECT_NE(GetProcAddressChecked(own, "JuxAlloc"), nullptr);
    EXPECT_NE(GetProcAddressChecked(own, "JuxFree"), nullptr);
    UnloadLibrary(own);
}

TEST(Library, ModuleNameFromPath) {
    // The directory goes first, then the name is cut at a lower-case ".dll", even if more letters
    // follow: "x.dllx" gives "x", while "IMBAPI.DLL" stays whole. A path that ends in a separator
    // gives an empty name.
    struct Case {
        const char* path;
        const char* name;
    } const cases[] = {
        {"C:\\Suite\\bin\\tervox_dl.dll", "tervox_dl"},
        {"mrvci.dll", "mrvci"},
        {"C:\\Suite\\IMBAPI.DLL", "IMBAPI.DLL"},
        {"C:\\a.dll.bak\\x.dllx", "x"},
        {"/usr/lib/libc.so.6", "libc.so.6"},
        {"C:\\Suite\\", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ModuleNameFromPath(c.path), c.name) << c.path;
    // A long name comes back whole and is not cut to a fixed buffer size.
    EXPECT_EQ(ModuleNameFromPath(std::string(300, 'p').c_str()), std::string(300, 'p'));
}

TEST(Library, LastErrorTextsEndInCarriageReturnAndLineFeed) {
    // An unknown code such as 0xDEAD gives empty text, without even the line ending.
    struct Case {
        uint32_t code;
        const char* text;
    } const cases[] = {
        {0, "The operation completed successfully.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {5, "Access is denied.\r\n"},
        {122, "The data area passed to a system call is too small.\r\n"},
        {126, "The specified module could not be found.\r\n"},
        {0xDEAD, ""},
    };
    for (const Case& c : cases) {
        // The text is taken from the last error, so the code is set directly before the call.
        os::SetLastError(c.code);
        EXPECT_EQ(GetLastErrorText(), c.text) << c.code;
    }
}

}  // namespace
