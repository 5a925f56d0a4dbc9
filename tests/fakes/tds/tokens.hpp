#pragma once
// Server messages of the fake TDS server: the PRELOGIN answer and the token
// streams of login answers, result sets, errors and DONE tokens.

#include <cstdint>
#include <string>

#include "fakes/tds_server.hpp"
#include "fakes/tds/wire.hpp"

namespace fakes::tds {

namespace done {
inline constexpr std::uint16_t kFinal = 0x0000;
inline constexpr std::uint16_t kMore = 0x0001;
inline constexpr std::uint16_t kError = 0x0002;
inline constexpr std::uint16_t kCount = 0x0010;
inline constexpr std::uint16_t kAttention = 0x0020;
inline constexpr std::uint8_t kDone = 0xFD;
inline constexpr std::uint8_t kDoneProc = 0xFE;
inline constexpr std::uint8_t kDoneInProc = 0xFF;
}  // namespace done

Bytes prelogin_answer(std::uint8_t encryption);

// The collation of a code page (1251 Cyrillic_General_CI_AS, otherwise
// SQL_Latin1_General_CP1_CI_AS), five bytes.
Bytes collation(int code_page);

struct LoginAnswer {
  std::string database;
  std::uint32_t packet_size = 4096;
  int code_page = 1251;
};
void login_ack(Writer& out, const LoginAnswer& answer);

void error_token(Writer& out, int number, int severity, const std::string& message);
void done_token(Writer& out, std::uint8_t token, std::uint16_t status, std::uint64_t rows);
void return_status(Writer& out, std::int32_t value);

// COLMETADATA and the first `rows` rows of one result set (the columns sized
// for all of them); server_code_page is used for text columns that name none.
void result_set(Writer& out, const TdsResultSet& set, int server_code_page,
                std::size_t rows = static_cast<std::size_t>(-1));

}  // namespace fakes::tds
