// The natives of korvex::System.
#include "images/ConsoleNatives.h"
#include "images/bindings/host/HostSupport.h"
#include "images/bindings/host/Natives.h"
#include "images/bindings/host/ProcessMemory.h"
#include "images/bindings/host/ScriptArguments.h"
#include "images/bindings/host/SystemClass.h"
#include "library/array/ArrayNatives.h"
#include "library/array/ArrayObject.h"
#include "loader/RuntimeCore.h"
#include "memory/Collector.h"
#include "values/String.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

namespace korvex {

namespace host {

int commandStatus(MethodContext* context, String* command) {
    requireArgument(context, command);
    const char* text = utf8Of(context, command);
    // What the shell wrote so far comes before the command's own output.
    std::fflush(stdout);
    int status = std::system(text);
    // Here system itself failed, for instance because no child process could be made, so there is
    // no wait status to decode.
    if (status == -1) return -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A command ended by a signal has no exit code. The shell convention of 128 plus the signal
    // number is used, so signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace host

void korvex_System_static_exit(ClassClosure*, int32_t status) {
    std::fflush(stdout);
    // Exit runs the atexit handlers and static destructors but does not unwind the stack, so
    // locals of the callers are not destroyed. A waiting parent sees only the low 8 bits of the
    // status: 256 arrives as 0.
    std::exit(status);
}

int32_t korvex_System_static_exec(MethodContext* context, ClassClosure*, String* command) {
    return host::commandStatus(context, command);
}

void korvex_System_static_trace(MethodContext* context, ClassClosure*, ScriptInstance* array) {
    host::requireArgument(context, array);
    RuntimeCore& runtime = host::runtimeOf(context);
    // The length is read once; a toString that changes the array changes
    // what later reads see, not how many are written.
    uint32_t length = array_natives::lengthOf(runtime, array);
    // The flag tells writeTraceValue which value comes first. An empty array writes no values and
    // goes straight to the end of the trace.
    for (uint32_t i = 0; i < length; ++i) writeTraceValue(runtime, array->getByIndex(i), i == 0);
    writeTraceEnd(runtime);
}

uint32_t korvex_System_static_getTimer(ClassClosure* self) {
    // Only the low 32 bits of the difference are kept, so the count starts again from 0 after
    // 4294967296 ms, about 49.7 days.
    return static_cast<uint32_t>(SystemClass::nowMilliseconds() - SystemClass::timerStart(self));
}

String* korvex_System_static_readLine(MethodContext* context, ClassClosure*) {
    // Bytes are collected in chunks of 63 units, each byte one unit.
    constexpr size_t kChunk = 63;
    RuntimeCore& runtime = host::runtimeOf(context);
    String* line = runtime.constants().empty;
    char16_t chunk[kChunk];
    size_t count = 0;
    for (;;) {
        // The result stays an int until the end test is made, because EOF must remain distinct
        // from the byte 0xFF.
        int c = std::getchar();
        bool done = c == EOF || c == '\n';
        // Bytes are not decoded: a UTF-8 "é" (C3 A9) becomes the two units 0x00C3 and 0x00A9.
        if (!done) chunk[count++] = static_cast<char16_t>(static_cast<unsigned char>(c));
        // A full chunk is joined to the line at once, and a partial one when input ends. A line of
        // 130 bytes is joined as 63, 63 and 4; one of exactly 63 leaves count at 0, so its newline
        // adds nothing.
        if (count == kChunk || (done && count > 0)) {
            line = String::concat(runtime.collector(), line, host::utf16String(context, chunk, count));
            count = 0;
        }
        // The newline itself is dropped. End of input before any byte gives the empty string, the
        // same answer as a blank line.
        if (done) break;
    }
    return line;
}

double korvex_System_static_get_totalMemory(MethodContext* context, ClassClosure*) {
    return pageHeapBytesInUse(host::runtimeOf(context).collector().pageHeap());
}

double korvex_System_static_get_freeMemory(MethodContext* context, ClassClosure*) {
    return pageHeapBytesFree(host::runtimeOf(context).collector().pageHeap());
}

double korvex_System_static_get_privateMemory(ClassClosure*) {
    return privateCommittedBytes();
}

bool korvex_System_static_isGlobal(ClassClosure*, TaggedValue value) {
    // The tag is tested first, since the payload may be read as an instance only for an object
    // value.
    return isObject(value) && pointerOf<ScriptInstance>(value)->type()->kind() == TypeKind::Script;
}

ScriptInstance* korvex_System_static_getArgv(MethodContext* context, ClassClosure*) {
    const ScriptArgumentList& list = scriptArguments();
    // A negative count or a missing list becomes 0. Converting a negative count directly would
    // give a huge unsigned number and send the loop far past the list.
    uint32_t count = list.count > 0 && list.first ? static_cast<uint32_t>(list.count) : 0;
    ArrayObject* array = host::newArray(context, count);
    for (uint32_t i = 0; i < count; ++i)
        host::appendToArray(array, withTag(host::utf8String(context, list.first[i]), StringTag));
    return array;
}

String* korvex_System_static_getExecPath(MethodContext* context, ClassClosure*) {
    return host::utf8String(context, scriptArguments().executablePath);
}

} // namespace korvex
