// Command line of bbs-sim: the command word, its operands and options.
#include "cli.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bytes.h"
#include "commands.h"
#include "tree.h"

namespace bbssim {
namespace {

// Turns the arguments of bbs-sim into one call of a command function, and its outcome into an exit
// status. main_entry finds the command word in kCommands, answers a help request, or has parse
// split the remaining words into operands and options by that table row. The row's run function
// converts those strings into an options struct, keeping the struct's defaults where nothing was
// given, and calls the command. Bad words and bad values are thrown as UsageError from either
// stage and end as status 2; other exceptions give status 1.
class UsageError : public SimError {
 public:
  using SimError::SimError;
};

// Operands stay in the order given; options are keyed by their full name with the dashes, and a
// flag has an empty value. parse has matched the operand count to the command's row, so the run
// functions index operands without a check.
struct Parsed {
  std::vector<std::string> operands;
  std::map<std::string, std::string> options;
  bool has(const std::string& o) const { return options.count(o) != 0; }
  // at() throws for an option that was not given, so callers ask has() first.
  const std::string& operator[](const std::string& o) const { return options.at(o); }
};

// Accepts a number only when strtol used up the whole text and the value lies between lo and hi,
// both included. For "12x" end stops at the x, so the text is refused instead of being read as 12.
long parse_long(const std::string& text, long lo, long hi, const std::string& what) {
  // strtol sets errno on overflow but does not clear it on success, so a leftover error would make
  // a good number look bad.
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // Empty text needs its own test: strtol returns 0 with end at the terminator, which would pass
  // wherever 0 is in range, as for --ticks.
  if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
    throw UsageError(what + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not \"" + text + "\"");
  return v;
}

// Works like parse_long for fractions, with one day as the upper limit. The lower limit depends on
// the option: --pace starts at 0.001, so a tick of length 0 is refused, while --crash-after may be
// 0.
double parse_seconds(const std::string& text, double lo, const std::string& what) {
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The isfinite test is what stops "nan": strtod accepts that word, and both range comparisons
  // are false for it.
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || v < lo || v > 86400)
    throw UsageError(what + " must be a number of seconds, not \"" + text + "\"");
  return v;
}

std::uint32_t parse_seed(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  // Parsed into a type wider than the result, so that 4294967296 is seen as too large and refused
  // instead of wrapping to 0 in the cast below.
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // strtoull accepts a minus sign and negates the value in the unsigned type, so a leading minus
  // is refused by its character.
  if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || v > 0xFFFFFFFFull)
    throw UsageError("--seed must be a number from 0 to 4294967295, not \"" + text + "\"");
  return static_cast<std::uint32_t>(v);
}

// Node numbers count from 1. The negative kToOwnNode can't come through here, which is why
// run_send tests for "own" first.
int node_number(const std::string& text) { return static_cast<int>(parse_long(text, 1, kMaxNodes, "the node number")); }

// Options that are absent leave the defaults of InitOptions alone, so a bare "init DIR" means 8
// nodes, 500 users and seed 1.
int run_init(const Parsed& p) {
  InitOptions o;
  o.dir = p.operands[0];
  if (p.has("--nodes")) o.nodes = static_cast<int>(parse_long(p["--nodes"], 1, kMaxNodes, "--nodes"));
  if (p.has("--users")) o.users = static_cast<int>(parse_long(p["--users"], 1, 5000, "--users"));
  if (p.has("--seed")) o.seed = parse_seed(p["--seed"]);
  init_tree(o);
  return 0;
}

int run_run(const Parsed& p) {
  RunOptions o;
  o.dir = p.operands[0];
  if (p.has("--seed")) o.seed = parse_seed(p["--seed"]);
  if (p.has("--pace")) o.pace = parse_seconds(p["--pace"], 0.001, "--pace");
  // 0 is accepted and differs from leaving the option out, where ticks stays -1 and the run lasts
  // until a signal.
  if (p.has("--ticks")) o.ticks = parse_long(p["--ticks"], 0, 1000000000L, "--ticks");
  return run_bbs(o);
}

int run_node(const Parsed& p) {
  NodeOptions o;
  o.dir = p.operands[0];
  o.node = node_number(p.operands[1]);
  if (p.has("--crash-after")) o.crash_after = parse_seconds(p["--crash-after"], 0, "--crash-after");
  return node_process(o);
}

int run_login(const Parsed& p) {
  LoginOptions o;
  o.dir = p.operands[0];
  o.node = node_number(p.operands[1]);
  o.name = p.operands[2];
  if (p.has("--speed")) o.speed = static_cast<std::uint32_t>(parse_long(p["--speed"], 0, 4294967295L, "--speed"));
  if (p.has("--activity")) o.activity = static_cast<int>(parse_long(p["--activity"], 0, 255, "--activity"));
  if (p.has("--nick")) o.nick = p["--nick"];
  o.mark = p.has("--mark");
  scripted_login(o);
  return 0;
}

int run_logout(const Parsed& p) {
  LogoutOptions o;
  o.dir = p.operands[0];
  o.node = node_number(p.operands[1]);
  o.grow = p.has("--grow");
  scripted_logout(o);
  return 0;
}

int run_send(const Parsed& p) {
  SendOptions o;
  o.dir = p.operands[0];
  // FROM does not go through node_number: 0 and numbers above the highest node are allowed, up to
  // what 16 bits hold.
  o.from = static_cast<int>(parse_long(p.operands[1], 0, 65535, "FROM"));
  o.to = p.operands[2] == "own" ? kToOwnNode : node_number(p.operands[2]);
  o.text = p.operands[3];
  if (p.has("--sender")) o.sender = p["--sender"];
  scripted_send(o);
  return 0;
}

int run_inbox(const Parsed& p) {
  InboxOptions o;
  o.dir = p.operands[0];
  o.node = node_number(p.operands[1]);
  scripted_inbox(o);
  return 0;
}

int run_crash(const Parsed& p) {
  CrashOptions o;
  o.dir = p.operands[0];
  o.node = node_number(p.operands[1]);
  scripted_crash(o);
  return 0;
}

struct Option {
  const char* name;
  const char* value;  // what the value stands for; nullptr: a flag without one
};

// Everything about one command: the overview, the usage line of its help,
// the parser and the dispatch all read it from here.
struct Command {
  const char* name;
  // The number of entries is the operand count parse demands, and their order is the order in
  // which the run function reads them by index, so the two must change together.
  std::vector<const char*> operands;
  std::vector<Option> options;
  const char* summary;  // its line in the overview
  const char* help;     // what its --help says after the usage line
  int (*run)(const Parsed&);

  // "name OPERANDS [--option VALUE] [--flag]"
  std::string synopsis() const {
    std::string s = name;
    for (const char* o : operands) s += std::string(" ") + o;
    for (const Option& o : options) s += std::string(" [") + o.name + (o.value ? std::string(" ") + o.value : "") + "]";
    return s;
  }
  // Compares the whole word, so "--seed=5" or a shortened name is unknown. The pointer leads into
  // this row's own vector.
  const Option* option(const std::string& word) const {
    for (const Option& o : options)
      if (word == o.name) return &o;
    return nullptr;
  }
};

// A row ties the accepted words to the run function that reads them: an option added here has no
// effect until that function asks for it. The numbers in the help texts are typed by hand, so a
// changed default in commands.h or a changed limit in a run function has to be repeated here.
const Command kCommands[] = {
    {"init",
     {"DIR"},
     {{"--nodes", "N"}, {"--users", "N"}, {"--seed", "S"}},
     "lay out a new tree in DIR",
     "Lays out a complete BBS tree in DIR, which must be new or empty:\n"
     "  DIR/tarn.cfg, tarnext.cfg, tarntips.txt  Tarn/2's settings for this tree\n"
     "  DIR/bbs/bbbscfg4.000, bbbscfg4.NNN       system and node configuration\n"
     "  DIR/bbs/data/bbbsuser.dat, bbbsstat.dat  users (record 0 the SysOp), statistics\n"
     "  DIR/bbs/node/bbbsnode                    node status, nobody on line\n"
     "  DIR/bbs/bull/bull1 .. bull4, bull2.2     bulletins\n"
     "  DIR/bbs/logs/system.log, nodeN.log       BBS logs\n"
     "The last node is Tarn/2's own node: it has no start command and gets no callers.\n"
     "  --nodes N   number of nodes, 1 to 43 (default 8)\n"
     "  --users N   number of user records, 1 to 5000 (default 500)\n"
     "  --seed S    seed of the generated users and counts (default 1)\n",
     run_init},
    {"run",
     {"DIR"},
     {{"--seed", "S"}, {"--pace", "SECONDS"}, {"--ticks", "N"}},
     "run the BBS until SIGTERM or SIGINT",
     "Runs the BBS of DIR until SIGTERM or SIGINT. Starts a node process for each\n"
     "node that has none running (not for Tarn/2's own node), then once per tick\n"
     "makes one event: a caller logs in on a free running node, changes activity or\n"
     "logs out (user counters, today's statistics and the node log grow), sends the\n"
     "own node a node message, a network mail session comes in, or a free node's\n"
     "process crashes (its run marker stays; the node is not restarted here).\n"
     "Node messages waiting for a caller are read and written to the node's log.\n"
     "At the end every caller logs out and every node process of the tree stops.\n"
     "  --seed S        seed of the events (default: from the clock; printed at start)\n"
     "  --pace SECONDS  length of a tick (default 1)\n"
     "  --ticks N       stop after N ticks\n",
     run_run},
    {"node",
     {"DIR", "N"},
     {{"--crash-after", "SECONDS"}},
     "one node process",
     "One node process: writes its run marker DIR/bbs/node/bbbsrun.N holding its\n"
     "process ID, runs until SIGTERM, SIGINT or SIGHUP, then removes the marker.\n"
     "  --crash-after SECONDS  end after that long leaving the marker, as a crash\n",
     run_node},
    {"login",
     {"DIR", "N", "NAME"},
     {{"--speed", "S"}, {"--activity", "A"}, {"--nick", "NICK"}, {"--mark", nullptr}},
     "seat a caller on node N",
     "Writes node N's status record for a caller: activity A (default 1), speed S\n"
     "(default 28800; 0 is a local login), speed mark 1 with --mark (else 0), login\n"
     "time now, nick NICK (default derived from the name) and NAME; every other byte\n"
     "is 0. NAME and NICK in UTF-8 are stored in code page 850.\n",
     run_login},
    {"logout",
     {"DIR", "N"},
     {{"--grow", nullptr}},
     "end the call on node N",
     "Sets the activity of node N's status record to 0 and leaves its other bytes.\n"
     "  --grow  also, when a user record has exactly the record's name: times on +1,\n"
     "          messages written +2, read +5, grabbed +1, uploads +1, downloads +2,\n"
     "          kilobytes up +100, down +250, last call now, bytes down today +256000\n"
     "          (from 0 on a new day); today's calls +1 and messages +2 (SysOp's counts\n"
     "          for record 0, users' otherwise)\n",
     run_logout},
    {"send",
     {"DIR", "FROM", "TO", "TEXT"},
     {{"--sender", "NAME"}},
     "send a node message to node TO",
     "Appends one node message to DIR/bbs/node/bbbsmsg.TO: from node FROM (0 to\n"
     "65535), kind 16, TEXT (at most 255 bytes), and as sender the name of the caller\n"
     "on node FROM, or \"SysOp\" when nobody is there (NAME with --sender). TO may\n"
     "be \"own\": Tarn/2's own node, as tarn.cfg names it.\n",
     run_send},
    {"inbox",
     {"DIR", "N"},
     {},
     "read and remove node N's messages",
     "The caller on node N reads the node messages waiting there: every complete\n"
     "record of DIR/bbs/node/bbbsmsg.N is taken, oldest first, and the file left\n"
     "empty (held exclusively meanwhile, so that no append is lost). One line per\n"
     "message on standard output, the fields separated by tabs:\n"
     "  FROM  KIND  SENDER  TEXT   (texts in UTF-8)\n",
     run_inbox},
    {"crash",
     {"DIR", "N"},
     {},
     "make node N's process crash",
     "Ends node N's process with SIGKILL, so that its run marker stays behind. When\n"
     "no process runs and there is no marker, writes one naming a process that has\n"
     "ended; a marker already naming no process is left as it is.\n",
     run_crash},
};

std::string overview() {
  std::string s =
      "Usage: bbs-sim COMMAND ...\n"
      "A stand-in BBBS system for Tarn/2: lays out a BBS tree and runs it.\n"
      "\n"
      "Commands:\n";
  for (const Command& c : kCommands) s += "  " + c.synopsis() + "\n      " + c.summary + "\n";
  s += "\nbbs-sim COMMAND --help describes a command.\n";
  return s;
}

Parsed parse(const Command& c, int argc, char** argv) {
  Parsed p;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // A single dash does not make an option, so "-5" becomes an operand, as does a bare "--".
    // Options and operands may be mixed in any order.
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      const Option* o = c.option(a);
      if (o == nullptr) throw UsageError("unknown option " + a);
      if (o->value != nullptr) {
        if (i + 1 >= argc) throw UsageError(a + " needs a value");
        // Takes the next word whatever it looks like and steps over it: "--seed --pace" gives the
        // seed the text "--pace", which parse_seed then refuses. A repeated option keeps its last
        // value.
        p.options[a] = argv[++i];
      } else {
        p.options[a] = "";
      }
    } else {
      p.operands.push_back(a);
    }
  }
  if (p.operands.size() != c.operands.size()) {
    std::string want;
    for (const char* o : c.operands) want += std::string(want.empty() ? "" : " ") + o;
    throw UsageError("expects " + want);
  }
  return p;
}

}  // namespace

int main_entry(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("bbs-sim: no command given (bbs-sim --help lists them)\n", stderr);
    return 2;
  }
  const std::string word = argv[1];
  if (word == "--help" || word == "-h" || word == "help") {
    std::fputs(overview().c_str(), stdout);
    return 0;
  }
  const Command* c = nullptr;
  for (const Command& k : kCommands)
    if (word == k.name) c = &k;
  if (!c) {
    std::fprintf(stderr, "bbs-sim: unknown command \"%s\" (bbs-sim --help lists them)\n", word.c_str());
    return 2;
  }
  // Help is looked for before parse runs, so it works with operands missing. The word counts at
  // any position, also where an option's value would stand.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf("Usage: bbs-sim %s\n%s", c->synopsis().c_str(), c->help);
      return 0;
    }
  }
  try {
    return c->run(parse(*c, argc, argv));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "bbs-sim %s: %s (bbs-sim %s --help)\n", c->name, e.what(), c->name);
    return 2;
  } catch (const SimError& e) {
    std::fprintf(stderr, "bbs-sim %s: %s\n", c->name, e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bbs-sim %s: %s\n", c->name, e.what());
    return 1;
  }
}

}  // namespace bbssim
