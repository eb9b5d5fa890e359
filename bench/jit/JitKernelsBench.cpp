// Typed kernels in the intermediate form, written the way the generator
// writes methods: locals live in a frame area and are stored at the end of a
// block and loaded at the start of the next, and loops test at the bottom.
//
//   BM_<Kernel>_Jit        the compiled kernel (with CSE)
//   BM_<Kernel>_Evaluator  the reference evaluator running the same buffer
//   BM_<Kernel>_Native     the same kernel in C++ from the host compiler
//   BM_Compile_<Kernel>    writing the kernel through the filters and
//                          assembling it
#include <benchmark/benchmark.h>

#include <cstring>

#include "jit/LirEvaluator.h"
#include "jit/LirPipeline.h"
#include "jit/X64Assembler.h"

namespace korvex {
namespace {

using Op = LirOpcode;

constexpr int32_t kIterations = 100000;

int32_t mix3(int32_t a, int32_t b, int32_t c) { return a * 3 + (b ^ c); }
const SupportCallInfo kMix3{reinterpret_cast<const void*>(&mix3),
                            makeSignature(ArgKind::Word, {ArgKind::Word, ArgKind::Word, ArgKind::Word}), false,
                            CallConvention::SystemV, "mix3"};

// acc = acc * 31 + (i ^ (i >> 3)) for i below n.
void writeIntKernel(LirWriter* w) {
  LirIns* n = w->insParam(Op::PARAM, 0, 0);
  LirIns* frame = w->insAlloc(16);
  w->insStore(Op::STORE, w->insImm(0), frame, 0);  // acc
  w->insStore(Op::STORE, w->insImm(0), frame, 4);  // i
  LirIns* head = w->insLabel();
  LirIns* acc = w->insLoad(Op::LOAD, frame, 0);
  LirIns* i = w->insLoad(Op::LOAD, frame, 4);
  LirIns* term = w->ins2(Op::XOR, i, w->ins2(Op::SAR, i, w->insImm(3)));
  w->insStore(Op::STORE, w->ins2(Op::ADD, w->ins2(Op::MUL, acc, w->insImm(31)), term), frame, 0);
  LirIns* next = w->ins2(Op::ADD, i, w->insImm(1));
  w->insStore(Op::STORE, next, frame, 4);
  w->insBranch(Op::JUMP_IF_TRUE, w->ins2(Op::LT, next, n), head);
  w->insLabel();
  w->ins1(Op::RET, w->insLoad(Op::LOAD, frame, 0));
}

int32_t nativeIntKernel(int32_t n) {
  uint32_t acc = 0;
  for (int32_t i = 0; i < n; i++) acc = acc * 31 + static_cast<uint32_t>(i ^ (i >> 3));
  return static_cast<int32_t>(acc);
}

// x = x * 0.999 + i * 0.001 for i below n, the counter an int.
void writeDoubleKernel(LirWriter* w) {
  LirIns* n = w->insParam(Op::PARAM, 0, 0);
  LirIns* frame = w->insAlloc(16);
  w->insStore(Op::STORE64, w->insImmD(1.0), frame, 0);
  w->insStore(Op::STORE, w->insImm(0), frame, 8);
  LirIns* head = w->insLabel();
  LirIns* x = w->insLoad(Op::LOAD64, frame, 0);
  LirIns* i = w->insLoad(Op::LOAD, frame, 8);
  LirIns* scaled = w->ins2(Op::DMUL, w->ins1(Op::INT_TO_DOUBLE, i), w->insImmD(0.001));
  w->insStore(Op::STORE64, w->ins2(Op::DADD, w->ins2(Op::DMUL, x, w->insImmD(0.999)), scaled), frame, 0);
  LirIns* next = w->ins2(Op::ADD, i, w->insImm(1));
  w->insStore(Op::STORE, next, frame, 8);
  w->insBranch(Op::JUMP_IF_TRUE, w->ins2(Op::LT, next, n), head);
  w->insLabel();
  w->ins1(Op::DRET, w->insLoad(Op::LOAD64, frame, 0));
}

double nativeDoubleKernel(int32_t n) {
  double x = 1.0;
  for (int32_t i = 0; i < n; i++) x = x * 0.999 + i * 0.001;
  return x;
}

// acc = mix3(acc, i, 7) for i below n: one support call per iteration.
void writeCallKernel(LirWriter* w) {
  LirIns* n = w->insParam(Op::PARAM, 0, 0);
  LirIns* frame = w->insAlloc(16);
  w->insStore(Op::STORE, w->insImm(1), frame, 0);
  w->insStore(Op::STORE, w->insImm(0), frame, 4);
  LirIns* head = w->insLabel();
  LirIns* i = w->insLoad(Op::LOAD, frame, 4);
  LirIns* args[] = {w->insLoad(Op::LOAD, frame, 0), i, w->insImm(7)};
  w->insStore(Op::STORE, w->insCall(&kMix3, args), frame, 0);
  LirIns* next = w->ins2(Op::ADD, i, w->insImm(1));
  w->insStore(Op::STORE, next, frame, 4);
  w->insBranch(Op::JUMP_IF_TRUE, w->ins2(Op::LT, next, n), head);
  w->insLabel();
  w->ins1(Op::RET, w->insLoad(Op::LOAD, frame, 0));
}

int32_t nativeCallKernel(int32_t n) {
  int32_t acc = 1;
  auto* volatile fn = &mix3;  // a real call, as in the compiled kernel
  for (int32_t i = 0; i < n; i++) acc = fn(acc, i, 7);
  return acc;
}

// A kernel compiled once for the whole run.
struct Kernel {
  explicit Kernel(void (*write)(LirWriter*)) {
    LirPipeline pipe(buffer, true);
    write(pipe.writer());
    X64Assembler assembler(code);
    if (assembler.assemble(buffer, compiled) != AssembleStatus::Ok) compiled.entry = nullptr;
  }
  LirBuffer buffer;
  MmapCodeAllocator code;
  CompiledCode compiled;
};

Kernel& intKernel() {
  static Kernel k(writeIntKernel);
  return k;
}
Kernel& doubleKernel() {
  static Kernel k(writeDoubleKernel);
  return k;
}
Kernel& callKernel() {
  static Kernel k(writeCallKernel);
  return k;
}

uint64_t callHandler(const LirIns*, const uint64_t* a, unsigned) {
  return static_cast<uint32_t>(mix3(static_cast<int32_t>(a[0]), static_cast<int32_t>(a[1]), static_cast<int32_t>(a[2])));
}

template <typename R>
void runJit(benchmark::State& state, Kernel& k, R (*native)(int32_t)) {
  auto* fn = k.compiled.as<R(int32_t)>();
  if (!fn || fn(kIterations) != native(kIterations)) {
    state.SkipWithError("compiled kernel missing or wrong");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(fn(kIterations));
  state.SetItemsProcessed(state.iterations() * kIterations);
}

void runEvaluator(benchmark::State& state, Kernel& k) {
  LirEvaluator eval(k.buffer);
  eval.setCallHandler(callHandler);
  for (auto _ : state) benchmark::DoNotOptimize(eval.run({kIterations}, {}, ~uint64_t{0}).bits);
  state.SetItemsProcessed(state.iterations() * kIterations);
}

template <typename R>
void runNative(benchmark::State& state, R (*native)(int32_t)) {
  for (auto _ : state) {
    int32_t n = kIterations;
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(native(n));
  }
  state.SetItemsProcessed(state.iterations() * kIterations);
}

void BM_IntKernel_Jit(benchmark::State& s) { runJit(s, intKernel(), nativeIntKernel); }
void BM_IntKernel_Evaluator(benchmark::State& s) { runEvaluator(s, intKernel()); }
void BM_IntKernel_Native(benchmark::State& s) { runNative(s, nativeIntKernel); }
void BM_DoubleKernel_Jit(benchmark::State& s) { runJit(s, doubleKernel(), nativeDoubleKernel); }
void BM_DoubleKernel_Evaluator(benchmark::State& s) { runEvaluator(s, doubleKernel()); }
void BM_DoubleKernel_Native(benchmark::State& s) { runNative(s, nativeDoubleKernel); }
void BM_CallKernel_Jit(benchmark::State& s) { runJit(s, callKernel(), nativeCallKernel); }
void BM_CallKernel_Evaluator(benchmark::State& s) { runEvaluator(s, callKernel()); }
void BM_CallKernel_Native(benchmark::State& s) { runNative(s, nativeCallKernel); }

BENCHMARK(BM_IntKernel_Jit);
BENCHMARK(BM_IntKernel_Evaluator);
BENCHMARK(BM_IntKernel_Native);
BENCHMARK(BM_DoubleKernel_Jit);
BENCHMARK(BM_DoubleKernel_Evaluator);
BENCHMARK(BM_DoubleKernel_Native);
BENCHMARK(BM_CallKernel_Jit);
BENCHMARK(BM_CallKernel_Evaluator);
BENCHMARK(BM_CallKernel_Native);

// Writing a kernel through the filters and assembling it, repeated `copies`
// times in one method so that the cost per instruction shows.
void BM_Compile(benchmark::State& state) {
  MmapCodeAllocator code;
  size_t instructions = 0;
  for (auto _ : state) {
    LirBuffer buffer;
    {
      LirPipeline pipe(buffer, state.range(0) != 0);
      LirWriter* w = pipe.writer();
      LirIns* n = w->insParam(Op::PARAM, 0, 0);
      LirIns* frame = w->insAlloc(64);
      for (int copy = 0; copy < 50; copy++) {
        LirIns* a = w->insLoad(Op::LOAD, frame, 4 * (copy % 8));
        LirIns* b = w->ins2(Op::MUL, w->ins2(Op::ADD, a, n), w->insImm(copy + 3));
        LirIns* c = w->insBranch(Op::JUMP_IF_FALSE, w->ins2(Op::LT, b, n), nullptr);
        w->insStore(Op::STORE, w->ins2(Op::XOR, b, a), frame, 4 * ((copy + 1) % 8));
        LirWriter::setTarget(c, w->insLabel());
        LirIns* d = w->ins2(Op::DADD, w->ins1(Op::INT_TO_DOUBLE, b), w->insImmD(0.5));
        w->insStore(Op::STORE64, d, frame, 32 + 8 * (copy % 4));
      }
      w->ins1(Op::RET, w->insLoad(Op::LOAD, frame, 0));
    }
    X64Assembler assembler(code);
    CompiledCode out;
    if (assembler.assemble(buffer, out) != AssembleStatus::Ok) {
      state.SkipWithError("assembly failed");
      return;
    }
    instructions += buffer.size();
    X64Assembler::release(code, out);
  }
  state.SetItemsProcessed(static_cast<int64_t>(instructions));
}
BENCHMARK(BM_Compile)->Arg(0)->Arg(1)->ArgName("cse");

}  // namespace
}  // namespace korvex
