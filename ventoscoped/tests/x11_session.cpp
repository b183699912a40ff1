// Kept apart from the tests: the X11 headers define macros (None, Status, ...) that clash with other code.
#include "x11_session.hpp"

#include <X11/Xlib.h>
#include <poll.h>

namespace x11_session {

// True means only that the event was sent, not that the window has closed.
bool send_close_request(const std::string& display, unsigned long window) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    // Format 32 makes the receiver read the data as the longs in `l`: the protocol atom first,
    // then the timestamp.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask, the server delivers the event to the client that created the window.
    const Status sent = XSendEvent(connection, window, False, NoEventMask, &event);
    XFlush(connection);
    XCloseDisplay(connection);
    return sent != 0;
}

SizingWindowManager::SizingWindowManager(const std::string& display, int width, int height) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) {
        return;
    }
    XSelectInput(connection, DefaultRootWindow(connection), SubstructureRedirectMask);
    // Waits until the server has processed the selection, so windows mapped after construction are
    // already redirected here.
    XSync(connection, False);
    display_ = connection;
    // Started last because run() reads display_; from here until the join, only that thread uses
    // the connection.
    thread_ = std::thread([this, width, height] { run(width, height); });
}

SizingWindowManager::~SizingWindowManager() {
    // The thread must end before the connection closes; an idle loop notices the flag within about
    // 50 ms.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (display_ != nullptr) {
        XCloseDisplay(static_cast<Display*>(display_));
    }
}

void SizingWindowManager::run(int width, int height) {
    auto* connection = static_cast<Display*>(display_);
    pollfd readable{.fd = ConnectionNumber(connection), .events = POLLIN, .revents = 0};
    while (!stop_) {
        // Events may already sit in Xlib's queue while the socket is silent, so poll only when
        // none are pending.
        if (XPending(connection) == 0) {
            (void)::poll(&readable, 1, 50);
            continue;
        }
        XEvent event;
        XNextEvent(connection, &event);
        if (event.type == MapRequest) {
            // A redirected map request is not carried out by the server, so the window is mapped
            // here, after resizing.
            XResizeWindow(connection, event.xmaprequest.window, width, height);
            XMapWindow(connection, event.xmaprequest.window);
        } else if (event.type == ConfigureRequest) {
            const XConfigureRequestEvent& request = event.xconfigurerequest;
            XWindowChanges changes{};
            changes.x = request.x;
            changes.y = request.y;
            changes.width = request.width;
            changes.height = request.height;
            XConfigureWindow(connection, request.window,
                             static_cast<unsigned>(request.value_mask) & (CWX | CWY | CWWidth | CWHeight),
                             &changes);
        }
        XFlush(connection);
    }
}

} // namespace x11_session
