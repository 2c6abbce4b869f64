#include "serverlink/client/ZorDllCustomLibModule.h"

int ZorDllCustomLibModule::Load() {
    entries_ = InProcessZorClientEntries();
    loaded_ = true;
    return 0;
}

int ZorDllCustomLibModule::Unload() {
    loaded_ = false;
    return 0;
}
