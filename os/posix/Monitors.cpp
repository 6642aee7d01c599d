// Monitor enumeration through the X server's XRandR monitors, when the build
// has XRandR (DORRIT_HAVE_XRANDR) and a display is reachable.
#include "os/Monitors.h"

#include "os/Path.h"

#include <cstdlib>
#include <utility>

#if defined(DORRIT_HAVE_XRANDR)
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#endif

namespace TavrinBoard::os {

bool EnumerateMonitors(std::vector<MonitorInfo>* monitors) {
  monitors->clear();
#if defined(DORRIT_HAVE_XRANDR)
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  // A connection of our own per call: nothing is shared between threads.
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  bool ok = false;
  int eventBase = 0, errorBase = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5; asking an older server would raise an X
  // error, whose default handler ends the process.
  if (XRRQueryExtension(dpy, &eventBase, &errorBase) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
    if (list) {
      for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& x = list[i];
        MonitorInfo m;
        if (char* name = x.name != 0 ? XGetAtomName(dpy, x.name) : nullptr) {
          m.deviceName = ToWide(name);
          XFree(name);
        }
        m.left = x.x;
        m.top = x.y;
        m.right = x.x + x.width;
        m.bottom = x.y + x.height;
        m.flags = x.primary ? kMonitorPrimary : 0;
        m.physicalWidth = x.width;
        m.physicalHeight = x.height;
        monitors->push_back(std::move(m));
      }
      XRRFreeMonitors(list);
      PromotePrimary(monitors);
      ok = true;
    }
  }
  XCloseDisplay(dpy);
  if (!ok) monitors->clear();
  return ok;
#else
  return false;
#endif
}

}  // namespace TavrinBoard::os
