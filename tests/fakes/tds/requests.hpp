#pragma once
// Client messages the fake TDS server reads: PRELOGIN, LOGIN7, RPC and SQL batch.
// Every parser throws Malformed on data it cannot read.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fakes/tds_server.hpp"
#include "fakes/tds/wire.hpp"

namespace fakes::tds {

namespace encrypt {
inline constexpr std::uint8_t kOff = 0x00;
inline constexpr std::uint8_t kOn = 0x01;
inline constexpr std::uint8_t kNotSupported = 0x02;
inline constexpr std::uint8_t kRequired = 0x03;
}  // namespace encrypt

// The client's ENCRYPTION option (kOff when it sent none).
std::uint8_t prelogin_encryption(const Bytes& payload);

struct LoginRecord {
  std::uint32_t tds_version = 0;
  std::uint32_t packet_size = 0;
  bool read_only_intent = false;
  std::string host_name;
  std::string user;
  std::string password;
  std::string app_name;
  std::string server_name;
  std::string database;
};
LoginRecord parse_login7(const Bytes& payload);

struct RpcRequest {
  std::string proc_name;      // empty when sent by number
  std::uint16_t proc_id = 0;  // 0 when sent by name
  std::vector<TdsParam> params;
};
// ALL_HEADERS come first from TDS 7.2 on.
RpcRequest parse_rpc(const Bytes& payload, bool all_headers);
std::string parse_batch(const Bytes& payload, bool all_headers);

}  // namespace fakes::tds
