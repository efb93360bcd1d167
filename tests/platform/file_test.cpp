/*
 * Tests the file layer against real files in a scratch directory, comparing what a File reports
 * with the bytes that a separate helper finds on disk. Most tests run a table of cases through one
 * loop, so a new case is usually a new row. Situations that could block or that need a lowered
 * file size limit run in a child process, which reports back through its exit status. The last
 * tests put a hook under the changing operations, first to record their order and then to fail a
 * chosen one. The hook has to be cleared before a round's results are judged, or it would affect
 * the next round.
 */
#include "platform/file.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "file_faults.h"
#include "platform/scratch_dir.h"

namespace tarn::platform {
namespace {

using testing::get_bytes;
using testing::put_bytes;
using testing::ScratchDir;

// One pair of opens, made in this order while the first is still held. second_opens is the
// expected outcome of the second one only; the first must succeed in every row.
struct ShareCase {
  const char* what;
  Access first_access;
  Share first_share;
  Access second_access;
  Share second_share;
  bool second_opens;
};

// Two opens of one file in one process: the lock is per open, so they meet
// exactly as two processes would.
TEST(FileSharing, SecondOpenWhileFirstIsHeld) {
  // The rows follow one pattern: deny-none opens and deny-write readers tolerate each other, while
  // deny-read-write opens and deny-write opens that can write tolerate nobody. A deny-none reader
  // therefore still counts: it keeps out a later deny-read-write reader.
  const ShareCase cases[] = {
      {"two deny-none readers", Access::Read, Share::DenyNone, Access::Read, Share::DenyNone, true},
      {"deny-none reader, deny-none appender", Access::Read, Share::DenyNone, Access::Append,
       Share::DenyNone, true},
      {"deny-none reader, deny-read-write reader", Access::Read, Share::DenyNone, Access::Read,
       Share::DenyReadWrite, false},
      {"deny-read-write reader, deny-none reader", Access::Read, Share::DenyReadWrite,
       Access::Read, Share::DenyNone, false},
      {"two deny-write readers", Access::Read, Share::DenyWrite, Access::Read, Share::DenyWrite,
       true},
      {"deny-write reader, deny-none reader", Access::Read, Share::DenyWrite, Access::Read,
       Share::DenyNone, true},
      {"deny-write reader, deny-write appender", Access::Read, Share::DenyWrite, Access::Append,
       Share::DenyWrite, false},
      {"two deny-write appenders", Access::Append, Share::DenyWrite, Access::Append,
       Share::DenyWrite, false},
      // A writer's exclusive lock cannot tell readers from writers.
      {"deny-write appender, deny-none reader", Access::Append, Share::DenyWrite, Access::Read,
       Share::DenyNone, false},
      {"deny-read-write writer, deny-none reader", Access::Write, Share::DenyReadWrite,
       Access::Read, Share::DenyNone, false},
      {"two deny-none read-writers", Access::ReadWrite, Share::DenyNone, Access::ReadWrite,
       Share::DenyNone, true},
      {"deny-write read-writer, deny-write reader", Access::ReadWrite, Share::DenyWrite,
       Access::Read, Share::DenyWrite, false},
  };
  ScratchDir dir;
  const std::string path = dir.file("shared.dat");
  for (const ShareCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The file must exist before either open, because Read and ReadWrite do not create it. Writing
    // it again also undoes a row whose Write access emptied it.
    put_bytes(path, "data");
    File first;
    ASSERT_TRUE(first.open(path, c.first_access, c.first_share, Mode::Binary));
    File second;
    EXPECT_EQ(second.open(path, c.second_access, c.second_share, Mode::Binary), c.second_opens);
    // A refused open must leave the object closed, not holding a descriptor without its lock.
    EXPECT_EQ(second.is_open(), c.second_opens);
    // The second goes first, so that the open below meets no lock left by either object. In the
    // refused rows this closes a File that is not open, which has to be harmless.
    second.close();
    first.close();
    // Closing the first open releases its lock.
    EXPECT_TRUE(second.open(path, c.second_access, c.second_share, Mode::Binary));
  }
}

// Write access empties an existing file, so the lock has to be won before the file is cut. If the
// order were reversed, the open would still return false, but the holder would be left with an
// empty file.
TEST(FileSharing, WriteDoesNotEmptyAFileItCannotLock) {
  ScratchDir dir;
  const std::string path = dir.file("held.dat");
  put_bytes(path, "precious");
  {
    // The inner scope ends the holder's lock through its destructor, without an explicit close.
    File holder;
    ASSERT_TRUE(holder.open(path, Access::Read, Share::DenyReadWrite, Mode::Binary));
    File writer;
    EXPECT_FALSE(writer.open(path, Access::Write, Share::DenyNone, Mode::Binary));
    EXPECT_EQ(get_bytes(path), "precious");
  }
  // The same open succeeds once nobody holds the file, and now it does empty it: the single byte
  // written is all that remains of the eight.
  File writer;
  ASSERT_TRUE(writer.open(path, Access::Write, Share::DenyNone, Mode::Binary));
  EXPECT_TRUE(writer.write("x"));
  writer.close();
  EXPECT_EQ(get_bytes(path), "x");
}

TEST(FileSharing, OpenRetryGivesUpWhileTheFileIsHeld) {
  ScratchDir dir;
  const std::string path = dir.file("busy.dat");
  put_bytes(path, "x");
  File holder;
  ASSERT_TRUE(holder.open(path, Access::Read, Share::DenyReadWrite, Mode::Binary));
  File f;
  std::vector<int> pauses;
  // Stands in for the real pause, so the test records the requested waits without spending the
  // full second they add up to.
  auto count = [&](int ms) { pauses.push_back(ms); };
  EXPECT_FALSE(open_retry(f, path, Access::Read, Share::DenyNone, Mode::Binary, kBusyFileRetry, count));
  EXPECT_FALSE(f.is_open());
  // Five attempts, each followed by its 200 ms pause.
  EXPECT_EQ(pauses, std::vector<int>(5, 200));
  holder.close();
  // Without this the five earlier pauses would still be in the list, and the check that a free
  // file opens without any pause would fail.
  pauses.clear();
  EXPECT_TRUE(open_retry(f, path, Access::Read, Share::DenyNone, Mode::Binary, kBusyFileRetry, count));
  EXPECT_TRUE(pauses.empty());
}

// Follows one lock from a to b by move construction and from b to c by move assignment. The other
// open is tried after each move, since a move that closed or reopened the file would let it in.
TEST(FileSharing, MovedFileKeepsItsLockUntilItCloses) {
  ScratchDir dir;
  const std::string path = dir.file("moved.dat");
  put_bytes(path, "x");
  File other;
  {
    File a;
    ASSERT_TRUE(a.open(path, Access::Read, Share::DenyReadWrite, Mode::Binary));
    File b(std::move(a));
    // The source must give up its descriptor; if both objects kept it, the first destructor to run
    // would close the file under the other.
    EXPECT_FALSE(a.is_open());
    EXPECT_TRUE(b.is_open());
    EXPECT_FALSE(other.open(path, Access::Read, Share::DenyNone, Mode::Binary));
    File c;
    c = std::move(b);
    EXPECT_FALSE(other.open(path, Access::Read, Share::DenyNone, Mode::Binary));
    // Reading the byte shows that the descriptor itself arrived in c, not just the lock.
    EXPECT_EQ(c.get(), 'x');
  }
  EXPECT_TRUE(other.open(path, Access::Read, Share::DenyNone, Mode::Binary));
}

// opens also stands for whether the file exists afterwards: a refused open must not leave an empty
// file behind.
struct MissingCase {
  Access access;
  bool opens;
};

TEST(FileOpen, MissingFileIsCreatedOnlyByWritingAccesses) {
  const MissingCase cases[] = {
      {Access::Read, false},  {Access::ReadWrite, false}, {Access::Write, true},
      {Access::WriteNew, true}, {Access::Append, true},
  };
  ScratchDir dir;
  // Fixes the mask so that the permission check does not depend on the environment: a file
  // requested with 0666 comes out as 0644. The mask belongs to the whole process, so it is put
  // back at the end.
  const mode_t old_mask = ::umask(022);
  int i = 0;
  for (const MissingCase& c : cases) {
    SCOPED_TRACE(i);
    // Each row gets its own name, missing0 to missing4, so a file created by one row cannot
    // satisfy the next.
    const std::string path = dir.file("missing" + std::to_string(i++));
    File f;
    EXPECT_EQ(f.open(path, c.access, Share::DenyNone, Mode::Binary), c.opens);
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st) == 0, c.opens);
    // st holds something only when stat succeeded, so the mode is looked at only in the rows that
    // create a file.
    if (c.opens) {
      EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
  }
  ::umask(old_mask);
}

TEST(FileOpen, WriteNewReplacesALinkInsteadOfWritingThroughIt) {
  ScratchDir dir;
  const std::string target = dir.file("target.dat");
  const std::string link = dir.file("link.dat");
  put_bytes(target, "keep");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  File f;
  ASSERT_TRUE(f.open(link, Access::WriteNew, Share::DenyReadWrite, Mode::Binary));
  EXPECT_TRUE(f.write("new"));
  f.close();
  EXPECT_EQ(get_bytes(target), "keep");
  struct stat st;
  // lstat describes the name itself. stat would follow a surviving link and report the regular
  // target, hiding the failure.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(get_bytes(link), "new");
}

// What stands at a file's name instead of a regular file.
enum class Odd { Directory, Fifo, Socket, Device };

// Makes `kind` at `path`; false when this system does not let us (a device
// needs the right to make one).
bool make_odd(Odd kind, const std::string& path) {
  switch (kind) {
    case Odd::Directory: return ::mkdir(path.c_str(), 0755) == 0;
    case Odd::Fifo: return ::mkfifo(path.c_str(), 0644) == 0;
    case Odd::Socket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      // The copy below includes the terminating NUL, so a path exactly as long as sun_path is
      // already too long.
      if (fd < 0 || path.size() >= sizeof addr.sun_path) return false;
      std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
      // Binding is what creates the entry in the file system.
      const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);  // the socket file stays
      return bound;
    }
    case Odd::Device: return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // a null device
  }
  return false;
}

// Runs `body` in a child and waits for it up to ten seconds: an open that
// blocks (a FIFO without a writer) shows as a child that never ends. The
// child's exit status, or -1 when it had to be killed.
int within_deadline(const std::function<int()>& body) {
  const pid_t child = ::fork();
  // _exit skips destructors and exit handlers, so the child does not clean up the scratch
  // directory it shares with its parent. Only the low eight bits of the result reach the parent,
  // so body must return small non-negative numbers.
  if (child == 0) ::_exit(body());
  int status = 0;
  // 1000 rounds with a pause of 10 ms each make up the ten seconds.
  for (int i = 0; i < 1000; ++i) {
    // With WNOHANG the call returns 0 while the child still runs. A child ended by a signal gives
    // -2, which keeps a crash apart from the -1 of a timeout.
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    ::usleep(10000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return -1;
}

// A directory, FIFO, socket or device at the name of a file: no open of any
// access takes it, none waits, and a retry treats it as a missing file.
TEST(FileOpen, OnlyARegularFileOpens) {
  struct Case {
    const char* what;
    Odd kind;
  };
  const Case cases[] = {
      {"directory", Odd::Directory}, {"FIFO", Odd::Fifo}, {"socket", Odd::Socket}, {"device", Odd::Device}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.file("bbbsnode");
    // Only the device may be skipped for lack of rights; failing to make any of the other kinds
    // fails the test.
    if (!make_odd(c.kind, path)) {
      ASSERT_EQ(c.kind, Odd::Device) << "cannot make a " << c.what;
      GTEST_LOG_(INFO) << "no right to make a device here: that case is left out";
      continue;
    }
    // A failed expectation inside the child would not reach the parent's results, so each check
    // has its own exit code. The tens name the check and the units the access: an append that
    // opened returns 10 plus the value of Access::Append.
    const int status = within_deadline([&] {
      for (Access access : {Access::Read, Access::Write, Access::Append, Access::ReadWrite}) {
        for (Share share : {Share::DenyNone, Share::DenyWrite}) {
          File f;
          // Cleared each time, so that an ENOENT left by the previous open cannot pass for this
          // one's.
          errno = 0;
          if (f.open(path, access, share, Mode::Text) || f.is_open()) return 10 + static_cast<int>(access);
          // A refused link ends a retry at once, so these nodes must not be reported as links.
          if (f.link_refused()) return 20 + static_cast<int>(access);
          if (errno != ENOENT) return 30 + static_cast<int>(access);
        }
      }
      File f;
      int pauses = 0;
      if (open_retry(f, path, Access::Read, Share::DenyWrite, Mode::Binary, kBusyFileRetry, [&](int) { ++pauses; }))
        return 40;
      return pauses == 5 ? 0 : 41;  // tried like a missing file
    });
    EXPECT_NE(status, -1) << "an open of the " << c.what << " blocked";
    EXPECT_EQ(status, 0) << "10+access: opened; 20+: taken for a link; 30+: errno not ENOENT; 40/41: retry";
    struct stat st;
    // Opening must not replace or remove the node either, even for the accesses that create a
    // missing file.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode));  // left as it was
  }
}

// A link planted at the name of a file that is written, pointing at a file
// or at nothing: the open is refused, nothing is written or created through
// it, and the retry gives up at once.
TEST(FileOpen, WritingOpensRefuseALinkAtTheName) {
  // WriteNew is not in this list because it replaces a link instead of refusing it.
  for (Access access : {Access::Write, Access::Append, Access::ReadWrite}) {
    for (bool dangling : {false, true}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(access) << (dangling ? " dangling" : " to a file"));
      ScratchDir dir;
      const std::string target = dir.file("target");
      const std::string link = dir.file("tarnlcu.dat");
      if (!dangling) put_bytes(target, "keep");
      ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
      File f;
      std::vector<int> pauses;
      EXPECT_FALSE(open_retry(f, link, access, Share::DenyReadWrite, Mode::Binary, kBusyFileRetry,
                              [&](int ms) { pauses.push_back(ms); }));
      // This flag is what sets the case apart from a busy or missing file, for which the retry
      // would go through its five pauses.
      EXPECT_TRUE(f.link_refused());
      EXPECT_TRUE(pauses.empty());
      EXPECT_TRUE(is_link(link));
      // For a dangling link this expects no target: an open that followed the link with permission
      // to create would have made one.
      EXPECT_EQ(file_exists(target), !dangling);
      if (!dangling) {
        EXPECT_EQ(get_bytes(target), "keep");
      }
      // Reading through a link is harmless and still allowed.
      EXPECT_EQ(f.open(link, Access::Read, Share::DenyNone, Mode::Binary), !dangling);
    }
  }
  // A name that does not exist is not a link, and asking about it is not an error.
  EXPECT_FALSE(is_link("/nonexistent/name"));
}

// Writes that meet a full disk: the size limit stands in for it.
TEST(FileWrite, AWriteThatCannotFinishReportsFailure) {
  struct Case {
    const char* what;
    Mode mode;
    std::string before;  // already in the file
    std::string data;
    std::string stored;  // what the limit of 10 bytes lets through
  };
  // In the text row the limit counts stored bytes, not given ones: three lines of letter, CR and
  // LF take nine bytes, and the tenth is the d. The second binary row starts with the file already
  // at the limit, so nothing is added.
  const Case cases[] = {
      {"binary, cut short", Mode::Binary, "", "0123456789abcdef", "0123456789"},
      {"binary, nothing fits", Mode::Binary, "0123456789", "x", "0123456789"},
      {"text, cut short", Mode::Text, "", "a\nb\nc\nd\ne\nf\n", "a\r\nb\r\nc\r\nd"},
      {"binary, fits exactly", Mode::Binary, "", "0123456789", "0123456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string path = dir.file("out");
    put_bytes(path, c.before);
    // Only the last row fits. The text row is excluded by its mode, since its given size says
    // nothing about its size once the CRs are added.
    const bool fits = c.before.size() + c.data.size() <= 10 && c.mode == Mode::Binary;
    // A failed open returns 2, so it cannot be mistaken for the expected write failure, which is
    // 1.
    int status = testutil::with_file_size_limit(10, [&] {
      File f;
      if (!f.open(path, Access::Append, Share::DenyReadWrite, c.mode)) return 2;
      return f.write(c.data) ? 0 : 1;
    });
    EXPECT_EQ(status, fits ? 0 : 1);
    EXPECT_EQ(get_bytes(path), c.stored);
  }
}

TEST(FileWrite, TruncateAndSync) {
  ScratchDir dir;
  const std::string path = dir.file("db");
  put_bytes(path, "0123456789");
  File f;
  ASSERT_TRUE(f.open(path, Access::Append, Share::DenyReadWrite, Mode::Binary));
  EXPECT_TRUE(f.truncate(4));
  EXPECT_EQ(f.size(), 4);
  EXPECT_TRUE(f.write("xy"));  // an append follows the new end
  EXPECT_TRUE(f.sync());
  // A negative size is refused and changes nothing, as the final contents show.
  EXPECT_FALSE(f.truncate(-1));
  f.close();
  EXPECT_EQ(get_bytes(path), "0123xy");
  // On a closed File both calls report failure.
  EXPECT_FALSE(f.sync());
  EXPECT_FALSE(f.truncate(0));
}

// Both files are opened while the log holds five bytes. If b wrote at the end it saw when it was
// opened, it would overwrite a's line; each write must go to the end as it is at that moment.
TEST(FileOpen, AppendKeepsWhatIsThereAndWritesAtTheEnd) {
  ScratchDir dir;
  const std::string path = dir.file("log.txt");
  put_bytes(path, "one\r\n");
  File a;
  File b;
  ASSERT_TRUE(a.open(path, Access::Append, Share::DenyNone, Mode::Text));
  ASSERT_TRUE(b.open(path, Access::Append, Share::DenyNone, Mode::Text));
  EXPECT_TRUE(a.write("two\n"));
  EXPECT_TRUE(b.write("three\n"));
  a.close();
  b.close();
  EXPECT_EQ(get_bytes(path), "one\r\ntwo\r\nthree\r\n");
}

// A disk that fills: the file may grow to `limit` bytes only. The block is
// appended in a child process with that limit; it says whether the append
// reported success.
bool append_with_limit(const std::string& path, const std::string& block, rlim_t limit) {
  // The limit is set in a child because an ordinary process cannot raise a lowered hard limit
  // again. The signal for exceeding it is ignored there, as by default it would kill the child;
  // ignored, it lets the write fail with an error.
  pid_t p = ::fork();
  if (p == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    File f;
    if (!f.open(path, Access::Append, Share::DenyNone, Mode::Binary)) ::_exit(2);
    ::_exit(f.append_whole(block.data(), block.size()) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(p, &status, 0);
  // A failed open (2), a failed append (1) and a death by signal all count as no success.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(FileAppend, WholeBlockOrNothing) {
  ScratchDir dir;
  const std::string path = dir.file("records.dat");
  // The first append takes the file from 100 to 150 bytes, well below its limit. The second could
  // add only 50 of its 300 bytes before reaching 200, and the file must be back at 150 afterwards.
  put_bytes(path, std::string(100, 'a'));
  EXPECT_TRUE(append_with_limit(path, std::string(50, 'b'), 1000));
  EXPECT_EQ(get_bytes(path), std::string(100, 'a') + std::string(50, 'b'));
  // Only part of it fits: the part that went is cut off again.
  EXPECT_FALSE(append_with_limit(path, std::string(300, 'c'), 200));
  EXPECT_EQ(get_bytes(path), std::string(100, 'a') + std::string(50, 'b'));
}

TEST(FileSize, TruncateCutsWithoutMovingThePosition) {
  ScratchDir dir;
  const std::string path = dir.file("cut.dat");
  put_bytes(path, "0123456789");
  File f;
  ASSERT_TRUE(f.open(path, Access::ReadWrite, Share::DenyReadWrite, Mode::Binary));
  // The position is put beyond the coming cut, so a truncate that pulled it back to the new end
  // would show as 4 instead of 8.
  ASSERT_TRUE(f.seek(8));
  ASSERT_TRUE(f.truncate(4));
  EXPECT_EQ(f.size(), 4);
  EXPECT_EQ(f.tell(), 8);
  EXPECT_TRUE(f.sync());
  f.close();
  EXPECT_EQ(get_bytes(path), "0123");
}

// raw is what lies on disk, and text is what a text-mode reader must return; a binary reader must
// return raw itself.
struct TextReadCase {
  const char* what;
  std::string raw;
  std::string text;
};

std::vector<TextReadCase> text_read_cases() {
  // With 4095 letters in front, the CR lies at offset 4095 and the byte that decides its fate at
  // 4096. The reader cannot drop or keep the CR until it has seen that next byte.
  const std::string run(4095, 'x');  // the next byte is the first of the second buffer
  return {
      {"CR LF pairs", "a\r\nb\r\n", "a\nb\n"},
      {"lone CR stays", "a\rb", "a\rb"},
      {"CR before CR LF", "a\r\r\n", "a\r\n"},
      {"CR at the end of the file", "end\r", "end\r"},
      {"bare LFs", "\n\n", "\n\n"},
      {"CR LF split by the buffer end", run + "\r\ny", run + "\ny"},
      {"lone CR at the buffer end", run + "\rz", run + "\rz"},
      {"empty file", "", ""},
  };
}

std::string read_all(const std::string& path, Mode mode) {
  File f;
  EXPECT_TRUE(f.open(path, Access::Read, Share::DenyNone, mode));
  // Larger than every case, the longest being a little over 4096 bytes, so a single read has to
  // deliver the whole file. The string is then cut to the count returned.
  std::string out(20000, '\0');
  out.resize(f.read(out.data(), out.size()));
  return out;
}

std::string get_all(const std::string& path, Mode mode) {
  File f;
  EXPECT_TRUE(f.open(path, Access::Read, Share::DenyNone, mode));
  std::string out;
  // A negative result marks the end, which is why c stays an int until it has been tested.
  for (int c; (c = f.get()) >= 0;) out += static_cast<char>(c);
  return out;
}

// get() and read() take turns on one buffer.
std::string mixed_all(const std::string& path, Mode mode) {
  File f;
  EXPECT_TRUE(f.open(path, Access::Read, Share::DenyNone, mode));
  std::string out;
  for (;;) {
    int c = f.get();
    if (c < 0) break;
    out += static_cast<char>(c);
    // One byte from get and up to three from read make rounds of four. In the long cases the CR at
    // offset 4095 (4 * 1023 + 3) is met as the third byte of a read, so the look at the next byte
    // falls inside read rather than get.
    char chunk[3];
    std::size_t n = f.read(chunk, sizeof chunk);
    out.append(chunk, n);
  }
  return out;
}

TEST(FileText, ReadingDropsTheCrOfCrLfOnly) {
  ScratchDir dir;
  const std::string path = dir.file("text.txt");
  for (const TextReadCase& c : text_read_cases()) {
    SCOPED_TRACE(c.what);
    put_bytes(path, c.raw);
    EXPECT_EQ(read_all(path, Mode::Text), c.text);
    EXPECT_EQ(get_all(path, Mode::Text), c.text);
    EXPECT_EQ(mixed_all(path, Mode::Text), c.text);
    EXPECT_EQ(read_all(path, Mode::Binary), c.raw);
    EXPECT_EQ(mixed_all(path, Mode::Binary), c.raw);
  }
}

struct TextWriteCase {
  const char* what;
  std::string given;
  std::string stored;
};

// Every LF gets a CR, whatever stands before it: a given CR LF becomes CR CR LF. Writing what a
// binary read returned would therefore double the CRs.
TEST(FileText, WritingStoresLfAsCrLf) {
  const TextWriteCase cases[] = {
      {"line ends", "a\nb\n", "a\r\nb\r\n"},
      {"CR LF given", "b\r\n", "b\r\r\n"},
      {"no line end", "plain", "plain"},
      {"more line ends than one chunk holds", std::string(5000, '\n'),
       [] {
         // The result is twice as long as the input, 10000 bytes, so a conversion buffer sized for
         // the input alone would not hold it.
         std::string s;
         for (int i = 0; i < 5000; ++i) s += "\r\n";
         return s;
       }()},
  };
  ScratchDir dir;
  const std::string path = dir.file("out.txt");
  for (const TextWriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    File f;
    ASSERT_TRUE(f.open(path, Access::Write, Share::DenyReadWrite, Mode::Text));
    EXPECT_TRUE(f.write(c.given));
    f.close();
    EXPECT_EQ(get_bytes(path), c.stored);
    // The same object is opened again in the other mode. Write access empties the file first;
    // otherwise the end of the longer text version would remain behind the shorter binary one.
    ASSERT_TRUE(f.open(path, Access::Write, Share::DenyReadWrite, Mode::Binary));
    EXPECT_TRUE(f.write(c.given));
    f.close();
    EXPECT_EQ(get_bytes(path), c.given);
  }
}

TEST(FileText, PrintfWritesResultsOfAnyLength) {
  ScratchDir dir;
  const std::string path = dir.file("long.txt");
  const std::string word(10000, 'w');
  File f;
  ASSERT_TRUE(f.open(path, Access::Write, Share::DenyReadWrite, Mode::Text));
  // The formatted result has 10004 characters and takes 10005 bytes on disk, since printf goes
  // through the same LF conversion as write. The short call after it checks that nothing of the
  // long result is left over.
  EXPECT_TRUE(f.printf("%d:%s\n", 42, word.c_str()));
  EXPECT_TRUE(f.printf("%s", "short\n"));
  f.close();
  EXPECT_EQ(get_bytes(path), "42:" + word + "\r\nshort\r\n");
}

TEST(FilePosition, TellSeekAndSizeCountBytes) {
  ScratchDir dir;
  const std::string path = dir.file("pos.dat");
  put_bytes(path, "0123456789");
  File f;
  ASSERT_TRUE(f.open(path, Access::Read, Share::DenyNone, Mode::Binary));
  EXPECT_EQ(f.size(), 10);
  char buf[8];
  ASSERT_TRUE(f.read_exact(buf, 3));
  EXPECT_EQ(std::string(buf, 3), "012");
  // The position is that of the bytes handed out, not of how far the file was read ahead into the
  // buffer.
  EXPECT_EQ(f.tell(), 3);
  ASSERT_TRUE(f.seek(7));
  EXPECT_EQ(f.get(), '7');
  // Only 8 and 9 are left, so a request for five fails. It still uses them up, and the position
  // ends at 10.
  EXPECT_FALSE(f.read_exact(buf, 5));
  EXPECT_EQ(f.tell(), 10);
  EXPECT_EQ(f.get(), -1);

  put_bytes(path, "ab\r\ncd");
  // f is still open from the first half; opening it again switches to the new contents and mode
  // and starts at the beginning.
  ASSERT_TRUE(f.open(path, Access::Read, Share::DenyNone, Mode::Text));
  EXPECT_EQ(f.get(), 'a');
  EXPECT_EQ(f.get(), 'b');
  EXPECT_EQ(f.get(), '\n');
  // Three characters were returned but four bytes passed, because the dropped CR counts. Positions
  // and sizes in text mode are therefore byte offsets on disk, and seek takes the same kind.
  EXPECT_EQ(f.tell(), 4);
  ASSERT_TRUE(f.seek(1));
  EXPECT_EQ(f.get(), 'b');
  EXPECT_EQ(f.size(), 6);
}

TEST(FilePosition, WriteAfterReadLandsWhereTheReaderStands) {
  ScratchDir dir;
  const std::string path = dir.file("rw.dat");
  put_bytes(path, "abcdef");
  File f;
  ASSERT_TRUE(f.open(path, Access::ReadWrite, Share::DenyReadWrite, Mode::Binary));
  char buf[2];
  ASSERT_TRUE(f.read_exact(buf, 2));
  // The read may have buffered all six bytes, leaving the descriptor at the end of the file. The
  // write has to go to offset 2, where the caller stands, and the next get must return the byte at
  // 4.
  EXPECT_TRUE(f.write("XY"));
  EXPECT_EQ(f.tell(), 4);
  EXPECT_EQ(f.get(), 'e');
  f.close();
  EXPECT_EQ(get_bytes(path), "abXYef");
}

TEST(FileHelpers, WholeFileRenameRemoveExists) {
  ScratchDir dir;
  const std::string a = dir.file("a.dat");
  const std::string b = dir.file("b.dat");
  // The length is given because the bytes include a NUL, at which a plain string literal would
  // end.
  const std::string bytes("x\r\n\0y\r", 6);
  put_bytes(a, bytes);
  EXPECT_EQ(read_whole(a), bytes);
  // A missing file reads as an empty string, so a caller cannot tell it from an empty file by the
  // result alone.
  EXPECT_EQ(read_whole(dir.file("none")), "");

  put_bytes(b, "old");
  EXPECT_TRUE(rename_file(a, b));
  EXPECT_FALSE(file_exists(a));
  EXPECT_EQ(get_bytes(b), bytes);
  // The source is gone after the first rename, so this one fails and must leave b in place.
  EXPECT_FALSE(rename_file(a, b));

  EXPECT_TRUE(file_exists(b));
  EXPECT_TRUE(remove_file(b));
  EXPECT_FALSE(file_exists(b));
  EXPECT_FALSE(remove_file(b));
}

// Every kind of change reaches the hook with the file's name, and a change
// the hook fails is not made and reports the hook's error.
TEST(FileChangeHook, SeesEveryChangeAndFailsTheOneItIsToldTo) {
  ScratchDir dir;
  const std::string a = dir.file("a.dat");
  const std::string b = dir.file("b.dat");
  testutil::ChangeHookGuard guard;
  std::vector<testutil::ChangeRecord> log;
  testutil::log_changes(log);
  {
    File f;
    ASSERT_TRUE(f.open(a, Access::Write, Share::DenyReadWrite, Mode::Binary));
    ASSERT_TRUE(f.write("abc"));
    ASSERT_TRUE(f.truncate(1));
    ASSERT_TRUE(f.sync());
  }
  ASSERT_TRUE(rename_file(a, b));
  ASSERT_TRUE(remove_file(b));
  // The first Truncate comes from the opening with Write access, which empties the file; the
  // second is the explicit one. Closing adds no entry. A rename is logged under its old name, with
  // the new name in the field to.
  const std::vector<std::pair<Change, std::string>> expected = {
      {Change::Truncate, a}, {Change::Write, a}, {Change::Truncate, a},
      {Change::Sync, a},     {Change::Rename, a}, {Change::Remove, b}};
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].kind, expected[i].first) << "change " << i;
    EXPECT_EQ(log[i].path, expected[i].second) << "change " << i;
  }
  EXPECT_EQ(log[4].to, b);

  // Each kind made to fail with ENOSPC: nothing of it happens.
  struct FailCase {
    const char* name;
    bool (*change)(const std::string& a, const std::string& b);
    const char* a_after;  // nullptr: no file a
  };
  // The fault is set for the first change, so each entry must make the change it names first. The
  // write, truncate and sync entries open with ReadWrite for that reason: Write access would fail
  // at its own emptying.
  const FailCase cases[] = {
      {"write", [](const std::string& a, const std::string&) {
         File f;
         return f.open(a, Access::ReadWrite, Share::DenyNone, Mode::Binary) && f.write("zz");
       }, "old"},
      {"truncate", [](const std::string& a, const std::string&) {
         File f;
         return f.open(a, Access::ReadWrite, Share::DenyNone, Mode::Binary) && f.truncate(0);
       }, "old"},
      {"emptying open", [](const std::string& a, const std::string&) {
         File f;
         return f.open(a, Access::Write, Share::DenyNone, Mode::Binary);
       }, "old"},
      {"sync", [](const std::string& a, const std::string&) {
         File f;
         return f.open(a, Access::ReadWrite, Share::DenyNone, Mode::Binary) && f.sync();
       }, "old"},
      {"rename", [](const std::string& a, const std::string& b) { return rename_file(a, b); }, "old"},
      {"remove", [](const std::string& a, const std::string&) { return remove_file(a); }, "old"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    put_bytes(a, "old");
    testutil::arm_fault({"ENOSPC", ENOSPC, true}, 1);
    errno = 0;
    EXPECT_FALSE(c.change(a, b));
    // Checked before other file calls can overwrite errno.
    EXPECT_EQ(errno, ENOSPC);
    testutil::clear_change_hook();
    EXPECT_EQ(get_bytes(a), c.a_after);
    EXPECT_FALSE(file_exists(b));
  }
}

TEST(ReplaceFile, PutsTheNewFileInPlaceWithTheOldPermissions) {
  ScratchDir dir;
  const std::string path = dir.file("list.txt");
  const std::string tmp = dir.file("list.tmp");
  put_bytes(path, "old");
  // An unusual mode, so a new file with default permissions could not match it by chance.
  ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
  ASSERT_TRUE(replace_file(path, tmp, "a\nb\n", Mode::Text));
  EXPECT_EQ(get_bytes(path), "a\r\nb\r\n");
  EXPECT_FALSE(file_exists(tmp));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);

  // A new file: made with the usual permissions.
  const std::string fresh = dir.file("fresh.dat");
  // The temporary name can be used again because the rename took it away.
  ASSERT_TRUE(replace_file(fresh, tmp, std::string("x\0y", 3), Mode::Binary));
  EXPECT_EQ(get_bytes(fresh), std::string("x\0y", 3));
}

TEST(ReplaceFile, ALinkAtTheNameIsReplacedNotFollowed) {
  ScratchDir dir;
  const std::string target = dir.file("target.dat");
  const std::string path = dir.file("bulletin.ans");
  const std::string tmp = dir.file("bulletin.tmp");
  put_bytes(target, "keep");
  // Both links lead to the same target, so its contents show whether either one was written
  // through.
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  // A link under the temporary name too: removed, never written through.
  ASSERT_EQ(::symlink(target.c_str(), tmp.c_str()), 0);
  ASSERT_TRUE(replace_file(path, tmp, "new", Mode::Binary));
  EXPECT_EQ(get_bytes(target), "keep");
  EXPECT_FALSE(is_link(path));
  EXPECT_EQ(get_bytes(path), "new");
  EXPECT_FALSE(file_exists(tmp));
}

// The order of its changes: the copy is written and synced before it is
// renamed over the old file, and the directory is synced after; a failure
// at any of them leaves the old file whole and no temporary file.
TEST(ReplaceFile, SyncsBeforeTheRenameAndKeepsTheOldFileOnEveryFailure) {
  ScratchDir dir;
  const std::string path = dir.file("db.dat");
  const std::string tmp = dir.file("db.tmp");
  testutil::ChangeHookGuard guard;
  put_bytes(path, "old");
  // A leftover temporary file makes the removal part of the sequence; the expected five changes
  // start with it.
  put_bytes(tmp, "stale");
  std::vector<testutil::ChangeRecord> log;
  testutil::log_changes(log);
  ASSERT_TRUE(replace_file(path, tmp, "new", Mode::Binary));
  testutil::clear_change_hook();
  // The places in this list, counted from 1, are the numbers used for the faults below: 1 removes
  // the leftover, 2 writes, 3 syncs the copy, 4 renames, 5 syncs the directory.
  const std::vector<std::pair<Change, std::string>> expected = {
      {Change::Remove, tmp}, {Change::Write, tmp}, {Change::Sync, tmp},
      {Change::Rename, tmp}, {Change::Sync, dir.dir()}};
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].kind, expected[i].first) << "change " << i;
    EXPECT_EQ(log[i].path, expected[i].second) << "change " << i;
  }
  EXPECT_EQ(log[3].to, path);

  for (const testutil::Fault& fault : testutil::kFaults) {
    if (fault.error == 0) continue;  // crashes: see the crash trials of its users
    for (int at = 1; at <= static_cast<int>(expected.size()); ++at) {
      SCOPED_TRACE(::testing::Message() << fault.name << " at change " << at);
      // Both files are set up again each round, since a fault at change 5 leaves the new contents
      // and other rounds may leave no temporary file.
      put_bytes(path, "old");
      put_bytes(tmp, "stale");
      testutil::arm_fault(fault, at);
      const bool done = replace_file(path, tmp, "new", Mode::Binary);
      testutil::clear_change_hook();
      // A failure at change 5 is reported too, though the new file is already in place: false does
      // not prove that the old contents are still there.
      EXPECT_FALSE(done);
      // Only the sync of the directory comes after the rename.
      EXPECT_EQ(get_bytes(path), at == 5 ? "new" : "old");
      // The stale copy stays when its removal failed, the new one when its
      // removal after a failed write, sync or rename failed too.
      EXPECT_EQ(file_exists(tmp), at == 1 || (fault.persistent && at < 5));
    }
  }
}

}  // namespace
}  // namespace tarn::platform
