// Speed of the screenshot path on synthetic 1920x1080 and 3840x2160 RGBA
// frames, against OpenCV's Gaussian blur and TurboJPEG's encoder at the same
// settings. After the runs it prints the ratios (ours / theirs, medians of
// the repetitions) and the largest difference of our blur from a
// double-precision reference; with --markdown=FILE it also writes them there.
// --medians-out=FILE writes every benchmark's median ("name ms" lines);
// --one-core=FILE reads such a file from a run pinned to one core (taskset)
// and puts its figures beside ours in the table.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/blur.h"
#include "capture/parallel.h"
#include "capture/screen_source.h"
#include "capture_frames.h"

namespace cap = kestrova::capture;
namespace {

struct Size {
    std::uint32_t width, height;
    std::string label() const { return std::to_string(width) + "x" + std::to_string(height); }
};
const Size kSizes[] = {{1920, 1080}, {3840, 2160}};

const std::vector<std::uint8_t>& frame(const Size& s) {
    static std::map<std::uint32_t, std::vector<std::uint8_t>> frames;
    auto& f = frames[s.width];
    if (f.empty()) f = cap::testing::synthetic_frame(s.width, s.height, 7);
    return f;
}

cap::RgbaImage image_of(const Size& s) {
    cap::RgbaImage image = cap::RgbaImage::allocate(s.width, s.height);
    std::memcpy(image.pixels.get(), frame(s).data(), image.size);
    return image;
}

// OpenCV's blur with the same kernel: 77 x 77, sigma 12, replicated borders.
void opencv_blur(const cv::Mat& src, cv::Mat& dst) {
    cv::GaussianBlur(src, dst, cv::Size(77, 77), 12.0, 12.0, cv::BORDER_REPLICATE);
}

// TurboJPEG at the pipeline's settings: quality 75, 4:4:4, RGBX input.
std::size_t turbojpeg_encode(tjhandle tj, const std::uint8_t* rgba, const Size& s) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj, rgba, static_cast<int>(s.width), 0, static_cast<int>(s.height), TJPF_RGBX, &out, &size,
                    TJSAMP_444, 75, 0) != 0) {
        std::fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(tj));
        std::abort();
    }
    tjFree(out);
    return size;
}

void BM_Blur_Ours(benchmark::State& state, Size s) {
    const auto& src = frame(s);
    std::vector<std::uint8_t> dst(src.size());
    for (auto _ : state) {
        cap::gaussian_blur_rgba(src.data(), dst.data(), s.width, s.height, 12.0f);
        benchmark::DoNotOptimize(dst.data());
    }
}

void BM_Blur_OpenCV(benchmark::State& state, Size s) {
    const cv::Mat src(static_cast<int>(s.height), static_cast<int>(s.width), CV_8UC4,
                      const_cast<std::uint8_t*>(frame(s).data()));
    cv::Mat dst(src.size(), src.type());
    for (auto _ : state) {
        opencv_blur(src, dst);
        benchmark::DoNotOptimize(dst.data);
    }
}

void run_pipeline(benchmark::State& state, Size s, bool blur) {
    for (auto _ : state) {
        state.PauseTiming();
        cap::RgbaImage image = image_of(s);  // the captured frame, not timed
        state.ResumeTiming();
        cap::ScreenshotResult result = cap::encode_screenshot(image, blur);
        benchmark::DoNotOptimize(result.base64_image.data());
        state.PauseTiming();
        result = {};
        image = {};
        state.ResumeTiming();
    }
}

void BM_Pipeline_Ours_Blur(benchmark::State& state, Size s) { run_pipeline(state, s, true); }
void BM_Pipeline_Ours_NoBlur(benchmark::State& state, Size s) { run_pipeline(state, s, false); }

void BM_Pipeline_OpenCV_TurboJpeg(benchmark::State& state, Size s) {
    tjhandle tj = tjInitCompress();
    const cv::Mat src(static_cast<int>(s.height), static_cast<int>(s.width), CV_8UC4,
                      const_cast<std::uint8_t*>(frame(s).data()));
    for (auto _ : state) {
        cv::Mat dst;  // OpenCV cannot blur in place, so each call gets its output image
        opencv_blur(src, dst);
        benchmark::DoNotOptimize(turbojpeg_encode(tj, dst.data, s));
    }
    tjDestroy(tj);
}

void BM_TurboJpeg(benchmark::State& state, Size s) {
    tjhandle tj = tjInitCompress();
    for (auto _ : state) benchmark::DoNotOptimize(turbojpeg_encode(tj, frame(s).data(), s));
    tjDestroy(tj);
}

// Records the median real time of every benchmark while printing as usual.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> median_ms;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                median_ms[run.run_name.function_name] =
                    run.GetAdjustedRealTime();  // already in the run's unit, ms
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Largest |result - reference| over every channel of every pixel.
double max_error(const std::vector<std::uint8_t>& result, const std::vector<double>& reference) {
    double worst = 0;
    for (std::size_t i = 0; i < result.size(); ++i) worst = std::max(worst, std::abs(result[i] - reference[i]));
    return worst;
}

std::vector<double> parallel_reference(const Size& s) {
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int h = static_cast<int>(s.height), w = static_cast<int>(s.width);
    std::vector<double> out(std::size_t{s.width} * s.height * 4);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            const int first = h * t / threads, last = h * (t + 1) / threads;
            if (first == last) return;
            const auto part = cap::testing::reference_blur_separable(frame(s), w, h, 12.0, first, last);
            std::copy(part.begin(), part.end(), out.begin() + static_cast<std::ptrdiff_t>(first) * w * 4);
        });
    }
    for (auto& th : pool) th.join();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string markdown, medians_out, one_core_file;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--markdown=", 11) == 0) markdown = argv[i] + 11;
        else if (std::strncmp(argv[i], "--medians-out=", 14) == 0) medians_out = argv[i] + 14;
        else if (std::strncmp(argv[i], "--one-core=", 11) == 0) one_core_file = argv[i] + 11;
        else args.push_back(argv[i]);
    }
    std::map<std::string, double> one_core;
    if (!one_core_file.empty()) {
        std::ifstream in(one_core_file);
        std::string name;
        double ms = 0;
        while (in >> name >> ms) one_core[name] = ms;
    }
    int count = static_cast<int>(args.size());
    const int threads = static_cast<int>(cap::parallel_width());
    cv::setNumThreads(threads);  // the same number of threads on both sides

    for (const Size& s : kSizes) {
        const std::string l = s.label();
        auto reg = [&](const char* name, void (*fn)(benchmark::State&, Size)) {
            benchmark::RegisterBenchmark((std::string(name) + "/" + l).c_str(), fn, s)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(0.5)
                ->Repetitions(5)
                ->ReportAggregatesOnly(true);
        };
        reg("BM_Blur_Ours", BM_Blur_Ours);
        reg("BM_Blur_OpenCV", BM_Blur_OpenCV);
        reg("BM_Pipeline_Ours_Blur", BM_Pipeline_Ours_Blur);
        reg("BM_Pipeline_OpenCV_TurboJpeg", BM_Pipeline_OpenCV_TurboJpeg);
        reg("BM_Pipeline_Ours_NoBlur", BM_Pipeline_Ours_NoBlur);
        reg("BM_TurboJpeg", BM_TurboJpeg);
    }
    benchmark::Initialize(&count, args.data());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    if (!medians_out.empty()) {
        std::ofstream out(medians_out);
        for (const auto& [name, ms] : reporter.median_ms) out << name << " " << ms << "\n";
    }
    std::ostringstream md;
    md << "Threads: ours " << threads << " (pool workers + caller), OpenCV " << cv::getNumThreads()
       << ", TurboJPEG 1 (tjCompress2 has no threads); hardware threads (nproc) "
       << std::thread::hardware_concurrency() << ".";
    if (!one_core.empty()) {
        md << " \"One core\": the same benchmarks pinned to a single processor (taskset), every thread of both "
              "sides sharing it, against the yardstick on that core too.";
    }
    md << "\n\n";
    md << "| frame | threads | blur: ours / OpenCV | pipeline with blur: ours / (OpenCV blur + TurboJPEG) | "
          "pipeline without blur: ours / TurboJPEG | blur max error (ours, OpenCV) vs double reference | goals |\n";
    md << "|---|---|---|---|---|---|---|\n";
    auto t = [&](const std::string& name, const Size& s) {
        const auto it = reporter.median_ms.find(name + "/" + s.label());
        return it == reporter.median_ms.end() ? NAN : it->second;
    };
    // Targets: blur <= 1.0, pipeline with blur <= 1.25, without blur <= 1.1;
    // our blur within one level of the reference.
    auto verdict = [](double blur, double pipe, double plain, double error) {
        std::string missed;
        if (!(blur <= 1.0)) missed += " blur";
        if (!(pipe <= 1.25)) missed += " pipeline with blur";
        if (!(plain <= 1.1)) missed += " pipeline without blur";
        if (!(error <= 1.0)) missed += " blur error";
        return missed.empty() ? std::string("met") : "**not met**:" + missed;
    };
    auto t1 = [&](const std::string& name, const Size& s) {
        const auto it = one_core.find(name + "/" + s.label());
        return it == one_core.end() ? NAN : it->second;
    };
    char line[512];
    for (const Size& s : kSizes) {
        const auto& src = frame(s);
        std::vector<std::uint8_t> ours(src.size());
        cap::gaussian_blur_rgba(src.data(), ours.data(), s.width, s.height, 12.0f);
        cv::Mat theirs;
        opencv_blur(cv::Mat(static_cast<int>(s.height), static_cast<int>(s.width), CV_8UC4,
                            const_cast<std::uint8_t*>(src.data())),
                    theirs);
        const std::vector<double> reference = parallel_reference(s);
        const double ours_error = max_error(ours, reference);
        const double theirs_error = max_error(std::vector<std::uint8_t>(theirs.data, theirs.data + src.size()), reference);
        const double blur_ours = t("BM_Blur_Ours", s), blur_cv = t("BM_Blur_OpenCV", s);
        const double pipe_ours = t("BM_Pipeline_Ours_Blur", s), pipe_ref = t("BM_Pipeline_OpenCV_TurboJpeg", s);
        const double plain_ours = t("BM_Pipeline_Ours_NoBlur", s), plain_ref = t("BM_TurboJpeg", s);
        std::snprintf(line, sizeof line,
                      "| %s | ours %d, OpenCV %d, TurboJPEG 1 | %.3f (%.2f ms / %.2f ms) | %.3f (%.2f ms / %.2f ms) | "
                      "%.3f (%.2f ms / %.2f ms) | %.3f, %.3f | %s |\n",
                      s.label().c_str(), threads, cv::getNumThreads(), blur_ours / blur_cv, blur_ours, blur_cv,
                      pipe_ours / pipe_ref, pipe_ours, pipe_ref, plain_ours / plain_ref, plain_ours, plain_ref,
                      ours_error, theirs_error,
                      verdict(blur_ours / blur_cv, pipe_ours / pipe_ref, plain_ours / plain_ref, ours_error).c_str());
        md << line;
        if (!one_core.empty()) {
            const double b1 = t1("BM_Blur_Ours", s), bc1 = t1("BM_Blur_OpenCV", s);
            const double p1 = t1("BM_Pipeline_Ours_Blur", s), pr1 = t1("BM_Pipeline_OpenCV_TurboJpeg", s);
            const double n1 = t1("BM_Pipeline_Ours_NoBlur", s), nr1 = t1("BM_TurboJpeg", s);
            std::snprintf(line, sizeof line,
                          "| %s | one core (all threads on it) | %.3f (%.2f ms / %.2f ms) | %.3f (%.2f ms / %.2f ms) | "
                          "%.3f (%.2f ms / %.2f ms) | | %s |\n",
                          s.label().c_str(), b1 / bc1, b1, bc1, p1 / pr1, p1, pr1, n1 / nr1, n1, nr1,
                          verdict(b1 / bc1, p1 / pr1, n1 / nr1, ours_error).c_str());
            md << line;
        }
    }
    md << "\nTargets: blur <= 1.0, pipeline with blur <= 1.25, pipeline without blur <= 1.1; "
          "our blur within 1 level of the reference in every channel.\n";
    std::printf("\n%s", md.str().c_str());
    if (!markdown.empty()) std::ofstream(markdown) << md.str();
    benchmark::Shutdown();
    return 0;
}
