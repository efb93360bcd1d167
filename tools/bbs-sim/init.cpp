// `bbs-sim init`: lays out a complete BBS tree.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "commands.h"
#include "people.h"
#include "procs.h"
#include "platform/time.h"
#include "records.h"
#include "tree.h"

namespace bbssim {
namespace {

namespace fs = std::filesystem;

// One configuration record: type, length byte, data.
Bytes cfg_record(std::uint16_t type, const Bytes& data) {
  // The length is stored in a single byte, so longer data would be written with a length that does
  // not match it.
  if (data.size() > 255) throw std::logic_error("configuration record longer than 255 bytes");
  Bytes r;
  append_u16(r, type);
  append_u8(r, static_cast<std::uint8_t>(data.size()));
  return r + data;
}

// The terminator is part of the data and counts in the length byte: a text of 15 characters gives
// length 16 and a record of 19 bytes. The longest text that fits has 254 characters.
Bytes cfg_text(std::uint16_t type, const std::string& text) { return cfg_record(type, text + std::string(1, '\0')); }

// 255 bytes of other data; inside it, bytes that would read as a record of
// `decoy_type` naming a wrong path, for a reader that does not skip it whole.
Bytes filler(Rng& rng, std::uint16_t decoy_type) {
  // The sizes add up to the longest data a record can hold: 40 random bytes, the decoy record of 2
  // + 1 + 16 = 19 bytes, then 196 random bytes up to 255.
  Bytes d;
  for (int i = 0; i < 40; ++i) append_u8(d, static_cast<std::uint8_t>(rng.below(256)));
  Bytes decoy = cfg_text(decoy_type, "/not/this/path/");
  d += decoy;
  while (d.size() < 255) append_u8(d, static_cast<std::uint8_t>(rng.below(256)));
  return d;
}

Bytes u32_data(std::uint32_t v) {
  // put_u32 writes into existing bytes and does not grow the buffer, so the four bytes have to be
  // there first.
  Bytes d(4, '\0');
  put_u32(d, 0, v);
  return d;
}

Bytes system_config(const Tree& t, int nodes, Rng& rng) {
  Bytes f;
  f += cfg_text(0x0001, "Tarn/2 demo BBS");
  f += cfg_record(0x0002, u32_data(5000));
  f += cfg_text(cfg_type::kDataDir, t.data_dir());
  // This decoy comes after the real data directory record, so a reader that lets a later match win
  // would end up with the wrong path.
  f += cfg_record(0x0010, filler(rng, cfg_type::kDataDir));
  f += cfg_text(cfg_type::kNodeDir, t.node_dir());
  // The node count record: its length byte says 4, and twice that many bytes
  // follow; the first two are the count.
  Bytes count(8, '\0');
  // This record is put together by hand because cfg_record would write the true data size, 8, as
  // the length byte. A reader that steps on by 4 lands in the middle of the data and loses every
  // record after this one.
  put_u16(count, 0, static_cast<std::uint16_t>(nodes));
  put_u16(count, 2, 2);
  put_u16(count, 4, 1);
  put_u16(count, 6, 300);
  Bytes rec;
  append_u16(rec, cfg_type::kNodeCount);
  append_u8(rec, 4);
  f += rec + count;
  f += cfg_record(cfg_type::kExtraNode1, Bytes(1, '\x01'));
  // The explicit length is needed: built from the literal alone, the string would end at its
  // leading NUL and be empty. The same holds for the six bytes with inner NULs at the end of this
  // function.
  f += cfg_record(cfg_type::kExtraNode2, Bytes("\x00\x01", 2));
  f += cfg_text(cfg_type::kBulletinDir, t.bull_dir());
  // A record with no data at all, three bytes long; the next record follows its length byte
  // directly.
  f += cfg_record(0x0030, Bytes());
  f += cfg_text(cfg_type::kSystemLog, t.system_log());
  f += cfg_text(0x0101, kSysopName);
  f += cfg_record(0x00FF, Bytes("\x07\x00\x19\x50\x00\x01", 6));
  return f;
}

Bytes node_config(const Tree& t, int n, Rng& rng) {
  Bytes f;
  f += cfg_text(0x0001, "Node " + std::to_string(n));
  // Every third node gets 64000, so node 3 agrees with the news bulletins, which announce a 64000
  // bps line there.
  f += cfg_record(0x0031, u32_data(n % 3 == 0 ? 64000 : 57600));
  // Here the decoy comes ahead of the real log record, so a reader that stops at the first match
  // inside the filler gets the wrong path.
  f += cfg_record(0x0107, filler(rng, cfg_type::kNodeLog));
  f += cfg_text(cfg_type::kNodeLog, t.node_log(n));
  f += cfg_text(0x0009, "ATZ^M~~~AT&F&C1&D2^M");
  return f;
}

Bytes stats_file(Rng& rng) {
  namespace s = stats_rec;
  Bytes f(s::kSize + s::kTrailer, '\0');
  // Every byte is random first and the counts are written over them afterwards, so bytes that hold
  // no count are not zero. The order matters: filling last would wipe out the counts.
  for (std::size_t i = 0; i < f.size(); ++i) put_u8(f, i, static_cast<std::uint8_t>(rng.below(256)));
  // Seven days are stored with today as the last one, index 6. Today's user counts are drawn from
  // lower ranges than those of the six days before.
  for (int d = 0; d < 7; ++d) {
    bool today = d == 6;
    put_u32(f, s::at(d, s::kUsers, s::kCalls), static_cast<std::uint32_t>(today ? rng.range(3, 20) : rng.range(20, 80)));
    put_u32(f, s::at(d, s::kUsers, s::kMsgs), static_cast<std::uint32_t>(today ? rng.range(1, 15) : rng.range(5, 60)));
    put_u32(f, s::at(d, s::kSysop, s::kCalls), static_cast<std::uint32_t>(rng.range(0, 5)));
    put_u32(f, s::at(d, s::kSysop, s::kMsgs), static_cast<std::uint32_t>(rng.range(0, 10)));
    put_u32(f, s::at(d, s::kNet, s::kCalls), static_cast<std::uint32_t>(rng.range(2, 12)));
    put_u32(f, s::at(d, s::kNet, s::kMsgs), static_cast<std::uint32_t>(rng.range(10, 200)));
  }
  return f;
}

// Lines (UTF-8 in the source) as code page 850 text with CR LF line ends.
Bytes text_file(const std::vector<std::string>& lines, bool last_line_end = true) {
  Bytes f;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // cp850 throws for a character missing from its table, so a new letter in one of the texts
    // below makes init fail until kGlyphs knows it.
    f += cp850(lines[i]);
    if (i + 1 < lines.size() || last_line_end) f += "\r\n";
  }
  return f;
}

// The frame lines up by characters, not by source bytes: ä takes two bytes in this file but a
// single one once text_file has converted it.
std::vector<std::string> welcome_bulletin() {
  return {
      "╔══════════════════════════════════════════════════════════════════════╗",
      "║                                                                      ║",
      "║               Tervetuloa Tarn/2 -demojärjestelmään!                  ║",
      "║                 Welcome to the Tarn/2 demo system                    ║",
      "║                                                                      ║",
      "╠══════════════════════════════════════════════════════════════════════╣",
      "║  Linjat: 2400 - 64000 bps, 24 tuntia vuorokaudessa                   ║",
      "║  Ylläpitäjä: SYSOP                                                   ║",
      "║  Viestialueita 42, tiedostoalueita 17                                ║",
      "║                                                                      ║",
      "║  Muista: älä jaa salasanaasi kenellekään. Hyvää päivänjatkoa!        ║",
      "╚══════════════════════════════════════════════════════════════════════╝",
      "",
      "  Lähetä solmuviesti Tarn/2:lle (viimeinen solmu) ja kirjoita \"help\".",
  };
}

std::vector<std::string> news_bulletin() {
  std::vector<std::string> l = {
      "┌────────────────────────────────────────────────────────────────────┐",
      "│  UUTISET - mitä järjestelmässä on tapahtunut                        │",
      "└────────────────────────────────────────────────────────────────────┘",
      "",
  };
  const char* items[] = {
      "Uusi 64000 bps ISDN-linja on nyt käytössä solmussa 3.",
      "Tiedostoalueelle lisättiin 120 uutta ohjelmaa.",
      "Verkkoposti kulkee taas normaalisti, pahoittelut katkosta.",
      "Kesäkuun tapaaminen pidetään kahvila Möhkäleessä.",
      "Viestialue \"Äänitekniikka\" on avattu.",
      "Ylläpitäjä on lomalla heinäkuun, hätätapauksissa jätä viesti.",
      "Aikarajoja korotettiin: tavallinen käyttäjä saa nyt 60 minuuttia.",
      "Pelialueelle tuli uusi ovipeli: Hirviömetsä.",
  };
  // The eight headlines repeat under running numbers: i = 8 prints as item 9 with the first
  // headline again. With the heading and the ending this makes 62 lines, more than a 25-row screen
  // holds. The divisor has to match the number of headlines.
  for (int i = 0; i < 56; ++i) {
    char head[32];
    std::snprintf(head, sizeof head, "%2d. ", i + 1);
    l.push_back(std::string("  ") + head + items[i % 8]);
  }
  l.push_back("");
  l.push_back("  ── loppu ──");
  return l;
}

std::vector<std::string> news_bulletin_english() {
  std::vector<std::string> l = {
      "┌────────────────────────────────────────────────────────────────────┐",
      "│  NEWS - what happened on the system                                │",
      "└────────────────────────────────────────────────────────────────────┘",
      "",
  };
  const char* items[] = {
      "A new 64000 bps ISDN line now answers on node 3.",
      "120 new programs were added to the file areas.",
      "Network mail runs normally again, sorry for the break.",
      "The June meeting is held at café Möhkäle.",
  };
  // Forty items from four headlines, 44 lines with the heading, so this text differs from the
  // Finnish one in length as well as in language.
  for (int i = 0; i < 40; ++i) {
    char head[32];
    std::snprintf(head, sizeof head, "%2d. ", i + 1);
    l.push_back(std::string("  ") + head + items[i % 4]);
  }
  return l;
}

std::vector<std::string> files_bulletin() {
  std::string long_line = "Tiedostoalueet:";
  const char* areas[] = {"Apuohjelmat", "Pelit", "Äänet ja musiikki", "Kuvat", "Lähdekoodit", "Tekstit",
                         "Verkko-ohjelmat", "OS/2", "Ajurit", "Fontit", "Työkalut", "Sekalaiset"};
  // Joins all twelve areas into one line far wider than 80 columns. The loop's limit is the number
  // of names in the array.
  for (int i = 0; i < 12; ++i) long_line += std::string(" ") + std::to_string(i + 1) + ") " + areas[i];
  return {
      "═══ TIEDOSTOALUEET ═══",
      long_line,
      "Tämä rivi on pidempi kuin 78 merkkiä, jotta näkyy miten pitkä rivi jatkuu seuraavalle riville ruudulla.",
      std::string(200, '-'),
      "Lataa tiedostoja komennolla D, lähetä komennolla U. Suurin sallittu koko on 2 megatavua.",
      "Viimeisellä rivillä ei ole rivinvaihtoa.",
  };
}

std::vector<std::string> rules_bulletin() {
  return {
      "╔════════════════ SÄÄNNÖT ════════════════╗",
      "║ 1. Käyttäydy asiallisesti.               ║",
      "║ 2. Yksi tunnus henkilöä kohden.          ║",
      "║ 3. Ei laittomia tiedostoja.              ║",
      "║ 4. Ylläpitäjän päätös on lopullinen.     ║",
      "╚══════════════════════════════════════════╝",
  };
}

// One tip per line; init_tree stores them through text_file, so the file is in code page 850 with
// CR LF line ends.
std::vector<std::string> tips() {
  return {
      "Tip: the G command shows who else is on line right now.",
      "Vinkki: viestialueen voi vaihtaa komennolla J.",
      "Tip: send me \"tipsoff\" as a node message and the tips stop.",
      "Vinkki: tiedostolistan saa pakattuna komennolla F.",
      "Tip: your time bank keeps unused minutes for later calls.",
      "Vinkki: lähetä \"help\" solmuviestinä, niin kerron mitä osaan.",
      "Tip: bulletin 2 has the latest news of the system.",
      "Vinkki: äänestä uudesta ovipelistä viestialueella 1.",
  };
}

// Text for sh between single quotes, inside a double-quoted word.
void check_path_chars(const std::string& path) {
  // tarnext_cfg puts the tree's path and the program's path between single quotes, inside a
  // double-quoted word, on one line. A quote in a path would end the quoting early, and a line
  // break would split the command in two.
  for (char c : path) {
    auto b = static_cast<unsigned char>(c);
    if (c == '\'' || c == '"' || c == '\\' || b < 0x20 || b == 0x7F)
      throw SimError(path + ": the path may not hold quotes, backslashes or control characters");
  }
}

// The limit itself is allowed: with width 71 a text of length 71 passes and one of 72 is refused.
void check_width(const std::string& what, const std::string& text, std::size_t width) {
  if (text.size() > width)
    throw SimError(what + " " + text + " is longer than " + std::to_string(width) + " characters; use a shorter DIR");
}

std::string without_slash(const std::string& dir) {
  // The size test keeps the root directory "/" from turning into an empty path.
  return dir.size() > 1 && dir.back() == '/' ? dir.substr(0, dir.size() - 1) : dir;
}

Bytes tarn_cfg(const Tree& t, int nodes) {
  struct Line {
    const char* comment;
    std::string value;
  };
  // The order of the entries is the format: a setting's name appears only in its comment line, and
  // the value is told by its position. An entry put in the middle shifts the meaning of all values
  // after it.
  const std::vector<Line> lines = {
      {"bbs_dir: BBS directory holding bbbscfg4.000, ending with /", t.bbs_dir()},
      {"log_file: Tarn/2 activity log; a value starting with - disables it", t.top + "tarn.log"},
      {"saver_timeout: seconds without a key before the screen blanks", "300"},
      {"node_rate: milliseconds between two scans of the node status file", "500"},
      {"screen_rate: milliseconds of one screen tick", "250"},
      {"lc_entries: calls kept in tarnlcu.dat", "200"},
      {"lc_per_node: calls shown per node on the last-callers screen", "10"},
      {"language: bulletin language; 0 reads bullN, 2 would read bullN.2", "0"},
      {"color_scheme: colours of the main screen, 0 to 3", "0"},
      {"own_node: the node Tarn/2 occupies as the node person; -1 for none", std::to_string(nodes)},
      {"tip_interval: seconds between two tips from tarntips.txt; -1 sends none", "120"},
      {"tips_local: 1 sends tips to local callers too", "0"},
      {"restart_delay: minutes a node must be down before Tarn/2 restarts it", "1"},
      {"restart_mode: 0 no restarts, 1 restart crashed nodes, 2 every node not running", "1"},
      {"lcb_entries: rows of the last-callers bulletin; -1 writes none", "15"},
      {"lcb_local: 1 shows local calls in the bulletin too", "0"},
      {"lcb_file: the last-callers bulletin", t.top + "lastcallers.ans"},
  };
  Bytes f = "# Tarn/2 settings for the bbs-sim tree at " + without_slash(t.top) + ".\r\n";
  f += "# One setting per line in this order; lines starting with # are comments.\r\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The number is the setting's position counted from 1, taken from the index so that it stays
    // right when the list changes.
    f += "#\r\n# " + std::to_string(i + 1) + ". " + lines[i].comment + "\r\n";
    f += lines[i].value + "\r\n";
  }
  return f;
}

Bytes tarnext_cfg(const Tree& t, int nodes, const std::string& exe) {
  Bytes f = "# Tarn/2 start commands for the bbs-sim tree at " + without_slash(t.top) + ".\r\n";
  f += "# One line per node, node 1 first; lines starting with # are comments.\r\n";
  f += "# The first character + lets Tarn/2 restart the node when it goes down;\r\n";
  f += "# any other character (a blank here) does not. The rest of the line is run\r\n";
  f += "# by the command interpreter (COMSPEC, or /bin/sh); its first word fills\r\n";
  f += "# the program-name slot. A line of - alone: no command (Tarn/2's own node).\r\n";
  for (int n = 1; n <= nodes; ++n) {
    // The last node is the one tarn_cfg names as own_node, so it gets no command, but its line has
    // to exist to keep line n belonging to node n.
    if (n == nodes) {
      f += "-\r\n";
      continue;
    }
    // From three nodes up, the last node but one is left without automatic restart. With the
    // default 8, nodes 1 to 6 get +, node 7 a blank and node 8 the lone -. With two nodes, node 1
    // keeps its +.
    char flag = (nodes >= 3 && n == nodes - 1) ? ' ' : '+';
    // Node 3 of a tree in /t gives: +sh -c "exec '/x/bbs-sim' node '/t' 3". exec replaces the
    // shell, so the node process runs under the shell's process ID and no shell stays behind as
    // its parent.
    std::string cmd = std::string(1, flag) + "sh -c \"exec '" + exe + "' node '" + without_slash(t.top) + "' " +
                      std::to_string(n) + "\"";
    // 513 is the flag character plus the 512 characters allowed for the command itself.
    if (cmd.size() > 513) throw SimError("the start command for node " + std::to_string(n) + " is longer than 512 characters");
    f += cmd + "\r\n";
  }
  return f;
}

Bytes node_log(const std::vector<Person>& people, int n, Rng& rng, std::time_t now) {
  Bytes f;
  // The log starts three days back, ten minutes later for each higher node. The six calls below
  // add at most about 21 hours, so even node 43, which starts some 7 hours in, has its last entry
  // well before now.
  std::time_t t = now - 3 * 86400 + static_cast<std::time_t>(n) * 600;
  f += log_line(t, "Node " + std::to_string(n) + " up");
  for (int i = 0; i < 6; ++i) {
    // Needs at least one person in the list, which init_tree's lower limit on users provides.
    const Person& p = people[static_cast<std::size_t>(rng.below(static_cast<std::uint32_t>(people.size())))];
    t += 3600 + static_cast<std::time_t>(rng.below(7200));
    f += log_line(t, "Login: " + p.name + ", 28800 bps");
    t += 60 + static_cast<std::time_t>(rng.below(1800));
    f += log_line(t, "Logout: " + p.name + ", " + std::to_string(rng.below(5)) + " messages written");
  }
  return f;
}

Bytes system_log(std::time_t now) {
  Bytes f;
  // Entries are added oldest first, as a log that only grows would have them. Lines with Finnish
  // letters pass through cp850; plain ASCII ones need no conversion.
  f += log_line(now - 3 * 86400, "BBS system started");
  f += log_line(now - 3 * 86400 + 60, cp850("Verkkoposti: 14 viestiä vastaanotettu"));
  f += log_line(now - 2 * 86400, cp850("Ylläpito: käyttäjätiedosto tarkistettu"));
  f += log_line(now - 86400, "Mail session: 27 messages received");
  return f;
}

std::time_t local_midnight(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // -1 lets mktime work out whether summer time held at midnight. On a day when the clocks change,
  // the flag taken over from t could be wrong for midnight and move the result by an hour.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

}  // namespace

void init_tree(const InitOptions& o) {
  // The command line has tested these ranges already; they are tested again for callers that fill
  // InitOptions themselves. The later code depends on them, as node_log does on a list that is not
  // empty.
  if (o.nodes < 1 || o.nodes > kMaxNodes) throw SimError("--nodes must be 1 to " + std::to_string(kMaxNodes));
  if (o.users < 1 || o.users > kMaxUsers) throw SimError("--users must be 1 to " + std::to_string(kMaxUsers));
  Tree t = tree_at(o.dir);
  std::error_code ec;
  // A path that does not exist skips both tests and is created below; an existing directory has to
  // be empty.
  if (fs::exists(t.top, ec)) {
    if (!fs::is_directory(t.top, ec)) throw SimError(o.dir + " exists and is not a directory");
    if (!fs::is_empty(t.top, ec)) throw SimError(o.dir + " is not empty; init lays out a tree only in a new or empty directory");
  }
  const std::string exe = self_executable();
  // The path checks come before the first directory is created, so a refusal by them leaves no
  // half-built tree.
  check_path_chars(t.top);
  check_path_chars(exe);
  check_width("bbs_dir", t.bbs_dir(), 71);
  check_width("data directory", t.data_dir(), 75);
  check_width("node directory", t.node_dir(), 71);
  check_width("bulletin directory", t.bull_dir(), 71);
  // The highest node number gives the longest log path, so this one test covers the logs of all
  // nodes.
  check_width("log path", t.node_log(o.nodes), 69);
  check_width("log path", t.system_log(), 69);
  check_width("lcb_file", t.top + "lastcallers.ans", 71);

  for (const std::string& d : {t.top, t.bbs_dir(), t.data_dir(), t.node_dir(), t.bull_dir(), t.log_dir()}) {
    // A directory that is already there is no error for create_directories, so an empty DIR made
    // beforehand is accepted.
    fs::create_directories(d, ec);
    if (ec) throw SimError("cannot create " + d + ": " + ec.message());
  }

  // One generator feeds everything below, so the order of the steps is part of the result: moving
  // a step that draws from it, or adding a draw, changes the data made after it for the same seed.
  Rng rng(o.seed);
  // Dates hang on today's midnight, not on the clock time, so that one seed
  // gives the same tree all day long.
  const std::time_t now = local_midnight(tarn::platform::now_seconds());
  write_file(t.system_cfg(), system_config(t, o.nodes, rng));
  for (int n = 1; n <= o.nodes; ++n) write_file(t.node_cfg(n), node_config(t, n, rng));

  std::vector<Person> people = make_people(rng, o.users, now);
  Bytes users;
  // The records are joined in list order without a header, so a person's index in the list is also
  // the record number.
  for (const Person& p : people) users += encode_user(p, rng);
  write_file(t.user_path(), users);
  write_file(t.stat_path(), stats_file(rng));
  // One record of zeros per node. Activity 0 is also what a logout leaves, so every node starts
  // with nobody on line.
  write_file(t.node_status_path(), Bytes(node_rec::kSize * static_cast<std::size_t>(o.nodes), '\0'));

  write_file(t.bull_dir() + "bull1", text_file(welcome_bulletin()));
  write_file(t.bull_dir() + "bull2", text_file(news_bulletin()));
  write_file(t.bull_dir() + "bull2.2", text_file(news_bulletin_english()));
  // The false leaves the last line without CR LF, as the line's own text says.
  write_file(t.bull_dir() + "bull3", text_file(files_bulletin(), false));
  write_file(t.bull_dir() + "bull4", text_file(rules_bulletin()));

  write_file(t.system_log(), system_log(now));
  // Comes after make_people because the log entries name callers from that list.
  for (int n = 1; n <= o.nodes; ++n) write_file(t.node_log(n), node_log(people, n, rng, now));

  write_file(t.tarn_cfg(), tarn_cfg(t, o.nodes));
  write_file(t.tarnext_cfg(), tarnext_cfg(t, o.nodes, exe));
  write_file(t.tips(), text_file(tips()));
}

}  // namespace bbssim
