// GetPCISummary of the sample server: sixteen processes that ask at once build the summary once, and
// the library's own-module call reaches the real shared library's export, which serves the same
// summary.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/windows/files.h"
#include "common/xmlobject.h"
#include "os/library.h"
#include "support/freshprocess.h"
#include "support/suitefiles.h"
#include "support/testenvironment.h"
#include "sysconfig/ownmodule.h"
#include "tervox_dl.h"

namespace {

using tervox::test::ReadText;

// The document a text parses to, serialised from the left margin.
std::string Document(const std::string& text) { return XmlObject(text).ToString(); }

TEST(SampleServerPciSummaryExport, SixteenProcessesAtOnceBuildItOnce) {
    // The summary is built once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    constexpr int kProcesses = 16;
    std::vector<pid_t> children;
    std::fflush(nullptr);
    for (int n = 0; n < kProcesses; ++n) {
        const pid_t child = fork();
        if (child == 0) {
            int result = 1;
            try {
                std::ofstream("text" + std::to_string(n)) << GetPCISummary();
                FreeLastPCISummaryResult();
                result = 0;
            } catch (...) {
            }
            _exit(result);
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int built = 0, loaded = 0;
    std::string document;
    for (int n = 0; n < kProcesses; ++n) {
        const std::string text = ReadText("text" + std::to_string(n));
        ASSERT_FALSE(text.empty());
        // The builder's text is a line break and the summary one step in; a loaded file's starts at
        // the margin.
        if (text.rfind("\n  <structure name=\"pciSummary\"", 0) == 0) ++built;
        if (text.rfind("<structure name=\"pciSummary\"", 0) == 0) ++loaded;
        if (document.empty()) document = Document(text);
        EXPECT_EQ(Document(text), document) << "process " << n;
    }
    EXPECT_EQ(built, 1);
    EXPECT_EQ(loaded, kProcesses - 1);
    EXPECT_EQ(XmlObject(document).SelectNodes("structure[@name='pciDevice']", "").size(), 57u);
}

// The real libtervox_dl.so, loaded by the library's own name, has its own copy of the state: it builds
// and saves the summary, which this copy then loads from the file.
TEST(SampleServerPciSummaryExport, TheOwnModuleCallReachesTheRealLibrary) {
    // The library's own file is loaded once per process.
    TERVOX_RUN_IN_A_FRESH_PROCESS();
    os::SetLibrarySearchDirectory(tervox::test::BinaryPath(""));
    testing::internal::CaptureStderr();
    const std::string through_the_library = qorGetPCISummary();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(through_the_library.rfind("\n  <structure name=\"pciSummary\"", 0), 0u) << "built there";
    EXPECT_TRUE(FileExists(GetWriteDirectory() + "/pcisummary.xml"));
    void* ipmi = nullptr;
    EXPECT_TRUE(ResolveProcAddress(OwnModuleHandle(), ipmi, "GetIPMISummary")) << "the real library";

    const std::string here = GetPCISummary();
    FreeLastPCISummaryResult();
    EXPECT_EQ(here.rfind("<structure name=\"pciSummary\"", 0), 0u) << "loaded here";
    EXPECT_EQ(Document(here), Document(through_the_library));
}

}  // namespace
