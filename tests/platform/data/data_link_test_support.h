// A control's view of a dataset in tests: the field writes and record
// changes it is told of, in order.
#pragma once

#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/data/field.h"

namespace kt7::test {

class FieldChangeLink : public TDataLink {
 public:
  std::vector<std::string> log;

 protected:
  void RecordChanged(TField* field) override {
    log.push_back(field != nullptr ? "record " + field->FieldName() : "record");
  }
  void EditingChanged() override { log.push_back(Editing() ? "editing" : "not editing"); }
};

}  // namespace kt7::test
