// The entry of the benchmarks that talk to the fake SQL Server: the client's
// private configuration must be set before any thread starts.

#include <benchmark/benchmark.h>

#include "ambrova/ambrova.hpp"
#include "support/test_support.hpp"

int main(int argc, char** argv) {
  static testing_support::TempDir config_dir;
  if (!ambrova::use_private_client_config(config_dir / "client")) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
