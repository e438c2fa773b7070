// The two ends of a byte stream, as the base layer's readers and writers see
// them: an open file is both (see os/env.h), a test's bytes in memory either.
#pragma once

#include <cstddef>

namespace pellax {

class ByteSource {
 public:
  // Reads up to n bytes and advances; gives fewer than n only at the end of
  // the stream (0 there). A failure is the source's own to report.
  virtual size_t read(char* buf, size_t n) = 0;

 protected:
  ~ByteSource() = default;
};

class ByteSink {
 public:
  // Writes all n bytes and advances. A failure is the sink's own to report.
  virtual void write(const char* data, size_t n) = 0;

 protected:
  ~ByteSink() = default;
};

}  // namespace pellax
