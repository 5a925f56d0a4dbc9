#pragma once
// The support tests' ground: the fake service, the cabinet it serves, the
// answers of the chat API and the parts of a multipart post as the fake got them.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fakes/tarvik_service.hpp"
#include "support/support.hpp"
#include "support/test_support.hpp"

namespace support_tests {

using common::json::Value;
using fakes::ScriptedAnswer;

inline const std::string api = "/api/crm/api/v1/customer/";
inline const std::string chat_a = "0123abcd-4567-89ef-ABCD-0123456789ef";

inline Value message_json(std::string text, std::optional<std::string> external_id = {}) {
  Value m{{"text", std::move(text)}, {"isAnswer", false}};
  if (external_id) m["externalId"] = *external_id;
  return m;
}

inline Value chat_json(const std::string& id, bool closed = false, Value messages = Value::array()) {
  return Value{{"chatUuid", id}, {"name", "Тема"}, {"isClosed", closed},
               {"chatMessages", std::move(messages)}};
}

class ChatFixture : public ::testing::Test {
 protected:
  auth::Cabinet cabinet() {
    return auth::Cabinet(common::Secret::from("access-1"), auth::service_origin() + "/sb07/",
                         fake.client(), 42);
  }
  static common::Deadline deadline() { return common::Deadline::after(std::chrono::seconds(20)); }

  void serve_chat(const Value& chat) {
    fake.script("GET", api + "chat/" + chat.at("chatUuid").get<std::string>(),
                ScriptedAnswer::json(200, chat));
  }
  std::vector<fakes::LoggedRequest> posts() { return fake.requests("POST", api + "message"); }

  fakes::TarvikService fake;
  testing_support::TempDir dir;
};

}  // namespace support_tests
