// The owner of the SQL client's helper threads: ended threads are joined,
// running ones are waited for up to a bound.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ambrova/ambrova.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A gate that helpers wait at; shared so that a helper let go may outlive the test.
struct Gate {
  std::atomic<bool> open = false;
  std::atomic<int> passed = 0;
  void wait() {
    while (!open) std::this_thread::sleep_for(1ms);
    ++passed;
  }
};

TEST(HelperThreads, FinishWaitsForHelpersThatEndInTimeAndLetsTheOthersGo) {
  auto quick = std::make_shared<Gate>();
  auto stuck = std::make_shared<Gate>();
  {
    ambrova::HelperThreads helpers;
    ASSERT_TRUE(helpers.start([quick] { quick->wait(); }));
    ASSERT_TRUE(helpers.start([stuck] { stuck->wait(); }));
    EXPECT_EQ(helpers.kept(), 2u);
    std::jthread opener([quick] {
      std::this_thread::sleep_for(100ms);
      quick->open = true;
    });
    // The quick helper ends inside the bound and is joined; the stuck one is let go.
    EXPECT_EQ(helpers.finish(Clock::now() + 2s), 1u);
    EXPECT_EQ(quick->passed, 1);
    EXPECT_EQ(stuck->passed, 0);
    EXPECT_EQ(helpers.kept(), 0u);
    // Nothing is waited for twice: a helper let go is not the owner's any more.
    const auto began = Clock::now();
    EXPECT_EQ(helpers.finish(Clock::now() + 10s), 0u);
    EXPECT_LT(Clock::now() - began, 5s);
  }
  stuck->open = true;
  while (stuck->passed == 0) std::this_thread::sleep_for(1ms);
}

TEST(HelperThreads, StartJoinsTheHelpersThatEnded) {
  ambrova::HelperThreads helpers;
  std::atomic<int> ran = 0;
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(helpers.start([&ran] { ++ran; }));
    while (ran <= i) std::this_thread::yield();
  }
  // Each start joined the earlier helpers that had returned; only the last
  // few (still on their way out) may be left.
  EXPECT_LT(helpers.kept(), 10u);
  EXPECT_EQ(helpers.finish(Clock::now() + 10s), 0u);
  EXPECT_EQ(ran, 50);
}

TEST(HelperThreads, AHelperWhoseWorkReturnedServesTheNextWorkButNotWhileBusy) {
  ambrova::HelperThreads helpers;
  auto gate = std::make_shared<Gate>();
  std::mutex mutex;
  // For each work: whether its thread had run an earlier one (a thread's id
  // and stack may be those of an ended one; its thread-local values are not).
  std::vector<bool> reused;
  const auto record = [&] {
    thread_local bool served = false;
    std::lock_guard lock(mutex);
    reused.push_back(served);
    served = true;
  };
  ASSERT_TRUE(helpers.start(record));
  // Time for the helper to return and wait for work.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(helpers.start([&, gate] {
    record();
    gate->wait();
  }));
  const auto recorded = [&] {
    std::lock_guard lock(mutex);
    return reused.size();
  };
  while (recorded() < 2) std::this_thread::sleep_for(1ms);
  // The busy helper is not given the next work: that gets a thread of its own.
  ASSERT_TRUE(helpers.start(record));
  EXPECT_EQ(helpers.kept(), 2u);
  gate->open = true;
  // The waiting helpers end at once when the owner finishes.
  const auto began = Clock::now();
  EXPECT_EQ(helpers.finish(Clock::now() + 30s), 0u);
  EXPECT_LT(Clock::now() - began, 5s);
  EXPECT_EQ(helpers.kept(), 0u);
  EXPECT_EQ(reused, (std::vector<bool>{false, true, false}));
}

TEST(HelperThreads, AThrowingHelperEndsLikeAnyOther) {
  ambrova::HelperThreads helpers;
  ASSERT_TRUE(helpers.start([] { throw std::runtime_error("driver"); }));
  EXPECT_EQ(helpers.finish(Clock::now() + 10s), 0u);
}

}  // namespace
