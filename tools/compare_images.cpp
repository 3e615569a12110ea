// Compares two pictures of equal size (for example two of bench_raycast's --save pictures), per
// colour channel in 8-bit steps: mean, 99th percentile and largest difference, and the pixels that
// differ by more than one step, over the whole picture and over the pixels either one draws.
//
// usage: compare_images [--blur N] A.png B.png
// --blur N: both pictures averaged over an N x N box around each pixel first (N odd), as the eye
//   sees fine noise from a little way off; the border where the box leaves the picture is skipped.
#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The RGB channels as doubles, box-averaged over n x n when n > 1.
std::vector<double> channels(const QImage &image, int n)
{
    const int w = image.width(), h = image.height(), r = n / 2;
    std::vector<double> raw(size_t(w) * h * 3), out(size_t(w) * h * 3, 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb p = image.pixel(x, y);
            raw[(size_t(y) * w + x) * 3 + 0] = qRed(p);
            raw[(size_t(y) * w + x) * 3 + 1] = qGreen(p);
            raw[(size_t(y) * w + x) * 3 + 2] = qBlue(p);
        }
    if (n <= 1)
        return raw;
    for (int y = r; y < h - r; ++y)
        for (int x = r; x < w - r; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx)
                        sum += raw[(size_t(y + dy) * w + x + dx) * 3 + c];
                out[(size_t(y) * w + x) * 3 + c] = sum / (n * n);
            }
    return out;
}

void report(const char *label, std::vector<double> diffs, double signedSum, long changed, long pixels)
{
    if (diffs.empty()) {
        std::printf("%-10s no pixels\n", label);
        return;
    }
    double sum = 0;
    for (double d : diffs)
        sum += d;
    std::sort(diffs.begin(), diffs.end());
    const double p99 = diffs[std::min(diffs.size() - 1, size_t(std::ceil(0.99 * diffs.size())) - 1)];
    std::printf("%-10s %8ld pixels  mean %6.2f  p99 %6.1f  largest %6.1f  changed by more than 1: %ld  mean A - B %+.2f\n",
                label, pixels, sum / diffs.size(), p99, diffs.back(), changed, signedSum / diffs.size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv); // no display needed
    int blur = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--blur" && i + 1 < argc)
            blur = std::atoi(argv[++i]);
        else
            files.push_back(arg);
    }
    if (files.size() != 2 || blur < 1 || blur % 2 == 0) {
        std::fprintf(stderr, "usage: compare_images [--blur N] A.png B.png\n");
        return 2;
    }
    const QImage a(QString::fromStdString(files[0])), b(QString::fromStdString(files[1]));
    if (a.isNull() || b.isNull() || a.size() != b.size()) {
        std::fprintf(stderr, "compare_images: unreadable pictures or different sizes\n");
        return 1;
    }
    const std::vector<double> ca = channels(a, blur), cb = channels(b, blur);
    const int w = a.width(), h = a.height(), r = blur / 2;
    std::vector<double> all, drawn;
    double signedAll = 0, signedDrawn = 0;
    long changedAll = 0, changedDrawn = 0, pixelsAll = 0, pixelsDrawn = 0;
    for (int y = r; y < h - r; ++y)
        for (int x = r; x < w - r; ++x) {
            const size_t i = (size_t(y) * w + x) * 3;
            const bool isDrawn = ca[i] + ca[i + 1] + ca[i + 2] + cb[i] + cb[i + 1] + cb[i + 2] > 0;
            double largest = 0;
            for (int c = 0; c < 3; ++c) {
                const double d = std::abs(ca[i + c] - cb[i + c]);
                signedAll += ca[i + c] - cb[i + c];
                if (isDrawn)
                    signedDrawn += ca[i + c] - cb[i + c];
                largest = std::max(largest, d);
                all.push_back(d);
                if (isDrawn)
                    drawn.push_back(d);
            }
            ++pixelsAll;
            changedAll += largest > 1;
            if (isDrawn) {
                ++pixelsDrawn;
                changedDrawn += largest > 1;
            }
        }
    report("all", all, signedAll, changedAll, pixelsAll);
    report("drawn", drawn, signedDrawn, changedDrawn, pixelsDrawn);
    return 0;
}
