// Reading answer bodies: piece by piece into one buffer that never grows past
// the limit and is wiped when released (bodies may carry tokens), then strict JSON.

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "auth/client.hpp"

namespace auth {

namespace {

// A growing byte buffer whose old and final storage is wiped.
class WipedBuffer {
 public:
  WipedBuffer() = default;
  WipedBuffer(const WipedBuffer&) = delete;
  WipedBuffer& operator=(const WipedBuffer&) = delete;
  ~WipedBuffer() { release(); }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }

  // Grows to at most `ceiling` bytes of storage; the caller keeps size + piece <= ceiling.
  void append(std::string_view piece, std::size_t ceiling) {
    if (size_ + piece.size() > capacity_) {
      const std::size_t wanted = std::max(capacity_ * 2, size_ + piece.size());
      const std::size_t capacity = std::min(std::max<std::size_t>(wanted, 4096), ceiling);
      auto grown = std::make_unique<char[]>(capacity);
      const std::size_t kept = size_;
      if (kept > 0) std::memcpy(grown.get(), data_.get(), kept);
      release();
      data_ = std::move(grown);
      capacity_ = capacity;
      size_ = kept;
    }
    if (!piece.empty()) std::memcpy(data_.get() + size_, piece.data(), piece.size());
    size_ += piece.size();
  }

 private:
  void release() {
    if (data_) common::wipe_bytes(data_.get(), capacity_);
    data_.reset();
    size_ = 0;
    capacity_ = 0;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace

namespace detail {

std::unexpected<common::Error> unexpected_format() {
  return common::fail("Неожиданный формат ответа Tarvik");
}

std::unexpected<common::Error> http_status(long status) {
  return common::fail(fmt::format("API Tarvik: HTTP {}", status));
}

common::Result<common::json::Value> read_body_json(Answer& answer,
                                                   std::string_view last_wins_member) {
  WipedBuffer buffer;
  const Answer::PieceSink sink = [&buffer](std::string_view piece) {
    if (buffer.size() + piece.size() > body_limit) return false;
    buffer.append(piece, body_limit);
    return true;
  };
  switch (answer.read(sink)) {
    case Answer::BodyEnd::stopped:
      return common::fail("Ответ Tarvik превысил лимит");
    case Answer::BodyEnd::broken:
      return common::fail("Нет полного ответа Tarvik");
    case Answer::BodyEnd::complete:
      break;
  }
  auto value = common::json::parse_strict(buffer.view(), last_wins_member);
  if (!value) return unexpected_format();
  return std::move(*value);
}

void wipe_texts(common::json::Value& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    common::wipe_bytes(text.data(), text.capacity());
    return;
  }
  if (value.is_array() || value.is_object()) {
    for (auto& member : value) wipe_texts(member);
  }
}

}  // namespace detail

}  // namespace auth
