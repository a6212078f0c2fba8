// Append and AppendW against the recording client: what each event sends, by
// which function, and which events are dropped; narrow and wide alike where
// they share the contract.

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "forwarding_helpers.h"
#include "tubra_testing.h"

namespace {

using forwarding_test::AppenderFixture;
using forwarding_test::Event;
using forwarding_test::Send;
using forwarding_test::Sends;
using forwarding_test::Width;

// Runs `deliver` on a thread of its own and waits for it; a lock left held by
// an earlier event shows as a failure instead of a hang.
template <typename Deliver>
void OnOtherThread(Deliver deliver) {
  // An exception thrown by `deliver` is stored in the task's future instead of ending the program,
  // and `done.get()` rethrows it on the test's thread.
  std::packaged_task<void()> task(deliver);
  // The future has to be taken before the task is moved into the thread; afterwards `task` has no
  // shared state left to ask.
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the event on another thread did not return: the lock was held";
    // A thread still joinable when its object is destroyed calls std::terminate, and joining a
    // blocked one would hang. It is detached, and the process then ends at once without running
    // destructors, because the stuck thread still uses the caller's locals by reference.
    thread.detach();
    std::_Exit(1);
  }
  // Join comes before `get`: if `get` rethrows, unwinding must not meet a joinable thread.
  thread.join();
  done.get();
}

// Each case gets a new appender with the message layout but without Init, so unless a test
// configures one, events run on the default settings with a null client handle. The fixture base
// empties the shared recorder before and after each case.
class ForwardingTest : public testing::TestWithParam<Width>, public AppenderFixture {
 protected:
  // Delivers the event and returns the one send it caused.
  Send SendOf(Event& event) {
    // Counting from the sends already recorded lets one test call this several times without
    // resetting the recorder.
    size_t before = Sends().size();
    Deliver(GetParam(), event);
    std::vector<Send> sends = Sends();
    EXPECT_EQ(sends.size(), before + 1);
    // The EXPECT above does not stop the test, and `back()` on an empty vector is undefined. A
    // default Send has empty texts and severity -1, so comparisons in the caller fail too instead
    // of crashing.
    if (sends.size() != before + 1) return Send();
    EXPECT_EQ(sends.back().wide, GetParam() == Width::kWide);
    return sends.back();
  }
  // Delivers the event and expects no send.
  void ExpectDropped(Event& event) {
    size_t before = Sends().size();
    Deliver(GetParam(), event);
    EXPECT_EQ(Sends().size(), before);
  }
};

INSTANTIATE_TEST_SUITE_P(Both, ForwardingTest, testing::Values(Width::kNarrow, Width::kWide),
                         forwarding_test::WidthName);

// One event and the fields of its send.
struct SendCase {
  // Each setter returns a changed copy, so a constant row can serve as the base of several others,
  // as `text` does in the test of long fields.
  std::string text;
  bool hasFile = false;  // file name "net", line 42
  std::string service = "svc", logger = "main", file = "net";
  unsigned int line = 42;
  std::string tag, wideTag, message, location;

  SendCase WithFile() const {
    SendCase c = *this;
    c.hasFile = true;
    return c;
  }
  SendCase Names(std::string serviceName, std::string loggerName) const {
    SendCase c = *this;
    c.service = std::move(serviceName);
    c.logger = std::move(loggerName);
    return c;
  }
  SendCase File(std::string fileName, unsigned int lineNumber) const {
    SendCase c = *this;
    c.hasFile = true;
    c.file = std::move(fileName);
    c.line = lineNumber;
    return c;
  }
  /// The tag of both sends; WideTag sets the wide one apart.
  SendCase Tag(std::string text) const {
    // `text` is copied into the narrow tag first and moved into the wide one last; the other way
    // round the narrow tag would get a moved-from string.
    SendCase c = *this;
    c.tag = text;
    c.wideTag = std::move(text);
    return c;
  }
  SendCase WideTag(std::string text) const {
    SendCase c = *this;
    c.wideTag = std::move(text);
    return c;
  }
  SendCase Message(std::string text) const {
    SendCase c = *this;
    c.message = std::move(text);
    return c;
  }
  SendCase Location(std::string text) const {
    SendCase c = *this;
    c.location = std::move(text);
    return c;
  }
};

/// The row of an event whose message text is `text`.
SendCase Text(std::string text) {
  SendCase c;
  c.text = std::move(text);
  return c;
}

TEST_P(ForwardingTest, SendsTagMessageAndLocationByTheWorkedExamples) {
  // Without a file name the last word becomes the location. The word before it becomes the tag
  // only if another word stands in front: "msg one two" gives tag "one", while "one two" keeps
  // "svc:main" and sends "one " as the message. A single word serves whole as message and as
  // location, line end included, but that location stops at 32 characters, whereas a separate last
  // word may run to 255.
  const SendCase cases[] = {
      Text("Disk nearly full app:disk quota:120\r\n")
          .Tag("app:disk")
          .Message("Disk nearly full ")
          .Location("quota:120"),
      Text("Started boot:10").Tag("svc:main").Message("Started ").Location("boot:10"),
      Text("  two words  ").Tag("svc:main").Message("  two ").Location("words"),
      Text("Ready\r\n").Tag("svc:main").Message("Ready\r\n").Location("Ready\r\n"),
      Text("Ready\r\n").WithFile().Tag("svc:main").Message("Ready\r\n").Location("net:42"),
      Text("msg one two\n").Tag("one").Message("msg ").Location("two"),
      Text("one two\n").Tag("svc:main").Message("one ").Location("two"),
      Text("0123456789").Tag("svc:main").Message("0123456789").Location("0123456789"),
      Text(std::string(40, 'w'))
          .Tag("svc:main")
          .Message(std::string(40, 'w'))
          .Location(std::string(32, 'w')),
      Text("msg tag " + std::string(300, 'x'))
          .Tag("tag")
          .Message("msg ")
          .Location(std::string(255, 'x')),
      // With a file name the text goes whole, its last words included.
      Text("Started boot:10")
          .WithFile()
          .Tag("svc:main")
          .Message("Started boot:10")
          .Location("net:42"),
      Text("").WithFile().Tag("svc:main").Message("").Location("net:42"),
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE("text '" + c.text + "'" + (c.hasFile ? " with file" : ""));
    Event event(c.text);
    if (c.hasFile) event.SetFile("net", 42);
    Send send = SendOf(event);
    // The rows here set both tags alike, so `tag` holds for either width.
    EXPECT_EQ(send.tag, c.tag);
    EXPECT_EQ(send.message, c.message);
    EXPECT_EQ(send.location, c.location);
  }
}

TEST_P(ForwardingTest, DropsBlankAndEmptyTextsWithoutAFileName) {
  // The file name makes the difference: the empty text with one is sent with an empty message, as
  // the last row of the worked examples shows.
  for (const std::string text : {"   \r\n", ""}) {
    SCOPED_TRACE("text '" + text + "'");
    Event event(text);
    ExpectDropped(event);
  }
}

TEST_P(ForwardingTest, CutsLongFieldsFromTheEventAfter255Characters) {
  const std::string s128(128, 's'), l127(127, 'l'), f300(300, 'f');
  const SendCase text = Text("text").Message("text");
  // The limit falls inside a line number as well: 250 characters, a colon and "123456" make 257,
  // so only "1234" of the number is left. In the first row the wide tag stops after 128 + 1 units,
  // because the 127 of the logger name would bring it to 256.
  const SendCase cases[] = {
      // 128 + 1 + 127 = 256: the narrow tag loses the logger name's last
      // character; the wide one takes the converted name whole or not at all.
      text.Names(s128, l127)
          .File("net", 42)
          .Tag(s128 + ":" + l127.substr(0, 126))
          .WideTag(s128 + ":")
          .Location("net:42"),
      text.File(f300, 42).Tag("svc:main").Location(f300.substr(0, 255)),
      text.File(std::string(250, 'f'), 123456)
          .Tag("svc:main")
          .Location(std::string(250, 'f') + ":1234"),
      // Line numbers are unsigned: no sign above 2^31 - 1.
      text.File("big", 4294967295u).Tag("svc:main").Location("big:4294967295"),
      text.File("mid", 2147483648u).Tag("svc:main").Location("mid:2147483648"),
  };
  for (const SendCase& c : cases) {
    // The trace gives the lengths of service, logger and file name, since the texts themselves are
    // too long to read.
    SCOPED_TRACE(std::to_string(c.service.size()) + "/" + std::to_string(c.logger.size()) + "/" +
                 std::to_string(c.file.size()));
    Event event(c.text);
    event.SetNames(c.service, c.logger).SetFile(c.file, c.line);
    Send send = SendOf(event);
    EXPECT_EQ(send.tag, GetParam() == Width::kNarrow ? c.tag : c.wideTag);
    EXPECT_EQ(send.location, c.location);
    EXPECT_EQ(send.message, c.message);
  }
}

TEST_P(ForwardingTest, MapsLevelsToSeveritiesAndDropsLevel60000) {
  struct Case {
    int level;
    int severity;  // -1: dropped
    const char* transport;
  };
  // The rows stand on both sides of each boundary: 20000, 25000, 40000 and 50000 each start a new
  // severity, and 60000 alone is dropped while 59999 and 60001 go out with severity 0. The
  // transport changes once, between 24999 and 25000.
  const Case cases[] = {
      {59999, 0, "TCP"}, {60000, -1, ""},   {60001, 0, "TCP"},   {INT_MAX, 0, "TCP"},
      {50000, 0, "TCP"}, {49999, 3, "TCP"}, {40000, 3, "TCP"},   {39999, 4, "TCP"},
      {25000, 4, "TCP"}, {24999, 5, "UDP"}, {20000, 5, "UDP"},   {19999, 7, "UDP"},
      {0, 7, "UDP"},     {-1, 7, "UDP"},    {INT_MIN, 7, "UDP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level));
    Event event("Started boot:10", c.level);
    if (c.severity < 0) {
      ExpectDropped(event);
      // The second try with a file name shows that the level drops the event whichever source the
      // location has.
      event.SetFile("net", 1);
      ExpectDropped(event);
      continue;
    }
    Send send = SendOf(event);
    EXPECT_EQ(send.severity, c.severity);
    EXPECT_EQ(send.transport, c.transport);
  }
}

TEST_P(ForwardingTest, ChoosesTheTransportByTheConfiguredProtocolType) {
  struct Case {
    const char* protocolType;
    int level;
    const char* transport;
  };
  // "TCP" and "UDP" hold at both ends of the level range. An empty or unknown type leaves the
  // choice to the level, with the same boundary at 25000 as without Init.
  const Case cases[] = {
      {"TCP", 10, "TCP"}, {"TCP", 50000, "TCP"}, {"UDP", 50000, "UDP"},   {"UDP", 10, "UDP"},
      {"", 24999, "UDP"}, {"", 25000, "TCP"},    {"other", 24999, "UDP"}, {"other", 25000, "TCP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("ProtocolType '") + c.protocolType + "', level " +
                 std::to_string(c.level));
    ZukaRecorder::Reset();
    // A second appender, configured anew for each row; the one the test inherits stays unused.
    // Both report to the same recorder, and Sends() passes over the client calls that Init makes.
    AppenderFixture configured;
    ASSERT_TRUE(configured.Init({{"ServerAddr", "host"}, {"ProtocolType", c.protocolType}}));
    Event event("Started boot:10", c.level);
    configured.Deliver(GetParam(), event);
    std::vector<Send> sends = Sends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].transport, c.transport);
    EXPECT_EQ(sends[0].handle, configured.appender.GetClientHandle());
    // Without this check two null handles would satisfy the comparison above.
    EXPECT_NE(sends[0].handle, nullptr);
  }
}

TEST_P(ForwardingTest, SendsBeforeInitWithANullHandle) {
  Event event("Started boot:10");
  // A default Send has a null handle too, but SendOf reports a missing send itself, so a dropped
  // event cannot pass here.
  EXPECT_EQ(SendOf(event).handle, nullptr);
}

TEST_P(ForwardingTest, DropsWhenTheStreamHoldsNothingOrHasNoMemory) {
  class SilentLayout : public Skrib::Layout {
   public:
    const char* GetName() const override { return "Silent"; }
    bool Format(const Skrib::LoggingEvent*, Tubra::_THandle*) override { return false; }
    bool FormatW(const Skrib::LoggingEvent*, Tubra::_THandle*) override { return false; }
  } silent;
  Event event("Started boot:10");
  // With a file name even an empty message text is sent, so the drops below are not owed to a
  // missing location.
  event.SetFile("net", 42);
  appender.SetLayout(&silent);
  ExpectDropped(event);

  // A stream with content but no address for it: the appender's own stream
  // is the one the layout is handed, so the layout switches it.
  class NullMemoryLayout : public Skrib::MessageLayout {
   public:
    bool Format(const Skrib::LoggingEvent* e, Tubra::_THandle* stream) override {
      // The hook is set before the base layout writes, so the stream does get content and only the
      // request for its address yields null.
      Tubra::Testing::SetNullMemory(stream, true);
      return MessageLayout::Format(e, stream);
    }
    bool FormatW(const Skrib::LoggingEvent* e, Tubra::_THandle* stream) override {
      Tubra::Testing::SetNullMemory(stream, true);
      return MessageLayout::FormatW(e, stream);
    }
  } nullMemory;
  appender.SetLayout(&nullMemory);
  ExpectDropped(event);
}

TEST_P(ForwardingTest, WithoutLayoutSendsNothingAndReleasesTheLock) {
  appender.SetLayout(nullptr);
  Event dropped("Started boot:10");
  ExpectDropped(dropped);
  appender.SetLayout(&layout);
  Event next("Ready now:1");
  // The delivery goes through another thread because a lock that its owner may take again would
  // let this thread in and hide that it was never released.
  OnOtherThread([&] { Deliver(GetParam(), next); });
  std::vector<Send> sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].location, "now:1");
}

TEST_P(ForwardingTest, ExceptionFromTheLayoutReachesTheCallerAndFreesTheLock) {
  class ThrowingLayout : public Skrib::Layout {
   public:
    const char* GetName() const override { return "Throwing"; }
    bool Format(const Skrib::LoggingEvent*, Tubra::_THandle*) override {
      throw std::runtime_error("narrow layout");
    }
    bool FormatW(const Skrib::LoggingEvent*, Tubra::_THandle*) override {
      throw std::runtime_error("wide layout");
    }
  } throwing;
  appender.SetLayout(&throwing);
  Event event("Started boot:10");
  // The exception has to arrive with its own type; Deliver adds no handler, so what is caught here
  // left Append or AppendW.
  EXPECT_THROW(Deliver(GetParam(), event), std::runtime_error);
  EXPECT_TRUE(Sends().empty());

  appender.SetLayout(&layout);
  OnOtherThread([&] { Deliver(GetParam(), event); });
  // The same event goes out once the working layout is back, and a count of one shows that the
  // failed attempt sent nothing late.
  EXPECT_EQ(Sends().size(), 1u);
}

TEST_P(ForwardingTest, AsksForTheLayoutAnewForEveryEvent) {
  class PrefixLayout : public Skrib::MessageLayout {
   public:
    bool Format(const Skrib::LoggingEvent* e, Tubra::_THandle* stream) override {
      Tubra::Write(stream, "p ", 2);
      return MessageLayout::Format(e, stream);
    }
    bool FormatW(const Skrib::LoggingEvent* e, Tubra::_THandle* stream) override {
      const WideChar prefix[] = {'p', ' '};
      // The size is given in bytes, and the array has no terminator, so exactly two wide
      // characters go in front of the text.
      Tubra::Write(stream, prefix, sizeof prefix);
      return MessageLayout::FormatW(e, stream);
    }
  } prefix;
  Event event("word");
  EXPECT_EQ(SendOf(event).message, "word");
  appender.SetLayout(&prefix);
  // The stream now holds "p word". Its last word becomes the location, which leaves "p " as the
  // message, where "word" alone was sent whole.
  EXPECT_EQ(SendOf(event).message, "p ");
  appender.SetLayout(&layout);
  EXPECT_EQ(SendOf(event).message, "word");
}

// The stream is emptied before each event: a short text after a long one
// carries nothing of it.
TEST_P(ForwardingTest, EmptiesTheStreamBeforeEachEvent) {
  // The short text is a single word, so anything left over from the long one would show as further
  // words and change both message and location.
  Event longer("a much longer message text tag location");
  SendOf(longer);
  Event shorter("short");
  Send send = SendOf(shorter);
  EXPECT_EQ(send.message, "short");
  EXPECT_EQ(send.location, "short");
}

TEST(AppendW, TagOfAServiceOf254UnitsIsTheNameAndTheColon) {
  AppenderFixture fixture;
  Event event("text");
  event.SetNames(std::string(254, 's'), "main").SetFile("net", 1);
  fixture.Deliver(Width::kWide, event);
  std::vector<Send> sends = Sends();
  ASSERT_EQ(sends.size(), 1u);
  // 254 units and the colon fill the 255 a tag may have, so nothing of "main" fits.
  EXPECT_EQ(sends[0].tag, std::string(254, 's') + ":");
}

TEST(AppendW, LoggerNameThatDoesNotFitIsLeftOutWhole) {
  AppenderFixture fixture;
  Event event("Started boot:10");
  // "svc:" takes 4 of the 255 units. A logger name of 251 just fits, and one of 252 is a unit too
  // long: the wide tag then drops it entirely, the narrow one loses its last character.
  event.SetNames("svc", std::string(252, 'l'));
  fixture.Deliver(Width::kWide, event);
  event.SetNames("svc", std::string(251, 'l'));
  fixture.Deliver(Width::kWide, event);
  event.SetNames("svc", std::string(252, 'l'));
  fixture.Deliver(Width::kNarrow, event);
  std::vector<Send> sends = Sends();
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0].tag, "svc:");
  EXPECT_EQ(sends[1].tag, "svc:" + std::string(251, 'l'));
  EXPECT_EQ(sends[2].tag, "svc:" + std::string(251, 'l'));  // narrow cuts instead
}

TEST(Append, StreamThatCouldNotBeCreatedDropsEveryEvent) {
  ZukaRecorder::Reset();
  // The failure is armed only around the appender's construction, which is when it creates its
  // stream, and lifted before anything else runs. The recorder is reset by hand because no fixture
  // does it here.
  Tubra::Testing::FailCreates(1);
  ZUKAAppender appender;
  Tubra::Testing::FailCreates(0);
  Skrib::MessageLayout layout;
  appender.SetLayout(&layout);
  Event event("Started boot:10");
  appender.Append(&event.Get());
  appender.AppendW(&event.Get());
  EXPECT_TRUE(Sends().empty());
}

}  // namespace
