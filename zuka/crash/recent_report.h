#pragma once
// A client's last records as the crash report gives them, in two forms, each
// written without an allocation or a lock into room made beforehand:
//
// - in the crash record, one structured-data element after the crash element,
//     [recent@32473 count="N" sequenceId1="S" severity1="V" time1="T" tag1=".."
//     location1=".." message1=".." cut1="1" sequenceId2=...]
//   the records numbered 1 to N oldest first, cutK only for a record that was cut;
// - in the dump (the Linux text dump's section, the Windows minidump's user
//   stream), text of one line per record after a heading line:
//     recent records: N, oldest first
//       sequenceId=S severity=V time=T tag=".." location=".." message=".." [cut]
//   each text quoted, with '"' and '\' escaped by a '\' and a byte below 0x20
//   (and 0x7F) written as \xHH, so that a record is one line whatever it holds.

#include <cstddef>
#include <memory>
#include <string_view>

#include "recent_records.h"

namespace zuka::crash {

/// The id of the crash record's element of recent records.
constexpr std::string_view kRecentSdId = "recent@32473";
/// The minidump user stream that holds the recent records' text: a type of our own,
/// after the ones the minidump format reserves (LastReservedStream, 0xFFFF).
constexpr unsigned long kRecentStreamType = 0x5A4B0001;

/// The most bytes PutRecentElement and PutRecentText write for any copy.
std::size_t RecentElementBound();
std::size_t RecentTextBound();
/// Each writes `copy` at `to` (room for its bound) and gives the end.
char* PutRecentElement(char* to, const RecentRecords::Copy& copy);
char* PutRecentText(char* to, const RecentRecords::Copy& copy);

/// Room made in the normal context for one crash's recent records in both forms.
class RecentRoom {
 public:
  /// Allocates the room: a copy of a ring and both forms' bounds.
  RecentRoom();
  RecentRoom(const RecentRoom&) = delete;
  RecentRoom& operator=(const RecentRoom&) = delete;

  /// Reads `ring` and writes both forms; with a null ring both are empty.  No allocation,
  /// no lock: a signal handler calls it.
  void Take(const RecentRecords* ring);
  std::string_view Element() const { return {element_.get(), elementSize_}; }
  std::string_view Text() const { return {text_.get(), textSize_}; }

 private:
  std::unique_ptr<RecentRecords::Copy> copy_;
  std::unique_ptr<char[]> element_;
  std::unique_ptr<char[]> text_;
  std::size_t elementSize_ = 0;
  std::size_t textSize_ = 0;
};

}  // namespace zuka::crash
