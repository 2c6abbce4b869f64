/*
 * Answers the display tests' questions about other programs' windows, opening a separate Xlib
 * connection for each query and closing it afterwards. A window is found by its UTF-8 _NET_WM_NAME
 * in a depth-first walk of the tree below the root. When a window manager that names its check
 * window runs, stacking order and the active window come from the root's _NET_CLIENT_LIST_STACKING
 * and _NET_ACTIVE_WINDOW lists. Without one, they come from the order of the root's children and
 * from the input focus. Minimise and activate requests go to the root as client messages, the way
 * a task bar sends them.
 */
#include "XWindowFinder.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <vector>

namespace {

// Reads up to 1024 32-bit units of _NET_WM_NAME as UTF8_STRING. A window without that property, or
// with it in another type, gives an empty title, so only windows with such a name can match.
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
    // The count is in bytes here because UTF8_STRING is stored in format 8.
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

// The window of that title; a hidden one too unless `viewable`.
Window Find(Display* display, Window window, const std::string& title, bool viewable = true) {
    // A match needs the title and readable attributes. When viewable is set, a hidden match is
    // passed over and the walk goes on into its children and beyond, so a later viewable window
    // with the same title can still be found. The result is 0 when nothing matches.
    XWindowAttributes attributes;
    if (TitleOf(display, window) == title && XGetWindowAttributes(display, window, &attributes) &&
        (!viewable || attributes.map_state == IsViewable)) {
        return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    // The walk stops at the first child subtree that yields a match, and the children array is
    // freed either way.
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) found = Find(display, children[i], title, viewable);
        if (children) XFree(children);
    }
    return found;
}

// Copies the children into a vector so that the Xlib array can be freed at once; the vector is
// empty when the query fails.
std::vector<Window> ChildrenOf(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> list;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        list.assign(children, children + count);
        if (children) XFree(children);
    }
    return list;
}

// Returns 0 when the query fails, which ends the upward walks in TopLevelOf and IsActive.
Window ParentOf(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    if (children) XFree(children);
    return parent;
}

// The root's child that holds the window: the window itself, or a window manager's frame.
Window TopLevelOf(Display* display, Window window) {
    // Climbs one parent at a time until the parent is the root. A client reparented into a
    // manager's frame gives the frame, a direct child of the root gives itself, and a failed query
    // gives 0.
    const Window root = DefaultRootWindow(display);
    for (Window parent = ParentOf(display, window); window && parent != root; parent = ParentOf(display, window))
        window = parent;
    return window;
}

// The windows the window's property of that name lists; empty without it.
std::vector<Window> WindowList(Display* display, Window window, const char* property) {
    // Only a WINDOW property in 32-bit format is read, up to 4096 entries; Xlib hands format-32
    // data as longs, which is why it is read as unsigned long.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Window> list;
    if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 4096, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data) {
        if (type == XA_WINDOW && format == 32) {
            const auto* windows = reinterpret_cast<const unsigned long*>(data);
            list.assign(windows, windows + count);
        }
        XFree(data);
    }
    return list;
}

std::vector<Window> RootList(Display* display, const char* property) {
    return WindowList(display, DefaultRootWindow(display), property);
}

// The manager's own window, named both on the root and on itself, as the managers that
// follow the desktop conventions do; 0 without one.
Window ManagerWindow(Display* display) {
    // The root must name exactly one window, and that window must name itself in the same
    // property. A root property pointing at a window without it gives 0.
    const std::vector<Window> named = RootList(display, "_NET_SUPPORTING_WM_CHECK");
    if (named.size() != 1) return 0;
    return WindowList(display, named[0], "_NET_SUPPORTING_WM_CHECK") == named ? named[0] : 0;
}

// Builds a 32-bit client message about the window and sends it to the root with the substructure
// masks, as requests to a window manager are sent. XSync makes sure the message has left before
// the caller closes the display.
void SendToRoot(Display* display, Window window, const char* message, long first, long second = 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
}

// When no display can be opened, the result is false and use is never called.
template <class F>
bool WithDisplay(F use) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const bool result = use(display);
    XCloseDisplay(display);
    return result;
}

}  // namespace

bool WindowManagerRuns() {
    return WithDisplay([](Display* display) { return ManagerWindow(display) != 0; });
}

bool StacksAbove(const std::string& upper, const std::string& lower) {
    return WithDisplay([&](Display* display) {
        const Window root = DefaultRootWindow(display);
        // Both windows must be viewable, and a missing one answers false.
        const Window top = Find(display, root, upper), bottom = Find(display, root, lower);
        if (!top || !bottom) return false;
        if (ManagerWindow(display)) {
            // The manager's list runs bottom to top and holds client windows, which is what Find
            // returns, so a later position means higher.
            const std::vector<Window> order = RootList(display, "_NET_CLIENT_LIST_STACKING");
            const auto at = [&](Window window) { return std::find(order.begin(), order.end(), window); };
            return at(top) != order.end() && at(bottom) != order.end() && at(top) > at(bottom);
        }
        // The root's children come bottom to top.
        const std::vector<Window> order = ChildrenOf(display, root);
        // Each window is ranked by the root child that holds it. For example, with the root's
        // children [A, F, B] and the upper window inside frame F, it ranks 1.
        const auto at = [&](Window window) {
            return std::find(order.begin(), order.end(), TopLevelOf(display, window)) - order.begin();
        };
        return at(top) > at(bottom);
    });
}

bool IsTransientFor(const std::string& box, const std::string& owner) {
    return WithDisplay([&](Display* display) {
        const Window root = DefaultRootWindow(display);
        // The owner is searched with viewable off, so it may be unmapped; the box itself must be
        // viewable.
        const Window child = Find(display, root, box), parent = Find(display, root, owner, false);
        Window named = 0;
        return child && parent && XGetTransientForHint(display, child, &named) && named == parent;
    });
}

bool IsActive(const std::string& title) {
    return WithDisplay([&](Display* display) {
        const Window window = Find(display, DefaultRootWindow(display), title);
        // With a manager, its active-window list must hold exactly this window, and the focus
        // check below must still pass.
        if (ManagerWindow(display) && RootList(display, "_NET_ACTIVE_WINDOW") != std::vector<Window>{window})
            return false;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        // Walks from the focus window up through its ancestors, so focus on a child widget counts.
        // The values None and PointerRoot end the walk, as does a failed parent query.
        for (; window && focus > PointerRoot; focus = ParentOf(display, focus)) {
            if (focus == window) return true;
        }
        return false;
    });
}

bool AskToMinimize(const std::string& title) {
    return WithDisplay([&](Display* display) {
        const Window window = Find(display, DefaultRootWindow(display), title, false);
        // WM_CHANGE_STATE with IconicState is the ICCCM request to iconify; the window is found
        // whether it is shown or hidden.
        if (window) SendToRoot(display, window, "WM_CHANGE_STATE", IconicState);
        return window != 0;
    });
}

bool AskToActivate(const std::string& title) {
    return WithDisplay([&](Display* display) {
        // The window is searched shown or hidden, so that a minimised window can be restored.
        const Window window = Find(display, DefaultRootWindow(display), title, false);
        // From a pager or task bar, which the manager obeys as the person's own request.
        if (window) SendToRoot(display, window, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
        return window != 0;
    });
}

bool RaiseAndFocus(const std::string& title) {
    return WithDisplay([&](Display* display) {
        const Window window = Find(display, DefaultRootWindow(display), title);
        if (!window) return false;
        // The raise and the focus are asked of the server directly rather than through the
        // manager, and XSync sends both before the display closes.
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
        XSync(display, False);
        return true;
    });
}

bool FindWindowOrigin(const std::string& title, int& x, int& y) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const Window root = DefaultRootWindow(display);
    const Window window = Find(display, root, title);
    Window child = 0;
    // Translating the window's own 0,0 into root coordinates gives its screen position even inside
    // a frame; x and y stay untouched when no window is found.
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
        // WM_DELETE_WINDOW goes as a WM_PROTOCOLS message straight to the window with no event
        // mask, which delivers it to the client that created the window.
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window != 0;
}
