// The factory's seven operations, in process.

#include "object_factory.h"

#include <gtest/gtest.h>

#include <vector>

#include "tubra_testing.h"
#include "zuka_appender.h"

namespace {

// One row of the name table: the text passed to CreateAppender, and whether an appender must come
// back.
struct NameCase {
  const char* name;
  bool creates;
};

// Exact, lower case and upper case create; a trailing blank, a prefix, the
// empty text and null do not.
constexpr NameCase kNameCases[] = {
    {"BasicAppender", true}, {"basicappender", true},   {"BASICAPPENDER", true},
    {"bASICaPPENDER", true}, {"BasicAppender ", false}, {" BasicAppender", false},
    {"BasicAppende", false}, {"BasicAppenderX", false}, {"", false},
    {nullptr, false},        {"ZUKAAppender", false},
};

TEST(ObjectFactory, CreatesADistinctAppenderForTheNameInAnyLetterCase) {
  ObjectFactory factory;
  // The baseline for the leak check at the end of each row. It is compared after every row, so a
  // leak is reported under the name that caused it.
  const int liveBefore = Tubra::Testing::LiveHandles();
  for (const NameCase& row : kNameCases) {
    // The null row needs its own label, because a std::string cannot be built from a null pointer.
    SCOPED_TRACE(row.name == nullptr ? "<null>" : std::string("\"") + row.name + "\"");
    Skrib::Appender* first = factory.CreateAppender(row.name);
    // Asking twice while the first appender is still alive shows that the factory makes a new
    // object per call and does not share one.
    Skrib::Appender* second = factory.CreateAppender(row.name);
    if (row.creates) {
      ASSERT_NE(first, nullptr);
      ASSERT_NE(second, nullptr);
      EXPECT_NE(first, second);
      EXPECT_NE(dynamic_cast<ZUKAAppender*>(first), nullptr);
      EXPECT_NE(dynamic_cast<ZUKAAppender*>(second), nullptr);
    } else {
      EXPECT_EQ(first, nullptr);
      EXPECT_EQ(second, nullptr);
    }
    // Runs for the refused names too: both pointers are null there, and DestroyAppender accepts
    // null.
    factory.DestroyAppender(first);
    factory.DestroyAppender(second);
    // Each appender's stream is gone again: the factory deleted it through
    // ZUKAAppender's destructor.
    EXPECT_EQ(Tubra::Testing::LiveHandles(), liveBefore);
  }
}

// Counts its own destruction in an int of the test, which stays readable once the object is gone.
// The factory did not create it, so the count can rise only if deletion through the base pointer
// reaches this destructor.
class CountedAppender : public Skrib::Appender {
 public:
  explicit CountedAppender(int& deletions) : deletions(deletions) {}
  ~CountedAppender() override { ++deletions; }
  void Append(const Skrib::LoggingEvent*) override {}
  void AppendW(const Skrib::LoggingEvent*) override {}

 private:
  int& deletions;
};

// The same counter for the second and third kinds, whose destroy operations both accept a
// Skrib::Object.
class CountedObject : public Skrib::Object {
 public:
  explicit CountedObject(int& deletions) : deletions(deletions) {}
  ~CountedObject() override { ++deletions; }

 private:
  int& deletions;
};

TEST(ObjectFactory, DestroyOperationsDeleteThroughTheVirtualDestructorAndIgnoreNull) {
  ObjectFactory factory;
  // The null calls have no result to compare; returning normally is the check.
  factory.DestroyAppender(nullptr);
  factory.DestroySecondKind(nullptr);
  factory.DestroyThirdKind(nullptr);

  int appenders = 0;
  int seconds = 0;
  int thirds = 0;
  // Each object is handed over to the factory, so the test must not delete it. Separate counters
  // show which of the three operations failed to delete.
  factory.DestroyAppender(new CountedAppender(appenders));
  factory.DestroySecondKind(new CountedObject(seconds));
  factory.DestroyThirdKind(new CountedObject(thirds));
  EXPECT_EQ(appenders, 1);
  EXPECT_EQ(seconds, 1);
  EXPECT_EQ(thirds, 1);
}

TEST(ObjectFactory, OffersNoObjectOfTheSecondAndThirdKinds) {
  ObjectFactory factory;
  // The cast gives the null the same type as the literals; a bare nullptr would keep the list's
  // element type from being deduced. "BasicAppender" is included to show that a name valid for
  // appenders creates nothing here.
  for (const char* argument : {static_cast<const char*>(nullptr), "", "BasicAppender", "x"}) {
    SCOPED_TRACE(argument == nullptr ? "<null>" : argument);
    EXPECT_EQ(factory.CreateSecondKind(argument), nullptr);
    EXPECT_EQ(factory.CreateThirdKind(argument), nullptr);
  }
}

}  // namespace
