// The cold PCI summary of the sample server against lspci -vvv -F on the same configuration space,
// each a whole process: ours loads the library, scans every bus through the simulated kernel access
// driver, reads the device tree, the SMBIOS table and the board and vendor lists, and writes the
// result file in a fresh directory; lspci decodes the capture verbosely. The ratio of the two is
// printed after the runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kMachine = std::string(TERVOX_SOURCE_DIR) + "/samples/machines/rack-server";

std::string OwnDirectory() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string text(path, static_cast<size_t>(length));
    return text.substr(0, text.rfind('/'));
}

// Runs the program in the directory with the environment added, its output dropped; true when it
// exits with 0.
bool RunProcess(const std::vector<std::string>& arguments, const std::string& directory,
                const std::vector<std::string>& environment) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
        for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Seconds {
    double total = 0;
    int64_t runs = 0;
    double Mean() const { return runs > 0 ? total / static_cast<double>(runs) : 0; }
};
Seconds ours, lspci;

void BM_ColdPciSummaryProcess(benchmark::State& state) {
    const std::string helper = OwnDirectory() + "/pcisummary_once";
    for (auto _ : state) {
        state.PauseTiming();
        char pattern[] = "/tmp/tervox-bench-XXXXXX";
        const std::string directory = mkdtemp(pattern);
        RunProcess({"sh", "-c", "cp \"$0\"/suite/* .", kMachine}, directory, {});
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (!RunProcess({helper}, directory,
                        {"TERVOX_MACHINE=" + kMachine, "PELMORAWRITEDIR=" + directory, "TERVOX_LOCKDIR=" + directory}))
            state.SkipWithError("the summary process failed");
        ours.total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++ours.runs;
        state.PauseTiming();
        RunProcess({"rm", "-rf", directory}, "", {});
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ColdPciSummaryProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LspciVerboseProcess(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!RunProcess({"lspci", "-vvv", "-F", kMachine + "/pci.lspci"}, "", {}))
            state.SkipWithError("lspci failed (is pciutils installed?)");
        lspci.total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++lspci.runs;
    }
}
BENCHMARK(BM_LspciVerboseProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (ours.runs > 0 && lspci.runs > 0 && lspci.Mean() > 0)
        std::printf("cold PCI summary %.1f ms, lspci -vvv -F %.1f ms: %.1f times as long\n", ours.Mean() * 1e3,
                    lspci.Mean() * 1e3, ours.Mean() / lspci.Mean());
    return 0;
}
