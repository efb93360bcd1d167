#include "platform/le.h"

#include <gtest/gtest.h>

namespace tarn::le {
namespace {

// What keeps a layout table honest: fields inside the record, none sharing a
// byte with another.
TEST(LayoutCheck, FieldsMustFitWithoutOverlap) {
  struct Case {
    const char* what;
    std::initializer_list<Field> fields;
    bool fits;
  };
  const Case cases[] = {
      {"adjacent fields filling the record", {{0, 2}, {2, 4}, {6, 2}}, true},
      {"in any order, with gaps", {{6, 2}, {0, 1}, {3, 1}}, true},
      {"one byte shared", {{0, 4}, {3, 2}}, false},
      {"one inside another", {{2, 1}, {0, 8}}, false},
      {"past the end", {{0, 2}, {6, 3}}, false},
      {"an empty field", {{0, 2}, {4, 0}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(fields_fit(c.fields, 8), c.fits) << c.what;
}

}  // namespace
}  // namespace tarn::le
