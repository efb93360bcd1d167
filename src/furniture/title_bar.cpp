/*
 * Paints the title bar as one padded string, then sets the plain-text colour so that later output
 * does not take on the bar's.
 */
#include "furniture/title_bar.h"

#include <cassert>
#include <cstdio>
#include <string>

#include "console/colors.h"
#include "console/console.h"
#include "platform/format.h"

namespace tarn {

void draw_title_bar(System& sys) {
  assert(sys.screen_lock.held_by_me());
  console::Screen& s = sys.console->screen;
  s.set_attr(element_color(sys.config.color_scheme, Element::TitleBar));
  std::string bar = platform::format(" The Tarn/2 %s  |  a BBBS/2 monitoring util  |", program_version);
  // Blanks up to 80 columns carry the bar's colour across; a longer text is not cut.
  if (bar.size() < 80) bar.append(80 - bar.size(), ' ');
  s.put(bar);
  s.set_attr(element_color(Element::PlainText));
}

}  // namespace tarn
