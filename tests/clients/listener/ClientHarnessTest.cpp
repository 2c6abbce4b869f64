#include "tests/support/FakeZorHelper.h"

#include "clients/session/SessionInfo.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

// The fake bridge that the handler tests log in through: its rights and renumbering must
// come out as the real bridge would write them (an all-cameras user sees the whole window
// from the first client camera, mapped or not).
TEST(FakeZorHelper, FillsRightsAndRenumberingOfKnownUsersOnly) {
    std::vector<int> window(meta::kAllowedCameraWindow);
    std::iota(window.begin(), window.end(), 100);
    testsupport::FakeZorHelper helper;
    helper.SetRenumbering({{7, 101}, {3, 100}, {9, 103}});
    helper.AddUser({"all", true, {}, 1, 0, 1, 0});
    helper.AddUser({"some", false, {103}, 0, 1, 0, 1});
    struct Case {
        const char* password;
        bool found;
        std::vector<int> viewable;
    };
    const Case cases[] = {
        {"all", true, window},
        {"some", true, {103}},
        {"nobody", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        meta::SessionInfo session;
        ASSERT_EQ(helper.FillSessionRights(c.password, &session), c.found);
        std::vector<int> viewable;
        for (int camera = 1; camera <= meta::kSessionCameraCount; ++camera)
            if (meta::IsCameraViewable(session, camera)) viewable.push_back(camera);
        EXPECT_EQ(viewable, c.viewable);
        if (!c.found) continue;
        EXPECT_EQ(session.firstCamera, 100);
        EXPECT_EQ(session.lastCamera, 103);
        EXPECT_EQ(session.cameraCount, 3);
        EXPECT_EQ(session.serverToClient[7 - 1], 101);
        EXPECT_EQ(session.clientToServer[103 - 1], 9);
        EXPECT_EQ(session.serverToClient[8 - 1], 0);
    }
    helper.RequestCamera(7, true);
    EXPECT_EQ(helper.CameraRequests(), (std::vector<std::pair<int, bool>>{{7, true}}));
}

}  // namespace
