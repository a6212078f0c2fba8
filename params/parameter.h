/*
 * Holds one name and one value as text: the setters replace a string without checking it, and the
 * getters lend references to the stored members.
 */
#pragma once
// One configuration name/value pair.

#include <cstdint>
#include <string>

#include "message.h"

namespace SkribParams {

class Parameter : public XDR::IMessage {
 public:
  static constexpr std::uint32_t kTypeId = 0x0B30A6EA;

  Parameter();
  ~Parameter() override;
  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;

  void Clear() override;
  std::uint32_t GetTypeId() const override;
  const char* GetTypeName() const override;
  std::int32_t GetSize() override;
  bool Write(Tubra::_THandle* stream) override;
  bool Read(Tubra::_THandle* stream) override;
  void SetNested(bool newNested) override;
  bool IsNested() const override;

  // Refers to the member itself, so a later SetName shows through the reference, which must not
  // outlive the object.
  const std::string& GetName() const { return name; }
  const std::string& GetValue() const { return value; }
  // Taken by value and moved in, so a temporary argument is not copied.
  void SetName(std::string newName) { name = std::move(newName); }
  void SetValue(std::string newValue) { value = std::move(newValue); }
  /// The id the last non-nested Read found, or the class's own.
  std::uint32_t GetReadTypeId() const { return typeId; }

 private:
  bool nested = false;
  std::uint32_t typeId = kTypeId;
  std::string name;
  std::string value;
};

}  // namespace SkribParams
