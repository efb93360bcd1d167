#include "console/prompts.h"
#include "recording_terminal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarn::console {
namespace {

// Keeps every screen presented, so a test can look at the window while it
// waited for each key.
using testutil::RecordingTerminal;

// A key script: plain codes, or -n for the two-code key with scan code n.
using Keys = std::vector<int>;
Keys keys_of(const std::string& text) {
  Keys k;
  for (unsigned char c : text) k.push_back(c);
  return k;
}

struct PromptFixture {
  PromptFixture() : con(term) {
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 80; ++x)
        con.screen.at(x, y) = Cell{static_cast<std::uint8_t>('a' + (x + y) % 26), static_cast<std::uint8_t>(0x07)};
    before = cells();
  }
  void push(const Keys& keys) {
    for (int k : keys) {
      if (k < 0)
        term.push_scan(-k);
      else
        term.push_key(k);
    }
  }
  std::vector<Cell> cells() const {
    std::vector<Cell> v;
    for (int y = 0; y < 25; ++y)
      for (int x = 0; x < 80; ++x) v.push_back(con.screen.at(x, y));
    return v;
  }
  const Screen& last_shot() const { return term.shots.back(); }
  RecordingTerminal term{80, 25};
  Console con;
  std::vector<Cell> before;
};

std::string text_at(const Screen& s, int x, int y, int len) {
  return s.row_text(y).substr(static_cast<size_t>(x), static_cast<size_t>(len));
}

TEST(PromptNumber, Values) {
  struct Case {
    Keys keys;
    int expected;
    size_t left_over;
    bool escaped = false;
  };
  const Case cases[] = {
      {keys_of("12\r"), 12, 0},
      {keys_of("300\r"), 44, 0},
      {keys_of("200\r"), -56, 0},
      {keys_of("-1\r"), -1, 0},
      {keys_of("7x\r"), 7, 0},
      {keys_of("ab\r"), 0, 0},
      {keys_of("\r"), 0, 0},
      {keys_of(" 5\r"), 5, 0},
      {keys_of("+9\r"), 9, 0},
      {keys_of("123459"), 57, 1},   // ends after the fifth key, without Enter
      {keys_of("1234\b56"), 68, 0},  // 12356: the backspace freed a place
      {keys_of("1\b2\r"), 2, 0},
      {keys_of("\b7\r"), 7, 0},
      // Esc backs out: the empty answer, whatever was typed; the keys after
      // it are left for the caller.
      {keys_of("\x1b" "5\r"), 0, 2, true},
      {keys_of("12\x1b" "7\r"), 0, 2, true},
      {keys_of("1234\x1b"), 0, 0, true},
      {{'5', -scan::F1, '3', 13}, 5, 0},
      {{-scan::Up, '3', 13}, 0, 0},
      {keys_of("42"), 42, 0},  // the end of input ends the input like Enter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    PromptFixture f;
    f.con.screen.move(12, 5);
    f.push(c.keys);
    bool escaped = !c.escaped;
    EXPECT_EQ(prompt_number(f.con, " Node? ", &escaped), c.expected);
    EXPECT_EQ(escaped, c.escaped);
    EXPECT_EQ(f.term.pending_keys(), c.left_over);
    EXPECT_EQ(f.con.windows.count(), 0);
    EXPECT_EQ(f.cells(), f.before);
  }
}

// The whole number typed, before the low 8 bits are taken.
TEST(PromptNumber, WholeNumberTyped) {
  struct Case {
    const char* keys;
    std::int64_t typed;
  };
  const Case cases[] = {{"300\r", 300}, {"200\r", 200}, {"-999\r", -999}, {"127\r", 127}, {"-128\r", -128},
                        {"7x\r", 7},     {"\r", 0}};
  for (const Case& c : cases) {
    PromptFixture f;
    f.con.screen.move(12, 5);
    f.push(keys_of(c.keys));
    EXPECT_EQ(prompt_number_typed(f.con, " Bulletin? "), c.typed) << c.keys;
    EXPECT_EQ(f.term.pending_keys(), 0u) << c.keys;
    EXPECT_EQ(f.con.windows.count(), 0);
  }
}

TEST(PromptNumber, WindowLook) {
  PromptFixture f;
  f.con.screen.move(12, 5);
  f.push({'1', -scan::F1, '2', 13});
  EXPECT_EQ(prompt_number(f.con, " Node? "), 1);
  const Screen& s = f.last_shot();  // waiting for Enter
  struct Expect {
    int x, y;
    std::uint8_t ch, attr;
  };
  const Expect cells[] = {
      {4, 5, 0xC9, 0x0F}, {74, 5, 0xBB, 0x0F}, {4, 7, 0xC8, 0x0F}, {74, 7, 0xBC, 0x0F}, {40, 5, 0xCD, 0x0F},
      {40, 7, 0xCD, 0x0F}, {4, 6, 0xBA, 0x0F}, {74, 6, 0xBA, 0x0F}, {5, 6, ' ', 0x03},  {6, 6, 'N', 0x03},
      {13, 6, ' ', 0x03}, {14, 6, '2', 0x03}, {73, 6, ' ', 0x03},
  };
  for (const Expect& e : cells) EXPECT_EQ(s.at(e.x, e.y), (Cell{e.ch, e.attr})) << e.x << "," << e.y;
  // The two-code key shows as a blank.
  EXPECT_EQ(text_at(s, 5, 6, 11), " Node? 1 2 ");
  EXPECT_EQ(s.at(75, 6), f.before[6 * 80 + 75]);
  EXPECT_EQ(s.at(4, 8), f.before[8 * 80 + 4]);
  EXPECT_EQ(s.shown_cursor(), std::make_pair(15, 6));
  EXPECT_EQ(f.con.screen.x(), 12);
  EXPECT_EQ(f.con.screen.y(), 5);
}

// Every window opens just below the cursor where it fits above the last row
// and as low as it fits there where it does not: border and input row on
// the screen, the screen around it as it was (nothing cleared, the last row
// untouched), for every cursor row and height.
TEST(Prompts, EveryWindowFitsWhereverTheCursorIs) {
  enum class Kind { Number, Text, Message };
  struct Case {
    const char* name;
    Kind kind;
    int max_len;
    int rows;  // interior rows of the window
    int right;  // last interior column on 80 columns
  };
  const Case cases[] = {
      {"number", Kind::Number, 0, 1, 73},  {"user number", Kind::Text, 5, 4, 75},
      {"name", Kind::Text, 30, 4, 75},     {"message", Kind::Text, 80, 5, 75},
      {"window", Kind::Message, 0, 2, 75},
  };
  for (const int height : {25, 26, 31, 50}) {
    for (const Case& c : cases) {
      for (int y = 0; y < height; ++y) {
        SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(height) + " rows, cursor row " +
                     std::to_string(y));
        RecordingTerminal term(80, height);
        Console con(term);
        for (int r = 0; r < height; ++r)
          for (int x = 0; x < 80; ++x)
            con.screen.at(x, r) = Cell{static_cast<std::uint8_t>('a' + (x + r) % 26), static_cast<std::uint8_t>(0x07)};
        const Screen before = con.screen;
        con.screen.move(9, y);
        for (int k : keys_of("1\r")) term.push_key(k);
        switch (c.kind) {
          case Kind::Number: EXPECT_EQ(prompt_number(con, " Node? "), 1); break;
          case Kind::Text: EXPECT_EQ(prompt_text(con, " Message: \n\n ", c.max_len), "1"); break;
          case Kind::Message: show_message(con, " Press a key"); break;
        }
        ASSERT_FALSE(term.waits.empty());
        const Screen& s = term.waits.front();  // the window before the first key
        // The last row (the status line) stays clear.
        const bool fits_below = y + 1 + c.rows <= height - 2;
        const int top = fits_below ? y + 1 : height - 2 - c.rows;
        const int bottom = top + c.rows - 1;
        ASSERT_GE(top, 1);
        EXPECT_EQ(s.at(4, top - 1).ch, 0xC9);
        EXPECT_EQ(s.at(c.right + 1, top - 1).ch, 0xBB);
        EXPECT_EQ(s.at(4, bottom + 1).ch, 0xC8);
        EXPECT_EQ(s.at(c.right + 1, bottom + 1).ch, 0xBC);
        EXPECT_EQ(s.at(5, top), (Cell{' ', 0x03}));
        if (c.kind != Kind::Message) {
          // The input row: where the cursor waits, inside the interior.
          const auto cursor = s.shown_cursor();
          ASSERT_TRUE(cursor.has_value());
          EXPECT_GE(cursor->second, top);
          EXPECT_LE(cursor->second, bottom);
          EXPECT_GE(cursor->first, 5);
        }
        // Around the window the screen stands as it was.
        for (int r = 0; r < height; ++r) {
          for (int x = 0; x < 80; ++x) {
            if (r >= top - 1 && r <= bottom + 1 && x >= 4 && x <= c.right + 1) continue;
            ASSERT_EQ(s.at(x, r), before.at(x, r)) << x << "," << r;
          }
        }
        // Closed, the window leaves the screen as it was.
        for (int r = 0; r < height; ++r)
          for (int x = 0; x < 80; ++x) ASSERT_EQ(con.screen.at(x, r), before.at(x, r)) << x << "," << r;
      }
    }
  }
}

TEST(PromptText, Results) {
  struct Case {
    int max_len;
    Keys keys;
    std::string expected;
    size_t left_over;
    bool escaped = false;
  };
  const Case cases[] = {
      {5, keys_of("12\r"), "12", 0},
      {30, keys_of("\bab\r"), "ab", 0},
      {30, keys_of("ab\bc\r"), "ac", 0},
      {30, {'a', 'b', -scan::F1, 'c', 'd', 13}, "ab", 0},
      {30, keys_of("Hi there"), "Hi there", 0},
      {80, keys_of("\r"), "", 0},
      // A full line takes no more characters and waits for Enter: the keys
      // past it are dropped, not left over as commands.
      {5, keys_of("12345X\r"), "1234", 0},
      {5, keys_of("12345es\x1b" "ab"), "", 2, true},
      {5, {'1', '2', '3', '4', -scan::F1, '5', 13}, "1234", 0},
      {5, keys_of("123456\b7\r"), "1237", 0},  // a backspace frees a place again
      {6, keys_of("12345\r"), "12345", 0},
      {6, keys_of("123456\r"), "12345", 0},
      {1, keys_of("xy\r"), "", 0},
      // Esc backs out with the empty answer, whatever was typed.
      {80, keys_of("\x1b\r"), "", 1, true},
      {80, keys_of("hello\x1b"), "", 0, true},
      {30, keys_of("ab\x1b" "cd\r"), "", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    PromptFixture f;
    f.con.screen.move(7, 3);
    f.push(c.keys);
    bool escaped = !c.escaped;
    EXPECT_EQ(prompt_text(f.con, " Name: ", c.max_len, &escaped), c.expected);
    EXPECT_EQ(escaped, c.escaped);
    EXPECT_EQ(f.term.pending_keys(), c.left_over);
    EXPECT_EQ(f.con.windows.count(), 0);
    EXPECT_EQ(f.cells(), f.before);
    EXPECT_EQ(f.con.screen.x(), 7);
    EXPECT_EQ(f.con.screen.y(), 3);
  }
}

// At its limit the line stands as typed while the prompt waits: the keys
// past it show nothing and the cursor stays after the last character.
TEST(PromptText, FullLineShowsNoMore) {
  PromptFixture f;
  f.con.screen.move(0, 2);
  f.push(keys_of("abcdXY\r"));
  EXPECT_EQ(prompt_text(f.con, " Name: ", 5), "abcd");
  ASSERT_EQ(f.term.shots.size(), 7u);  // one wait per key
  for (std::size_t i = 4; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text_at(f.term.shots[i], 5, 3, 12), " Name: abcd ");
    EXPECT_EQ(f.term.shots[i].shown_cursor(), std::make_pair(16, 3));
  }
}

TEST(PromptText, WindowRowsGrowWithTheLength) {
  struct Case {
    int max_len;
    int bottom_border_row;
  };
  const Case cases[] = {{5, 8}, {30, 8}, {80, 9}, {160, 10}};
  for (const Case& c : cases) {
    PromptFixture f;
    f.con.screen.move(0, 3);
    f.push(keys_of("\r"));
    prompt_text(f.con, " Message: \n\n ", c.max_len);
    const Screen& s = f.last_shot();
    EXPECT_EQ(s.at(4, 3).ch, 0xC9) << c.max_len;
    EXPECT_EQ(s.at(76, 3).ch, 0xBB) << c.max_len;
    EXPECT_EQ(s.at(4, c.bottom_border_row).ch, 0xC8) << c.max_len;
    EXPECT_EQ(s.at(76, c.bottom_border_row).ch, 0xBC) << c.max_len;
    EXPECT_EQ(s.at(4, c.bottom_border_row - 1).ch, 0xBA) << c.max_len;
    // The input starts on the row after the prompt's last line feed.
    EXPECT_EQ(s.shown_cursor(), std::make_pair(6, 6)) << c.max_len;
  }
}

TEST(PromptText, BackspaceRightAfterOpeningChangesNothing) {
  PromptFixture f;
  f.con.screen.move(0, 2);
  f.push(keys_of("\b\r"));
  EXPECT_EQ(prompt_text(f.con, " Name: ", 30), "");
  ASSERT_EQ(f.term.shots.size(), 2u);
  const Screen& opened = f.term.shots[0];
  const Screen& after = f.term.shots[1];
  for (int y = 0; y < 25; ++y) EXPECT_EQ(after.row_text(y), opened.row_text(y)) << y;
  EXPECT_EQ(after.shown_cursor(), opened.shown_cursor());
  EXPECT_EQ(after.shown_cursor(), std::make_pair(12, 3));
}

TEST(PromptText, BackspaceStepsBackOverARowStart) {
  PromptFixture f;
  f.con.screen.move(0, 2);
  f.push(keys_of("a\b\r"));
  // The prompt fills the 71-column interior but its last column.
  EXPECT_EQ(prompt_text(f.con, std::string(70, 'p'), 80), "");
  ASSERT_EQ(f.term.shots.size(), 3u);
  EXPECT_EQ(f.term.shots[1].at(75, 3), (Cell{'a', 0x03}));
  EXPECT_EQ(f.term.shots[1].shown_cursor(), std::make_pair(5, 4));
  EXPECT_EQ(f.term.shots[2].at(75, 3), (Cell{' ', 0x03}));
  EXPECT_EQ(f.term.shots[2].shown_cursor(), std::make_pair(75, 3));
}

TEST(ShowMessage, LongTextContinuesOnTheSecondRow) {
  PromptFixture f;
  f.con.screen.move(20, 10);
  std::string text;
  for (int i = 0; i < 10; ++i) text += "%s%d 56789";
  f.push({-scan::F1});
  show_message(f.con, text);
  const Screen& s = f.last_shot();
  EXPECT_EQ(text_at(s, 5, 11, 71), text.substr(0, 71));
  EXPECT_EQ(text_at(s, 5, 12, 29), text.substr(71));
  EXPECT_EQ(s.at(34, 12), (Cell{' ', 0x03}));
  EXPECT_EQ(s.at(4, 13).ch, 0xC8);
  EXPECT_EQ(s.at(76, 10).ch, 0xBB);
  EXPECT_EQ(f.term.pending_keys(), 0u);  // both codes of the key were read
  EXPECT_EQ(f.cells(), f.before);
  EXPECT_EQ(f.con.screen.x(), 20);
  EXPECT_EQ(f.con.screen.y(), 10);
  EXPECT_EQ(f.con.windows.count(), 0);
}

TEST(ShowMessage, FileTextIsDrawnAsGlyphs) {
  PromptFixture f;
  f.con.screen.move(0, 10);
  f.push(keys_of(" "));
  show_message(f.con, "a\nb", "c\nd\re");
  const Screen& s = f.last_shot();
  // The caller's own line feed breaks the row; the file's bytes stay glyphs.
  EXPECT_EQ(text_at(s, 5, 11, 1), "a");
  EXPECT_EQ(text_at(s, 5, 12, 6), "bc\nd\re");
}

// With the three windows in use, no pop-up can open one.
TEST(Prompts, WindowCannotOpen) {
  struct Case {
    const char* what;
    Keys keys;
    std::function<std::string(Console&)> call;  // the result as text
    std::string result;
    size_t left_over;
    std::string written;  // at the cursor, in its attribute; "": the screen stays as it was
  };
  const Case cases[] = {
      {"prompt_number: its notice, and a wait for one whole key", {-scan::F2, '7', 13},
       [](Console& c) { return std::to_string(prompt_number(c, " Node? ")); }, "-1", 2, "IKKUNA EI AUKEA! :)"},
      {"prompt_text: the same notice and wait, then an empty text", keys_of("ab\r"),
       [](Console& c) { return prompt_text(c, " Name: ", 30); }, "", 2, "IKKUNA EI AUKEA! :)"},
      {"show_message: nothing shown, no key awaited", keys_of("k"),
       [](Console& c) {
         show_message(c, "text");
         return std::string();
       },
       "", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PromptFixture f;
    for (int i = 0; i < 3; ++i) ASSERT_GE(f.con.windows.create(1, 1, 9, 2, Border::Double, 0x0F, 0x03), 0);
    f.con.screen.move(20, 10);
    f.con.screen.set_attr(0x05);
    f.push(c.keys);
    EXPECT_EQ(c.call(f.con), c.result);
    EXPECT_EQ(f.term.pending_keys(), c.left_over);
    if (c.written.empty()) {
      EXPECT_EQ(f.cells(), f.before);
      EXPECT_EQ(f.con.screen.x(), 20);
      EXPECT_EQ(f.con.screen.y(), 10);
    } else {
      EXPECT_EQ(text_at(f.con.screen, 20, 10, static_cast<int>(c.written.size())), c.written);
      EXPECT_EQ(f.con.screen.at(20, 10).attr, 0x05);
    }
  }
}

TEST(WaitKey, TakesOneWholeKey) {
  struct Case {
    Keys keys;
    size_t left_over;
  };
  const Case cases[] = {{keys_of("ab"), 1}, {{-scan::F1, 'b'}, 1}, {{0}, 0}, {{}, 0}};
  for (const Case& c : cases) {
    PromptFixture f;
    f.push(c.keys);
    wait_key(f.con);
    EXPECT_EQ(f.term.pending_keys(), c.left_over) << "case " << (&c - cases);
  }
}

}  // namespace
}  // namespace tarn::console
