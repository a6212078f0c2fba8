#pragma once
// The collector's output: one line per received record.
//
// Plain (default):
//   SEVERITY TRANSPORT sequenceId=N tag="TAG" location="LOCATION" message="MESSAGE"
//   e.g.  3 tcp sequenceId=17 tag="svc:main" location="net.cpp:42" message="Disk full\r\n"
// SEVERITY is 0..7, TRANSPORT "udp" or "tcp"; the quoted texts are escaped
// like C strings (\" \\ \r \n \t, \xNN for other control bytes, \uNNNN for
// the C1 controls U+0080-U+009F and the bidirectional controls U+202A-U+202E
// and U+2066-U+2069; other bytes as received).  tag and location come from the
// record's [zuka@32473 ...] element, empty when it has none; sequenceId from
// [meta sequenceId], - without it (quoted when it is not a number).  A crash
// report's [crash@32473 ...] element comes before the message, one
// crash.NAME="VALUE" per parameter (code, address, module, offset, dump).
// An input that is not an RFC 5424 record:
//   ? TRANSPORT error="WHY" raw="INPUT"
//
// JSON (--json), one object per line:
//   {"severity":3,"facility":1,"transport":"tcp","timestamp":"...","hostname":"...",
//    "appname":"...","procid":"...","msgid":"...","sequenceId":17,"tag":"...",
//    "location":"...","version":"...","message":"..."}
// sequenceId is null when the record has no [meta sequenceId], and when its
// text is no unsigned 64-bit number; that text then follows as "sequenceIdText".
// A crash report's element follows "version" as "crash":{"code":"..",...}.
// Invalid UTF-8 becomes U+FFFD.  An input that is not a record:
//   {"transport":"udp","error":"WHY","raw":"INPUT"}

#include <string>

#include "syslog_parser.h"

namespace zuka_collect {

std::string PlainLine(const SyslogRecord& record, const char* transport);
std::string PlainErrorLine(const std::string& input, const std::string& error,
                           const char* transport);
std::string JsonLine(const SyslogRecord& record, const char* transport);
std::string JsonErrorLine(const std::string& input, const std::string& error,
                          const char* transport);

/// `text` quoted with C-style escapes.
std::string Quoted(const std::string& text);

}  // namespace zuka_collect
