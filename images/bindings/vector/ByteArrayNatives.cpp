// The natives of nimbra.utils.ByteArray over ByteArrayObject's stream, and
// Dictionary's constructor native. Every stream failure is raised by
// ByteArrayObject::check after the stream is left as it was; texts are
// decoded into a temporary C++ string that is gone before anything can
// raise (script errors unwind without running destructors).
#include "images/bindings/vector/Natives.h"

#include "loader/RuntimeCore.h"
#include "memory/Collector.h"
#include "values/String.h"

#include <string>
#include <string_view>

namespace korvex {

namespace {

// Shared by the null checks below, which raise it as a TypeError for streams and texts and as an
// ArgumentError for file names.
constexpr int kNullArgument = 1507;

// Dereferences text without a test, so each caller refuses null first. The view borrows the
// string's characters and copies nothing.
std::u16string_view unitsOf(String* text) {
    return std::u16string_view(text->flatChars(), text->length());
}

// A new string of the decoded text, or null without memory. No raise
// while `text` lives.
String* stringOf(ByteArrayObject* self, const std::u16string& text) {
    return String::fromUtf16(self->runtime().collector(), text.data(), text.size());
}

// Runs a text read and makes its string; raises after the C++ string is gone.
template <class Read>
String* readText(ByteArrayObject* self, Read read) {
    // The error is carried out of the inner block in a local, so that check, which may raise, runs
    // after the decoded text has been destroyed.
    ByteError error = ByteError::None;
    String* result = nullptr;
    {
        std::u16string text;
        error = read(&text);
        if (error == ByteError::None) {
            result = stringOf(self, text);
            // A text that decoded well but could not become a String is reported through the same
            // check as a stream failure.
            if (!result) error = ByteError::OutOfMemory;
        }
    }
    self->check(error);
    return result;
}

// The UTF-8 path of a file name (all of it: a NUL inside is refused by the
// stream); null without memory.
Utf8Buffer* pathOf(ScriptInstance* owner, String* filename) {
    // The buffer comes from the collector and not from a C++ owner, so a raise after this call
    // skips no destructor.
    return filename->toUtf8(owner->runtime().collector());
}

} // namespace

// ---- state -------------------------------------------------------------------------------------

uint32_t nimbra_utils_ByteArray_get_length(ByteArrayObject* self) {
    return self->stream().length();
}

void nimbra_utils_ByteArray_set_length(ByteArrayObject* self, uint32_t value) {
    // The pattern of most natives here: the stream reports a ByteError, and check turns it into a
    // script error or lets the call go on.
    self->check(self->stream().setLength(value));
}

uint32_t nimbra_utils_ByteArray_get_position(ByteArrayObject* self) {
    return self->stream().position();
}

// The stream's result is discarded on purpose: setting the position raises nothing.
void nimbra_utils_ByteArray_set_position(ByteArrayObject* self, uint32_t value) {
    (void)self->stream().setPosition(value);
}

uint32_t nimbra_utils_ByteArray_get_bytesAvailable(ByteArrayObject* self) {
    return self->stream().bytesAvailable();
}

String* nimbra_utils_ByteArray_get_endian(ByteArrayObject* self) {
    std::u16string_view name = ByteStream::endianName(self->stream().endian());
    // Builds a new String on each read of the property; null means the collector had no memory.
    String* text = String::fromUtf16(self->runtime().collector(), name.data(), name.size());
    if (!text) self->raise(ErrorClass::Error, 1000);
    return text;
}

void nimbra_utils_ByteArray_set_endian(ByteArrayObject* self, String* type) {
    // Null is refused with the code for an invalid endian name and must be caught here, since
    // unitsOf would dereference it.
    if (!type) self->raise(ErrorClass::ArgumentError, errorCode(ByteError::InvalidEndian));
    self->check(self->stream().setEndianName(unitsOf(type)));
}

// ---- reads -------------------------------------------------------------------------------------

bool nimbra_utils_ByteArray_readBoolean(ByteArrayObject* self) {
    // value is returned after check has passed; on a failed read check raises and the initial
    // false does not reach the script.
    bool value = false;
    self->check(self->stream().readBoolean(&value));
    return value;
}

int32_t nimbra_utils_ByteArray_readByte(ByteArrayObject* self) {
    int32_t value = 0;
    self->check(self->stream().readByte(&value));
    return value;
}

// Signed and unsigned reads call different stream methods with a matching out type, so no cast is
// made here that could change the value.
uint32_t nimbra_utils_ByteArray_readUnsignedByte(ByteArrayObject* self) {
    uint32_t value = 0;
    self->check(self->stream().readUnsignedByte(&value));
    return value;
}

int32_t nimbra_utils_ByteArray_readShort(ByteArrayObject* self) {
    int32_t value = 0;
    self->check(self->stream().readShort(&value));
    return value;
}

uint32_t nimbra_utils_ByteArray_readUnsignedShort(ByteArrayObject* self) {
    uint32_t value = 0;
    self->check(self->stream().readUnsignedShort(&value));
    return value;
}

int32_t nimbra_utils_ByteArray_readInt(ByteArrayObject* self) {
    int32_t value = 0;
    self->check(self->stream().readInt(&value));
    return value;
}

uint32_t nimbra_utils_ByteArray_readUnsignedInt(ByteArrayObject* self) {
    uint32_t value = 0;
    self->check(self->stream().readUnsignedInt(&value));
    return value;
}

double nimbra_utils_ByteArray_readFloat(ByteArrayObject* self) {
    // The stream writes its result straight into a double, the type the script receives.
    double value = 0;
    self->check(self->stream().readFloat(&value));
    return value;
}

double nimbra_utils_ByteArray_readDouble(ByteArrayObject* self) {
    double value = 0;
    self->check(self->stream().readDouble(&value));
    return value;
}

String* nimbra_utils_ByteArray_readUTF(ByteArrayObject* self) {
    // The caller gives no length here, in contrast to readUTFBytes, which passes one on. The
    // lambda only fills the C++ string; readText makes the String and raises.
    return readText(self, [self](std::u16string* out) { return self->stream().readUTF(out); });
}

String* nimbra_utils_ByteArray_readUTFBytes(ByteArrayObject* self, uint32_t length) {
    return readText(self, [self, length](std::u16string* out) { return self->stream().readUTFBytes(length, out); });
}

void nimbra_utils_ByteArray_readBytes(ByteArrayObject* self, ByteArrayObject* bytes, uint32_t offset,
                                      uint32_t length) {
    if (!bytes) self->raise(ErrorClass::TypeError, kNullArgument);
    // The bytes go into the stream of the other object, while errors are raised on self.
    ByteError error = self->stream().readBytes(bytes->stream(), offset, length);
    // Must come before check, which may not return: the destination's capacity is reported whether
    // or not the read succeeded.
    bytes->reportCapacity();
    self->check(error);
}

// ---- writes ------------------------------------------------------------------------------------

void nimbra_utils_ByteArray_writeBoolean(ByteArrayObject* self, bool value) {
    self->check(self->stream().writeBoolean(value));
}

void nimbra_utils_ByteArray_writeByte(ByteArrayObject* self, int32_t value) {
    // The full 32-bit value is handed over; fitting it to the written width is left to the stream,
    // as it is for writeShort.
    self->check(self->stream().writeByte(value));
}

void nimbra_utils_ByteArray_writeShort(ByteArrayObject* self, int32_t value) {
    self->check(self->stream().writeShort(value));
}

void nimbra_utils_ByteArray_writeInt(ByteArrayObject* self, int32_t value) {
    self->check(self->stream().writeInt(value));
}

void nimbra_utils_ByteArray_writeUnsignedInt(ByteArrayObject* self, uint32_t value) {
    self->check(self->stream().writeUnsignedInt(value));
}

void nimbra_utils_ByteArray_writeFloat(ByteArrayObject* self, double value) {
    self->check(self->stream().writeFloat(value));
}

void nimbra_utils_ByteArray_writeDouble(ByteArrayObject* self, double value) {
    self->check(self->stream().writeDouble(value));
}

void nimbra_utils_ByteArray_writeUTF(ByteArrayObject* self, String* value) {
    // Tested before unitsOf, which needs a real string. An empty string is allowed and passes
    // through as an empty view.
    if (!value) self->raise(ErrorClass::TypeError, kNullArgument);
    self->check(self->stream().writeUTF(unitsOf(value)));
}

void nimbra_utils_ByteArray_writeUTFBytes(ByteArrayObject* self, String* value) {
    if (!value) self->raise(ErrorClass::TypeError, kNullArgument);
    self->check(self->stream().writeUTFBytes(unitsOf(value)));
}

void nimbra_utils_ByteArray_writeBytes(ByteArrayObject* self, ByteArrayObject* bytes, uint32_t offset,
                                       uint32_t length) {
    if (!bytes) self->raise(ErrorClass::TypeError, kNullArgument);
    // The source object's stream is the argument and self's the target, the reverse of readBytes,
    // so there is no capacity report for bytes here.
    self->check(self->stream().writeBytes(bytes->stream(), offset, length));
}

// ---- compression and text ----------------------------------------------------------------------

void nimbra_utils_ByteArray_zlib_compress(ByteArrayObject* self) {
    self->check(self->stream().compress());
}

void nimbra_utils_ByteArray_zlib_uncompress(ByteArrayObject* self) {
    self->check(self->stream().uncompress());
}

String* nimbra_utils_ByteArray__toString(ByteArrayObject* self) {
    // Goes through readText like the UTF reads, so a failed decode and a lack of memory for the
    // string are raised the same way.
    return readText(self, [self](std::u16string* out) { return self->stream().toText(out); });
}

// ---- files -------------------------------------------------------------------------------------

ByteArrayObject* nimbra_utils_ByteArray_static_readFile(ClassClosure* self, String* filename) {
    if (!filename) self->raise(ErrorClass::ArgumentError, kNullArgument);
    // The slot holds the receiver, not an argument: construct is told there are 0 arguments and
    // gets the class itself in args[0].
    TaggedValue args[1] = {self->asValue()};
    TaggedValue made = self->construct(0, args);
    // construct returns a general value, so the cast confirms that it really is a ByteArrayObject
    // with a stream to fill; anything else raises Error 1000.
    auto* result = isObject(made) ? dynamic_cast<ByteArrayObject*>(pointerOf<ScriptInstance>(made)) : nullptr;
    if (!result) self->raise(ErrorClass::Error, 1000);
    Utf8Buffer* path = pathOf(self, filename);
    if (!path) self->raise(ErrorClass::Error, 1000);
    ByteError error = ByteError::None;
    {
        // Built from pointer and count, so a NUL inside the name is kept and the stream can see
        // it. The block ends before check, because a raise would skip this string's destructor.
        std::string name(path->bytes(), path->count());
        error = ByteStream::readFile(name, &result->stream());
    }
    // Checked on the new object, since self is the class and has no stream. On failure the script
    // gets the error and not the new object.
    result->check(error);
    return result;
}

void nimbra_utils_ByteArray_writeFile(ByteArrayObject* self, String* filename) {
    if (!filename) self->raise(ErrorClass::ArgumentError, kNullArgument);
    Utf8Buffer* path = pathOf(self, filename);
    if (!path) self->raise(ErrorClass::Error, 1000);
    ByteError error = ByteError::None;
    {
        // Same scoping as in readFile: the name is destroyed before check may raise, and error
        // carries the outcome out of the block.
        std::string name(path->bytes(), path->count());
        error = self->stream().writeFile(name);
    }
    self->check(error);
}

// ---- Dictionary --------------------------------------------------------------------------------

void nimbra_utils_Dictionary_init(DictionaryObject* self, bool weakKeys) {
    // Passes the weak-key choice on to the object, which does the whole set-up itself.
    self->init(weakKeys);
}

} // namespace korvex
