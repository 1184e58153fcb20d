// Album art decoding beside djpeg on the same file in the same run: a
// 1000 x 1000 JPEG (ImageMagick's picture, compressed by cjpeg at quality
// 90) decoded by the image manager into its surface, the JPEG rows
// converted to its pixels. Prints our best time (target under 20 ms) and
// djpeg's wall time (process start included) and CPU time.
//
//   cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVEX_BUILD_BENCH=ON
//   ninja -C build-rel bench_album_art_decode && build-rel/bench/bench_album_art_decode
#include <benchmark/benchmark.h>

#include "PeerProcess.h"
#include "gui/library/tracks/GUIImageManager.h"
#include "gui/toolkit/GUISurface.h"
#include "platform/PictureDecoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

// The decoding steps of the element, reachable from here.
class CBenchImageManager : public CGUIImageManager {
public:
    bool DecodeFile(const std::string& path)
    {
        platform::CPictureFile file;
        return file.Open(path) && DecodeJpeg(file) && !IsCorrupt();
    }
};

struct Picture {
    BenchTempDir dir{"album_art_decode"};
    std::string path;
    bool ok = false;
    Picture()
    {
        const std::string ppm = (dir.path / "picture.ppm").string();
        path = (dir.path / "picture.jpg").string();
        ok = !dir.path.empty() &&
             RunPeer({"convert", "-size", "1000x1000", "gradient:orange-navy", "-swirl", "200", "-noise", "3",
                      "-depth", "8", ppm}) &&
             RunPeer({"cjpeg", "-quality", "90", "-outfile", path, ppm});
    }
};

Picture& ThePicture()
{
    static Picture picture;
    return picture;
}

double DecodeMs(CBenchImageManager& manager, const std::string& path, bool* decoded)
{
    const auto start = std::chrono::steady_clock::now();
    *decoded = manager.DecodeFile(path);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void JpegDecodeBesideDjpeg(benchmark::State& state)
{
    Picture& picture = ThePicture();
    if (!picture.ok) {
        state.SkipWithError("convert or cjpeg missing");
        return;
    }
    CBenchImageManager manager;
    double ours = 1e30;
    bool decoded = false;
    for (auto _ : state)
        ours = std::min(ours, DecodeMs(manager, picture.path, &decoded));
    if (!decoded || manager.GetSurface()->GetFrameWidth() != 1000) {
        state.SkipWithError("the picture did not decode");
        return;
    }
    double djpegWall = 1e30, djpegCpu = 1e30;
    for (int i = 0; i < 5; ++i) {
        double cpu = 0;
        const auto start = std::chrono::steady_clock::now();
        if (!RunPeer({"djpeg", "-outfile", "/dev/null", picture.path}, &cpu)) {
            state.SkipWithError("djpeg missing");
            return;
        }
        djpegWall = std::min(djpegWall, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                                    start)
                                            .count());
        djpegCpu = std::min(djpegCpu, cpu * 1000.0);
    }
    std::printf("album_art_decode: 1000x1000 JPEG into the surface %.2f ms (target under 20 ms); "
                "djpeg on the same file %.2f ms wall (process start included), %.2f ms cpu\n",
                ours, djpegWall, djpegCpu);
    state.counters["ours_ms"] = ours;
    state.counters["djpeg_wall_ms"] = djpegWall;
    state.counters["djpeg_cpu_ms"] = djpegCpu;
}
BENCHMARK(JpegDecodeBesideDjpeg)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
