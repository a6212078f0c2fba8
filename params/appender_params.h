#pragma once
// An appender's configuration: a name and an ordered list of name/value pairs.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "message.h"
#include "parameter.h"

namespace SkribParams {

using ParameterList = std::vector<Parameter*>;

/// ReadList reserves room for the declared count, but for no more than this
/// many entries ahead: beyond it the list grows with the entries that really
/// decode.
constexpr std::size_t kListReserveEntries = 4096;

/// Encoded size of a list: the count, then each entry nested.
std::int32_t GetListSize(const ParameterList& list);
/// The count, then each entry nested; the entries' nested flags are restored.
bool WriteList(Tubra::_THandle* stream, const ParameterList& list);
/// Appends the decoded entries; an entry that fails to decode is not appended.
/// False for a negative count, for a stream that ends before the count is
/// met, and when no memory can be had; no exception leaves it.
bool ReadList(Tubra::_THandle* stream, ParameterList& list);

class AppenderParams : public XDR::IMessage {
 public:
  static constexpr std::uint32_t kTypeId = 0x08E1E6CA;

  AppenderParams();
  ~AppenderParams() override;
  AppenderParams(const AppenderParams&) = delete;
  AppenderParams& operator=(const AppenderParams&) = delete;

  void Clear() override;
  std::uint32_t GetTypeId() const override;
  const char* GetTypeName() const override;
  std::int32_t GetSize() override;
  bool Write(Tubra::_THandle* stream) override;
  bool Read(Tubra::_THandle* stream) override;
  void SetNested(bool newNested) override;
  bool IsNested() const override;

  const std::string& GetName() const { return name; }
  void SetName(std::string newName) { name = std::move(newName); }
  /// The id the last non-nested Read found, or the class's own.
  std::uint32_t GetReadTypeId() const { return typeId; }

  std::size_t GetParameterCount() const { return parameters.size(); }
  /// The entry at `index`, in stream order.
  const Parameter& GetParameter(std::size_t index) const { return *parameters[index]; }
  /// Appends an entry; the message owns it from now on.
  void AddParameter(std::unique_ptr<Parameter> parameter);
  /// Appends a new entry with the given texts.
  void AddParameter(std::string parameterName, std::string parameterValue);

 private:
  bool nested = false;
  std::uint32_t typeId = kTypeId;
  std::string name;
  ParameterList parameters;
};

}  // namespace SkribParams
