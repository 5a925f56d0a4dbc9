/*
 * Keeps text in a zero-terminated buffer of fixed capacity and overwrites the whole buffer before
 * its memory is freed. A move hands the buffer over and leaves the source with a null pointer and
 * zero sizes, a state the other methods test for.
 */
#include "common/secret.hpp"

#include <algorithm>
#include <cstring>

#include <openssl/crypto.h>

namespace common {

void wipe_bytes(void* data, std::size_t size) {
  if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

Secret::Secret(std::size_t capacity)
    : data_(std::make_unique<char[]>(capacity + 1)), capacity_(capacity) {
  std::memset(data_.get(), 0, capacity_ + 1);
}

Secret Secret::from(std::string_view text, std::size_t capacity) {
  Secret secret(std::max(capacity, text.size()));
  std::memcpy(secret.data_.get(), text.data(), text.size());
  secret.size_ = text.size();
  return secret;
}

Secret::Secret(Secret&& other) noexcept
    : data_(std::move(other.data_)), capacity_(other.capacity_), size_(other.size_) {
  other.capacity_ = 0;
  other.size_ = 0;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    // The old buffer must be wiped first: the assignment to data_ below frees it without clearing
    // it.
    wipe();
    data_ = std::move(other.data_);
    capacity_ = other.capacity_;
    size_ = other.size_;
    other.capacity_ = 0;
    other.size_ = 0;
  }
  return *this;
}

Secret::~Secret() { wipe(); }

Secret Secret::clone() const { return from(view(), capacity_); }

void Secret::sync_size() {
  if (!data_) return;
  // This terminator bounds strlen even when an editor filled every byte. A zero inside the text
  // ends it early.
  data_[capacity_] = '\0';
  size_ = std::strlen(data_.get());
}

bool Secret::append(std::string_view text) {
  // size_ never exceeds capacity_, so the subtraction cannot wrap. With capacity 8 and size 6,
  // three more bytes are refused.
  if (!data_ || text.size() > capacity_ - size_) return false;
  std::memcpy(data_.get() + size_, text.data(), text.size());
  size_ += text.size();
  data_[size_] = '\0';
  return true;
}

void Secret::clear() {
  if (!data_) return;
  wipe_bytes(data_.get(), capacity_ + 1);
  size_ = 0;
}

void Secret::wipe() {
  if (data_) wipe_bytes(data_.get(), capacity_ + 1);
  data_.reset();
  capacity_ = 0;
  size_ = 0;
}

}  // namespace common
