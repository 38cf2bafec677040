// Builds the configuration context from the build-time values.
#include "shell/context.h"

#include <stdexcept>

#include "shell/bridge.h"
#include "shell/window_icon.h"

namespace kestrova::shell {

std::unique_ptr<Context> generate_context() {
    auto context = std::make_unique<Context>();
    context->files = embedded_files();
#ifdef KESTROVA_DEV_SERVER
    context->start_url = std::string(kDevOrigin) + "/";
    context->trusted_origin = std::string(kDevOrigin);
#else
    const EmbeddedFile* index = find_asset(context->files, "/");
    if (index == nullptr || index->path != "index.html") {
        throw std::runtime_error("the embedded interface has no index.html");
    }
    context->start_url = default_page_origin() + "/";
    context->trusted_origin = default_page_origin();
#endif
    context->icon_rgba = kWindowIcon16;
    context->icon_size = kWindowIconSize;
    return context;
}

}  // namespace kestrova::shell

void std::default_delete<kestrova::shell::Context>::operator()(
    kestrova::shell::Context* context) const {
    delete context;
}
