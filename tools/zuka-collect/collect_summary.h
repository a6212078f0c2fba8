#pragma once
// What a collector run received, for the summary it prints when it stops:
// records per transport, input that was no record, and per client the gaps
// in its sequenceId (the client counts its records from 1, dropped ones
// included, so a gap is a record lost on the way or by the client).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "syslog_parser.h"

namespace zuka_collect {

class CollectSummary {
 public:
  /// `streamName`: what the stream transport is called in the totals ("tcp", or "tls" for a
  /// collector that receives over TLS).
  explicit CollectSummary(std::string streamName = "tcp") : streamName_(std::move(streamName)) {}

  /// One record received over `transport` ("udp", or the stream transport).
  void Received(const std::string& transport, const SyslogRecord& record);
  /// A bad frame, or input that is no RFC 5424 record.
  void Bad(const std::string& transport);

  /// The summary's lines: the totals first, then one per client that sent a sequenceId.
  std::vector<std::string> Lines() const;

  /// Clients kept apart at most; the records of further ones count only in the totals.
  static constexpr std::size_t kMaxClients = 1024;

 private:
  struct Counts {
    std::uint64_t records = 0;
    std::uint64_t bad = 0;
  };
  struct Client {
    std::uint64_t records = 0;
    std::uint64_t highest = 0;
  };
  std::string streamName_;
  Counts udp_;
  Counts tcp_;
  // Keyed by sender (host name and process id) and client (APP-NAME and MSGID).
  std::map<std::string, Client> clients_;
};

}  // namespace zuka_collect
