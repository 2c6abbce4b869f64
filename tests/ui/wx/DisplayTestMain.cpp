#include <gtest/gtest.h>

#include "ui/wx/WxToolkit.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (!ui::wx::StartToolkit(argc, argv)) return 2;
    const int result = RUN_ALL_TESTS();
    ui::wx::StopToolkit();
    return result;
}
