#include "console/colors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

namespace tarn {
namespace {

// The colour table as documented: per element, "other" and "active" in
// schemes 0 to 3; 0 for an element without an active colour (it keeps its
// other one on the active row).
struct Documented {
  Element element;
  const char* name;
  std::uint8_t colors[4][2];
};

constexpr Documented kDocumented[] = {
    {Element::TitleBar, "title bar", {{0x6E, 0}, {0x74, 0}, {0x1E, 0}, {0x0F, 0}}},
    {Element::StatusLine, "status line", {{0x6E, 0}, {0x74, 0}, {0x1F, 0}, {0x0F, 0}}},
    {Element::TableHeader, "table header", {{0x03, 0}, {0x07, 0}, {0x03, 0}, {0x07, 0}}},
    {Element::NodeNumber, "node number", {{0x0E, 0x70}, {0x0E, 0x10}, {0x0C, 0x4C}, {0x07, 0x70}}},
    {Element::NameNick, "name and nick", {{0x0F, 0x70}, {0x0F, 0x10}, {0x0E, 0x4E}, {0x0F, 0x70}}},
    {Element::Local, "\" Local \"", {{0x0B, 0x70}, {0x03, 0x10}, {0x05, 0x4D}, {0x07, 0x70}}},
    {Element::Speed, "speed number and mark", {{0x0C, 0x70}, {0x0B, 0x10}, {0x05, 0x4D}, {0x07, 0x70}}},
    {Element::Activity, "activity and run mark", {{0x0B, 0x70}, {0x0F, 0x10}, {0x03, 0x43}, {0x07, 0x70}}},
    {Element::OverflowPlus, "overflow \"  +  \"", {{0x0E, 0}, {0x0E, 0}, {0x0E, 0}, {0x07, 0}}},
    {Element::OverflowText, "overflow text", {{0x03, 0}, {0x03, 0}, {0x03, 0}, {0x07, 0}}},
    {Element::HelpBar, "help bar", {{0x0F, 0}, {0x0F, 0}, {0x02, 0}, {0x0F, 0}}},
    // The same in every scheme: the colours the screens, the prompts and the
    // bulletin drew as they were written beside them.
    {Element::PlainText, "plain text", {{0x07, 0}, {0x07, 0}, {0x07, 0}, {0x07, 0}}},
    {Element::Blank, "blank screen", {{0x00, 0}, {0x00, 0}, {0x00, 0}, {0x00, 0}}},
    {Element::CallerHeads, "last-callers heads", {{0x0E, 0}, {0x0E, 0}, {0x0E, 0}, {0x0E, 0}}},
    {Element::CallerNode, "last caller's node", {{0x0E, 0}, {0x0E, 0}, {0x0E, 0}, {0x0E, 0}}},
    {Element::CallerName, "last caller's name", {{0x0B, 0}, {0x0B, 0}, {0x0B, 0}, {0x0B, 0}}},
    {Element::CallerCity, "last caller's city", {{0x0D, 0}, {0x0D, 0}, {0x0D, 0}, {0x0D, 0}}},
    {Element::CallerTime, "last caller's login and logout", {{0x0A, 0}, {0x0A, 0}, {0x0A, 0}, {0x0A, 0}}},
    {Element::CallerMessages, "last caller's messages", {{0x0C, 0}, {0x0C, 0}, {0x0C, 0}, {0x0C, 0}}},
    {Element::CallerFiles, "last caller's files", {{0x03, 0}, {0x03, 0}, {0x03, 0}, {0x03, 0}}},
    {Element::CallerSlash, "last caller's slash", {{0x0B, 0}, {0x0B, 0}, {0x0B, 0}, {0x0B, 0}}},
    {Element::BulletinFrame, "bulletin stars", {{0x08, 0}, {0x08, 0}, {0x08, 0}, {0x08, 0}}},
    {Element::BulletinTitle, "bulletin title", {{0x07, 0}, {0x07, 0}, {0x07, 0}, {0x07, 0}}},
    {Element::Label, "sheet label", {{0x03, 0}, {0x03, 0}, {0x03, 0}, {0x03, 0}}},
    {Element::Value, "sheet value", {{0x0B, 0}, {0x0B, 0}, {0x0B, 0}, {0x0B, 0}}},
    {Element::UsageHeads, "usage heads", {{0x02, 0}, {0x02, 0}, {0x02, 0}, {0x02, 0}}},
    {Element::UsageFigures, "usage figures", {{0x0A, 0}, {0x0A, 0}, {0x0A, 0}, {0x0A, 0}}},
    {Element::PromptBorder, "prompt border", {{0x0F, 0}, {0x0F, 0}, {0x0F, 0}, {0x0F, 0}}},
    {Element::PromptText, "prompt text", {{0x03, 0}, {0x03, 0}, {0x03, 0}, {0x03, 0}}},
};
static_assert(std::size(kDocumented) == static_cast<std::size_t>(Element::kCount), "every element");

TEST(ColorTable, EveryElementOfEverySchemeHasItsDocumentedColours) {
  for (const Documented& d : kDocumented) {
    for (int scheme = 0; scheme < 4; ++scheme) {
      const std::uint8_t other = d.colors[scheme][0];
      const std::uint8_t active = d.colors[scheme][1] != 0 ? d.colors[scheme][1] : other;
      EXPECT_EQ(element_color(scheme, d.element), other) << d.name << ", scheme " << scheme;
      EXPECT_EQ(element_color(scheme, d.element, true), active) << d.name << ", scheme " << scheme << ", active";
    }
    // A scheme outside 0 to 3 is scheme 0.
    for (int scheme : {-1, 4, 127}) {
      EXPECT_EQ(element_color(scheme, d.element), d.colors[0][0]) << d.name << ", scheme " << scheme;
    }
    // Those the same in every scheme are asked for without one.
    if (d.element >= Element::PlainText) {
      EXPECT_EQ(element_color(d.element), d.colors[0][0]) << d.name;
    }
  }
}

// The sixteen PC colours as the outputs showed them: the bulletin's ANSI
// order of the eight base colours (bold for the bright half), the nearest
// colours of the 256-colour palette, and the RGB values of the status page.
TEST(PcColours, AsEachOutputShowsThem) {
  // black, blue, green, cyan, red, magenta, brown, grey
  constexpr int kAnsiOfBase[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  constexpr int k256[16] = {16, 19, 34, 37, 124, 127, 130, 248, 240, 63, 83, 87, 203, 207, 227, 231};
  constexpr const char* kCss[16] = {"#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa",
                                    "#aa5500", "#aaaaaa", "#555555", "#5555ff", "#55ff55", "#55ffff",
                                    "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};
  for (int i = 0; i < 16; ++i) {
    const PcColour& c = pc_colour(i);
    EXPECT_EQ(c.ansi, kAnsiOfBase[i & 7]) << "colour " << i;
    EXPECT_EQ(c.bright, i >= 8) << "colour " << i;
    EXPECT_EQ(c.xterm256, k256[i]) << "colour " << i;
    EXPECT_STREQ(c.css, kCss[i]) << "colour " << i;
    // Only the low nibble counts.
    EXPECT_EQ(&pc_colour(i | 0x70), &c) << "colour " << i;
  }
}

}  // namespace
}  // namespace tarn
