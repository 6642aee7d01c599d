// Defines RandR monitors on the X server named by DISPLAY, for the monitor
// tests under Xvfb:
//   dorrit-set-monitors NAME X Y WIDTH HEIGHT PRIMARY [NAME X Y ...]
// The first monitor takes the screen's first output (so it replaces the
// server's automatic monitor); the others have none. PRIMARY is 1 or 0. The
// monitors outlive this client (RetainPermanent). A monitor of the same name
// is replaced. Exit 0 on success.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 7 || (argc - 1) % 6 != 0) {
    std::fprintf(stderr, "usage: dorrit-set-monitors NAME X Y WIDTH HEIGHT PRIMARY...\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XSetCloseDownMode(display, RetainPermanent);
  XRRScreenResources* resources = XRRGetScreenResources(display, root);
  for (int at = 1; at + 5 < argc; at += 6) {
    const bool first = at == 1 && resources && resources->noutput > 0;
    XRRMonitorInfo* m = XRRAllocateMonitor(display, first ? 1 : 0);
    m->name = XInternAtom(display, argv[at], False);
    m->x = std::atoi(argv[at + 1]);
    m->y = std::atoi(argv[at + 2]);
    m->width = std::atoi(argv[at + 3]);
    m->height = std::atoi(argv[at + 4]);
    m->primary = std::atoi(argv[at + 5]) != 0;
    m->automatic = False;
    m->mwidth = m->width / 4;
    m->mheight = m->height / 4;
    if (first) m->outputs[0] = resources->outputs[0];
    XRRSetMonitor(display, root, m);
    XRRFreeMonitors(m);
  }
  if (resources) XRRFreeScreenResources(resources);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
