/*
 * Changes a random object graph while the collector works in very small steps, and checks that
 * what the roots reach stays intact. Mutations create, link, drop and free nodes; after each batch
 * a walk from the roots recomputes the checksums and looks up weak references. The links mix
 * counted, uncounted and tagged references, so counting and tracing must agree on what is alive.
 * The test calls for no collection until the end: the policy settings make the mutations
 * themselves drive it. The generator has a fixed seed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "memory/GCMember.h"
#include "memory/RCMember.h"
#include "memory/RootRegion.h"
#include "memory/TaggedMember.h"
#include "memory/WeakRef.h"
#include "tests/memory/MemoryTestSupport.h"

namespace korvex {
namespace {

// Each node's checksum covers its own identity and payload, so a node that
// was reclaimed and reused (or zeroed) no longer matches.
struct GraphNode : RCObject {
    uint64_t id = 0;
    uint64_t checksum = 0;
    RCMember<GraphNode> left;
    GCMember<char> buffer;  // uncounted, non-pointer storage
    RCMember<GraphNode> right;
    TaggedMember other;     // a counted tagged reference (object tag)
    uint32_t bufferSize = 0;

    // The id seeds the hash, so equal bytes in two nodes give different sums, and multiplying
    // after each xor makes the byte order count. The cast to unsigned char keeps bytes above 127
    // from being sign-extended.
    static uint64_t sum(uint64_t id, const char* data, uint32_t size)
    {
        uint64_t h = id * 0x9E3779B97F4A7C15ull;
        for (uint32_t i = 0; i < size; ++i) {
            h = (h ^ static_cast<unsigned char>(data[i])) * 0x100000001B3ull;
        }
        return h;
    }
    bool valid() const { return checksum == sum(id, buffer.get(), bufferSize); }
};

class GraphStress {
public:
    static constexpr size_t kRoots = 64;

    explicit GraphStress(Collector& gc)
        : gc_(gc), root_(gc, roots_, sizeof roots_), weakRoot_(gc, weaks_, sizeof weaks_)
    {
    }

    GraphNode* make()
    {
        auto* n = gc_.alloc<GraphNode>(kAllocPointers);
        if (!n) {
            return nullptr;
        }
        // Ids start at 1 and are not reused, so a new node in an old node's memory can be told
        // apart by its id.
        n->id = ++nextId_;
        // One size in eight is drawn from 1 to 6000 bytes, the others from 1 to 120; the + 1 rules
        // out an empty buffer.
        uint32_t size = static_cast<uint32_t>(rng_() % (rng_() % 8 == 0 ? 6000 : 120)) + 1;
        // This allocation may start collector work while n is held by nothing but this frame,
        // which must be enough to keep it.
        char* data = static_cast<char*>(gc_.allocate(size, kAllocNone));
        for (uint32_t i = 0; i < size; ++i) {
            data[i] = static_cast<char>(rng_());
        }
        n->buffer = data;
        n->bufferSize = size;
        n->checksum = GraphNode::sum(n->id, data, size);
        return n;
    }

    // Walks the reachable graph from the roots and checks every node.
    size_t verify()
    {
        // Counts visits, not distinct nodes: a node reached along two paths counts twice.
        size_t visited = 0;
        for (GraphNode* r : roots_) {
            visited += verifyFrom(r, 0);
        }
        // A WeakRef that still answers must answer with the object it was
        // made for, never with a reclaimed or reused one.
        for (size_t i = 0; i < kWeaks; ++i) {
            if (weaks_[i]) {
                auto* target = weaks_[i]->get<GraphNode>();
                if (target) {
                    EXPECT_EQ(target->id, weakIds_[i]);
                    EXPECT_TRUE(target->valid());
                }
            }
        }
        return visited;
    }

    // Applies one random change. Cases that need a node do nothing when the chosen slot is still
    // empty.
    void mutate()
    {
        size_t slot = rng_() % kRoots;
        switch (rng_() % 7) {
        case 0:
            roots_[slot] = make();
            break;
        case 1:
            if (GraphNode* r = roots_[slot]) {
                GraphNode* n = make();
                // The old subgraph gets its second reference before the first is dropped by the
                // next line, so its count goes 1, 2, 1 and does not touch zero.
                n->left = r->left.get();
                r->left = n;
            }
            break;
        case 2:
            if (GraphNode* r = roots_[slot]) {
                // The other root may be r itself or lead back to it. Such a cycle of counted
                // references cannot fall to zero, so tracing has to reclaim it.
                r->right = roots_[rng_() % kRoots];
            }
            break;
        case 3:
            if (GraphNode* r = roots_[slot]) {
                GraphNode* target = roots_[rng_() % kRoots];
                // Tag 1 marks an object reference. Without a target the field gets the plain value
                // 4, which the walk skips by its tag and which releases the previous target.
                r->other = target ? reinterpret_cast<uintptr_t>(target) | 1 : uintptr_t{4};
            }
            break;
        case 4:
            if (GraphNode* r = roots_[slot]) {
                size_t w = rng_() % kWeaks;
                weaks_[w] = gc_.weakRef(r);
                // Remembers the id beside the weak reference, so verify() can tell the original
                // target from a later object in the same memory.
                weakIds_[w] = r->id;
            }
            break;
        case 5: {
            // Created and freed at once, often while a collection is marking.
            GraphNode* scratch = make();
            gc_.free(scratch);
            break;
        }
        default:
            if (GraphNode* r = roots_[slot]) {
                r->left = nullptr; // drops a subgraph
            }
            break;
        }
    }

private:
    size_t verifyFrom(GraphNode* n, int depth)
    {
        size_t count = 0;
        // The depth limit ends the walk on cycles and long chains. Right links are followed from
        // depths 0 and 1, starting at 100 and 101, where no further branching happens. One root
        // thus costs at most 200 + 100 + 99 = 399 visits.
        while (n && depth < 200) {
            EXPECT_TRUE(gc_.findObject(n) == n) << "reachable node reclaimed";
            EXPECT_TRUE(n->valid()) << "node " << n->id << " corrupted";
            // The links of a corrupted node cannot be followed, so the walk stops here.
            if (!n->valid()) {
                return count;
            }
            ++count;
            // Accepts object tags with an address above the tag bits; the mask then strips the tag
            // to get the pointer.
            if (uintptr_t other = n->other.raw(); (other & 7) == 1 && other > 7) {
                EXPECT_TRUE(reinterpret_cast<GraphNode*>(other & ~uintptr_t{7})->valid());
            }
            if (n->right && depth < 2) {
                count += verifyFrom(n->right, depth + 100);
            }
            n = n->left;
            ++depth;
        }
        return count;
    }

    static constexpr size_t kWeaks = 32;

    Collector& gc_;
    // Declared before its root region, so the array is nulled before the collector can scan it.
    // The weak array and its region follow the same order.
    GraphNode* roots_[kRoots] = {};
    RootRegion root_;
    WeakRef* weaks_[kWeaks] = {};
    uint64_t weakIds_[kWeaks] = {};
    RootRegion weakRoot_;
    std::mt19937_64 rng_{12345};
    uint64_t nextId_ = 0;
};

TEST(MemoryStressTest, ReachableGraphSurvivesManyIncrementalCollections)
{
    test::HeapStack heaps;
    Collector& gc = heaps.gc;
    gc.policy().minHeapPages = 64;
    gc.policy().timeTriggerSeconds = 0;
    gc.policy().markIntervalSeconds = 0;
    gc.policy().markSliceSeconds = 0; // every step stops after 100 objects
    GraphStress graph(gc);
    // Whichever comes first ends the loop, 300 rounds (600,000 mutations) or four seconds, so a
    // slow build still finishes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    size_t rounds = 0;
    while (rounds < 300 && std::chrono::steady_clock::now() < deadline) {
        for (int i = 0; i < 2000; ++i) {
            graph.mutate();
        }
        graph.verify();
        // A broken node would be reported again in each later round, so the first failure ends the
        // loop.
        if (::testing::Test::HasFailure()) {
            break;
        }
        ++rounds;
    }
    EXPECT_GT(gc.sweepCount(), 3u) << "the policy must have collected repeatedly";
    EXPECT_GT(gc.markStepCount(), gc.sweepCount()) << "marking ran in several steps";
    // Overwrites stale addresses left on the stack, so the final collection depends less on
    // accidental pins and more on the registered roots.
    test::clobberStack();
    gc.collect();
    graph.verify();
}

} // namespace
} // namespace korvex
