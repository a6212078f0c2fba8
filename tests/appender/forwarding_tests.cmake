# Event forwarding: the pure steps, Append and AppendW against the recording
# client, the conversion of the logger name, threads, and allocations.

skribzuka_add_test(appender_forwarding_test
  SOURCES event_forwarding_test.cpp forwarding_test.cpp
  LIBRARIES SkribZUKA::appender
  CLIENT SkribZUKA::zuka_recorder)

# The split's paths against the plain split, and the wide whitespace against
# iswspace in each locale tried; a program of its own, since it sets locales.
skribzuka_add_test(appender_text_split_test
  SOURCES text_split_test.cpp
  LIBRARIES SkribZUKA::appender
  CLIENT SkribZUKA::zuka_recorder)

skribzuka_add_test(appender_concurrency_test
  SOURCES concurrency_test.cpp
  LIBRARIES SkribZUKA::appender
  CLIENT SkribZUKA::zuka_recorder)

# Replaces the global allocation functions, so it is a program of its own.
skribzuka_add_test(appender_allocation_test
  SOURCES allocation_test.cpp
  LIBRARIES SkribZUKA::appender SkribZUKA::test_allocator
  CLIENT SkribZUKA::zuka_recorder)

skribzuka_add_test(appender_text_conversion_test
  SOURCES text_conversion_test.cpp
  LIBRARIES SkribZUKA::appender
  CLIENT SkribZUKA::zuka_recorder)

# One program per locale: the locale comes from the environment at start-up
# (under wine it sets the ANSI code page).
foreach(locale IN ITEMS "KOREAN;ko_KR.UTF-8;korean" "JAPANESE;ja_JP.UTF-8;japanese")
  list(GET locale 0 macro)
  list(GET locale 1 lc_all)
  list(GET locale 2 suffix)
  skribzuka_add_test(appender_text_conversion_${suffix}_test
    SOURCES text_conversion_locale_test.cpp
    LIBRARIES SkribZUKA::appender
  CLIENT SkribZUKA::zuka_recorder
    ENVIRONMENT LC_ALL=${lc_all})
  target_compile_definitions(appender_text_conversion_${suffix}_test PRIVATE
    TEST_LOCALE_${macro})
endforeach()
