// The program's entry; start-up lives in the app module.

#include <cstdio>
#include <span>

#include "app/app.hpp"

int main(int argc, char** argv) {
  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  auto result = app::run(args.subspan(args.empty() ? 0 : 1));
  if (result) return 0;
  std::fprintf(stderr, "Error: %s\n", result.error().debug_form().c_str());
  return 1;
}
