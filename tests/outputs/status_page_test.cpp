// The status page rendered by a real browser (headless Chromium): its text
// as the browser lays it out, and a screenshot at a phone's width.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "outputs/status_files.h"
#include "outputs_util.h"
#include "test_util.h"

namespace tarn {
namespace {

using testutil::read_file;
using testutil::TempDir;
using testutil::write_file;

std::string chromium_program() {
  for (const char* name : {"chromium", "chromium-browser"}) {
    if (have_program(name)) return name;
  }
  return "";
}

// A headless run with a fresh profile, nothing fetched or updated; as root
// the sandbox cannot be had.
std::string chromium_command(const std::string& program, const TempDir& tmp, const std::string& args) {
  std::string cmd = "timeout 90 " + program +
                    " --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking"
                    " --disable-component-update --disable-sync --user-data-dir=" +
                    tmp.file("profile");
  if (::geteuid() == 0) cmd += " --no-sandbox";
  return cmd + " " + args + " 2>/dev/null";
}

std::string unescaped(std::string s) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                 {"&amp;", "&"}}) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  }
  return s;
}

TEST(StatusPage, RenderedByChromium) {
  const std::string program = chromium_program();
  if (program.empty()) GTEST_SKIP() << "no Chromium on this machine (Debian package chromium): the page cannot be rendered";
  for (int count : {20, 43}) {
    SCOPED_TRACE(std::to_string(count) + " nodes");
    TempDir tmp;
    write_file(tmp.file("page.html"), status_html(hostile_rows(count), true, 0));
    // The page holds no script; a page of the test's own reads the text the
    // browser made of it, from a frame, into its own document.
    write_file(tmp.file("read.html"),
               "<!DOCTYPE html><html><body><pre id=\"out\"></pre>"
               "<iframe id=\"f\" src=\"page.html\" width=\"1024\" height=\"2000\"></iframe><script>"
               "document.getElementById('f').onload = function () {"
               "  document.getElementById('out').textContent = this.contentDocument.body.innerText; };"
               "</script></body></html>");
    std::string dom;
    const int status = run_shell(chromium_command(program, tmp,
                                                  "--allow-file-access-from-files --virtual-time-budget=5000 "
                                                  "--dump-dom file://" + tmp.file("read.html")),
                                 dom);
    ASSERT_EQ(status, 0) << dom;
    const std::size_t from = dom.find("<pre id=\"out\">");
    const std::size_t to = dom.find("</pre>");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && to > from) << dom;
    const std::string text = unescaped(dom.substr(from + 14, to - from - 14));
    ASSERT_NE(text.find("Who is on line"), std::string::npos) << text;
    int on = 0;
    for (int n = 1; n <= count; ++n) {
      if (n % 3 != 1) continue;
      ++on;
      EXPECT_NE(text.find(hostile_name(n)), std::string::npos) << n << "\n" << text;
      EXPECT_NE(text.find(hostile_nick(n)), std::string::npos) << n;
    }
    EXPECT_NE(text.find(std::to_string(on) + " of " + std::to_string(count) + " nodes in use"), std::string::npos)
        << text;
    // The rows of all nodes, one line each.
    int rows = 0;
    for (std::size_t at = 0; (at = text.find("\n", at)) != std::string::npos; ++at) ++rows;
    EXPECT_GE(rows, count + 2) << text;

    // A screenshot at a phone's width; looked at by a person once, here only
    // checked to be a picture.
    run_shell(chromium_command(program, tmp,
                               "--window-size=412,900 --screenshot=" + tmp.file("phone.png") + " file://" +
                                   tmp.file("page.html")),
              dom);
    const std::string png = read_file(tmp.file("phone.png"));
    ASSERT_GT(png.size(), 1000u) << dom;
    EXPECT_EQ(png.substr(1, 3), "PNG");
    if (const char* keep = std::getenv("TARN_KEEP_SCREENSHOT"); keep != nullptr && *keep != '\0') {
      write_file(std::string(keep) + "-" + std::to_string(count) + ".png", png);
    }
  }
}

}  // namespace
}  // namespace tarn
