/*
 * Runs one OpenGL window on X11 for scripts, with the work split over two threads that each have
 * their own X connection. The window thread creates the window and pumps its events, and the
 * script thread owns the GL context and does the drawing. They share one WindowState: the window
 * thread only records events there as atomic flags, and the script thread acts on them, closing in
 * drawable() and resizing in glRender(). createGLWindow() has to succeed before drawing calls have
 * an effect; until then, and after dispose(), they do nothing.
 */
#include "media/GlClass.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <thread>

namespace korvex {

namespace {

constexpr char kClassName[] = "KRXGlWin";
constexpr char kTitle[] = "KRX2-GL";

// A display mode switched to for full screen, restored on dispose and at
// process exit.
struct SavedMode {
    bool switched = false;
    SizeID size = 0;
    Rotation rotation = 0;
    short rate = 0;
};

struct WindowState {
    // Script-thread side.
    Display* display = nullptr; // the script thread's connection
    GLXContext context = nullptr;
    bool created = false;
    bool fullScreen = false;
    int width = 0;
    int height = 0;
    int bits = 0;
    int formatBits = 0; // the pixel-format description, filled once
    bool formatFilled = false;
    std::thread thread;

    // Shared with the window thread.
    std::atomic<unsigned long> window{0};
    std::atomic<unsigned long> visualId{0};
    std::atomic<bool> quit{false};
    std::atomic<bool> closeRequested{false};
    std::atomic<bool> mapped{false};
    std::atomic<bool> isActive{false};
    std::atomic<bool> resizePending{false};
    std::atomic<int> newWidth{0};
    std::atomic<int> newHeight{0};
    std::mutex readyLock;
    std::condition_variable readyCondition;
    // Guarded by readyLock. It means that the window thread has finished its attempt, not that the
    // attempt worked; a zero window id tells of failure.
    bool ready = false;
    SavedMode savedMode;
    std::mutex modeLock;

    // A window still open at process exit: end its thread cleanly.
    ~WindowState()
    {
        // Destroying a std::thread that is still joinable would terminate the process. The window
        // thread sees quit after its current poll, which lasts at most 20 ms.
        quit.store(true);
        if (thread.joinable())
            thread.join();
    }
};

WindowState& state()
{
    static WindowState instance;
    return instance;
}

int ignoreXError(Display*, XErrorEvent*)
{
    // A window closed under our feet must not end the process.
    return 0;
}

// Puts back the mode saved by switchMode() and does nothing when none was switched. It opens a
// connection of its own because at process exit it cannot count on another one being open.
void restoreMode()
{
    WindowState& s = state();
    std::lock_guard<std::mutex> guard(s.modeLock);
    if (!s.savedMode.switched)
        return;
    if (Display* d = XOpenDisplay(nullptr)) {
        Window root = DefaultRootWindow(d);
        if (XRRScreenConfiguration* config = XRRGetScreenInfo(d, root)) {
            XRRSetScreenConfigAndRate(d, config, root, s.savedMode.size, s.savedMode.rotation, s.savedMode.rate,
                                      CurrentTime);
            XRRFreeScreenConfigInfo(config);
        }
        XCloseDisplay(d);
    }
    s.savedMode.switched = false;
}

void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // XInitThreads() has to precede the other Xlib calls, so createGLWindow() runs this
        // function ahead of its first XOpenDisplay().
        XInitThreads();
        XSetErrorHandler(ignoreXError);
        // The caller has already constructed the state() instance, and exit handlers run in
        // reverse order of registration, so restoreMode() still finds that object alive.
        std::atexit(restoreMode);
    });
}

// Switches the screen to width x height; false leaves it as it was.
bool switchMode(Display* d, int width, int height)
{
    Window root = DefaultRootWindow(d);
    XRRScreenConfiguration* config = XRRGetScreenInfo(d, root);
    if (!config)
        return false;
    int count = 0;
    XRRScreenSize* sizes = XRRConfigSizes(config, &count);
    int match = -1;
    for (int i = 0; i < count; ++i)
        if (sizes[i].width == width && sizes[i].height == height)
            match = i;
    bool ok = false;
    if (match >= 0) {
        Rotation rotation = 0;
        SizeID current = XRRConfigCurrentConfiguration(config, &rotation);
        short rate = XRRConfigCurrentRate(config);
        // The current rotation is passed on unchanged. XRRSetScreenConfig() returns 0 for success.
        ok = XRRSetScreenConfig(d, config, root, static_cast<SizeID>(match), rotation, CurrentTime) == 0;
        if (ok) {
            WindowState& s = state();
            std::lock_guard<std::mutex> guard(s.modeLock);
            // Only the first switch is recorded. A second one before a restore would otherwise
            // save the switched mode as the one to return to.
            if (!s.savedMode.switched)
                s.savedMode = SavedMode{true, current, rotation, rate};
        }
    }
    XRRFreeScreenConfigInfo(config);
    return ok;
}

XVisualInfo* chooseVisual(Display* d, int bits)
{
    // Bits per colour channel: 32 or 24 gives 8, 16 or 15 gives 5, and anything lower gives 4. GLX
    // treats these sizes as minimums, so the visual found may have more.
    int channel = bits >= 24 ? 8 : (bits >= 15 ? 5 : 4);
    int attributes[] = {GLX_RGBA,       GLX_DOUBLEBUFFER,     GLX_RED_SIZE,   channel, GLX_GREEN_SIZE,
                        channel,        GLX_BLUE_SIZE,        channel,        GLX_DEPTH_SIZE, 16,
                        None};
    return glXChooseVisual(d, DefaultScreen(d), attributes);
}

// The flag is set under the lock so that the waiting thread cannot miss the notification between
// testing the flag and going to sleep.
void signalReady()
{
    WindowState& s = state();
    {
        std::lock_guard<std::mutex> guard(s.readyLock);
        s.ready = true;
    }
    s.readyCondition.notify_all();
}

// Creates the window, publishes its id, then pumps events until quit is set. Each outcome has to
// reach signalReady(), since createGLWindow() waits for it without a timeout. When no window could
// be made, the thread still loops until dispose() ends it.
void windowThread(int width, int height, int bits, bool fullScreen)
{
    WindowState& s = state();
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        signalReady();
        return;
    }
    XVisualInfo* visual = chooseVisual(d, bits);
    Window window = 0;
    Atom deleteMessage = XInternAtom(d, "WM_DELETE_WINDOW", False);
    if (visual && (!fullScreen || switchMode(d, width, height))) {
        Window root = RootWindow(d, visual->screen);
        XSetWindowAttributes attributes{};
        // The chosen visual may differ from the root window's. X then refuses to create the window
        // unless it gets a colormap for that visual and an explicit border pixel.
        attributes.colormap = XCreateColormap(d, root, visual->visual, AllocNone);
        attributes.event_mask = StructureNotifyMask | FocusChangeMask | VisibilityChangeMask;
        // An override-redirect window is left alone by the window manager, so it covers the screen
        // without a frame.
        attributes.override_redirect = fullScreen ? True : False;
        attributes.border_pixel = 0;
        window = XCreateWindow(d, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                               visual->depth, InputOutput, visual->visual,
                               CWColormap | CWEventMask | CWOverrideRedirect | CWBorderPixel, &attributes);
        if (window) {
            XStoreName(d, window, kTitle);
            XClassHint hint;
            hint.res_name = const_cast<char*>(kClassName);
            hint.res_class = const_cast<char*>(kClassName);
            XSetClassHint(d, window, &hint);
            XSizeHints size{};
            size.flags = PPosition | PSize;
            size.x = 0;
            size.y = 0;
            size.width = width;
            size.height = height;
            XSetWMNormalHints(d, window, &size);
            // With this protocol registered, the window manager sends a ClientMessage when the
            // user closes the window instead of cutting the connection.
            XSetWMProtocols(d, window, &deleteMessage, 1);
            if (fullScreen) {
                // An invisible cursor over the full-screen window.
                char empty[8] = {};
                Pixmap pixmap = XCreateBitmapFromData(d, window, empty, 8, 8);
                XColor black{};
                Cursor cursor = XCreatePixmapCursor(d, pixmap, pixmap, &black, &black, 0, 0);
                XDefineCursor(d, window, cursor);
                XFreePixmap(d, pixmap);
            }
            s.visualId.store(visual->visualid);
            // The server must have processed the creation before the id is published, because the
            // script thread uses the id over another connection, and requests on separate
            // connections have no order between them.
            XSync(d, False);
        }
    }
    if (visual)
        XFree(visual);
    s.window.store(window);
    signalReady();

    const int fd = ConnectionNumber(d);
    auto lastSaverReset = std::chrono::steady_clock::now();
    while (!s.quit.load()) {
        // Neither the screen saver nor display power saving starts while
        // the window is in front.
        auto now = std::chrono::steady_clock::now();
        if (window && s.isActive.load() && now - lastSaverReset > std::chrono::seconds(10)) {
            XResetScreenSaver(d);
            XFlush(d);
            lastSaverReset = now;
        }
        // The queue is emptied before polling because Xlib may already have read events from the
        // socket into memory, where poll() would not see them.
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            switch (event.type) {
            case ConfigureNotify:
                s.newWidth.store(event.xconfigure.width);
                s.newHeight.store(event.xconfigure.height);
                s.resizePending.store(true);
                break;
            case ClientMessage:
                // The request is only recorded. The GL context is current on the script thread, so
                // the teardown has to happen there.
                if (static_cast<Atom>(event.xclient.data.l[0]) == deleteMessage)
                    s.closeRequested.store(true);
                break;
            case MapNotify:
                s.mapped.store(true);
                s.isActive.store(true);
                break;
            case UnmapNotify:
                s.isActive.store(false);
                break;
            case FocusIn:
                s.isActive.store(true);
                break;
            case FocusOut:
                s.isActive.store(false);
                break;
            default:
                break;
            }
        }
        pollfd p{fd, POLLIN, 0};
        // The timeout bounds how long a set quit flag goes unnoticed when no events arrive.
        poll(&p, 1, 20);
    }
    XCloseDisplay(d);
}

void resizeView(int width, int height)
{
    // A zero height would make the aspect ratio below divide by zero. For 800 x 600 that ratio is
    // 1.333.
    if (height == 0)
        height = 1;
    ::glViewport(0, 0, width, height);
    ::glMatrixMode(GL_PROJECTION);
    ::glLoadIdentity();
    ::gluPerspective(45.0, static_cast<double>(width) / height, 0.1, 100.0);
    ::glMatrixMode(GL_MODELVIEW);
    ::glLoadIdentity();
}

// Tears down whatever part of the window exists, so it also serves as the cleanup for a
// createGLWindow() that failed midway. The order matters: the context is released before its
// window is destroyed, and the script thread's connection closes last because both steps use it.
void dispose()
{
    WindowState& s = state();
    s.created = false;
    if (s.fullScreen)
        restoreMode(); // the cursor goes with the window
    if (s.context) {
        glXMakeCurrent(s.display, None, nullptr);
        glXDestroyContext(s.display, s.context);
        s.context = nullptr;
    }
    // Taking the id and zeroing it in one step keeps the window from being destroyed twice.
    if (unsigned long window = s.window.exchange(0); window && s.display) {
        XDestroyWindow(s.display, window);
        XSync(s.display, False);
    }
    s.quit.store(true);
    if (s.thread.joinable())
        s.thread.join();
    if (s.display) {
        XCloseDisplay(s.display);
        s.display = nullptr;
    }
    // The flags are reset only after the join. A window thread still running could set them again,
    // and clearing quit earlier could leave it looping.
    s.quit.store(false);
    s.closeRequested.store(false);
    s.mapped.store(false);
    s.isActive.store(false);
    s.resizePending.store(false);
}

// A close request from the window thread takes effect here, on the script
// thread, before the next drawing call.
inline bool drawable()
{
    WindowState& s = state();
    if (s.created && s.closeRequested.load())
        dispose();
    return s.created;
}

} // namespace

int GlClass::createGLWindow(int width, int height, int bits, bool fullscreen)
{
    WindowState& s = state();
    // An earlier window, or the remains of a failed attempt, goes first. This happens even if the
    // new size is then refused.
    if (s.created || s.thread.joinable())
        dispose();
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767)
        return 0;
    s.width = width;
    s.height = height;
    s.bits = bits;
    s.fullScreen = fullscreen;
    initialiseOnce();
    // The first call fixes the depth for the whole process: after a first call with 32 bits, a
    // later one with 16 still passes 32 to the window thread.
    if (!s.formatFilled) {
        s.formatBits = bits;
        s.formatFilled = true;
    }
    s.display = XOpenDisplay(nullptr);
    if (!s.display)
        return 0;

    {
        std::lock_guard<std::mutex> guard(s.readyLock);
        s.ready = false;
    }
    s.thread = std::thread(windowThread, width, height, s.formatBits, fullscreen);
    {
        std::unique_lock<std::mutex> guard(s.readyLock);
        // The predicate covers both a spurious wakeup and a thread that signalled before this wait
        // began.
        s.readyCondition.wait(guard, [&] { return s.ready; });
    }
    unsigned long window = s.window.load();
    if (!window) {
        dispose();
        return 0;
    }

    // The visual is looked up again by id because the window thread's XVisualInfo belongs to its
    // own connection. The context needs the same visual as the window.
    XVisualInfo wanted{};
    wanted.visualid = s.visualId.load();
    int count = 0;
    XVisualInfo* visual = XGetVisualInfo(s.display, VisualIDMask, &wanted, &count);
    if (visual)
        s.context = glXCreateContext(s.display, visual, nullptr, True);
    if (visual)
        XFree(visual);
    if (!s.context || !glXMakeCurrent(s.display, window, s.context)) {
        dispose();
        return 0;
    }

    XMapRaised(s.display, window);
    XSync(s.display, False);
    // Setting the focus on a window that is not yet viewable is an X error, so the code waits for
    // the MapNotify seen by the window thread. The limit of two seconds keeps a window that is
    // never mapped from hanging the script.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!s.mapped.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    XSetInputFocus(s.display, window, RevertToParent, CurrentTime);
    XSync(s.display, False);

    resizeView(width, height);
    // The view was just set to the requested size, so resize events recorded while the window was
    // being set up are dropped.
    s.resizePending.store(false);
    ::glShadeModel(GL_SMOOTH);
    ::glClearColor(0.0f, 0.0f, 0.0f, 0.5f);
    ::glClearDepth(1.0);
    ::glEnable(GL_DEPTH_TEST);
    ::glDepthFunc(GL_LEQUAL);
    ::glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    s.created = true;
    return 1;
}

void GlClass::disposeGLWindow()
{
    WindowState& s = state();
    if (s.created || s.thread.joinable() || s.display)
        dispose();
}

// This and the drawing calls below pass through drawable() first, so a pending close disposes the
// window and the call is dropped instead of reaching GL without a context.
void GlClass::glClear(std::uint32_t mask)
{
    if (drawable())
        ::glClear(mask);
}

void GlClass::glLoadIdentity()
{
    if (drawable())
        ::glLoadIdentity();
}

void GlClass::glBegin(std::uint32_t mode)
{
    if (drawable())
        ::glBegin(mode);
}

void GlClass::glEnd()
{
    if (drawable())
        ::glEnd();
}

void GlClass::glTranslatef(double x, double y, double z)
{
    if (drawable())
        ::glTranslatef(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

void GlClass::glRotatef(double angle, double x, double y, double z)
{
    if (drawable())
        ::glRotatef(static_cast<float>(angle), static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

void GlClass::glColor3f(double r, double g, double b)
{
    if (drawable())
        ::glColor3f(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b));
}

void GlClass::glVertex3f(double x, double y, double z)
{
    if (drawable())
        ::glVertex3f(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
}

void GlClass::glRender()
{
    WindowState& s = state();
    if (!drawable())
        return;
    glXSwapBuffers(s.display, s.window.load());
    // The flag is taken before the sizes are read. The window thread stores the sizes first and
    // the flag last, so a resize arriving in between sets the flag again and is picked up by the
    // next frame.
    if (s.resizePending.exchange(false)) {
        s.width = s.newWidth.load();
        s.height = s.newHeight.load();
        resizeView(s.width, s.height);
    }
}

bool GlClass::created()
{
    return drawable();
}

// Unlike created(), this does not act on a pending close request; it only reads the flags.
bool GlClass::active()
{
    return state().created && state().isActive.load();
}

unsigned long GlClass::windowId()
{
    return state().created ? state().window.load() : 0;
}

int GlClass::pixelFormatBits()
{
    return state().formatBits;
}

// Reads a rectangle of the window back through X as three bytes per pixel in red, green, blue
// order, row by row from the top. The result is empty when there is no window, the size is not
// positive or the image cannot be fetched.
std::vector<std::uint8_t> GlClass::readWindow(int x, int y, int width, int height)
{
    WindowState& s = state();
    std::vector<std::uint8_t> pixels;
    if (!drawable() || width <= 0 || height <= 0)
        return pixels;
    ::glFinish();
    // Rendering and X requests issued so far have to be finished before the server copies the
    // pixels.
    XSync(s.display, False);
    XImage* image = XGetImage(s.display, s.window.load(), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return pixels;
    // Scales one channel to 0..255 whatever its width. With mask 0xF800 the shift is 11 and max is
    // 31, so a channel value of 16 becomes 16 * 255 / 31 = 131. The zero mask is handled first
    // because the shift loop would find no set bit to stop at.
    auto channel = [](unsigned long pixel, unsigned long mask) {
        if (mask == 0)
            return 0;
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        unsigned long value = (pixel & mask) >> shift;
        unsigned long max = mask >> shift;
        return static_cast<int>(value * 255 / max);
    };
    pixels.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
            unsigned long pixel = XGetPixel(image, column, row);
            pixels.push_back(static_cast<std::uint8_t>(channel(pixel, image->red_mask)));
            pixels.push_back(static_cast<std::uint8_t>(channel(pixel, image->green_mask)));
            pixels.push_back(static_cast<std::uint8_t>(channel(pixel, image->blue_mask)));
        }
    }
    XDestroyImage(image);
    return pixels;
}

} // namespace korvex
