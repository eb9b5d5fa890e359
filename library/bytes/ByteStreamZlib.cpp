// compress and uncompress: zlib stream format (RFC 1950) through zlib's
// one-call compressor at level 9 and its streaming inflater.
//
// Both build the new content beside the old one and replace it only when they
// have succeeded, so a corrupt input or an exhausted memory leaves the stream
// as it was.
#include "library/bytes/ByteStream.h"

#include <algorithm>
#include <zlib.h>

namespace korvex {

ByteError ByteStream::compress() {
    if (m_length == 0)
        return ByteError::None;
    uLongf compressedSize = compressBound(m_length);
    auto* scratch = static_cast<uint8_t*>(m_allocator.allocate(compressedSize));
    if (!scratch)
        return ByteError::OutOfMemory;
    const int status = compress2(scratch, &compressedSize, m_data, m_length, Z_BEST_COMPRESSION);
    ByteError result = ByteError::None;
    if (status != Z_OK) {
        result = ByteError::OutOfMemory;
    } else if (compressedSize > kMaxLength) {
        result = ByteError::OutOfMemory;
    } else {
        // Incompressible input grows a little: make room before anything of
        // the old content is given up.
        result = ensureCapacity(compressedSize);
        if (result == ByteError::None) {
            std::memcpy(m_data, scratch, compressedSize);
            setLengthWithinCapacity(static_cast<uint32_t>(compressedSize));
            m_position = m_length;
        }
    }
    m_allocator.free(scratch);
    return result;
}

ByteError ByteStream::uncompress() {
    if (m_length == 0)
        return ByteError::None;
    z_stream stream{};
    stream.next_in = m_data;
    stream.avail_in = m_length;
    int status = inflateInit(&stream);
    if (status != Z_OK)
        return status == Z_MEM_ERROR ? ByteError::OutOfMemory : ByteError::Compression;

    // The output grows by the stream's growth rule in its own block.
    uint8_t* out = nullptr;
    uint64_t outCapacity = 0;
    uint64_t outLength = 0;
    ByteError result = ByteError::None;
    for (;;) {
        if (outCapacity - outLength < kInflateChunk && outCapacity < kMaxLength) {
            uint64_t grown = std::max<uint64_t>({outCapacity * 2, outLength + kInflateChunk,
                                                 kMinimumCapacity});
            grown = std::min<uint64_t>(grown, kMaxLength);
            auto* block = static_cast<uint8_t*>(m_allocator.allocate(static_cast<size_t>(grown)));
            if (!block) {
                result = ByteError::OutOfMemory;
                break;
            }
            if (out) {
                std::memcpy(block, out, static_cast<size_t>(outLength));
                m_allocator.free(out);
            }
            out = block;
            outCapacity = grown;
        }
        if (outLength == outCapacity) {
            // 2^32 - 1 bytes inflated and more to come.
            result = ByteError::OutOfMemory;
            break;
        }
        const auto chunk =
            static_cast<uInt>(std::min<uint64_t>(kInflateChunk, outCapacity - outLength));
        stream.next_out = out + outLength;
        stream.avail_out = chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        outLength += chunk - stream.avail_out;
        if (status != Z_OK)
            break;
    }
    inflateEnd(&stream);
    if (result == ByteError::None && status != Z_STREAM_END)
        result = status == Z_MEM_ERROR ? ByteError::OutOfMemory : ByteError::Compression;
    if (result != ByteError::None) {
        if (out)
            m_allocator.free(out);
        return result;
    }
    const auto length = static_cast<uint32_t>(outLength);
    std::memset(out + length, 0, static_cast<size_t>(outCapacity - length));
    adoptBuffer(out, static_cast<uint32_t>(outCapacity), length, length);
    m_position = 0;
    return ByteError::None;
}

} // namespace korvex
