// Times a program's first screen from the X server's pixels, not from anything the page says.
//
//   first-screen-probe [--settle MS] [--at-least MS] [--limit MS] [--pss-after MS]
//                      [--dump DIR] -- command [args...]
//
// Grabs the screen before the start, then after every damage report (XDamage on the root
// window, grabs through XShm) keeps each distinct frame with its time since the start. The
// run ends once the screen stayed the same for --settle ms, but not before --at-least ms (a
// window can stay blank for seconds before its page paints), and at --limit ms at most. The
// last frame is the finished screen; the pixels it has that the screen before the start did
// not are the ones the program had to paint. The first screen is painted at the first frame
// from which on every frame agrees with the finished screen on at least 99.5 % of those pixels.
//
// The proportional and the unique set size of the process tree are read --pss-after ms after
// that moment.
// --dump writes every kept frame to DIR as <ms>.ppm, to look at what was measured.
// Prints one JSON line: {"mapped_ms":…, "painted_ms":…, "pss_mib":…, "uss_mib":…, "frames":…,
// "settled":…}
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Frame {
  double ms;
  std::vector<std::uint32_t> pixels;
};

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool close_to(std::uint32_t a, std::uint32_t b) {
  constexpr int kTolerance = 12;  // per channel: the same colour through a different blend
  for (int shift = 0; shift < 24; shift += 8) {
    int da = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
    if (da > kTolerance || da < -kTolerance) return false;
  }
  return true;
}

class ScreenGrabber {
 public:
  explicit ScreenGrabber(Display* display) : display_(display) {
    int screen = DefaultScreen(display);
    width_ = DisplayWidth(display, screen);
    height_ = DisplayHeight(display, screen);
    image_ = XShmCreateImage(display, DefaultVisual(display, screen),
                             static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, nullptr,
                             &shm_, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    if (!image_ || image_->bits_per_pixel != 32) throw std::runtime_error("need a 24-bit screen");
    shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height_,
                        IPC_CREAT | 0600);
    shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    XShmAttach(display, &shm_);
    XSync(display, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
  }
  ~ScreenGrabber() {
    XShmDetach(display_, &shm_);
    image_->data = nullptr;  // the shared segment, not the image's to free
    XDestroyImage(image_);
    shmdt(shm_.shmaddr);
  }
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // The screen's pixels, 0x00RRGGBB.
  std::vector<std::uint32_t> grab() {
    XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y) {
      const auto* row =
          reinterpret_cast<const std::uint32_t*>(image_->data + y * image_->bytes_per_line);
      for (int x = 0; x < width_; ++x) pixels[y * width_ + x] = row[x] & 0xffffff;
    }
    return pixels;
  }

 private:
  Display* display_;
  int width_ = 0;
  int height_ = 0;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
};

// Every descendant of `root`, itself included, read from /proc.
std::vector<int> process_tree(int root) {
  std::map<int, std::vector<int>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    children[parent].push_back(std::stoi(name));
  }
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (int child : children[tree[i]]) tree.push_back(child);
  }
  return tree;
}

struct Memory {
  double pss_mib = 0;
  // Pages no other process maps: unlike PSS, this does not move with whatever else on the
  // machine happens to map the same libraries at that moment.
  double uss_mib = 0;
};

Memory memory_of(int root) {
  long pss = 0;
  long uss = 0;
  for (int pid : process_tree(root)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.rfind("Pss:", 0) == 0) pss += std::atol(line.c_str() + 4);
      if (line.rfind("Private_Clean:", 0) == 0) uss += std::atol(line.c_str() + 14);
      if (line.rfind("Private_Dirty:", 0) == 0) uss += std::atol(line.c_str() + 14);
    }
  }
  return {static_cast<double>(pss) / 1024.0, static_cast<double>(uss) / 1024.0};
}

void stop_tree(pid_t child) {
  std::vector<int> tree = process_tree(child);
  kill(-child, SIGTERM);
  for (int pid : tree) kill(pid, SIGTERM);
  for (int i = 0; i < 40; ++i) {
    if (waitpid(child, nullptr, WNOHANG) == child) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (int pid : tree) kill(pid, SIGKILL);
  kill(-child, SIGKILL);
  waitpid(child, nullptr, 0);
}

volatile std::sig_atomic_t stopped = 0;

int usage() {
  std::fprintf(
      stderr,
      "usage: first-screen-probe [--settle MS] [--at-least MS] [--limit MS] [--pss-after MS] "
      "[--dump DIR] -- command [args...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double settle_ms = 2000, at_least_ms = 8000, limit_ms = 30000, pss_after_ms = 3000;
  std::string dump_dir;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; i += 2) {
    if (i + 1 >= argc) return usage();
    double value = std::atof(argv[i + 1]);
    if (!std::strcmp(argv[i], "--dump"))
      dump_dir = argv[i + 1];
    else if (!std::strcmp(argv[i], "--settle"))
      settle_ms = value;
    else if (!std::strcmp(argv[i], "--at-least"))
      at_least_ms = value;
    else if (!std::strcmp(argv[i], "--limit"))
      limit_ms = value;
    else if (!std::strcmp(argv[i], "--pss-after"))
      pss_after_ms = value;
    else
      return usage();
  }
  if (i + 1 >= argc) return usage();
  char** command = argv + i + 1;

  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "first-screen-probe: no display\n");
    return 1;
  }
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error) ||
      !XShmQueryExtension(display)) {
    std::fprintf(stderr, "first-screen-probe: the X server lacks DAMAGE or MIT-SHM\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  auto grabber_owner = std::make_unique<ScreenGrabber>(display);
  ScreenGrabber& grabber = *grabber_owner;
  const std::vector<std::uint32_t> before = grabber.grab();
  Damage damage = XDamageCreate(display, root, XDamageReportNonEmpty);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    execvp(command[0], command);
    std::perror(command[0]);
    _exit(127);
  }
  setpgid(child, child);
  // Stopped from outside, the probe still takes the program's process tree down.
  std::signal(SIGTERM, [](int) { stopped = 1; });
  std::signal(SIGINT, [](int) { stopped = 1; });

  std::vector<Frame> frames;
  std::optional<double> mapped_ms;
  bool dirty = false;
  double last_change_ms = 0, last_grab_ms = -1e9;
  constexpr double kMinGrabGap = 8;  // leaves the measured program the CPU between bursts
  bool settled = false;
  while (true) {
    double now = since(start);
    if (stopped) {
      stop_tree(child);
      return 1;
    }
    if (now >= limit_ms) break;
    if (mapped_ms && !frames.empty() && now >= at_least_ms && now - last_change_ms >= settle_ms) {
      settled = true;
      break;
    }
    if (waitpid(child, nullptr, WNOHANG) == child) {
      std::fprintf(stderr, "first-screen-probe: %s exited early\n", command[0]);
      return 1;
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    int wait = dirty ? std::max(0, static_cast<int>(kMinGrabGap - (now - last_grab_ms))) : 20;
    if (!XPending(display)) poll(&fd, 1, wait);
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == damage_event + XDamageNotify) {
        XDamageSubtract(display, damage, None, None);
        dirty = true;
      } else if (event.type == MapNotify && !mapped_ms) {
        mapped_ms = since(start);
      }
    }
    now = since(start);
    if (dirty && now - last_grab_ms >= kMinGrabGap) {
      dirty = false;
      last_grab_ms = now;
      std::vector<std::uint32_t> pixels = grabber.grab();
      const auto& previous = frames.empty() ? before : frames.back().pixels;
      if (pixels != previous) {
        frames.push_back({now, std::move(pixels)});
        last_change_ms = now;
      }
    }
  }

  std::optional<double> painted_ms;
  if (!frames.empty()) {
    const auto& finished = frames.back().pixels;
    std::vector<std::size_t> must_paint;
    for (std::size_t p = 0; p < finished.size(); ++p) {
      if (!close_to(finished[p], before[p])) must_paint.push_back(p);
    }
    // Walk back from the finished screen while frames still agree with it. A finished screen
    // like the one before the start shows nothing of the program: no first screen to time.
    for (std::size_t f = must_paint.empty() ? 0 : frames.size(); f-- > 0;) {
      std::size_t agree = 0;
      for (std::size_t p : must_paint) agree += close_to(frames[f].pixels[p], finished[p]);
      if (agree * 1000 < must_paint.size() * 995) break;
      painted_ms = frames[f].ms;
    }
  }

  if (!dump_dir.empty()) {
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    for (const Frame& frame : frames) {
      char name[64];
      std::snprintf(name, sizeof name, "/%08.1f.ppm", frame.ms);
      std::ofstream out(dump_dir + name, std::ios::binary);
      out << "P6\n" << width << ' ' << height << "\n255\n";
      for (std::uint32_t pixel : frame.pixels) {
        const char rgb[3] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8),
                             static_cast<char>(pixel)};
        out.write(rgb, 3);
      }
    }
  }

  Memory memory;
  if (painted_ms) {
    double wait = *painted_ms + pss_after_ms - since(start);
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wait));
    memory = memory_of(child);
  }
  stop_tree(child);
  XDamageDestroy(display, damage);
  grabber_owner.reset();
  XCloseDisplay(display);

  if (!painted_ms) {
    std::fprintf(stderr, "first-screen-probe: nothing was painted\n");
    return 1;
  }
  std::printf(
      "{\"mapped_ms\": %.1f, \"painted_ms\": %.1f, \"pss_mib\": %.1f, \"uss_mib\": %.1f, "
      "\"frames\": %zu, \"settled\": %s}\n",
      mapped_ms.value_or(-1), *painted_ms, memory.pss_mib, memory.uss_mib, frames.size(),
      settled ? "true" : "false");
  return 0;
}
