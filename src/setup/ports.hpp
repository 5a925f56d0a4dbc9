#pragma once
// The search for a SQL Server on this computer: which of a few TCP ports of
// 127.0.0.1 accept a connection.

#include <chrono>
#include <cstdint>
#include <vector>

namespace setup {

// The ports tried and how long each attempt may take. The program tries the
// standard SQL Server port; tests choose their own.
struct PortProbe {
  std::vector<std::uint16_t> candidates{1433};
  std::chrono::milliseconds limit{300};
};

// The candidates that accepted a TCP connection on 127.0.0.1 within the
// limit, in ascending order. Each connection is closed at once; refused,
// failed and timed-out attempts are skipped.
std::vector<std::uint16_t> detect_ports(const PortProbe& probe = {});

}  // namespace setup
