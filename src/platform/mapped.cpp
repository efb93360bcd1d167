#include "platform/mapped.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cassert>
#include <csetjmp>
#include <csignal>
#include <mutex>

namespace tarn::platform {
namespace {

// The look running on this thread, if any. Plain data, so that the signal
// handler may read it.
struct Guard {
  sigjmp_buf jump;
  volatile std::sig_atomic_t active;
};
thread_local Guard g_guard;

struct sigaction g_previous_bus;
std::once_flag g_handler_once;

void on_bus(int sig, siginfo_t* info, void*) {
  end_look_on_fault();
  // Not a look's fault: the action that was there before takes it. A fault
  // raised by an instruction comes again when the handler returns; a sent
  // signal is raised again here.
  ::sigaction(SIGBUS, &g_previous_bus, nullptr);
  if (info == nullptr || info->si_code <= 0) ::raise(sig);
}

void install_handler() {
  struct sigaction sa {};
  sa.sa_sigaction = on_bus;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGBUS, &sa, &g_previous_bus);
}

// Runs `look` over a mapping, a fault on a cut-off page ending it as a
// failure.
std::int64_t guarded_look(const void* map, std::size_t length, LookFn look, void* context) {
  assert(g_guard.active == 0 && "one look at a time on a thread");
  std::call_once(g_handler_once, install_handler);
  // Kept across the jump, so not in a register.
  volatile std::int64_t result = kLookFailed;
  if (sigsetjmp(g_guard.jump, 1) == 0) {
    g_guard.active = 1;
    result = look(static_cast<const unsigned char*>(map), length, context);
    g_guard.active = 0;
  }
  return result;
}

}  // namespace

void end_look_on_fault() {
  if (g_guard.active == 0) return;
  g_guard.active = 0;
  siglongjmp(g_guard.jump, 1);
}

KeptMapping::~KeptMapping() {
  if (map_ != nullptr) ::munmap(map_, mapped_);
}

void KeptMapping::unmap() {
  if (map_ != nullptr) ::munmap(map_, mapped_);
  map_ = nullptr;
  mapped_ = 0;
}

void KeptMapping::drop_unless_at(const char* path) {
  std::lock_guard<std::mutex> hold(mu_);
  if (map_ == nullptr) return;
  struct stat st {};
  if (::stat(path, &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) return;
  unmap();
}

std::int64_t KeptMapping::look(int fd, std::size_t length, LookFn look, void* context) {
  if (fd < 0 || length == 0) return kLookFailed;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return kLookFailed;
  std::lock_guard<std::mutex> hold(mu_);
  if (map_ == nullptr || st.st_dev != dev_ || st.st_ino != ino_ || length > mapped_) {
    unmap();
    // Shared, so that what the file's writers write shows in it.
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return kLookFailed;
    map_ = map;
    mapped_ = length;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
  const std::int64_t result = guarded_look(map_, length, look, context);
  if (result == kLookFailed) unmap();
  return result;
}

}  // namespace tarn::platform
