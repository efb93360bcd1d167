#include "platform/mapped.h"

#include <sys/mman.h>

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

}  // namespace

void end_look_on_fault() {
  if (g_guard.active == 0) return;
  g_guard.active = 0;
  siglongjmp(g_guard.jump, 1);
}

std::int64_t look_mapped(int fd, std::size_t length, LookFn look, void* context) {
  assert(g_guard.active == 0 && "one look at a time on a thread");
  if (fd < 0 || length == 0) return kLookFailed;
  std::call_once(g_handler_once, install_handler);
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map == MAP_FAILED) return kLookFailed;
  ::madvise(map, length, MADV_SEQUENTIAL);
  // Kept across the jump, so not in a register.
  volatile std::int64_t result = kLookFailed;
  if (sigsetjmp(g_guard.jump, 1) == 0) {
    g_guard.active = 1;
    result = look(static_cast<const unsigned char*>(map), length, context);
    g_guard.active = 0;
  }
  ::munmap(map, length);
  return result;
}

}  // namespace tarn::platform
