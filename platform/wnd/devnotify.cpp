// Device arrival and removal: windows register for notifications; a udev monitor thread turns
// USB disks coming and going into WM_DEVICECHANGE with a "USBSTOR" device path.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/textconv.h"
#include "platform/thread.h"
#include "platform/wnd/wndobj.h"

#ifdef KESTREL_HAVE_UDEV
#include <libudev.h>
#include <poll.h>
#endif

namespace {

// One entry per successful RegisterDeviceNotificationW call; its address is the handle given back,
// and the unique_ptr keeps that address fixed while the vector grows.
struct Registration {
  HWND hwnd;
};

struct DevState {
  std::mutex m;
  std::vector<std::unique_ptr<Registration>> regs;
  // Set once, under m, so at most one monitor thread is ever launched; it is never cleared, even
  // when the thread gives up.
  bool monitorStarted = false;
};
DevState& Dev() {
  // Allocated and never freed, so the state is not destroyed at exit while the detached monitor
  // thread may still use it.
  static DevState& d = *new DevState;
  return d;
}

// The disk interface class that USB disks announce.
constexpr GUID kDiskInterface = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// Device path parts keep letters, digits and a few signs; spaces become underscores.
CString PathPart(const CString& s) {
  CString out;
  // Spaces turn into underscores, and control characters, '#', '\\' and '&' are dropped because
  // they separate parts of the path: "Ultra Fit#2" gives "Ultra_Fit2".
  for (int i = 0; i < s.GetLength(); ++i) {
    char16_t c = s[i];
    if (c == u' ') c = u'_';
    if (c < 0x20 || c == u'#' || c == u'\\' || c == u'&') continue;
    out += c;
  }
  return out;
}

#ifdef KESTREL_HAVE_UDEV
CString Prop(udev_device* d, const char* name) {
  const char* v = udev_device_get_property_value(d, name);
  // A missing property gives an empty string.
  return v ? CString(std::string_view(v)) : CString();
}

void MonitorLoop() {
  udev* u = udev_new();
  if (!u) return;
  udev_monitor* mon = udev_monitor_new_from_netlink(u, "udev");
  if (!mon) {
    udev_unref(u);
    return;
  }
  // Whole disks only, so partitions of the same stick do not repeat the event.
  udev_monitor_filter_add_match_subsystem_devtype(mon, "block", "disk");
  if (udev_monitor_enable_receiving(mon) < 0) {
    udev_monitor_unref(mon);
    udev_unref(u);
    return;
  }
  pollfd p{udev_monitor_get_fd(mon), POLLIN, 0};
  for (;;) {
    // No timeout; a failed or interrupted poll just waits again, and the loop never ends.
    if (poll(&p, 1, -1) <= 0) continue;
    udev_device* d = udev_monitor_receive_device(mon);
    if (!d) continue;
    const char* action = udev_device_get_action(d);
    const CString bus = Prop(d, "ID_BUS");
    // Only USB disks, and only "add" and "remove"; other actions such as "change" are dropped.
    if (action && bus.CompareNoCase(u"usb") == 0) {
      const bool add = std::strcmp(action, "add") == 0;
      const bool remove = std::strcmp(action, "remove") == 0;
      if (add || remove) {
        CString path = UsbStorDevicePath(Prop(d, "ID_VENDOR"), Prop(d, "ID_MODEL"), Prop(d, "ID_REVISION"),
                                         Prop(d, "ID_SERIAL_SHORT"));
        BroadcastDeviceChange(add, path);
      }
    }
    udev_device_unref(d);
  }
}
#endif

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, const void* filter, DWORD flags) {
  (void)flags;
  auto hwnd = static_cast<HWND>(recipient);
  // The filter is only checked for null and never read, so every registered window receives every
  // broadcast.
  if (!IsWindow(hwnd) || !filter) return nullptr;
  // Tests announce devices themselves; the program listens to udev from its first registration.
  const char* test = std::getenv("KESTREL_TEST");
  // Called before taking m because StartDeviceMonitor locks m itself and std::mutex is not
  // recursive.
  if (!(test && *test)) StartDeviceMonitor();
  std::lock_guard<std::mutex> g(Dev().m);
  Dev().regs.push_back(std::make_unique<Registration>(Registration{hwnd}));
  return Dev().regs.back().get();
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) {
  std::lock_guard<std::mutex> g(Dev().m);
  auto& r = Dev().regs;
  for (auto it = r.begin(); it != r.end(); ++it) {
    // An unknown or already removed handle falls through to FALSE.
    if (it->get() == handle) {
      r.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

void BroadcastDeviceChange(bool arrival, const CString& path) {
  std::vector<HWND> targets;
  {
    std::lock_guard<std::mutex> g(Dev().m);
    // Targets are copied under the lock and messaged without it, so a handler may register or
    // unregister without deadlocking.
    for (auto& r : Dev().regs) targets.push_back(r->hwnd);
  }
  const size_t chars = size_t(path.GetLength()) + 1;
  // The record ends in the path plus its terminator: a 40-character path adds 41 WCHARs after
  // dbcc_name's offset.
  const size_t bytes = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + chars * sizeof(WCHAR);
  std::vector<uint8_t> buf(bytes, 0);
  auto* rec = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buf.data());
  rec->dbcc_size = DWORD(bytes);
  rec->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  rec->dbcc_classguid = kDiskInterface;
  std::memcpy(rec->dbcc_name, path.GetString(), chars * sizeof(WCHAR));
  const WPARAM event = arrival ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
  for (HWND h : targets) {
    // Windows destroyed since the copy are skipped; SendMessageW returns only after handling, so
    // buf outlives every use of rec.
    if (IsWindow(h)) SendMessageW(h, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(rec));
  }
}

bool StartDeviceMonitor() {
#ifdef KESTREL_HAVE_UDEV
  std::lock_guard<std::mutex> g(Dev().m);
  if (Dev().monitorStarted) return true;
  Dev().monitorStarted = true;
  LaunchThread(MonitorLoop).detach();
  return true;
#else
  // Without udev no events arrive except those from direct BroadcastDeviceChange calls.
  return false;
#endif
}

CString UsbStorDevicePath(const CString& vendor, const CString& product, const CString& revision,
                          const CString& serial) {
  // Vendor "Acme", product "Disk 1", revision "1.0", serial "X&1" give
  // \\?\USBSTOR#Disk&Ven_Acme&Prod_Disk_1&Rev_1.0#X1&0# followed by the braced class GUID.
  CString s = CString(u"\\\\?\\USBSTOR#Disk&Ven_") + PathPart(vendor) + u"&Prod_" + PathPart(product) + u"&Rev_" +
              PathPart(revision) + u"#" + PathPart(serial) + u"&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  return s;
}
