// Dispatching one small task command end to end: name lookup, the move into a task, decoding, the body and
// the encoded reply, measured from invoke_handler to the reply's arrival.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/dispatcher.h"

namespace {

using namespace quillon::core;

class NoWindow final : public AppHandle {
 public:
  void emit(const std::string&, const std::string&) override {}
  void hide_window() override {}
  void show_window() override {}
  void unminimize_window() override {}
  void focus_window() override {}
};

class FixedSystem final : public SystemQueries {
 public:
  QueryResult<std::uint64_t> total_memory_mb() const override { return {16384u, {}}; }
  QueryResult<std::uint32_t> logical_processors() const override { return {8u, {}}; }
};

// Runs the task on the calling thread: the cost of dispatching without the hop to a worker.
class SameThread final : public TaskRunner {
 public:
  void post(std::function<void()> task) override { task(); }
};

struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::size_t bytes = 0;
  Reply reply() {
    return [this](bool, std::string json) {
      std::lock_guard lock(mutex);
      bytes = json.size();
      done = true;
      cv.notify_one();
    };
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return done; });
    done = false;
  }
};

DispatcherOptions options(bool same_thread) {
  DispatcherOptions o;
  o.system = std::make_shared<FixedSystem>();
  o.open = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  if (same_thread) o.tasks = std::make_shared<SameThread>();
  return o;
}

void run(benchmark::State& state, bool same_thread, const char* name, const char* args) {
  Dispatcher dispatcher(std::make_shared<NoWindow>(), options(same_thread));
  Waiter waiter;
  for (auto _ : state) {
    dispatcher.invoke_handler(name, args, waiter.reply());
    waiter.wait();
  }
  benchmark::DoNotOptimize(waiter.bytes);
}

// A task command on the runtime's task pool: the figure the interface sees (without the window's bridge).
void BM_TaskCommandOnPool(benchmark::State& state) {
  run(state, false, "open_external_url", R"({"url":"  https://example.com/guide?id=42  ","unused":[1,2,3]})");
}
BENCHMARK(BM_TaskCommandOnPool)->UseRealTime();

// The same command with the task run on the calling thread: decoding, body and reply only.
void BM_TaskCommandSameThread(benchmark::State& state) {
  run(state, true, "open_external_url", R"({"url":"  https://example.com/guide?id=42  ","unused":[1,2,3]})");
}
BENCHMARK(BM_TaskCommandSameThread);

// A command with nine arguments refused at its fourth (decoding cost of a wide table row).
void BM_DecodingFailure(benchmark::State& state) {
  run(state, true, "launch_instance",
      R"({"instanceUuid":"quillon-rpg","instanceName":"Quillon RPG","clientId":"c","memoryMb":4096.0,"javaPath":"j"})");
}
BENCHMARK(BM_DecodingFailure);

// An unknown name: refused by the length-indexed lookup.
void BM_UnknownName(benchmark::State& state) { run(state, true, "Logout", "{}"); }
BENCHMARK(BM_UnknownName);

}  // namespace

BENCHMARK_MAIN();
