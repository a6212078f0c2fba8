#pragma once
// A Parameter that records what its owner does with it: the nested flag it
// sees while being measured or written, and its own deletion.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "appender_params.h"
#include "parameter.h"

namespace params_test {

struct Deletion {
  std::string name;
  std::size_t entriesLeft;  // the owner's entries at the time of the deletion
};

class RecordingParameter : public SkribParams::Parameter {
 public:
  RecordingParameter(std::string name, std::vector<Deletion>* deletions = nullptr,
                     const SkribParams::AppenderParams* owner = nullptr)
      : deletions(deletions), owner(owner) {
    SetName(std::move(name));
    SetValue("v");
  }
  ~RecordingParameter() override {
    if (deletions != nullptr) {
      deletions->push_back({GetName(), owner != nullptr ? owner->GetParameterCount() : 0});
    }
  }

  std::int32_t GetSize() override {
    nestedSeen.push_back(IsNested());
    return Parameter::GetSize();
  }
  bool Write(Tubra::_THandle* stream) override {
    nestedSeen.push_back(IsNested());
    return Parameter::Write(stream);
  }

  std::vector<bool> nestedSeen;

 private:
  std::vector<Deletion>* deletions;
  const SkribParams::AppenderParams* owner;
};

}  // namespace params_test
