// The fake TDS server must survive whatever a faulty client sends: a malformed
// message ends that connection only, and the server keeps serving others.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/tds/wire.hpp"
#include "fakes/tds_server.hpp"

namespace {

using fakes::FakeTdsServer;
using fakes::TdsAnswer;
using fakes::TdsServerOptions;
using fakes::TdsType;
using fakes::tds::Bytes;
using fakes::tds::Writer;

Bytes packet(std::uint8_t type, const Bytes& payload) {
  Writer out;
  out.u8(type);
  out.u8(1);
  out.u16be(static_cast<std::uint16_t>(payload.size() + 8));
  out.u16(0);
  out.u8(1);
  out.u8(0);
  out.bytes(payload);
  return out.take();
}

Bytes prelogin_not_supported() {
  Writer out;
  out.u8(0x00); out.u16be(11); out.u16be(6);
  out.u8(0x01); out.u16be(17); out.u16be(1);
  out.u8(0xFF);
  out.u32(0); out.u16(0);
  out.u8(0x02);  // encryption not supported
  return out.take();
}

Bytes login7(const std::string& user, const std::string& password) {
  const Bytes name = fakes::tds::utf8_to_utf16le(user);
  Bytes secret = fakes::tds::utf8_to_utf16le(password);
  for (auto& b : secret) b = static_cast<std::uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5);
  constexpr std::uint16_t kFixed = 94;
  Writer out;
  out.u32(static_cast<std::uint32_t>(kFixed + name.size() + secret.size()));
  out.u32(0x74000004);
  out.u32(4096);
  out.u32(0); out.u32(0); out.u32(0);
  out.u32(0);  // option flags and type flags
  out.u32(0); out.u32(0);
  const auto pair = [&out](std::size_t offset, std::size_t chars) {
    out.u16(static_cast<std::uint16_t>(offset));
    out.u16(static_cast<std::uint16_t>(chars));
  };
  pair(kFixed, 0);                                // host name
  pair(kFixed, name.size() / 2);                  // user name
  pair(kFixed + name.size(), secret.size() / 2);  // password
  for (int i = 0; i < 6; ++i) pair(kFixed + name.size() + secret.size(), 0);
  while (out.size() < kFixed) out.u8(0);
  out.bytes(name);
  out.bytes(secret);
  return out.take();
}

// A plain TCP client with a receive time limit, so that a fault shows as a failure, not a hang.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { ::close(fd_); }

  bool send(const Bytes& bytes) {
    return connected_ && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The first reply packet's type, or -1 when the server closed the connection.
  int reply_type() {
    std::uint8_t header[8];
    std::size_t got = 0;
    while (got < sizeof header) {
      const ssize_t n = ::recv(fd_, header + got, sizeof header - got, 0);
      if (n <= 0) return n == 0 ? -1 : -2;
      got += static_cast<std::size_t>(n);
    }
    std::vector<std::uint8_t> rest((static_cast<std::size_t>(header[2]) << 8 | header[3]) - 8);
    for (std::size_t at = 0; at < rest.size();) {
      const ssize_t n = ::recv(fd_, rest.data() + at, rest.size() - at, 0);
      if (n <= 0) return -2;
      at += static_cast<std::size_t>(n);
    }
    return header[0];
  }
  void finish() { ::shutdown(fd_, SHUT_WR); }
  // True when the server closed or reset the connection (and sent nothing more);
  // false when the receive time limit passed.
  bool closed() {
    std::uint8_t byte = 0;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_;
  bool connected_ = false;
};

TdsServerOptions plain_options() {
  TdsServerOptions options;
  options.encryption = TdsServerOptions::Encryption::NotSupported;
  return options;
}

// Logs in without TLS and returns the client ready for requests.
void log_in(RawClient& client) {
  ASSERT_TRUE(client.send(packet(0x12, prelogin_not_supported())));
  ASSERT_EQ(client.reply_type(), 0x04);
  ASSERT_TRUE(client.send(packet(0x10, login7("sa", "secret"))));
  ASSERT_EQ(client.reply_type(), 0x04);
}

TEST(FakeTdsRobustness, MalformedHandshakesCloseOnlyTheirConnection) {
  FakeTdsServer server(plain_options());
  const std::vector<Bytes> inputs = {
      {0x16, 0x03, 0x01, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05},           // TLS without TDS framing
      {0x12, 0x01, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00},                       // packet shorter than its header
      packet(0x12, {0x01, 0x7F, 0xFF, 0x00, 0x01}),                             // option past the end
      packet(0x12, {0x00, 0x00}),                                              // truncated option list
      packet(0x10, {}),                                                        // LOGIN7 before PRELOGIN
  };
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(i);
    RawClient client(server.port());
    ASSERT_TRUE(client.send(inputs[i]));
    client.finish();
    EXPECT_EQ(client.reply_type(), -1);
  }
  RawClient truncated_login(server.port());
  ASSERT_TRUE(truncated_login.send(packet(0x12, prelogin_not_supported())));
  ASSERT_EQ(truncated_login.reply_type(), 0x04);
  Bytes login = login7("sa", "secret");
  login.resize(60);
  ASSERT_TRUE(truncated_login.send(packet(0x10, login)));
  EXPECT_EQ(truncated_login.reply_type(), -1);

  RawClient good(server.port());
  log_in(good);
  EXPECT_EQ(server.logins().size(), 1u);
}

TEST(FakeTdsRobustness, MalformedRequestsCloseTheConnectionAndTheServerGoesOn) {
  FakeTdsServer server(plain_options());
  server.on("SELECT 1", TdsAnswer::rows({{{"n", TdsType::Int}}, {{std::int64_t{1}}}}));
  const auto rpc = [](const Bytes& params) {
    Writer out;
    out.u32(4);  // ALL_HEADERS with no header
    out.u16(0xFFFF);
    out.u16(10);  // sp_executesql
    out.u16(0);
    out.bytes(params);
    return out.take();
  };
  const std::vector<Bytes> requests = {
      rpc({0x00, 0x00, 0xE7, 0x40, 0x1F}),                                            // cut inside the collation
      rpc({0x00, 0x00, 0xE7, 0xFF, 0xFF, 0x09, 0x04, 0xD0, 0x00, 0x34, 0x10, 0, 0, 0, 0, 0, 0, 0,
           0x00, 0x01, 0x00, 0x00}),                                                   // PLP chunk past the end
      rpc({0x00, 0x00, 0x26, 0x04, 0x03, 0x01, 0x02, 0x03}),                           // integer of three bytes
      rpc({0x00, 0x00, 0xF1, 0x00}),                                                   // a type the fake does not read
      Bytes{0x01, 0x02},                                                               // batch shorter than ALL_HEADERS
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    RawClient client(server.port());
    log_in(client);
    ASSERT_TRUE(client.send(packet(i + 1 == requests.size() ? 0x01 : 0x03, requests[i])));
    EXPECT_TRUE(client.closed());
  }
  RawClient client(server.port());
  log_in(client);
  Writer batch;
  batch.u32(4);
  batch.utf16("SELECT 1");
  ASSERT_TRUE(client.send(packet(0x01, batch.data())));
  EXPECT_EQ(client.reply_type(), 0x04);
  EXPECT_EQ(server.calls().back().statement, "SELECT 1");
}

TEST(FakeTdsRobustness, DestructionEndsConnectionsThatHangOrIdle) {
  auto server = std::make_unique<FakeTdsServer>(plain_options());
  server->on("WAITFOR", TdsAnswer::hang());
  RawClient hanging(server->port());
  log_in(hanging);
  Writer batch;
  batch.u32(4);
  batch.utf16("WAITFOR");
  ASSERT_TRUE(hanging.send(packet(0x01, batch.data())));
  ASSERT_TRUE(hanging.send(packet(0x06, {})));  // a cancel, ignored in this mode
  RawClient idle(server->port());
  log_in(idle);
  RawClient mid_handshake(server->port());
  ASSERT_TRUE(mid_handshake.send({0x12, 0x00, 0x00, 0x40}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((server->calls().empty() || server->open_connections() < 3) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server->open_connections(), 3);
  server.reset();  // joins every connection thread; a fault here hangs the test
  EXPECT_TRUE(hanging.closed());
  EXPECT_TRUE(idle.closed());
  EXPECT_TRUE(mid_handshake.closed());
}

}  // namespace
