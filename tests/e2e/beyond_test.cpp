// The console's outputs for a sysop who is away, through the real binary:
// the alert command at the start and at an end by a signal, and the status
// files following a caller.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "bbs_tree.h"
#include "tmux_driver.h"

namespace e2e {
namespace {

TEST(AwayOutputs, AlertsAndStatusFilesOfARunningConsole) {
  BbsTree tree;
  const std::string top = tree.top();
  const std::string script = top + "alert.sh";
  testutil::write_file(script, "#!/bin/sh\necho \"$TARN_EVENT $TARN_NODE|$(cat)\" >> " + top + "alerts.txt\n");
  ::chmod(script.c_str(), 0755);
  std::string cfg = testutil::read_file(top + "tarn.cfg");
  cfg += "alert_command = " + script + "\nstatus_json = " + top + "who.json\nstatus_html = " + top +
         "who.html\nmetrics_file = " + top + "tarn.prom\n";
  testutil::write_file(top + "tarn.cfg", cfg);

  Tmux t(top);
  ConsoleRun run(t, top);
  ASSERT_TRUE(run.start()) << t.dump();
  auto has = [&](const std::string& file, const std::string& text) {
    return testutil::read_file(top + file).find(text) != std::string::npos;
  };
  EXPECT_TRUE(t.wait_for([&] { return has("alerts.txt", "console_started |"); })) << testutil::read_file(top + "alerts.txt");
  EXPECT_TRUE(t.wait_for([&] { return has("who.json", "\"node\": 3"); })) << testutil::read_file(top + "who.json");
  EXPECT_TRUE(t.wait_for([&] { return has("tarn.prom", "tarn_nodes{state=\"running\"}"); }));

  // A caller on node 2 reaches both status files.
  tree.seat(2, "ANNA \x8E<B>", "anna", 33600, 5);
  EXPECT_TRUE(t.wait_for([&] { return has("who.json", "\"name\": \"ANNA \xC3\x84<B>\""); }))
      << testutil::read_file(top + "who.json");
  EXPECT_TRUE(t.wait_for([&] { return has("who.html", "ANNA \xC3\x84&lt;B&gt;"); }));
  EXPECT_TRUE(t.wait_for([&] { return has("who-rows.html", "ANNA \xC3\x84&lt;B&gt;"); }));

  // A stop of the service: the console ends, its last alert still runs.
  ASSERT_TRUE(run.signal(SIGTERM));
  ASSERT_TRUE(t.wait_for_text("status=0")) << t.dump();
  EXPECT_TRUE(t.wait_for([&] { return has("alerts.txt", "console_ended |"); }))
      << testutil::read_file(top + "alerts.txt");
  EXPECT_TRUE(has("alerts.txt", "console_ended: Tarn/2 ended by signal 15 (TERM)."));
}

}  // namespace
}  // namespace e2e
