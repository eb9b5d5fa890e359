// The C++ handlers of the OpenGL window and the XM player bindings of the
// shell image, declared for the native tables (ImageTables.cpp). Each is
// listed in Natives.def beside this header. They forward to media/'s
// FModClass and GlClass; the receiver is the class object, which keeps no
// state of its own (the song table and the window are process-wide).
#pragma once

#include "loader/NativeThunk.h"

namespace korvex {

int32_t _vorn_extension____fmodclass_static__FMUSIC_ini(TaggedValue self);
int32_t _vorn_extension____fmodclass_static__FMUSIC_LoadSong(MethodContext* context, TaggedValue self, String* name);
int32_t _vorn_extension____fmodclass_static__FMUSIC_PlaySong(TaggedValue self, int32_t song);
int32_t _vorn_extension____fmodclass_static__FMUSIC_FreeSong(TaggedValue self, int32_t song);
int32_t _vorn_extension____fmodclass_static__FMUSIC_GetOrder(TaggedValue self, int32_t song);
int32_t _vorn_extension____fmodclass_static__FMUSIC_GetRow(TaggedValue self, int32_t song);
int32_t _vorn_extension____fmodclass_static__FMUSIC_GetTime(TaggedValue self, int32_t song);

int32_t _vorn_extension____glclass_static__createGLWindow(TaggedValue self, int32_t width, int32_t height, int32_t bits,
                                                          bool fullscreen);
void _vorn_extension____glclass_static__disposeGLWindow(TaggedValue self);
void _vorn_extension____glclass_static__glClear(TaggedValue self, uint32_t mask);
void _vorn_extension____glclass_static__glLoadIdentity(TaggedValue self);
void _vorn_extension____glclass_static__glBegin(TaggedValue self, uint32_t mode);
void _vorn_extension____glclass_static__glEnd(TaggedValue self);
void _vorn_extension____glclass_static__glTranslatef(TaggedValue self, double x, double y, double z);
void _vorn_extension____glclass_static__glRotatef(TaggedValue self, double angle, double x, double y, double z);
void _vorn_extension____glclass_static__glColor3f(TaggedValue self, double r, double g, double b);
void _vorn_extension____glclass_static__glVertex3f(TaggedValue self, double x, double y, double z);
void _vorn_extension____glclass_static__glRender(TaggedValue self);

} // namespace korvex
