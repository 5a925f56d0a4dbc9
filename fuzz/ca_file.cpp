// The SQL Server CA file, read through the trust bundle it is given to: any
// file content gives a bundle or a message, never a fault.

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ambrova/client_config.hpp"
#include "fuzz_support.hpp"

namespace {

// A private folder with an empty roots file, made once per process.
struct Files {
  std::string folder;
  std::filesystem::path roots;
  std::filesystem::path ca;

  Files() {
    std::string name = (std::filesystem::temp_directory_path() / "tarvik-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    folder = name;
    roots = std::filesystem::path(folder) / "roots.pem";
    ca = std::filesystem::path(folder) / "ca.crt";
    std::ofstream(roots, std::ios::binary).flush();
  }
  ~Files() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Files files;
  {
    std::ofstream out(files.ca, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  auto bundle = ambrova::trust_bundle(files.roots, files.ca.string());
  if (bundle) fuzz::check(bundle->find("-----BEGIN CERTIFICATE-----") != std::string::npos, "a bundle holds a certificate");
  return 0;
}
