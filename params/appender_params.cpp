// (being written)
#include "appender_params.h"
namespace SkribParams {
AppenderParams::AppenderParams() = default;
AppenderParams::~AppenderParams() = default;
void AppenderParams::Clear() {}
std::uint32_t AppenderParams::GetTypeId() const { return kTypeId; }
const char* AppenderParams::GetTypeName() const { return "AppenderParams"; }
std::int32_t AppenderParams::GetSize() { return 0; }
bool AppenderParams::Write(Tubra::_THandle*) { return false; }
bool AppenderParams::Read(Tubra::_THandle*) { return false; }
void AppenderParams::SetNested(bool newNested) { nested = newNested; }
bool AppenderParams::IsNested() const { return nested; }
void AppenderParams::AddParameter(std::unique_ptr<Parameter>) {}
void AppenderParams::AddParameter(std::string, std::string) {}
}  // namespace SkribParams
