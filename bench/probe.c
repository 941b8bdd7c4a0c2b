/*
 * Benchmark probe: starts a program and watches Xvfb's framebuffer file
 * (-fbdir, XWD format) for a screen region to change and settle, then stays
 * as one persistent XTest client that presses keys on command and times each
 * press to the next change of the region.
 *
 *   probe --fb FILE --region X,Y,W,H [--settle MS] [--timeout MS] [--cpus LIST]
 *         [--quiet-first MS] -- PROGRAM [ARG...]
 *
 * Output, one line each on stdout:
 *   launched PID EXEC_EPOCH_MS
 *   drawn FIRST_CHANGE_MS LAST_CHANGE_MS CHANGES      (times from just before exec)
 *   timeout                                           (the region never settled)
 * Then commands are read from stdin, one per line, each answered by one line:
 *   key KEYSYM change TIMEOUT_MS  -> key KEYSYM PRESS_EPOCH_MS LATENCY_MS|-1
 *   key KEYSYM settle SETTLE_MS   -> key KEYSYM PRESS_EPOCH_MS FIRST_MS LAST_MS|-1
 *   wait-settle SETTLE_MS TIMEOUT -> settled LAST_MS|-1  (time of the last change)
 *   focus                         -> focus WINDOW
 *   click X Y                     -> clicked   (button 1 at X,Y, then the pointer to the far corner)
 *   sleep MS                      -> slept
 *   quit                          -> (sends SIGTERM to the program, then kills its group, exits)
 * Times are milliseconds with three decimals.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <errno.h>
#include <pty.h>
#include <termios.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static double mono(void) { return now_ms(CLOCK_MONOTONIC); }

struct Frame {
    unsigned char const* pixels; /* start of pixel data in the mapping */
    uint32_t width, height, stride;
    int x, y, w, h; /* region, clipped */
    unsigned char* copy;
};

static uint32_t be32(unsigned char const* p) { return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

static int open_frame(struct Frame* f, char const* path, int x, int y, int w, int h)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        perror(path);
        return -1;
    }
    struct stat st;
    fstat(fd, &st);
    unsigned char const* map = mmap(NULL, st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        perror("mmap");
        return -1;
    }
    uint32_t header_size = be32(map), ncolors = be32(map + 19 * 4), bpp = be32(map + 11 * 4);
    f->width = be32(map + 4 * 4);
    f->height = be32(map + 5 * 4);
    f->stride = be32(map + 12 * 4);
    if (bpp != 32) {
        fprintf(stderr, "probe: %u bits per pixel not handled\n", bpp);
        return -1;
    }
    f->pixels = map + header_size + ncolors * 12;
    if (x + w > (int)f->width) w = f->width - x;
    if (y + h > (int)f->height) h = f->height - y;
    f->x = x, f->y = y, f->w = w, f->h = h;
    f->copy = malloc((size_t)w * h * 4);
    return 0;
}

/* Every third pixel row of the region is compared: any change the bench
 * looks for (a row of text, a highlighted row) spans far more than three
 * rows, and the poller then costs the machine a third of the memory traffic. */
enum { ROW_STRIDE = 3 };

/* Copies the region; returns 1 when it differs from the previous copy. */
static int changed_rows; /* sampled rows that differed in the last change (PROBE_CHANGES only) */
static FILE* changes_log;  /* PROBE_CHANGES: every change of the first drawing, time and rows */
static char const* dump_dir; /* PROBE_DUMP: the region after each change of the first drawing, as PPM */

static int frame_changed(struct Frame* f)
{
    int changed = 0;
    size_t row_bytes = (size_t)f->w * 4;
    changed_rows = 0;
    for (int r = 0; r < f->h; r += ROW_STRIDE) {
        unsigned char const* src = f->pixels + (size_t)(f->y + r) * f->stride + (size_t)f->x * 4;
        unsigned char* dst = f->copy + r * row_bytes;
        if ((changed && !changes_log) || memcmp(src, dst, row_bytes) != 0) {
            if (changes_log && memcmp(src, dst, row_bytes) != 0) ++changed_rows;
            memcpy(dst, src, row_bytes);
            changed = 1;
        }
    }
    return changed;
}

static void dump_region(struct Frame* f, int index)
{
    char name[512];
    snprintf(name, sizeof name, "%s/change-%02d.ppm", dump_dir, index);
    FILE* out = fopen(name, "wb");
    if (!out) return;
    fprintf(out, "P6 %d %d 255\n", f->w, f->h);
    for (int r = 0; r < f->h; ++r) {
        unsigned char const* src = f->pixels + (size_t)(f->y + r) * f->stride + (size_t)f->x * 4;
        for (int x = 0; x < f->w; ++x) {
            unsigned char px[3] = { src[x * 4 + 2], src[x * 4 + 1], src[x * 4] };
            fwrite(px, 1, 3, out);
        }
    }
    fclose(out);
}

static void pause_us(long us)
{
    /* Whole seconds apart: nanosleep refuses a nanosecond part of a second or more. */
    struct timespec ts = { us / 1000000, (us % 1000000) * 1000 };
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) { }
}

/* Waits for the region to change; returns the time of the first change or -1. */
static double wait_change(struct Frame* f, double start, double timeout_ms)
{
    while (mono() - start < timeout_ms) {
        if (frame_changed(f)) return mono();
        pause_us(250);
    }
    return -1;
}

/* Waits until the region has not changed for settle_ms; returns the time of
 * the last change (or -1 when nothing changed before the deadline). */
static double wait_settle(struct Frame* f, double start, double settle_ms, double timeout_ms, double* first, int* changes)
{
    double last = -1;
    *first = -1;
    *changes = 0;
    for (;;) {
        double t = mono();
        if (frame_changed(f)) {
            last = t;
            if (*first < 0) *first = t;
            ++*changes;
            if (changes_log) fprintf(changes_log, "change %.3f %d\n", t - start, changed_rows);
            if (dump_dir) dump_region(f, *changes);
        } else if (last >= 0 && t - last >= settle_ms) {
            return last;
        }
        if (t - start > timeout_ms) return -1;
        pause_us(250);
    }
}

static pid_t child = -1;
static Display* display;

static Window find_window(Window root, long pid)
{
    Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Window root_ret, parent, *children = NULL, best = 0;
    unsigned int n = 0;
    long best_area = 0;
    if (!XQueryTree(display, root, &root_ret, &parent, &children, &n)) return 0;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) continue;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = NULL;
        long owner = -1;
        if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                &data)
                == Success
            && data && count == 1)
            owner = *(long*)data;
        if (data) XFree(data);
        long area = (long)a.width * a.height;
        if ((pid <= 0 || owner == pid) && area > best_area) {
            best = children[i];
            best_area = area;
        }
    }
    if (children) XFree(children);
    return best;
}

static void on_exit_signal(int sig)
{
    (void)sig;
    if (child > 0) kill(-child, SIGTERM);
    _exit(1);
}

int main(int argc, char** argv)
{
    char const* fb = NULL;
    char const* cpus = NULL;
    int rx = 0, ry = 0, rw = 0, rh = 0;
    double settle = 400, timeout = 20000;
    int argi = 1;
    for (; argi < argc; ++argi) {
        if (!strcmp(argv[argi], "--")) {
            ++argi;
            break;
        } else if (!strcmp(argv[argi], "--fb") && argi + 1 < argc) {
            fb = argv[++argi];
        } else if (!strcmp(argv[argi], "--region") && argi + 1 < argc) {
            sscanf(argv[++argi], "%d,%d,%d,%d", &rx, &ry, &rw, &rh);
        } else if (!strcmp(argv[argi], "--settle") && argi + 1 < argc) {
            settle = atof(argv[++argi]);
        } else if (!strcmp(argv[argi], "--timeout") && argi + 1 < argc) {
            timeout = atof(argv[++argi]);
        } else if (!strcmp(argv[argi], "--cpus") && argi + 1 < argc) {
            cpus = argv[++argi];
        } else {
            fprintf(stderr, "probe: unknown argument %s\n", argv[argi]);
            return 2;
        }
    }
    if (!fb || argi >= argc || rw <= 0 || rh <= 0) {
        fprintf(stderr, "usage: probe --fb FILE --region X,Y,W,H [--settle MS] [--timeout MS] [--cpus LIST] -- PROGRAM...\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    struct Frame frame;
    if (open_frame(&frame, fb, rx, ry, rw, rh) != 0) return 2;
    frame_changed(&frame);

    display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "probe: cannot open the display\n");
        return 2;
    }
    int ev, er, maj, min;
    if (!XTestQueryExtension(display, &ev, &er, &maj, &min)) {
        fprintf(stderr, "probe: no XTest\n");
        return 2;
    }
    signal(SIGTERM, on_exit_signal);
    signal(SIGINT, on_exit_signal);

    cpu_set_t set;
    int pin = 0;
    if (cpus) {
        CPU_ZERO(&set);
        char* list = strdup(cpus);
        for (char* tok = strtok(list, ","); tok; tok = strtok(NULL, ",")) {
            int a, b;
            if (sscanf(tok, "%d-%d", &a, &b) == 2)
                for (int c = a; c <= b; ++c) CPU_SET(c, &set);
            else
                CPU_SET(atoi(tok), &set);
        }
        free(list);
        pin = 1;
    }

    /* The program's standard output goes to a terminal, so that its lines
     * (the page's console) are written as they come rather than when a pipe
     * buffer fills; a small relay copies them to our own output. */
    int master = -1, slave = -1;
    if (openpty(&master, &slave, NULL, NULL, NULL) == 0) {
        struct termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        if (fork() == 0) {
            close(slave);
            /* Whole lines only, each in one write, so they never interleave
             * with the probe's own lines on the shared pipe. */
            char buffer[16384];
            size_t held = 0;
            ssize_t n;
            while ((n = read(master, buffer + held, sizeof buffer - held)) > 0) {
                held += n;
                char* end = memrchr(buffer, '\n', held);
                if (!end && held == sizeof buffer) end = buffer + held - 1;
                if (!end) continue;
                size_t line_bytes = end - buffer + 1;
                if (write(STDOUT_FILENO, buffer, line_bytes) < 0) break;
                memmove(buffer, buffer + line_bytes, held - line_bytes);
                held -= line_bytes;
            }
            _exit(0);
        }
        close(master);
    }

    double start = mono();
    double start_epoch = now_ms(CLOCK_REALTIME);
    child = fork();
    if (child == 0) {
        setpgid(0, 0);
        if (slave >= 0) {
            dup2(slave, STDOUT_FILENO);
            close(slave);
        }
        if (pin) sched_setaffinity(0, sizeof set, &set);
        execvp(argv[argi], argv + argi);
        perror(argv[argi]);
        _exit(127);
    }
    setpgid(child, child);
    if (slave >= 0) close(slave);
    printf("launched %d %.3f\n", child, start_epoch);

    double first;
    int changes;
    if (getenv("PROBE_CHANGES")) changes_log = fopen(getenv("PROBE_CHANGES"), "a");
    if (changes_log) fprintf(changes_log, "start %.3f\n", start);
    dump_dir = getenv("PROBE_DUMP");
    double last = wait_settle(&frame, start, settle, timeout, &first, &changes);
    if (changes_log) {
        fprintf(changes_log, "end\n");
        fclose(changes_log);
        changes_log = NULL;
    }
    dump_dir = NULL;
    if (last < 0)
        printf("timeout\n");
    else
        printf("drawn %.3f %.3f %d\n", first - start, last - start, changes);

    Window window = 0;
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        char cmd[32] = "", a[64] = "", b[32] = "";
        double c = 0;
        int n = sscanf(line, "%31s %63s %31s %lf", cmd, a, b, &c);
        if (n < 1) continue;
        if (!strcmp(cmd, "quit")) break;
        if (!strcmp(cmd, "sleep")) {
            pause_us((long)(atof(a) * 1000));
            printf("slept\n");
        } else if (!strcmp(cmd, "focus")) {
            window = find_window(DefaultRootWindow(display), child);
            if (window) {
                XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
                /* The pointer rests in the screen's far corner, off every row. */
                XTestFakeMotionEvent(display, -1, DisplayWidth(display, 0) - 1, DisplayHeight(display, 0) - 1, 0);
                XSync(display, False);
            }
            printf("focus %lu\n", (unsigned long)window);
        } else if (!strcmp(cmd, "click") && n >= 3) {
            XTestFakeMotionEvent(display, -1, atoi(a), atoi(b), 0);
            XTestFakeButtonEvent(display, 1, True, 0);
            XTestFakeButtonEvent(display, 1, False, 0);
            XTestFakeMotionEvent(display, -1, DisplayWidth(display, 0) - 1, DisplayHeight(display, 0) - 1, 0);
            XSync(display, False);
            printf("clicked\n");
        } else if (!strcmp(cmd, "wait-settle")) {
            double t0 = mono();
            double l = wait_settle(&frame, t0, atof(a), n >= 3 ? atof(b) : 5000, &first, &changes);
            printf("settled %.3f\n", l < 0 ? -1 : l - t0);
        } else if (!strcmp(cmd, "key") && n >= 3) {
            /* An optional modifier: alt+Left, ctrl+k, shift+j. */
            char const* name = a;
            KeyCode modifier = 0;
            char* plus = strchr(a, '+');
            if (plus && plus[1]) {
                *plus = '\0';
                char const* mod = !strcmp(a, "alt") ? "Alt_L" : !strcmp(a, "ctrl") ? "Control_L" : "Shift_L";
                modifier = XKeysymToKeycode(display, XStringToKeysym(mod));
                name = plus + 1;
            }
            KeySym sym = XStringToKeysym(name);
            KeyCode code = XKeysymToKeycode(display, sym);
            if (!code) {
                printf("key %s -1 -1\n", name);
                continue;
            }
            frame_changed(&frame);
            double press_epoch = now_ms(CLOCK_REALTIME);
            double t0 = mono();
            if (modifier) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
            XTestFakeKeyEvent(display, code, True, CurrentTime);
            XTestFakeKeyEvent(display, code, False, CurrentTime);
            if (modifier) XTestFakeKeyEvent(display, modifier, False, CurrentTime);
            XFlush(display);
            if (!strcmp(b, "settle")) {
                double l = wait_settle(&frame, t0, n >= 4 ? c : 300, 10000, &first, &changes);
                printf("key %s %.3f %.3f %.3f\n", name, press_epoch, first < 0 ? -1 : first - t0, l < 0 ? -1 : l - t0);
            } else {
                double t = wait_change(&frame, t0, n >= 4 ? c : 1000);
                printf("key %s %.3f %.3f\n", name, press_epoch, t < 0 ? -1 : t - t0);
            }
        } else {
            printf("error unknown command %s\n", cmd);
        }
    }
    if (child > 0) {
        // The program first, as a session ending asks it to quit: it closes its
        // window and its web processes end cleanly (and write their storage);
        // whatever of its group is left after 5 s is killed.
        kill(child, SIGTERM);
        int ended = 0;
        for (int i = 0; i < 50 && !ended; ++i) {
            ended = waitpid(child, NULL, WNOHANG) == child;
            if (!ended)
                pause_us(100000);
        }
        // Its web processes end when it has gone; a little time for that.
        for (int i = 0; i < 20 && ended && kill(-child, 0) == 0; ++i)
            pause_us(100000);
        kill(-child, SIGKILL);
        if (!ended)
            waitpid(child, NULL, 0);
    }
    XCloseDisplay(display);
    return 0;
}
