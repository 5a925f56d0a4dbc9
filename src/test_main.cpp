// The test build of the program: the same program as tarvik-connector with
// seams read at start, for end-to-end tests only (never installed):
//
//   TARVIK_TEST_SERVICE  "HOST:PORT" that the service origin is reached at
//   TARVIK_TEST_ROOT_CA  a PEM file of one root added to the built-in table
//   TARVIK_TEST_YANDEX   "HOST:PORT PEM-FILE": the Yandex page reaches every
//                        site through the HTTP proxy at HOST:PORT, and takes
//                        the certificate in the file for each Yandex host
//   TARVIK_TEST_WIDGETS  a file that receives, after each drawn pass, one
//                        line "x0 y0 x1 y1 enabled text" per shared widget
//   TARVIK_TEST_CYCLE    "SECONDS": the period of the worker's cycle, a
//                        whole number from 1, in place of a minute
//   TARVIK_TEST_PORTS    "PORT[,PORT...]": the ports of 127.0.0.1 where the
//                        connection setup looks for a SQL Server
//
// The Yandex seam leaves the authorization URL and the navigation rules as
// they are built: the tests' page stands in for Yandex's under its own name.

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/app.hpp"
#include "build_values.hpp"

namespace auth::detail {
extern const std::string_view web_roots_pem;
}

namespace {

const char* variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Replaces the file only when the widgets moved, so an idle window writes nothing.
class WidgetFile {
 public:
  explicit WidgetFile(std::string path) : path_(std::move(path)) {}
  void write(const desktop::WidgetRecord& widgets) {
    std::string text;
    for (const auto& widget : widgets) {
      text += fmt::format("{:.0f} {:.0f} {:.0f} {:.0f} {} {}\n", widget.min.x, widget.min.y,
                          widget.max.x, widget.max.y, widget.enabled ? 1 : 0, widget.text);
    }
    if (text == last_) return;
    last_ = text;
    const std::string temporary = path_ + ".tmp";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << text;
    std::rename(temporary.c_str(), path_.c_str());
  }

 private:
  std::string path_;
  std::string last_;
};

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), {}};
}

// "HOST:PORT PEM-FILE" of the Yandex seam.
platform::PageNetwork page_network(std::string_view value) {
  const auto space = std::min(value.find(' '), value.size());
  platform::PageNetwork network;
  network.proxy_url = "http://" + std::string(value.substr(0, space));
  network.certificate_pem = read_all(std::string(value.substr(std::min(space + 1, value.size()))));
  network.certificate_hosts.assign(build_values::yandex_page_hosts.begin(),
                                   build_values::yandex_page_hosts.end());
  return network;
}

// "PORT[,PORT...]" of the port seam; what does not read as a port is left out.
std::vector<std::uint16_t> ports(std::string_view value) {
  std::vector<std::uint16_t> found;
  while (!value.empty()) {
    const auto comma = std::min(value.find(','), value.size());
    unsigned port = 0;
    const auto piece = value.substr(0, comma);
    const auto read = std::from_chars(piece.data(), piece.data() + piece.size(), port);
    if (read.ec == std::errc{} && read.ptr == piece.data() + piece.size() && port <= 65535) {
      found.push_back(static_cast<std::uint16_t>(port));
    }
    value.remove_prefix(std::min(comma + 1, value.size()));
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  app::ProgramSeams seams;
  auth::ClientOptions options;
  bool changed = false;
  if (const char* service = variable("TARVIK_TEST_SERVICE")) {
    options.connect_to.push_back(fmt::format("{}:443:{}", build_values::service_host, service));
    changed = true;
  }
  if (const char* root = variable("TARVIK_TEST_ROOT_CA")) {
    options.roots_pem = std::string(auth::detail::web_roots_pem) + "\n" + read_all(root);
    changed = true;
  }
  if (changed) seams.client_options = std::move(options);
  if (const char* yandex = variable("TARVIK_TEST_YANDEX")) {
    seams.page_network = page_network(yandex);
  }
  if (const char* cycle = variable("TARVIK_TEST_CYCLE")) {
    char* end = nullptr;
    const long seconds = std::strtol(cycle, &end, 10);
    if (seconds < 1 || *end != '\0') {
      std::fprintf(stderr, "Error: TARVIK_TEST_CYCLE is not a whole number of seconds from 1\n");
      return 1;
    }
    seams.cycle_period = std::chrono::seconds(seconds);
  }
  if (const char* candidates = variable("TARVIK_TEST_PORTS")) seams.port_candidates = ports(candidates);
  if (const char* widgets = variable("TARVIK_TEST_WIDGETS")) {
    auto file = std::make_shared<WidgetFile>(widgets);
    seams.on_drawn = [file](const desktop::WidgetRecord& drawn) { file->write(drawn); };
  }

  const std::span<const char* const> args(argv, static_cast<std::size_t>(argc));
  auto result = app::run(args.subspan(args.empty() ? 0 : 1), std::move(seams));
  if (result) return 0;
  std::fprintf(stderr, "Error: %s\n", result.error().debug_form().c_str());
  return 1;
}
