// The script engine's objects against libduktape's C API in the same run:
// get/put/has on objects of 4, 64 and 2,000 keys, for-in over 2,000 keys,
// and 1,000,000 short-lived objects made and collected.
#include <duktape.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/base/BenchRatio.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAObject.h"

namespace {

using namespace gd::script;

// Each workload is a pair of functions, one per engine, whose heap is created before the timed
// loop, so setup stays out of the figures. The benchmark argument is an index into this table, not
// a key count: AccessOurs/2 runs with 2,000 keys. main rebuilds those names to find the paired
// times and divides them, so the table, the DenseRange bounds and main's loop must change
// together.
constexpr int kSizes[] = {4, 64, 2000};

// The names are distinct but not in numeric order: 100003 is prime, so i * 7919 % 100003 repeats
// no value for i below 100003. For example, i = 1 gives key7919 and i = 13 gives key2944 (102947 -
// 100003). The product must also fit an int, which holds easily for 2,000 keys.
std::vector<std::string> Keys(int n) {
  std::vector<std::string> k;
  for (int i = 0; i < n; ++i) k.push_back("key" + std::to_string(i * 7919 % 100003));
  return k;
}

std::vector<std::u16string> Keys16(int n) {
  std::vector<std::u16string> k;
  // The names are plain ASCII, so widening char by char gives the same keys as the duktape side.
  for (const std::string& s : Keys(n)) k.emplace_back(s.begin(), s.end());
  return k;
}

// Every operation visits 2,000 keys whatever the object's size.
constexpr int kTouches = 2000;

void AccessOurs(benchmark::State& state) {
  const int n = kSizes[state.range(0)];
  auto e = TZEVRA::Create(0);
  TZEVRAObject* o = e->NewObject();
  // The object is held only by a C++ local, so it is registered as a root to survive collections.
  e->GarbageCollector->AddRoot(o);
  const auto keys = Keys16(n);
  for (int i = 0; i < n; ++i) o->Put(keys[std::size_t(i)], TZEVRAValue::Number(i), false);
  double sum = 0;
  TZEVRAValue v;
  for (auto _ : state) {
    for (int i = 0; i < kTouches; ++i) {
      const std::u16string& k = keys[std::size_t(i % n)];
      // The key was stored before the loop, so this overwrites a property and the object never
      // grows. With 4 keys each is visited 500 times, with 2,000 once.
      o->Put(k, TZEVRAValue::Number(i), false);
      o->Get(k, v);
      sum += v.Num;
      sum += o->HasProperty(k);
    }
  }
  benchmark::DoNotOptimize(sum);
}

void AccessDuktape(benchmark::State& state) {
  const int n = kSizes[state.range(0)];
  duk_context* ctx = duk_create_heap_default();
  duk_push_object(ctx);
  const auto keys = Keys(n);
  for (int i = 0; i < n; ++i) {
    duk_push_number(ctx, i);
    // The put pops the value, leaving the object on top again; it sits at -2 only while a value is
    // above it.
    duk_put_prop_string(ctx, -2, keys[std::size_t(i)].c_str());
  }
  double sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kTouches; ++i) {
      const char* k = keys[std::size_t(i % n)].c_str();
      duk_push_number(ctx, i);
      duk_put_prop_string(ctx, -2, k);
      duk_get_prop_string(ctx, -1, k);
      sum += duk_get_number(ctx, -1);
      // Without this pop the object would no longer be at -1 for the next call, and the stack
      // would grow with each key.
      duk_pop(ctx);
      sum += duk_has_prop_string(ctx, -1, k);
    }
  }
  benchmark::DoNotOptimize(sum);
  duk_destroy_heap(ctx);
}

void ForInOurs(benchmark::State& state) {
  auto e = TZEVRA::Create(0);
  TZEVRAObject* o = e->NewObject();
  e->GarbageCollector->AddRoot(o);
  const auto keys = Keys16(2000);
  for (int i = 0; i < 2000; ++i) o->Put(keys[std::size_t(i)], TZEVRAValue::Number(i), false);
  std::size_t total = 0;
  TZEVRAString key;
  for (auto _ : state) {
    // A new enumerator is made per pass, so its creation and release are timed, as duk_enum is on
    // the other side.
    std::unique_ptr<TZEVRAObjectPropertyEnumerator> en(o->Enumerator(false, false));
    en->Reset();
    while (en->GetNext(key)) total += key.size();
  }
  benchmark::DoNotOptimize(total);
}

void ForInDuktape(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  duk_push_object(ctx);
  const auto keys = Keys(2000);
  for (int i = 0; i < 2000; ++i) {
    duk_push_number(ctx, i);
    duk_put_prop_string(ctx, -2, keys[std::size_t(i)].c_str());
  }
  std::size_t total = 0;
  for (auto _ : state) {
    duk_enum(ctx, -1, 0);  // enumerable keys along the chain, as for-in
    // Pushes just the key, hence one pop per key; at the end it pushes nothing, and the pop after
    // the loop removes the enumerator.
    while (duk_next(ctx, -1, 0)) {
      duk_size_t len = 0;
      duk_get_lstring(ctx, -1, &len);
      total += len;
      duk_pop(ctx);
    }
    duk_pop(ctx);
  }
  benchmark::DoNotOptimize(total);
  duk_destroy_heap(ctx);
}

constexpr int kShortLived = 1000000;

void ShortLivedOurs(benchmark::State& state) {
  auto e = TZEVRA::Create(0);
  TZEVRAGarbageCollector& gc = *e->GarbageCollector;
  for (auto _ : state) {
    for (int i = 0; i < kShortLived; ++i) {
      TZEVRAObject* o = e->NewObject();
      o->Put(u"x", TZEVRAValue::Number(i), false);
      // Runs after the Put, while nothing roots the object; the collector's work is thus spread
      // through the timed loop.
      gc.TriggerCollect();  // what each NEW of the interpreter does
    }
    gc.CollectAll();
    gc.CollectAll();
  }
  // Read after the last full collections, so it shows what outlives them rather than the million
  // objects made.
  state.counters["live"] = double(gc.ObjectCount);
}

void ShortLivedDuktape(benchmark::State& state) {
  duk_context* ctx = duk_create_heap_default();
  for (auto _ : state) {
    for (int i = 0; i < kShortLived; ++i) {
      duk_push_object(ctx);
      duk_push_number(ctx, i);
      duk_put_prop_string(ctx, -2, "x");
      duk_pop(ctx);
    }
    // Inside the timed loop, as our CollectAll calls are, so both times include a full collection.
    duk_gc(ctx, 0);
  }
  duk_destroy_heap(ctx);
}

}  // namespace

BENCHMARK(AccessOurs)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(AccessDuktape)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(ForInOurs)->Unit(benchmark::kMicrosecond);
BENCHMARK(ForInDuktape)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShortLivedOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(ShortLivedDuktape)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  gd::bench::KeepFreedMemoryInProcess();
  benchmark::Initialize(&argc, argv);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nduktape time / our time (above 1: ours faster)\n");
  const auto ratio = [&](const std::string& label, const std::string& ours, const std::string& duk) {
    const double a = reporter.Time(ours), b = reporter.Time(duk);
    // A pair without two positive times prints no line, which also avoids dividing by zero. Times
    // of 50 for ours and 100 for duktape print 2.00; both benchmarks of a pair must keep the same
    // unit.
    if (a > 0 && b > 0) std::printf("%-40s %.2f\n", label.c_str(), b / a);
  };
  for (int i = 0; i < 3; ++i) {
    const std::string s = "/" + std::to_string(i);
    ratio("get/put/has, " + std::to_string(kSizes[i]) + " keys", "AccessOurs" + s, "AccessDuktape" + s);
  }
  ratio("for-in over 2,000 keys", "ForInOurs", "ForInDuktape");
  ratio("1,000,000 short-lived objects", "ShortLivedOurs", "ShortLivedDuktape");
  benchmark::Shutdown();
  return 0;
}
