/*
 * Connects script calls to the song player and the OpenGL window by passing each one to a static
 * function of FModClass or GlClass. The receiver is ignored, because songs are named by an integer
 * argument and the window is shared by the whole process. Arguments and results pass through
 * unchanged, except for the song name, which is checked for null and converted to UTF-8 first.
 */
#include "images/bindings/media/Natives.h"

#include "media/FModClass.h"
#include "media/GlClass.h"

#include <string>

namespace korvex {

namespace {

constexpr int kErrorNullArgument = 1507;

} // namespace

int32_t _vorn_extension____fmodclass_static__FMUSIC_ini(TaggedValue) {
    return FModClass::FMUSIC_ini();
}

int32_t _vorn_extension____fmodclass_static__FMUSIC_LoadSong(MethodContext* context, TaggedValue, String* name) {
    // The raise must leave this function, since the name is dereferenced right after it.
    if (!name) context->method()->unit()->runtime().errorSink()->raise(ErrorClass::ArgumentError, kErrorNullArgument);
    // Nothing below raises, so the name's buffer may live here.
    return FModClass::FMUSIC_LoadSong(name->toUtf8String());
}

// The song number goes on as the script gave it, here and in the calls below, so judging whether
// it names a loaded song is left to FModClass.
int32_t _vorn_extension____fmodclass_static__FMUSIC_PlaySong(TaggedValue, int32_t song) {
    return FModClass::FMUSIC_PlaySong(song);
}

int32_t _vorn_extension____fmodclass_static__FMUSIC_FreeSong(TaggedValue, int32_t song) {
    return FModClass::FMUSIC_FreeSong(song);
}

int32_t _vorn_extension____fmodclass_static__FMUSIC_GetOrder(TaggedValue, int32_t song) {
    return FModClass::FMUSIC_GetOrder(song);
}

int32_t _vorn_extension____fmodclass_static__FMUSIC_GetRow(TaggedValue, int32_t song) {
    return FModClass::FMUSIC_GetRow(song);
}

int32_t _vorn_extension____fmodclass_static__FMUSIC_GetTime(TaggedValue, int32_t song) {
    return FModClass::FMUSIC_GetTime(song);
}

// The result is handed back as it comes. No MethodContext is taken, so nothing is raised on this
// side and a script has to look at the returned number.
int32_t _vorn_extension____glclass_static__createGLWindow(TaggedValue, int32_t width, int32_t height, int32_t bits,
                                                          bool fullscreen) {
    return GlClass::createGLWindow(width, height, bits, fullscreen);
}

// Takes no handle, as there is one window for the process.
void _vorn_extension____glclass_static__disposeGLWindow(TaggedValue) {
    GlClass::disposeGLWindow();
}

void _vorn_extension____glclass_static__glClear(TaggedValue, uint32_t mask) {
    GlClass::glClear(mask);
}

void _vorn_extension____glclass_static__glLoadIdentity(TaggedValue) {
    GlClass::glLoadIdentity();
}

void _vorn_extension____glclass_static__glBegin(TaggedValue, uint32_t mode) {
    GlClass::glBegin(mode);
}

void _vorn_extension____glclass_static__glEnd(TaggedValue) {
    GlClass::glEnd();
}

// Script numbers are doubles and are passed on as such, despite the f in the name, which in OpenGL
// marks float arguments.
void _vorn_extension____glclass_static__glTranslatef(TaggedValue, double x, double y, double z) {
    GlClass::glTranslatef(x, y, z);
}

void _vorn_extension____glclass_static__glRotatef(TaggedValue, double angle, double x, double y, double z) {
    GlClass::glRotatef(angle, x, y, z);
}

void _vorn_extension____glclass_static__glColor3f(TaggedValue, double r, double g, double b) {
    GlClass::glColor3f(r, g, b);
}

void _vorn_extension____glclass_static__glVertex3f(TaggedValue, double x, double y, double z) {
    GlClass::glVertex3f(x, y, z);
}

void _vorn_extension____glclass_static__glRender(TaggedValue) {
    GlClass::glRender();
}

} // namespace korvex
