#pragma once
// A queue between two threads and its two ends. The sending end never waits;
// the receiving end takes what was queued or waits for it. Dropping the
// receiving end drops what is queued and everything sent later; dropping the
// sending end wakes a waiting receiver.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace messages {

template <class T>
struct Queue {
  explicit Queue(std::size_t capacity = std::numeric_limits<std::size_t>::max())
      : capacity(capacity) {}

  // Queues the item; false (and the item dropped) when full or the receiver is gone.
  bool push(T item) {
    {
      std::lock_guard lock(mutex);
      if (receiver_gone || items.size() >= capacity) return false;
      items.push_back(std::move(item));
    }
    ready.notify_all();
    return true;
  }

  void close_sender() {
    {
      std::lock_guard lock(mutex);
      sender_gone = true;
    }
    ready.notify_all();
  }

  void close_receiver() {
    std::deque<T> dropped;
    std::lock_guard lock(mutex);
    receiver_gone = true;
    dropped.swap(items);
  }

  std::mutex mutex;
  std::condition_variable_any ready;
  std::deque<T> items;
  const std::size_t capacity;
  bool sender_gone = false;
  bool receiver_gone = false;
};

// The sending end. Dropping it tells the receiver that nothing more comes.
template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<Queue<T>> queue) : queue_(std::move(queue)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { close(); }

  // Queues the item without waiting; false (and the item dropped) when the
  // queue is full or the receiver is gone.
  bool try_send(T item) { return queue_ && queue_->push(std::move(item)); }

 private:
  void close() {
    if (!queue_) return;
    queue_->close_sender();
    queue_.reset();
  }
  std::shared_ptr<Queue<T>> queue_;
};

// The receiving end. Dropping it, also by replacing it, drops what is queued
// and makes later sends drop their items.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<Queue<T>> queue) : queue_(std::move(queue)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Every waiting item, in arrival order.
  std::vector<T> take_all() {
    std::deque<T> taken;
    {
      std::lock_guard lock(queue_->mutex);
      taken.swap(queue_->items);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
  }

  // The first waiting item, if any.
  std::optional<T> try_take() {
    std::lock_guard lock(queue_->mutex);
    if (queue_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(queue_->items.front()));
    queue_->items.pop_front();
    return item;
  }

  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(queue_->mutex);
    return queue_->items.size();
  }

  // Waits until an item is queued or the sender is gone (true), or until a
  // stop is requested (false).
  bool wait(const std::stop_token& stop) {
    std::unique_lock lock(queue_->mutex);
    return queue_->ready.wait(lock, stop, [this] { return ready(); });
  }
  // The same, ending at `until` too (false).
  template <class Clock, class Duration>
  bool wait_until(std::chrono::time_point<Clock, Duration> until, const std::stop_token& stop) {
    std::unique_lock lock(queue_->mutex);
    return queue_->ready.wait_until(lock, stop, until, [this] { return ready(); });
  }

 private:
  [[nodiscard]] bool ready() const { return !queue_->items.empty() || queue_->sender_gone; }
  void close() {
    if (!queue_) return;
    queue_->close_receiver();
    queue_.reset();
  }
  std::shared_ptr<Queue<T>> queue_;
};

}  // namespace messages
