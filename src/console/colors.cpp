/*
 * Looks up the colour attribute of a screen element, and how one of the sixteen PC colours appears
 * on each kind of output, by plain indexing into two constant tables. An attribute from the first
 * table splits into two nibbles, and each of them can go through the second table to reach its
 * ANSI, 256-colour or RGB form. Since a lookup trusts the position of a row, compile-time checks
 * walk both tables and stop the build when an edit breaks their order or pattern. Nothing here
 * changes at run time, so calls need no set order.
 */
#include "console/colors.h"

#include <cassert>
#include <cstddef>
#include <iterator>

namespace tarn {
namespace {

struct SchemeColor {
  // Both fields are attribute bytes: 0x4E is foreground 14 (yellow) on background 4 (red).
  std::uint8_t other;
  std::uint8_t active;
};

// One row per element, in the order of Element, with its colours in schemes
// 0 to 3 (the active colour applies to the active node's row).
struct ElementColors {
  // Read only by the compile-time order check; lookups go by row position.
  Element element;
  // Indexed by scheme number, so its size goes together with the upper limit in element_color.
  SchemeColor scheme[4];
};

constexpr ElementColors kColors[] = {
    //                        scheme 0      scheme 1      scheme 2      scheme 3
    {Element::TitleBar,       {{0x6E, 0x6E}, {0x74, 0x74}, {0x1E, 0x1E}, {0x0F, 0x0F}}},
    {Element::StatusLine,     {{0x6E, 0x6E}, {0x74, 0x74}, {0x1F, 0x1F}, {0x0F, 0x0F}}},
    {Element::TableHeader,    {{0x03, 0x03}, {0x07, 0x07}, {0x03, 0x03}, {0x07, 0x07}}},
    {Element::NodeNumber,     {{0x0E, 0x70}, {0x0E, 0x10}, {0x0C, 0x4C}, {0x07, 0x70}}},
    {Element::NameNick,       {{0x0F, 0x70}, {0x0F, 0x10}, {0x0E, 0x4E}, {0x0F, 0x70}}},
    {Element::Local,          {{0x0B, 0x70}, {0x03, 0x10}, {0x05, 0x4D}, {0x07, 0x70}}},
    {Element::Speed,          {{0x0C, 0x70}, {0x0B, 0x10}, {0x05, 0x4D}, {0x07, 0x70}}},
    {Element::Activity,       {{0x0B, 0x70}, {0x0F, 0x10}, {0x03, 0x43}, {0x07, 0x70}}},
    {Element::OverflowPlus,   {{0x0E, 0x0E}, {0x0E, 0x0E}, {0x0E, 0x0E}, {0x07, 0x07}}},
    {Element::OverflowText,   {{0x03, 0x03}, {0x03, 0x03}, {0x03, 0x03}, {0x07, 0x07}}},
    {Element::HelpBar,        {{0x0F, 0x0F}, {0x0F, 0x0F}, {0x02, 0x02}, {0x0F, 0x0F}}},
    {Element::PlainText,      {{0x07, 0x07}, {0x07, 0x07}, {0x07, 0x07}, {0x07, 0x07}}},
    {Element::Blank,          {{0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}, {0x00, 0x00}}},
    {Element::CallerHeads,    {{0x0E, 0x0E}, {0x0E, 0x0E}, {0x0E, 0x0E}, {0x0E, 0x0E}}},
    {Element::CallerNode,     {{0x0E, 0x0E}, {0x0E, 0x0E}, {0x0E, 0x0E}, {0x0E, 0x0E}}},
    {Element::CallerName,     {{0x0B, 0x0B}, {0x0B, 0x0B}, {0x0B, 0x0B}, {0x0B, 0x0B}}},
    {Element::CallerCity,     {{0x0D, 0x0D}, {0x0D, 0x0D}, {0x0D, 0x0D}, {0x0D, 0x0D}}},
    {Element::CallerTime,     {{0x0A, 0x0A}, {0x0A, 0x0A}, {0x0A, 0x0A}, {0x0A, 0x0A}}},
    {Element::CallerMessages, {{0x0C, 0x0C}, {0x0C, 0x0C}, {0x0C, 0x0C}, {0x0C, 0x0C}}},
    {Element::CallerFiles,    {{0x03, 0x03}, {0x03, 0x03}, {0x03, 0x03}, {0x03, 0x03}}},
    {Element::CallerSlash,    {{0x0B, 0x0B}, {0x0B, 0x0B}, {0x0B, 0x0B}, {0x0B, 0x0B}}},
    {Element::BulletinFrame,  {{0x08, 0x08}, {0x08, 0x08}, {0x08, 0x08}, {0x08, 0x08}}},
    {Element::BulletinTitle,  {{0x07, 0x07}, {0x07, 0x07}, {0x07, 0x07}, {0x07, 0x07}}},
    {Element::Label,          {{0x03, 0x03}, {0x03, 0x03}, {0x03, 0x03}, {0x03, 0x03}}},
    {Element::Value,          {{0x0B, 0x0B}, {0x0B, 0x0B}, {0x0B, 0x0B}, {0x0B, 0x0B}}},
    {Element::UsageHeads,     {{0x02, 0x02}, {0x02, 0x02}, {0x02, 0x02}, {0x02, 0x02}}},
    {Element::UsageFigures,   {{0x0A, 0x0A}, {0x0A, 0x0A}, {0x0A, 0x0A}, {0x0A, 0x0A}}},
    {Element::PromptBorder,   {{0x0F, 0x0F}, {0x0F, 0x0F}, {0x0F, 0x0F}, {0x0F, 0x0F}}},
    {Element::PromptText,     {{0x03, 0x03}, {0x03, 0x03}, {0x03, 0x03}, {0x03, 0x03}}},
};

constexpr bool rows_in_element_order() {
  // Without the size test a table short of its last rows would pass the loop, and a lookup of a
  // missing element would read past the end.
  if (std::size(kColors) != static_cast<std::size_t>(Element::kCount)) return false;
  for (std::size_t i = 0; i < std::size(kColors); ++i) {
    // Catches swapped rows, which leave the count right: with Local and Speed exchanged, row 5
    // would hold element 6.
    if (kColors[i].element != static_cast<Element>(i)) return false;
  }
  return true;
}
static_assert(rows_in_element_order(), "one row per element, in the order of Element");

constexpr bool same_in_every_scheme(const ElementColors& row) {
  for (const SchemeColor& c : row.scheme) {
    // Comparing both bytes with scheme 0's `other` also ties `active` to it: NodeNumber fails at
    // once, 0x70 against 0x0E.
    if (c.other != row.scheme[0].other || c.active != row.scheme[0].other) return false;
  }
  return true;
}

constexpr bool rows_from_plain_text_on_same_in_every_scheme() {
  // HelpBar, the row just before, may differ by scheme (0x0F, but 0x02 in scheme 2); moved below
  // PlainText it would stop the build.
  for (std::size_t i = static_cast<std::size_t>(Element::PlainText); i < std::size(kColors); ++i) {
    if (!same_in_every_scheme(kColors[i])) return false;
  }
  return true;
}
static_assert(rows_from_plain_text_on_same_in_every_scheme(),
              "the elements from PlainText on have one colour in every scheme and on every row");

// The sixteen PC colours in attribute order; of the 256-colour palette,
// the colour nearest to each RGB value.
constexpr PcColour kPcColours[16] = {
    // ANSI, bright, 256-colour palette, RGB
    {0, false,  16, "#000000"},  // black
    {4, false,  19, "#0000aa"},  // blue
    {2, false,  34, "#00aa00"},  // green
    {6, false,  37, "#00aaaa"},  // cyan
    {1, false, 124, "#aa0000"},  // red
    {5, false, 127, "#aa00aa"},  // magenta
    {3, false, 130, "#aa5500"},  // brown
    {7, false, 248, "#aaaaaa"},  // grey
    {0, true,  240, "#555555"},  // dark grey
    {4, true,   63, "#5555ff"},  // bright blue
    {2, true,   83, "#55ff55"},  // bright green
    {6, true,   87, "#55ffff"},  // bright cyan
    {1, true,  203, "#ff5555"},  // bright red
    {5, true,  207, "#ff55ff"},  // bright magenta
    {3, true,  227, "#ffff55"},  // yellow
    {7, true,  231, "#ffffff"},  // white
};

// An attribute's bit 3 is the bright half: colour i + 8 is colour i made bright.
constexpr bool bright_half_repeats_the_base_colours() {
  for (int i = 0; i < 8; ++i) {
    // Red shows the pattern: entry 4 is ANSI 1 plain, entry 12 ANSI 1 bright. The palette and RGB
    // columns are not compared.
    if (kPcColours[i].bright || !kPcColours[i + 8].bright || kPcColours[i].ansi != kPcColours[i + 8].ansi) return false;
  }
  return true;
}
static_assert(bright_half_repeats_the_base_colours(), "colours 8 to 15 are 0 to 7 made bright");

}  // namespace

std::uint8_t element_color(int scheme, Element e, bool active) {
  // A scheme outside 0 to 3, such as -1 or 4, falls back to scheme 0 and so stays inside the row.
  if (scheme < 0 || scheme > 3) scheme = 0;
  // `e` must be a real element, not kCount, as it is the row index. NodeNumber in scheme 2 gives
  // 0x0C, or 0x4C on the active row.
  const SchemeColor& c = kColors[static_cast<int>(e)].scheme[scheme];
  return active ? c.active : c.other;
}

std::uint8_t element_color(Element e) {
  assert(e >= Element::PlainText && e < Element::kCount);
  // Scheme 0's `other` can stand for all eight bytes of the row because the static_assert above
  // proves them equal.
  return kColors[static_cast<int>(e)].scheme[0].other;
}

// The mask keeps the index within the table and drops the background bits: 0x4E gives entry 14.
// For the background, shift the attribute down first: 0x4E >> 4 gives entry 4.
const PcColour& pc_colour(int index) { return kPcColours[index & 0x0F]; }

}  // namespace tarn
