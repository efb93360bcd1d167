/*
 * Stands in for a terminal: key reads drain a scripted queue, and presented screens are copied and
 * counted.
 */
#include "console/terminal.h"

namespace tarn::console {

void HeadlessTerminal::present(const Screen& screen) {
  last_presented = screen;
  ++presents;
}

int HeadlessTerminal::read_key(int timeout_ms) {
  if (keys_.empty()) return timeout_ms == 0 ? kNoKey : kEndOfInput;
  int k = keys_.front();
  keys_.pop_front();
  return k;
}

bool HeadlessTerminal::take_resize() {
  bool r = resized_;
  resized_ = false;
  return r;
}

void HeadlessTerminal::restore(bool clear) {
  (void)clear;
  ++restores;
}

void HeadlessTerminal::push_keys(const char* text) {
  // The cast keeps byte 0xFF at 255; as a negative char it would read as kNoKey.
  for (const char* p = text; *p != '\0'; ++p) keys_.push_back(static_cast<unsigned char>(*p));
}

void HeadlessTerminal::resize(int width, int height) {
  width_ = width;
  height_ = height;
  resized_ = true;
}

}  // namespace tarn::console
