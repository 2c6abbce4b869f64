#include "XWindowFinder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

std::string TitleOf(Display* display, Window window) {
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) !=
            Success || !data) {
        return {};
    }
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

Window Find(Display* display, Window window, const std::string& title) {
    XWindowAttributes attributes;
    if (TitleOf(display, window) == title && XGetWindowAttributes(display, window, &attributes) &&
        attributes.map_state == IsViewable) {
        return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) found = Find(display, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

}  // namespace

bool FindWindowOrigin(const std::string& title, int& x, int& y) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    const Window window = Find(display, root, title);
    Window child = 0;
    const bool found = window && XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    XCloseDisplay(display);
    return found;
}

bool CloseWindowByTitle(const std::string& title) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Window window = Find(display, DefaultRootWindow(display), title);
    if (window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window != 0;
}
