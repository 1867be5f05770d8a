// Reading, pairing and row building of 100,000 report pairs from files.
//
//   build/bench/report_parse_bench
//
// prints pairs per second (Google Benchmark's items_per_second), then runs one
// pass of itself under callgrind (when valgrind is installed) and prints the
// instructions per pair of that pass alone.
#include "loader/core/CReportParser.h"
#include "tools/reportfile/RealisticReports.h"

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
// These constants size the generated data: 100 objects times 1000 reports gives the 100,000 pairs
// that each full pass must find, spread over 10 files.
constexpr int Objects = 100;
constexpr int ReportsPerObject = 1000;
constexpr int Files = 10;
constexpr long long Pairs = static_cast<long long>(Objects) * ReportsPerObject;

// These are the paths a pass reads. main fills the list before any benchmark or counted pass runs.
std::vector<std::string> files;

// One pass over every file as the watcher does it; returns the pairs found.
long long ReadAll(CReportParser& parser)
{
    long long pairs = 0;
    for (const auto& path : files) {
        // The three lists are cleared before each file, so the Entries count taken after pairing
        // belongs to that file alone.
        parser.Records.RemoveAll();
        parser.Entries.RemoveAll();
        parser.Extras.RemoveAll();
        // A file counts only when both reading and pairing return 1. A failed file adds nothing,
        // and the total then falls short of Pairs.
        if (parser.ReadReportFile(path) == 1 && parser.PairRecords() == 1)
            pairs += parser.Entries.GetCount();
    }
    return pairs;
}

// Times read, pair and row building together. One parser is reused for every iteration.
void BM_ReadPairBuild(benchmark::State& state)
{
    CReportParser parser;
    for (auto _ : state) {
        long long pairs = ReadAll(parser);
        // A short count marks the run as failed rather than reporting a rate for incomplete work.
        if (pairs != Pairs)
            state.SkipWithError("wrong number of pairs");
        benchmark::DoNotOptimize(parser.Entries);
    }
    // Items are iterations times 100,000, so items_per_second reads as pairs per second.
    state.SetItemsProcessed(state.iterations() * Pairs);
}
BENCHMARK(BM_ReadPairBuild)->Unit(benchmark::kMillisecond);

// Times reading alone. Only Records is cleared, yet items are still counted as Pairs so its rate
// compares with the full pass.
void BM_ReadOnly(benchmark::State& state)
{
    CReportParser parser;
    for (auto _ : state) {
        for (const auto& path : files) {
            parser.Records.RemoveAll();
            parser.ReadReportFile(path);
        }
        benchmark::DoNotOptimize(parser.Records);
    }
    state.SetItemsProcessed(state.iterations() * Pairs);
}
BENCHMARK(BM_ReadOnly)->Unit(benchmark::kMillisecond);

// Lists every entry of the folder, sorted so each pass reads the files in the same order.
// Non-report files are filtered by the caller.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        found.push_back(e.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

// The child under callgrind: one pass, counted alone.
int CountedPass()
{
    CReportParser parser;
    // Callgrind starts with collection off, so only what lies between the two toggles is counted,
    // not the parser's construction or program start.
    CALLGRIND_TOGGLE_COLLECT;
    long long pairs = ReadAll(parser);
    CALLGRIND_TOGGLE_COLLECT;
    // A wrong pair count exits with 1, which the parent sees as a failed callgrind run.
    return pairs == Pairs ? 0 : 1;
}

void PrintInstructionsPerPair(const char* self, const std::string& folder)
{
    // Valgrind's presence is checked by running it with --version and looking at the exit status.
    if (std::system("valgrind --version >/dev/null 2>&1") != 0) {
        std::printf("valgrind not found: no instruction count\n");
        return;
    }
    const std::string out = folder + "/callgrind.out";
    // The program reruns itself in --counted-pass mode under callgrind on the same folder, with
    // all of its output discarded.
    const std::string command = "valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file=" + out + " " +
                                self + " --counted-pass " + folder + " >/dev/null 2>&1";
    std::ifstream in;
    // The comma operator opens the output file and then tests the stream, so a missing file takes
    // the same failure path as a failed command.
    if (std::system(command.c_str()) != 0 || (in.open(out), !in)) {
        std::printf("callgrind run failed: no instruction count\n");
        return;
    }
    std::string line;
    while (std::getline(in, line)) {
        // The number after the colon of the first totals or summary line is divided by Pairs;
        // 2,000,000,000 instructions gives 20000 per pair.
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0) {
            const double instructions = std::strtod(line.c_str() + line.find(':') + 1, nullptr);
            std::printf("instructions per pair (callgrind, read + pair + rows): %.0f\n", instructions / Pairs);
            return;
        }
    }
    std::printf("callgrind output without totals\n");
}
}

int main(int argc, char** argv)
{
    // Child mode keeps only .dat files, because the folder also holds callgrind.out.
    if (argc == 3 && std::string(argv[1]) == "--counted-pass") {
        files = FilesIn(argv[2]);
        std::erase_if(files, [](const std::string& p) { return !p.ends_with(".dat"); });
        return CountedPass();
    }

    // mkdtemp replaces the XXXXXX with a unique suffix, so runs do not share files.
    char tmpl[] = "/tmp/kvt-report-bench-XXXXXX";
    const std::string folder = mkdtemp(tmpl);
    ReportFilesPlan plan;
    plan.Folder = folder;
    plan.Objects = Objects;
    plan.ReportsPerObject = ReportsPerObject;
    plan.Files = Files;
    files = WriteReportFiles(plan);
    std::printf("%lld report pairs of %d objects in %d files\n", Pairs, Objects, Files);

    // Initialize takes the benchmark's own flags out of argc and argv before the benchmarks run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // argv[0] lets the program rerun itself. The folder, callgrind.out included, is removed only
    // after that.
    PrintInstructionsPerPair(argv[0], folder);
    std::filesystem::remove_all(folder);
    return 0;
}
