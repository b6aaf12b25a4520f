// Kept apart from the tests: Xlib's macros (None, Status, Bool) clash with GoogleTest.
#include "e2e/x11_window.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cairo.h>

#include <cstdint>
#include <vector>

namespace parvello::e2e {
namespace {

// A window can go between listing it and asking for its properties (a dialog closing, a
// program ending); Xlib's default handler would end the test process for that. Here an X
// error only makes its call fail, which every caller checks.
int ignore_vanished_window(Display*, XErrorEvent*) { return 0; }

// The display, with X errors answered by the failing call.
Display* open_display() {
  // The handler holds for the whole process, so it is set once, before the first connection is
  // opened.
  static const bool handled = [] {
    XSetErrorHandler(ignore_vanished_window);
    return true;
  }();
  (void)handled;
  // Null selects the display named by DISPLAY. The result is null when there is none; otherwise
  // the caller must close it.
  return XOpenDisplay(nullptr);
}

// The mapped top-level windows of `pid`, bottom first.
std::vector<Window> windows_of(Display* d, pid_t pid);

// The mapped top-level window of `pid`, or 0.
Window window_of(Display* d, pid_t pid) {
  const auto all = windows_of(d, pid);
  // The list runs from bottom to top, so with a dialog stacked above the main window this is the
  // main window.
  return all.empty() ? 0 : all.front();
}

// Looks only at direct children of the root window and compares their _NET_WM_PID. A window inside
// a window manager's frame is found only if the frame carries that property.
std::vector<Window> windows_of(Display* d, pid_t pid) {
  // True means "do not create": None says that the name is unknown to this display, so no window
  // can carry the property.
  const Atom net_pid = XInternAtom(d, "_NET_WM_PID", True);
  std::vector<Window> found;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (net_pid != None && XQueryTree(d, root, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* value = nullptr;
      if (XGetWindowProperty(d, children[i], net_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &value) == Success &&
          value != nullptr) {
        XWindowAttributes attrs{};
        // Xlib hands out 32-bit properties as an array of long, 8 bytes each on 64-bit Linux,
        // hence the cast. The count is checked first because a property of another type comes back
        // with no items.
        if (items == 1 && *reinterpret_cast<unsigned long*>(value) == static_cast<unsigned long>(pid) &&
            XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable)
          found.push_back(children[i]);
        // Freed whether or not the window matched, since Xlib allocates the value for each answer.
        XFree(value);
      }
    }
    if (children != nullptr) XFree(children);
  }
  return found;
}

}  // namespace

// No display also gives 0, so a caller cannot tell it from a program without windows.
int mapped_windows_of(pid_t pid) {
  Display* d = open_display();
  if (d == nullptr) return 0;
  const int n = static_cast<int>(windows_of(d, pid).size());
  XCloseDisplay(d);
  return n;
}

// Asks the program to close as a window manager would, so it can still save or refuse. True means
// that the message was sent, not that the window is gone.
bool close_window_of(pid_t pid) {
  Display* d = open_display();
  if (d == nullptr) return false;
  const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  bool sent = false;
  if (Window w = window_of(d, pid)) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = protocols;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(del);
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    sent = XSendEvent(d, w, False, NoEventMask, &ev) != 0;
  }
  XFlush(d);
  XCloseDisplay(d);
  return sent;
}

// Takes the text byte by byte, so only ASCII comes out as written; a UTF-8 umlaut would be treated
// as two characters.
std::optional<std::string> type_on_display(pid_t pid, const std::string& text, std::chrono::milliseconds gap) {
  Display* d = open_display();
  if (d == nullptr) return std::string("Tippen nicht möglich: keine Anzeige");
  std::optional<std::string> error;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  const Window w = window_of(d, pid);
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    error = "Tippen nicht möglich: die Anzeige kennt XTest nicht";
  } else if (w == 0) {
    error = "Tippen nicht möglich: kein Fenster des Programms";
  } else {
    // XTest keys go to whatever holds the focus, so the window must have it before the first key.
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    const auto delay = static_cast<unsigned long>(gap.count());
    for (const char c : text) {
      // Latin-1 keysyms equal their character codes ("A" is 0x41 in both); a line break has no
      // such keysym and becomes Return.
      const KeySym sym = c == '\n' ? XK_Return : static_cast<KeySym>(static_cast<unsigned char>(c));
      const KeyCode code = XKeysymToKeycode(d, sym);
      // Characters before the missing key are still typed, because the XSync after the loop runs
      // in this case too.
      if (code == 0) {
        error = std::string("Tippen nicht möglich: keine Taste für „") + c + "“";
        break;
      }
      // A character on the key's second level ("#" on a US keyboard) needs Shift.
      const bool shifted = XkbKeycodeToKeysym(d, code, 0, 0) != sym && XkbKeycodeToKeysym(d, code, 0, 1) == sym;
      if (shifted) XTestFakeKeyEvent(d, shift, True, delay);
      // The delay sits on the first event of a character only. With a gap of 10, "a" waits 10 ms
      // before its key goes down, and "#" waits 10 ms before Shift and 0 before its key, so both
      // take one gap.
      XTestFakeKeyEvent(d, code, True, shifted ? 0 : delay);
      XTestFakeKeyEvent(d, code, False, 0);
      if (shifted) XTestFakeKeyEvent(d, shift, False, 0);
    }
    // Returns once the server has played every key.
    XSync(d, False);
  }
  XCloseDisplay(d);
  return error;
}

// Gives "name/class" from the window's WM_CLASS; none without a display, a window or the property.
std::optional<std::string> window_class_of(pid_t pid) {
  Display* d = open_display();
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  XClassHint hint{};
  if (Window w = window_of(d, pid); w != 0 && XGetClassHint(d, w, &hint)) {
    found = std::string(hint.res_name != nullptr ? hint.res_name : "") + "/" +
            (hint.res_class != nullptr ? hint.res_class : "");
    // Xlib allocates both strings for the caller, so they are freed once copied.
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  XCloseDisplay(d);
  return found;
}

std::optional<std::string> capture_window_of(pid_t pid, const std::filesystem::path& png) {
  Display* d = open_display();
  if (d == nullptr) return std::string("Kein Bildschirmfoto: keine Anzeige");
  std::optional<std::string> error;
  Window w = window_of(d, pid);
  XWindowAttributes attrs{};
  XImage* image = nullptr;
  // Each branch needs the one before it, and image stays null on failure. XGetImage also fails
  // when part of the window lies off the screen.
  if (w == 0 || !XGetWindowAttributes(d, w, &attrs))
    error = "Kein Bildschirmfoto: kein Fenster des Programms";
  else if ((image = XGetImage(d, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap)) == nullptr)
    error = "Kein Bildschirmfoto: Fensterinhalt nicht lesbar";
  if (image != nullptr) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image->width, image->height);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // The number of trailing zero bits is the channel's shift: a mask of 0xFF0000 gives 16.
    const int rs = __builtin_ctzl(image->red_mask), gs = __builtin_ctzl(image->green_mask),
              bs = __builtin_ctzl(image->blue_mask);
    for (int y = 0; y < image->height; ++y) {
      // Rows start a stride apart, which cairo chooses, so the address is not computed from the
      // width.
      auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
      for (int x = 0; x < image->width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        // Repacks the pixel as cairo's 0x00RRGGBB. With a red mask of 0xFF and a blue mask of
        // 0xFF0000, 0x336699 becomes 0x996633.
        row[x] = static_cast<std::uint32_t>((((p & image->red_mask) >> rs) & 0xFF) << 16 |
                                            (((p & image->green_mask) >> gs) & 0xFF) << 8 |
                                            (((p & image->blue_mask) >> bs) & 0xFF));
      }
    }
    // Cairo must be told that its pixels were written directly, or it may use stale content.
    cairo_surface_mark_dirty(surface);
    std::error_code ec;
    // The error code is not looked at: if the folder is missing, the write below fails and reports
    // it.
    std::filesystem::create_directories(png.parent_path(), ec);
    if (cairo_surface_write_to_png(surface, png.c_str()) != CAIRO_STATUS_SUCCESS)
      error = "Bildschirmfoto nicht schreibbar: " + png.string();
    cairo_surface_destroy(surface);
    // Frees the pixel data together with the image.
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return error;
}

}  // namespace parvello::e2e
