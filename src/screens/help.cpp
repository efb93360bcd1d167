/*
 * Prints a fixed table of help lines on an info screen, with a chance to pause or leave after most
 * of them. The table holds both the text and the places where a pause may come, so show_help only
 * walks it in order. The caller must already hold the screen lock.
 */
#include "screens/help.h"

#include <cassert>

#include "console/console.h"
#include "furniture/pager.h"

namespace tarn {
namespace {

// One row of the help screen; the order of the rows in the table is their order on the screen.
struct HelpLine {
  // Carries its own line feed, since show_help adds none: without it the next entry would continue
  // on the same row.
  const char* text;
  bool page_break;  // the bottom-of-screen pause follows the line
};

// The commands by their lower-case key; a star marks those whose upper-case
// key prompts for the node.
constexpr HelpLine kHelpText[] = {
    {"--------------------------- The Tarn/2 Online-Help --------------------------\n", true},
    {" Esc            exit\n", true},
    {" Up,Down        select active node\n", true},
    {" 0-9            quick select active node (1-10)\n", true},
    {" h              this online-help file\n", true},
    {" r              refresh the screen and the status line\n", true},
    {" s            * send a node message (to user in currently active node)\n", true},
    {" e            * execute command string for the currently active node\n", true},
    {" v              view Tarn/2 log file\n", true},
    {"\n", true},
    {" k              Tarn settings info screen (active tarn.cfg settings)\n", true},
    {" i              system info screen (version numbers, partition)\n", true},
    {" u              BBBS usage info screen (calls, msgs)\n", true},
    {" g              BBBS user database statictics screen\n", true},
    {"\n", true},
    {" Enter          view user info (user who is logged to currently active node)\n", true},
    {" +              next user\n", true},
    {" -              previous user\n", true},
    {" p              view user info (prompts for a user name)\n", true},
    {" #              view user info (prompts for a user number)\n", true},
    {" c              clears the user info sheet\n", true},
    {"\n", false},
    {" l            * view BBBS log file (log of currently active node)\n", true},
    {" b              view BBBS bulletins (prompts for a bulletin number)\n", true},
    {" a              view last callers list (all nodes)\n", true},
    {" n            * view last callers list (currently active node)\n", true},
    {" w              call history chart (weekdays, hours, the last 30 days)\n", true},
    {"\n", false},
    {" \"*\" - if uppercase, command prompts for a target node number!\n", true},
};

}  // namespace

void show_help(System& sys) {
  assert(sys.screen_lock.held_by_me());
  console::Screen& s = sys.console->screen;
  begin_info_screen(sys);
  // The title bar fills 80 columns; on a wider screen the heading would
  // follow it on the title row.
  if (s.x() != 0) s.put("\n");
  for (const HelpLine& line : kHelpText) {
    s.put(line.text);
    // The flag is tested first, so page_break is not called at all after a line marked false. The
    // blank line before " l" is such a line: the next check comes only after " l" itself is
    // printed. A true result drops the remaining lines.
    if (line.page_break && page_break(sys)) break;
  }
  // Reached both after the last line and after an early break, so begin_info_screen is paired with
  // its end either way.
  end_info_screen(sys);
}

}  // namespace tarn
