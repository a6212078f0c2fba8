#pragma once
// The interface every encodable configuration message implements.

#include <cstdint>

#include "tubra.h"

namespace XDR {

/// An encodable message.  A message that stands alone begins with its 32-bit
/// type id; one that is an element of a list is "nested" and leaves it out.
class IMessage {
 public:
  virtual ~IMessage() {}
  /// Empties the content; the nested flag and the type id stay.
  virtual void Clear() = 0;
  /// The class's type id, whatever was read.
  virtual std::uint32_t GetTypeId() const = 0;
  /// A static text that the caller does not free.
  virtual const char* GetTypeName() const = 0;
  /// The number of bytes Write would produce now.
  virtual std::int32_t GetSize() = 0;
  /// Writes the encoding; true only if the stream took every byte.
  virtual bool Write(Tubra::_THandle* stream) = 0;
  /// Decodes from the stream's read position, appending to the content; true
  /// only if every field was read whole.
  virtual bool Read(Tubra::_THandle* stream) = 0;
  virtual void SetNested(bool nested) = 0;
  virtual bool IsNested() const = 0;
};

}  // namespace XDR
