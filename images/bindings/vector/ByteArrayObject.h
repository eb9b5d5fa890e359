// ByteArrayObject: the instances of nimbra.utils.ByteArray.
//
// Layout: the ScriptInstance header, then the ByteStream (buffer outside the
// collector, length, capacity, position, byte order, observers) and the
// number of buffer bytes last reported to the collector as external
// memory, then the type's slots and its dynamic-property table.
//
// Index access: an integer key or a canonical index string (no sign, no
// leading zeros, at most 4294967294) names a byte. Get: the byte as an
// unsigned number below the length, else undefined. Set: the low 8 bits of
// ToInt32(value), extending the array to index + 1 first when needed. Has:
// index < length. Delete of a byte answers false. Other names are ordinary
// dynamic properties.
//
// Domain memory follows the buffer through the stream's observers
// (stream().addObserver); the buffer must then be at least
// ByteStream::kMinimumDomainMemoryLength bytes, which the domain checks.
#pragma once

#include "library/bytes/ByteStream.h"
#include "objects/ScriptInstance.h"

#include <cstdint>

namespace korvex {

class ByteArrayObject final : public ScriptInstance {
public:
    // The native instance creator named by the class metadata.
    static ScriptInstance* createObject(DispatchTable* instanceTable, ScriptInstance* prototype);

    ByteStream& stream() { return m_stream; }
    const ByteStream& stream() const { return m_stream; }

    // Raises the script error of a failed stream operation (nothing for
    // None) after reporting any capacity change to the collector.
    void check(ByteError error);
    // Tells the collector how much memory the buffer now holds outside it.
    void reportCapacity();

    TaggedValue getByKey(TaggedValue key) override;
    void setByKey(TaggedValue key, TaggedValue value) override;
    bool deleteByKey(TaggedValue key) override;
    bool hasOwnKey(TaggedValue key) override;
    TaggedValue getByIndex(uint32_t index) override;
    void setByIndex(uint32_t index, TaggedValue value) override;
    bool deleteByIndex(uint32_t index) override;
    bool hasByIndex(uint32_t index) override;
    void finalize() override;

    ByteArrayObject(DispatchTable* table, ScriptInstance* delegate) : ScriptInstance(table, delegate) {}
    ~ByteArrayObject() override;

private:
    // The byte index a key names, if any.
    static bool byteIndex(TaggedValue key, uint32_t* index);
    void releaseReported();

    ByteStream m_stream;
    size_t m_reportedBytes = 0;
};

} // namespace korvex
