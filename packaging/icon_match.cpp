// Checks that the icon theme's 32 px PNG, rendered from the SVG, shows the same
// picture as the window icon the program draws by code: the two descriptions of
// the tray must not drift apart.
//   icon_match PNG
// Colours are compared premultiplied by their alpha, so the edges' antialiasing
// counts by how much it covers; the bounds leave room for the two renderers'
// different sampling, not for a changed shape or colour.
#include "app_shell.h"
#include "glib_ptr.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: icon_match PNG\n");
        return 2;
    }
    tarnwell::GErrorHolder error;
    tarnwell::GObjectPtr<GdkPixbuf> png(gdk_pixbuf_new_from_file(argv[1], error.out()));
    if (!png) {
        std::fprintf(stderr, "icon_match: %s\n", error.message());
        return 1;
    }
    int const size = tarnwell::icon_size;
    if (gdk_pixbuf_get_width(png.get()) != size || gdk_pixbuf_get_height(png.get()) != size
        || !gdk_pixbuf_get_has_alpha(png.get()) || gdk_pixbuf_get_n_channels(png.get()) != 4) {
        std::fprintf(stderr, "icon_match: %s is not a %d px RGBA image\n", argv[1], size);
        return 1;
    }
    guchar const* rendered = gdk_pixbuf_read_pixels(png.get());
    int const stride = gdk_pixbuf_get_rowstride(png.get());
    auto const& drawn = tarnwell::app_icon_pixels();

    std::vector<double> differences;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            guchar const* a = rendered + y * stride + x * 4;
            std::uint8_t const* b = &drawn[(y * size + x) * 4];
            for (int c = 0; c < 3; ++c)
                differences.push_back(std::abs(a[c] * a[3] / 255.0 - b[c] * b[3] / 255.0));
            differences.push_back(std::abs(a[3] - b[3]));
        }
    }
    std::sort(differences.begin(), differences.end());
    double mean = 0;
    for (double d : differences)
        mean += d;
    mean /= differences.size();
    double p99 = differences[differences.size() * 99 / 100];
    std::printf("icon_match: mean difference %.2f, 99th percentile %.1f, largest %.1f (of 255)\n", mean, p99,
        differences.back());
    if (mean > 2.0 || p99 > 32.0) {
        std::fprintf(stderr, "icon_match: the SVG and the window icon show different pictures\n");
        return 1;
    }
    return 0;
}
