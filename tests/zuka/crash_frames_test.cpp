// The frames of the crash record: the frames element as a collector reads it,
// and, on Linux, the loaded modules' build ids and the frame of an address.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crash_report.h"
#include "syslog_parser.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>

#include "crash_modules_posix.h"
#endif

namespace {

using zuka::crash::CrashFacts;
using zuka::crash::FrameFact;

std::string Record(const CrashFacts& facts) {
  const zuka::crash::RecordPieces pieces =
      zuka::crash::MakeRecordPieces("host", "App", "77", "RID", "1.0");
  std::string record(zuka::crash::CrashRecordBound(pieces, facts), '\0');
  const char* end = zuka::crash::PutCrashRecord(record.data(), pieces, facts);
  record.resize(static_cast<std::size_t>(end - record.data()));
  return record;
}

CrashFacts Facts(const std::vector<FrameFact>& frames) {
  CrashFacts facts;
  facts.code = "SIGSEGV";
  facts.module = "app";
  facts.dump = "d.txt";
  facts.message = "stopped";
  facts.frames = frames.data();
  facts.frameCount = frames.size();
  return facts;
}

TEST(CrashFrames, EachFrameArrivesAsItsLocationAndItsModulesBuildId) {
  std::vector<FrameFact> frames(3);
  frames[0] = {"app", 0x1234, 0x55d000001234, "0a1b2c"};
  frames[1] = {"", 0, 0x7f0000000010, ""};          // no module holds it
  frames[2] = {"my \"lib\".so", 0x10, 0x7f20, ""};  // a build id unknown
  const std::string record = Record(Facts(frames));
  zuka_collect::SyslogRecord parsed;
  std::string error;
  ASSERT_TRUE(zuka_collect::ParseSyslog(record, parsed, error)) << error << ": " << record;
  EXPECT_EQ(parsed.Param("frames@32473", "f0"), "app+0x1234");
  EXPECT_EQ(parsed.Param("frames@32473", "id0"), "0a1b2c");
  EXPECT_EQ(parsed.Param("frames@32473", "f1"), "0x7f0000000010");
  EXPECT_EQ(parsed.Param("frames@32473", "id1"), std::nullopt);
  EXPECT_EQ(parsed.Param("frames@32473", "f2"), "my \"lib\".so+0x10");
  EXPECT_EQ(parsed.Param("frames@32473", "f3"), std::nullopt);
  // The fields before the frames stay as they were.
  EXPECT_EQ(parsed.Param("crash@32473", "queued"), "0");
  EXPECT_EQ(parsed.message, "stopped");
}

TEST(CrashFrames, NoFramesNoElementAndTheMostFramesFitTheBound) {
  const std::string none = Record(Facts({}));
  EXPECT_THAT(none, ::testing::Not(::testing::HasSubstr("frames@")));
  EXPECT_THAT(none, ::testing::HasSubstr("queued=\"0\"] stopped"));
  // The longest of everything, past the most frames: each cut to what the bound allows.
  const std::string longName(400, '"');
  const std::string longId(200, 'f');
  std::vector<FrameFact> frames(zuka::crash::kMostReportFrames + 5);
  for (FrameFact& frame : frames) frame = {longName.c_str(), ~0ull, ~0ull, longId.c_str()};
  const std::string record = Record(Facts(frames));
  zuka_collect::SyslogRecord parsed;
  std::string error;
  ASSERT_TRUE(zuka_collect::ParseSyslog(record, parsed, error)) << error;
  const std::string last = "f" + std::to_string(zuka::crash::kMostReportFrames - 1);
  EXPECT_NE(parsed.Param("frames@32473", last), std::nullopt);
  EXPECT_EQ(parsed.Param("frames@32473", "f" + std::to_string(zuka::crash::kMostReportFrames)),
            std::nullopt);
  EXPECT_EQ(parsed.Param("frames@32473", "id0")->size(), zuka::crash::kBuildIdMax);
}

#if !defined(_WIN32)
// A note area as a linker lays it out: each note's name and description padded to 4 bytes.
std::vector<unsigned char> Notes(const std::vector<std::vector<unsigned char>>& notes) {
  std::vector<unsigned char> area;
  for (const auto& note : notes) {
    for (unsigned char c : note) area.push_back(c);
  }
  return area;
}

std::vector<unsigned char> Note(std::uint32_t type, const std::string& name,
                                const std::vector<unsigned char>& desc) {
  std::vector<unsigned char> note;
  const auto put = [&note](std::uint32_t word) {
    for (int i = 0; i < 4; ++i) note.push_back(static_cast<unsigned char>(word >> (8 * i)));
  };
  put(static_cast<std::uint32_t>(name.size() + 1));
  put(static_cast<std::uint32_t>(desc.size()));
  put(type);
  for (char c : name) note.push_back(static_cast<unsigned char>(c));
  note.push_back('\0');
  while (note.size() % 4 != 0) note.push_back(0);
  for (unsigned char c : desc) note.push_back(c);
  while (note.size() % 4 != 0) note.push_back(0);
  return note;
}

TEST(CrashModules, TheBuildIdIsTheGnuNotesAndNothingElse) {
  const std::vector<unsigned char> id = {0xde, 0xad, 0xbe, 0xef, 0x01};
  const auto abi = Note(1, "GNU", {0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0});
  const auto other = Note(3, "Go", {1, 2, 3, 4});
  const auto build = Note(3, "GNU", id);
  const struct {
    const char* what;
    std::vector<unsigned char> area;
    std::size_t cut;  // bytes left out at the end
    const char* found;
  } cases[] = {
      {"after another note", Notes({abi, build}), 0, "deadbeef01"},
      {"after another owner's type 3", Notes({other, build}), 0, "deadbeef01"},
      {"none", Notes({abi, other}), 0, ""},
      {"cut in its description", Notes({abi, build}), 6, ""},
      {"empty", {}, 0, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    char text[zuka::crash::kBuildIdMax + 1];
    zuka::crash::FindBuildId(row.area.data(), row.area.size() - row.cut, text);
    EXPECT_STREQ(text, row.found);
  }
}

int AFunctionOfThisProgram() { return 7; }

TEST(CrashModules, AnAddressOfThisProgramIsItsSymbolsOffsetInItsFile) {
  const std::vector<zuka::crash::ModuleRange> modules = zuka::crash::ListModules("/x/test-name");
  ASSERT_FALSE(modules.empty());
  EXPECT_STREQ(modules[0].name, "test-name");
  EXPECT_EQ(std::string(modules[0].buildId).size(), 40u) << "the program has no GNU build id";
  const auto address = reinterpret_cast<std::uintptr_t>(&AFunctionOfThisProgram);
  const FrameFact frame = zuka::crash::FrameAt(modules, address);
  EXPECT_STREQ(frame.module, "test-name");
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(address), &info), 0);
  // A position-independent program's file addresses start at 0: its load address is the bias.
  EXPECT_EQ(frame.offset, address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
  // The C library's functions are in its own module, with its own build id.
  const FrameFact libc = zuka::crash::FrameAt(modules, reinterpret_cast<std::uintptr_t>(&getpid));
  EXPECT_THAT(libc.module, ::testing::StartsWith("libc"));
  EXPECT_STRNE(libc.buildId, modules[0].buildId);
  EXPECT_STREQ(zuka::crash::FrameAt(modules, 0).module, "");
}

TEST(CrashModules, AModuleLoadedAfterTheListIsReadFromTheMemoryMapAsTheLoaderSeesIt) {
  const std::vector<zuka::crash::ModuleRange> before = zuka::crash::ListModules("/x/test");
  void* library = dlopen(ZUKA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto address = reinterpret_cast<std::uintptr_t>(dlsym(library, "ZUKA_CreateA"));
  ASSERT_NE(address, 0u);
  EXPECT_STREQ(zuka::crash::FrameAt(before, address).module, "") << "loaded before the test";
  zuka::crash::ModuleRange later;
  ASSERT_TRUE(zuka::crash::FindModuleLoadedLater(address, later));
  const std::vector<zuka::crash::ModuleRange> after = zuka::crash::ListModules("/x/test");
  const FrameFact expected = zuka::crash::FrameAt(after, address);
  const FrameFact found = zuka::crash::FrameAt(&later, 1, address);
  EXPECT_STRNE(expected.module, "");
  EXPECT_STREQ(found.module, expected.module);
  EXPECT_STREQ(found.buildId, expected.buildId);
  EXPECT_EQ(found.offset, expected.offset);
  for (const zuka::crash::ModuleRange& module : after) {
    if (std::strcmp(module.name, later.name) == 0) {
      EXPECT_EQ(later.start, module.start);
      EXPECT_EQ(later.end, module.end);
    }
  }
  // Memory that no file backs has no module.
  std::vector<char> heap(64);
  zuka::crash::ModuleRange none;
  EXPECT_FALSE(
      zuka::crash::FindModuleLoadedLater(reinterpret_cast<std::uintptr_t>(heap.data()), none));
  dlclose(library);
}
#endif

}  // namespace
