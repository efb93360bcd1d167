#include "console/colors.h"

#include <cstddef>
#include <iterator>

namespace tarn {
namespace {

struct SchemeColor {
  std::uint8_t other;
  std::uint8_t active;
};

// One row per element, in the order of Element, with its colours in schemes
// 0 to 3 (the active colour applies to the active node's row).
struct ElementColors {
  Element element;
  SchemeColor scheme[4];
};

constexpr ElementColors kColors[] = {
    //                      scheme 0      scheme 1      scheme 2      scheme 3
    {Element::TitleBar,     {{0x6E, 0x6E}, {0x74, 0x74}, {0x1E, 0x1E}, {0x0F, 0x0F}}},
    {Element::StatusLine,   {{0x6E, 0x6E}, {0x74, 0x74}, {0x1F, 0x1F}, {0x0F, 0x0F}}},
    {Element::TableHeader,  {{0x03, 0x03}, {0x07, 0x07}, {0x03, 0x03}, {0x07, 0x07}}},
    {Element::NodeNumber,   {{0x0E, 0x70}, {0x0E, 0x10}, {0x0C, 0x4C}, {0x07, 0x70}}},
    {Element::NameNick,     {{0x0F, 0x70}, {0x0F, 0x10}, {0x0E, 0x4E}, {0x0F, 0x70}}},
    {Element::Local,        {{0x0B, 0x70}, {0x03, 0x10}, {0x05, 0x4D}, {0x07, 0x70}}},
    {Element::Speed,        {{0x0C, 0x70}, {0x0B, 0x10}, {0x05, 0x4D}, {0x07, 0x70}}},
    {Element::Activity,     {{0x0B, 0x70}, {0x0F, 0x10}, {0x03, 0x43}, {0x07, 0x70}}},
    {Element::OverflowPlus, {{0x0E, 0x0E}, {0x0E, 0x0E}, {0x0E, 0x0E}, {0x07, 0x07}}},
    {Element::OverflowText, {{0x03, 0x03}, {0x03, 0x03}, {0x03, 0x03}, {0x07, 0x07}}},
    {Element::HelpBar,      {{0x0F, 0x0F}, {0x0F, 0x0F}, {0x02, 0x02}, {0x0F, 0x0F}}},
};

constexpr bool rows_in_element_order() {
  if (std::size(kColors) != static_cast<std::size_t>(Element::kCount)) return false;
  for (std::size_t i = 0; i < std::size(kColors); ++i) {
    if (kColors[i].element != static_cast<Element>(i)) return false;
  }
  return true;
}
static_assert(rows_in_element_order(), "one row per element, in the order of Element");

}  // namespace

std::uint8_t element_color(int scheme, Element e, bool active) {
  if (scheme < 0 || scheme > 3) scheme = 0;
  const SchemeColor& c = kColors[static_cast<int>(e)].scheme[scheme];
  return active ? c.active : c.other;
}

}  // namespace tarn
