// The inline commands through the real command dispatcher in a Wayland
// session (headless sway): take_screenshot answers with the screenshot
// record of what this process drew (decoded by libjpeg), blurred when asked,
// and get_active_app names this process's focused window by its app_id and
// title. GDK runs on Wayland, as in the application.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "capture_decode.h"
#include "main/dispatcher.h"
#include "wayland_client.h"

namespace capt = kestrova::capture::testing;
using kestrova::testing::ColourGrid;
using kestrova::testing::Rgb;

namespace {

// Answered on the main thread or, for a capture through the portal, on the
// capture thread; `done` tells when the fields are set.
class Answer final : public kestrova::shell::Responder {
  public:
    void resolve(nlohmann::ordered_json value) override {
        ok = true;
        text = value.dump();
        done = true;
    }
    void reject(std::string message) override {
        text = std::move(message);
        done = true;
    }
    bool ok = false;
    std::string text;
    std::atomic<bool> done{false};
};

std::shared_ptr<Answer> call(kestrova::app::CommandDispatcher& dispatcher,
                             const std::string& command, nlohmann::json args) {
    auto answer = std::make_shared<Answer>();
    kestrova::shell::Invocation invocation{command, std::move(args), false, answer};
    EXPECT_TRUE(dispatcher.dispatch(std::move(invocation)));
    return answer;
}

class CommandsOnWayland : public ::testing::Test {
  protected:
    kestrova::tracker::AppContext context_;
    asio::io_context runtime_;
    kestrova::app::CommandDispatcher dispatcher_{context_, runtime_.get_executor()};
    ColourGrid grid_;
};

TEST_F(CommandsOnWayland, TakeScreenshotAnswersWithTheDrawnScreen) {
    for (const bool blur : {false, true}) {
        SCOPED_TRACE(blur ? "blurred" : "sharp");
        const auto answer = call(dispatcher_, "take_screenshot", {{"shouldBlur", blur}});
        // The portal is asked off the main thread; the answer comes when it is done.
        ASSERT_TRUE(kestrova::testing::pump_until([&] { return answer->done.load(); }, 60'000));
        ASSERT_TRUE(answer->ok) << answer->text;
        const auto record = nlohmann::ordered_json::parse(answer->text);
        std::vector<std::string> keys;
        for (const auto& item : record.items()) keys.push_back(item.key());
        EXPECT_EQ(keys,
                  (std::vector<std::string>{"base64_image", "width", "height", "is_blurred"}));
        EXPECT_EQ(record["width"], 1280);
        EXPECT_EQ(record["height"], 720);
        EXPECT_EQ(record["is_blurred"], blur);
        const std::string image = record["base64_image"];
        const std::string prefix = "data:image/jpeg;base64,";
        ASSERT_EQ(image.rfind(prefix, 0), 0u);
        const capt::DecodedJpeg d =
            capt::decode_jpeg(capt::decode_base64(std::string_view(image).substr(prefix.size())));
        ASSERT_EQ(d.width, 1280);
        ASSERT_EQ(d.height, 720);
        // Quadrant centres: far from every edge, the same blurred or not.
        for (const auto& [x, y] : {std::pair{320, 180}, {960, 180}, {320, 540}, {960, 540}}) {
            const std::uint8_t* p = &d.rgb[(static_cast<std::size_t>(y) * d.width + x) * 3];
            const Rgb want = ColourGrid::colour_at(x, y, 1280, 720);
            EXPECT_NEAR(p[0], want.r, 8) << x << "," << y;
            EXPECT_NEAR(p[1], want.g, 8) << x << "," << y;
            EXPECT_NEAR(p[2], want.b, 8) << x << "," << y;
        }
        // On the vertical edge of the top half: sharp, or mixed by the blur.
        const std::uint8_t* edge = &d.rgb[(static_cast<std::size_t>(180) * d.width + 640) * 3];
        const bool mixed =
            edge[0] < ColourGrid::kColours[0].r - 40 && edge[0] > ColourGrid::kColours[1].r + 40;
        EXPECT_EQ(mixed, blur) << "red at the edge: " << int(edge[0]);
    }
}

TEST_F(CommandsOnWayland, GetActiveAppNamesTheFocusedWindowByItsAppId) {
    const auto answer = call(dispatcher_, "get_active_app", nlohmann::json::object());
    ASSERT_TRUE(answer->ok) << answer->text;
    EXPECT_EQ(answer->text,
              R"({"app_name":"kestrova-commands-test","title":"colour grid","process_id":0})");
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    g_set_prgname("kestrova-commands-test");
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no Wayland display (run under scripts/with-wayland)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
