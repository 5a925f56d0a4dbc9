#pragma once
// A worker task running on its own thread for a test, with the window's
// command sender and the events seen so far.

#include <atomic>
#include <thread>

#include "worker_fixture.hpp"

namespace worker_tests {

class RunningWorker {
 public:
  RunningWorker(worker::Services services, config::Settings settings, desktop::UiNotifier notifier) {
    auto channel = worker::command_channel();
    sender.emplace(std::move(channel.sender));
    thread_ = std::jthread([this, services = std::move(services), settings = std::move(settings),
                            notifier = std::move(notifier),
                            receiver = std::move(channel.receiver)](std::stop_token stop) mutable {
      worker::run(std::move(services), std::move(settings), std::move(receiver),
                  std::move(notifier), stop);
      finished = true;
    });
  }
  ~RunningWorker() {
    sender.reset();
    thread_.request_stop();
  }

  bool send(worker::Command command) { return sender->try_send(std::move(command)); }
  // Drops the window's end and waits for the task to end.
  bool close_and_wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    sender.reset();
    return wait_until([this] { return finished.load(); }, limit);
  }

  template <class Predicate>
  static bool wait_until(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::optional<worker::CommandSender> sender;
  std::atomic<bool> finished{false};

 private:
  std::jthread thread_;
};

// Collects the window's events until one of kind T has arrived (count times).
template <class T>
bool collect_until(desktop::UiReceiver& receiver, std::vector<desktop::UiEvent>& seen,
                   std::size_t count = 1,
                   std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  return RunningWorker::wait_until(
      [&] {
        for (auto& e : receiver.take_all()) seen.push_back(std::move(e));
        return all_of<T>(seen).size() >= count;
      },
      limit);
}

}  // namespace worker_tests
