// One output of a validated file: a report or an acknowledgement.
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "lib/base/error.hpp"

namespace valid {

struct Validation;

class ReportProducer {
 public:
  virtual ~ReportProducer() = default;
  // The output's kind and file-name extension ("html", "997", ...).
  virtual std::string Ext() const = 0;
  // Writes the output of the validation's current file into `file`. Write
  // errors are the caller's to see on the stream; an error returned means
  // the output must not be used (an acknowledgement whose control number
  // could not be stored).
  virtual base::Error Output(std::ostream& file, const std::string& fileName, Validation& validation,
                             bool trace) = 0;
};

// Holds a producer's extension.
class OutputBase : public ReportProducer {
 public:
  explicit OutputBase(std::string ext) : ext(std::move(ext)) {}
  std::string Ext() const override { return ext; }

 protected:
  std::string ext;
};

}  // namespace valid
