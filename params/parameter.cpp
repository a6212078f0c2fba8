// One configuration name/value pair and its encoding.

#include "parameter.h"

#include "wire_format.h"

namespace SkribParams {

Parameter::Parameter() = default;

Parameter::~Parameter() = default;

void Parameter::Clear() {
  name.clear();
  value.clear();
}

std::uint32_t Parameter::GetTypeId() const { return kTypeId; }

const char* Parameter::GetTypeName() const { return "Parameter"; }

std::int32_t Parameter::GetSize() {
  const std::size_t header = nested ? 8 : 12;  // the two lengths, and the type id
  return XDR::ClampSize(std::uint64_t{header} + name.size() + value.size());
}

bool Parameter::Write(Tubra::_THandle* stream) {
  // The id field is written, not the class constant, so a foreign id read in
  // goes back out unchanged.
  if (!nested && !XDR::WriteInt32BE(stream, typeId)) return false;
  return XDR::WriteString(stream, name) && XDR::WriteString(stream, value);
}

bool Parameter::Read(Tubra::_THandle* stream) {
  // The id is not checked: a caller that needs the type decides it before decoding.
  if (!nested && !XDR::ReadInt32BE(stream, typeId)) return false;
  return XDR::ReadString(stream, name) && XDR::ReadString(stream, value);
}

void Parameter::SetNested(bool newNested) { nested = newNested; }

bool Parameter::IsNested() const { return nested; }

}  // namespace SkribParams
