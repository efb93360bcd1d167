// A power loss for the crash trials, in the way of SQLite's crash test file
// system: a process that is killed keeps the page cache, a machine that loses
// its power keeps only what reached the disk. The model follows every change
// that the file layer makes (through its change hook) in a child process and
// keeps, in a shadow directory that outlives a kill, what the disk may hold:
//   - a file's contents since its last sync: every state it passed through
//     (each change hook call shows the state before the change). After the
//     loss each 4 KiB page holds one of these states, chosen page by page,
//     and the file's length is that of one of them; a page beyond the synced
//     length holds a state at least as new as the length's (a journaling file
//     system exposes a grown length only with its data), and the page that
//     holds the end is the length's own;
//   - a directory's names as of its last sync (or of the moment the model
//     first saw it): a rename or a new file whose directory was not synced
//     afterwards is undone, a file removed since comes back.
// The parent, once the child is gone, puts the directories into one such
// state, chosen by a seeded generator, and the test then checks its files.
//
//   testutil::PowerLoss::arm(0);                  // in the child: follow changes
//   ... the child does its work and is killed ...
//   testutil::PowerLoss::apply(rng);              // in the parent: lose the power
//
// The files a directory held when the model first saw it count as synced
// (see arm). Everything here uses plain system calls, never the file layer it follows.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"

namespace testutil {

class PowerLoss {
 public:
  static constexpr std::size_t kPage = 4096;

  // The shadow directory of this test process, made at the first call; call
  // it before a fork so that the child and the parent share it.
  static const std::string& shadow() {
    // Removed when the process that made it ends (its children end with
    // _exit or a kill, and leave it be).
    struct Dir {
      std::string path;
      pid_t owner = ::getpid();
      Dir() {
        char tmpl[] = "/tmp/tarn-power-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) std::abort();
        path = std::string(tmpl) + "/";
      }
      ~Dir() {
        if (::getpid() != owner) return;
        clear_dir(path);
        ::rmdir(path.c_str());
      }
    };
    static const Dir dir;
    return dir.path;
  }

  // In the child: from now on every change is followed; the `crash_at`th
  // change from now (1 the next one) ends the process before it is made,
  // exit status 9; 0 never does. The directories in `dirs` (each with its
  // trailing '/') are looked at now; any other one when the first change in
  // it comes, so that a file made in it before that change (a fresh copy
  // written first) counts as synced there.
  static void arm(int crash_at, const std::vector<std::string>& dirs = {}) {
    clear_shadow();
    static PowerLoss model;
    model = PowerLoss();
    model.left_ = crash_at;
    for (const std::string& dir : dirs) model.see_dir(dir);
    model.save();
    tarn::platform::set_file_change_hook(
        [](tarn::platform::Change kind, const std::string& path, const std::string& to) {
          return model.before(kind, path, to);
        });
  }

  // In the parent, once the child is gone: when a child followed changes,
  // its directories are put into a state the disk may hold after the loss
  // (true), and the shadow is emptied.
  static bool apply(std::mt19937_64& rng) {
    PowerLoss model;
    if (!model.load()) return false;
    for (auto& [dir, names] : model.durable_) model.restore(dir, names, rng);
    clear_shadow();
    return true;
  }

 private:
  struct Tracked {
    std::uint64_t inode = 0;
    bool live = true;
    unsigned mode = 0644;
    std::vector<std::string> states;  // blob names; the first one was synced
  };

  // ---- plain file access ----
  static bool read_path(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    out.clear();
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
  }
  static void write_path(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) std::abort();
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  static void clear_dir(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') ::unlink((dir + e->d_name).c_str());
    }
    ::closedir(d);
  }
  static void clear_shadow() { clear_dir(shadow()); }
  // Regular files of a directory, by name, with their inodes.
  static std::map<std::string, struct stat> listing(const std::string& dir) {
    std::map<std::string, struct stat> out;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return out;
    while (dirent* e = ::readdir(d)) {
      struct stat st;
      if (::lstat((dir + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out[e->d_name] = st;
    }
    ::closedir(d);
    return out;
  }
  static std::string dir_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
  }

  // ---- the child's side ----
  std::string blob(const std::string& bytes) {
    const std::string name = "b" + std::to_string(next_blob_++);
    write_path(shadow() + name, bytes);
    return name;
  }
  std::string blob_bytes(const std::string& name) const {
    std::string out;
    read_path(shadow() + name, out);
    return out;
  }

  // The tracked file at an inode now live, made when new: a file of a
  // directory seen for the first time counts as synced, one made since
  // starts empty on the disk.
  std::uint64_t track(const struct stat& st, const std::string& bytes, bool synced) {
    for (auto& [id, t] : files_) {
      if (t.live && t.inode == st.st_ino) return id;
    }
    const std::uint64_t id = next_id_++;
    Tracked& t = files_[id];
    t.inode = st.st_ino;
    t.mode = st.st_mode & 07777;
    if (!synced) t.states.push_back(blob(""));
    t.states.push_back(blob(bytes));
    return id;
  }

  void see_dir(const std::string& dir) {
    if (durable_.count(dir) != 0) return;
    std::map<std::string, std::uint64_t>& names = durable_[dir];
    for (const auto& [name, st] : listing(dir)) {
      std::string bytes;
      if (read_path(dir + name, bytes)) names[name] = track(st, bytes, true);
    }
  }

  // Notes the state of the file at `path` before a change; its id, or 0.
  std::uint64_t note(const std::string& path) {
    struct stat st;
    std::string bytes;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !read_path(path, bytes)) return 0;
    const std::uint64_t id = track(st, bytes, false);
    Tracked& t = files_[id];
    if (blob_bytes(t.states.back()) != bytes) t.states.push_back(blob(bytes));
    return id;
  }

  int before(tarn::platform::Change kind, const std::string& path, const std::string& to) {
    using tarn::platform::Change;
    const bool dir_sync = kind == Change::Sync && !path.empty() && path.back() == '/';
    see_dir(dir_sync ? path : dir_of(path));
    std::uint64_t id = dir_sync ? 0 : note(path);
    std::uint64_t over = 0;
    if (kind == Change::Rename) {
      see_dir(dir_of(to));
      over = note(to);
    }
    if (left_ > 0 && --left_ == 0) {
      save();
      ::_exit(9);
    }
    if (dir_sync) {
      std::map<std::string, std::uint64_t>& names = durable_[path];
      names.clear();
      for (const auto& [name, st] : listing(path)) {
        std::string bytes;
        if (read_path(path + name, bytes)) names[name] = track(st, bytes, false);
      }
    } else if (kind == Change::Sync && id != 0) {
      Tracked& t = files_[id];
      t.states.erase(t.states.begin(), t.states.end() - 1);
    } else if (kind == Change::Remove && id != 0) {
      files_[id].live = false;  // its inode may be given to a new file
    } else if (kind == Change::Rename && over != 0 && over != id) {
      files_[over].live = false;
    }
    save();
    return 0;
  }

  // The model as lines of text, replaced whole so that a kill leaves the
  // old one or the new one.
  void save() const {
    std::ostringstream out;
    for (const auto& [id, t] : files_) {
      out << "file " << id << ' ' << t.inode << ' ' << t.live << ' ' << t.mode;
      for (const std::string& s : t.states) out << ' ' << s;
      out << '\n';
    }
    for (const auto& [dir, names] : durable_) {
      out << "dir " << dir << '\n';
      for (const auto& [name, id] : names) out << "name " << id << ' ' << name << '\n';
    }
    write_path(shadow() + "model.tmp", out.str());
    if (::rename((shadow() + "model.tmp").c_str(), (shadow() + "model").c_str()) != 0) std::abort();
  }

  // ---- the parent's side ----
  bool load() {
    std::string text;
    if (!read_path(shadow() + "model", text)) return false;
    std::istringstream in(text);
    std::string line, dir;
    while (std::getline(in, line)) {
      std::istringstream l(line);
      std::string word;
      l >> word;
      if (word == "file") {
        std::uint64_t id = 0;
        Tracked t;
        l >> id >> t.inode >> t.live >> t.mode;
        for (std::string s; l >> s;) t.states.push_back(s);
        files_[id] = t;
      } else if (word == "dir") {
        dir = line.substr(4);
        durable_[dir];
      } else if (word == "name") {
        std::uint64_t id = 0;
        l >> id;
        std::string name;
        std::getline(l, name);
        durable_[dir][name.substr(1)] = id;
      }
    }
    return true;
  }

  // One state the disk may hold of a file that passed through `states`.
  static std::string lost_power(const std::vector<std::string>& states, std::mt19937_64& rng) {
    auto pick = [&](std::size_t lo) {
      return std::uniform_int_distribution<std::size_t>(lo, states.size() - 1)(rng);
    };
    const std::size_t sized = pick(0);
    const std::size_t length = states[sized].size();
    std::string out(length, '\0');
    for (std::size_t at = 0; at < length; at += kPage) {
      // The page that holds the end of the file goes with the length (the
      // zeroed tail of a cut, the data of a growth): the file system writes
      // a file's new end together with its new length.
      const bool end_page = at + kPage >= length;
      const std::string& from = states[end_page ? sized : at >= states.front().size() ? pick(sized) : pick(0)];
      for (std::size_t i = at; i < at + kPage && i < length && i < from.size(); ++i) out[i] = from[i];
    }
    return out;
  }

  void restore(const std::string& dir, const std::map<std::string, std::uint64_t>& names, std::mt19937_64& rng) {
    const std::map<std::string, struct stat> now = listing(dir);
    // Each tracked file's states, its present bytes last while it is live.
    std::map<std::uint64_t, std::vector<std::string>> states;
    for (const auto& [id, t] : files_) {
      std::vector<std::string>& s = states[id];
      for (const std::string& b : t.states) s.push_back(blob_bytes(b));
      if (!t.live) continue;
      for (const auto& [name, st] : now) {
        std::string bytes;
        if (st.st_ino == t.inode && read_path(dir + name, bytes)) {
          if (s.empty() || s.back() != bytes) s.push_back(bytes);
          break;
        }
      }
    }
    for (const auto& entry : now) ::unlink((dir + entry.first).c_str());
    for (const auto& [name, id] : names) {
      const std::vector<std::string>& s = states[id];
      write_path(dir + name, s.empty() ? std::string() : lost_power(s, rng));
      ::chmod((dir + name).c_str(), files_[id].mode);
    }
  }

  std::map<std::uint64_t, Tracked> files_;
  std::map<std::string, std::map<std::string, std::uint64_t>> durable_;
  std::uint64_t next_id_ = 1;
  std::uint64_t next_blob_ = 0;
  int left_ = 0;
};

}  // namespace testutil
