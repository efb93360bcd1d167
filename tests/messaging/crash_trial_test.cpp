// The messaging files under kill -9 and under a power loss: a child process
// takes messages, writes the presence record or removes names from the
// no-tips list, one step after the other, and is killed at random instants;
// after each kill the files must be whole.
#include "crash_trial.h"
#include "file_faults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "messaging/msg_fixture.h"
#include "messaging/node_messages.h"
#include "messaging/node_person.h"
#include "messaging/presence.h"

namespace tarn {
namespace {

constexpr int kTrials = 60;

std::string waiting_record(int id) { return msgtest::record(2, "message " + std::to_string(id), "SOMEONE"); }

// The harness itself: steps that were slow in one trial and are fast in the
// next make the kill come late; the child still stops after the step it is
// to be killed in, so a test never sees more steps than it allows.
TEST(CrashTrial, TheChildNeverRunsPastItsLastStep) {
  constexpr std::uint32_t kSeed = 20240615;
  constexpr int kMaxSteps = 3;
  testutil::CrashTrials trials(kSeed);
  for (int t = 0; t < 20; ++t) {
    SCOPED_TRACE(testing::Message() << "seed " << kSeed << ", trial " << t);
    const bool slow = t % 5 == 0;
    const std::uint64_t done = trials.run_and_kill(
        [slow](std::uint64_t) {
          if (slow) usleep(20000);
        },
        kMaxSteps);
    EXPECT_LE(done, static_cast<std::uint64_t>(kMaxSteps));
  }
}

TEST(CrashTrial, KilledTakesLoseNoWaitingRecordAndTearNone) {
  constexpr std::uint32_t kSeed = 20240612;
  constexpr int kWaiting = 6;
  for (const testutil::Kill kill : testutil::kKills) {
    msgtest::Fixture f;
    std::string full;
    for (int id = 0; id < kWaiting; ++id) full += waiting_record(id);
    // Each delivery is one byte appended to this file, which a kill cannot
    // take back: it stands for what the caller has seen, so it lies outside
    // the directories that lose their power.
    testutil::TempDir seen;
    const std::string delivered_path = seen.file("delivered");

    testutil::CrashTrials trials(kSeed, kill);
    for (int t = 0; t < kTrials; ++t) {
      SCOPED_TRACE(testing::Message() << testutil::kill_name(kill) << ", seed " << kSeed << ", trial " << t);
      testutil::write_file(f.msg_path(4), full);
      testutil::write_file(delivered_path, "");
      trials.run_and_kill(
          [&](std::uint64_t) {
            take_node_message(f.sys, 4, [&](const NodeMessage& m) {
              const int fd = ::open(delivered_path.c_str(), O_WRONLY | O_APPEND);
              const char id = static_cast<char>('0' + std::atoi(m.text.c_str() + 8));
              if (fd < 0 || ::write(fd, &id, 1) != 1) _exit(3);
              ::close(fd);
            });
          },
          4);

      const std::string file = f.msg_file(4);
      ASSERT_EQ(file.size() % msgtest::kRec, 0u) << "no torn record";
      std::vector<int> ids;
      for (std::size_t off = 0; off < file.size(); off += msgtest::kRec) {
        const std::string rec = file.substr(off, msgtest::kRec);
        int id = -1;
        for (int k = 0; k < kWaiting; ++k) {
          if (rec == waiting_record(k)) id = k;
        }
        ASSERT_GE(id, 0) << "record " << off / msgtest::kRec << " is not one that was written";
        ids.push_back(id);
      }
      // Delivered in order; every record not delivered is still there, in
      // order, and one record at most is there once too often: the one
      // delivered last, or one being moved.
      std::vector<int> told;
      for (const char id : testutil::read_file(delivered_path)) told.push_back(id - '0');
      ASSERT_TRUE(msgtest::nothing_lost(told, ids, kWaiting));
    }
  }
}

TEST(CrashTrial, KilledPresenceWritesKeepEveryOtherRecord) {
  constexpr std::uint32_t kSeed = 20240613;
  for (const testutil::Kill kill : testutil::kKills) {
    msgtest::Fixture f;
    f.sys.config.own_node = 2;
    std::string status;
    for (int i = 0; i < 4 * static_cast<int>(msgtest::kStatusRec); ++i)
      status += static_cast<char>((i * 37 + 11) & 0xFF);
    const std::string old_own = status.substr(msgtest::kStatusRec, msgtest::kStatusRec);
    std::string on(msgtest::kStatusRec, '\0');
    std::string off(msgtest::kStatusRec, '\0');
    encode_presence_record(true, f.clock, reinterpret_cast<unsigned char*>(on.data()));
    encode_presence_record(false, f.clock, reinterpret_cast<unsigned char*>(off.data()));
    ASSERT_NE(on, off);

    testutil::CrashTrials trials(kSeed, kill);
    for (int t = 0; t < kTrials; ++t) {
      SCOPED_TRACE(testing::Message() << testutil::kill_name(kill) << ", seed " << kSeed << ", trial " << t);
      testutil::write_file(f.sys.bbbs.node_status_path, status);
      const std::uint64_t done = trials.run_and_kill(
          [&](std::uint64_t i) { (i % 2 == 0 ? register_own_node : unregister_own_node)(f.sys); }, 4);

      const std::string file = testutil::read_file(f.sys.bbbs.node_status_path);
      ASSERT_EQ(file.size(), status.size()) << "the file is neither extended nor cut";
      EXPECT_EQ(file.substr(0, msgtest::kStatusRec), status.substr(0, msgtest::kStatusRec)) << "node 1's record";
      EXPECT_EQ(file.substr(2 * msgtest::kStatusRec), status.substr(2 * msgtest::kStatusRec))
          << "the records of nodes 3 and 4";
      // The last finished write, or the one cut short, whole. The record is
      // not synced (the console writes it anew at its next start): a power
      // loss may leave any one of the records written, whole.
      const std::string own = file.substr(msgtest::kStatusRec, msgtest::kStatusRec);
      const std::string& before = done == 0 ? old_own : ((done - 1) % 2 == 0 ? on : off);
      const std::string& after = done % 2 == 0 ? on : off;
      if (kill == testutil::Kill::kPowerLoss) {
        EXPECT_TRUE(own == old_own || own == on || own == off) << "the own record is one that was written, whole";
      } else {
        EXPECT_TRUE(own == before || own == after) << "the own record is the old one or the new one, whole";
      }
    }
  }
}

TEST(CrashTrial, KilledRemovalsLeaveTheOldListOrTheNewOne) {
  constexpr std::uint32_t kSeed = 20240614;
  constexpr int kNames = 40;
  for (const testutil::Kill kill : testutil::kKills) {
    msgtest::Fixture f;
    const std::string path = no_tips_list_path(f.sys.config);
    auto name = [](int k) { return "USER NUMBER " + std::to_string(10 + k); };
    // The list with the first `removed` names gone, as the file holds it.
    auto list_without = [&](int removed) {
      std::string list;
      for (int k = removed; k < kNames; ++k) list += name(k) + "\r\n";
      return list;
    };

    testutil::CrashTrials trials(kSeed, kill);
    for (int t = 0; t < kTrials; ++t) {
      SCOPED_TRACE(testing::Message() << testutil::kill_name(kill) << ", seed " << kSeed << ", trial " << t);
      testutil::write_file(path, list_without(0));
      const std::uint64_t done =
          trials.run_and_kill([&](std::uint64_t i) { list_file_remove(path, name(static_cast<int>(i % kNames))); }, 4);

      const std::string file = testutil::read_file(path);
      const int removed = static_cast<int>(done);
      ASSERT_LT(removed, kNames);
      EXPECT_TRUE(file == list_without(removed) || file == list_without(removed + 1))
          << "after " << removed << " removals the list holds:\n"
          << file;
    }
  }
}

// A removal from the no-tips list: its rename over the list follows a sync
// of the copy; and a crash or a failure (once or for good) at every one of
// its changes leaves the old list or the new one, with its permissions.
TEST(CrashTrial, CrashOrFailureAtEveryChangeOfARemovalLeavesTheOldListOrTheNewOne) {
  msgtest::Fixture f;
  const std::string path = no_tips_list_path(f.sys.config);
  const std::string old_list = "ANNA\r\nBERT\r\nCARL\r\n";
  const std::string new_list = "ANNA\r\nCARL\r\n";
  // The copy a crash leaves is removed: every run makes the same changes.
  const std::string copy = path.substr(0, path.rfind('/') + 1) + "tarnrfl.tmp";
  auto put_old_list = [&] {
    std::remove(copy.c_str());
    testutil::write_file(path, old_list);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  };

  put_old_list();
  std::vector<testutil::ChangeRecord> log;
  {
    testutil::ChangeHookGuard guard;
    testutil::log_changes(log);
    list_file_remove(path, "BERT");
  }
  ASSERT_EQ(testutil::read_file(path), new_list);
  EXPECT_EQ(testutil::expect_each_rename_over_a_file_synced(log), 1);
  const int changes = static_cast<int>(log.size());

  for (const testutil::Fault& fault : testutil::kFaults) {
    for (int at = 1; at <= changes + 1; ++at) {
      SCOPED_TRACE(testing::Message() << fault.name << " at change " << at);
      put_old_list();
      const int status = testutil::run_in_child([&] {
        testutil::arm_fault(fault, at);
        list_file_remove(path, "BERT");
      });
      EXPECT_EQ(status, fault.error == 0 && at <= changes ? 9 : 0);
      const std::string file = testutil::read_file(path);
      EXPECT_TRUE(file == old_list || file == new_list) << file;
      if (at > changes) {
        EXPECT_EQ(file, new_list);
      }
      struct stat st;
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
  }
}

}  // namespace
}  // namespace tarn
