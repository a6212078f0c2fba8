// The ring of a client's last records and its two forms in a crash report, as
// pure parts: what it keeps, how it cuts, what a reader sees while a writer
// writes, and that a collector and a reader of the dump get the texts back.

#include "recent_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "crash_report.h"
#include "recent_report.h"
#include "syslog_parser.h"

namespace {

using ::testing::HasSubstr;
using zuka::crash::kRecentRecords;
using zuka::crash::RecentRecords;

const auto kTime = std::chrono::system_clock::time_point(std::chrono::seconds(1766395200));

std::string MessageOf(std::uint32_t id) { return "record " + std::to_string(id); }

TEST(RecentRecords, KeepsTheLastRecordsOldestFirst) {
  for (std::uint32_t added : {0u, 1u, 31u, 32u, 33u, 100u}) {
    SCOPED_TRACE(added);
    auto ring = std::make_unique<RecentRecords>();
    for (std::uint32_t id = 1; id <= added; ++id)
      ring->Add(id, static_cast<int>(id % 8), kTime, "tag", "file.cpp:1", MessageOf(id));
    auto copy = std::make_unique<RecentRecords::Copy>();
    ring->Read(*copy);
    const std::uint32_t kept = std::min<std::uint32_t>(added, kRecentRecords);
    ASSERT_EQ(copy->count, kept);
    for (std::uint32_t i = 0; i < kept; ++i) {
      const zuka::crash::RecentRecord& record = copy->records[i];
      const std::uint32_t id = added - kept + 1 + i;
      EXPECT_EQ(record.sequenceId, id);
      EXPECT_EQ(record.severity, static_cast<int>(id % 8));
      EXPECT_EQ(record.unixMicros, 1766395200000000);
      EXPECT_EQ(record.tag, "tag");
      EXPECT_EQ(record.location, "file.cpp:1");
      EXPECT_EQ(record.message, MessageOf(id));
      EXPECT_FALSE(record.cut);
    }
  }
}

TEST(RecentRecords, ATextTooLongForItsSlotIsCutAtACharacterAndMarked) {
  constexpr std::size_t kRoom = RecentRecords::kTextBytes;
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    const char* what;
    std::string tag, location, message;
    std::string keptTag, keptLocation, keptMessage;
    bool cut;
  };
  const std::string fits(kRoom - 6, 'm');
  const std::string longTag(300, 't');
  const std::string longLocation(300, 'l');
  // A character that would straddle the slot's end goes whole.
  const std::string straddling = std::string(kRoom - 6, 'm') + euro + euro;
  const Case cases[] = {
      {"a record that fills the slot", "ta", "lo", fits, "ta", "lo", fits, false},
      {"a long message", "ta", "lo", std::string(5000, 'm'), "ta", "lo",
       std::string(kRoom - 4, 'm'), true},
      {"a character at the end", "ta", "lo", straddling, "ta", "lo",
       straddling.substr(0, kRoom - 6), true},
      {"a long tag and location", longTag, longLocation, "message", longTag.substr(0, 96),
       longLocation.substr(0, 96), "message", true},
      {"a long tag of characters",
       std::string(1, 'x') +
           [&] {
             std::string s;
             for (int i = 0; i < 100; ++i) s += euro;
             return s;
           }(),
       "", std::string(1000, 'm'),
       "x" +
           [&] {
             std::string s;
             for (int i = 0; i < 31; ++i) s += euro;
             return s;
           }(),
       "", std::string(kRoom - 94, 'm'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto ring = std::make_unique<RecentRecords>();
    ring->Add(7, 3, kTime, c.tag, c.location, c.message);
    auto copy = std::make_unique<RecentRecords::Copy>();
    ring->Read(*copy);
    ASSERT_EQ(copy->count, 1u);
    const zuka::crash::RecentRecord& record = copy->records[0];
    EXPECT_EQ(record.tag, c.keptTag);
    EXPECT_EQ(record.location, c.keptLocation);
    EXPECT_EQ(record.message, c.keptMessage);
    EXPECT_EQ(record.cut, c.cut);
    EXPECT_LE(record.tag.size() + record.location.size() + record.message.size(), kRoom);
  }
}

TEST(RecentRecords, AReaderWhileTheWriterWritesSeesOnlyWholeRecordsInOrder) {
  auto ring = std::make_unique<RecentRecords>();
  std::atomic<bool> done{false};
  constexpr std::uint32_t kAdds = 200000;
  std::thread writer([&] {
    std::string padding;
    for (std::uint32_t id = 1; id <= kAdds; ++id) {
      // Lengths that change from record to record, so that a torn read would mix them.
      padding.assign(id % 300, static_cast<char>('a' + id % 26));
      ring->Add(id, 6, kTime, "tag " + std::to_string(id), padding, MessageOf(id));
    }
    done.store(true);
  });
  auto copy = std::make_unique<RecentRecords::Copy>();
  std::uint64_t reads = 0;
  std::uint64_t seen = 0;
  while (!done.load() || reads == 0) {
    ring->Read(*copy);
    ++reads;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < copy->count; ++i) {
      const zuka::crash::RecentRecord& record = copy->records[i];
      ASSERT_GT(record.sequenceId, previous);
      previous = record.sequenceId;
      ASSERT_EQ(record.tag, "tag " + std::to_string(record.sequenceId));
      ASSERT_EQ(record.location.size(), record.sequenceId % 300);
      ASSERT_EQ(record.message, MessageOf(record.sequenceId));
    }
    seen += copy->count;
  }
  writer.join();
  ring->Read(*copy);
  ASSERT_EQ(copy->count, kRecentRecords);
  EXPECT_EQ(copy->records[kRecentRecords - 1].sequenceId, kAdds);
  EXPECT_GT(seen, 0u);
}

TEST(Utf8Prefix, NeverEndsInsideACharacter) {
  struct Case {
    std::string text;
    std::size_t most, length;
  };
  const Case cases[] = {
      {"abc", 5, 3},
      {"abc", 2, 2},
      {"a\xC3\xA9", 2, 1},          // é cut in two
      {"a\xC3\xA9", 3, 3},          // é whole
      {"\xF0\x9F\x98\x80z", 3, 0},  // a four-byte character
      {"\xF0\x9F\x98\x80z", 4, 4},
      {"\x80\x80\x80", 2, 0},  // continuation bytes alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at " + std::to_string(c.most));
    EXPECT_EQ(zuka::crash::Utf8Prefix(c.text, c.most), c.length);
  }
}

// A ring of records whose texts hold every byte the forms escape.
std::unique_ptr<RecentRecords::Copy> AwkwardCopy(std::size_t records) {
  auto ring = std::make_unique<RecentRecords>();
  for (std::uint32_t id = 1; id <= records; ++id) {
    ring->Add(id, 4, kTime, "t\"g]", "l\\c", "line one\nline \"two\" ] \\ end " + MessageOf(id));
  }
  auto copy = std::make_unique<RecentRecords::Copy>();
  ring->Read(*copy);
  return copy;
}

TEST(RecentReport, ACollectorReadsTheRecordsBackFromTheCrashRecord) {
  const auto copy = AwkwardCopy(40);
  std::string element(zuka::crash::RecentElementBound(), '\0');
  element.resize(static_cast<std::size_t>(zuka::crash::PutRecentElement(element.data(), *copy) -
                                          element.data()));
  const zuka::crash::RecordPieces pieces =
      zuka::crash::MakeRecordPieces("host", "App", "77", "RID", "1.0");
  zuka::crash::CrashFacts facts;
  facts.code = "SIGSEGV";
  facts.module = "app";
  facts.dump = "d.txt";
  facts.lastSequenceId = 40;
  facts.moreData = element;
  facts.message = "The application stopped unexpectedly.";
  std::string record(zuka::crash::CrashRecordBound(pieces, facts), '\0');
  record.resize(static_cast<std::size_t>(zuka::crash::PutCrashRecord(record.data(), pieces, facts) -
                                         record.data()));
  zuka_collect::SyslogRecord parsed;
  std::string error;
  ASSERT_TRUE(zuka_collect::ParseSyslog(record, parsed, error)) << error << ": " << record;
  EXPECT_EQ(parsed.Param("crash@32473", "lastSequenceId"), "40");
  EXPECT_EQ(parsed.message, "The application stopped unexpectedly.");
  EXPECT_EQ(parsed.Param("recent@32473", "count"), "32");
  for (std::size_t i = 1; i <= 32; ++i) {
    SCOPED_TRACE(i);
    const std::string n = std::to_string(i);
    EXPECT_EQ(parsed.Param("recent@32473", "sequenceId" + n), std::to_string(8 + i));
    EXPECT_EQ(parsed.Param("recent@32473", "severity" + n), "4");
    EXPECT_EQ(parsed.Param("recent@32473", "time" + n), "2025-12-22T09:20:00.000000Z");
    EXPECT_EQ(parsed.Param("recent@32473", "tag" + n), "t\"g]");
    EXPECT_EQ(parsed.Param("recent@32473", "location" + n), "l\\c");
    EXPECT_EQ(parsed.Param("recent@32473", "message" + n),
              "line one\nline \"two\" ] \\ end " + MessageOf(static_cast<std::uint32_t>(8 + i)));
  }
}

TEST(RecentReport, TheDumpsTextIsOneLinePerRecord) {
  const auto copy = AwkwardCopy(2);
  std::string text(zuka::crash::RecentTextBound(), '\0');
  text.resize(
      static_cast<std::size_t>(zuka::crash::PutRecentText(text.data(), *copy) - text.data()));
  EXPECT_EQ(text,
            "recent records: 2, oldest first\n"
            "  sequenceId=1 severity=4 time=2025-12-22T09:20:00.000000Z tag=\"t\\\"g]\" "
            "location=\"l\\\\c\" message=\"line one\\x0aline \\\"two\\\" ] \\\\ end record 1\"\n"
            "  sequenceId=2 severity=4 time=2025-12-22T09:20:00.000000Z tag=\"t\\\"g]\" "
            "location=\"l\\\\c\" message=\"line one\\x0aline \\\"two\\\" ] \\\\ end record 2\"\n");
}

TEST(RecentReport, TheBoundsHoldAFullRingOfTheMostEscapedTexts) {
  // Every byte of every slot one that each form writes longest.
  for (char c : {'"', '\x01'}) {
    SCOPED_TRACE(static_cast<int>(c));
    auto ring = std::make_unique<RecentRecords>();
    const std::string worst(RecentRecords::kTextBytes, c);
    for (std::uint32_t id = 1; id <= kRecentRecords; ++id)
      ring->Add(4294967295u, 7, kTime, "", "", worst);
    auto room = std::make_unique<zuka::crash::RecentRoom>();
    room->Take(ring.get());
    EXPECT_LE(room->Element().size(), zuka::crash::RecentElementBound());
    EXPECT_LE(room->Text().size(), zuka::crash::RecentTextBound());
    EXPECT_THAT(std::string(room->Text()), HasSubstr("recent records: 32,"));
  }
  zuka::crash::RecentRoom none;
  none.Take(nullptr);
  EXPECT_TRUE(none.Element().empty());
  EXPECT_TRUE(none.Text().empty());
}

}  // namespace
