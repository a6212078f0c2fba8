#include "collect_summary.h"

#include <cstdlib>

namespace zuka_collect {

namespace {

constexpr const char* kMetaId = "meta";

// The sequenceId of a record, or 0 when it has none that reads as a number.
std::uint64_t SequenceId(const SyslogRecord& record) {
  std::optional<std::string> text = record.Param(kMetaId, "sequenceId");
  // At most ten digits, so 9999999999 is the largest value and strtoull cannot overflow. 0 can
  // stand for "none" because ids start at 1.
  if (!text || text->empty() || text->size() > 10) return 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return 0;
  }
  return std::strtoull(text->c_str(), nullptr, 10);
}

}  // namespace

void CollectSummary::Received(const std::string& transport, const SyslogRecord& record) {
  // Counted before the sequenceId is looked at, so a record without one is still in the totals.
  ++(transport == "udp" ? udp_ : tcp_).records;
  std::uint64_t sequence = SequenceId(record);
  if (sequence == 0) return;
  std::string key =
      record.hostName + " pid " + record.procId + ", client " + record.appName + " " + record.msgId;
  auto found = clients_.find(key);
  if (found == clients_.end()) {
    // With the map full, a client already in it goes on being counted; a new one is left out.
    if (clients_.size() >= kMaxClients) return;
    found = clients_.emplace(key, Client{}).first;
  }
  Client& client = found->second;
  ++client.records;
  // Records may arrive out of order, so a lower id leaves the highest as it is.
  if (sequence > client.highest) client.highest = sequence;
}

void CollectSummary::Bad(const std::string& transport) { ++(transport == "udp" ? udp_ : tcp_).bad; }

std::vector<std::string> CollectSummary::Lines() const {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  std::vector<std::string> lines;
  const std::string stream = ", " + streamName_ + " ";
  lines.push_back("received " + n(udp_.records + tcp_.records) + " records (udp " +
                  n(udp_.records) + stream + n(tcp_.records) + "), " + n(udp_.bad + tcp_.bad) +
                  " bad frames or records (udp " + n(udp_.bad) + stream + n(tcp_.bad) + ")");
  for (const auto& [key, client] : clients_) {
    // Ids run from 1; those up to the highest seen that did not come are the gaps.
    const std::uint64_t missing =
        client.highest > client.records ? client.highest - client.records : 0;
    lines.push_back(key + ": " + n(client.records) + " records, sequenceId up to " +
                    n(client.highest) + ", " + n(missing) + " missing");
  }
  if (clients_.size() >= kMaxClients) {
    lines.push_back("more clients than " + n(kMaxClients) + ": the others are in the totals only");
  }
  return lines;
}

}  // namespace zuka_collect
