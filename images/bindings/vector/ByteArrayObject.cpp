/*
 * Connects script property access on a byte array to its ByteStream and keeps the collector's
 * count of external memory in step with the buffer. Each keyed operation first tries to read the
 * key as a byte index; other keys go on to the base class. A write hands the stream's result to
 * check(), which reports the capacity before it may raise. The amount reported is remembered, so
 * that finalize() or the destructor can withdraw exactly that much.
 */
#include "images/bindings/vector/ByteArrayObject.h"

#include "memory/Collector.h"
#include "values/Conversions.h"
#include "values/String.h"

namespace korvex {

ScriptInstance* ByteArrayObject::createObject(DispatchTable* instanceTable, ScriptInstance* prototype) {
    return allocate<ByteArrayObject>(instanceTable, prototype, kPlainCapacity);
}

ByteArrayObject::~ByteArrayObject() {
    // Does nothing when finalize() has already run, because releaseReported() leaves the count at
    // zero.
    releaseReported();
}

void ByteArrayObject::finalize() {
    releaseReported();
    ScriptInstance::finalize();
}

void ByteArrayObject::releaseReported() {
    // Only this object's fields: in a sweep the runtime may be gone.
    if (m_reportedBytes == 0) return;
    if (Collector* collector = Collector::owning(this)) collector->removeExternalMemory(m_reportedBytes);
    m_reportedBytes = 0;
}

void ByteArrayObject::reportCapacity() {
    size_t now = m_stream.capacity();
    if (now == m_reportedBytes) return;
    Collector* collector = Collector::owning(this);
    // Without a collector the old figure stays, so a later call still sees the difference.
    if (!collector) return;
    // Only the change is sent: going from 4096 to 6144 bytes adds 2048, and going back removes
    // 2048.
    size_t before = m_reportedBytes;
    m_reportedBytes = now;
    if (now > before)
        collector->addExternalMemory(now - before);
    else
        collector->removeExternalMemory(before - now);
}

void ByteArrayObject::check(ByteError error) {
    // Must come before the switch: raise does not return, which is also why the raising cases have
    // no break.
    reportCapacity();
    switch (error) {
    case ByteError::None:
        return;
    case ByteError::Range:
        raise(ErrorClass::RangeError, errorCode(error));
    case ByteError::InvalidEndian:
        raise(ErrorClass::ArgumentError, errorCode(error));
    case ByteError::OutOfMemory:
    case ByteError::FileOpen:
    case ByteError::FileWrite:
    case ByteError::EndOfFile:
    case ByteError::Compression:
        break;
    }
    raise(ErrorClass::Error, errorCode(error));
}

bool ByteArrayObject::byteIndex(TaggedValue key, uint32_t* index) {
    if (isInteger(key)) {
        int32_t i = integerOf(key);
        // A negative integer is not an index, so -1 ends up as an ordinary property name.
        if (i < 0) return false;
        *index = static_cast<uint32_t>(i);
        return true;
    }
    if (!isString(key)) return false;
    String* name = pointerOf<String>(key);
    uint32_t n = name->length();
    // The largest index has ten digits. The limit also keeps the sum below at 9999999999 or less,
    // which fits in 64 bits.
    if (n == 0 || n > 10) return false;
    const char16_t* units = name->flatChars();
    // "0" is index 0, but "01" stays a property name.
    if (units[0] == u'0' && n > 1) return false;
    uint64_t value = 0;
    for (uint32_t i = 0; i < n; ++i) {
        if (units[i] < u'0' || units[i] > u'9') return false;
        value = value * 10 + static_cast<uint64_t>(units[i] - u'0');
    }
    // Refusing 4294967295 means index + 1 still fits in uint32_t.
    if (value > 4294967294u) return false;
    *index = static_cast<uint32_t>(value);
    return true;
}

TaggedValue ByteArrayObject::getByIndex(uint32_t index) {
    uint8_t byte = 0;
    if (!m_stream.getByte(index, &byte)) return undefinedValue;
    return immediateInteger(byte);
}

void ByteArrayObject::setByIndex(uint32_t index, TaggedValue value) {
    int32_t converted = toInt32(runtime(), value);
    check(m_stream.setByte(index, converted));
}

bool ByteArrayObject::deleteByIndex(uint32_t) {
    return false;
}

bool ByteArrayObject::hasByIndex(uint32_t index) {
    return m_stream.hasByte(index);
}

TaggedValue ByteArrayObject::getByKey(TaggedValue key) {
    uint32_t index = 0;
    if (byteIndex(key, &index)) return getByIndex(index);
    return ScriptInstance::getByKey(key);
}

void ByteArrayObject::setByKey(TaggedValue key, TaggedValue value) {
    uint32_t index = 0;
    if (byteIndex(key, &index)) {
        setByIndex(index, value);
        return;
    }
    ScriptInstance::setByKey(key, value);
}

bool ByteArrayObject::deleteByKey(TaggedValue key) {
    uint32_t index = 0;
    // The stream is not asked, so an index past the end answers false too.
    if (byteIndex(key, &index)) return false;
    return ScriptInstance::deleteByKey(key);
}

bool ByteArrayObject::hasOwnKey(TaggedValue key) {
    uint32_t index = 0;
    if (byteIndex(key, &index)) return hasByIndex(index);
    return ScriptInstance::hasOwnKey(key);
}

} // namespace korvex
