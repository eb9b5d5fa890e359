// The OpenGL window under a private Xvfb server with Mesa: creation,
// title and class, the example's first frame read back pixel by pixel,
// resize, close from the window manager's side, full screen, and running
// without a display. Skips when Xvfb is not installed.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

#include "media/GlClass.h"
#include "tests/support/Process.h"

namespace korvex::test {
namespace {

// If this path does not exist, XvfbServer never gets a display and SetUp skips every test of the
// suite.
constexpr char kXvfb[] = "/usr/bin/Xvfb";
// Used both for the screen the server is started with and for the full-screen test, so the mode
// requested there is the size the screen already has.
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

// Owns one Xvfb process and the tests' own connection to it. After construction display() is
// either an open connection or null, and null is the only sign of failure; name() is meaningful
// only when display() is not null.
class XvfbServer {
public:
    XvfbServer()
    {
        if (!std::filesystem::exists(kXvfb))
            return;
        // The process id spreads the starting number over 40 to 239, so test programs running side
        // by side seldom try the same one. Numbers up to 399 are tried until a server answers.
        for (int n = 40 + getpid() % 200; n < 400 && !display_; ++n) {
            // A socket or a lock file marks the number as taken, even one left behind by a dead
            // server, so it is passed over rather than reused.
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            name_ = ":" + std::to_string(n);
            server_ = std::make_unique<RunningProcess>(std::vector<std::string>{
                kXvfb, name_, "-screen", "0",
                std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", "-nolisten", "tcp",
                "+extension", "GLX", "+extension", "RANDR"});
            // The server needs time before it accepts connections, so opening is retried for about
            // 5 seconds (250 tries, 20 ms apart). The first success ends this loop and the outer
            // one, leaving name_ at the number that worked.
            for (int wait = 0; wait < 250 && !display_; ++wait) {
                display_ = XOpenDisplay(name_.c_str());
                if (!display_)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // This server never answered, so it is stopped and released before the next number is
            // tried.
            if (!display_) {
                server_->sendSignal(SIGTERM);
                server_->wait(10);
                server_.reset();
            }
        }
    }
    ~XvfbServer()
    {
        // The connection must go before the server does: Xlib ends the whole process when it finds
        // its connection broken.
        if (display_)
            XCloseDisplay(display_);
        if (server_) {
            server_->sendSignal(SIGTERM);
            server_->wait(10);
        }
    }
    Display* display() const { return display_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::unique_ptr<RunningProcess> server_;
    Display* display_ = nullptr;
};

// Shared by the whole suite, so Xvfb is started once and not for each test. It exists from
// SetUpTestSuite to TearDownTestSuite.
XvfbServer* server = nullptr;

class GlWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!server)
            server = new XvfbServer();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        // Skipping returns from SetUp here, before DISPLAY is touched. Otherwise DISPLAY is set
        // again for each test, because one test removes and then changes it.
        if (!server->display())
            GTEST_SKIP() << "Xvfb is not available";
        ::setenv("DISPLAY", server->name().c_str(), 1);
    }
    // Runs after each test, including skipped ones and those that never opened a window or already
    // disposed of it, so disposing has to be harmless with no window open.
    void TearDown() override { GlClass::disposeGLWindow(); }

    Display* x() const { return server->display(); }
    bool windowExists(unsigned long window) const
    {
        XWindowAttributes attributes;
        XSync(x(), False);
        return XGetWindowAttributes(x(), window, &attributes) != 0;
    }
    // Polls for about 2 seconds (200 tries, 10 ms apart) plus the time the predicate itself takes.
    // The predicate is tried before the first sleep and may have side effects: callers render a
    // frame in it to make progress.
    template <typename Predicate>
    static bool waitFor(Predicate predicate)
    {
        for (int i = 0; i < 200; ++i) {
            if (predicate())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// The first frame of the example program: the pyramid and the cube, not yet
// rotated.
void drawExampleFrame()
{
    GlClass::glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    GlClass::glLoadIdentity();
    GlClass::glTranslatef(-1.5, 0, -6);
    GlClass::glRotatef(0, 0, 1, 0);
    GlClass::glBegin(GL_TRIANGLES);
    const double pyramid[4][3][3] = {
        {{0, 1, 0}, {-1, -1, 1}, {1, -1, 1}},
        {{0, 1, 0}, {1, -1, 1}, {1, -1, -1}},
        {{0, 1, 0}, {1, -1, -1}, {-1, -1, -1}},
        {{0, 1, 0}, {-1, -1, -1}, {-1, -1, 1}},
    };
    // Neighbouring faces give their shared corner the same colour. Corner (1,-1,1) is face 0, v 2,
    // index 1 + (0+2-1)%2 = 2, blue; it is also face 1, v 1, index 1 + (1+1-1)%2 = 2, blue again.
    const double corner[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int face = 0; face < 4; ++face) {
        for (int v = 0; v < 3; ++v) {
            // Apex red; base corners alternate green and blue.
            const double* c = v == 0 ? corner[0] : corner[1 + (face + v - 1) % 2];
            GlClass::glColor3f(c[0], c[1], c[2]);
            GlClass::glVertex3f(pyramid[face][v][0], pyramid[face][v][1], pyramid[face][v][2]);
        }
    }
    GlClass::glEnd();

    // Drops the pyramid's translation; without it the cube would be placed relative to the
    // pyramid.
    GlClass::glLoadIdentity();
    GlClass::glTranslatef(1.5, 0, -7);
    GlClass::glRotatef(0, 1, 1, 1);
    GlClass::glBegin(GL_QUADS);
    // One colour for all four corners makes each face flat, so the pixel tests can expect a pure
    // colour anywhere on it.
    struct Face {
        double color[3];
        double v[4][3];
    };
    const Face cube[6] = {
        {{0, 1, 0}, {{1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}}},        // top
        {{1, 0.5, 0}, {{1, -1, 1}, {-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}}},  // bottom
        {{1, 0, 0}, {{1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {1, -1, 1}}},        // front
        {{1, 1, 0}, {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}}},    // back
        {{0, 0, 1}, {{-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}}},    // left
        {{1, 0, 1}, {{1, 1, -1}, {1, 1, 1}, {1, -1, 1}, {1, -1, -1}}},        // right
    };
    for (const Face& f : cube) {
        GlClass::glColor3f(f.color[0], f.color[1], f.color[2]);
        for (const auto& v : f.v)
            GlClass::glVertex3f(v[0], v[1], v[2]);
    }
    GlClass::glEnd();
    GlClass::glRender();
}

struct Rgb {
    int r, g, b;
};

// Reads one pixel, with y counted from the top. When the read does not give exactly three
// channels, each is -1, which no real colour has: the background check then sums to -3 and fails
// instead of passing as black.
Rgb pixelAt(int x, int y)
{
    auto p = GlClass::readWindow(x, y, 1, 1);
    if (p.size() != 3)
        return {-1, -1, -1};
    return {p[0], p[1], p[2]};
}

TEST_F(GlWindowTest, WithoutADisplayCreationFails)
{
    ::unsetenv("DISPLAY");
    EXPECT_EQ(GlClass::createGLWindow(600, 600, 16, false), 0);
    EXPECT_FALSE(GlClass::created());
    EXPECT_EQ(GlClass::windowId(), 0u);
    ::setenv("DISPLAY", "unix:9999", 1);
    // No server of this suite can have this number, since the fixture stops at 399. This covers a
    // display that is named but cannot be reached, as opposed to none being named.
    EXPECT_EQ(GlClass::createGLWindow(600, 600, 16, false), 0);
}

TEST_F(GlWindowTest, OpensATitledWindowAtTheTopLeft)
{
    ASSERT_EQ(GlClass::createGLWindow(600, 600, 16, false), 1);
    unsigned long window = GlClass::windowId();
    ASSERT_NE(window, 0u);
    char* name = nullptr;
    ASSERT_TRUE(XFetchName(x(), window, &name));
    EXPECT_STREQ(name, "KRX2-GL");
    XFree(name);
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(x(), window, &hint));
    EXPECT_STREQ(hint.res_class, "KRXGlWin");
    XFree(hint.res_name);
    XFree(hint.res_class);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x(), window, &attributes));
    EXPECT_EQ(attributes.width, 600);
    EXPECT_EQ(attributes.height, 600);
    EXPECT_EQ(attributes.map_state, IsViewable);
    int rootX = -1, rootY = -1;
    Window child;
    // Window attributes give a position relative to the parent, so the window's origin is
    // translated to root coordinates instead. The results start at -1 so that an unfilled one
    // cannot pass for 0.
    XTranslateCoordinates(x(), window, DefaultRootWindow(x()), 0, 0, &rootX, &rootY, &child);
    EXPECT_EQ(rootX, 0);
    EXPECT_EQ(rootY, 0);
    EXPECT_TRUE(GlClass::active());

    GlClass::disposeGLWindow();
    EXPECT_FALSE(GlClass::created());
    EXPECT_FALSE(windowExists(window));
}

TEST_F(GlWindowTest, DrawsTheExampleFirstFrame)
{
    ASSERT_EQ(GlClass::createGLWindow(600, 600, 16, false), 1);
    drawExampleFrame();
    // Background: the clear colour.
    for (auto [px, py] : {std::pair{5, 5}, {595, 595}, {300, 300}, {300, 50}}) {
        // The point 300,300 lies in the gap between the two solids, and 300,50 above both.
        Rgb c = pixelAt(px, py);
        EXPECT_EQ(c.r + c.g + c.b, 0) << px << "," << py;
    }
    // The cube's front face, seen straight on: flat red.
    for (auto [px, py] : {std::pair{481, 300}, {430, 270}, {520, 330}}) {
        // With a 45-degree view, which these points fit, the scale is 2.414. The face centre at x
        // 1.5, depth 6 lands at 300 + 300 * 1.5 * 2.414 / 6, about 481.
        Rgb c = pixelAt(px, py);
        EXPECT_GT(c.r, 240) << px << "," << py;
        EXPECT_LT(c.g + c.b, 15) << px << "," << py;
    }
    // Its left face shows as a blue strip between the front and back edges.
    Rgb left = pixelAt(352, 300);
    // By the same scale the left face, at x 0.5, runs from about column 345 at depth 8 to 360 at
    // depth 6, so column 352 is near its middle.
    EXPECT_GT(left.b, 240);
    EXPECT_LT(left.r + left.g, 15);
    // The pyramid's front face halfway up: half the red apex, a quarter
    // each of the green and blue corners.
    Rgb mix = pixelAt(102, 300);
    EXPECT_NEAR(mix.r, 128, 20);
    EXPECT_NEAR(mix.g, 64, 20);
    EXPECT_NEAR(mix.b, 64, 20);
    // Near the apex (rows count from the top) it is almost pure red.
    Rgb apex = pixelAt(102, 205);
    EXPECT_GT(apex.r, 200);
    EXPECT_GT(apex.r, 4 * (apex.g + apex.b));
}

TEST_F(GlWindowTest, ASecondWindowReplacesTheFirstAndKeepsTheFirstDepth)
{
    ASSERT_EQ(GlClass::createGLWindow(200, 150, 16, false), 1);
    ASSERT_EQ(GlClass::createGLWindow(320, 240, 24, false), 1);
    // (A new window may reuse the old one's id, so count the windows.)
    Window root, parent;
    Window* children = nullptr;
    unsigned count = 0;
    XSync(x(), False);
    ASSERT_TRUE(XQueryTree(x(), DefaultRootWindow(x()), &root, &parent, &children, &count));
    int ours = 0;
    for (unsigned i = 0; i < count; ++i) {
        char* name = nullptr;
        // Windows without a name are passed over; the name is only compared and freed when one was
        // returned.
        if (XFetchName(x(), children[i], &name) && name) {
            ours += std::string(name) == "KRX2-GL";
            XFree(name);
        }
    }
    XFree(children);
    EXPECT_EQ(ours, 1);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x(), GlClass::windowId(), &attributes));
    EXPECT_EQ(attributes.width, 320);
    // The second call asked for 24 bits, yet the depth of the first window stays in force while
    // the new size is taken.
    EXPECT_EQ(GlClass::pixelFormatBits(), 16);
    GLint viewport[4] = {};
    // Called directly rather than through GlClass, so it relies on createGLWindow having left its
    // context current on this thread.
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 320);
    EXPECT_EQ(viewport[3], 240);
}

TEST_F(GlWindowTest, ResizesReachTheViewportAtTheNextFrame)
{
    ASSERT_EQ(GlClass::createGLWindow(300, 300, 16, false), 1);
    XResizeWindow(x(), GlClass::windowId(), 400, 250);
    XSync(x(), False);
    // The resize comes from another client and may arrive late, so each try renders a frame, which
    // is what brings the viewport up to date.
    EXPECT_TRUE(waitFor([] {
        GlClass::glRender();
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        return viewport[2] == 400 && viewport[3] == 250;
    }));
}

TEST_F(GlWindowTest, ClosingTheWindowDisposesItAndLaterDrawingDoesNothing)
{
    ASSERT_EQ(GlClass::createGLWindow(300, 300, 16, false), 1);
    unsigned long window = GlClass::windowId();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, the same way a window manager asks for a close.
    XSendEvent(x(), window, False, NoEventMask, &event);
    XSync(x(), False);
    EXPECT_TRUE(waitFor([] {
        GlClass::glRender();
        return !GlClass::created();
    }));
    EXPECT_FALSE(windowExists(window));
    // The whole frame is drawn with no window open, to show that each of these calls tolerates it.
    drawExampleFrame();
    EXPECT_TRUE(GlClass::readWindow(0, 0, 1, 1).empty());
    EXPECT_EQ(GlClass::windowId(), 0u);
    // And a new window can be made afterwards.
    EXPECT_EQ(GlClass::createGLWindow(100, 100, 16, false), 1);
}

TEST_F(GlWindowTest, FullScreenNeedsAModeTheDisplayOffers)
{
    // A size that is not an offered mode has to be refused without leaving a window behind.
    EXPECT_EQ(GlClass::createGLWindow(123, 77, 16, true), 0);
    EXPECT_FALSE(GlClass::created());
    EXPECT_EQ(DisplayWidth(x(), DefaultScreen(x())), kScreenWidth);
    EXPECT_EQ(DisplayHeight(x(), DefaultScreen(x())), kScreenHeight);

    ASSERT_EQ(GlClass::createGLWindow(kScreenWidth, kScreenHeight, 16, true), 1);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(x(), GlClass::windowId(), &attributes));
    EXPECT_TRUE(attributes.override_redirect);
    EXPECT_EQ(attributes.width, kScreenWidth);
    drawExampleFrame();
    // Scales the cube column of the 600-pixel test to this width: 1024 * 481 / 600 = 820 in whole
    // numbers. The multiplication must come first, as 481 / 600 alone would be 0. The wider screen
    // moves the cube, but its front face still covers this column.
    EXPECT_GT(pixelAt(kScreenWidth * 481 / 600, kScreenHeight / 2).r, 200);
    GlClass::disposeGLWindow();
    EXPECT_EQ(DisplayWidth(x(), DefaultScreen(x())), kScreenWidth);
}

} // namespace
} // namespace korvex::test
