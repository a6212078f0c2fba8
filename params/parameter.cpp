// (being written)
#include "parameter.h"
namespace SkribParams {
Parameter::Parameter() = default;
Parameter::~Parameter() = default;
void Parameter::Clear() {}
std::uint32_t Parameter::GetTypeId() const { return kTypeId; }
const char* Parameter::GetTypeName() const { return "Parameter"; }
std::int32_t Parameter::GetSize() { return 0; }
bool Parameter::Write(Tubra::_THandle*) { return false; }
bool Parameter::Read(Tubra::_THandle*) { return false; }
void Parameter::SetNested(bool newNested) { nested = newNested; }
bool Parameter::IsNested() const { return nested; }
}  // namespace SkribParams
