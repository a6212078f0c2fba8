// An appender's configuration message and the encoding of its list of entries.

#include "appender_params.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

#include "wire_format.h"

namespace SkribParams {

namespace {

// Marks a list entry nested for one of its own operations and gives the flag
// back its earlier value on every way out.
class NestedScope {
 public:
  explicit NestedScope(XDR::IMessage& message) : message(message), before(message.IsNested()) {
    message.SetNested(true);
  }
  ~NestedScope() { message.SetNested(before); }
  NestedScope(const NestedScope&) = delete;
  NestedScope& operator=(const NestedScope&) = delete;

 private:
  XDR::IMessage& message;
  bool before;
};

// Deletes the entries from the last to the first; each leaves the list
// before it is deleted.
void DeleteEntries(ParameterList& list) {
  while (!list.empty()) {
    Parameter* last = list.back();
    list.pop_back();
    delete last;
  }
}

}  // namespace

std::int32_t GetListSize(const ParameterList& list) {
  std::uint64_t size = 4;  // the count
  for (Parameter* entry : list) {
    NestedScope scope(*entry);
    size += static_cast<std::uint64_t>(entry->GetSize());
  }
  return XDR::ClampSize(size);
}

bool WriteList(Tubra::_THandle* stream, const ParameterList& list) {
  if (!XDR::WriteInt32BE(stream, static_cast<std::uint32_t>(list.size()))) return false;
  for (Parameter* entry : list) {
    NestedScope scope(*entry);
    if (!entry->Write(stream)) return false;
  }
  return true;
}

bool ReadList(Tubra::_THandle* stream, ParameterList& list) {
  std::uint32_t wireCount = 0;
  if (!XDR::ReadInt32BE(stream, wireCount)) return false;
  const auto count = static_cast<std::int32_t>(wireCount);
  if (count < 0) return false;

  // The count comes from the stream: room is reserved for it only up to a
  // bound, and every entry beyond that is paid for by at least 8 bytes that
  // really arrived.
  try {
    list.reserve(list.size() + std::min(static_cast<std::size_t>(count), kListReserveEntries));
    for (std::int32_t i = 0; i < count; ++i) {
      auto entry = std::make_unique<Parameter>();
      bool decoded = false;
      {
        NestedScope scope(*entry);
        decoded = entry->Read(stream);
      }
      // An entry that did not decode whole never enters the list.
      if (!decoded) return false;
      list.push_back(entry.get());
      entry.release();
    }
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

AppenderParams::AppenderParams() = default;

AppenderParams::~AppenderParams() { DeleteEntries(parameters); }

void AppenderParams::Clear() {
  name.clear();
  DeleteEntries(parameters);
}

std::uint32_t AppenderParams::GetTypeId() const { return kTypeId; }

const char* AppenderParams::GetTypeName() const { return "AppenderParams"; }

std::int32_t AppenderParams::GetSize() {
  const std::size_t header = nested ? 4 : 8;  // the name's length, and the type id
  return XDR::ClampSize(std::uint64_t{header} + name.size() +
                        static_cast<std::uint64_t>(GetListSize(parameters)));
}

bool AppenderParams::Write(Tubra::_THandle* stream) {
  if (!nested && !XDR::WriteInt32BE(stream, typeId)) return false;
  return XDR::WriteString(stream, name) && WriteList(stream, parameters);
}

bool AppenderParams::Read(Tubra::_THandle* stream) {
  if (!nested && !XDR::ReadInt32BE(stream, typeId)) return false;
  return XDR::ReadString(stream, name) && ReadList(stream, parameters);
}

void AppenderParams::SetNested(bool newNested) { nested = newNested; }

bool AppenderParams::IsNested() const { return nested; }

void AppenderParams::AddParameter(std::unique_ptr<Parameter> parameter) {
  if (parameter == nullptr) return;  // the list holds no null entries
  parameters.push_back(parameter.get());
  parameter.release();
}

void AppenderParams::AddParameter(std::string parameterName, std::string parameterValue) {
  auto parameter = std::make_unique<Parameter>();
  parameter->SetName(std::move(parameterName));
  parameter->SetValue(std::move(parameterValue));
  AddParameter(std::move(parameter));
}

}  // namespace SkribParams
