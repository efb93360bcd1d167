// The console's colours: the table of the screen elements in four schemes,
// and the sixteen colours of the PC's text mode as each output shows them.
// The layers above the console colour through these two tables.
#pragma once

#include <cstdint>

namespace tarn {

// Elements of the colour table, one column per scheme.
enum class Element {
  TitleBar,
  StatusLine,
  TableHeader,
  NodeNumber,
  NameNick,
  Local,
  Speed,
  Activity,
  OverflowPlus,
  OverflowText,
  HelpBar,
  kCount
};

// Colour of an element in a scheme; `active` picks the active node's row colour.
std::uint8_t element_color(int scheme, Element e, bool active = false);

// One of the sixteen PC colours (an attribute's low nibble is its
// foreground, the next bits its background) as the outputs show it.
struct PcColour {
  int ansi;         // its base colour in ANSI order, 0 to 7 (curses numbers them alike)
  bool bright;      // the bright half: bold in an ANSI sequence, ANSI colour + 8 where there are 16
  int xterm256;     // the nearest colour of the 256-colour palette
  const char* css;  // its RGB value as a web page writes it
};

// The PC colour of an attribute's nibble (`index` & 0x0F).
const PcColour& pc_colour(int index);

}  // namespace tarn
