// parse_manifest on a ~1 MiB extension manifest against nlohmann::json's
// parse of the same text, in one run; prints how many times faster ours is.
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "velkor/extensions/manifest.hpp"

namespace {

// A large but ordinary manifest: many content scripts with site lists, many
// native files and tabs, pretty-printed like a producer writes it.
std::string make_manifest() {
    // Each list item after the first is preceded by ",\n" (the k ? ... : "" test), so no array
    // gets a trailing comma.
    std::string t = "{\n  \"id\": \"com.example.big\",\n  \"name\": \"Big \\u00e9xtension\",\n"
                    "  \"version\": \"1.2.3\",\n  \"protocol\": 1,\n  \"minAppVersion\": \"2.0.0\",\n"
                    "  \"background\": {\"kind\": \"native\", \"entry\": \"bin/big\", \"target\": \"darwin-aarch64\",\n"
                    "    \"elevation\": \"required\", \"pageCommands\": [\"open\", \"close\", \"sync\"]},\n"
                    "  \"workspace\": {\"icon\": \"icon.png\", \"page\": \"page.html\", \"tabs\": [\n";
    // 400 tab objects in the workspace.
    for (int k = 0; k < 400; ++k)
        t += std::string(k ? ",\n" : "") + "    {\"id\": \"tab" + std::to_string(k) + "\", \"title\": \"Tab " +
             std::to_string(k) + "\", \"titleEn\": \"Tab number " + std::to_string(k) + "\"}";
    t += "\n  ]},\n  \"content\": [\n";
    // 2500 content entries, each with 4 match patterns; allFrames alternates by the parity of k.
    for (int k = 0; k < 2500; ++k) {
        t += std::string(k ? ",\n" : "") + "    {\n      \"matches\": [";
        for (int m = 0; m < 4; ++m)
            t += std::string(m ? ", " : "") + "\"https://site" + std::to_string(k) + ".example.com/path/" +
                 std::to_string(m) + "/*\"";
        t += "],\n      \"script\": \"scripts/content_" + std::to_string(k) +
             ".js\",\n      \"runAt\": \"documentStart\",\n      \"allFrames\": " + (k % 2 ? "true" : "false") +
             ",\n      \"world\": \"isolated\",\n      \"siteResponses\": [\"reply" + std::to_string(k) + "\"]\n    }";
    }
    t += "\n  ],\n  \"nativeFiles\": [\n";
    // 3000 native file paths.
    for (int k = 0; k < 3000; ++k)
        t += std::string(k ? ",\n" : "") + "    \"lib/native/module_" + std::to_string(k) + ".dylib\"";
    t += "\n  ],\n  \"dataVersion\": 12,\n  \"reportsWork\": true\n}\n";
    return t;
}

// Built once on first call; main prints the size before any benchmark runs, so the generation cost
// is outside every timed loop.
const std::string& manifest() {
    static const std::string text = make_manifest();
    return text;
}

void BM_parse_manifest(benchmark::State& state) {
    for (auto _ : state) {
        auto m = velkor::extensions::parse_manifest(manifest());
        // A parse failure marks the run as errored with the parser's own message.
        if (!m) state.SkipWithError(m.error().c_str());
        benchmark::DoNotOptimize(m);
    }
    // Iterations times text size lets the output show throughput next to time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest().size()));
}
BENCHMARK(BM_parse_manifest)->Unit(benchmark::kMillisecond);

void BM_nlohmann_parse(benchmark::State& state) {
    for (auto _ : state) {
        auto j = nlohmann::json::parse(manifest());
        benchmark::DoNotOptimize(j);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifest().size()));
}
BENCHMARK(BM_nlohmann_parse)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::pair<double, double>> times;  // real, CPU
    // Keeps plain iteration runs and median aggregates; when both are reported for one name, the
    // later report replaces the earlier.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times[run.run_name.function_name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        // The console still prints every run as usual.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("manifest: %zu bytes\n", manifest().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // operator[] yields a zero pair for a benchmark that did not run, for example one left out by
    // a filter.
    const auto ours = reporter.times["BM_parse_manifest"];
    const auto peer = reporter.times["BM_nlohmann_parse"];
    // A zero time of ours would divide by zero; for example, a peer time of 30 ms against ours of
    // 10 ms prints 3.00x.
    if (ours.first > 0 && ours.second > 0)
        std::printf("parse_manifest is %.2fx as fast as nlohmann::json::parse (real time; CPU time %.2fx)\n",
                    peer.first / ours.first, peer.second / ours.second);
    benchmark::Shutdown();
    return 0;
}
