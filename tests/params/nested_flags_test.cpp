// The nested flag of a message's entries: set while the message measures or
// writes them, and each entry's own flag back on every path, reads included.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "appender_params.h"
#include "recording_parameter.h"
#include "test_streams.h"
#include "tubra_testing.h"

namespace {

using params_test::RecordingParameter;
using SkribParams::AppenderParams;
using test_support::Int32;
using test_support::NewStream;
using test_support::StreamOf;
using test_support::Text;

// Name "X", entries ServerPort = 80 and Timeout = 5.
const std::string kTwoEntries = Int32(AppenderParams::kTypeId) + Text("X") + Int32(2) +
                                Text("ServerPort") + Text("80") + Text("Timeout") + Text("5");

// Entries whose own flags differ, to show that each gets its own back.
class NestedFlags : public ::testing::Test {
 protected:
  NestedFlags() {
    auto first = std::make_unique<RecordingParameter>("first");
    auto second = std::make_unique<RecordingParameter>("second");
    // With one flag set and one clear, code that merely reset every entry to false after a write
    // would be caught.
    second->SetNested(true);
    // The raw pointers are taken before the moves below, which leave both unique_ptrs empty. The
    // message owns the entries from then on, so these pointers are valid only as long as it keeps
    // them.
    entries = {first.get(), second.get()};
    params.AddParameter(std::move(first));
    params.AddParameter(std::move(second));
  }

  // Indexes 0 and 1 stay the fixture's own entries even after reads, because Read appends.
  void ExpectFlagsRestored() {
    EXPECT_FALSE(params.GetParameter(0).IsNested());
    EXPECT_TRUE(params.GetParameter(1).IsNested());
  }

  AppenderParams params;
  std::vector<RecordingParameter*> entries;
};

TEST_F(NestedFlags, EntriesAreNestedOnlyDuringGetSizeAndWrite) {
  // 12 bytes for type id, empty name and count, two lengths per entry, then the names and one-byte
  // values: 41. Entries measured un-nested would add 4 bytes each and give 49.
  EXPECT_EQ(params.GetSize(), 12 + 2 * 8 + 5 + 1 + 6 + 1);
  ExpectFlagsRestored();
  auto stream = NewStream();
  ASSERT_TRUE(params.Write(stream.Get()));
  ExpectFlagsRestored();
  for (RecordingParameter* entry : entries) {
    SCOPED_TRACE(entry->GetName());
    // One sighting comes from GetSize and one from Write, both with the flag set, even for the
    // entry whose own flag is clear.
    EXPECT_EQ(entry->nestedSeen, (std::vector<bool>{true, true}));
  }
}

TEST_F(NestedFlags, AreRestoredAfterEveryFailedWrite) {
  // Limits 0 to 11 fail before the entries, 12 to 25 in the first and 26 to 40 in the second, so
  // each early way out of Write has to restore the flags.
  const int size = params.GetSize();
  for (int limit = 0; limit < size; ++limit) {
    SCOPED_TRACE(limit);
    auto stream = NewStream();
    Tubra::Testing::SetWriteLimit(stream.Get(), limit);
    EXPECT_FALSE(params.Write(stream.Get()));
    ExpectFlagsRestored();
  }
}

TEST_F(NestedFlags, AreRestoredAfterReadsThatSucceedOrFail) {
  for (std::size_t cut = 0; cut <= kTwoEntries.size(); ++cut) {
    SCOPED_TRACE(cut);
    // The same message takes every read, so its list keeps growing; the old count marks where this
    // round's entries begin.
    const std::size_t before = params.GetParameterCount();
    const bool whole = cut == kTwoEntries.size();
    EXPECT_EQ(params.Read(StreamOf(kTwoEntries.substr(0, cut)).Get()), whole);
    ExpectFlagsRestored();
    for (std::size_t i = before; i < params.GetParameterCount(); ++i) {
      EXPECT_FALSE(params.GetParameter(i).IsNested()) << "entry " << i;
    }
  }
}

}  // namespace
