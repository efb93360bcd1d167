// The program's own texts that tests compare screens with, byte for byte,
// written here once and independently of the code that draws them.
#pragma once

#include <string>

namespace testtext {

// The title bar's text, before its blanks.
inline const std::string kTitle = " The Tarn/2 v0.24b  |  a BBBS/2 monitoring util  |";
// The pager's prompt.
inline const std::string kMore = "--more-- (Y/n/c):";
// The exit bars: the full-width one of the information screens, the shorter
// one of the pager and the sheets.
inline const std::string kExit = "-------------------------- press any key to exit ----------------------------";
inline const std::string kShortExit = "----------------------- press any key to exit ------------------------";
// The main screen's table header.
inline const std::string kNodeTableHeader =
    "Node Name                            Nick        Speed  Status          Running";

}  // namespace testtext
