// The colour table of the console's screen elements, in four schemes.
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

}  // namespace tarn
