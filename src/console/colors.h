// The console's colours: the table of the screen elements in four schemes,
// and the sixteen colours of the PC's text mode as each output shows them.
// Every layer above the console draws through these two tables.
#pragma once

#include <cstdint>

namespace tarn {

// Elements of the colour table, one column per scheme.
enum class Element {
  // The main screen, coloured by the scheme.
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
  // From here on the same in every scheme and on every row.
  PlainText,       // text without a colour of its own, and what a clear leaves
  Blank,           // the blanked screen, and the clear before a full repaint
  CallerHeads,     // the last-callers list, on screen and in the bulletin: its column heads,
  CallerNode,      // the node,
  CallerName,      // the name,
  CallerCity,      // the city,
  CallerTime,      // login and logout,
  CallerMessages,  // messages left, read and grabbed,
  CallerFiles,     // files and kilobytes up and down,
  CallerSlash,     // and the slash between files and kilobytes
  BulletinFrame,   // the bulletin's banner: its frame of stars
  BulletinTitle,   // and its title
  Label,           // the user sheet and the user database statistics: labels
  Value,           // and values
  UsageHeads,      // the usage statistics: heads and row labels
  UsageFigures,    // and figures
  PromptBorder,    // a prompt window: its border
  PromptText,      // and its text
  kCount
};

// Colour of an element in a scheme; `active` picks the active node's row colour.
std::uint8_t element_color(int scheme, Element e, bool active = false);

// Colour of an element that is the same in every scheme (PlainText on).
std::uint8_t element_color(Element e);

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
