// The C++ handlers of the shell's host classes: System, File, Domain,
// StringBuilder, C.stdlib, C.unistd, Capabilities, declared for the native
// tables (ImageTables.cpp). Each is listed in Natives.def beside this
// header.
#pragma once

#include "images/bindings/host/DomainObject.h"
#include "images/bindings/host/SocketObject.h"
#include "images/bindings/host/StringBuilderObject.h"
#include "images/bindings/host/SystemClass.h"
#include "engine/operations/DomainMemory.h"
#include "loader/NativeThunk.h"

namespace korvex {

class ClassClosure;
class ScriptInstance;
class StringBuilderObject;
class SystemClass;

// ---- korvex::StringBuilder --------------------------------------------------------
void korvex_StringBuilder_append(MethodContext* context, StringBuilderObject* self, TaggedValue value);
// Without a MethodContext, a handler like this has nothing to pass to host::raise or
// host::runtimeOf; keep that in mind before adding a failure case to one.
uint32_t korvex_StringBuilder_get_capacity(StringBuilderObject* self);
uint32_t korvex_StringBuilder_get_length(StringBuilderObject* self);
void korvex_StringBuilder_set_length(MethodContext* context, StringBuilderObject* self, uint32_t length);
String* korvex_StringBuilder_charAt(MethodContext* context, StringBuilderObject* self, uint32_t index);
uint32_t korvex_StringBuilder_charCodeAt(MethodContext* context, StringBuilderObject* self, uint32_t index);
void korvex_StringBuilder_ensureCapacity(MethodContext* context, StringBuilderObject* self, uint32_t minimum);
// The result is signed although start is unsigned, which leaves room for an answer that is no
// index.
int32_t korvex_StringBuilder_indexOf(MethodContext* context, StringBuilderObject* self, String* str, uint32_t start);
int32_t korvex_StringBuilder_lastIndexOf(MethodContext* context, StringBuilderObject* self, String* str,
                                         uint32_t start);
// The value arrives tagged, as in append, so it may be something other than a string; replace and
// setCharAt take a String pointer instead.
void korvex_StringBuilder_insert(MethodContext* context, StringBuilderObject* self, uint32_t index, TaggedValue value);
void korvex_StringBuilder_remove(MethodContext* context, StringBuilderObject* self, uint32_t start, uint32_t end);
void korvex_StringBuilder_removeCharAt(MethodContext* context, StringBuilderObject* self, uint32_t index);
void korvex_StringBuilder_replace(MethodContext* context, StringBuilderObject* self, uint32_t start, uint32_t end,
                                  String* replacement);
void korvex_StringBuilder_reverse(StringBuilderObject* self);
void korvex_StringBuilder_setCharAt(MethodContext* context, StringBuilderObject* self, uint32_t index, String* ch);
String* korvex_StringBuilder_substring(MethodContext* context, StringBuilderObject* self, uint32_t start,
                                       uint32_t end);
String* korvex_StringBuilder_toString(MethodContext* context, StringBuilderObject* self);
void korvex_StringBuilder_trimToSize(StringBuilderObject* self);

// ---- korvex::System (write is a console native, images/ConsoleNatives.h) -----------
void korvex_System_static_exit(ClassClosure* self, int32_t status);
int32_t korvex_System_static_exec(MethodContext* context, ClassClosure* self, String* command);
void korvex_System_static_trace(MethodContext* context, ClassClosure* self, ScriptInstance* array);
uint32_t korvex_System_static_getTimer(ClassClosure* self);
String* korvex_System_static_readLine(MethodContext* context, ClassClosure* self);
// A double holds an unsigned 32-bit figure exactly, whereas an int32_t would turn negative from
// 2147483648 up.
double korvex_System_static_get_totalMemory(MethodContext* context, ClassClosure* self);
double korvex_System_static_get_freeMemory(MethodContext* context, ClassClosure* self);
// No context is needed, since privateCommittedBytes asks the system about the process and not a
// runtime about its heap.
double korvex_System_static_get_privateMemory(ClassClosure* self);
bool korvex_System_static_isGlobal(ClassClosure* self, TaggedValue value);
ScriptInstance* korvex_System_static_getArgv(MethodContext* context, ClassClosure* self);
String* korvex_System_static_getExecPath(MethodContext* context, ClassClosure* self);

// ---- korvex::File -------------------------------------------------------------------
bool korvex_File_static_exists(MethodContext* context, ClassClosure* self, String* filename);
// Returns a String or raises, and never answers null: 1507 for a null name, 1000 without memory,
// 1500 when the file cannot be opened or read.
String* korvex_File_static_read(MethodContext* context, ClassClosure* self, String* filename);
// Error 1501 covers both a target that cannot be opened and a write that fails part way; the
// script cannot tell them apart.
void korvex_File_static_write(MethodContext* context, ClassClosure* self, String* filename, String* data);

// ---- C.stdlib::__stdlib ------------------------------------------------------------
int32_t C_stdlib___stdlib_static_get___EXIT_SUCCESS(ClassClosure* self);
int32_t C_stdlib___stdlib_static_get___EXIT_FAILURE(ClassClosure* self);
// Answers 0 to 32767. The state starts at 1 in each process and nothing else changes it, so the
// sequence repeats from run to run: the first step gives 2745024, which shifted right by 16 is 41.
int32_t C_stdlib___stdlib_static___rand(ClassClosure* self);
// Flushes stdout first, because abort need not write out buffered output.
void C_stdlib___stdlib_static___abort(ClassClosure* self);
// Ends the process with its exit handlers run. A waiting parent normally sees just the low 8 bits
// of the status, so 256 looks like 0.
void C_stdlib___stdlib_static___exit(ClassClosure* self, int32_t status);
// An unset variable and one set to nothing both give the empty string, so a script cannot tell
// them apart.
String* C_stdlib___stdlib_static___getenv(MethodContext* context, ClassClosure* self, String* name);
// With overwrite 0 a variable that has a non-empty value is kept and the answer is still 0; one
// that is set but empty is replaced all the same. A name setenv refuses, such as one containing
// "=", gives -1.
int32_t C_stdlib___stdlib_static___setenv(MethodContext* context, ClassClosure* self, String* name, String* value,
                                          int32_t overwrite);
// Hands over to host::commandStatus, which also does the null check. A command ending with "exit
// 3" gives 3, one killed by signal 9 gives 128 + 9 = 137.
int32_t C_stdlib___stdlib_static___system(MethodContext* context, ClassClosure* self, String* command);

// ---- C.unistd::__unistd ------------------------------------------------------------
int32_t C_unistd___unistd_static___access(MethodContext* context, ClassClosure* self, String* path, int32_t mode);
// The current directory belongs to the whole process, so relative paths given to the File natives
// afterwards start from the new one. Failure is a plain -1 with no reason given.
int32_t C_unistd___unistd_static___chdir(MethodContext* context, ClassClosure* self, String* path);
// The buffer from getcwd is freed before the null check on the new String, because a raise does
// not come back to free it.
String* C_unistd___unistd_static___getcwd(MethodContext* context, ClassClosure* self);
// Holds at most 255 bytes of the name, as the last byte of the buffer stays zero to end it. A
// failed call gives the empty string.
String* C_unistd___unistd_static___gethostname(MethodContext* context, ClassClosure* self);
// The seconds are widened to 64 bits before the multiplication by 1000; in 32 bits, 4294968
// seconds would already wrap. A signal does not shorten the sleep, which resumes with the time
// left.
void C_unistd___unistd_static___sleep(ClassClosure* self, uint32_t seconds);
// The unit is milliseconds, unlike the POSIX function of that name: 1500 sleeps for 1 second and
// 500000000 nanoseconds.
void C_unistd___unistd_static___usleep(ClassClosure* self, uint32_t milliseconds);

// ---- nimbra.system::Capabilities -------------------------------------------------
String* nimbra_system_Capabilities_static___getOSname(MethodContext* context, ClassClosure* self);
String* nimbra_system_Capabilities_static___getLocale(MethodContext* context, ClassClosure* self);

// ---- korvex::JObject and nimbra.net::Socket (placeholders) -------------------------
ScriptInstance* korvex_JObject_static_create(ClassClosure* self, String* className);
ScriptInstance* korvex_JObject_static_createArray(ClassClosure* self, ScriptInstance* element, int32_t length,
                                                  ScriptInstance* values);
ScriptInstance* korvex_JObject_static_toArray(ClassClosure* self, ScriptInstance* array);
String* korvex_JObject_static_constructorSignature(ClassClosure* self, String* className);
String* korvex_JObject_static_methodSignature(ClassClosure* self, ScriptInstance* object, String* name);
String* korvex_JObject_static_fieldSignature(ClassClosure* self, ScriptInstance* object, String* name);
void nimbra_net_Socket_init(MethodContext* context, SocketObject* self, String* name);
// Null is a normal answer here, for a socket whose init has not stored a name yet.
String* nimbra_net_Socket_get_inited(SocketObject* self);

// ---- korvex::Domain ----------------------------------------------------------------
void korvex_Domain_init(MethodContext* context, DomainObject* self, DomainObject* base);
// The answer can change during a run, because a nested loadBytes makes another domain the running
// one.
ScriptInstance* korvex_Domain_static_get_currentDomain(MethodContext* context, ClassClosure* self);
ScriptInstance* korvex_Domain_getClass(MethodContext* context, DomainObject* self, String* name);
TaggedValue korvex_Domain_loadBytes(MethodContext* context, DomainObject* self, ScriptInstance* bytes);
TaggedValue korvex_Domain_get_domainMemory(MethodContext* context, DomainObject* self);
void korvex_Domain_set_domainMemory(MethodContext* context, DomainObject* self, TaggedValue value);
// The memory of the running domain, for the engine's domain-memory
// instructions (context: the Collector).
DomainMemoryView hostDomainMemory(void* collector);

namespace host {
// The exit status of a command run through /bin/sh: its own status, 128 +
// the signal number when a signal ended it, -1 when it could not be run.
// Null: ArgumentError 1507.
int commandStatus(MethodContext* context, String* command);
} // namespace host

} // namespace korvex
