// Windows screen sources. Which display: EnumDisplayMonitors, in the
// system's order (the first is the one captured). Its pixels: DXGI desktop
// duplication where it works, GDI BitBlt otherwise, chosen at every call.
// Both hand out BGRX rows top to bottom; the encoder takes that order as it
// is, so nothing is converted on the way.
//
// Sizes are physical pixels: the process is expected to be per-monitor DPI
// aware (its manifest), so monitor rectangles are not scaled by Windows.
// The scale factor is the monitor's DPI / 96.
#include "common/win32.h"  // windows.h before the other system headers

#include <d3d11.h>
#include <dxgi1_2.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "capture/screen_source_win32.h"

namespace kestrova::capture {
namespace {

struct Monitor {
    RECT rect{};
    std::wstring device;
};

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto* monitors = reinterpret_cast<std::vector<Monitor>*>(data);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (::GetMonitorInfoW(monitor, &info)) monitors->push_back({info.rcMonitor, info.szDevice});
    return TRUE;
}

// GetDpiForMonitor lives in shcore.dll (Windows 8.1 and later); looked up
// at run time, 96 (100 %) where it is missing.
unsigned monitor_dpi(const RECT& rect) {
    using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto get_dpi = [] {
        HMODULE shcore = ::LoadLibraryW(L"shcore.dll");
        return shcore != nullptr ? reinterpret_cast<GetDpiForMonitorFn>(
                                       reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")))
                                 : nullptr;
    }();
    if (get_dpi == nullptr) return 96;
    const POINT centre{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
    HMONITOR monitor = ::MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST);
    UINT x = 96, y = 96;
    constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
    if (FAILED(get_dpi(monitor, kEffectiveDpi, &x, &y)) || x == 0) return 96;
    return x;
}

std::vector<DisplayInfo> enumerate_displays() {
    std::vector<Monitor> monitors;
    if (!::EnumDisplayMonitors(nullptr, nullptr, collect_monitor,
                               reinterpret_cast<LPARAM>(&monitors))) {
        throw SourceError(win32::last_error("EnumDisplayMonitors"));
    }
    std::vector<DisplayInfo> displays;
    for (const Monitor& m : monitors) {
        const auto width = static_cast<std::uint32_t>(m.rect.right - m.rect.left);
        const auto height = static_cast<std::uint32_t>(m.rect.bottom - m.rect.top);
        const float scale = static_cast<float>(monitor_dpi(m.rect)) / 96.0f;
        DisplayInfo d;
        d.name = win32::narrow(m.device);
        d.x = m.rect.left;
        d.y = m.rect.top;
        // Logical size, so that logical * scale gives the physical size back.
        d.width = static_cast<std::uint32_t>(std::lround(width / scale));
        d.height = static_cast<std::uint32_t>(std::lround(height / scale));
        d.scale_factor = scale;
        displays.push_back(std::move(d));
    }
    return displays;
}

void check_rectangle(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) throw SourceError("empty capture rectangle");
}

RgbaImage to_rgba(const std::uint8_t* bgrx, std::uint32_t width, std::uint32_t height) {
    RgbaImage image = RgbaImage::allocate(width, height);
    const std::size_t n = std::size_t{width} * height;
    for (std::size_t i = 0; i < n; ++i) {
        image.pixels[i * 4 + 0] = bgrx[i * 4 + 2];
        image.pixels[i * 4 + 1] = bgrx[i * 4 + 1];
        image.pixels[i * 4 + 2] = bgrx[i * 4 + 0];
        image.pixels[i * 4 + 3] = 255;
    }
    return image;
}

class GdiSource final : public ScreenSource {
  public:
    std::vector<DisplayInfo> list_displays() override { return enumerate_displays(); }

    RgbaImage capture(const DisplayInfo& display, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height) override {
        RgbaImage image;
        capture_frame(display, x, y, width, height, [&](const FrameView& frame) {
            image = to_rgba(frame.pixels, frame.width, frame.height);
        });
        return image;
    }

    void capture_frame(const DisplayInfo& display, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height,
                       const std::function<void(const FrameView&)>& use) override {
        check_rectangle(width, height);
        win32::WindowDc screen(nullptr);
        if (screen.get() == nullptr) throw SourceError(win32::last_error("GetDC"));
        win32::UniqueDc memory(::CreateCompatibleDC(screen.get()));
        if (!memory) throw SourceError(win32::last_error("CreateCompatibleDC"));
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = -height;  // negative: rows top to bottom
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        win32::UniqueGdiObject bitmap(
            ::CreateDIBSection(screen.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        if (!bitmap || bits == nullptr) throw SourceError(win32::last_error("CreateDIBSection"));
        HGDIOBJ previous = ::SelectObject(memory.get(), bitmap.get());
        // CAPTUREBLT: layered windows are part of what the user sees.
        const BOOL copied = ::BitBlt(memory.get(), 0, 0, width, height, screen.get(),
                                     display.x + x, display.y + y, SRCCOPY | CAPTUREBLT);
        const DWORD error = ::GetLastError();
        ::GdiFlush();
        ::SelectObject(memory.get(), previous);
        if (!copied) throw SourceError(win32::call_error("BitBlt", error));
        const auto w = static_cast<std::uint32_t>(width);
        const auto h = static_cast<std::uint32_t>(height);
        use(FrameView{static_cast<std::uint8_t*>(bits), std::size_t{w} * h * 4, w, h,
                      PixelOrder::bgrx});
    }
};

std::string hresult_error(std::string_view call, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
    return std::string(call) + " failed with error code " + code;
}

// BGRX rows, top to bottom, packed.
struct PackedFrame {
    std::unique_ptr<std::uint8_t[]> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    FrameView view() const {
        return {pixels.get(), std::size_t{width} * height * 4, width, height, PixelOrder::bgrx};
    }
};

class DxgiSource final : public ScreenSource {
  public:
    std::vector<DisplayInfo> list_displays() override { return enumerate_displays(); }

    RgbaImage capture(const DisplayInfo& display, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height) override {
        const PackedFrame frame = grab(display, x, y, width, height);
        return to_rgba(frame.pixels.get(), frame.width, frame.height);
    }

    void capture_frame(const DisplayInfo& display, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height,
                       const std::function<void(const FrameView&)>& use) override {
        const PackedFrame frame = grab(display, x, y, width, height);
        use(frame.view());
    }

    // The rectangle out of a fresh duplication of the display's output.
    // Throws SourceError.
    PackedFrame grab(const DisplayInfo& display, std::int32_t x, std::int32_t y, std::int32_t width,
                     std::int32_t height) {
        check_rectangle(width, height);
        win32::ComRef<ID3D11Device> device;
        win32::ComRef<ID3D11DeviceContext> context;
        HRESULT hr = ::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                         D3D11_SDK_VERSION, device.put(), nullptr, context.put());
        if (FAILED(hr)) throw SourceError(hresult_error("D3D11CreateDevice", hr));
        win32::ComRef<IDXGIDevice> dxgi_device;
        hr = device->QueryInterface(__uuidof(IDXGIDevice), dxgi_device.put_void());
        if (FAILED(hr)) throw SourceError(hresult_error("QueryInterface(IDXGIDevice)", hr));
        win32::ComRef<IDXGIAdapter> adapter;
        hr = dxgi_device->GetAdapter(adapter.put());
        if (FAILED(hr)) throw SourceError(hresult_error("IDXGIDevice::GetAdapter", hr));

        // The adapter's output whose desktop rectangle is the display's.
        win32::ComRef<IDXGIOutput1> output;
        for (UINT i = 0;; ++i) {
            win32::ComRef<IDXGIOutput> candidate;
            if (adapter->EnumOutputs(i, candidate.put()) == DXGI_ERROR_NOT_FOUND) break;
            DXGI_OUTPUT_DESC desc;
            if (FAILED(candidate->GetDesc(&desc))) continue;
            if (desc.DesktopCoordinates.left == display.x && desc.DesktopCoordinates.top == display.y) {
                candidate->QueryInterface(__uuidof(IDXGIOutput1), output.put_void());
                break;
            }
        }
        if (!output) throw SourceError("no DXGI output shows the display");
        win32::ComRef<IDXGIOutputDuplication> duplication;
        hr = output->DuplicateOutput(device.get(), duplication.put());
        if (FAILED(hr)) throw SourceError(hresult_error("IDXGIOutput1::DuplicateOutput", hr));

        DXGI_OUTDUPL_FRAME_INFO frame_info;
        win32::ComRef<IDXGIResource> resource;
        // The first frame of a new duplication is the whole desktop.
        hr = duplication->AcquireNextFrame(500, &frame_info, resource.put());
        if (FAILED(hr)) throw SourceError(hresult_error("IDXGIOutputDuplication::AcquireNextFrame", hr));
        struct Release {
            IDXGIOutputDuplication* d;
            ~Release() { d->ReleaseFrame(); }
        } release{duplication.get()};
        win32::ComRef<ID3D11Texture2D> frame;
        hr = resource->QueryInterface(__uuidof(ID3D11Texture2D), frame.put_void());
        if (FAILED(hr)) throw SourceError(hresult_error("QueryInterface(ID3D11Texture2D)", hr));

        D3D11_TEXTURE2D_DESC desc;
        frame->GetDesc(&desc);
        if (x < 0 || y < 0 || static_cast<UINT>(x + width) > desc.Width ||
            static_cast<UINT>(y + height) > desc.Height) {
            throw SourceError("capture rectangle outside the display");
        }
        D3D11_TEXTURE2D_DESC staging_desc = desc;
        staging_desc.Width = static_cast<UINT>(width);
        staging_desc.Height = static_cast<UINT>(height);
        staging_desc.MipLevels = 1;
        staging_desc.ArraySize = 1;
        staging_desc.Usage = D3D11_USAGE_STAGING;
        staging_desc.BindFlags = 0;
        staging_desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        staging_desc.MiscFlags = 0;
        win32::ComRef<ID3D11Texture2D> staging;
        hr = device->CreateTexture2D(&staging_desc, nullptr, staging.put());
        if (FAILED(hr)) throw SourceError(hresult_error("ID3D11Device::CreateTexture2D", hr));
        const D3D11_BOX box{static_cast<UINT>(x), static_cast<UINT>(y), 0,
                            static_cast<UINT>(x + width), static_cast<UINT>(y + height), 1};
        context->CopySubresourceRegion(staging.get(), 0, 0, 0, 0, frame.get(), 0, &box);
        D3D11_MAPPED_SUBRESOURCE mapped;
        hr = context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped);
        if (FAILED(hr)) throw SourceError(hresult_error("ID3D11DeviceContext::Map", hr));
        struct Unmap {
            ID3D11DeviceContext* c;
            ID3D11Texture2D* t;
            ~Unmap() { c->Unmap(t, 0); }
        } unmap{context.get(), staging.get()};
        // Rows may be padded (RowPitch): copied into one packed buffer.
        const auto w = static_cast<std::uint32_t>(width);
        const auto h = static_cast<std::uint32_t>(height);
        PackedFrame packed{std::unique_ptr<std::uint8_t[]>(new std::uint8_t[std::size_t{w} * h * 4]), w, h};
        for (std::uint32_t row = 0; row < h; ++row) {
            std::memcpy(packed.pixels.get() + std::size_t{row} * w * 4,
                        static_cast<const std::uint8_t*>(mapped.pData) + std::size_t{row} * mapped.RowPitch,
                        std::size_t{w} * 4);
        }
        return packed;
    }
};

// Tries duplication first and falls back to GDI for this call.
class DesktopSource final : public ScreenSource {
  public:
    std::vector<DisplayInfo> list_displays() override { return enumerate_displays(); }
    RgbaImage capture(const DisplayInfo& display, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height) override {
        try {
            return dxgi_.capture(display, x, y, width, height);
        } catch (const SourceError& e) {
            note_fallback(e);
            return gdi_.capture(display, x, y, width, height);
        }
    }
    void capture_frame(const DisplayInfo& display, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height,
                       const std::function<void(const FrameView&)>& use) override {
        // `use` runs outside the attempt, so that what it throws is not
        // taken for a failed duplication.
        PackedFrame frame;
        try {
            frame = dxgi_.grab(display, x, y, width, height);
        } catch (const SourceError& e) {
            note_fallback(e);
            gdi_.capture_frame(display, x, y, width, height, use);
            return;
        }
        use(frame.view());
    }

  private:
    // Said once per process: the choice is made again at every call.
    static void note_fallback(const SourceError& e) {
        static std::once_flag said;
        std::call_once(said, [&] { std::fprintf(stderr, "[capture] GDI, no desktop duplication: %s\n", e.what()); });
    }

    DxgiSource dxgi_;
    GdiSource gdi_;
};

}  // namespace

std::unique_ptr<ScreenSource> make_gdi_source() { return std::make_unique<GdiSource>(); }
std::unique_ptr<ScreenSource> make_dxgi_source() { return std::make_unique<DxgiSource>(); }
std::unique_ptr<ScreenSource> make_desktop_source() { return std::make_unique<DesktopSource>(); }

}  // namespace kestrova::capture
