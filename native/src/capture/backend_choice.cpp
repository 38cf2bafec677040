#include "capture/backend_choice.h"

namespace kestrova::capture {

CaptureBackend choose_capture_backend(const BackendInputs& inputs) {
    if (inputs.override_value == "x11") return CaptureBackend::x11;
    if (inputs.override_value == "portal") return CaptureBackend::portal;
    if (inputs.toolkit_on_wayland)
        return *inputs.toolkit_on_wayland ? CaptureBackend::portal : CaptureBackend::x11;
    return inputs.wayland_display_set ? CaptureBackend::portal : CaptureBackend::x11;
}

}  // namespace kestrova::capture
