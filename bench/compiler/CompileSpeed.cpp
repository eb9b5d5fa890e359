// Compile speed: kvc on generated sources of about 50k lines, from source text to unit bytes
// (lexing, parsing, code generation, unit writing). Reported as lines per second
// (items_per_second); the target is 100k lines per second or better.
//
// Two shapes: "mixed" (classes with fields, accessors and methods, loops, closures, try/catch,
// switch, object and array literals) and "flat" (long runs of simple statements in functions).
#include <benchmark/benchmark.h>

#include <string>

#include "compiler/Compiler.h"

namespace {

// Each class adds 34 lines and the package wrapper 2, so 1500 classes give 51,002 lines. lines is
// reset here and counted as text is added, not computed afterwards.
std::string mixedSource(int classes, int& lines) {
  std::string s;
  lines = 0;
  // Counts one line per call, so the text passed in must not contain a newline itself.
  auto line = [&](const std::string& text) {
    s += text;
    s += '\n';
    ++lines;
  };
  line("package bench {");
  for (int c = 0; c < classes; ++c) {
    // The class number goes into the class name, a field name and several constants, so the
    // classes are not identical text.
    std::string n = "C" + std::to_string(c);
    line("  public class " + n + " {");
    line("    private var a" + std::to_string(c) + ":int = " + std::to_string(c) + ";");
    line("    protected var name:String = \"" + n + "\";");
    line("    public static const ID:int = " + std::to_string(c) + ";");
    line("    public function " + n + "() { super(); }");
    line("    public function get value():int { return a" + std::to_string(c) + "; }");
    line("    public function set value(v:int):void { a" + std::to_string(c) + " = v; }");
    line("    public function work(list:Array, limit:int = 10):Number {");
    line("      var total:Number = 0;");
    line("      for (var i:int = 0; i < list.length && i < limit; i++) {");
    line("        var x = list[i];");
    line("        if (x is Number && x > 0) total += x * 2 - 1;");
    line("        else if (x == null) continue;");
    line("        else total -= 1;");
    line("      }");
    line("      switch (limit % 3) {");
    line("        case 0: total += 1; break;");
    line("        case 1: total *= 2; break;");
    line("        default: total = -total;");
    line("      }");
    line("      try {");
    line("        total += helper(total, \"k\" + limit);");
    line("      } catch (e:Error) {");
    line("        total = 0;");
    line("      }");
    line("      return total;");
    line("    }");
    line("    private function helper(t:Number, key:String):Number {");
    line("      var o = {key: key, t: t, list: [1, 2, 3]};");
    line("      var f = function(q:Number):Number { return q + t; };");
    line("      for (var k in o) { if (k == key) return f(o.t); }");
    line("      return t > 100 ? t / 2 : (t < -100 ? -t : t);");
    line("    }");
    line("  }");
  }
  line("}");
  return s;
}

// Each function is 51 lines: a header, 48 declarations, the return and the closing brace. 1000
// functions give 51,000 lines.
std::string flatSource(int functions, int& lines) {
  std::string s;
  lines = 0;
  for (int f = 0; f < functions; ++f) {
    s += "function f" + std::to_string(f) + "(a:int, b:Number, c:String):String {\n";
    ++lines;
    for (int i = 0; i < 48; ++i) {
      s += "  var v" + std::to_string(i) + " = a * " + std::to_string(i) + " + b - (c.length << 2) + \"x" +
           std::to_string(i) + "\";\n";
      ++lines;
    }
    // v47 is the last variable declared, so changing the loop bound of 48 means changing this name
    // too. The string holds two lines, hence the 2 added below.
    s += "  return c + v0 + v47;\n}\n";
    lines += 2;
  }
  return s;
}

void compileBench(benchmark::State& state, const std::string& source, int lines) {
  size_t unitSize = 0;
  for (auto _ : state) {
    // A new compiler for every iteration keeps earlier results and diagnostics out of the
    // measurement.
    korvex::kvc::Compiler compiler;
    compiler.addSource("bench.ks", source);
    std::vector<uint8_t> unit;
    if (!compiler.compile(unit)) {
      // A source that does not compile ends the benchmark with the first 400 characters of its
      // diagnostics, before any rate is set.
      state.SkipWithError(compiler.diagnostics().format().substr(0, 400).c_str());
      return;
    }
    unitSize = unit.size();
    benchmark::DoNotOptimize(unit.data());
  }
  // Counting source lines as items makes items_per_second read as lines per second. The cast keeps
  // the product in 64 bits.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * lines);
  state.counters["lines"] = lines;
  state.counters["unit_bytes"] = static_cast<double>(unitSize);
}

void BM_CompileMixed50k(benchmark::State& state) {
  // The library may call this function several times while choosing an iteration count; the
  // statics build the source once. lines must be declared first, because initialising source fills
  // it in.
  static int lines = 0;
  static const std::string source = mixedSource(1500, lines);
  compileBench(state, source, lines);
}

void BM_CompileFlat50k(benchmark::State& state) {
  static int lines = 0;
  static const std::string source = flatSource(1000, lines);
  compileBench(state, source, lines);
}

// Each shape runs for at least two seconds.
BENCHMARK(BM_CompileMixed50k)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CompileFlat50k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
