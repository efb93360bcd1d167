/*
 * Writes the help in three parts: fixed text, one line for each entry of key_help(), and the fixed
 * exit statuses. Only the key lines follow the code by themselves, since they come from the
 * dispatch table; the options, files and exit statuses are typed out here and have to be edited
 * together with the behaviour they describe. Nothing here needs a System or a loaded
 * configuration, so the help can be printed before either exists.
 */
#include "app/help.h"

#include <algorithm>
#include <vector>

#include "app/key_table.h"

namespace tarn {

void print_help(std::FILE* out) {
  // fputs takes the text as it stands, so a percent sign added here needs no doubling.
  std::fputs(
      "Usage: tarn [-C DIR] [--check | --list [--json] | --help | --version]\n"
      "\n"
      "The operator's console of a multi-node BBBS system. Without an option it takes\n"
      "over the terminal (80 x 25 or larger) and watches the BBS named in tarn.cfg.\n"
      "\n"
      "Options:\n"
      "  -C DIR         start in DIR, as cd DIR would: tarn.cfg and tarnext.cfg are\n"
      "                 looked for there first\n"
      "  --check        read the configuration as a start would, print every setting\n"
      "                 in force with its line and each correction, whether the\n"
      "                 nodes' start commands can run, and end\n"
      "  --list         print the node table once, tab-separated UTF-8, and end\n"
      "  --list --json  the same as a JSON array of objects\n"
      "  --help         this text\n"
      "  --version      the version\n"
      "\n"
      "Files (tarn.cfg and tarnext.cfg in the current directory or -C DIR, else\n"
      "along PATH; Tarn/2's own files beside tarn.cfg):\n"
      "  tarn.cfg       the 17 settings, one per line, then name = value   read\n"
      "  tarnext.cfg    the restart flag and start command of each node    read\n"
      "  tarnlcu.dat    the last-callers database                          written\n"
      "  tarntips.txt   the tips the node person sends, one per line       read\n"
      "  tarnntip.lst   the users who asked for no tips                    written\n"
      "  log_file       the activity log (tarn.cfg line 2)                 written\n"
      "  lcb_file       the last-callers bulletin (tarn.cfg line 17)       written\n"
      "  status_json, status_html, metrics_file: who is on line as JSON and  written\n"
      "                 as a web page, the metrics (tarn.cfg, by name)\n"
      "  bbbscfg4.000, bbbscfg4.NNN in bbs_dir: the BBS configuration      read\n"
      "  bbbsnode, bbbsrun.N, bbbsuser.dat, bbbsstat.dat, bullN of the BBS read\n"
      "One console per BBS: a second one on the same bbs_dir (by its real path)\n"
      "is refused and told the process ID of the first.\n"
      "\n"
      "In a prompt Esc backs out and nothing is done; a full prompt waits for Enter,\n"
      "Backspace or Esc. At --more-- y or another key pages on, n, q or Esc stops,\n"
      "c shows the rest; at the plain --more-- of h, k, i and g, q or Esc goes to\n"
      "the exit line and n or another key pages on. A start that cannot run is\n"
      "logged and shown as such.\n"
      "\n"
      "Keys of the main screen:\n",
      out);
  const std::vector<KeyHelp> keys = key_help();
  // A first pass finds the longest key list so that the second can line up the descriptions. The
  // ten digits merge into "1 2 3 4 5 6 7 8 9 0", 19 characters and the longest entry, so "Esc"
  // gets 16 blanks of padding before the two of the format.
  int width = 0;
  for (const KeyHelp& k : keys) width = std::max(width, static_cast<int>(k.keys.size()));
  // Width counts bytes, which equals columns because key_name() gives plain ASCII.
  for (const KeyHelp& k : keys) std::fprintf(out, "  %-*s  %s\n", width, k.keys.c_str(), k.text.c_str());
  // The numbers repeat the constants of exit_status.h by hand; a change there has to be made here
  // too.
  std::fputs(
      "\n"
      "Exit status:\n"
      "  0  the console ended with Esc or an interrupt signal, or an option did its work\n"
      "  1  a start failed (a configuration file missing, or one that others may\n"
      "     write, a word or a number with \",\" or \".\" on a number line of tarn.cfg,\n"
      "     another Tarn/2 watching the BBS, no terminal or one without cursor\n"
      "     addressing, a -C directory that cannot be entered), --check found that a\n"
      "     start would fail, or --list could not read the node table\n"
      "  2  an unknown option, or -C without its directory\n",
      out);
}

}  // namespace tarn
