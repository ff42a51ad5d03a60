// The folders of src/ depend one way: each file includes only headers of its own folder or of the
// folders below it. The graph is read from the include lines themselves, so a new include that runs
// upward, and with it a circle between folders, fails here before anyone builds on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// From the bottom up; the exports sit on top of the inventory.
const std::vector<std::string> kFolderOrder = {"os",        "common",     "platform", "smbios",
                                               "sysconfig", "management", "health",   "inventory"};

int Rank(const std::string& folder) {
    for (size_t i = 0; i < kFolderOrder.size(); ++i) {
        if (kFolderOrder[i] == folder) return static_cast<int>(i);
    }
    return -1;
}

struct Include {
    std::string file;  // relative to src/
    int line;
    std::string target;
};

// The quoted includes of every source under src/ that name a folder ("common/log.h"); those that
// name none, such as "tervox_dl.h", say nothing of the folders.
std::vector<Include> FolderIncludes(const fs::path& source_root) {
    static const std::regex quoted(R"re(^\s*#\s*include\s*"([^"/]+)/[^"]*")re");
    std::vector<Include> includes;
    for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h" && extension != ".c"))
            continue;
        std::ifstream in(entry.path());
        std::string text;
        for (int number = 1; std::getline(in, text); ++number) {
            std::smatch match;
            if (std::regex_search(text, match, quoted))
                includes.push_back({fs::relative(entry.path(), source_root).string(), number, match[1]});
        }
    }
    return includes;
}

std::string FolderOf(const std::string& relative_file) {
    return relative_file.substr(0, relative_file.find('/'));
}

TEST(FolderOrder, EveryIncludeRunsDownward) {
    const fs::path root = fs::path(TERVOX_SOURCE_DIR) / "src";
    const std::vector<Include> includes = FolderIncludes(root);
    ASSERT_GT(includes.size(), 100u) << "the include lines of " << root << " were not read";
    for (const Include& include : includes) {
        const std::string folder = FolderOf(include.file);
        if (folder == include.file) continue;  // a file at the top, beside the folders
        ASSERT_NE(Rank(folder), -1) << "src/" << folder << " has no place in the order";
        ASSERT_NE(Rank(include.target), -1)
            << include.file << ":" << include.line << " includes from an unknown folder " << include.target;
        EXPECT_LE(Rank(include.target), Rank(folder)) << include.file << ":" << include.line << " includes "
                                                      << include.target << "/, above " << folder << "/";
    }
}

// The rule itself, on a planted upward include: the check would see it.
TEST(FolderOrder, AnUpwardIncludeIsSeen) {
    const fs::path root = fs::current_path() / "planted";
    fs::create_directories(root / "os" / "sim");
    std::ofstream(root / "os" / "sim" / "device.cpp") << "#include \"os/deviceio.h\"\n"
                                                         "#include \"tervox_dl.h\"\n"
                                                         "  #include \"management/pktl.h\"\n";
    const std::vector<Include> includes = FolderIncludes(root);
    fs::remove_all(root);
    ASSERT_EQ(includes.size(), 2u) << "an include that names no folder does not count";
    EXPECT_EQ(includes[1].target, "management");
    EXPECT_EQ(includes[1].line, 3);
    EXPECT_GT(Rank(includes[1].target), Rank(FolderOf(includes[1].file)));
}

}  // namespace
