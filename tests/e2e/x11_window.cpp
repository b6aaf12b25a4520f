// Kept apart from the tests: Xlib's macros (None, Status, Bool) clash with GoogleTest.
#include "e2e/x11_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace parvello::e2e {

bool close_window_of(pid_t pid) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  const Atom net_pid = XInternAtom(d, "_NET_WM_PID", True);
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  bool sent = false;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (net_pid != None && XQueryTree(d, root, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n && !sent; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* value = nullptr;
      if (XGetWindowProperty(d, children[i], net_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &value) == Success &&
          value != nullptr) {
        XWindowAttributes attrs{};
        if (items == 1 && *reinterpret_cast<unsigned long*>(value) == static_cast<unsigned long>(pid) &&
            XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable) {
          XEvent ev{};
          ev.xclient.type = ClientMessage;
          ev.xclient.window = children[i];
          ev.xclient.message_type = protocols;
          ev.xclient.format = 32;
          ev.xclient.data.l[0] = static_cast<long>(del);
          ev.xclient.data.l[1] = CurrentTime;
          sent = XSendEvent(d, children[i], False, NoEventMask, &ev) != 0;
        }
        XFree(value);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}

}  // namespace parvello::e2e
