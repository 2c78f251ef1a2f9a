// Round trip of one request line through the relay to an echo service (a
// node script that answers each whole line with itself, as the real service
// reads a whole request before answering), for a small and a whole-state-sized body.
#include <benchmark/benchmark.h>
#include <signal.h>

#include "host/database_service.hpp"
#include "tests/host/host_fakes.hpp"

namespace {

struct EchoService {
  EchoService() {
    signal(SIGPIPE, SIG_IGN);
    sorvel::host::fakes::write_fake_runtime(folder.path, "exec '" SORVEL_BENCH_NODE "' \"$1\"",
                                            "let parts = [];\n"
                                            "process.stdin.on('data', (chunk) => {\n"
                                            "  let end;\n"
                                            "  while ((end = chunk.indexOf(10)) >= 0) {\n"
                                            "    parts.push(chunk.subarray(0, end + 1));\n"
                                            "    process.stdout.write(Buffer.concat(parts));\n"
                                            "    parts = [];\n"
                                            "    chunk = chunk.subarray(end + 1);\n"
                                            "  }\n"
                                            "  if (chunk.length) parts.push(chunk);\n"
                                            "});\n");
    backend = sorvel::host::start_database_service(folder.path, folder.path / "data");
  }
  sorvel::host::fakes::TempFolder folder;  // removed after the service has stopped
  std::shared_ptr<const sorvel::host::DesktopBackend> backend;
};

void BM_RelayRoundTrip(benchmark::State& state) {
  EchoService service;
  if (!service.backend->is_ready()) {
    state.SkipWithError(service.backend->failure_text().c_str());
    return;
  }
  // A JSON text with quotes to escape, as a saved state has.
  std::string body = "{\"data\":\"";
  while (body.size() < static_cast<std::size_t>(state.range(0))) body += "product \\\"name\\\" سطر ";
  body += "\"}";
  for (auto _ : state) {
    auto result = sorvel::host::relay_database_request(*service.backend, "/api/database", "PUT", body);
    if (!result.ok) {
      state.SkipWithError(result.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(result.text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}
BENCHMARK(BM_RelayRoundTrip)->Arg(1024)->Arg(5 * 1024 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
