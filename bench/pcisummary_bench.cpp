// The cold PCI summary, a whole process, against lspci on the same functions, in two pairs:
//   sample server  the bundled rack server (TERVOX_MACHINE set to its profile) against
//                  lspci -vvv -F on the profile's capture;
//   this machine   the Linux machine itself (TERVOX_MACHINE unset) against lspci -vvv.
// Ours loads the library, scans every bus through the kernel access driver, reads the device tree,
// the SMBIOS table and the board and vendor lists, and writes the result file in a fresh directory;
// lspci decodes the same functions verbosely. The two of a pair run one after the other, round
// after round, so that a change of load on the machine falls on both alike; each figure is the
// median of its rounds, and each ratio (ours over lspci) is printed on a line of its own.
//
//   bench_pcisummary_bench [--rounds=N]    (21 rounds by default, after one round not counted)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string kSampleServer = std::string(TERVOX_SOURCE_DIR) + "/samples/machines/rack-server";
constexpr int kDefaultRounds = 21;

std::string OwnDirectory() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string text(path, static_cast<size_t>(length));
    return text.substr(0, text.rfind('/'));
}

struct Process {
    std::vector<std::string> arguments;
    std::string directory;                 // empty: this process's own
    std::vector<std::string> environment;  // NAME=value to set
    std::vector<std::string> unset;        // names to remove
};

// Runs the process with its output dropped and answers its wall time in seconds, or nothing when it
// does not exit with 0.
std::optional<double> TimeProcess(const Process& process) {
    std::fflush(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (!process.directory.empty() && chdir(process.directory.c_str()) != 0) _exit(127);
        for (const std::string& name : process.unset) unsetenv(name.c_str());
        for (const std::string& setting : process.environment) putenv(const_cast<char*>(setting.c_str()));
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& argument : process.arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    const bool ok =
        child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) return std::nullopt;
    return seconds;
}

// A fresh write directory for one cold summary: no result file, no locks, and the machine's suite
// files when its profile has them.
std::string FreshDirectory(const std::string& machine) {
    char pattern[] = "/tmp/tervox-bench-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return "";
    const fs::path suite = fs::path(machine) / "suite";
    std::error_code ignored;
    if (!machine.empty() && fs::is_directory(suite, ignored)) {
        for (const auto& entry : fs::directory_iterator(suite, ignored))
            fs::copy_file(entry.path(), fs::path(made) / entry.path().filename(), ignored);
    }
    return made;
}

struct Pair {
    const char* name;
    std::string machine;  // the profile, or empty for this machine
    const char* tool_name;
    std::vector<std::string> tool;
    std::vector<double> ours;
    std::vector<double> lspci;
    bool failed = false;
};

void RunRound(const std::string& helper, Pair& pair, bool counted) {
    const std::string directory = FreshDirectory(pair.machine);
    if (directory.empty()) {
        pair.failed = true;
        return;
    }
    Process summary{{helper},
                    directory,
                    {"PELMORAWRITEDIR=" + directory, "TERVOX_LOCKDIR=" + directory},
                    {"TERVOX_MACHINE"}};
    if (!pair.machine.empty()) summary.environment.push_back("TERVOX_MACHINE=" + pair.machine);
    const std::optional<double> ours = TimeProcess(summary);
    const std::optional<double> lspci = TimeProcess(Process{pair.tool, "", {}, {}});
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    if (!ours || !lspci) {
        if (!ours) std::fprintf(stderr, "%s: the summary process failed\n", pair.name);
        if (!lspci)
            std::fprintf(stderr, "%s: %s failed (is pciutils installed?)\n", pair.name, pair.tool_name);
        pair.failed = true;
        return;
    }
    if (!counted) return;
    pair.ours.push_back(*ours);
    pair.lspci.push_back(*lspci);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

int RoundsOf(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
            const int rounds = std::atoi(argv[i] + 9);
            if (rounds > 0) return rounds;
        }
    }
    return kDefaultRounds;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = RoundsOf(argc, argv);
    const std::string helper = OwnDirectory() + "/pcisummary_once";
    std::vector<Pair> pairs;
    pairs.push_back(Pair{"sample server",
                         kSampleServer,
                         "lspci -vvv -F",
                         {"lspci", "-vvv", "-F", kSampleServer + "/pci.lspci"},
                         {},
                         {}});
    pairs.push_back(Pair{"this machine", "", "lspci -vvv", {"lspci", "-vvv"}, {}, {}});

    // The first round fills the caches and is not counted.
    for (int round = 0; round <= rounds; ++round) {
        for (Pair& pair : pairs) {
            if (!pair.failed) RunRound(helper, pair, round > 0);
        }
    }
    int status = 0;
    for (const Pair& pair : pairs) {
        if (pair.failed || pair.ours.empty()) {
            std::printf("%s: not measured\n", pair.name);
            status = 1;
            continue;
        }
        const double ours = Median(pair.ours);
        const double lspci = Median(pair.lspci);
        std::printf("%s: cold PCI summary %.1f ms, %s %.1f ms (medians of %zu interleaved rounds)\n",
                    pair.name, ours * 1e3, pair.tool_name, lspci * 1e3, pair.ours.size());
        std::printf("%s ratio: %.2f\n", pair.name, ours / lspci);
    }
    return status;
}
