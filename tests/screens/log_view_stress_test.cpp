// Many views of a log, with the reader and the viewer on their real threads
// (beside the other tests of the run) and the operator's answers and pauses
// drawn from a seeded generator: whatever the interleaving, every page goes on exactly where the
// one before ended, and no line is skipped, repeated or torn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "screens/log_viewer.h"
#include "wait_terminal.h"

namespace tarn {
namespace {

// Line i of the stress log: its number and a tail whose length varies, so
// that page breaks and the ring's end fall at every place of a line.
std::string stress_line(int i) { return "L" + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i * 13 % 61 + 1), static_cast<char>('a' + i % 26)); }

// The line number of a shown row, or 0 for any other row.
int number_of(const std::string& row) {
  if (row.size() < 2 || row[0] != 'L') return 0;
  return std::atoi(row.c_str() + 1);
}

TEST(LogViewStress, PagesFollowEachOtherWhateverTheInterleaving) {
  constexpr std::uint32_t kSeed = 20261220;
  constexpr int kViews = 300;
  constexpr int kHeight = 10;  // eight lines a page
  std::mt19937 rng(kSeed);
  std::atomic<int> view{0};

  // A view that does not end within 30 s (a reader and a viewer waiting for
  // each other) ends the test program with a message rather than at the
  // runner's limit.
  struct Watchdog {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;
    ~Watchdog() {
      {
        std::lock_guard<std::mutex> lk(mu);
        done = true;
      }
      cv.notify_all();
      thread.join();
    }
  } watchdog;
  watchdog.thread = std::thread([&] {
    std::unique_lock<std::mutex> lk(watchdog.mu);
    for (int seen = -1; seen != view.load();) {
      seen = view.load();
      if (watchdog.cv.wait_for(lk, std::chrono::seconds(30), [&] { return watchdog.done; })) return;
    }
    std::fprintf(stderr, "view %d of the stress run did not end within 30 s: the viewer and its reader wait for each other\n",
                 view.load());
    std::abort();
  });

  for (int v = 0; v < kViews; ++v) {
    SCOPED_TRACE(testing::Message() << "seed " << kSeed << ", view " << v);
    view = v;
    const int lines = 40 + static_cast<int>(rng() % 500);
    WaitFixture f(80, kHeight);
    std::string file;
    for (int i = 1; i <= lines; ++i) file += stress_line(i) + "\r\n";
    f.write("tarn.log", file);

    // Mostly y, now and then c (the rest without stopping) or n (the end).
    std::string keys;
    for (int k = 0; k < lines; ++k) {
      const unsigned r = rng() % 100;
      keys += r < 90 ? 'y' : r < 96 ? 'c' : 'n';
    }
    keys += ' ';
    f.term.push_keys(keys.c_str());
    // The operator takes a random while at each prompt, and the terminal at
    // each present (up to 100 us, now and then up to 2 ms; spins, so that a
    // busy machine does not stretch them): the reader runs on meanwhile and
    // has filled the ring, or not yet, whenever the viewer looks at it.
    std::mt19937 pauses(rng());
    auto pause = [&] {
      const unsigned most = pauses() % 8 == 0 ? 2000 : 100;
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pauses() % most);
      while (std::chrono::steady_clock::now() < until) {
      }
    };
    f.term.at_wait = [&](std::size_t) { pause(); };
    f.term.at_present = pause;
    f.sys.screen_lock.lock();
    view_log(f.sys, f.path("tarn.log"));
    f.sys.screen_lock.unlock();

    // Newest first: each page's lines count down by one, and a page after a
    // prompt begins with the line after the last one shown.
    int next = lines;
    bool ended = false;
    for (std::size_t w = 0; w < f.term.waits.size() && !ended; ++w) {
      SCOPED_TRACE(testing::Message() << "wait " << w);
      const std::vector<std::string> rows = WaitFixture::rows(f.term.waits[w]);
      bool first = true;
      for (const std::string& row : rows) {
        if (row == kExitBar) {
          ended = true;
          break;
        }
        const int n = number_of(row);
        if (n == 0) continue;
        // After c the last screen holds only the newest rows of the rest.
        if (first && n < next && w + 1 == f.term.waits.size()) next = n;
        first = false;
        ASSERT_EQ(n, next) << "row \"" << row << "\"";
        ASSERT_EQ(row, stress_line(n));
        --next;
      }
    }
    if (ended) {
      EXPECT_EQ(next, 0) << "the exit bar came before the oldest line";
    }
  }
}

}  // namespace
}  // namespace tarn
