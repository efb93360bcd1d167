// The rows of the last-callers list, written alike by the last-callers
// screen and by the bulletin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/last_caller.h"

namespace tarn {

// The column heads of the list, from its blank line before them to the
// blank line after them; the bulletin has the same.
std::string last_caller_heads();

// One column of a row of the list: its text and its colour (a console
// attribute). The bulletin writes the same columns in the same colours.
struct LastCallerPiece {
  std::uint8_t attr;
  std::string text;
};
// The columns of one call, without the line end. Name and city are the
// record's bytes, unfiltered.
std::vector<LastCallerPiece> last_caller_row(const LastCallerRecord& r);

}  // namespace tarn
