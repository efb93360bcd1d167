#include "platform/byte_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tarn::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

// The byte at place i of a long text: a sequence that does not repeat within
// any ring size used here, so an overwritten or skipped byte shows.
char text_byte(std::uint64_t i) { return static_cast<char>((i * 7 + i / 251) % 251); }

std::string text_from(std::uint64_t from, std::size_t n) {
  std::string s;
  for (std::size_t k = 0; k < n; ++k) s += text_byte(from + k);
  return s;
}

// One step of a single-threaded script: put these bytes, or take this many
// (what a peek shows first is checked), or end the text.
struct Step {
  enum Kind { Put, Take, Close, Stop } kind;
  std::string bytes;        // Put: what is stored; Take: what the peek shows
  std::size_t take = 0;     // Take: how many are consumed
  std::size_t count = 0;    // bytes stored afterwards
};

TEST(ByteRing, ScriptedPutsAndTakes) {
  struct Case {
    const char* what;
    std::size_t capacity;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"bytes come out in order", 8, {{Step::Put, "abc", 0, 3}, {Step::Take, "abc", 2, 1}, {Step::Take, "c", 1, 0}}},
      {"a peek ends at the ring's end; the rest follows",
       4,
       {{Step::Put, "abc", 0, 3}, {Step::Take, "abc", 3, 0}, {Step::Put, "defg", 0, 4}, {Step::Take, "d", 1, 3},
        {Step::Take, "efg", 3, 0}}},
      {"filled to the capacity exactly", 3, {{Step::Put, "xyz", 0, 3}, {Step::Take, "xyz", 3, 0}}},
      {"a ring of one byte", 1, {{Step::Put, "q", 0, 1}, {Step::Take, "q", 1, 0}, {Step::Put, "r", 0, 1},
                                 {Step::Take, "r", 1, 0}}},
      {"closed: what is stored still comes, then the end",
       8,
       {{Step::Put, "ab", 0, 2}, {Step::Close, "", 0, 2}, {Step::Take, "ab", 2, 0}, {Step::Take, "", 0, 0}}},
      {"stopped: stored bytes are dropped", 8, {{Step::Put, "ab", 0, 2}, {Step::Stop, "", 0, 2}, {Step::Take, "", 0, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteRing ring(c.capacity);
    EXPECT_EQ(ring.capacity(), c.capacity);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "step " << i);
      const Step& s = c.steps[i];
      switch (s.kind) {
        case Step::Put: EXPECT_TRUE(ring.put(s.bytes.data(), s.bytes.size())); break;
        case Step::Take: {
          const std::string_view seen = ring.peek();
          EXPECT_EQ(std::string(seen), s.bytes);
          ring.consume(s.take);
          break;
        }
        case Step::Close: ring.close(); break;
        case Step::Stop: ring.stop(); break;
      }
      EXPECT_EQ(ring.count(), s.count);
    }
  }
}

TEST(ByteRing, PutsAfterTheEndAreRefused) {
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "closed");
    ByteRing ring(4);
    stop ? ring.stop() : ring.close();
    EXPECT_FALSE(ring.put("a", 1));
    EXPECT_EQ(ring.count(), 0u);
    EXPECT_EQ(ring.stopped(), stop);
  }
}

// A writer with more than the ring holds stands at the full ring; what the
// reader then takes is the text in order, nothing written over.
TEST(ByteRing, WriterWaitsAtTheFullRing) {
  constexpr std::size_t kCapacity = 16;
  const std::string text = text_from(0, 3 * kCapacity + 5);
  ByteRing ring(kCapacity);
  auto writer = std::async(std::launch::async, [&] { return ring.put(text.data(), text.size()); });
  ASSERT_TRUE(ring.wait_full(kDeadline)) << "the writer did not fill the ring";
  EXPECT_EQ(ring.count(), kCapacity);
  std::string got;
  while (got.size() < text.size()) {
    const std::string_view bytes = ring.peek_for(kDeadline);
    ASSERT_FALSE(bytes.empty()) << "nothing came after " << got.size() << " bytes";
    EXPECT_LE(ring.count(), kCapacity);
    got += bytes;
    ring.consume(bytes.size());
  }
  ASSERT_EQ(writer.wait_for(kDeadline), std::future_status::ready) << "the writer did not finish";
  EXPECT_TRUE(writer.get());
  EXPECT_EQ(got, text);
}

// Whichever side waits, the other one's end wakes it.
TEST(ByteRing, AnEndWakesTheWaitingSide) {
  struct Case {
    const char* what;
    bool writer_waits;  // else the reader waits at the empty ring
    bool stop;          // else close
    bool woken_result;  // put's result, or whether the peek saw bytes
  };
  const Case cases[] = {
      {"stop wakes a writer at the full ring", true, true, false},
      {"stop wakes a reader at the empty ring", false, true, false},
      {"close wakes a reader at the empty ring", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteRing ring(4);
    std::future<bool> side;
    if (c.writer_waits) {
      side = std::async(std::launch::async, [&] { return ring.put("abcdef", 6); });
      ASSERT_TRUE(ring.wait_full(kDeadline)) << "the writer did not fill the ring";
    } else {
      side = std::async(std::launch::async, [&] { return !ring.peek().empty(); });
    }
    c.stop ? ring.stop() : ring.close();
    ASSERT_EQ(side.wait_for(kDeadline), std::future_status::ready) << "the waiting side was not woken";
    EXPECT_EQ(side.get(), c.woken_result);
  }
}

TEST(ByteRing, AReaderWaitsForTheWriter) {
  ByteRing ring(8);
  auto reader = std::async(std::launch::async, [&] { return std::string(ring.peek()); });
  ASSERT_TRUE(ring.put("hi", 2));
  ASSERT_EQ(reader.wait_for(kDeadline), std::future_status::ready) << "the reader did not see the bytes";
  EXPECT_EQ(reader.get(), "hi");
}

// Real threads, each taking seeded steps of random sizes with random pauses,
// over rings of several sizes: every byte arrives once, in order, and the
// fill count never passes the capacity.
TEST(ByteRing, StressOfWriterAndReader) {
  constexpr std::uint32_t kSeed = 4096;
  for (std::size_t capacity : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{4096}}) {
    SCOPED_TRACE(testing::Message() << "capacity " << capacity << ", seed " << kSeed);
    // Some thousand hand-overs for every ring: a small one passes few bytes
    // at a time.
    const std::uint64_t kBytes = 2000 * std::min<std::size_t>(capacity, 50) + 1000;
    ByteRing ring(capacity);
    std::atomic<bool> overfull{false};
    std::thread writer([&] {
      std::mt19937 rng(kSeed);
      std::uint64_t sent = 0;
      std::string chunk;
      while (sent < kBytes) {
        const std::size_t n = std::min<std::uint64_t>(kBytes - sent, rng() % (2 * capacity + 7) + 1);
        chunk = text_from(sent, n);
        if (!ring.put(chunk.data(), n)) return;
        sent += n;
        if (rng() % 8 == 0) std::this_thread::yield();
      }
      ring.close();
    });
    std::mt19937 rng(kSeed + 1);
    std::uint64_t got = 0;
    bool in_order = true;
    const auto give_up = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      const std::string_view bytes = ring.peek_for(1s);
      if (ring.count() > capacity) overfull = true;
      if (bytes.empty()) {
        if (got == kBytes || std::chrono::steady_clock::now() > give_up) break;
        continue;
      }
      const std::size_t take = rng() % bytes.size() + 1;
      for (std::size_t k = 0; k < take && in_order; ++k) in_order = bytes[k] == text_byte(got + k);
      if (!in_order) break;
      got += take;
      ring.consume(take);
      if (rng() % 8 == 0) std::this_thread::yield();
    }
    ring.stop();
    writer.join();
    EXPECT_TRUE(in_order) << "byte " << got << " is not the one written there";
    EXPECT_EQ(got, kBytes) << "the text did not come whole within the deadline";
    EXPECT_FALSE(overfull.load());
  }
}

}  // namespace
}  // namespace tarn::platform
