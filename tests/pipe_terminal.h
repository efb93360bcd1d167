// A headless terminal whose keys are bytes written into a pipe, so that a
// key wait can watch its descriptor as it watches a real terminal's and give
// the screen lock up meanwhile.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include "console/terminal.h"

namespace testutil {

class PipeTerminal : public tarn::console::HeadlessTerminal {
 public:
  PipeTerminal() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK) == 0) {
      read_fd_ = fds[0];
      write_fd_ = fds[1];
    }
  }
  ~PipeTerminal() override {
    ::close(read_fd_);
    close_keyboard();
  }
  PipeTerminal(const PipeTerminal&) = delete;
  PipeTerminal& operator=(const PipeTerminal&) = delete;

  // A key, or kEndOfInput once the keyboard is closed and empty.
  int read_key(int timeout_ms) override {
    (void)timeout_ms;
    unsigned char b;
    const ssize_t r = ::read(read_fd_, &b, 1);
    if (r == 1) return b;
    if (r == 0) {
      ++ends_read;
      return tarn::console::kEndOfInput;
    }
    return tarn::console::kNoKey;
  }
  int input_fd() const override { return read_fd_; }
  void type(unsigned char key) { (void)!::write(write_fd_, &key, 1); }
  void close_keyboard() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }

  int ends_read = 0;

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace testutil
