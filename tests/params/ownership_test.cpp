// An AppenderParams owns its entries: Clear and destruction delete them from
// the last to the first, each after it has left the list.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appender_params.h"
#include "parameter.h"
#include "recording_parameter.h"
#include "test_streams.h"

namespace {

using params_test::Deletion;
using params_test::RecordingParameter;
using SkribParams::AppenderParams;
using SkribParams::Parameter;
using test_support::Int32;
using test_support::StreamOf;
using test_support::WorkedExample;

// Adds "one", "two" and "three" in that order. Each entry writes to `deletions` and asks `params`
// for its count when it is destroyed, so the vector has to be declared before the list and outlive
// it.
void AddRecorded(AppenderParams& params, std::vector<Deletion>& deletions) {
  for (const char* name : {"one", "two", "three"}) {
    params.AddParameter(std::make_unique<RecordingParameter>(name, &deletions, &params));
  }
}

// The size check comes first because the loop indexes three elements. A failed ASSERT leaves only
// this helper, not the calling test.
void ExpectLastFirst(const std::vector<Deletion>& deletions) {
  ASSERT_EQ(deletions.size(), 3u);
  const char* names[] = {"three", "two", "one"};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(deletions[i].name, names[i]);
    // "three" goes first and sees 2 entries left, "two" sees 1 and "one" sees 0. Counts of 3, 2, 1
    // would mean that entries were still listed while being deleted.
    EXPECT_EQ(deletions[i].entriesLeft, 2 - i) << "an entry leaves the list before deletion";
  }
}

TEST(AppenderParamsOwnership, ClearDeletesLastFirstAndKeepsIdAndNested) {
  std::vector<Deletion> deletions;
  AppenderParams params;
  ASSERT_TRUE(params.Read(StreamOf(Int32(0x01020304) + WorkedExample().substr(4)).Get()));
  // Drops the entries that Read made, so that the three recorded ones are alone in the list and
  // the counts 2, 1, 0 hold.
  params.Clear();
  params.SetNested(true);
  AddRecorded(params, deletions);
  params.SetName("name");

  params.Clear();
  ExpectLastFirst(deletions);
  EXPECT_EQ(params.GetParameterCount(), 0u);
  EXPECT_EQ(params.GetName(), "");
  EXPECT_TRUE(params.IsNested());
  EXPECT_EQ(params.GetReadTypeId(), 0x01020304u);
  // Four bytes for the name length and four for the count, both zero, make 8.
  EXPECT_EQ(params.GetSize(), 8) << "a cleared nested message: name length and count";
}

TEST(AppenderParamsOwnership, DestructionDeletesLastFirst) {
  std::vector<Deletion> deletions;
  {
    // The inner scope ends the list's life before the check, while `deletions` still exists.
    AppenderParams params;
    AddRecorded(params, deletions);
  }
  ExpectLastFirst(deletions);
}

TEST(AppenderParamsOwnership, NullEntriesAreNotAdded) {
  AppenderParams params;
  params.AddParameter(std::unique_ptr<Parameter>());
  EXPECT_EQ(params.GetParameterCount(), 0u);
}

TEST(ParameterClear, EmptiesTextsAndKeepsIdAndNested) {
  Parameter parameter;
  ASSERT_TRUE(
      parameter.Read(StreamOf(Int32(7) + test_support::Text("n") + test_support::Text("v")).Get()));
  parameter.SetNested(true);
  parameter.Clear();
  EXPECT_EQ(parameter.GetName(), "");
  EXPECT_EQ(parameter.GetValue(), "");
  EXPECT_TRUE(parameter.IsNested());
  EXPECT_EQ(parameter.GetReadTypeId(), 7u);
}

}  // namespace
