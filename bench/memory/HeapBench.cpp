// A heap of small linked objects (200 MB by default): how long the longest
// incremental mark step takes, how long collections take in total, and the
// peak resident memory relative to the live data. The peer figure is the
// same list built with malloc, measured in a child process of the same run.
//
// Usage: korvex_memory_heap_bench [megabytes]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "memory/Collector.h"
#include "memory/GCMember.h"
#include "memory/RootRegion.h"

namespace korvex {
namespace {

// 64 bytes: a link and some payload, like a small script object.
struct Node {
    GCMember<Node> next;
    uint64_t payload[7];
};
static_assert(sizeof(Node) == 64);

struct PlainNode {
    PlainNode* next;
    uint64_t payload[7];
};

double seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peakResidentKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long mallocPeerPeakKb(size_t count)
{
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    pid_t child = fork();
    if (child == 0) {
        PlainNode* head = nullptr;
        for (size_t i = 0; i < count; ++i) {
            auto* n = static_cast<PlainNode*>(std::malloc(sizeof(PlainNode)));
            n->next = head;
            n->payload[0] = i;
            head = n;
        }
        long kb = peakResidentKb();
        ssize_t written = write(fds[1], &kb, sizeof kb);
        _exit(written == sizeof kb ? 0 : 1);
    }
    long kb = -1;
    if (read(fds[0], &kb, sizeof kb) != sizeof kb) {
        kb = -1;
    }
    waitpid(child, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
    return kb;
}

int run(size_t megabytes)
{
    size_t count = megabytes * 1024 * 1024 / sizeof(Node);
    long peerKb = mallocPeerPeakKb(count);
    long baselineKb = peakResidentKb();

    PageHeap heap;
    ExplicitAllocator explicitAllocator(heap);
    Collector gc(heap, explicitAllocator);
    Node* head = nullptr;
    RootRegion root(gc, &head, sizeof head);

    // Build the list: the allocation policy runs incremental collections as
    // the heap grows.
    double buildStart = seconds();
    for (size_t i = 0; i < count; ++i) {
        Node* n = gc.alloc<Node>(kAllocPointers);
        if (!n) {
            std::fprintf(stderr, "out of memory after %zu nodes\n", i);
            return 1;
        }
        n->next = head;
        n->payload[0] = i;
        head = n;
    }
    double buildTime = seconds() - buildStart;
    Collector::Timings during = gc.timings();
    size_t sweepsDuring = gc.sweepCount();

    // One more collection of the whole live heap, driven the way allocation
    // drives it: a mark step, then the program runs for the 10 ms interval.
    double collectStart = seconds();
    double marking = 0;
    size_t steps = 0;
    gc.startIncrementalCollection();
    while (gc.isMarking()) {
        double t = seconds();
        gc.markStep();
        marking += seconds() - t;
        ++steps;
    }
    double collectTime = seconds() - collectStart;
    const Collector::Timings& after = gc.timings();

    // Check the list is intact.
    size_t seen = 0;
    for (Node* n = head; n; n = n->next) {
        if (n->payload[0] != count - 1 - seen) {
            std::fprintf(stderr, "corrupted node %zu\n", seen);
            return 1;
        }
        ++seen;
    }
    long peakKb = peakResidentKb() - baselineKb;
    double liveKb = static_cast<double>(count * sizeof(Node)) / 1024.0;

    std::printf("live data                     %.1f MB in %zu nodes of %zu bytes\n", liveKb / 1024.0, count,
                sizeof(Node));
    std::printf("build                         %.3f s, %zu collections during the build\n", buildTime,
                sweepsDuring);
    std::printf("longest mark step (build)     %.3f ms\n", during.longestMarkStep * 1000.0);
    std::printf("longest mark step (overall)   %.3f ms\n", after.longestMarkStep * 1000.0);
    std::printf("full heap collection          %.3f s total, %.3f s marking in %zu steps\n", collectTime,
                marking, steps);
    std::printf("longest final pause (sweep)   %.3f ms\n", after.longestFinish * 1000.0);
    std::printf("all collection time           %.3f s marking + %.3f s finishing\n", after.totalMarking,
                after.totalFinishing);
    std::printf("peak resident / live data     %.2f (peak %ld KB over start)\n",
                static_cast<double>(peakKb) / liveKb, peakKb);
    if (peerKb > 0) {
        std::printf("peak resident vs malloc peer  %.2f (malloc list peak %ld KB)\n",
                    static_cast<double>(peakResidentKb()) / static_cast<double>(peerKb), peerKb);
    }
    return seen == count ? 0 : 1;
}

} // namespace
} // namespace korvex

int main(int argc, char** argv)
{
    size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    return korvex::run(megabytes ? megabytes : 200);
}
