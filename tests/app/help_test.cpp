#include "app/help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/exit_status.h"
#include "app/key_table.h"
#include "test_util.h"

namespace tarn {
namespace {

std::string help_text() {
  char* buf = nullptr;
  std::size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  print_help(out);
  std::fclose(out);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// The lines of a text between a line starting with `from` and the next
// line starting with `to` (or the end).
std::vector<std::string> section(const std::string& text, const std::string& from, const std::string& to) {
  std::vector<std::string> lines;
  bool in = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!in) {
      in = line.rfind(from, 0) == 0;
      continue;
    }
    if (line.rfind(to, 0) == 0) break;
    lines.push_back(line);
  }
  return lines;
}

TEST(Help, ListsEveryKeyOfTheDispatchTableInItsOrder) {
  const std::vector<std::string> lines = section(help_text(), "Keys of the main screen:", "Exit status");
  const std::vector<KeyHelp> keys = key_help();
  ASSERT_EQ(lines.size(), keys.size() + 1);  // and one empty line
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_EQ(line.rfind("  " + keys[i].keys + " ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - keys[i].text.size()), keys[i].text) << line;
    EXPECT_LE(line.size(), 80u) << line;
  }
}

TEST(Help, NamesTheExitStatuses) {
  const std::vector<std::string> lines = section(help_text(), "Exit status:", "\x01");
  std::string all = "\n";
  for (const std::string& l : lines) all += l + "\n";
  for (int status : {kExitOk, kExitFailed, kExitUsage}) {
    EXPECT_NE(all.find("\n  " + std::to_string(status) + "  "), std::string::npos) << status;
  }
  EXPECT_NE(all.find("another Tarn/2"), std::string::npos);
}

// The manual page's KEYS section has one entry per help line of the key
// table, with the same keys in the same order, its text beginning as the
// help's does; the README's key table likewise.
TEST(Help, ManualPageAndReadmeListTheSameKeys) {
  const std::string man = testutil::read_file(std::string(TARN_SOURCE_DIR) + "/tarn.1");
  std::vector<std::pair<std::string, std::string>> entries;
  const std::vector<std::string> lines = section(man, ".SH KEYS", ".SH");
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    if (lines[i] == ".TP" && lines[i + 1].rfind(".B ", 0) == 0) entries.emplace_back(lines[i + 1].substr(3), lines[i + 2]);
  }
  const std::vector<KeyHelp> keys = key_help();
  ASSERT_EQ(entries.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(entries[i].first, keys[i].keys);
    EXPECT_EQ(entries[i].second.rfind(keys[i].text, 0), 0u) << entries[i].second;
  }

  const std::string readme = testutil::read_file(std::string(TARN_SOURCE_DIR) + "/README.md");
  const std::vector<std::string> rows = section(readme, "| Key | Action |", "\x01");
  ASSERT_GE(rows.size(), keys.size() + 1);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(rows[i + 1].rfind("| " + keys[i].keys + " | " + keys[i].text, 0), 0u) << rows[i + 1];
  }
}

// The options of --help ("  NAME  text" lines of its Options section; a
// line that goes on the one before starts with blanks only), of the manual
// page's OPTIONS section (".B" or ".BI" after ".TP", troff escapes and
// quotes dropped) and of the README's command table ("`tarn OPTION`"; the
// bare `tarn` row is the console itself) are the same, in the same order.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') continue;
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

TEST(Help, ManualPageAndReadmeListTheSameOptions) {
  std::vector<std::string> help;
  for (const std::string& line : section(help_text(), "Options:", "\x01")) {
    if (line.empty()) break;
    if (line.rfind("  -", 0) != 0) continue;
    help.push_back(line.substr(2, line.find("  ", 2) - 2));
  }
  ASSERT_FALSE(help.empty());
  EXPECT_NE(std::find(help.begin(), help.end(), "-C DIR"), help.end());

  const std::string man = testutil::read_file(std::string(TARN_SOURCE_DIR) + "/tarn.1");
  std::vector<std::string> page;
  const std::vector<std::string> lines = section(man, ".SH OPTIONS", ".SH");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& next = lines[i + 1];
    if (lines[i] != ".TP") continue;
    if (next.rfind(".BI ", 0) == 0) page.push_back(squeezed(next.substr(4)));
    if (next.rfind(".B ", 0) == 0) page.push_back(squeezed(next.substr(3)));
  }
  EXPECT_EQ(page, help);

  const std::string readme = testutil::read_file(std::string(TARN_SOURCE_DIR) + "/README.md");
  std::vector<std::string> table;
  for (const std::string& row : section(readme, "| Command | What it does |", "\x01")) {
    if (row.rfind("|---", 0) == 0) continue;
    if (row.rfind("| `tarn", 0) != 0) break;
    const std::string command = row.substr(3, row.find('`', 3) - 3);
    if (command != "tarn") table.push_back(command.substr(5));
  }
  EXPECT_EQ(table, help);
}

}  // namespace
}  // namespace tarn
