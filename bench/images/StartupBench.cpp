// Start-up of korvex against node: the wall time and peak resident memory
// of `korvex empty.kvb` and of `node -e ""`, run alternately in one process
// so both see the same machine state. Prints the medians, the largest peak
// memory of each and the ratios korvex / node.
//
//   startup_bench [runs] [korvex] [empty.kvb] [node]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Sample {
    double ms = 0;
    long peakKb = 0;
    int status = 0;
};

Sample runOnce(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        // Output is not part of the measurement.
        if (FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
        execv(argv[0], argv.data());
        _exit(127);
    }
    Sample s;
    if (pid < 0) {
        s.status = -1;
        return s;
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    s.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    s.peakKb = usage.ru_maxrss;
    s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return s;
}

struct Summary {
    double medianMs;
    long peakKb;
    int lastStatus;
};

Summary summarise(std::vector<Sample>& samples) {
    std::vector<double> ms;
    long peak = 0;
    for (const Sample& s : samples) {
        ms.push_back(s.ms);
        peak = std::max(peak, s.peakKb);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], peak, samples.back().status};
}

} // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    std::string korvex = argc > 2 ? argv[2] : KORVEX_BINARY;
    std::string unit = argc > 3 ? argv[3] : EMPTY_UNIT;
    std::string node = argc > 4 ? argv[4] : "/usr/bin/node";
    if (runs < 1) runs = 1;

    std::vector<Sample> k, n;
    for (int i = 0; i < runs; ++i) {
        k.push_back(runOnce({korvex, unit}));
        n.push_back(runOnce({node, "-e", ""}));
    }
    Summary ks = summarise(k);
    Summary ns = summarise(n);
    std::printf("runs %d\n", runs);
    std::printf("korvex empty.kvb  median %.2f ms  peak %ld KiB  status %d\n", ks.medianMs, ks.peakKb,
                ks.lastStatus);
    std::printf("node -e \"\"        median %.2f ms  peak %ld KiB  status %d\n", ns.medianMs, ns.peakKb,
                ns.lastStatus);
    std::printf("ratio korvex/node  time %.3f  peak memory %.3f\n", ks.medianMs / ns.medianMs,
                static_cast<double>(ks.peakKb) / static_cast<double>(ns.peakKb));
    return ks.lastStatus == 0 && ns.lastStatus == 0 ? 0 : 1;
}
