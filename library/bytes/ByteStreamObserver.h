// ByteStreamObserver: a user of a ByteStream's memory that must follow the
// buffer, such as a domain whose fast load and store instructions read it.
//
// A registered observer is called with the stream's current (data, length)
// after every change of either: a reallocation, a resize through `length`,
// a write that extends the stream, compress, uncompress. Between two calls the
// pair it was last given stays valid: data points to at least `length`
// readable and writable bytes. A registration does not keep the observer
// alive; its owner removes it before the owner goes away.
#pragma once

#include <cstdint>

namespace korvex {

class ByteStreamObserver {
public:
    virtual ~ByteStreamObserver() = default;
    virtual void byteStreamChanged(uint8_t* data, uint32_t length) = 0;
};

} // namespace korvex
