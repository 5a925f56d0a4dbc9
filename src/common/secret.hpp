#pragma once
// A heap buffer for passwords, codes, tokens and session texts. Its bytes are
// wiped when it is released, moved from or assigned over, so no copy of a
// secret outlives the value that owns it. It cannot be copied by accident.

#include <cstddef>
#include <memory>
#include <string_view>

namespace common {

class Secret {
 public:
  static constexpr std::size_t default_capacity = 256;

  Secret() : Secret(default_capacity) {}
  explicit Secret(std::size_t capacity);
  // Takes a copy of the bytes; the capacity is at least the text's length.
  static Secret from(std::string_view text, std::size_t capacity = default_capacity);

  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  [[nodiscard]] Secret clone() const;

  [[nodiscard]] std::string_view view() const { return {data_.get(), size_}; }
  [[nodiscard]] const char* c_str() const { return data_ ? data_.get() : ""; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }

  // Raw buffer of capacity() + 1 bytes, always zero-terminated, for editors
  // that write in place; call sync_size() after such an edit.
  [[nodiscard]] char* buffer() { return data_.get(); }
  void sync_size();

  // Appends when it fits; returns false (and changes nothing) otherwise.
  bool append(std::string_view text);
  void clear();

  friend bool operator==(const Secret& a, const Secret& b) { return a.view() == b.view(); }

 private:
  void wipe();

  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

// Overwrites a byte range with zeros in a way the compiler cannot drop.
void wipe_bytes(void* data, std::size_t size);

}  // namespace common
