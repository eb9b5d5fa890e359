// The OpenGL window scripts draw into (the natives behind `createGLWindow`,
// `disposeGLWindow`, the GL calls and `glRender`), with plain C++ values.
//
// One window per process. It lives on its own window thread, which owns
// one X display connection, creates the window and runs its event loop
// (close requests, resizes, focus). The script thread has its own display
// connection; the GLX context is created on it and stays current on the
// script thread, so all drawing runs there. The two threads meet through
// the ready signal while the window is created and, afterwards, only
// through polled flags: the window thread never destroys anything, it asks
// the script thread, which disposes of the window at its next GL call.
// Size changes reported by the window thread are applied to the viewport
// by the script thread at its next `glRender`.
#pragma once

#include <cstdint>
#include <vector>

namespace korvex {

class GlClass {
public:
    // 1 on success, 0 on any failure (no display, no suitable visual, a
    // full-screen mode switch that fails); a failure leaves nothing behind.
    static int createGLWindow(int width, int height, int bits, bool fullscreen);
    static void disposeGLWindow();

    // The drawing calls act on the context current on the calling thread;
    // without a window they have no effect.
    static void glClear(std::uint32_t mask);
    static void glLoadIdentity();
    static void glBegin(std::uint32_t mode);
    static void glEnd();
    static void glTranslatef(double x, double y, double z);
    static void glRotatef(double angle, double x, double y, double z);
    static void glColor3f(double r, double g, double b);
    static void glVertex3f(double x, double y, double z);
    // Presents the back buffer; also where a pending close or resize from
    // the window thread takes effect.
    static void glRender();

    // For tests and tools.
    static bool created();
    static bool active();
    static unsigned long windowId();   // the X window, 0 without one
    static int pixelFormatBits();      // colour depth fixed by the first call
    // Reads what the window shows (RGB, rows from the top-left corner, as
    // a screenshot would); empty without a window.
    static std::vector<std::uint8_t> readWindow(int x, int y, int width, int height);
};

} // namespace korvex
